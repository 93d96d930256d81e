// DebianPackages: installs, removals and repairs of our own packages with dpkg. Where a service
// manager runs, dpkg runs as a transient unit of its own, so that a maintainer script that
// restarts the agent's unit, or the unit's sandbox, cannot cut it short; elsewhere (containers,
// a root prefix) it runs as the agent's child. Blocking: every call runs tools.
#pragma once

#include "os/ToolTable.h"
#include "shared/scripts/ScriptRunner.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace olvane::agent {

struct PackageSystem
{
    ToolTable tools = ToolTable::thisMachine();
    /// The root dpkg works below; empty for the computer's own packages.
    QString root;
    /// Runs installs and removals as transient units instead of as children.
    bool outsideUnit = false;
    /// A folder only root can write, for the output of a transient unit.
    QString outputFolder;
    /// Asked which of our dpkg units still run.
    QString systemctl = QStringLiteral("/usr/bin/systemctl");
    ScriptRunnerSettings runner;
    double toolSeconds = 60;
    double installSeconds = 600;

    /// dpkg below `root`; transient units when no root is given and systemd is the service
    /// manager.
    static PackageSystem thisMachine(const QString& root, const QString& outputFolder);
};

/// What dpkg records for one package.
struct PackageState
{
    /// The want, flag and state words of its status ("install ok installed").
    QString want;
    QString flag;
    QString state;
    QString version;

    bool installed() const { return state == QStringLiteral("installed"); }
    /// Present in some form: not "not-installed" and not only its configuration files.
    bool present() const;
    /// dpkg stopped part-way: unpacked, half set up, waiting for triggers, or needing a
    /// reinstall.
    bool unfinished() const;

    friend bool operator==(const PackageState&, const PackageState&) = default;
};

/// A dpkg run: its status (-1 when it could not start or ran too long) and its output.
struct PackageRun
{
    int status = -1;
    QString output;
};

/// The environment of every dpkg run: a fixed search path, no questions, and untranslated
/// output, which the checks read.
QStringList dpkgEnvironment();

/// The package's state; none when dpkg knows nothing of it.
std::optional<PackageState> packageState(const PackageSystem& system, const QString& name);

/// Whether another dpkg (or apt) holds dpkg's locks.
bool dpkgBusy(const PackageSystem& system);

/// Whether a dpkg of ours may still be at work: dpkg's locks are held, or one of the transient
/// units that run our dpkg is still active (it outlives an agent that was stopped meanwhile).
/// Files such a dpkg reads must stay, and its package must not be repaired, until it ends.
/// `otherUnits`: more unit name patterns whose work counts too, asked in the same call.
bool packageWorkUnderway(const PackageSystem& system, const QStringList& otherUnits = {});

/// Whether dpkg's output says it gave up because another dpkg or apt held its lock.
bool lockedOut(const QString& output);

/// How far a repair may go.
enum class Repair {
    /// Finish it; when it cannot be finished, purge it.
    finishOrRemove,
    /// Finish it only: the package is the agent itself.
    finishOnly,
};

/// What a repair of an unfinished package did.
struct Settled
{
    /// `busy`: another dpkg or apt held the lock, so nothing was done; try again later.
    /// `restored`: it could not be finished, and the kept earlier package was put back.
    enum class Kind { finished, removed, left, busy, restored };
    Kind kind = Kind::left;
    /// The one line logged: the state dpkg left and what was done.
    QString sentence;
};

/// Finishes or undoes `name` when dpkg left it unfinished; none when nothing was needed (or
/// dpkg was busy before anything was tried). When it cannot be finished and `keptPackage`
/// names the package file of the version installed before, that version is put back instead
/// of anything being removed.
std::optional<Settled> settleUnfinished(const PackageSystem& system, const QString& name,
                                        const QString& shownName, Repair repair,
                                        const QString& keptPackage = {});

struct PackageInstall
{
    /// `busy`: another dpkg or apt held the lock; nothing was changed. `restored`: an upgrade
    /// failed and the earlier version is installed again.
    enum class Kind {
        installed,
        newerInstalled,
        dependenciesMissing,
        notChecked,
        failed,
        busy,
        restored
    };
    Kind kind = Kind::installed;
    /// None on success, else a sentence saying why nothing (or what) was left installed.
    std::optional<QString> problem;
    /// dpkg's output, for the log.
    QString output;
};

/// Installs the package file `file`, which holds `name`: refuses a version older than the
/// installed one, dependencies this computer lacks and a busy dpkg before anything is unpacked,
/// and after a failure leaves dpkg as it was: a fresh install is purged (when `repair` allows),
/// an upgrade is never purged; its earlier version is put back from `keptPackage` when that is
/// the package file of the installed version.
PackageInstall installPackage(const PackageSystem& system, const QString& file, const QString& name,
                              const QString& shownName, Repair repair,
                              const QString& keptPackage = {});

/// Purges `name`.
PackageRun purgePackage(const PackageSystem& system, const QString& name);

/// The dependencies (Pre-Depends and Depends, as dpkg-deb prints them) that the installed
/// packages do not satisfy, each as written; `known` is knownPackages' output.
QStringList unmetDependencies(const PackageSystem& system, const QString& fields,
                              const QString& known);

} // namespace olvane::agent
