// AgentProtocol: the operations the app and the agent exchange, their value shapes, and where the
// agent listens.
#pragma once

#include <QCborValue>
#include <QList>
#include <QString>

#include <optional>

namespace olvane {

/// The agent's service name; also its systemd unit's name.
inline const QString kAgentServiceName = QStringLiteral("net.olvane.agent");

/// The operations of the agent's protocol, in the order of its method list.
enum class AgentOperation {
    getStatus,
    checkForUpdates,
    installUpdateNow,
    adoptDeviceCredential,
    clearDeviceCredential,
    checkInNow,
    checkInAndRunChecks,
    submitCompliance,
    submitSpeedTest,
    installLevelWithInstallKey,
    uninstallLevel,
    installLevelFromPlatform,
    collectRecipeLogs,
    searchAppLogs,
    getManagementSurvey,
    runManagementSurvey,
    recheckControl,
};

/// Every operation, in protocol order.
const QList<AgentOperation>& allAgentOperations();

/// The operation's selector ("getStatusWithReply:"), which names it on the wire.
QString selector(AgentOperation operation);
std::optional<AgentOperation> operationFromSelector(const QString& selector);

/// The kinds of plain value that cross; an optional kind may also be null (nil).
enum class WireKind { string, bytes, boolean, int64, optionalString, optionalBytes };

/// What one operation sends and what its reply carries.
struct OperationSignature
{
    QList<WireKind> arguments;
    QList<WireKind> reply;
};

const OperationSignature& signature(AgentOperation operation);

/// The values have exactly the kinds given, in order.
bool valuesMatch(const QList<QCborValue>& values, const QList<WireKind>& kinds);

/// The agent's socket, "/run/olvane/agent.sock" below $OLVANE_ROOT.
QString agentSocketPath();
/// The agent's unit file where its package ships it, "/lib/systemd/system/net.olvane.agent.service"
/// below $OLVANE_ROOT; its presence means the agent is installed.
QString agentUnitPath();
/// The agent's state folder, "/var/lib/olvane" below $OLVANE_ROOT.
QString agentStateFolder();
/// A system path below $OLVANE_ROOT (the real root when unset): the one place that prefix is
/// applied to the agent's locations.
QString rootPrefixed(const QString& path);

} // namespace olvane
