// Tests of Level in the real olvane-agent program under a temporary root, reached by the app's
// AgentManager over the agent's socket: the status it reports and a removal, with dpkg working
// below that root only.
#include "LevelFixture.h"
#include "app/agentlink/AgentManager.h"
#include "base/defaults/Defaults.h"
#include "tests/support/PackageRoot.h"

namespace olvane::agent::test {
namespace {

using olvane::test::finish;
using olvane::test::runEventsUntil;

// Runs the agent as a child process and talks to it through the manager. A test prepares the
// temporary root first and then calls startAgent, because the agent works on what it finds there
// as soon as it is up.
class LevelAgentProcessTest : public LevelFixture
{
protected:
    // The order matters: the manager goes before the agent it is connected to, and the agent has
    // to be over before the base class clears up the root it works in. The agent gets 10 s to end
    // on request and is killed after that.
    void TearDown() override
    {
        manager.reset();
        if (agent.state() != QProcess::NotRunning) {
            agent.terminate();
            if (!agent.waitForFinished(10000)) {
                agent.kill();
                agent.waitForFinished();
            }
        }
        olvane::test::settleEvents(200ms);
        LevelFixture::TearDown();
    }

    bool startAgent()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLVANE_ROOT"_s, root());
        // No system bus here: the agent's console-user lookups find nobody.
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path="_s + dir.path() + u"/none"_s);
        agent.setProcessEnvironment(environment);
        // Sends the agent's error output to the test's own, so its messages show up beside a
        // failed check.
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        agent.start(QStringLiteral(OLVANE_AGENT_PROGRAM), {});
        // The program has started before it listens, so the wait is for the socket to appear.
        // Events are run meanwhile, for at most 20 s.
        const QString socket = root() + u"/run/olvane/agent.sock"_s;
        if (!agent.waitForStarted() ||
            !runEventsUntil([&] { return QFile::exists(socket); }, 20s)) {
            return false;
        }
        AgentManager::Setup setup;
        setup.socketPath = socket;
        // A stub in the temporary folder takes the place of the installed unit, so the result
        // doesn't depend on the machine's own services.
        setup.unitPath = dir.path() + u"/net.olvane.agent.service"_s;
        writeBytes(setup.unitPath, "[Unit]\n");
        setup.peerPolicy = {0, 0};
        setup.defaults = Defaults::inMemory();
        setup.watchActivation = false;
        manager = std::make_unique<AgentManager>(std::move(setup));
        return true;
    }

    // Folds two cases into nullopt: no reply within the limit, and a reply without a status. A
    // test passes a shorter limit when the promptness of the answer is what it checks.
    std::optional<LevelStatus> levelStatus(std::chrono::milliseconds limit = 20s)
    {
        const auto status = finish(manager->refreshNow(), limit).value_or(std::nullopt);
        return status ? std::optional<LevelStatus>(status->level) : std::nullopt;
    }

    QProcess agent;
    std::unique_ptr<AgentManager> manager;
};

TEST_F(LevelAgentProcessTest, TheAgentReportsAndRemovesLevelBelowItsRoot)
{
    const QString file = dir.path() + u"/level.deb"_s;
    writeBytes(file, buildPackage());
    const CommandResult installed =
        runCommand(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, file});
    ASSERT_EQ(installed.status, 0) << installed.output.toStdString();
    ASSERT_TRUE(startAgent());

    const auto before = levelStatus();
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(before->installed);
    // Without a running service nothing counts as Level running.
    EXPECT_FALSE(before->running);
    EXPECT_EQ(before->version, std::optional<QString>(u"2.4.1-1"_s));
    EXPECT_EQ(before->phase, LevelStatus::Phase::idle);

    const auto removed = finish(manager->uninstallLevel(u"unreachable"_s), 60s);
    ASSERT_TRUE(removed.has_value());
    // The outer optional says that the call ended within 60 s; the inner one is empty because
    // there is no failure to tell. The sentence about the result is read from the next status
    // instead.
    EXPECT_EQ(*removed, std::nullopt);
    EXPECT_TRUE(record().contains(u"call --action uninstall"_s));
    EXPECT_FALSE(QFile::exists(root() + u"/opt/level"_s));
    // dpkg-query ends with 1 when it knows no package of that name, so the entry in dpkg's
    // database is gone and not just the files.
    EXPECT_EQ(
        runCommand(u"/usr/bin/dpkg-query"_s, {u"--root="_s + root(), u"-W"_s, u"level"_s}).status,
        1);

    const auto after = levelStatus();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->installed);
    EXPECT_EQ(after->lastResult, std::optional<QString>(LevelManager::kUninstalled));
}

TEST_F(LevelAgentProcessTest, TheAgentAnswersWhileItFinishesAnInstallThatWasCutShort)
{
    // With another root dpkg runs a package's scripts inside that root, where they need a shell of
    // their own.
    ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    leaveHalfConfigured();
    // A leftover of the interrupted install, with a package file that is no whole one. The agent
    // has to remove it, which is checked at the end.
    const QString download = workFolder() + u"/olvane-level-Zz98Yy76"_s;
    writeBytes(download + u"/level.deb"_s, "partial");
    // Made before the agent starts, since the agent goes on with the package unasked. Its 20 s are
    // longer than the 5 s allowed for the status, so an answer in time can't be owed to the gate's
    // own limit.
    ScriptGate gate(root(), 20s);
    ASSERT_TRUE(startAgent());
    ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(root() + u"/configuring"_s); }, 20s))
        << "the agent never finished setting up the package";

    // dpkg still runs Level's set-up script: the agent answers meanwhile.
    const auto during = levelStatus(5s);
    ASSERT_TRUE(during.has_value()) << "no answer while dpkg ran";
    EXPECT_FALSE(gate.isOpen()) << "the answer came only once dpkg had ended";
    EXPECT_EQ(during->phase, LevelStatus::Phase::idle);
    EXPECT_EQ(during->lastResult, std::nullopt);

    gate.open();
    std::optional<LevelStatus> status;
    // Each round asks the agent anew and keeps the latest status outside the lambda, for the
    // checks that follow. The result stays empty until the set-up has ended, so its presence marks
    // the end.
    EXPECT_TRUE(runEventsUntil(
        [&] {
            status = levelStatus();
            return status && status->lastResult;
        },
        30s));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->lastResult, std::optional<QString>(LevelManager::kInterruptedFinished));
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->version, std::optional<QString>(u"2.4.1-1"_s));
    EXPECT_FALSE(QFile::exists(download));
    const auto [apt, said] = olvane::test::aptCheck(root(), dir.path() + u"/apt"_s);
    EXPECT_EQ(apt, 0) << said.toStdString();
    EXPECT_EQ(olvane::test::dpkgAudit(root()), QString());
}

} // namespace
} // namespace olvane::agent::test
