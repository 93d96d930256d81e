// ToolTable: Debian's tools and their argument forms.
#include "os/ToolTable.h"

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Milliseconds as seconds with at most three decimals and no trailing zeros ("2.8", "0.2", "3").
QString secondsText(std::int64_t ms)
{
    // Clamped first because C++ division and remainder keep the sign: -500 would otherwise come
    // out as "0.-5".
    if (ms < 0) {
        ms = 0;
    }
    QString text = QString::number(ms / 1000);
    const std::int64_t fraction = ms % 1000;
    if (fraction != 0) {
        // The padding keeps the place value: 2050 ms leaves the fraction 50, padded to "050" and
        // trimmed to "05", giving "2.05" instead of "2.5". The trimming loop stops before the
        // digits run out, since a fraction other than 0 has a nonzero digit.
        QString digits = QString::number(fraction).rightJustified(3, u'0');
        while (digits.endsWith(u'0')) {
            digits.chop(1);
        }
        text += u'.' + digits;
    }
    return text;
}

} // namespace

ToolTable ToolTable::thisMachine()
{
    return ToolTable{};
}

ToolCommand ToolTable::pingOnce(const QString& host, std::int64_t replyWaitMs) const
{
    return {ping, {u"-c"_s, u"1"_s, u"-n"_s, u"-q"_s, u"-W"_s, secondsText(replyWaitMs), host}};
}

ToolCommand ToolTable::pingSeries(const QString& host, std::int64_t count,
                                  std::int64_t deadlineSeconds) const
{
    // The deadline has to leave room for the spacing: 10 requests 0.2 s apart need about 1.8 s
    // just to be sent. With both limits given, ping also exits 1 when fewer than `count` replies
    // arrive in time, so a partly answered series can look like silence by status alone.
    return {ping,
            {u"-c"_s, QString::number(count), u"-i"_s, u"0.2"_s, u"-n"_s, u"-q"_s, u"-w"_s,
             QString::number(deadlineSeconds), host}};
}

std::optional<bool> ToolTable::pingReplied(int status)
{
    // An error (2) is folded into "no reply", so an unreachable network reads as false. Any other
    // status says nothing about the host and stays undecided.
    switch (status) {
    case 0:
        return true;
    case 1:
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

ToolCommand ToolTable::processesByCpu() const
{
    // procps: -A every process, bare command names, no header; --sort=-pcpu busiest first. The
    // pids let the reader leave out this program and the tools it runs.
    return {ps, {u"-A"_s, u"-o"_s, u"pid=,ppid=,pcpu=,comm="_s, u"--sort=-pcpu"_s}};
}

namespace {

QStringList rootArgument(const QString& root)
{
    // An empty root adds no option at all, which leaves dpkg on this computer's own package
    // database.
    return root.isEmpty() ? QStringList() : QStringList{u"--root="_s + root};
}

/// dpkg's changes below a private root, which a person's own agent (a development run) may
/// make as that person: the root's files are theirs, never this computer's.
QStringList changingRootArguments(const QString& root)
{
    QStringList arguments = rootArgument(root);
    // Both conditions matter: without a private root the flag is left out, so dpkg's own demand
    // for root still guards this computer's packages.
    if (!root.isEmpty() && ::geteuid() != 0) {
        arguments << u"--force-not-root"_s;
    }
    return arguments;
}

} // namespace

ToolCommand ToolTable::packageInstall(const QString& packageFile, const QString& root) const
{
    return {dpkg, changingRootArguments(root) << u"-i"_s << packageFile};
}

ToolCommand ToolTable::packageFields(const QString& packageFile, const QStringList& fields) const
{
    // dpkg-deb leaves out the "Name: " prefix when exactly one field is asked for, and prints the
    // whole control file when the list is empty.
    return {dpkgDeb, QStringList{u"--field"_s, packageFile} + fields};
}

ToolCommand ToolTable::packageConfigure(const QString& name, const QString& root) const
{
    // The "--" ends the options, so a name beginning with a dash is still taken as a package.
    return {dpkg, changingRootArguments(root) << u"--configure"_s << u"--"_s << name};
}

ToolCommand ToolTable::packagePurge(const QString& name, const QString& root,
                                    bool halfInstalled) const
{
    QStringList arguments = changingRootArguments(root);
    // dpkg refuses to remove a package marked as needing reinstallation unless this is forced.
    if (halfInstalled) {
        arguments << u"--force-remove-reinstreq"_s;
    }
    return {dpkg, arguments << u"--purge"_s << u"--"_s << name};
}

ToolCommand ToolTable::knownPackages(const QString& root) const
{
    // The ${...} parts are dpkg-query's own placeholders. A package without Provides or Multi-Arch
    // leaves those columns empty but keeps their tabs, so split each line without dropping empty
    // parts.
    return {dpkgQuery, rootArgument(root)
                           << u"--show"_s
                           << u"--showformat=${Package}\t${Status}\t${Version}\t${Provides}\t"
                              "${Multi-Arch}\t${Architecture}\n"_s};
}

ToolCommand ToolTable::versionsRelate(const QString& left, const QString& relation,
                                      const QString& right) const
{
    return {dpkg, {u"--compare-versions"_s, left, relation, right}};
}

ToolCommand ToolTable::inTransientUnit(const ToolCommand& command, const QString& unitName,
                                       const QStringList& environment, const QString& outputFile,
                                       std::int64_t maxSeconds) const
{
    // systemd 252: --wait exits with the service's status; --collect drops the unit even when it
    // failed; exec reports a program that cannot start as a failure.
    QStringList arguments{u"--wait"_s,
                          u"--collect"_s,
                          u"--quiet"_s,
                          u"--service-type=exec"_s,
                          u"--unit="_s + unitName,
                          u"--property=StandardOutput=truncate:"_s + outputFile,
                          u"--property=StandardError=inherit"_s,
                          u"--property=RuntimeMaxSec=%1"_s.arg(maxSeconds)};
    // A transient service starts from the service manager's environment, not the caller's, so
    // variables the command relies on must be listed here.
    for (const QString& variable : environment) {
        arguments << u"--setenv="_s + variable;
    }
    // Without the "--", systemd-run could read the command's own options as its own.
    arguments << u"--"_s << command.program;
    return {systemdRun, arguments + command.arguments};
}

ToolCommand ToolTable::packageContents(const QString& packageFile) const
{
    return {dpkgDeb, {u"--contents"_s, packageFile}};
}

ToolCommand ToolTable::lpstatWith(const QStringList& arguments) const
{
    return {lpstat, arguments};
}

ToolCommand ToolTable::openFilesOf(const QString& commandPrefix) const
{
    // lsof also prints lines beginning with "p" and "f" for the process and descriptor, which a
    // reader has to skip.
    return {lsof, {u"-c"_s, commandPrefix, u"-Fn"_s}};
}

ToolCommand ToolTable::desktopProxySettings() const
{
    // Listing recursively takes in the child schemas too, where the settings for each protocol
    // live.
    return {gsettings, {u"list-recursively"_s, u"org.gnome.system.proxy"_s}};
}

ToolCommand ToolTable::networkQualityRun(std::int64_t maxSeconds) const
{
    return {networkQuality, {u"-c"_s, u"-M"_s, QString::number(maxSeconds)}};
}

ToolCommand ToolTable::systemProfile(const QString& dataType) const
{
    return {systemProfiler, {u"-json"_s, u"-detailLevel"_s, u"mini"_s, dataType}};
}

ToolCommand ToolTable::ufwStatus() const
{
    // Plain "status" would leave out the logging and default policy lines.
    return {ufw, {u"status"_s, u"verbose"_s}};
}

ToolCommand ToolTable::aptConfigDump() const
{
    return {aptConfig, {u"dump"_s}};
}

ToolCommand ToolTable::nftRuleset() const
{
    return {nft, {u"list"_s, u"ruleset"_s}};
}

ToolCommand ToolTable::firewalldState() const
{
    return {firewallCmd, {u"--state"_s}};
}

ToolCommand ToolTable::desktopSetting(const QString& schema, const QString& key) const
{
    return {gsettings, {u"get"_s, schema, key}};
}

ToolCommand ToolTable::aptUpgradable() const
{
    return {apt, {u"list"_s, u"--upgradable"_s}};
}

} // namespace olvane
