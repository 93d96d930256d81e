// Tests of the agent's locations below the root prefix.
#include "shared/agentlink/AgentProtocol.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// With OLVANE_ROOT unset both locations are fixed absolute paths, and with it set its value is put
// in front of each. The variable belongs to the whole process, so the test saves it, changes it
// and puts it back.
TEST(AgentProtocolTest, LocationsFollowTheRootPrefix)
{
    const QByteArray previous = qgetenv("OLVANE_ROOT");
    qunsetenv("OLVANE_ROOT");
    EXPECT_EQ(agentSocketPath(), u"/run/olvane/agent.sock"_s);
    EXPECT_EQ(agentUnitPath(), u"/lib/systemd/system/net.olvane.agent.service"_s);
    qputenv("OLVANE_ROOT", "/tmp/root");
    EXPECT_EQ(agentSocketPath(), u"/tmp/root/run/olvane/agent.sock"_s);
    EXPECT_EQ(agentUnitPath(), u"/tmp/root/lib/systemd/system/net.olvane.agent.service"_s);
    // A null value means the variable was unset, which differs from set but empty, so each state
    // is restored in its own way.
    if (previous.isNull()) {
        qunsetenv("OLVANE_ROOT");
    } else {
        qputenv("OLVANE_ROOT", previous);
    }
}

} // namespace
} // namespace olvane
