// Tests of the real olvane-agent program: started by the test under a temporary root, reached by
// the app's AgentManager over its socket, checking in with a platform over https on loopback,
// with logind answered on a private bus.
#include "AgentProgram.h"
#include "app/agentlink/AgentManager.h"
#include "base/defaults/Defaults.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::finish;
using test::runEventsUntil;

using test::kAgentProgram;
using test::writeFile;

// Starts the real agent program as a child process over a temporary root and judges it from
// outside: by its error output, exit code, socket, state files and requests to a loopback server.
// The longest test needs a fixed order. The server comes first because its port goes into the
// settings, then the private bus, then the agent, and last the manager that talks to its socket.
// The server's handlers and the test share the recorded requests and the compliance switch under
// one mutex. Helpers turn a missing file into mode 0 and a missing memory figure into -1.
mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    // The mask drops the file type and keeps the permission bits, so a folder's 040700 becomes
    // 0700. A failed stat gives 0, which makes a missing file fail a comparison with 0600 or 0700.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

/// One figure of a process's /proc file ("VmRSS:" of status, "Pss:" of smaps_rollup), in KiB.
qint64 memoryKiB(qint64 pid, const char* file, const QByteArray& key)
{
    QFile status(u"/proc/%1/%2"_s.arg(pid).arg(QString::fromLatin1(file)));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The key carries its colon so that "Pss:" does not also match longer names such as
        // "Pss_Anon:".
        if (line.startsWith(key)) {
            // A line like "VmRSS:    12345 kB" loses its key, then its padding, and the first
            // word, 12345, is the figure.
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The NUL sits inside the value of APIBaseURL. The agent has to name the file, the key and the
// reason on its error output and still be running afterwards.
TEST(AgentProcessTest, SettingsHoldingANulAreRefusedWithTheirReasonAndTheAgentServesOn)
{
    // libplist's own copy of a text holding a NUL aborts: the agent died at every start.
    test::TempDir root;
    const QString settings = root.path() + u"/etc/olvane/agent.plist"_s;
    // The NUL is appended as a single char because a QByteArray made from a C string ends at the
    // first NUL and would lose the closing tags.
    ASSERT_TRUE(writeFile(settings, QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\">"
                                               "<dict><key>APIBaseURL</key>"
                                               "<string>https://api.example.com") +
                                        '\0' + "</string></dict></plist>"));
    // The mode is set explicitly so that it does not depend on the umask of the test run.
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OLVANE_ROOT"_s, root.path());
    // An address that leads nowhere keeps the agent off this computer's own system bus.
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path=/nonexistent"_s);
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::SeparateChannels);
    agent.start(kAgentProgram, {});
    ASSERT_TRUE(agent.waitForStarted());
    QByteArray errors;
    // The wait also ends when the process has stopped, so a crash does not use up the 20 seconds.
    // That makes this result true in both cases; the two expectations after it tell them apart.
    const bool refused = runEventsUntil(
        [&] {
            // The output is collected over the polls because a message may arrive in pieces. The
            // text waited for is the end of the expected sentence, so once it is there the file
            // and key before it are too.
            errors += agent.readAllStandardError();
            return errors.contains("holds a NUL character") ||
                   agent.state() == QProcess::NotRunning;
        },
        20s);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(errors.contains("the settings file " + QFile::encodeName(settings) +
                                " is refused: the value of APIBaseURL holds a NUL character"))
        << errors.toStdString();
    EXPECT_EQ(agent.state(), QProcess::Running);
    agent.kill();
    agent.waitForFinished();
}

// What a handler keeps of a request, copied because the request is gone once the handler returns.
// The observations are recorded in the same form as the check-ins.
struct CheckIn
{
    std::string path;
    std::string token;
    std::string body;
};

TEST(AgentProcessTest, AnythingButTheRecheckVerbPrintsTheUsageWithoutServing)
{
    test::TempDir root;
    // An unknown verb, the verb without its control id and the verb with one argument too many
    // must all end the same way.
    for (const QStringList& arguments : {QStringList{u"status"_s}, QStringList{u"recheck"_s},
                                         QStringList{u"recheck"_s, u"a"_s, u"b"_s}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess agent;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLVANE_ROOT"_s, root.path());
        agent.setProcessEnvironment(environment);
        agent.start(kAgentProgram, arguments);
        ASSERT_TRUE(agent.waitForFinished(20000));
        EXPECT_EQ(agent.exitCode(), 64);
        // The whole error output is compared, so one extra line would fail the test as well.
        EXPECT_EQ(agent.readAllStandardError(),
                  QByteArray("Olvane: usage: olvane-agent recheck <control_id>\n"));
        // This is the socket a serving agent creates under its root; its absence shows that the
        // program left before serving.
        EXPECT_FALSE(QFile::exists(root.path() + u"/run/olvane/agent.sock"_s));
    }
}

// One agent lives through the whole story: adoption, first check-in, status, compliance switched
// on, a full run and a single re-check. Later steps count on the requests recorded by earlier
// ones.
TEST(AgentProcessTest, TheAppHandsItsCredentialToTheAgentWhichChecksInOverHttps)
{
    test::TempDir root;
    test::LoopbackHttps platform;
    // Guards both lists and the compliance switch, which the server's handlers use while the test
    // is waiting.
    std::mutex lock;
    std::vector<CheckIn> checkIns;
    std::vector<CheckIn> observations;
    // Read anew for each check-in, so turning it on changes the next reply without touching the
    // route.
    bool complianceOn = false;
    platform.routes().Post(R"(/registered-devices/([^/]+)/check-in)",
                           [&](const httplib::Request& request, httplib::Response& response) {
                               const std::lock_guard<std::mutex> guard(lock);
                               checkIns.push_back({request.path,
                                                   request.get_header_value("X-Device-Token"),
                                                   request.body});
                               response.set_content(complianceOn ? R"({"compliance_active":true})"
                                                                 : R"({"compliance_active":false})",
                                                    "application/json");
                           });
    platform.routes().Post("/compliance/observations", [&](const httplib::Request& request,
                                                           httplib::Response& response) {
        const std::lock_guard<std::mutex> guard(lock);
        observations.push_back(
            {request.path, request.get_header_value("X-Device-Token"), request.body});
        response.set_content(R"({"accepted":4})", "application/json");
    });
    // The agent asks this computer's loopback, never the internet, for its public address.
    platform.routes().Get("/my-address", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("203.0.113.7\n", "text/plain");
    });
    ASSERT_TRUE(platform.start());
    // Takes the mutex itself, which is not recursive, so it must not be called from a block that
    // already holds it.
    const auto count = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return checkIns.size();
    };

    // The platform's test root, trusted the standard OpenSSL way.
    QByteArray roots;
    // SSL_CERT_FILE names one file, so the certificates are joined as consecutive PEM blocks.
    for (const QSslCertificate& certificate : platform.tls().caCertificates()) {
        roots += certificate.toPem();
    }
    ASSERT_TRUE(writeFile(root.file(u"ca.pem"_s), roots));
    // One arg call fills in the port at both %1 places. The base address ends in a slash, yet the
    // path expected below starts with a single one, so the agent must not double it.
    ASSERT_TRUE(writeFile(root.path() + u"/etc/olvane/agent.plist"_s,
                          uR"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>APIBaseURL</key><string>https://127.0.0.1:%1/</string>
<key>PublicIPServices</key><string>https://127.0.0.1:%1/my-address</string></dict></plist>)"_s
                              .arg(platform.port())
                              .toUtf8()));
    ::chmod(QFile::encodeName(root.path() + u"/etc/olvane/agent.plist"_s).constData(), 0644);

    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    ASSERT_TRUE(bus.own(u"org.freedesktop.login1"_s));
    const QString session = u"/org/freedesktop/login1/session/c2"_s;
    // The active session is a pair of id and object path; the path leads to the session object set
    // next.
    ASSERT_TRUE(
        bus.set(u"/org/freedesktop/login1/seat/seat0"_s, u"org.freedesktop.login1.Seat"_s,
                {{u"ActiveSession"_s, QJsonObject{{u"so"_s, QJsonArray{u"c2"_s, session}}}}}));
    // Name supplies the "ann" expected in the check-in. User pairs uid 0 with its object path,
    // which makes root the person at the console for the re-check further down.
    ASSERT_TRUE(
        bus.set(session, u"org.freedesktop.login1.Session"_s,
                {{u"Class"_s, QJsonObject{{u"s"_s, u"user"_s}}},
                 {u"Name"_s, QJsonObject{{u"s"_s, u"ann"_s}}},
                 {u"User"_s,
                  QJsonObject{{u"uo"_s, QJsonArray{0, u"/org/freedesktop/login1/user/_0"_s}}}}}));

    // Declared after the root, the server and the bus, so a failed assertion destroys it first,
    // and destroying a QProcess kills its program while those still exist.
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OLVANE_ROOT"_s, root.path());
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, bus.address());
    environment.insert(u"SSL_CERT_FILE"_s, root.file(u"ca.pem"_s));
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(kAgentProgram, {});
    ASSERT_TRUE(agent.waitForStarted());
    const QString socket = root.path() + u"/run/olvane/agent.sock"_s;
    // A started process does not yet listen; the manager can connect once the socket file is
    // there.
    ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(socket); }, 20s));

    AgentManager::Setup setup;
    setup.socketPath = socket;
    setup.unitPath = root.file(u"net.olvane.agent.service"_s);
    ASSERT_TRUE(writeFile(setup.unitPath, "[Unit]\n"));
    setup.peerPolicy = {0, 0};
    setup.defaults = Defaults::inMemory();
    setup.watchActivation = false;
    // Held by pointer so that the test can end the manager at a chosen moment, before it stops the
    // agent.
    auto owned = std::make_unique<AgentManager>(std::move(setup));
    AgentManager& manager = *owned;

    const auto adopted =
        finish(manager.adoptDeviceCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s, {}), 20s);
    // An empty result means no answer within 20 seconds and false a refusal; comparing with true
    // rules out both.
    ASSERT_EQ(adopted, std::optional<bool>(true));
    const QString state = root.path() + u"/var/lib/olvane"_s;
    EXPECT_EQ(modeOf(state), 0700u);
    EXPECT_EQ(modeOf(state + u"/device.json"_s), 0600u);

    // The check-in one second after the adoption (and its one-second processor sample).
    const bool checkedIn = runEventsUntil([&] { return count() >= 1; }, 20s);
    // The assertion below leaves the test at once, so the agent is stopped and the manager's
    // remaining events run out before that.
    if (!checkedIn) {
        agent.kill();
        agent.waitForFinished();
        owned.reset();
        test::settleEvents(200ms);
    }
    ASSERT_TRUE(checkedIn);
    {
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(checkIns[0].path, "/registered-devices/dev-1/check-in");
        EXPECT_EQ(checkIns[0].token, "olvdev_tokenAAAA");
        EXPECT_NE(checkIns[0].body.find(R"("macos_username":"ann")"), std::string::npos);
        const QJsonObject facts =
            QJsonDocument::fromJson(QByteArray::fromStdString(checkIns[0].body)).object();
        // The address service answered with a line break at the end; the reported fact must not
        // carry it.
        EXPECT_EQ(facts.value(u"public_ip"_s).toString(), u"203.0.113.7"_s);
        EXPECT_GT(facts.value(u"memory_total_gb"_s).toDouble(), 0);
        EXPECT_GT(facts.value(u"disk_total_gb"_s).toDouble(), 0);
        EXPECT_FALSE(facts.value(u"macos_version"_s).toString().isEmpty());
        // Left out when ufw or nft would not answer this agent (not running as root).
        EXPECT_TRUE(facts.value(u"firewall_enabled"_s).isBool() ||
                    facts.value(u"firewall_enabled"_s).isUndefined());
        EXPECT_TRUE(facts.value(u"filevault_enabled"_s).isBool());
    }
    std::optional<AgentStatus> status;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            // The reply is an optional inside the optional of the wait. Flattened, a timeout and
            // an answer without a status both read as empty and lead to another try.
            status = finish(manager.refreshNow(), 10s).value_or(std::nullopt);
            // The platform records a request before the agent has handled the reply, so the time
            // of the check-in may show up a little later.
            return status && status->reporting.lastCheckIn.has_value();
        },
        20s));
    EXPECT_TRUE(status->reporting.hasCredential);
    EXPECT_EQ(status->reporting.deviceID, std::optional<QString>(u"dev-1"_s));
    EXPECT_EQ(status->reporting.complianceActive, std::optional<bool>(false));
    // Shows that the answer came from the process started here and not from another agent on this
    // computer.
    EXPECT_EQ(status->pid, agent.processId());

    // Idle between check-ins.
    test::settleEvents(500ms);
    const qint64 resident = memoryKiB(agent.processId(), "status", "VmRSS:");
    const qint64 proportional = memoryKiB(agent.processId(), "smaps_rollup", "Pss:");
    const qint64 anonymous = memoryKiB(agent.processId(), "status", "RssAnon:");
    // Pages no other process shares are the sum of the clean and the dirty private ones. These
    // memory figures are printed for the reader; no expectation depends on them.
    const qint64 unique = memoryKiB(agent.processId(), "smaps_rollup", "Private_Clean:") +
                          memoryKiB(agent.processId(), "smaps_rollup", "Private_Dirty:");
    RecordProperty("idle_resident_kib", std::to_string(resident));
    std::printf("olvane-agent idle: resident %lld KiB, proportional %lld KiB, unique %lld KiB, "
                "anonymous %lld KiB\n",
                static_cast<long long>(resident), static_cast<long long>(proportional),
                static_cast<long long>(unique), static_cast<long long>(anonymous));

    // No run while compliance is off; the check-in that switches it on starts one with the
    // catalogue of the agent's bundle, and the platform receives its observations.
    {
        // The block ends before the check-in is asked for, because the handler needs the same
        // mutex to record it and to read the switch.
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(observations.empty());
        complianceOn = true;
    }
    manager.checkInNow();
    const auto observed = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return !observations.empty();
    };
    ASSERT_TRUE(runEventsUntil(observed, 30s));
    {
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(observations[0].token, "olvdev_tokenAAAA");
        const QJsonObject batch =
            QJsonDocument::fromJson(QByteArray::fromStdString(observations[0].body)).object();
        EXPECT_FALSE(batch.value(u"catalogue_version"_s).toString().isEmpty());
        QStringList rules;
        for (const QJsonValue& result : batch.value(u"results"_s).toArray()) {
            rules.append(result.toObject().value(u"rule_id"_s).toString());
        }
        EXPECT_TRUE(rules.contains(u"auto_updates_enabled"_s)) << rules.join(u' ').toStdString();
    }
    ASSERT_TRUE(runEventsUntil(
        [&] {
            status = finish(manager.refreshNow(), 10s).value_or(std::nullopt);
            return status && status->reporting.complianceActive == std::optional<bool>(true);
        },
        20s));

    // A re-check asked for over the socket by the person at the console (root here) runs that
    // one check and sends it on its own.
    const auto recheck = finish(manager.recheckControl(u"auto_updates_enabled"_s), 10s);
    // The outer optional says that an answer came in time; the inner one must be empty.
    ASSERT_TRUE(recheck.has_value());
    EXPECT_EQ(*recheck, std::nullopt);
    // The batch of the full run stays in the list, so the re-check is the second entry. A second
    // full batch in its place would fail the size of 1 below.
    const auto rechecked = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return observations.size() >= 2;
    };
    ASSERT_TRUE(runEventsUntil(rechecked, 30s));
    {
        const std::lock_guard<std::mutex> guard(lock);
        const QJsonArray results =
            QJsonDocument::fromJson(QByteArray::fromStdString(observations[1].body))
                .object()
                .value(u"results"_s)
                .toArray();
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].toObject().value(u"rule_id"_s).toString(), u"auto_updates_enabled"_s);
    }

    // The manager goes first and gets time for its last events, so it no longer exists when the
    // agent closes the socket.
    owned.reset();
    test::settleEvents(200ms);
    // Asks the agent to end instead of killing it, so the expectation covers its own shutdown
    // within ten seconds.
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished(10000));
}

} // namespace
} // namespace olvane
