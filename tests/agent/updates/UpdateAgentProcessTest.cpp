// The real olvane-agent program, run from a copy of its bundle whose Info.plist names the
// loopback feed, under a temporary root with logind answered on a private bus: the status
// reply's update member and the app's install request over the socket.
#include "app/agentlink/AgentManager.h"
#include "base/defaults/Defaults.h"
#include "tests/agent/updates/UpdateFixture.h"
#include "tests/support/DBusStandIn.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace olvane::agent::updates::test {
namespace {

using olvane::test::finish;
using olvane::test::runEventsUntil;

const QString kSession = u"/org/freedesktop/login1/session/c2"_s;

// The test and the agent share only files, the socket, the bus and the loopback feed, so the
// agent's state is always read through the manager.
class UpdateAgentProcessTest : public UpdateFixture
{
protected:
    // The manager goes before the agent it talks to. Each process still running gets ten seconds
    // to end and is then killed; one that never started is skipped, so this also works after an
    // early failed assertion.
    void TearDown() override
    {
        manager.reset();
        for (QProcess* process : {&agent, &app}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
        olvane::test::settleEvents(200ms);
    }

    /// The agent's bundle copied beside the fixture's Info.plist, the app's executable a program
    /// that runs until stopped.
    bool makeBundle()
    {
        const QString built = QFileInfo(QStringLiteral(OLVANE_AGENT_PROGRAM)).path();
        const QString macos = bundle() + u"/Contents/MacOS"_s;
        QDir().mkpath(macos);
        QProcess copy;
        // The Contents folder already exists, since SetUp wrote Info.plist there, so cp places
        // Resources inside it.
        copy.start(u"/bin/cp"_s, {u"-a"_s, built + u"/../Resources"_s, bundle() + u"/Contents/"_s});
        copy.waitForFinished(60000);
        // QFile::copy does not overwrite, so a second call on the same bundle returns false.
        return copy.exitCode() == 0 &&
               QFile::copy(QStringLiteral(OLVANE_AGENT_PROGRAM), macos + u"/olvane-agent"_s) &&
               QFile::copy(u"/bin/sleep"_s, macos + u"/Olvane"_s) &&
               QFile::setPermissions(macos + u"/Olvane"_s, QFile::ReadOwner | QFile::ExeOwner);
    }

    bool startAgent()
    {
        // The answers are set before the agent starts, so its first question already finds them:
        // seat0 leads to session c2, and that to the user ann with id 1000.
        if (!bus.isReady() || !bus.own(u"org.freedesktop.login1"_s) ||
            !bus.set(
                u"/org/freedesktop/login1/seat/seat0"_s, u"org.freedesktop.login1.Seat"_s,
                {{u"ActiveSession"_s, QJsonObject{{u"so"_s, QJsonArray{u"c2"_s, kSession}}}}}) ||
            !bus.set(kSession, u"org.freedesktop.login1.Session"_s,
                     {{u"Class"_s, QJsonObject{{u"s"_s, u"user"_s}}},
                      {u"Name"_s, QJsonObject{{u"s"_s, u"ann"_s}}},
                      {u"User"_s, QJsonObject{{u"uo"_s, QJsonArray{1000, u"/user"_s}}}}})) {
            return false;
        }
        const QString roots = dir.path() + u"/feed-root.pem"_s;
        QByteArray pem;
        // A child process cannot be given a QSslConfiguration, so the server's authorities go into
        // a PEM file that OpenSSL finds through SSL_CERT_FILE.
        for (const QSslCertificate& certificate : server.tls().caCertificates()) {
            pem += certificate.toPem();
        }
        writeFile(roots, pem);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLVANE_ROOT"_s, root());
        environment.insert(u"SSL_CERT_FILE"_s, roots);
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, bus.address());
        agent.setProcessEnvironment(environment);
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        agent.start(bundle() + u"/Contents/MacOS/olvane-agent"_s, {});
        const QString socket = root() + u"/run/olvane/agent.sock"_s;
        // The socket file is the sign that the agent is up; the fresh root holds none from an
        // earlier run.
        if (!agent.waitForStarted() ||
            !runEventsUntil([&] { return QFile::exists(socket); }, 20s)) {
            return false;
        }
        AgentManager::Setup setup;
        setup.socketPath = socket;
        setup.unitPath = dir.path() + u"/net.olvane.agent.service"_s;
        writeFile(setup.unitPath, "[Unit]\n");
        setup.peerPolicy = {0, 0};
        setup.defaults = Defaults::inMemory();
        setup.watchActivation = false;
        // The app runs from the bundle being updated.
        setup.bundlePath = bundle();
        setup.installedBundlePath = bundle();
        // Quitting is only counted, as a real quit would end the test itself.
        setup.quit = [this] { ++quits; };
        manager = std::make_unique<AgentManager>(std::move(setup));
        return true;
    }

    std::optional<AgentUpdateStatus> updateStatus()
    {
        // A reply that does not come in time and a reply without a status both end as an empty
        // result.
        const auto status = finish(manager->refreshNow(), 20s).value_or(std::nullopt);
        return status ? std::optional(status->update) : std::nullopt;
    }

    /// Reads the status until the update's phase is `phase`.
    std::optional<AgentUpdateStatus> waitForPhase(Phase phase)
    {
        std::optional<AgentUpdateStatus> last;
        // On a timeout the last status read is still returned, whatever its phase, so callers
        // compare the phase again.
        runEventsUntil(
            [&] {
                last = updateStatus();
                return last && last->phase == phase;
            },
            60s);
        return last;
    }

    olvane::test::DBusStandIn bus;
    QProcess agent;
    QProcess app;
    std::unique_ptr<AgentManager> manager;
    int quits = 0;
};

TEST_F(UpdateAgentProcessTest,
       TheAgentHoldsTheUpdateWhileTheAppRunsAndInstallsItWhenTheAppAsksAndQuits)
{
    offer(buildPackage());
    ASSERT_TRUE(makeBundle());
    app.start(bundle() + u"/Contents/MacOS/Olvane"_s, {u"600"_s});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(startAgent());

    const auto idle = updateStatus();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->phase, Phase::idle);

    manager->checkForUpdates();
    const auto ready = waitForPhase(Phase::readyToInstall);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->phase, Phase::readyToInstall);
    EXPECT_EQ(ready->version, u"2.0"_s);
    EXPECT_TRUE(ready->lastChecked.has_value());
    EXPECT_EQ(installedVersion(), std::nullopt) << "the app runs: the update waits";

    EXPECT_EQ(quits, 0);
    manager->installUpdateNow();
    // The reply's refresh sees the agent installing, and the app quits for it.
    ASSERT_TRUE(runEventsUntil([&] { return quits > 0; }, 30s));
    const auto done = waitForPhase(Phase::idle);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->phase, Phase::idle);
    EXPECT_EQ(done->version, std::nullopt);
    // This is the package's version, 2.0.0, while the status above gave the display version, 2.0.
    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    // waitForPhase refreshed the status repeatedly after the quit, and none of those replies may
    // ask for another.
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace olvane::agent::updates::test
