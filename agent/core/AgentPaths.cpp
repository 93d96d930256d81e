// AgentPaths: where the agent keeps its state and reads its settings, below $OLVANE_ROOT.
#include "agent/core/AgentPaths.h"

namespace olvane::agent {

namespace {

QString rootPrefixed(const QString& path)
{
    return qEnvironmentVariable("OLVANE_ROOT") + path;
}

} // namespace

QString agentSupportDirectory()
{
    return rootPrefixed(QStringLiteral("/var/lib/olvane"));
}

QString agentConfigFile()
{
    return rootPrefixed(QStringLiteral("/etc/olvane/agent.plist"));
}

} // namespace olvane::agent
