// The real olvane-agent under a temporary root surveys that tree (hostile files included),
// serves the survey over its socket to the person at the console, and uploads it over https to a
// loopback platform once the app hands it a credential.
#include "app/agentlink/AgentManager.h"
#include "base/defaults/Defaults.h"
#include "tests/agent/core/AgentProgram.h"
#include "tests/agent/survey/SurveyTree.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/TempDir.h"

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

mode_t fileMode(const QString& path)
{
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info
    {};
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky. A failed stat gives 0, which matches none of the modes expected below, so a missing
    // file fails the check.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Holds copies of what one request carried, since the request object belongs to the server and
// does not outlive its handler.
struct Upload
{
    std::string path;
    std::string token;
    std::string body;
};

// Keeps the survey's own order, so comparing the result also checks the order in which the tools
// are listed.
QStringList toolIds(const ManagementSurvey& survey)
{
    QStringList ids;
    for (const ManagementToolMatch& tool : survey.tools) {
        ids.append(tool.id);
    }
    return ids;
}

TEST(SurveyProcessTest, TheAgentSurveysItsRootServesThePersonAndUploadsOnceItHasACredential)
{
    test::TempDir root;
    ASSERT_TRUE(agent::test::writeRealisticTree(root.path()));
    // The shared tree has no os-release, so it is added here; its VERSION_ID of 12 is what the
    // served survey later shows as 12.0.
    ASSERT_TRUE(agent::test::put(root.path(), u"/etc/os-release"_s,
                                 "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"));

    test::LoopbackHttps platform;
    // The server runs its handlers on its own threads while the test reads the same vector and
    // counter, so each access goes through this lock.
    std::mutex lock;
    std::vector<Upload> surveys;
    int checkIns = 0;
    platform.routes().Post(R"(/registered-devices/([^/]+)/check-in)",
                           [&](const httplib::Request&, httplib::Response& response) {
                               const std::lock_guard<std::mutex> guard(lock);
                               ++checkIns;
                               response.set_content(R"({"compliance_active":false})",
                                                    "application/json");
                           });
    platform.routes().Post(R"(/registered-devices/([^/]+)/management-survey)",
                           [&](const httplib::Request& request, httplib::Response& response) {
                               const std::lock_guard<std::mutex> guard(lock);
                               surveys.push_back({request.path,
                                                  request.get_header_value("X-Device-Token"),
                                                  request.body});
                               // 204 tells the agent that the survey was accepted and that there
                               // is no body to read.
                               response.status = 204;
                           });
    platform.routes().Get("/my-address", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("203.0.113.7\n", "text/plain");
    });
    ASSERT_TRUE(platform.start());
    // The server's certificate is signed by a test authority that no system store knows. Its
    // certificates are written as one PEM file, which the agent receives through SSL_CERT_FILE.
    QByteArray roots;
    for (const QSslCertificate& certificate : platform.tls().caCertificates()) {
        roots += certificate.toPem();
    }
    ASSERT_TRUE(test::writeFile(root.file(u"ca.pem"_s), roots));
    const QString config = root.path() + u"/etc/olvane/agent.plist"_s;
    // Both addresses use the marker %1, and a single arg call replaces every occurrence of it, so
    // the port is given once.
    ASSERT_TRUE(test::writeFile(config, uR"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>APIBaseURL</key><string>https://127.0.0.1:%1/</string>
<key>PublicIPServices</key><string>https://127.0.0.1:%1/my-address</string></dict></plist>)"_s
                                            .arg(platform.port())
                                            .toUtf8()));
    ::chmod(QFile::encodeName(config).constData(), 0644);
    // An earlier writer left the state folder open to everyone.
    const QString state = root.path() + u"/var/lib/olvane"_s;
    ASSERT_TRUE(QDir().mkpath(state));
    ::chmod(QFile::encodeName(state).constData(), 0755);

    // The person at the console is root, as this test is.
    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    ASSERT_TRUE(bus.own(u"org.freedesktop.login1"_s));
    const QString session = u"/org/freedesktop/login1/session/c2"_s;
    // The lookup takes two steps: the seat names its active session, and that session object gives
    // the class, the user name and the uid. The one-letter and two-letter keys are D-Bus type
    // signatures, such as so for a string followed by an object path.
    ASSERT_TRUE(
        bus.set(u"/org/freedesktop/login1/seat/seat0"_s, u"org.freedesktop.login1.Seat"_s,
                {{u"ActiveSession"_s, QJsonObject{{u"so"_s, QJsonArray{u"c2"_s, session}}}}}));
    ASSERT_TRUE(
        bus.set(session, u"org.freedesktop.login1.Session"_s,
                {{u"Class"_s, QJsonObject{{u"s"_s, u"user"_s}}},
                 {u"Name"_s, QJsonObject{{u"s"_s, u"ann"_s}}},
                 {u"User"_s,
                  QJsonObject{{u"uo"_s, QJsonArray{0, u"/org/freedesktop/login1/user/_0"_s}}}}}));

    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OLVANE_ROOT"_s, root.path());
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, bus.address());
    environment.insert(u"SSL_CERT_FILE"_s, root.file(u"ca.pem"_s));
    agent.setProcessEnvironment(environment);
    // The agent's error output goes straight to the test's own, so its messages can be read when a
    // wait below runs out.
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(test::kAgentProgram, {});
    ASSERT_TRUE(agent.waitForStarted());
    const QString socket = root.path() + u"/run/olvane/agent.sock"_s;
    // A started process is not yet a listening one; the socket file is the first sign that the app
    // side can connect.
    ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(socket); }, 20s));

    AgentManager::Setup setup;
    setup.socketPath = socket;
    setup.unitPath = root.file(u"net.olvane.agent.service"_s);
    ASSERT_TRUE(test::writeFile(setup.unitPath, "[Unit]\n"));
    setup.peerPolicy = {0, 0};
    // Settings kept in memory leave the real ones of the account running the test untouched and
    // start empty.
    setup.defaults = Defaults::inMemory();
    setup.watchActivation = false;
    auto owned = std::make_unique<AgentManager>(std::move(setup));
    AgentManager& manager = *owned;
    // The first calls may come before the agent can answer, so the refresh is repeated until it
    // yields a value. The value_or flattens two layers, no finished answer and an answer without
    // content, into one empty optional.
    ASSERT_TRUE(runEventsUntil(
        [&] { return finish(manager.refreshNow(), 10s).value_or(std::nullopt).has_value(); }, 20s));

    // The survey made at start is kept privately and served; the FIFO, the link to /etc/shadow
    // and the gigabyte where server files should be answered without a hang.
    std::optional<ManagementSurvey> stored;
    // The survey at start runs on its own schedule, so an empty answer means not yet, and the
    // question is asked again.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            stored = finish(manager.managementSurvey(), 10s).value_or(std::nullopt);
            return stored.has_value();
        },
        30s));
    const QStringList expectedTools = {u"tactical.rmm"_s,    u"puppet"_s,       u"zabbix.agent"_s,
                                       u"fusioninventory"_s, u"ocsinventory"_s, u"xrdp"_s,
                                       u"fail2ban"_s,        u"borgbackup"_s,   u"bacula"_s};
    EXPECT_EQ(toolIds(*stored), expectedTools);
    EXPECT_EQ(stored->macos.version, u"12.0"_s);
    // No enrolment status can be read here, so nothing is said of it.
    EXPECT_EQ(stored->enrolment, ManagementSurvey::Enrolment{});
    // The folder was made with 0755 above, so 0700 shows that the agent tightens an existing
    // folder and does not only create new ones correctly.
    EXPECT_EQ(fileMode(state), 0700u);
    EXPECT_EQ(fileMode(state + u"/management-survey.json"_s), 0600u);

    const auto fresh = finish(manager.runManagementSurvey(), 30s);
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(std::holds_alternative<ManagementSurvey>(*fresh));
    EXPECT_EQ(toolIds(std::get<ManagementSurvey>(*fresh)), expectedTools);
    // The second request follows at once and must be refused with a message for the person. It
    // arrives as the other alternative of the variant, not as an empty result.
    const auto again = finish(manager.runManagementSurvey(), 30s);
    ASSERT_TRUE(again.has_value() && std::holds_alternative<AgentManager::SurveyError>(*again));
    EXPECT_EQ(std::get<AgentManager::SurveyError>(*again).message,
              u"This computer was checked a moment ago. Try again in a minute."_s);
    {
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(surveys.empty()) << "no credential yet";
    }

    // Once the app hands over its credential a fresh survey goes out, filtered; the ones refused
    // before are not sent after it at the check-in that follows.
    const auto adopted =
        finish(manager.adoptDeviceCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s, {}), 20s);
    ASSERT_EQ(adopted, std::optional<bool>(true));
    // The outcome is kept in a variable because a failing ASSERT returns at once; the agent is
    // killed and waited for before that can happen.
    const bool uploaded = runEventsUntil(
        [&] {
            const std::lock_guard<std::mutex> guard(lock);
            return !surveys.empty();
        },
        30s);
    if (!uploaded) {
        agent.kill();
        agent.waitForFinished();
    }
    ASSERT_TRUE(uploaded);
    ASSERT_TRUE(runEventsUntil(
        [&] {
            // The lock is taken anew for each look and released between them. Holding it through
            // the wait would block the very handler being waited for.
            const std::lock_guard<std::mutex> guard(lock);
            return checkIns >= 1;
        },
        30s));
    // A surplus upload would come with or shortly after the check-in, so a second of events passes
    // before the count is required to be exactly one.
    test::settleEvents(1s);
    {
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(surveys.size(), 1u);
        EXPECT_EQ(surveys[0].path, "/registered-devices/dev-1/management-survey");
        EXPECT_EQ(surveys[0].token, "olvdev_tokenAAAA");
        const QJsonObject body =
            QJsonDocument::fromJson(QByteArray::fromStdString(surveys[0].body)).object();
        // The document kept on the computer has a profiles key even when its list is empty, so its
        // absence here shows that the upload is a reduced copy. The tools must all still be there.
        EXPECT_FALSE(body.contains(u"profiles"_s));
        EXPECT_EQ(body.value(u"tools"_s).toArray().size(), expectedTools.size());
        EXPECT_EQ(body.value(u"schema"_s).toString(), u"olvane.management_survey/1"_s);
    }
    // The agent can write this file only after the server's answer reaches it, which may be later
    // than the moment the handler recorded the request, so it is waited for.
    ASSERT_TRUE(runEventsUntil(
        [&] { return QFile::exists(state + u"/management-survey-sent.json"_s); }, 10s));
    EXPECT_EQ(fileMode(state + u"/management-survey-sent.json"_s), 0600u);

    // The app side goes first and gets a moment to close its connection, so the agent is asked to
    // stop with no client attached. It then has ten seconds to exit by itself.
    owned.reset();
    test::settleEvents(200ms);
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished(10000));
}

} // namespace
} // namespace olvane
