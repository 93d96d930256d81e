// Tests of the peer requirements and the agent's locations below the root prefix.
#include "shared/agentlink/AgentProtocol.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

TEST(AgentProtocolTest, PeerRequirementsNameIdentifierAnchorAndTeam)
{
    EXPECT_EQ(
        peerRequirement(u"com.olvane"_s, u"ABCDE12345"_s),
        uR"(identifier "com.olvane" and anchor apple generic and certificate leaf[subject.OU] = "ABCDE12345")"_s);
    EXPECT_EQ(agentPeerRequirement(), peerRequirement(u"com.olvane.agent"_s, makerTeamID()));
    EXPECT_EQ(appPeerRequirement(), peerRequirement(u"com.olvane"_s, makerTeamID()));
    EXPECT_NE(agentPeerRequirement(), appPeerRequirement());
    EXPECT_EQ(&agentPeerRequirement(), &agentPeerRequirement()) << "built once";
    const QRegularExpression team(uR"(\A[A-Z0-9]{10}\z)"_s);
    EXPECT_TRUE(team.match(makerTeamID()).hasMatch()) << makerTeamID().toStdString();
}

TEST(AgentProtocolTest, LocationsFollowTheRootPrefix)
{
    const QByteArray previous = qgetenv("OLVANE_ROOT");
    qunsetenv("OLVANE_ROOT");
    EXPECT_EQ(agentSocketPath(), u"/run/olvane/agent.sock"_s);
    EXPECT_EQ(agentUnitPath(), u"/etc/systemd/system/net.olvane.agent.service"_s);
    qputenv("OLVANE_ROOT", "/tmp/root");
    EXPECT_EQ(agentSocketPath(), u"/tmp/root/run/olvane/agent.sock"_s);
    EXPECT_EQ(agentUnitPath(), u"/tmp/root/etc/systemd/system/net.olvane.agent.service"_s);
    if (previous.isNull()) {
        qunsetenv("OLVANE_ROOT");
    } else {
        qputenv("OLVANE_ROOT", previous);
    }
}

} // namespace
} // namespace olvane
