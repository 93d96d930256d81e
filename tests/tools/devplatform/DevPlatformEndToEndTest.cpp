// The app's services (not its windows) against the development platform and its issuer on
// 127.0.0.1: sign-in through the issuer's login page, enrolment approved, a device report, "my
// Wi-Fi is slow" through the chat store, app events; then the same after a restart of the
// services with the session restored, and sign-out; and the demo Level that the platform offers,
// installed and removed by the real agent under a private root as a person's own program.
#include "agent/core/LevelReplies.h"
#include "agent/core/StateFiles.h"
#include "app/agentlink/AgentManager.h"
#include "app/assistant/ScriptedAssistant.h"
#include "app/chat/AttachmentBlock.h"
#include "app/chat/ChatStore.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "app/platform/AppEventDelivery.h"
#include "app/platform/CompanyRecords.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/platform/NetworkTransport.h"
#include "app/platform/ProfileRecords.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeAgentLink.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConnectivity.h"
#include "tests/support/FakeDeviceFacts.h"
#include "tests/support/FakeNetworkProbe.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/FakeSystemProbe.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OidcProvider.h"
#include "tests/support/RealAgent.h"
#include "tests/support/TempDir.h"
#include "tools/devplatform/DemoCompany.h"
#include "tools/devplatform/DevPlatform.h"
#include "tools/devplatform/DevUpdateFeed.h"
#include "tools/oidc/OidcIssuer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using devplatform::DemoCompany;
using devplatform::DevPlatform;

const QString kWifiSlow = u"my Wi-Fi is slow"_s;

// ASSERT_TRUE leaves only this function when the file cannot be opened; the caller goes on. An
// existing file is replaced, and the bytes are flushed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

/// The issuer and the platform as the development platform program starts them, with approvals
/// left to the test.
class DevPlatformEnvironment
{
public:
    // The order matters. The people file must be there when the issuer starts, and the
    // configuration can be written only after both servers run, because it holds their addresses.
    DevPlatformEnvironment()
    {
        // Maps each seeded employee's address to a name. The issuer gets it as its list of people,
        // so the issuer and the platform know the same company.
        QJsonObject names;
        for (const PlatformEmployee& person :
             DemoCompany::seeded(QDateTime::currentDateTimeUtc()).employees) {
            names.insert(person.email, person.name);
        }
        people = temp.file(u"people.json"_s);
        writeFile(people, QJsonDocument(names).toJson());
        // Port 0 lets the system pick free ports, so test runs side by side do not collide. The
        // real ports are read back from the two servers.
        start(0, 0);
        config = temp.file(u"config.plist"_s);
        writeFile(config,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>APIBaseURL</key><string>" +
                      platform->baseURL().toUtf8() + "</string><key>Auth0Domain</key><string>" +
                      issuer.issuer().toUtf8() +
                      "</string><key>Auth0ClientID</key><string>desktop</string>"
                      "</dict></plist>\n");
    }

    /// Both stop and start again on the same ports, the issuer with what it kept.
    void restart()
    {
        // Read before the platform is destroyed, since it cannot be asked afterwards. The
        // configuration file names these ports and is not rewritten, so the new servers must
        // listen on the same ones.
        const quint16 issuerPort = issuer.port();
        const quint16 apiPort = platform->port();
        platform.reset();
        issuer.stop();
        start(issuerPort, apiPort);
    }

    // Declared first and so destroyed last: the issuer and the platform below keep their files in
    // this folder.
    test::TempDir temp;
    QString people;
    tools::OidcIssuer issuer;
    std::unique_ptr<DevPlatform> platform;
    QString config;

private:
    // The issuer goes first because the platform is given its address. Both keep their state under
    // temp, so a second call with the earlier ports picks up what the first run saved.
    void start(quint16 issuerPort, quint16 apiPort)
    {
        const Result<quint16> issued =
            issuer.start({test::sourcePath(u"tools/oidc"_s), DemoCompany::kDomain, people,
                          issuerPort, temp.file(u"state"_s)});
        EXPECT_TRUE(issued) << (issued ? "" : issued.error().message.toStdString());
        // A new object each time, so after a restart the platform knows only what it reads from
        // platform.json.
        platform = std::make_unique<DevPlatform>();
        const Result<quint16> serving =
            platform->start({issuer.issuer(), -1ms, apiPort, temp.file(u"platform.json"_s),
                             u"demo-level-install-key"_s});
        EXPECT_TRUE(serving);
    }
};

/// The app's long-lived services for one launch, on the stores that outlive a launch.
struct Services
{
    std::shared_ptr<SignInService> signIn;
    std::shared_ptr<OlvaneAuthService> enrolment;
    std::unique_ptr<OfflineChatStore> offline;
    std::unique_ptr<DiagnosticsEngine> engine;
    // Declared after the engine and the offline store, to which it holds plain pointers, so that
    // it is destroyed before them.
    std::unique_ptr<ChatStore> chat;
    // Each call makes a new client on the shared sign-in and transport, so a client can be used
    // for one request and dropped.
    PlatformAPIClient api() const
    {
        return PlatformAPIClient(signIn, {baseURL, u"1.0.0"_s, transport});
    }
    QString baseURL;
    std::shared_ptr<NetworkTransport> transport;
};

// Everything that outlives a launch belongs to the fixture: the servers, the clock, the secret
// store, the defaults and the offline folder. launch() builds the services on top of them, so a
// second launch finds what the first one left.
class DevPlatformEndToEndTest : public ::testing::Test
{
protected:
    ~DevPlatformEndToEndTest() override { settle(); }

    /// Background work (titles, list refreshes) ends before the services go: requests are
    /// awaited until the platform has seen no new one for a while.
    void settle()
    {
        // The loop ends when a whole 150 ms round brings no new request, or after 20 rounds, about
        // 3 seconds. The count starts at -1 so that the first round runs even when the platform
        // has answered nothing: with 7 answered, seen becomes 7, and if the count is still 7 after
        // the wait, the loop stops.
        test::settleEvents();
        qint64 seen = -1;
        for (int round = 0; round < 20 && env.platform->requestsAnswered() != seen; ++round) {
            seen = env.platform->requestsAnswered();
            // The condition is never met, so this runs the event loop for the full 150 ms.
            test::runEventsUntil([] { return false; }, 150ms);
        }
        test::settleEvents();
    }

    /// A launch of the app's services: sign-in restored, enrolment, the chat over the real
    /// diagnostics engine on this test's devices.
    std::unique_ptr<Services> launch(BrowserOpener opener = {})
    {
        // A test that needs another person, computer or agent sets secrets, device or agentLink
        // before calling this, because the values are taken over here.
        auto services = std::make_unique<Services>();
        services->baseURL = env.platform->baseURL();
        services->transport = transport;
        SignInService::Dependencies deps;
        deps.secrets = secrets;
        deps.transport = transport;
        deps.clock = &clock;
        // Without an opener of its own, a launch uses the fixture's browser driver, which signs in
        // as the administrator.
        deps.browser = opener ? opener : browser.opener();
        services->signIn = std::make_shared<SignInService>(env.config, deps);
        // Waits until the stored session has been looked up, so isAuthenticated() can be asked as
        // soon as launch() returns.
        EXPECT_TRUE(test::finish(services->signIn->restore()));

        OlvaneAuthService::Setup setup;
        setup.configPlistPath = env.config;
        setup.appVersion = u"1.0.0"_s;
        setup.secrets = secrets;
        setup.transport = transport;
        setup.agent = agentLink ? agentLink : agent;
        setup.clock = &clock;
        // The description is copied into the callback, so changing the fixture's device later does
        // not affect services that already run.
        setup.describeDevice = [described = device] { return described; };
        services->enrolment = OlvaneAuthService::create(setup);
        EXPECT_TRUE(services->enrolment);

        DiagnosticCapabilities capabilities;
        // The device side is faked throughout while the registry, the runner and the engine are
        // the real ones. Only the network probe comes from the fixture, so each launch shares it.
        capabilities.audio = std::make_shared<test::FakeAudioCapabilities>();
        capabilities.bluetooth = std::make_shared<test::FakeBluetoothCapabilities>();
        capabilities.process = std::make_shared<test::FakeProcessCapabilities>();
        capabilities.network = std::make_shared<test::FakeNetworkCapabilities>();
        capabilities.networkProbe = networkProbe;
        capabilities.systemProbe = std::make_shared<test::FakeSystemProbe>();
        capabilities.log = std::make_shared<test::FakeLogCapabilities>();
        capabilities.print = std::make_shared<test::FakePrintCapabilities>();
        capabilities.facts = std::make_shared<test::FakeDeviceFacts>();
        const ModuleRegistry registry = ModuleRegistry::standard(capabilities);
        std::shared_ptr<Defaults> redaction = defaults;
        // The callback holds its own shared pointer to the defaults rather than the fixture's
        // this, so it does not depend on who outlives whom.
        auto runner = std::make_shared<InvestigationRunner>(
            registry, std::make_shared<test::FakeSystemCapabilities>(), catalogue,
            [redaction](const std::optional<SystemInfo>&, const QStringList& ssids) {
                return RedactionContext::current(std::nullopt, ssids, *redaction);
            });
        services->engine = std::make_unique<DiagnosticsEngine>(runner, registry);
        // The folder is the same for each launch of a test, so saved conversations carry over.
        services->offline = std::make_unique<OfflineChatStore>(temp.file(u"offline"_s), &clock);
        services->chat = std::make_unique<ChatStore>(
            services->engine.get(), std::make_shared<ScriptedAssistant>(*catalogue), catalogue,
            ChatStore::Setup{services->offline.get(), &clock, connectivity, defaults});
        return services;
    }

    // Takes the caller's pointer by reference and leaves it empty. Requests still under way are
    // awaited first, while the services they need exist; then the chat goes before the engine and
    // the store it points to. The last settling runs events that the destruction itself queued.
    void shutDown(std::unique_ptr<Services>& services)
    {
        settle();
        services->chat.reset();
        services.reset();
        test::settleEvents();
    }

    // A failure is recorded without stopping and gives an empty string: googletest's ASSERT macros
    // cannot be used in a function that returns a value.
    QString accessToken(Services& services)
    {
        auto token = test::finish(services.signIn->accessToken({}), 20s);
        EXPECT_TRUE(token && token->ok());
        return token && token->ok() ? token->value() : QString();
    }

    // One enrolment round with a fresh token. On failure it returns notRequested, a status that no
    // caller expects, so the caller's own check fails as well.
    OlvaneAuthService::EnrollmentStatus sync(Services& services)
    {
        const auto synced = test::finish(
            services.enrolment->syncEnrollment(accessToken(services), std::nullopt, false, {}),
            20s);
        EXPECT_TRUE(synced && synced->ok());
        return synced && synced->ok() ? synced->value()
                                      : OlvaneAuthService::EnrollmentStatus::notRequested;
    }

    /// "my Wi-Fi is slow" from the composer to the canned reply; the session it went to.
    QString askAboutWiFi(Services& services)
    {
        ChatStore& chat = *services.chat;
        // finish() runs the event loop until the send is done or 20 seconds pass, so the checks,
        // the request and the reply are all over before the messages are looked at.
        const auto sent = test::finish(chat.send(kWifiSlow, services.api()), 20s);
        EXPECT_TRUE(sent && *sent);
        EXPECT_EQ(chat.sendError(), std::nullopt);
        EXPECT_EQ(chat.messages().size(), 2);
        // The expectation above does not stop the function, so this keeps the lines below from
        // indexing messages that are not there. The empty session then makes later comparisons
        // fail too.
        if (chat.messages().size() != 2) {
            return {};
        }
        // The checks ran here, and what they found went with the message.
        const std::optional<QString> block =
            splitDiagnosticsBlock(chat.messages()[0].sentPayload.value_or(QString())).payload;
        EXPECT_TRUE(block && block->contains(u"NET_"_s))
            << chat.messages()[0].sentPayload.value_or(QString()).toStdString();
        // The answer is made from those findings, and says whose it is.
        EXPECT_TRUE(chat.messages()[1].text.startsWith(u"Thanks. The checks on your computer ("_s))
            << chat.messages()[1].text.toStdString();
        EXPECT_TRUE(chat.messages()[1].text.contains(u"This is the development platform"_s));
        EXPECT_TRUE(chat.selectedSessionId().has_value());
        return chat.selectedSessionId().value_or(QString());
    }

    DevPlatformEnvironment env;
    test::TempDir temp;
    // Starts at the computer's present time, the same source from which the environment seeds the
    // company, so the two agree on what is recent.
    test::FakeClock clock{QDateTime::currentDateTimeUtc()};
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    // Takes a pointer to the clock, so it must stay declared below it. The same holds for the
    // network probe further down, whose initializer reads the clock.
    std::shared_ptr<NetworkTransport> transport = std::make_shared<NetworkTransport>(&clock);
    /// A developer's computer: no background agent, so the app keeps the credential and reports.
    std::shared_ptr<test::FakeAgentLink> agent = [] {
        auto none = std::make_shared<test::FakeAgentLink>();
        none->running = false;
        none->acceptsCredential = false;
        return none;
    }();
    /// The agent the services use instead, when set.
    std::shared_ptr<AgentLink> agentLink;
    /// This computer as the app reads it.
    OlvaneAuthService::DeviceDescription device{u"studio-7"_s, u"PF2ABCDE"_s, u"20XWCTO1WW"_s,
                                                u"Debian GNU/Linux 12"_s};
    std::shared_ptr<test::FakeConnectivity> connectivity =
        std::make_shared<test::FakeConnectivity>();
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    std::shared_ptr<const FindingCatalogue> catalogue = std::make_shared<const FindingCatalogue>(
        FindingCatalogue::loadFromResources({test::sourcePath(u"resources"_s)}));
    std::shared_ptr<test::FakeNetworkProbe> networkProbe = [this] {
        auto probe = std::make_shared<test::FakeNetworkProbe>();
        probe->answerHealthy({}, clock.wallNow());
        return probe;
    }();
    test::BrowserDriver browser{DemoCompany::kAdminEmail};
};

// Three launches share one set of stores: the first signs in and does the work, the second must
// find it again and signs out, and the third must find nobody. The steps build on each other,
// since the counts of reports, compliance batches and conversations include what earlier steps
// sent.
TEST_F(DevPlatformEndToEndTest, SignsInEnrolsChatsAndAfterARestartDoesItAgainThenSignsOut)
{
    ASSERT_TRUE(env.issuer.isRunning());

    // First launch: nobody is signed in; the administrator signs in on the issuer's page.
    auto first = launch();
    EXPECT_FALSE(first->signIn->isAuthenticated());
    ASSERT_TRUE(test::finish(first->signIn->runSignIn(SignInService::SignInProvider::google), 20s));
    // The driver is waited for before its problems are read, so the list is complete.
    browser.join();
    EXPECT_TRUE(browser.problems().isEmpty()) << browser.problems().join(u"; "_s).toStdString();
    ASSERT_TRUE(first->signIn->isAuthenticated());
    EXPECT_EQ(first->signIn->userEmail(), DemoCompany::kAdminEmail);
    EXPECT_EQ(first->signIn->userName(), u"Alex Morgan"_s);

    const auto me = test::finish(
        first->api().send<Me>(u"GET"_s, u"/me"_s, {}, std::nullopt, CancellationToken()), 20s);
    ASSERT_TRUE(me && me->ok());
    EXPECT_EQ(me->value().role, u"company-admin"_s);
    const auto company =
        test::finish(first->api().send<Company>(u"GET"_s, u"/companies/"_s + *me->value().companyId,
                                                {}, std::nullopt, CancellationToken()),
                     20s);
    ASSERT_TRUE(company && company->ok());
    EXPECT_EQ(company->value().name, u"Harbour Lane Studio"_s);
    // The people list shows the sign-in that just happened, not the seeded one.
    const auto people =
        test::finish(first->api().send<std::vector<PlatformEmployee>>(
                         u"GET"_s, u"/employees"_s, {}, std::nullopt, CancellationToken()),
                     20s);
    ASSERT_TRUE(people && people->ok());
    // Counted, so that an administrator who is missing from the list or in it twice fails the
    // test. The checks inside the loop alone would pass on an empty list.
    int admins = 0;
    for (const PlatformEmployee& person : people->value()) {
        if (person.email == DemoCompany::kAdminEmail) {
            ++admins;
            ASSERT_TRUE(person.googleLastLoginAt.has_value());
            EXPECT_LT(person.googleLastLoginAt->secsTo(QDateTime::currentDateTimeUtc()), 60);
        }
    }
    EXPECT_EQ(admins, 1);

    // Enrolment waits for an administrator, who approves it from the inbox; then the credential
    // is issued and kept (no agent).
    EXPECT_EQ(sync(*first), OlvaneAuthService::EnrollmentStatus::pending);
    // Asked a second time to show that repeating the request neither approves it nor changes its
    // status.
    EXPECT_EQ(sync(*first), OlvaneAuthService::EnrollmentStatus::pending);
    const auto inbox = test::finish(first->api().notifications(100, CancellationToken()), 20s);
    ASSERT_TRUE(inbox && inbox->ok());
    std::optional<PlatformNotification> waiting;
    for (const PlatformNotification& item : inbox->value()) {
        // rd-2001 is another computer that waits for a decision too. It is left out here so that
        // the match is the one just enrolled; it is approved further down through nt-3002.
        if (item.linkKind == u"registered_device"_s && item.needsMyDecision(u"company-admin"_s) &&
            item.linkId != u"rd-2001"_s) {
            waiting = item;
        }
    }
    ASSERT_TRUE(waiting) << "the new computer waits in the administrator's inbox";
    EXPECT_EQ(waiting->requesterEmail, DemoCompany::kAdminEmail);
    const auto decided =
        test::finish(first->api().approveNotification(waiting->id, CancellationToken()), 20s);
    ASSERT_TRUE(decided && decided->ok());
    // Decided, the request no longer says it waits.
    EXPECT_TRUE(waiting->subject.endsWith(u" is waiting for you"_s));
    const auto after = test::finish(first->api().notifications(100, CancellationToken()), 20s);
    ASSERT_TRUE(after && after->ok());
    for (const PlatformNotification& item : after->value()) {
        if (item.id == waiting->id) {
            // " is waiting for you" has 19 characters, so chopped(19) leaves the part before it,
            // and "X is waiting for you" must have become "X is approved".
            EXPECT_EQ(item.subject, waiting->subject.chopped(19) + u" is approved"_s);
        }
    }
    EXPECT_EQ(sync(*first), OlvaneAuthService::EnrollmentStatus::approved);
    // The fake agent takes no credential, so the app's own secret store is where the token must
    // be.
    const auto deviceToken = secrets->item(u"net.olvane.monitor"_s, u"olvane_device_token"_s);
    ASSERT_TRUE(deviceToken.has_value());
    // A token the agent takes, and the check-in answer the agent acts on.
    EXPECT_TRUE(deviceToken->startsWith("olvdev_")) << deviceToken->toStdString();
    // Goes through the app's own reporting path. It must be the only device report so far, as the
    // checks below count exactly one and read it by index 0.
    const auto reported =
        test::finish(first->enrolment->report(u"check-in"_s, {{"hostname", "studio-7"}}, {}), 20s);
    ASSERT_TRUE(reported && reported->ok());
    ASSERT_EQ(env.platform->deviceReports().size(), 1u);
    EXPECT_EQ(env.platform->deviceReports()[0].kind, u"check-in"_s);
    // The device's id is taken from the report as the platform filed it, and the last check-in is
    // then looked up under that id.
    const QString reportingDevice = env.platform->deviceReports()[0].deviceId;
    const std::optional<nlohmann::json> kept = env.platform->lastCheckIn(reportingDevice);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["hostname"], "studio-7");

    // The agent's side: its check-in hears that compliance is on, and its observations become
    // the device's results.
    {
        const QString device = env.platform->deviceReports()[0].deviceId;
        // A plain HTTP client plays the agent here, with the app's device token as its credential,
        // so the request looks as the agent would send it.
        httplib::Client agent("127.0.0.1", env.platform->port());
        const httplib::Headers credential{{"X-Device-Token", deviceToken->toStdString()},
                                          {"X-Olvane-Channel", "mca"}};
        const auto checkIn =
            agent.Post("/registered-devices/" + device.toStdString() + "/check-in", credential,
                       R"({"hostname":"studio-7","compliance_tab":false})", "application/json");
        ASSERT_TRUE(checkIn);
        EXPECT_EQ(checkIn->status, 200);
        EXPECT_EQ(
            nlohmann::json::parse(checkIn->body, nullptr, false).value("compliance_active", false),
            true);
        // Level is offered: the check-in says so, and the agent's readers take the install key
        // and settle the installed and removal reports at the first answer.
        EXPECT_EQ(
            nlohmann::json::parse(checkIn->body, nullptr, false).value("level_available", false),
            true);
        const std::string level = "/registered-devices/" + device.toStdString() + "/level/";
        const auto key = agent.Post(level + "install-key", credential, "{}", "application/json");
        ASSERT_TRUE(key);
        // The answer is read with the agent's own parser, so the test fails if the platform and
        // the agent stop agreeing on its form. The grouping and removal answers below are judged
        // in the same way.
        EXPECT_EQ(agent::parseLevelInstallKey(key->status, QByteArray::fromStdString(key->body)),
                  (agent::LevelInstallKeyResult{agent::LevelInstallKeyResult::Kind::key,
                                                u"demo-level-install-key"_s}));
        // Whether the platform lists this computer's data as coming from Level, as an
        // administrator's device list reads it.
        const auto fromLevel = [&]() -> std::optional<bool> {
            // Two steps: the registration gives the asset's id, read from the platform object, and
            // the asset list fetched as the administrator gives its sourceLevel. A missing link
            // returns nullopt, which equals neither true nor false, so it cannot pass for a real
            // answer.
            std::optional<QString> assetId;
            for (const PlatformRegisteredDevice& r : env.platform->registrations()) {
                if (r.id == device) {
                    assetId = r.assetId;
                }
            }
            const auto assets =
                test::finish(first->api().send<std::vector<PlatformAsset>>(
                                 u"GET"_s, u"/assets"_s, {}, std::nullopt, CancellationToken()),
                             20s);
            if (!assetId || !assets || !assets->ok()) {
                return std::nullopt;
            }
            for (const PlatformAsset& asset : assets->value()) {
                if (asset.id == *assetId) {
                    return asset.sourceLevel;
                }
            }
            return std::nullopt;
        };
        // The first of three readings: false before the agent reports the installation, true after
        // it, and false again after the removal. Only the whole sequence shows that each report
        // changed the value.
        EXPECT_EQ(fromLevel(), std::optional<bool>(false));
        const auto grouped = agent.Post(level + "installed", credential, "{}", "application/json");
        ASSERT_TRUE(grouped);
        EXPECT_EQ(agent::levelGroupingOutcome(grouped->status, false,
                                              QByteArray::fromStdString(grouped->body), 0),
                  std::optional<QString>(u"grouped"_s));
        EXPECT_EQ(fromLevel(), std::optional<bool>(true)) << "grouped in Level: one reading";
        const auto removed =
            agent.Post(level + "uninstalled", credential,
                       R"({"uninstalled_at":"2026-12-17T12:00:00Z"})", "application/json");
        ASSERT_TRUE(removed);
        EXPECT_EQ(agent::levelRemovalOutcome(removed->status, false,
                                             QByteArray::fromStdString(removed->body), 0),
                  (agent::LevelRemovalStep{agent::LevelRemovalStep::Kind::finished, u"removed"_s}));
        EXPECT_EQ(fromLevel(), std::optional<bool>(false));
        // Two observations with opposite outcomes: exit code 0 with output "1" must become a pass,
        // and exit code 1 with output "missing" a fail. Both checks are needed, since a platform
        // that gave one status to everything would satisfy either alone.
        const auto observed = agent.Post(
            "/compliance/observations", credential,
            R"({"catalogue_version":"2025.1","pack_version":"1","observed_at":"2026-12-17T12:00:00Z",)"
            R"("results":[{"rule_id":"disk_encryption_enabled","fact":"f","exit_code":0,"output":"1",)"
            R"("observed_at":"2026-12-17T12:00:00Z"},{"rule_id":"auto_updates_enabled","fact":"f",)"
            R"("exit_code":1,"output":"missing","observed_at":"2026-12-17T12:00:00Z"}]})",
            "application/json");
        ASSERT_TRUE(observed);
        EXPECT_EQ(observed->status, 204);
        const auto mine = test::finish(
            first->api().send<std::vector<PlatformMyDevice>>(u"GET"_s, u"/compliance/my-devices"_s,
                                                             {}, std::nullopt, CancellationToken()),
            20s);
        ASSERT_TRUE(mine && mine->ok());
        // Flattens the results of the person's devices into one map by rule, as the test asks only
        // about two rules and not which device they belong to.
        std::map<QString, QString> statuses;
        for (const PlatformMyDevice& mineDevice : mine->value()) {
            for (const PlatformMyResult& result : mineDevice.results) {
                statuses[result.ruleId] = result.status;
            }
        }
        EXPECT_EQ(statuses[u"disk_encryption_enabled"_s], u"pass"_s);
        EXPECT_EQ(statuses[u"auto_updates_enabled"_s], u"fail"_s);
    }
    // A scan result as the app holds it, sent through the enrolment service. It shows how the
    // app's own values are translated: cyberEssentials must arrive as "cyber_essentials".
    ComplianceCheck firewall;
    firewall.id = u"firewall"_s;
    firewall.title = u"Firewall"_s;
    firewall.status = ComplianceStatus::pass;
    firewall.standards = {ComplianceStandard::cyberEssentials};
    const auto submitted = test::finish(
        first->enrolment->submitCompliance({firewall}, {ComplianceStandard::cyberEssentials}, {}),
        20s);
    ASSERT_TRUE(submitted && submitted->ok());
    // After the agent's observations above.
    ASSERT_EQ(env.platform->complianceBatches().size(), 2u);
    EXPECT_EQ(env.platform->complianceBatches()[1].body["controls"][0]["framework"],
              "cyber_essentials");

    const QString firstSession = askAboutWiFi(*first);

    // App events are kept once per key.
    AppEvent event;
    // The key identifies the event. It is made once and used for both sends below, so the second
    // is a repeat and not a new event.
    event.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    event.event = u"enrollment"_s;
    event.happenedAt = clock.wallNow();
    event.outcome = AppEventOutcome::succeeded;
    PlatformAppEventSender events(first->api());
    const auto stored = test::finish(events.send(event, std::nullopt, {}), 20s);
    // The repeat must succeed too, with the id that the first send got, so a client that missed
    // the first answer can simply send again. The platform still holds one event.
    const auto again = test::finish(events.send(event, std::nullopt, {}), 20s);
    ASSERT_TRUE(stored && stored->ok() && again && again->ok());
    EXPECT_EQ(stored->value().status, 201);
    EXPECT_TRUE(stored->value().routed);
    EXPECT_EQ(again->value().id, stored->value().id);
    EXPECT_EQ(env.platform->appEvents().size(), 1u);

    // The administrator approves a waiting computer from the inbox; a second decision is refused.
    const auto approved =
        test::finish(first->api().approveNotification(u"nt-3002"_s, CancellationToken()), 20s);
    ASSERT_TRUE(approved && approved->ok());
    EXPECT_EQ(approved->value().approvalState(), ApprovalState::approved);
    const auto twice =
        test::finish(first->api().approveNotification(u"nt-3002"_s, CancellationToken()), 20s);
    // The call has to finish and carry an error. Testing only for "not ok" would let a request
    // that never came back look like a refusal.
    ASSERT_TRUE(twice && !twice->ok());
    const std::vector<PlatformRegisteredDevice> registrations = env.platform->registrations();
    // Approval does more than change the status: the registration must also have been given an
    // asset.
    EXPECT_TRUE(std::any_of(registrations.begin(), registrations.end(), [](const auto& r) {
        return r.id == u"rd-2001"_s && r.status == u"approved"_s && r.assetId.has_value();
    }));
    shutDown(first);

    // Second launch: the session is restored without the browser, and the state followed.
    browser.forget();
    auto second = launch();
    // Checked before the verification and again after it: the restored session must count as
    // signed in at once, and asking the platform must not take it away.
    ASSERT_TRUE(second->signIn->isAuthenticated());
    test::finish(second->signIn->verificationFinished(), 20s);
    EXPECT_TRUE(second->signIn->isAuthenticated());
    // An empty list shows that the session came from the secret store and that no login page was
    // opened.
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_EQ(sync(*second), OlvaneAuthService::EnrollmentStatus::approved);
    // The outcome of the refresh is judged by the conversation list below, so the return value is
    // not looked at.
    test::finish(second->chat->refreshConversations(second->api()), 20s);
    ASSERT_EQ(second->chat->conversations().size(), 1u);
    EXPECT_EQ(second->chat->conversations()[0].sessionId, firstSession);
    EXPECT_FALSE(second->chat->conversations()[0].displayTitle().isEmpty());

    // Lets go of the current conversation, so the next question starts a session of its own. The
    // comparison of the two session ids below depends on it.
    second->chat->clearWalkthrough();
    const QString secondSession = askAboutWiFi(*second);
    EXPECT_NE(secondSession, firstSession);
    test::finish(second->chat->refreshConversations(second->api()), 20s);
    EXPECT_EQ(second->chat->conversations().size(), 2u);

    // "Talk to a person": the scripted engineer greets, answers and the chat ends.
    ChatStore& chat = *second->chat;
    test::finish(chat.handOffToPerson(second->api()), 20s);
    ASSERT_TRUE(chat.liveChat().has_value()) << chat.sendError().value_or(QString()).toStdString();
    EXPECT_EQ(chat.liveChat()->sessionId, secondSession);
    EXPECT_EQ(chat.liveChat()->engineerName, u"Sam (demo support)"_s);
    // Holds the chat by reference and searches its messages as they are at each call, so one
    // lambda serves before and after each poll.
    auto shows = [&chat](const QString& part) {
        return std::any_of(chat.messages().begin(), chat.messages().end(),
                           [&part](const ChatMessage& m) { return m.text.contains(part); });
    };
    // The chat is polled by hand, one round at a time, so the test knows when the engineer's lines
    // arrive. The first round must bring the greeting, and the one after the person's message the
    // first scripted answer.
    test::finish(chat.pollLiveChatOnce(chat.liveChat()->id, second->api()), 20s);
    EXPECT_TRUE(shows(u"I'm Sam from the demo support team"_s));
    const auto delivered = test::finish(
        chat.sendLiveMessage(u"It's still slow"_s, *chat.liveChat(), second->api()), 20s);
    EXPECT_TRUE(delivered && *delivered);
    test::finish(chat.pollLiveChatOnce(chat.liveChat()->id, second->api()), 20s);
    EXPECT_TRUE(shows(u"Give me a moment to look"_s));
    test::finish(chat.endLiveChat(second->api()), 20s);
    // Either outcome counts as ended: the chat is gone from the store or still there and marked
    // closed.
    EXPECT_TRUE(!chat.liveChat() || chat.liveChat()->status == PlatformLiveChat::Status::closed);

    ASSERT_TRUE(test::finish(second->signIn->runSignOut(), 20s));
    EXPECT_FALSE(second->signIn->isAuthenticated());
    shutDown(second);

    // Built on the same secret store as before, so finding nobody signed in shows that signing out
    // removed the stored session.
    auto third = launch();
    EXPECT_FALSE(third->signIn->isAuthenticated());
    shutDown(third);
}

TEST_F(DevPlatformEndToEndTest, TwoPeopleOnOneComputerMakeOneDeviceThatTheAgentReportsFor)
{
    // The app is not root: it reads no serial. The agent, as root, reads the firmware's, or
    // where there is none derives one from this installation's machine-id; with neither, each
    // person's registration stands alone and the agent follows the last one the platform named.
    struct Case
    {
        const char* name;
        QByteArray firmwareSerial;
        QByteArray machineId;
        bool oneDevice;
    };
    // In the second case the firmware holds a maker's placeholder instead of a serial, which must
    // count as none, so the machine-id decides. With neither source the two sign-ins cannot be
    // tied together, and two registrations are expected.
    const Case cases[] = {
        {"a firmware serial", "PF9ONEPC\n", {}, true},
        {"a machine-id only", "To Be Filled By O.E.M.\n", "4f2a9c0d1e3b4a5f8e7d6c5b4a392817\n",
         true},
        {"neither", {}, {}, false},
    };
    // Set before the launches, because launch() copies the description. It is what the app says of
    // each person's computer, so only the agent can supply something better.
    device.serial = u"Unknown"_s;
    const QString priya = u"priya@harbourlane.test"_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new agent with a root of its own for each case, while the platform and its
        // registrations carry on from case to case. The environment variable, when set, replaces
        // the program path built into the test.
        test::RealAgent realAgent(
            qEnvironmentVariable("OLVANE_AGENT_PROGRAM", QStringLiteral(OLVANE_AGENT_PROGRAM)),
            env.platform->baseURL());
        const QString root = realAgent.root();
        // The serial and machine-id files go in before start(), so they are there from the agent's
        // first reading. An empty value writes no file, which is how a case says that the source
        // does not exist.
        if (!c.firmwareSerial.isEmpty()) {
            QDir().mkpath(root + u"/sys/class/dmi/id"_s);
            writeFile(root + u"/sys/class/dmi/id/product_serial"_s, c.firmwareSerial);
        }
        if (!c.machineId.isEmpty()) {
            QDir().mkpath(root + u"/etc"_s);
            writeFile(root + u"/etc/machine-id"_s, c.machineId);
        }
        ASSERT_TRUE(realAgent.start()) << realAgent.problem().toStdString();
        std::unique_ptr<AgentManager> manager = realAgent.manager(&clock);
        // A shared pointer that owns nothing: the manager stays with the unique_ptr above. It is
        // therefore reset at the end of the round, before the manager is destroyed, or the fixture
        // would be left with a dangling pointer.
        agentLink = std::shared_ptr<AgentLink>(std::shared_ptr<void>(), manager.get());

        // Two people, each with the app's own stores (two homes), sign in on this computer.
        auto enrol = [&](const QString& email) {
            // Replaces the fixture's store, which launch() then hands to the services, so the
            // second person starts without the first one's session or device id.
            secrets = std::make_shared<test::FakeSecretStore>();
            test::BrowserDriver person{email};
            auto services = launch(person.opener());
            EXPECT_TRUE(test::finish(
                services->signIn->runSignIn(SignInService::SignInProvider::google), 20s));
            person.join();
            EXPECT_EQ(services->signIn->userEmail(), email);
            OlvaneAuthService::EnrollmentStatus status = sync(*services);
            // Approval depends on the case: a second person on a computer already known may be
            // approved at once, while a new registration waits and needs a second round.
            if (status == OlvaneAuthService::EnrollmentStatus::pending) {
                env.platform->approveWaitingDevices();
                status = sync(*services);
            }
            EXPECT_EQ(status, OlvaneAuthService::EnrollmentStatus::approved);
            // Read while the services still exist. A lookup that times out and a store without an
            // id both end as nullopt.
            const std::optional<QString> id =
                test::finish(services->enrolment->storedDeviceID()).value_or(std::nullopt);
            shutDown(services);
            return id;
        };
        const std::optional<QString> first = enrol(priya);
        ASSERT_TRUE(first.has_value());
        const std::optional<QString> second = enrol(DemoCompany::kAdminEmail);
        ASSERT_TRUE(second.has_value());

        std::vector<PlatformRegisteredDevice> mine;
        // Registrations of earlier cases and of the seeded company are on the platform as well, so
        // only those with one of the two ids are collected. When both ids are equal, one entry is
        // left.
        for (const PlatformRegisteredDevice& r : env.platform->registrations()) {
            if (r.id == *first || r.id == *second) {
                mine.push_back(r);
            }
        }
        if (c.oneDevice) {
            EXPECT_EQ(*second, *first) << "the platform saw the same computer";
            ASSERT_EQ(mine.size(), 1u);
            // The serial on the platform must have come from the agent, since the app itself
            // reported "Unknown".
            EXPECT_NE(mine[0].serial, u"Unknown"_s);
            EXPECT_EQ(mine[0].employeeEmail, DemoCompany::kAdminEmail)
                << "the computer is the person's who signed in last";
        } else {
            EXPECT_NE(*second, *first);
            EXPECT_EQ(mine.size(), 2u);
        }
        // The agent holds a credential for the device the platform named last.
        const std::optional<AgentStatus> status =
            test::finish(manager->refreshNow(), 20s).value_or(std::nullopt);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->reporting.hasCredential);
        // Holds in each case: with one device both ids are the same, and with two the agent must
        // have moved on to the second.
        EXPECT_EQ(status->reporting.deviceID, second);
        agentLink.reset();
    }
}

/// Passes an agent socket's connections on as another account, so that the agent sees that
/// account at the other end: a second person's app on the same computer.
class AccountRelay
{
public:
    // Needs root, as it gives a folder to another account and starts a program under it. A failed
    // step leaves ready() false instead of stopping the constructor.
    AccountRelay(const QString& agentSocket, uid_t uid)
    {
        // The relay's account makes its socket in a folder of its own, as the agent does.
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        QDir().mkpath(folder());
        const QByteArray own = QFile::encodeName(folder());
        // The folder must belong to the other account before the script starts, since that account
        // creates the socket in it.
        m_ready = ::chown(own.constData(), uid, uid) == 0 && ::chmod(own.constData(), 0755) == 0;
        // Each accepted connection gets its own connection to the agent and two threads, one for
        // each direction. When either side ends, both sockets are shut down, so the other thread
        // stops waiting as well. "ready" is printed after listen(), so a client that waits for it
        // cannot come too early.
        const QString script = uR"(
import socket, sys, threading
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen(8)
print('ready', flush=True)
def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    app, _ = listener.accept()
    agent = socket.socket(socket.AF_UNIX)
    agent.connect(sys.argv[2])
    threading.Thread(target=pump, args=(app, agent), daemon=True).start()
    threading.Thread(target=pump, args=(agent, app), daemon=True).start()
)"_s;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // setpriv changes the user and the group and drops the extra groups before Python runs.
        // The connections to the agent are thus made by that account, and this is what the agent
        // sees at the other end. The script's arguments are its own socket and then the agent's.
        m_process.start(u"/usr/bin/setpriv"_s,
                        {u"--reuid=%1"_s.arg(uid), u"--regid=%1"_s.arg(uid), u"--clear-groups"_s,
                         u"/usr/bin/python3"_s, u"-c"_s, script, socketPath(), agentSocket});
        // The process having started is not enough: the first full line of output is the script's
        // "ready".
        m_ready = m_ready && m_process.waitForStarted() &&
                  test::runEventsUntil([&] { return m_process.canReadLine(); }, 20s);
    }
    ~AccountRelay()
    {
        // The script loops without end, so it has to be killed. Waiting for it afterwards lets it
        // be gone before the QProcess and the folder are destroyed.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }
    QString folder() const { return m_folder.path() + u"/relay"_s; }
    QString socketPath() const { return folder() + u"/relay.sock"_s; }

private:
    test::TempDir m_folder;
    QProcess m_process;
    bool m_ready = false;
};

TEST_F(DevPlatformEndToEndTest, ASecondPersonsSignInLeavesTheAgentsCredentialValid)
{
    // Changing to another account needs root, so for any other user the test is skipped rather
    // than failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a second account needs root to be made";
    }
    constexpr uid_t kNobody = 65534;
    device.serial = u"Unknown"_s;
    test::RealAgent realAgent(
        qEnvironmentVariable("OLVANE_AGENT_PROGRAM", QStringLiteral(OLVANE_AGENT_PROGRAM)),
        env.platform->baseURL());
    const QString root = realAgent.root();
    QDir().mkpath(root + u"/sys/class/dmi/id"_s);
    // A usable firmware serial lets the platform recognise both sign-ins as one computer, as in
    // the first case of the test before.
    writeFile(root + u"/sys/class/dmi/id/product_serial"_s, "PF9ONEPC\n");
    ASSERT_TRUE(realAgent.start()) << realAgent.problem().toStdString();
    // The second person reaches the agent's socket as any local account can.
    for (const QString& folder : {root, root + u"/run"_s, root + u"/run/olvane"_s}) {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }

    // Unlike the helper in the test before, this one hands back the running services. The caller
    // still needs them and must shut them down.
    auto enrol = [&](const QString& email) {
        secrets = std::make_shared<test::FakeSecretStore>();
        test::BrowserDriver person{email};
        auto services = launch(person.opener());
        EXPECT_TRUE(
            test::finish(services->signIn->runSignIn(SignInService::SignInProvider::google), 20s));
        person.join();
        OlvaneAuthService::EnrollmentStatus status = sync(*services);
        if (status == OlvaneAuthService::EnrollmentStatus::pending) {
            env.platform->approveWaitingDevices();
            status = sync(*services);
        }
        EXPECT_EQ(status, OlvaneAuthService::EnrollmentStatus::approved);
        return services;
    };
    const auto agentStatus = [](AgentManager& manager) {
        return test::finish(manager.refreshNow(), 20s).value_or(std::nullopt);
    };

    // The person at the console (root here, as the agent's logind names) enrols the computer;
    // the agent takes the credential and checks in with it.
    std::unique_ptr<AgentManager> atConsole = realAgent.manager(&clock);
    // Owns nothing, as in the test before: atConsole keeps the manager, which is asked again long
    // after the first person's services are gone.
    agentLink = std::shared_ptr<AgentLink>(std::shared_ptr<void>(), atConsole.get());
    auto first = enrol(u"priya@harbourlane.test"_s);
    const std::optional<QString> registered =
        test::finish(first->enrolment->storedDeviceID()).value_or(std::nullopt);
    ASSERT_TRUE(registered.has_value());
    std::optional<AgentStatus> before;
    // Polls until the agent has checked in at least once. The last status stays in "before" and is
    // compared with later ones, so its check-in time is known to be set from here on.
    ASSERT_TRUE(test::runEventsUntil(
        [&] {
            before = agentStatus(*atConsole);
            return before && before->reporting.lastCheckIn.has_value();
        },
        30s));
    EXPECT_TRUE(env.platform->lastCheckIn(*registered).has_value());
    // Only the app's services go. The agent keeps running with its credential, and that credential
    // is what the rest of the test is about.
    shutDown(first);

    // A second person, neither at the console nor an administrator, signs in on the same
    // computer. The agent tells them that it reports for it, not as which registration.
    AccountRelay relay(realAgent.socketPath(), kNobody);
    ASSERT_TRUE(relay.ready());
    // The second person's own way to the agent: through the relay's socket, with defaults of their
    // own. The agent therefore judges this manager's requests by the relay's account.
    AgentManager::Setup otherSetup;
    otherSetup.socketPath = relay.socketPath();
    otherSetup.unitPath = root + u"/net.olvane.agent.service"_s;
    // The relay stands for the agent, in a folder of its own.
    otherSetup.peerPolicy = {kNobody, kNobody};
    otherSetup.defaults = Defaults::inMemory();
    otherSetup.clock = &clock;
    otherSetup.watchActivation = false;
    auto otherPerson = std::make_unique<AgentManager>(std::move(otherSetup));
    agentLink = std::shared_ptr<AgentLink>(std::shared_ptr<void>(), otherPerson.get());
    const std::optional<AgentStatus> seen = agentStatus(*otherPerson);
    ASSERT_TRUE(seen.has_value()) << "the agent answers every person's status";
    // What a person who may not act for the computer is told: that the agent reports and holds a
    // credential, but not under which registration. The serial is the same for both people.
    EXPECT_EQ(seen->reporting.actsForCaller, std::optional<bool>(false));
    EXPECT_TRUE(seen->reporting.hasCredential);
    EXPECT_EQ(seen->reporting.deviceID, std::nullopt);
    EXPECT_EQ(seen->serialNumber, before->serialNumber);

    auto second = enrol(u"sam@harbourlane.test"_s);
    // The second person's app learns the device id from the platform, as the agent withheld it
    // just above.
    EXPECT_EQ(test::finish(second->enrolment->storedDeviceID()).value_or(std::nullopt), registered)
        << "the platform sees the same computer";
    EXPECT_FALSE(secrets->item(u"net.olvane.monitor"_s, u"olvane_device_token"_s).has_value())
        << "no new credential was asked for that could not be handed over";

    // The agent's next check-in is answered, with the credential it has held all along.
    atConsole->checkInNow();
    // A later time than the one kept in "before" is required. Waiting only for a time to be
    // present would succeed at once with the old check-in.
    ASSERT_TRUE(test::runEventsUntil(
        [&] {
            const std::optional<AgentStatus> now = agentStatus(*atConsole);
            return now && now->reporting.lastCheckIn &&
                   *now->reporting.lastCheckIn > *before->reporting.lastCheckIn;
        },
        30s));
    const std::optional<AgentStatus> after = agentStatus(*atConsole);
    ASSERT_TRUE(after.has_value());
    // Together these show that the agent still uses its first credential: it has one, is not asked
    // to enrol again, reports no error and names the same registration.
    EXPECT_TRUE(after->reporting.hasCredential);
    EXPECT_FALSE(after->reporting.needsReenrollment);
    EXPECT_EQ(after->reporting.lastError, std::nullopt);
    EXPECT_EQ(after->reporting.deviceID, registered);

    // A platform keeps a credential valid until it is revoked: asking for another one for the
    // same computer leaves the earlier one working.
    const QString token = accessToken(*second);
    std::vector<std::string> issued;
    // Both rounds write to the same item of the secret store, so the token is copied out before
    // the next one replaces it.
    for (int i = 0; i < 2; ++i) {
        const auto fetched = test::finish(second->enrolment->fetchDeviceCredential(token, {}), 20s);
        ASSERT_TRUE(fetched && fetched->ok() && fetched->value());
        const std::optional<QByteArray> held =
            secrets->item(u"net.olvane.monitor"_s, u"olvane_device_token"_s);
        ASSERT_TRUE(held.has_value());
        issued.push_back(held->toStdString());
    }
    // Two equal tokens would make the check below meaningless, since it has to show that the
    // earlier one still works after the later one was issued.
    EXPECT_NE(issued[0], issued[1]);
    httplib::Client platform("127.0.0.1", env.platform->port());
    for (const std::string& credential : issued) {
        const auto checkIn = platform.Post(
            "/registered-devices/" + registered->toStdString() + "/check-in",
            httplib::Headers{{"X-Device-Token", credential}, {"X-Olvane-Channel", "mca"}},
            R"({"hostname":"studio-7"})", "application/json");
        ASSERT_TRUE(checkIn);
        // Integer division: each status from 200 to 299 gives 2, so the exact success code does
        // not matter here.
        EXPECT_EQ(checkIn->status / 100, 2) << checkIn->status << " " << checkIn->body;
    }
    shutDown(second);
    // The managers are local to this test while the fixture lives on, so its pointer is cleared
    // before they are destroyed.
    agentLink.reset();
}

TEST_F(DevPlatformEndToEndTest, KeepsTheSignInAndTheCompanyWhenItStartsAgainWithItsState)
{
    auto first = launch();
    ASSERT_TRUE(test::finish(first->signIn->runSignIn(SignInService::SignInProvider::google), 20s));
    browser.join();
    ASSERT_TRUE(first->signIn->isAuthenticated());
    // Left waiting on purpose. The approval comes only after the restart, so it can succeed only
    // if the platform kept the pending registration.
    EXPECT_EQ(sync(*first), OlvaneAuthService::EnrollmentStatus::pending);
    const QString session = askAboutWiFi(*first);
    // The services are shut down before the servers restart, so no request of theirs runs into the
    // gap.
    shutDown(first);

    // The restarted issuer still knows the access token: the platform takes it, and the
    // platform still knows the registration and the conversation.
    env.restart();
    auto second = launch();
    ASSERT_TRUE(second->signIn->isAuthenticated());
    // Collected only for the failure message below, so that a session lost after the restart comes
    // with the log that explains it.
    test::LogCapture logs;
    test::finish(second->signIn->verificationFinished(), 20s);
    EXPECT_TRUE(second->signIn->isAuthenticated()) << logs.messages().join(u"\n"_s).toStdString();
    const auto me = test::finish(
        second->api().send<Me>(u"GET"_s, u"/me"_s, {}, std::nullopt, CancellationToken()), 20s);
    ASSERT_TRUE(me && me->ok());
    EXPECT_EQ(me->value().email, DemoCompany::kAdminEmail);
    // Approves whatever waits on the restarted platform, which has to include the computer
    // registered before the restart.
    env.platform->approveWaitingDevices();
    EXPECT_EQ(sync(*second), OlvaneAuthService::EnrollmentStatus::approved);
    test::finish(second->chat->refreshConversations(second->api()), 20s);
    ASSERT_EQ(second->chat->conversations().size(), 1u);
    EXPECT_EQ(second->chat->conversations()[0].sessionId, session);
    shutDown(second);
}

TEST_F(DevPlatformEndToEndTest, RefusesStrangersAtEveryDoor)
{
    // The issuer's page refuses an address outside the company.
    test::BrowserDriver outsider(u"mallory@example.test"_s);
    auto services = launch(outsider.opener());
    // Started without waiting for its end: a refused form does not send the person back to the
    // app, so the sign-in stays open until it is cancelled below.
    auto signingIn =
        test::start(services->signIn->runSignIn(SignInService::SignInProvider::google));
    // Waits for the driver to report the refusal. Cancelling earlier would end the sign-in before
    // the page had been tried.
    ASSERT_TRUE(test::runEventsUntil([&] { return !outsider.problems().isEmpty(); }, 20s));
    outsider.join();
    EXPECT_EQ(outsider.problems(), QStringList{u"the provider's form was refused"_s});
    services->signIn->cancelSignIn();
    // finish() tells here only that the cancelled sign-in came to an end in time. Whether anybody
    // is signed in is the next check.
    EXPECT_TRUE(test::finish(std::move(signingIn), 20s));
    EXPECT_FALSE(services->signIn->isAuthenticated());
    // No credentials may be left in the store either, or the next launch could restore a session
    // from them.
    EXPECT_FALSE(secrets->item(u"net.olvane.auth0"_s, u"credentials"_s).has_value());
    shutDown(services);

    // The platform refuses requests without a valid token or device credential, and junk.
    httplib::Client client("127.0.0.1", env.platform->port());
    struct Case
    {
        const char* name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    // The last case sends bytes that are not JSON together with an unknown token. The expected 401
    // is the answer to the token, not to the body.
    const Case cases[] = {
        {"no token", "GET", "/me", {}, "", 401},
        {"unknown token", "GET", "/me", {{"Authorization", "Bearer not-a-token"}}, "", 401},
        {"device report without credential",
         "POST",
         "/registered-devices/rd-2001/check-in",
         {{"X-Device-Token", "olvdev_guess"}},
         "{}",
         401},
        {"compliance without credential", "POST", "/compliance-controls", {}, "{}", 401},
        {"unknown path", "GET", "/nothing/here", {}, "", 404},
        {"junk body", "POST", "/support/invoke", {{"Authorization", "Bearer x"}}, "\x01\x02", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table uses GET and POST only, so whatever is not GET is posted.
        httplib::Result answer = c.method == "GET"
                                     ? client.Get(c.path, c.headers)
                                     : client.Post(c.path, c.headers, c.body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // A refusal must be a JSON object with "detail". Parsing without exceptions turns another
        // body into a discarded value, which contains nothing and fails the check.
        EXPECT_TRUE(nlohmann::json::parse(answer->body, nullptr, false).contains("detail"));
    }
}

TEST(DevPlatformStateTest, KeepsItsStateInAPrivateFileAndStartsAfreshFromOneItCannotRead)
{
    test::TempDir temp;
    const QString file = temp.file(u"platform.json"_s);
    {
        DevPlatform platform;
        // No issuer runs in these state tests. The address only fills the setting, as nobody signs
        // in.
        ASSERT_TRUE(platform.start({u"http://127.0.0.1:9"_s, -1ms, 0, file, std::nullopt}));
        platform.approveWaitingDevices();
    }
    ASSERT_TRUE(QFile::exists(file));
    // Qt reports the current user's rights next to the owner's, so those bits are masked out. What
    // remains must be exactly read and write for the owner, which leaves nothing for the group or
    // others.
    EXPECT_EQ(QFile::permissions(file) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);

    // Three kinds of unreadable state: an object whose asset has a number for its id, bytes that
    // are no JSON, and JSON that is not an object. The first would get through a check of the
    // syntax alone.
    for (const QByteArray& junk : {QByteArray("{\"version\": 1, \"assets\": [{\"id\": 7}]}"),
                                   QByteArray("\x01\x02 not json"), QByteArray("[]")}) {
        SCOPED_TRACE(junk.toStdString());
        writeFile(file, junk);
        DevPlatform platform;
        ASSERT_TRUE(platform.start({u"http://127.0.0.1:9"_s, -1ms, 0, file, std::nullopt}));
        // As many registrations as a newly seeded company has, so the platform started from the
        // demo data and not from an empty or half-read state.
        EXPECT_EQ(platform.registrations().size(),
                  DemoCompany::seeded(QDateTime::currentDateTimeUtc()).registrations.size());
    }
}

TEST(DevPlatformStateTest, KeepsTheComplianceUploadsAcrossARestart)
{
    test::TempDir temp;
    const QString file = temp.file(u"platform.json"_s);
    {
        // This first run serves only to have the platform write a state file in its own form. It
        // has ended before the file is edited below.
        DevPlatform platform;
        ASSERT_TRUE(platform.start({u"http://127.0.0.1:9"_s, -1ms, 0, file, std::nullopt}));
        platform.approveWaitingDevices();
    }
    // Give the first registration a device credential, as an approval would have issued.
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    nlohmann::json state = nlohmann::json::parse(read.readAll().toStdString());
    read.close();
    ASSERT_FALSE(state["registrations"].empty());
    // Written straight into the saved state, so the test gets a working device credential without
    // a sign-in. The next platform to start from this file must accept it.
    state["registrations"][0]["device_token"] = "olvdev_kept";
    writeFile(file, QByteArray::fromStdString(state.dump()));

    const std::string rows =
        R"({"controls":[{"framework":"cyber_essentials","check_name":"Firewall","status":"pass"}],)"
        R"("scanned_at":"2026-12-17T10:00:00Z"})";
    {
        DevPlatform platform;
        ASSERT_TRUE(platform.start({u"http://127.0.0.1:9"_s, -1ms, 0, file, std::nullopt}));
        httplib::Client client("127.0.0.1", platform.port());
        const auto posted =
            client.Post("/compliance-controls", httplib::Headers{{"X-Device-Token", "olvdev_kept"}},
                        rows, "application/json");
        ASSERT_TRUE(posted);
        // Success without a body. The scope then ends this platform, so the batch checked below
        // can come only from the file.
        EXPECT_EQ(posted->status, 204);
    }
    DevPlatform restarted;
    ASSERT_TRUE(restarted.start({u"http://127.0.0.1:9"_s, -1ms, 0, file, std::nullopt}));
    const std::vector<DevPlatform::Received> kept = restarted.complianceBatches();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, u"compliance-controls"_s);
    // Compared as parsed JSON, so spacing and the order of keys make no difference, while a
    // changed, missing or added value does.
    EXPECT_EQ(kept[0].body, nlohmann::json::parse(rows));
}

/// The real agent under a private root, as the person who runs it: the test's own user, or,
/// for a test run as root, an account that owns nothing of this computer.
class PersonsAgent
{
public:
    // The manager goes first because it talks to the agent's socket. The agent then gets 10
    // seconds to end by itself before it is killed, so that a test that stopped halfway leaves no
    // process behind.
    ~PersonsAgent()
    {
        manager.reset();
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished();
            }
        }
        // The demo daemon, when a removal did not stop it.
        QFile pid(root() + u"/run/level/level.pid"_s);
        if (pid.open(QIODevice::ReadOnly)) {
            // Text that is no number reads as 0, and kill() takes 0 and negative values for whole
            // groups of processes, while 1 is the init process. Only a number above 1 can be the
            // daemon.
            if (const int daemon = pid.readAll().trimmed().toInt(); daemon > 1) {
                ::kill(daemon, SIGKILL);
            }
        }
    }

    QString root() const { return folder.path() + u"/root"_s; }
    // One answer for the three places that must agree: the owner of the files, the account the
    // agent runs under and the account the manager expects at the socket.
    uid_t user() const { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

    /// Settings as scripts/run writes them, the keyring beside them, an empty package database,
    /// the demo's service manager as the root's systemctl, and the device's credential.
    bool prepare(const devplatform::DevUpdateFeed& feed, const QString& platform,
                 const agent::DeviceCredential& credential)
    {
        // The dpkg folders and the empty status file below give the root a package database of its
        // own in which nothing is installed.
        for (const char* path : {"/etc/olvane", "/var/lib/dpkg/info", "/var/lib/dpkg/updates",
                                 "/usr/bin", "/run/olvane"}) {
            QDir().mkpath(root() + QLatin1String(path));
        }
        // The maintainer is escaped because a Debian maintainer has the form "Name <address>", and
        // its angle brackets would break the XML.
        const QString settings = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                 u"version=\"1.0\"><dict><key>APIBaseURL</key><string>%1</string>"
                                 u"<key>LevelDownloadSite</key><string>%2</string>"
                                 u"<key>LevelKeyring</key><string>/etc/olvane/level-vendor.gpg"
                                 u"</string><key>LevelMaintainer</key><string>%3</string>"
                                 u"</dict></plist>\n"_s.arg(platform, feed.levelSite(),
                                                            feed.levelMaintainer().toHtmlEscaped());
        writeFile(root() + u"/etc/olvane/agent.plist"_s, settings.toUtf8());
        writeFile(root() + u"/var/lib/dpkg/status"_s, {});
        // The chain stops at the first step that fails. QFile::copy does not replace an existing
        // file, so prepare() works once for each folder.
        if (!QFile::copy(feed.levelKeyring(), root() + u"/etc/olvane/level-vendor.gpg"_s) ||
            !QFile::copy(feed.certificateRoot(), root() + u"/etc/olvane/feed-root.pem"_s) ||
            !QFile::copy(QStringLiteral(OLVANE_DEMO_LEVEL_PROGRAM),
                         root() + u"/usr/bin/systemctl"_s) ||
            !agent::StateFolder(root() + u"/var/lib/olvane"_s).saveCredential(credential)) {
            return false;
        }
        ::chmod(QFile::encodeName(root() + u"/etc/olvane/level-vendor.gpg"_s).constData(), 0644);
        ::chmod(QFile::encodeName(root() + u"/etc/olvane/agent.plist"_s).constData(), 0644);
        // Everything below the root is the person's, as in build/dev/tools/agent-root.
        ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
        // Comes after all files are written: one made later would belong to the test's account and
        // not to the person's. For a test that does not run as root this gives the files to their
        // present owner.
        QProcess own;
        own.start(u"/bin/chown"_s, {u"-R"_s, u"%1:%1"_s.arg(user()), root()});
        return own.waitForFinished(30000) && own.exitCode() == 0;
    }

    bool start()
    {
        // Starts from the test's own environment and overrides what would tie the agent to this
        // computer. OpenSSL reads its trusted roots from SSL_CERT_FILE, so the feed's own
        // certificate is accepted. The bus address names a socket that nobody creates, so the real
        // system bus is not reached.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLVANE_ROOT"_s, root());
        environment.insert(u"SSL_CERT_FILE"_s, root() + u"/etc/olvane/feed-root.pem"_s);
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s,
                           u"unix:path="_s + folder.path() + u"/no-bus"_s);
        environment.insert(u"HOME"_s, root());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString program = QStringLiteral(OLVANE_AGENT_PROGRAM);
        if (::geteuid() == 0) {
            // The "--" ends setpriv's own options, so what follows is taken as the program to run.
            process.start(u"/usr/bin/setpriv"_s,
                          {u"--reuid=%1"_s.arg(user()), u"--regid=%1"_s.arg(user()),
                           u"--clear-groups"_s, u"--"_s, program});
        } else {
            process.start(program, {});
        }
        const QString socket = root() + u"/run/olvane/agent.sock"_s;
        // A started process does not listen yet; the socket file is the sign that the manager
        // below has something to connect to.
        if (!process.waitForStarted() ||
            !test::runEventsUntil([&] { return QFile::exists(socket); }, 20s)) {
            return false;
        }
        AgentManager::Setup setup;
        setup.socketPath = socket;
        setup.unitPath = folder.path() + u"/net.olvane.agent.service"_s;
        writeFile(setup.unitPath, "[Unit]\n");
        // The manager checks which account is at the other end of the socket. This agent runs as
        // the person and not as root, so that account has to be named.
        setup.peerPolicy = {user(), user()};
        setup.defaults = Defaults::inMemory();
        setup.watchActivation = false;
        manager = std::make_unique<AgentManager>(std::move(setup));
        return true;
    }

    // A refresh that times out and one that brings no status both give nullopt, so callers need
    // only one test.
    std::optional<AgentStatus> status()
    {
        return test::finish(manager->refreshNow(), 20s).value_or(std::nullopt);
    }

    // Declared first, so the folder is removed only after the process and the manager that use it
    // are gone.
    test::TempDir folder;
    QProcess process;
    std::unique_ptr<AgentManager> manager;
};

TEST_F(DevPlatformEndToEndTest, APersonsAgentInstallsAndRemovesTheOfferedDemoLevelInItsRoot)
{
    // Declared before the agent, so it is destroyed after it and the download site stays up for as
    // long as the agent runs.
    devplatform::DevUpdateFeed feed;
    const Result<void> serving = feed.start({temp.file(u"feed"_s),
                                             u"1.0.0"_s,
                                             false,
                                             {},
                                             {},
                                             QStringLiteral(OLVANE_DEMO_LEVEL_PROGRAM),
                                             {}});
    ASSERT_TRUE(serving) << serving.error().message.toStdString();

    auto services = launch();
    ASSERT_TRUE(
        test::finish(services->signIn->runSignIn(SignInService::SignInProvider::google), 20s));
    browser.join();
    // The app takes part only to get a registered device with a credential. It is shut down before
    // the agent starts, and the agent does the rest.
    EXPECT_EQ(sync(*services), OlvaneAuthService::EnrollmentStatus::pending);
    env.platform->approveWaitingDevices();
    ASSERT_EQ(sync(*services), OlvaneAuthService::EnrollmentStatus::approved);
    // The id and the token are copied out of the app's store and written into the agent's state
    // folder by prepare(), in place of the hand-over between the two programs.
    const auto device = secrets->item(u"net.olvane.monitor"_s, u"device_id"_s);
    const auto token = secrets->item(u"net.olvane.monitor"_s, u"olvane_device_token"_s);
    ASSERT_TRUE(device && token);
    shutDown(services);

    PersonsAgent person;
    ASSERT_TRUE(person.prepare(feed, env.platform->baseURL(),
                               {QString::fromUtf8(*device), QString::fromUtf8(*token),
                                QDateTime::currentDateTimeUtc(), std::nullopt}));
    ASSERT_TRUE(person.start());
    // The agent's first check-in hears that Level is offered.
    std::optional<AgentStatus> status;
    ASSERT_TRUE(test::runEventsUntil(
        [&] {
            status = person.status();
            // levelAvailable is optional. Compared with true, an unset value counts as not offered
            // yet and the wait goes on.
            return status && status->reporting.levelAvailable == true;
        },
        30s));
    EXPECT_FALSE(status->level.installed);

    const auto installed = test::finish(person.manager->installLevelFromPlatform(), 90s);
    // Two layers: the outer optional says that the call came back within 90 seconds, and the inner
    // one holds an error, so nullopt inside means success. The removal below is read in the same
    // way.
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(*installed, std::nullopt);
    status = person.status();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->level.installed);
    EXPECT_TRUE(status->level.running);
    EXPECT_EQ(status->level.version, std::optional<QString>(u"0.1.0-1"_s));
    EXPECT_EQ(status->level.lastResult, std::optional<QString>(u"Installed Level 0.1.0-1"_s));
    struct stat program
    {};
    // lstat looks at the entry itself and does not follow a link, so the owner compared below is
    // that of the installed entry. It must be the person, as the package was unpacked without
    // root.
    ASSERT_EQ(
        ::lstat(QFile::encodeName(person.root() + u"/opt/level/bin/level"_s).constData(), &program),
        0);
    EXPECT_EQ(program.st_uid, person.user());

    const auto removed = test::finish(person.manager->uninstallLevel(u"unreachable"_s), 90s);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, std::nullopt);
    status = person.status();
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->level.installed);
    EXPECT_FALSE(status->level.running);
    EXPECT_EQ(status->level.lastResult, std::optional<QString>(u"Uninstalled Level"_s));
    // The agent's status alone is not relied on: the program's folder and the daemon's pid file
    // must be gone from the root as well.
    EXPECT_FALSE(QFile::exists(person.root() + u"/opt/level"_s));
    EXPECT_FALSE(QFile::exists(person.root() + u"/run/level/level.pid"_s));
    QProcess query;
    query.start(u"/usr/bin/dpkg-query"_s, {u"--root="_s + person.root(), u"-W"_s, u"level"_s});
    ASSERT_TRUE(query.waitForFinished(30000));
    // dpkg-query exits with 1 when no package matches. A package that was removed but kept its
    // configuration files would still be listed, so this shows that the database has no record of
    // it left.
    EXPECT_EQ(query.exitCode(), 1) << query.readAll().toStdString();
}

} // namespace
} // namespace olvane
