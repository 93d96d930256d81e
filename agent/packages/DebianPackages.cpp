// DebianPackages: dpkg runs, their checks beforehand and their repair afterwards.
#include "agent/packages/DebianPackages.h"

#include "base/log/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace olvane::agent {

using namespace Qt::StringLiterals;

namespace {

// Runs dpkg and its helper tools, and after a failure decides from what dpkg then records what to
// do next. Queries run as children through `runChild`; work that changes packages goes through
// `runDpkg`, which can move it into a transient unit. An install checks the lock, the version and
// the dependencies first, and when dpkg fails it compares the package's state before and after to
// choose between purging, putting back and leaving it. `settleUnfinished` takes up a package found
// half done. Nothing about packages is remembered between calls: dpkg is asked afresh.
Logger packagesLog()
{
    return Logger(u"com.olvane.agent"_s, u"packages"_s);
}

// Runs one tool and waits for it, at most `seconds`. The status keeps its default of -1 unless the
// program exited in time, so callers that test for 0 treat a failed launch, a timeout and a
// missing exit code alike.
PackageRun runChild(const PackageSystem& system, const ToolCommand& command, double seconds)
{
    ProgramCall call;
    call.executable = command.program;
    call.arguments = command.arguments;
    call.environment = dpkgEnvironment();
    // Error text lands in the same output as the rest, so that `lockedOut` and the log lines get
    // to see dpkg's complaints.
    call.mergeErrors = true;
    const ScriptRun run = ScriptRunner::runProgramSynchronously(call, seconds, system.runner);
    PackageRun result;
    result.output = QString::fromUtf8(run.stdout);
    if (run.launchError) {
        result.output = u"couldn't run "_s + command.program;
    } else if (!run.timedOut && run.exitCode) {
        result.status = *run.exitCode;
    }
    return result;
}

/// Runs an install, removal or configuration: as a transient unit where the service manager
/// runs, so that neither the agent's sandbox nor a restart of the agent's unit reaches dpkg.
PackageRun runDpkg(const PackageSystem& system, const ToolCommand& command)
{
    if (!system.outsideUnit) {
        return runChild(system, command, system.installSeconds);
    }
    // Twelve hex digits of a fresh UUID tie the unit's name to its log file and keep runs apart.
    // `packageWorkUnderway` finds these units by the `olvane-dpkg-` prefix, so the two must change
    // together.
    const QString id = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString output = system.outputFolder + u"/dpkg-"_s + id + u".log"_s;
    const ToolCommand transient =
        system.tools.inTransientUnit(command, u"olvane-dpkg-"_s + id, dpkgEnvironment(), output,
                                     std::int64_t(system.installSeconds));
    // The unit has its own limit; the wait for it a little longer.
    PackageRun run = runChild(system, transient, system.installSeconds + 30);
    QFile file(output);
    if (file.open(QIODevice::ReadOnly)) {
        // The file holds what the unit wrote, `run.output` what the launching tool printed itself.
        // dpkg's words come first, up to `kOutputCap`; if the file can't be opened, only the
        // launcher's remain.
        run.output = QString::fromUtf8(file.read(ScriptRunner::kOutputCap)) + run.output;
    }
    QFile::remove(output);
    return run;
}

// Boils output down to one log line: of nine non-empty lines the first three go (9 - 6 = 3), the
// other six are joined and cut to 600 characters. With three lines the difference is -3, so the
// start is held at 0.
QString lastLines(const QString& output)
{
    const QStringList lines = output.trimmed().split(u'\n', Qt::SkipEmptyParts);
    return lines.mid(std::max<qsizetype>(0, lines.size() - 6)).join(u" / "_s).left(600);
}

/// One alternative of a dependency: a name, and a relation and version when it has one.
struct Wanted
{
    QString name;
    QString relation;
    QString version;
    /// The architecture qualifier after ":" ("any", "native" or an architecture); empty when
    /// there is none.
    QString architecture;
};

/// What an installed package (or a package that provides a name) offers a dependency.
struct Offered
{
    QString version;
    QString multiArch;
    QString architecture;
};

/// dpkg's rule for a qualified dependency: "name:any" only by a package that is Multi-Arch
/// "allowed"; "name:<arch>" only by that architecture.
bool architectureSatisfies(const Wanted& wanted, const Offered& offered)
{
    if (wanted.architecture.isEmpty() || wanted.architecture == u"native"_s) {
        return true;
    }
    if (wanted.architecture == u"any"_s) {
        return offered.multiArch == u"allowed"_s;
    }
    return offered.architecture == wanted.architecture;
}

// Splits an alternative such as `libc6:amd64 (>= 2.31) [amd64]` into name libc6, architecture
// amd64, relation ge and version 2.31. Architecture lists in square brackets and build profiles in
// angle brackets are matched but dropped. Text that doesn't fit the form from end to end gives
// none.
std::optional<Wanted> parseWanted(const QString& text)
{
    // The two-character relations stand before the single ones: with `<` tried first, `(<=2.0)`
    // would be read as `<` and the version `=2.0`.
    static const QRegularExpression form(
        uR"(^([a-z0-9][a-z0-9+.-]*)(?::([a-z0-9-]+))?\s*(?:\(\s*(<<|<=|=|>=|>>|<|>)\s*([^\s)]+)\s*\))?\s*(?:\[[^\]]*\])?\s*(?:<[^>]*>\s*)*$)"_s);
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Maps to dpkg's comparison words. The single `<` and `>` are Debian's obsolete spellings of
    // `<=` and `>=`, hence `le` and `ge`. With no version part the lookup finds nothing and the
    // relation stays empty, which `unmetDependencies` takes to mean that the version doesn't
    // matter.
    static const QHash<QString, QString> relations{
        {u"<<"_s, u"lt"_s}, {u"<="_s, u"le"_s}, {u"="_s, u"eq"_s}, {u">="_s, u"ge"_s},
        {u">>"_s, u"gt"_s}, {u"<"_s, u"le"_s},  {u">"_s, u"ge"_s}};
    return Wanted{match.captured(1), relations.value(match.captured(3)), match.captured(4),
                  match.captured(2)};
}

// Leaves the comparison to the tool, because Debian's order isn't that of text: 1.10 is newer than
// 1.9, and 1.0~rc1 is older than 1.0. Each call starts a process, and a status other than 0, a
// failed launch or a timeout included, counts as not related.
bool relates(const PackageSystem& system, const QString& left, const QString& relation,
             const QString& right)
{
    return runChild(system, system.tools.versionsRelate(left, relation, right), system.toolSeconds)
               .status == 0;
}

/// The values of the named fields in "Name: value" text, continuation lines joined.
QString fieldValues(const QString& text, const QStringList& names)
{
    QStringList values;
    // Whether the field last seen is a wanted one. Continuation lines of other fields are skipped
    // by it, and it keeps `values.last()` from being called on an empty list.
    bool taking = false;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(u' ') || line.startsWith(u'\t')) {
            if (taking) {
                values.last() += u' ' + line.trimmed();
            }
            continue;
        }
        const QString name = line.section(u':', 0, 0);
        taking = names.contains(name, Qt::CaseInsensitive);
        if (taking) {
            // Only the first colon divides name from value, so an epoch survives: `Version:
            // 1:2.3-1` gives `1:2.3-1`.
            values.append(line.section(u':', 1).trimmed());
        }
    }
    // The order is that of the text, not of `names`. The comma lets Pre-Depends and Depends be
    // read as one dependency list; when no field matches, the result is empty.
    return values.join(u", "_s);
}

} // namespace

QStringList dpkgEnvironment()
{
    // The sbin folders are needed: dpkg looks on PATH for helpers such as ldconfig and
    // start-stop-daemon, and refuses to install when they aren't found.
    return {u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_s, u"DEBIAN_FRONTEND=noninteractive"_s,
            u"LC_ALL=C"_s};
}

PackageSystem PackageSystem::thisMachine(const QString& root, const QString& outputFolder)
{
    PackageSystem system;
    system.root = root;
    system.outputFolder = outputFolder;
    // As sd_booted(3) tells: systemd is the service manager when this folder exists.
    system.outsideUnit = root.isEmpty() && QFileInfo(u"/run/systemd/system"_s).isDir() &&
                         QFileInfo(system.tools.systemdRun).isExecutable();
    return system;
}

bool PackageState::present() const
{
    return !state.isEmpty() && state != u"not-installed"_s && state != u"config-files"_s;
}

bool PackageState::unfinished() const
{
    // The reinstall flag counts by itself, whatever the state word says. Otherwise `unpacked` or
    // `half-configured` is unfinished, while `config-files` isn't, being what an ordinary removal
    // leaves behind.
    return flag == u"reinstreq"_s || (present() && state != u"installed"_s);
}

// Narrows the query that otherwise lists all known packages to one name. None stands alike for an
// unknown package, a failed query and a line that can't be read.
std::optional<PackageState> packageState(const PackageSystem& system, const QString& name)
{
    ToolCommand query = system.tools.knownPackages(system.root);
    // The `--` ends the options, so a name that begins with a dash isn't read as one.
    query.arguments << u"--"_s << name;
    const PackageRun run = runChild(system, query, system.toolSeconds);
    if (run.status != 0) {
        return std::nullopt;
    }
    // Error text is mixed into this output, so lines with too few fields or another name are
    // passed over. The second field must split into three words: `install ok half-configured`
    // gives want, flag and state in that order.
    for (const QString& line : run.output.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 3 || fields[0] != name) {
            continue;
        }
        const QStringList status = fields[1].split(u' ', Qt::SkipEmptyParts);
        if (status.size() != 3) {
            continue;
        }
        return PackageState{status[0], status[1], status[2], fields[2]};
    }
    return std::nullopt;
}

bool dpkgBusy(const PackageSystem& system)
{
    // Both files matter: front ends such as apt hold the first across several dpkg runs, and dpkg
    // holds the second while it works on its database.
    for (const char* lock : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"}) {
        const QByteArray path = QFile::encodeName(system.root) + lock;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        // A lock file that can't be opened, for instance because it doesn't exist below this root,
        // counts as not held.
        if (fd < 0) {
            continue;
        }
        struct flock probe
        {};
        // F_GETLK only asks: `probe` comes back describing a lock that conflicts with a write
        // lock, or with F_UNLCK when there is none. Its zeroed start and length cover the whole
        // file. As nothing is taken, another dpkg may start right afterwards, which is why
        // `installPackage` also looks for the lock message after its run.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        if (held) {
            return true;
        }
    }
    return false;
}

bool lockedOut(const QString& output)
{
    // dpkg 1.21: "dpkg frontend lock was locked by another process with pid N"; older ones:
    // "dpkg status database is locked by another process".
    return output.contains(u"locked by another process"_s) || output.contains(u"unable to lock"_s);
}

bool packageWorkUnderway(const PackageSystem& system, const QStringList& otherUnits)
{
    if (dpkgBusy(system)) {
        return true;
    }
    // Here dpkg isn't started in a unit, so there is none to ask about; `otherUnits` isn't asked
    // about either.
    if (!system.outsideUnit) {
        return false;
    }
    ProgramCall call;
    call.executable = system.systemctl;
    call.arguments = {u"list-units"_s,
                      u"--plain"_s,
                      u"--no-legend"_s,
                      u"--no-pager"_s,
                      u"--state=active,activating,deactivating,reloading"_s,
                      u"--"_s,
                      u"olvane-dpkg-*"_s};
    call.arguments += otherUnits;
    call.environment = dpkgEnvironment();
    // Kept apart because text on the normal output counts below as a unit at work, and a mere
    // warning mustn't.
    call.mergeErrors = false;
    const ScriptRun run =
        ScriptRunner::runProgramSynchronously(call, system.toolSeconds, system.runner);
    // Unanswered, a unit may still run: better to wait than to take its files away.
    if (run.launchError || run.timedOut || !run.exitCode || *run.exitCode != 0) {
        return true;
    }
    // With the legend off, the lines printed are the matching units themselves, so empty output
    // means that none is active.
    return !run.stdout.trimmed().isEmpty();
}

PackageRun purgePackage(const PackageSystem& system, const QString& name)
{
    const std::optional<PackageState> state = packageState(system, name);
    // dpkg refuses to remove a package marked for reinstallation unless it is forced, so the flag
    // is looked up first and handed to the purge command.
    const bool halfInstalled = state && state->flag == u"reinstreq"_s;
    return runDpkg(system, system.tools.packagePurge(name, system.root, halfInstalled));
}

namespace {

/// Installs `keptPackage` again when it holds `version` of the package; whether `name` is then
/// installed at that version.
bool putBack(const PackageSystem& system, const QString& name, const QString& keptPackage,
             const QString& version, QString* output)
{
    if (keptPackage.isEmpty() || version.isEmpty() || !QFileInfo(keptPackage).isFile()) {
        return false;
    }
    const PackageRun fields =
        runChild(system, system.tools.packageFields(keptPackage, {u"Package"_s, u"Version"_s}),
                 system.toolSeconds);
    // The kept file must hold this very package at this very version. Without the test, a file
    // left over from another release could be installed in the name of the earlier one.
    if (fields.status != 0 || fieldValues(fields.output, {u"Package"_s}) != name ||
        fieldValues(fields.output, {u"Version"_s}) != version) {
        return false;
    }
    const PackageRun reinstalled =
        runDpkg(system, system.tools.packageInstall(keptPackage, system.root));
    // Appended rather than assigned: `installPackage` passes in the failed run's output and
    // returns both together.
    if (output) {
        *output += reinstalled.output;
    }
    const std::optional<PackageState> now = packageState(system, name);
    return reinstalled.status == 0 && now && now->installed() && now->version == version;
}

} // namespace

// Goes from the mildest repair to the harshest: configure, put back the kept version, purge. It
// returns at the first one that settles the matter, and asks dpkg for the state again after each,
// since an exit status alone doesn't tell what was left behind.
std::optional<Settled> settleUnfinished(const PackageSystem& system, const QString& name,
                                        const QString& shownName, Repair repair,
                                        const QString& keptPackage)
{
    const std::optional<PackageState> found = packageState(system, name);
    // A dpkg at work (our own install in its unit among them) is left to finish.
    if (!found || !found->unfinished() || dpkgBusy(system)) {
        return std::nullopt;
    }
    const Logger log = packagesLog();
    const QString was = found->state;
    QString sentence;
    // dpkg won't configure a package that is marked for reinstallation, so such a one goes
    // straight on to the kept version or the purge.
    if (found->flag != u"reinstreq"_s) {
        const PackageRun configured =
            runDpkg(system, system.tools.packageConfigure(name, system.root));
        const std::optional<PackageState> now = packageState(system, name);
        if (configured.status == 0 && now && now->installed()) {
            sentence = u"%1's package had been left %2; Olvane finished setting it up."_s.arg(
                shownName, was);
            log.notice("%1", pub(sentence));
            return Settled{Settled::Kind::finished, sentence};
        }
        log.error("dpkg --configure %1 exited %2: %3", pub(name), configured.status,
                  pub(lastLines(configured.output)));
        // Meeting another dpkg's lock says nothing about the package: it waits for a later try.
        if (lockedOut(configured.output) || dpkgBusy(system)) {
            sentence = u"%1's package was left %2, and another installation holds dpkg; Olvane "
                       u"will finish it later."_s.arg(shownName, was);
            log.notice("%1", pub(sentence));
            return Settled{Settled::Kind::busy, sentence};
        }
    }
    if (!keptPackage.isEmpty()) {
        // Two fields, so that dpkg-deb names each (one alone comes without its name).
        const QString keptVersion = fieldValues(
            runChild(system, system.tools.packageFields(keptPackage, {u"Package"_s, u"Version"_s}),
                     system.toolSeconds)
                .output,
            {u"Version"_s});
        QString output;
        // When the kept file can't be read, `keptVersion` is empty and `putBack` returns false
        // before dpkg is started.
        if (putBack(system, name, keptPackage, keptVersion, &output)) {
            sentence =
                u"%1's package was left %2 and couldn't be finished; Olvane put back %3."_s.arg(
                    shownName, was, keptVersion);
            log.notice("%1", pub(sentence));
            return Settled{Settled::Kind::restored, sentence};
        }
        log.error("Putting back %1 %2 failed: %3", pub(name), pub(keptVersion),
                  pub(lastLines(output)));
    }
    // Past this point the package is purged. With `finishOnly` it stays as dpkg left it, and the
    // sentence asks for a reinstall.
    if (repair == Repair::finishOnly) {
        sentence = u"%1's package was left %2 and couldn't be finished; reinstall it."_s.arg(
            shownName, was);
        log.error("%1", pub(sentence));
        return Settled{Settled::Kind::left, sentence};
    }
    const PackageRun purged = purgePackage(system, name);
    // What dpkg records decides whether the purge worked; its exit status only goes into the
    // sentence.
    const std::optional<PackageState> now = packageState(system, name);
    if (now && now->present()) {
        sentence = u"%1's package was left %2 and Olvane couldn't remove it (dpkg exited %3)."_s
                       .arg(shownName, was)
                       .arg(purged.status);
        log.error("%1 %2", pub(sentence), pub(lastLines(purged.output)));
        return Settled{Settled::Kind::left, sentence};
    }
    sentence = u"%1's package had been left %2; Olvane removed it."_s.arg(shownName, was);
    log.notice("%1", pub(sentence));
    return Settled{Settled::Kind::removed, sentence};
}

// Builds a table of the names on offer, then tests each comma-separated group against it; one
// satisfied alternative is enough. With libfoo 1.4 installed, `libfoo (>= 2.0) | libbar` is met
// only when libbar is there, else the whole group is returned as one entry.
QStringList unmetDependencies(const PackageSystem& system, const QString& fields,
                              const QString& known)
{
    // Installed packages and what they provide, each with its version.
    QMultiHash<QString, Offered> versions;
    for (const QString& line : known.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u'\t');
        // The space before the word matters: it lets `install ok installed` through and keeps out
        // `not-installed` and `half-installed`.
        if (parts.size() < 4 || !parts[1].endsWith(u" installed"_s)) {
            continue;
        }
        // `value()` gives an empty string for a column that isn't there, so a line with only four
        // columns still counts.
        const QString multiArch = parts.value(4).trimmed();
        const QString architecture = parts.value(5).trimmed();
        versions.insert(parts[0], Offered{parts[2], multiArch, architecture});
        // A provided name is offered with its own version, not the package's: a package at 5.1
        // that provides `mail-api (= 2.0)` offers mail-api at 2.0.
        for (const QString& provided : parts[3].split(u',', Qt::SkipEmptyParts)) {
            if (const auto wanted = parseWanted(provided)) {
                // An unversioned provide satisfies only unversioned dependencies.
                versions.insert(wanted->name, Offered{wanted->version, multiArch, architecture});
            }
        }
    }
    QStringList unmet;
    const QString dependencies = fieldValues(fields, {u"Pre-Depends"_s, u"Depends"_s});
    for (const QString& group : dependencies.split(u',', Qt::SkipEmptyParts)) {
        bool met = false;
        for (const QString& alternative : group.split(u'|')) {
            const std::optional<Wanted> wanted = parseWanted(alternative);
            // An alternative that can't be read satisfies nothing; when a group has no other, it
            // is reported as unmet.
            if (!wanted) {
                continue;
            }
            // One name can have several offers, from different providers or from the same package
            // in two architectures; one that fits is enough.
            for (const Offered& have : versions.values(wanted->name)) {
                if (!architectureSatisfies(*wanted, have)) {
                    continue;
                }
                // Without a relation the name alone suffices, and no process is started to compare
                // versions.
                if (wanted->relation.isEmpty() ||
                    (!have.version.isEmpty() &&
                     relates(system, have.version, wanted->relation, wanted->version))) {
                    met = true;
                    break;
                }
            }
            if (met) {
                break;
            }
        }
        if (!met) {
            unmet.append(group.trimmed());
        }
    }
    return unmet;
}

PackageInstall installPackage(const PackageSystem& system, const QString& file, const QString& name,
                              const QString& shownName, Repair repair, const QString& keptPackage)
{
    const QString busy =
        u"Another installation holds dpkg's lock, so %1 wasn't installed."_s.arg(shownName);
    if (dpkgBusy(system)) {
        return {PackageInstall::Kind::busy, busy, {}};
    }
    const PackageRun fields = runChild(
        system, system.tools.packageFields(file, {u"Version"_s, u"Pre-Depends"_s, u"Depends"_s}),
        system.toolSeconds);
    const PackageRun known =
        runChild(system, system.tools.knownPackages(system.root), system.toolSeconds);
    const QString version = fieldValues(fields.output, {u"Version"_s});
    // An unanswered check stops the install. Empty dependency text would otherwise look like a
    // package that needs nothing.
    if (fields.status != 0 || known.status != 0 || version.isEmpty()) {
        return {PackageInstall::Kind::notChecked,
                u"%1's package couldn't be checked, so it wasn't installed."_s.arg(shownName),
                fields.output + known.output};
    }
    // Kept until after the run, when it tells a fresh install from an upgrade and shows whether
    // dpkg changed anything.
    const std::optional<PackageState> before = packageState(system, name);
    const bool wasThere = before && before->present();
    // Only a strictly older version is refused: 2.0 over 2.1 stops here, 2.1 over 2.1 is installed
    // again. The old version isn't considered when just configuration files are left, since the
    // package then isn't present.
    if (wasThere && !before->version.isEmpty() &&
        relates(system, version, u"lt"_s, before->version)) {
        return {PackageInstall::Kind::newerInstalled,
                u"%1's package %2 is older than the installed %3, so it wasn't installed."_s.arg(
                    shownName, version, before->version),
                {}};
    }
    // dpkg checks Depends only when it configures, after unpacking, so a missing one would leave
    // the package half done. Asking first avoids that.
    if (const QStringList unmet = unmetDependencies(system, fields.output, known.output);
        !unmet.isEmpty()) {
        return {PackageInstall::Kind::dependenciesMissing,
                u"%1 needs %2, which this computer doesn't have, so nothing was installed."_s.arg(
                    shownName, unmet.join(u", "_s)),
                {}};
    }

    const PackageRun installed = runDpkg(system, system.tools.packageInstall(file, system.root));
    if (installed.status == 0) {
        return {PackageInstall::Kind::installed, std::nullopt, installed.output};
    }
    // A negative status means there was no exit to report: the start failed or the time ran out.
    const QString why = installed.status < 0
                            ? u"dpkg didn't finish"_s
                            : u"dpkg exited with status %1"_s.arg(installed.status);
    const std::optional<PackageState> after = packageState(system, name);
    // dpkg that met another's lock changed nothing.
    if (lockedOut(installed.output) && after == before) {
        return {PackageInstall::Kind::busy, busy, installed.output};
    }
    if (!wasThere) {
        // `present` leaves out the `config-files` state, so it is named here to have those files
        // purged as well.
        if (after && (after->present() || after->state == u"config-files"_s)) {
            const PackageRun purged = purgePackage(system, name);
            const std::optional<PackageState> now = packageState(system, name);
            if (now && now->present()) {
                return {PackageInstall::Kind::failed,
                        u"%1 couldn't be installed (%2), and Olvane couldn't remove what it had "
                        u"unpacked (dpkg exited %3)."_s.arg(shownName, why)
                            .arg(purged.status),
                        installed.output + purged.output};
            }
        }
        return {PackageInstall::Kind::failed,
                u"%1 couldn't be installed (%2); nothing of it was left installed."_s.arg(shownName,
                                                                                          why),
                installed.output};
    }
    // A failed run can still leave a whole package, for instance when dpkg stopped before
    // unpacking. Nothing has to be put back then, and the version named is the one found now.
    if (after && after->installed()) {
        return {PackageInstall::Kind::failed,
                u"%1 couldn't be installed (%2); %3 stays installed."_s.arg(shownName, why,
                                                                            after->version),
                installed.output};
    }
    // An upgrade that failed is never purged: that would take the working version with its
    // data. The version it replaced goes back when its package was kept.
    QString output = installed.output;
    // `before` surely holds a value here, because `wasThere` is true past the branch above.
    if (putBack(system, name, keptPackage, before->version, &output)) {
        return {PackageInstall::Kind::restored,
                u"%1 %2 couldn't be set up (%3); Olvane put back %4."_s.arg(shownName, version, why,
                                                                            before->version),
                output};
    }
    (void)repair;
    return {PackageInstall::Kind::failed,
            u"%1 couldn't be installed (%2), and %3 couldn't be put back; dpkg left it %4."_s.arg(
                shownName, why, before->version, after ? after->state : u"unknown"_s),
            output};
}

} // namespace olvane::agent
