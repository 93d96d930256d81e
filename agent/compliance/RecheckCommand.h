// The `olvane-agent recheck <control_id>` verb: validates the id, leaves a trigger, kicks the
// agent.
#pragma once

#include "resources/CatalogueDigest.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace olvane::agent {

/// Conventional exit statuses of the command.
namespace RecheckExit {
inline constexpr int ok = 0;
inline constexpr int usage = 64;
inline constexpr int dataError = 65;
inline constexpr int cannotCreate = 73;
inline constexpr int noPermission = 77;
} // namespace RecheckExit

struct RecheckCommandContext
{
    uid_t effectiveUID = 0;
    /// The agent state folder ("/var/lib/olvane" below $OLVANE_ROOT).
    QString stateFolder;
    std::optional<QString> appBundle;
    QString pinnedSHA256 = QString::fromLatin1(pinnedCatalogueSHA256);
    /// Asks the service manager to start the agent; its outcome is not looked at.
    std::function<void()> kickstartAgent;
    int outFd = STDOUT_FILENO;
    int errFd = STDERR_FILENO;

    /// This process: its effective uid, the state folder, the bundle around `executablePath` (this
    /// process's own executable when empty), and `systemctl start` of the agent's unit.
    static RecheckCommandContext live(const QString& executablePath = {});
};

/// The app bundle three levels above the resolved executable, when that folder ends in ".app".
std::optional<QString> enclosingAppBundle(const QString& executablePath);

/// The rule ids the verified catalogue of `appBundle` runs here; empty on any problem.
QSet<QString> catalogueRuleIDs(const std::optional<QString>& appBundle,
                               const QString& pinnedSHA256);

/// Runs "/usr/bin/systemctl start net.olvane.agent.service" with PATH alone in its environment and
/// its output to /dev/null, waits for it, and ignores how it ended.
void kickstartAgent(const QString& systemctl = QStringLiteral("/usr/bin/systemctl"));

/// `arguments` are those after the program name. Returns the exit status.
int runRecheckCommand(const QStringList& arguments, const RecheckCommandContext& context);

} // namespace olvane::agent
