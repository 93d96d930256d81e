// AgentPaths: where the agent keeps its state and reads its settings, below $OLVANE_ROOT.
#pragma once

#include <QString>

namespace olvane::agent {

/// The agent's state folder, "/var/lib/olvane".
QString agentSupportDirectory();
/// The agent's settings, "/etc/olvane/agent.plist": root's own file, never the app bundle.
QString agentConfigFile();

} // namespace olvane::agent
