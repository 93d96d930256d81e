// ToolTable: this machine's command-line tools, their paths and argument forms, chosen in one
// place.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace olvane {

/// A tool to run: an absolute path and its argument list, passed unchanged (never through a shell).
struct ToolCommand
{
    QString program;
    QStringList arguments;

    friend bool operator==(const ToolCommand&, const ToolCommand&) = default;
};

/// The tools the probes and capabilities run, with the argument form this machine's versions
/// understand. The paths are public so tests can point a tool elsewhere.
struct ToolTable
{
    /// iputils ping.
    QString ping = QStringLiteral("/bin/ping");
    /// procps ps.
    QString ps = QStringLiteral("/bin/ps");
    /// CUPS lpstat.
    QString lpstat = QStringLiteral("/usr/bin/lpstat");
    QString lsof = QStringLiteral("/usr/bin/lsof");
    /// GLib's settings tool, for the desktop's proxy settings; absent on machines without GNOME.
    QString gsettings = QStringLiteral("/usr/bin/gsettings");
    /// No network-quality tool exists here; running it takes the "cannot start" path.
    QString networkQuality = QStringLiteral("/usr/bin/networkQuality");
    /// No System Information profiler exists here either; this machine's own source stands in.
    QString systemProfiler = QStringLiteral("/usr/sbin/system_profiler");
    /// The three firewall front ends Debian offers; a computer has at most one or two of them.
    QString ufw = QStringLiteral("/usr/sbin/ufw");
    QString nft = QStringLiteral("/usr/sbin/nft");
    QString firewallCmd = QStringLiteral("/usr/bin/firewall-cmd");
    /// apt, for the list of upgradable packages.
    QString apt = QStringLiteral("/usr/bin/apt");
    /// apt's configuration reader.
    QString aptConfig = QStringLiteral("/usr/bin/apt-config");
    /// Debian's package tool and its archive reader, for the app's own updates.
    QString dpkg = QStringLiteral("/usr/bin/dpkg");
    QString dpkgDeb = QStringLiteral("/usr/bin/dpkg-deb");
    QString dpkgQuery = QStringLiteral("/usr/bin/dpkg-query");
    /// The service manager's runner of transient units.
    QString systemdRun = QStringLiteral("/usr/bin/systemd-run");

    /// Debian's own tools at their installed paths.
    static ToolTable thisMachine();

    /// One echo request to a numeric address, numeric and summary-only output, waiting
    /// `replyWaitMs` for the reply (iputils takes the wait in seconds, fractions allowed).
    ToolCommand pingOnce(const QString& host, std::int64_t replyWaitMs) const;
    /// `count` echo requests 0.2 s apart, numeric and summary-only output, the whole run ending
    /// after `deadlineSeconds` (iputils' -w).
    ToolCommand pingSeries(const QString& host, std::int64_t count,
                           std::int64_t deadlineSeconds) const;
    /// What ping's exit status says: true a reply came, false none came, nothing when unknown.
    /// iputils exits 0 on a reply, 1 when none came, 2 on an error such as an unreachable network.
    static std::optional<bool> pingReplied(int status);

    /// Every process's pid, parent pid, CPU share and command name, one per line without a
    /// header, busiest first.
    ToolCommand processesByCpu() const;
    /// lpstat with the arguments as given (CUPS' lpstat takes the same options here).
    ToolCommand lpstatWith(const QStringList& arguments) const;
    /// The open files of processes whose command begins with `commandPrefix`, in lsof's field
    /// form (each file name on a line of its own beginning with "n").
    ToolCommand openFilesOf(const QString& commandPrefix) const;
    /// Every key of the desktop's proxy settings, one "schema key value" line each.
    ToolCommand desktopProxySettings() const;
    /// A machine-readable network-quality run of at most `maxSeconds`.
    ToolCommand networkQualityRun(std::int64_t maxSeconds) const;
    /// One data type of the System Information profiler as JSON, in its short form.
    ToolCommand systemProfile(const QString& dataType) const;
    /// ufw's state, "Status: active" with its logging and "Default: deny (incoming), ..." lines,
    /// or "Status: inactive" (root only).
    ToolCommand ufwStatus() const;
    /// The whole nftables rule set (root only).
    ToolCommand nftRuleset() const;
    /// firewalld's state: "running" with status 0, else "not running" with a non-zero status.
    ToolCommand firewalldState() const;
    /// One key of the desktop's settings, in gsettings' value form ("uint32 300", "true").
    ToolCommand desktopSetting(const QString& schema, const QString& key) const;
    /// The packages apt could upgrade from its last list: "Listing..." and one
    /// "name/suite version arch [upgradable from: old]" line each. No root needed.
    ToolCommand aptUpgradable() const;
    /// apt's whole configuration, one fully qualified `Name "value";` line each. No root needed.
    ToolCommand aptConfigDump() const;
    /// Installs a package file; with a root, below it alone (its own package database), never
    /// into this computer's packages.
    ToolCommand packageInstall(const QString& packageFile, const QString& root = {}) const;
    /// The named control fields of a package file, one "Name: value" line each.
    ToolCommand packageFields(const QString& packageFile, const QStringList& fields) const;
    /// Configures a package that is unpacked but not set up.
    ToolCommand packageConfigure(const QString& name, const QString& root = {}) const;
    /// Removes a package with its configuration files; `halfInstalled` lets dpkg remove one
    /// whose unpacking was cut short.
    ToolCommand packagePurge(const QString& name, const QString& root = {},
                             bool halfInstalled = false) const;
    /// One line for each package dpkg knows: name, status (want, flag, state), version, what it
    /// provides, its Multi-Arch value and its architecture, separated by tabs.
    ToolCommand knownPackages(const QString& root = {}) const;
    /// Exits 0 when Debian version `left` relates to `right` as `relation` says (lt, le, eq,
    /// ge, gt).
    ToolCommand versionsRelate(const QString& left, const QString& relation,
                               const QString& right) const;
    /// `command` run by the service manager as a transient service of its own, outside the
    /// caller's unit and sandbox: waits for it and exits with its status. Its output goes to
    /// `outputFile`, never to a pipe of the caller, whose end may go before the command does.
    ToolCommand inTransientUnit(const ToolCommand& command, const QString& unitName,
                                const QStringList& environment, const QString& outputFile,
                                std::int64_t maxSeconds) const;
    /// The files a package file holds, one tar-style line each ("-rwxr-xr-x root/root ... ./path").
    ToolCommand packageContents(const QString& packageFile) const;
};

} // namespace olvane
