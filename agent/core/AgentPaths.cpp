// AgentPaths: where the agent keeps its state and reads its settings, below $OLVANE_ROOT.
#include "agent/core/AgentPaths.h"

#include "shared/agentlink/AgentProtocol.h"

namespace olvane::agent {

QString agentSupportDirectory()
{
    return agentStateFolder();
}

QString agentConfigFile()
{
    return rootPrefixed(QStringLiteral("/etc/olvane/agent.plist"));
}

} // namespace olvane::agent
