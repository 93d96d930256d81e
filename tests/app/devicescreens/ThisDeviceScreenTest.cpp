// The this-device screen on the offscreen platform over real stores: the company store on the
// fake platform over https, the agent client on the agent socket, the survey store, the device
// monitor over scripted readers, and virtual time.
#include "app/devicescreens/ThisDeviceScreen.h"

#include "app/agentlink/AgentManager.h"
#include "app/agentlink/ManagementSurveyStore.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNLabel.h"
#include "app/devicescreens/DeviceSections.h"
#include "app/devicescreens/ManagementSection.h"
#include "app/devicescreens/ThisDeviceHost.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/CompanyStore.h"
#include "app/platform/NetworkTransport.h"
#include "app/signin/OlvaneAuthService.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAgent.h"
#include "tools/devplatform/RecordJson.h"

#include <QAbstractButton>
#include <QFile>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::json;

namespace olvane {
namespace {

using Op = AgentOperation;
using test::FakeReply;
using test::runEventsUntil;
using test::settleEvents;

// 1024³ bytes, used to give the startup volume in the unit the storage card counts in.
constexpr double kGiB = 1073741824.0;
// The readers, the enrolment's device description and the tests' own "mac" assets share this
// value. The match is what makes an asset count as this computer.
const QString kSerial = u"PF2ABCDE"_s;

// Builds an active asset assigned to usr-1, the id of the signed-in person in the fixture, so it
// belongs to that person unless a test changes employeeId. The creation date is fixed to keep runs
// alike.
PlatformAsset asset(const char* id, const char* type, std::optional<QString> serial,
                    std::optional<QString> host, std::optional<QString> model)
{
    PlatformAsset a;
    a.id = QString::fromLatin1(id);
    a.companyId = u"co-1"_s;
    a.employeeId = u"usr-1"_s;
    a.assetType = QString::fromLatin1(type);
    a.status = u"active"_s;
    a.serialNumber = std::move(serial);
    a.hostname = std::move(host);
    a.modelIdentifier = std::move(model);
    a.sourceCompanion = true;
    a.createdAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    return a;
}

/// Clicks the middle of a widget.
void click(QWidget* widget)
{
    // A fatal assertion in a helper leaves just the helper: the test is marked failed, but the
    // caller goes on to its next line.
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Returns the first widget of that name and type that would be visible if root were shown, or
// null. Hidden widgets are passed over, so a null result means "not shown" and not strictly "not
// there". The root is dereferenced and must not be null.
template <typename T = QWidget>
T* named(QWidget* root, const QString& name)
{
    for (T* found : root->findChildren<T*>(name)) {
        if (found->isVisibleTo(root)) {
            return found;
        }
    }
    return nullptr;
}

// An absent or hidden label gives an empty string, the same as a label without text. A test that
// expects empty text therefore also passes when there is no label.
QString textOf(QWidget* root, const QString& name)
{
    auto* label = named<QLabel>(root, name);
    return label ? label->text() : QString();
}

// The fixture is itself the screen's host: show() hands *this to the screen, which gets its
// stores, clock and clients through the overrides below. A test first sets up replies, status and
// flags, then calls start() for the agent client and monitor, and then show() for the screen.
class DeviceScreenTest : public ::testing::Test, public ThisDeviceHost
{
protected:
    DeviceScreenTest()
    {
        // The appearance is shared by the whole process. It is pinned here for the screenshots and
        // put back to system in the destructor, so that one test's dark mode does not leak into
        // the next.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
        EXPECT_TRUE(agentServer.ok);
        // An empty file is enough here: start() passes this same path to the agent client as its
        // unit path.
        QFile unit(dir.file(u"net.olvane.agent.service"_s));
        EXPECT_TRUE(unit.open(QIODevice::WriteOnly));
        status.version = u"3.1"_s;
        status.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        status.reporting.hasCredential = true;
        status.reporting.complianceActive = false;
        // The handler encodes status when it is called, not now. A test can change the member at a
        // later point and the next status read returns the new value.
        agentServer.dispatcher.handlers[Op::getStatus] = [this](const AgentCall& call) {
            call.replier.reply({QCborValue(*encodeAgentStatus(status))});
        };
        // The answer has two parts, the survey and an error text. Both null means that there is no
        // survey yet and nothing went wrong.
        agentServer.dispatcher.answer(Op::getManagementSurvey,
                                      {QCborValue(nullptr), QCborValue(nullptr)});

        readers->set([](test::FakeStateReaders::Values& v) {
            v.serialNumber = kSerial;
            v.modelIdentifier = u"20XWCTO1WW"_s;
            v.osVersion = u"Debian GNU/Linux 12"_s;
            // The uptime card cuts this down and shows "2".
            v.uptimeDays = 2.4;
            // 180 GiB free, 60 of them kept for root: the person can write 120.
            v.startupVolume = VolumeCapacity{static_cast<std::int64_t>(500 * kGiB),
                                             static_cast<std::int64_t>(120 * kGiB),
                                             static_cast<std::int64_t>(180 * kGiB)};
            v.fileVault = true;
            v.firewall = false;
            v.screenLock = {true, 5};
        });
        // Stored before anything reads it, so a test begins on an approved, enrolled device unless
        // it overwrites these entries before start().
        secrets->items.insert({u"net.olvane.monitor"_s, u"enrollment_status"_s}, "approved");
        secrets->items.insert({u"net.olvane.monitor"_s, u"device_id"_s}, "dev-1");
        secrets->items.insert({u"net.olvane.monitor"_s, u"device_token"_s}, "device-token");
        // Empty lists for the two lookups, so that tests that do not care about them still get a
        // valid answer. The asset list has no default and comes from serveAssets().
        platform.on(u"GET"_s, u"/compliance/my-devices"_s, FakeReply::json(200, json::array()));
        platform.on(u"GET"_s, u"/registered-devices"_s, FakeReply::json(200, json::array()));
        // Must equal the employeeId that asset() sets, or the person's devices would not be found
        // as theirs.
        person.id = u"usr-1"_s;
        person.email = u"ann@harbourlane.test"_s;
        person.role = u"user"_s;
    }
    ~DeviceScreenTest() override
    {
        // The screen goes first, while the host and stores it refers to are intact. Events still
        // queued are then run before the members are destroyed.
        screen.reset();
        settleEvents();
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

    /// The agent holds a survey of this computer, collected an hour ago.
    void serveSurvey()
    {
        // Collected at 11:00 against a fixture clock standing at 12:00. The second part of the
        // answer stays null because this survey succeeded.
        ManagementSurvey survey;
        survey.collectedAt = QDateTime(QDate(2026, 12, 17), QTime(11, 0), Qt::UTC);
        survey.enrolment.enrolled = false;
        survey.enrolment.organisation = u"Harbour Lane"_s;
        ManagementToolMatch tool;
        tool.id = u"level"_s;
        tool.name = u"Level"_s;
        tool.category = ManagementSignature::Category::rmm;
        tool.serverHost = u"agents.level.io"_s;
        survey.tools = {tool};
        survey.fileVault.enabled = true;
        survey.findMy.findMyMac = false;
        agentServer.dispatcher.answer(Op::getManagementSurvey,
                                      {QCborValue(*survey.encode()), QCborValue(nullptr)});
    }

    void serveAssets(const std::vector<PlatformAsset>& assets)
    {
        // Replies with the whole list whatever is asked for, so picking out the person's devices
        // is left to the code under test.
        platform.on(u"GET"_s, u"/assets"_s, FakeReply::json(200, devplatform::toJsonArray(assets)));
    }

    /// The agent client, survey store and monitor, each after its first reading.
    void start()
    {
        // Builds the stores in the order they depend on each other: the agent client, then the
        // survey store and monitor that use it. Flags read here, such as speedTestTool, must be
        // set before the call.
        AgentManager::Setup s;
        s.socketPath = agentServer.socketPath();
        s.unitPath = dir.file(u"net.olvane.agent.service"_s);
        // Both ids are this process's own, because the test agent listens on its socket as the
        // same user.
        s.peerPolicy = {static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
        s.defaults = defaults;
        s.clock = &clockObject;
        s.bundlePath = u"/opt/olvane/Olvane.app"_s;
        // Does nothing, so that a quit asked for by the agent client cannot end the test run.
        s.quit = [] {};
        s.watchActivation = false;
        manager = std::make_unique<AgentManager>(std::move(s));
        // The first status must have arrived before the survey store and monitor are built on the
        // client. Without this wait a test could see the state from before the agent answered.
        ASSERT_TRUE(runEventsUntil([&] { return manager->mode().isRunning(); }));
        surveyStore = std::make_unique<ManagementSurveyStore>(*manager);

        SystemMonitor::Setup m;
        m.readers = readers;
        m.clock = &clockObject;
        m.hostName = [] { return u"studio-7"_s; };
        m.username = u"ann"_s;
        m.notice = &notices;
        m.agent = manager.get();
        // Stops the monitor from reading on its own. The single reading comes from
        // loadDeviceInfo() below, and a test that changes the readers has to ask for another.
        m.autoStart = false;
        // Without a tool set, the path points to a file that does not exist in the temporary
        // directory. The result does not depend on what is installed on the machine running the
        // tests.
        m.tools.networkQuality = speedTestTool.value_or(dir.file(u"absent-networkQuality"_s));
        monitorObject = std::make_unique<SystemMonitor>(std::move(m));
        QCoro::waitFor(monitorObject->loadDeviceInfo());
    }

    /// The screen at the detail area's size in the smallest main window, loaded.
    void show()
    {
        screen = std::make_unique<ThisDeviceScreen>(*this);
        // The same size as the renderWidget() calls use; changing one without the other would
        // alter the layout in the screenshots.
        screen->resize(640, 600);
        screen->show();
        // The company's lists load asynchronously. If they do not arrive, the captured console
        // lines are printed with the failure.
        ASSERT_TRUE(runEventsUntil([&] { return company.hasLoaded() && !company.isLoading(); }))
            << console.lines().join(u"\n"_s).toStdString();
        settleEvents(300ms);
    }

    // Asks the screen each time instead of keeping a pointer, so it follows the screen when a test
    // makes a new one.
    ThisDeviceOverview* overview() const { return screen->overview(); }

    // Changes what the agent will answer and then makes the client read it at once. Assigning to
    // status directly, as the Level install test does, leaves the change for the client's own next
    // look.
    void setStatus(std::function<void(AgentStatus&)> change)
    {
        change(status);
        QCoro::waitFor(manager->refreshNow());
        settleEvents(100ms);
    }

    // ThisDeviceHost.
    CompanyStore& companyStore() override { return company; }
    // Each call makes a new client, but they share one token source and one transport.
    PlatformAPIClient makeClient() override
    {
        return PlatformAPIClient(tokens,
                                 PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s, transport});
    }
    Clock& clock() override { return clockObject; }
    SystemMonitor* monitor() override { return monitorObject.get(); }
    // With neither a compliance service nor its rows, compliance results reach the screen just
    // through what a test gives the monitor or the platform's replies.
    ComplianceService* complianceService() override { return nullptr; }
    std::shared_ptr<ComplianceMonitor> complianceRows() override { return nullptr; }
    AgentManager& agent() override { return *manager; }
    ManagementSurveyStore& surveys() override { return *surveyStore; }
    ModelPictureSource* pictures() override { return nullptr; }
    EnrollmentNotice& notice() override { return notices; }
    bool isAuthenticated() const override { return true; }
    std::optional<Me> me() const override { return person; }
    QCoro::Task<PlatformResult<QString>> accessToken() override { return tokens->accessToken({}); }
    // Writes a configuration that points to the fake platform, then creates the service from it,
    // so enrolment requests land where the test can count them. The file is truncated, so repeated
    // calls leave one complete document.
    std::shared_ptr<OlvaneAuthService> makeEnrollmentService() override
    {
        const QString config = dir.file(u"config.plist"_s);
        QFile file(config);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       u"<key>APIBaseURL</key><string>%1</string></dict></plist>\n"_s
                           .arg(platform.baseURL())
                           .toUtf8());
            file.close();
        }
        OlvaneAuthService::Setup s;
        s.configPlistPath = config;
        s.bundlePath = u"/opt/olvane/Olvane.app"_s;
        s.appVersion = u"2.4.1"_s;
        s.secrets = secrets;
        s.transport = transport;
        // An aliasing pointer with an empty owner: it points to the manager but neither counts nor
        // deletes it. The manager stays owned by the unique_ptr and has to outlive the service.
        s.agent = std::shared_ptr<AgentLink>(std::shared_ptr<void>(), manager.get());
        s.clock = &clockObject;
        // Gives the same name, serial, model and system as the scripted readers, so enrolment and
        // monitor describe one computer.
        s.describeDevice = [] {
            return OlvaneAuthService::DeviceDescription{u"studio-7"_s, kSerial, u"20XWCTO1WW"_s,
                                                        u"Debian GNU/Linux 12"_s};
        };
        return OlvaneAuthService::create(std::move(s));
    }
    QCoro::Task<ScreenLockSettings> readScreenLock() override
    {
        return readers->readScreenLockSettings();
    }
    QString computerName() const override { return u"studio-7"_s; }
    QString hostName() const override { return u"studio-7.local"_s; }
    bool isAdministrator() override { return administrator; }
    // Counts the question and, if the test allows it, confirms on the spot without a dialog. Not
    // calling confirmed is how a cancelled dialog looks to the screen.
    void confirmUninstall(QWidget*, std::function<void()> confirmed) override
    {
        ++confirmations;
        if (confirmUninstalls) {
            confirmed();
        }
    }

    test::FakePlatform platform;
    test::TempDir dir;
    // Time moves when a test advances it. Dates in the tests are set against this noon: 11:55
    // reads as "5 min ago".
    test::FakeClock clockObject{QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC)};
    test::TestAgent agentServer;
    test::ConsoleCapture console;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    AgentStatus status;
    std::unique_ptr<AgentManager> manager;
    // Declared after the manager it was built on, so it is destroyed before it. The monitor
    // further down relies on the same order.
    std::unique_ptr<ManagementSurveyStore> surveyStore;
    // Takes the address of clockObject, which therefore has to be declared above it.
    CompanyStore company{nullptr, &clockObject};
    std::shared_ptr<test::FakeStateReaders> readers = std::make_shared<test::FakeStateReaders>();
    EnrollmentNotice notices;
    std::unique_ptr<SystemMonitor> monitorObject;
    /// This computer's speed test tool; none by default, as here.
    std::optional<QString> speedTestTool;
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    Me person;
    bool administrator = true;
    bool confirmUninstalls = true;
    int confirmations = 0;
    // Declared last and so destroyed first among the members, since it holds references into the
    // fixture.
    std::unique_ptr<ThisDeviceScreen> screen;
};

// Follows one person's list from the overview to a device's page and back. The four assets cover
// this computer, two others of the person's and one of a colleague's.
TEST_F(DeviceScreenTest, OverviewShowsThisComputerAndOpensAnotherDevice)
{
    PlatformAsset mine = asset("a-mine", "mac", kSerial, u"studio-7"_s, u"20XWCTO1WW"_s);
    mine.assetTag = u"HL-0042"_s;
    PlatformAsset tablet = asset("a-ipad", "ipad", u"DMPX1"_s, std::nullopt, u"iPad13,1"_s);
    // The markup in the host name is deliberate: a label that guessed its format would show it in
    // bold and hide the tags.
    PlatformAsset pc = asset("a-pc", "windows", u"PC-9"_s, u"<b>Ann's PC</b>"_s, std::nullopt);
    pc.lastSeen = QDateTime(QDate(2026, 12, 17), QTime(11, 55), Qt::UTC);
    PlatformAsset someoneElse = asset("a-x", "mac", u"X"_s, u"theirs"_s, std::nullopt);
    someoneElse.employeeId = u"usr-2"_s;
    serveAssets({someoneElse, mine, tablet, pc});
    start();
    show();
    QWidget* page = overview();
    ASSERT_TRUE(page);
    // The enrolment state is read after the page appears, so the badge and button below are not
    // settled until this holds.
    ASSERT_TRUE(
        runEventsUntil([&] { return overview()->enrollment() == EnrollmentStatus::approved; }));
    settleEvents(100ms);

    EXPECT_EQ(textOf(page, u"computerName"_s), u"studio-7"_s);
    EXPECT_EQ(textOf(page, u"modelLine"_s), u"20XWCTO1WW \u00b7 Debian GNU/Linux 12"_s);
    EXPECT_EQ(named<OVNBadge>(page, u"enrollmentBadge"_s)->label(), u"Enrolled"_s);
    EXPECT_EQ(named<QAbstractButton>(page, u"headerButton"_s)->text(), u"Check in now"_s);
    EXPECT_FALSE(named(page, u"pendingBanner"_s));
    EXPECT_EQ(textOf(page, u"assetTag"_s), u"HL-0042"_s) << "the platform's tag for this asset";
    auto* lock = named(page, u"row:Screen lock"_s);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->findChild<OVNBadge*>()->label(), u"5 min"_s);
    // The fixture leaves complianceActive false, and then the card is absent, not empty.
    EXPECT_EQ(named(page, u"card:COMPLIANCE"_s), nullptr) << "compliance is off";
    EXPECT_EQ(textOf(named(page, u"card:STORAGE"_s), u"figure"_s), u"120"_s);
    EXPECT_EQ(textOf(named(page, u"card:UPTIME"_s), u"figure"_s), u"2"_s);

    // Two of the person's devices, this computer and someone else's left out; platform text
    // shows literally.
    const QList<OtherDeviceRow*> rows = page->findChildren<OtherDeviceRow*>();
    // Four assets minus the one with kSerial and the one assigned to usr-2. Asserted, since the
    // rows are indexed next, in the order the platform sent them.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->asset().id, u"a-ipad"_s);
    auto* title = rows[1]->findChild<QLabel*>(u"title"_s);
    EXPECT_EQ(title->text(), u"<b>Ann's PC</b>"_s);
    // The text alone does not prove it, as a rich-text label returns the same string. The format
    // is what keeps the tags visible.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[1]->findChild<QLabel*>(u"subtitle"_s)->text(),
              u"PC \u00b7 last seen 5 min ago"_s);

    click(rows[1]);
    // Asserted because what follows reads the current page as another device's page.
    ASSERT_EQ(screen->page(), ThisDeviceScreen::Page::otherDevice);
    QWidget* other = screen->current();
    EXPECT_EQ(textOf(other, u"deviceName"_s), u"<b>Ann's PC</b>"_s);
    EXPECT_EQ(named<QLabel>(other, u"deviceName"_s)->textFormat(), Qt::PlainText);
    EXPECT_EQ(textOf(other, u"deviceLine"_s),
              u"PC \u00b7 assigned to you \u00b7 last check-in 5 min ago"_s);
    EXPECT_EQ(named<OVNBadge>(other, u"reportingBadge"_s)->label(), u"Reporting"_s);
    settleEvents(100ms);
    EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, {640, 600}),
                                        u"devicescreens-other-device-light"_s));
    click(named(other, u"back"_s));
    EXPECT_EQ(screen->page(), ThisDeviceScreen::Page::overview);
}

// The serial arrives late and from another source, so everything that depends on knowing this
// computer has to be worked out again: the serial row, the asset tag, the other devices and the
// platform's results.
TEST_F(DeviceScreenTest, ThisComputerIsTheOneWhoseSerialTheAgentReads)
{
    // The person cannot read the firmware's serial; the agent reads it as root, and the
    // computer is enrolled under it. Its answer comes after the company's lists.
    readers->set([](test::FakeStateReaders::Values& v) { v.serialNumber = u"Unknown"_s; });
    // Filed under the serial the agent will report, which the app's own reading does not match.
    PlatformAsset mine = asset("a-mine", "mac", u"LNX-7F3A90"_s, u"studio-7"_s, std::nullopt);
    mine.assetTag = u"HL-0042"_s;
    PlatformAsset pc = asset("a-pc", "windows", u"PC-9"_s, u"Ann's PC"_s, std::nullopt);
    serveAssets({mine, pc});
    platform.on(u"GET"_s, u"/compliance/my-devices"_s,
                FakeReply::json(200, json{{{"asset_id", "a-mine"},
                                           {"results",
                                            {{{"rule_id", "backup_recent"},
                                              {"title", "Backed up this week"},
                                              {"status", "fail"}}}}}}));
    start();
    show();
    QWidget* page = overview();
    ASSERT_TRUE(page);
    // With "Unknown" as the serial neither asset matches, so even a-mine is listed among the
    // others.
    EXPECT_EQ(page->findChildren<OtherDeviceRow*>().size(), 2) << "no serial: no asset is this one";

    // The agent's serial now matches a-mine. That moves it out of the other devices, leaving one
    // row, and brings in its tag HL-0042.
    setStatus([](AgentStatus& s) { s.serialNumber = u"LNX-7F3A90"_s; });
    settleEvents(100ms);
    page = overview();
    EXPECT_EQ(monitorObject->serialNumber(), u"LNX-7F3A90"_s);
    auto* serial = named<OVNCardRow>(page, u"row:Serial"_s);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->valueLabel()->text(), u"LNX-7F3A90"_s);
    EXPECT_EQ(textOf(page, u"assetTag"_s), u"HL-0042"_s);
    const QList<OtherDeviceRow*> rows = page->findChildren<OtherDeviceRow*>();
    ASSERT_EQ(rows.size(), 1) << "this computer is not among the other devices";
    EXPECT_EQ(rows[0]->asset().id, u"a-pc"_s);
    // The platform filed the result under a-mine, so it belongs to this computer through the
    // matching serial. The id is the rule's own with "platform:" in front.
    const QList<ComplianceCheck>& judged = monitorObject->platformJudged();
    ASSERT_EQ(judged.size(), 1);
    EXPECT_EQ(judged[0].id, u"platform:backup_recent"_s);

    // When no agent answers, the app's own reading is all there is.
    setStatus([](AgentStatus& s) { s.serialNumber.reset(); });
    EXPECT_EQ(monitorObject->serialNumber(), u"Unknown"_s);
}

// The agent runs but serves someone else. The page has to say so, take away what would be refused,
// and keep what this person may still see.
TEST_F(DeviceScreenTest, APersonTheAgentDoesNotActForSeesThatItRunsAndWhatTheyMayRead)
{
    // The agent answers this person's status without its details, and refuses their survey.
    serveAssets({});
    administrator = false;
    status.reporting.actsForCaller = false;
    status.reporting.complianceActive = true;
    status.level.installed = true;
    status.level.running = true;
    // No survey and a refusal text. The section is expected to show its own wording for this case,
    // not this sentence.
    agentServer.dispatcher.answer(
        Op::getManagementSurvey,
        {QCborValue(nullptr),
         QCborValue(u"Only the person signed in at this computer can see this."_s)});
    start();
    show();
    QWidget* page = overview();
    ASSERT_TRUE(page);
    ASSERT_TRUE(manager->mode().isRunning());

    EXPECT_EQ(textOf(page, u"agentActsForOthers"_s), kAgentActsForOthers);
    // named() also returns null for a hidden button, so this covers both ways of taking it away.
    EXPECT_EQ(named(page, u"headerButton"_s), nullptr) << "a check-in the agent would refuse";
    ManagementSection* section = overview()->management();
    ASSERT_TRUE(section);
    EXPECT_EQ(textOf(section, u"surveyStatus"_s), kAgentActsForOthers);
    EXPECT_EQ(named(section, u"surveyCheck"_s), nullptr);
    // What the person may still read: the compliance card, and Level as the agent reports it,
    // read the same in the card's sentence and the header's marks.
    EXPECT_NE(named(page, u"card:COMPLIANCE"_s), nullptr);
    // Collects the text of every label in the section, so the check does not depend on which label
    // carries the sentence.
    const QStringList sentences = [&] {
        QStringList all;
        for (QLabel* label : section->findChildren<QLabel*>()) {
            all.append(label->text());
        }
        return all;
    }();
    EXPECT_TRUE(sentences.join(u"\n"_s).contains(u"RMM"_s))
        << sentences.join(u"\n"_s).toStdString();
    // Needed beside the check above, because "not RMM" contains "RMM" and would satisfy that one
    // as well.
    EXPECT_FALSE(sentences.join(u"\n"_s).contains(u"not RMM"_s));
    // The header's marks speak as one element: "Olvane enrolled, MDM ..., RMM enrolled".
    QString marks;
    // Finds the marks by how their accessible name begins, as they have no object name here. If
    // nothing matches, marks stays empty and the expectation below fails.
    for (QWidget* child : named(page, u"header"_s)->findChildren<QWidget*>()) {
        if (child->accessibleName().startsWith(u"Olvane "_s)) {
            marks = child->accessibleName();
        }
    }
    EXPECT_TRUE(marks.endsWith(u"RMM enrolled"_s)) << marks.toStdString();
}

// Compares one loaded screen in light, in dark and scrolled down. The status and survey are set
// before start() so that the first reading already contains them.
TEST_F(DeviceScreenTest, ScreenshotsLightAndDark)
{
    PlatformAsset mine = asset("a-mine", "mac", kSerial, u"studio-7"_s, u"20XWCTO1WW"_s);
    PlatformAsset phone = asset("a-phone", "iphone", u"F2LX"_s, std::nullopt, u"iPhone15,2"_s);
    phone.lastSeen = QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC);
    serveAssets({mine, phone});
    status.reporting.complianceActive = true;
    status.reporting.levelAvailable = true;
    serveSurvey();
    start();
    // Given to the monitor directly, since this host has no compliance service. It has to come
    // after start(), which creates the monitor. One failing and one passing check put both kinds
    // on the card.
    monitorObject->setComplianceChecks({{u"firewall"_s,
                                         ComplianceCategory::firewall,
                                         u"Firewall"_s,
                                         u"The firewall is off."_s,
                                         ComplianceStatus::fail,
                                         {}},
                                        {u"screen-lock"_s,
                                         ComplianceCategory::secureConfiguration,
                                         u"Screen lock"_s,
                                         u"Locks after 5 minutes."_s,
                                         ComplianceStatus::pass,
                                         {}}});
    show();
    ASSERT_TRUE(
        runEventsUntil([&] { return overview()->enrollment() == EnrollmentStatus::approved; }));
    settleEvents(300ms);
    EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, {640, 600}),
                                        u"devicescreens-overview-light"_s));
    // Switched on the living screen, so the shot also shows that existing widgets take the new
    // colours. The wait lets them repaint before the picture is taken.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::dark);
    settleEvents(300ms);
    EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, {640, 600}),
                                        u"devicescreens-overview-dark"_s));
    // Lower down: the management card and the other devices.
    auto* scroll = screen->findChild<QScrollArea*>(u"pageScroll"_s);
    ASSERT_TRUE(scroll);
    // The maximum is known once the page has its layout, so this must come after the waits above.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settleEvents(100ms);
    EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, {640, 600}),
                                        u"devicescreens-overview-lower-dark"_s));
}

// A question without a settling answer is repeated once, 70 s later, and then dropped. An answer
// with a reason ends it after the first request and shows that reason.
TEST_F(DeviceScreenTest, LevelLinkIsAskedAgainOnceUnlessTheAnswerSettlesIt)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        // The total expected by the end: 2 when the answer settles nothing, 1 when it does.
        int requests;
        QString line;
    };
    // A failed request is treated like an answer without a reason: asked again, with nothing
    // shown. The last reason carries markup to check that platform text is shown literally.
    const Case cases[] = {
        {"not linked, no reason", FakeReply::json(200, {{"linked", false}, {"code", "not_listed"}}),
         2, QString()},
        {"not linked, empty reason", FakeReply::json(200, {{"linked", false}, {"reason", ""}}), 2,
         QString()},
        {"refused", FakeReply::json(500, {{"detail", "down"}}), 2, QString()},
        {"not linked, with a reason",
         FakeReply::json(200, {{"linked", false},
                               {"code", "not_listed_yet"},
                               {"reason", "<i>the device isn't listed</i>"}}),
         1,
         u"Level is installed but not linked to Olvane yet: <i>the device isn't listed</i>. "
         u"Olvane keeps trying every hour."_s},
    };
    serveAssets({asset("a-mine", "mac", kSerial, u"studio-7"_s, std::nullopt)});
    status.level.installed = true;
    status.level.running = true;
    serveSurvey();
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake platform lives across the rows, so requests from the previous row would
        // otherwise be counted here.
        platform.clearRequests();
        platform.on(u"GET"_s, u"/assets/a-mine/level-link"_s, c.reply);
        show();
        const auto asked = [&] {
            return platform.requests(u"GET"_s, u"/assets/a-mine/level-link"_s).size();
        };
        ASSERT_TRUE(runEventsUntil([&] { return asked() == 1; }));
        settleEvents(200ms);
        // 69 s and then 1 s land exactly on the 70 s mark. The count in between shows that the
        // second request is not early.
        clockObject.advance(69s);
        settleEvents(200ms);
        EXPECT_EQ(asked(), 1) << "not before 70 s";
        clockObject.advance(1s);
        // With one request expected there is nothing to wait for. The pause below gives a wrong
        // second request time to arrive and be counted.
        if (c.requests > 1) {
            ASSERT_TRUE(runEventsUntil([&] { return asked() == c.requests; }));
        }
        settleEvents(500ms);
        // Another full interval, so that a third request would show in the final count.
        clockObject.advance(70s);
        settleEvents(500ms);
        EXPECT_EQ(asked(), c.requests);
        // The label is absent when there is no reason to show, and the row then expects an empty
        // string.
        auto* link = named<QLabel>(screen.get(), u"levelLink"_s);
        EXPECT_EQ(link ? link->text() : QString(), c.line);
        if (link) {
            EXPECT_EQ(link->textFormat(), Qt::PlainText);
        }
        // Ends this screen before the next row clears the count and sets another reply, so the two
        // rows' questions cannot mix.
        screen.reset();
        settleEvents();
    }
}

// The card opens a page made by the window, and compliance going off must bring the person back
// from it, because both the page and its card have lost their subject.
TEST_F(DeviceScreenTest, ComplianceCardOpensItsPageUntilComplianceGoesOff)
{
    serveAssets({});
    status.reporting.complianceActive = true;
    start();
    int made = 0;
    std::function<void()> back;
    // Set before show(). The page belongs to the parent it is given, and goBack is kept so that
    // the test can play the part of the page's own back control.
    makeComplianceDetail = [&](QWidget* parent, std::function<void()> goBack) -> QWidget* {
        ++made;
        back = goBack;
        auto* page = new QWidget(parent);
        page->setObjectName(u"detail"_s);
        return page;
    };
    show();
    auto* card = named<StatCard>(screen.get(), u"card:COMPLIANCE"_s);
    ASSERT_TRUE(card);
    EXPECT_EQ(textOf(card, u"sentence"_s), u"No scan has run yet."_s);
    click(card);
    ASSERT_EQ(screen->page(), ThisDeviceScreen::Page::compliance);
    EXPECT_EQ(made, 1);
    back();
    EXPECT_EQ(screen->page(), ThisDeviceScreen::Page::overview);

    // Looked up anew after the way back instead of using the earlier pointer, which may no longer
    // be the card on show.
    click(named<StatCard>(screen.get(), u"card:COMPLIANCE"_s));
    ASSERT_EQ(screen->page(), ThisDeviceScreen::Page::compliance);
    // Happens while the compliance page is open: the screen has to leave it without the page's
    // back being called.
    setStatus([](AgentStatus& s) { s.reporting.complianceActive = false; });
    EXPECT_EQ(screen->page(), ThisDeviceScreen::Page::overview);
    EXPECT_FALSE(named(screen.get(), u"card:COMPLIANCE"_s));

    // Without a page from the window, a plain page with its way back.
    makeComplianceDetail = nullptr;
    setStatus([](AgentStatus& s) { s.reporting.complianceActive = true; });
    click(named<StatCard>(screen.get(), u"card:COMPLIANCE"_s));
    ASSERT_EQ(screen->page(), ThisDeviceScreen::Page::compliance);
    click(named(screen->current(), u"back"_s));
    EXPECT_EQ(screen->page(), ThisDeviceScreen::Page::overview);
}

// The monitor announces changes about twice a second: the page keeps what still reads the same,
// so keyboard focus stays and a click pressed before an announcement ends after it.
TEST_F(DeviceScreenTest, TheOverviewKeepsItsWidgetsWhileTheyReadTheSame)
{
    serveAssets({});
    // A speed test here, so that its button takes focus and clicks.
    speedTestTool = dir.file(u"networkQuality"_s);
    QFile tool(*speedTestTool);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho '{}'\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    start();
    show();
    // Counts the overview's redraws, so the test can wait for one to have happened and not just
    // hope that it did.
    int redraws = 0;
    QObject::connect(overview(), &ThisDeviceOverview::rebuilt, [&] { ++redraws; });
    // A QPointer turns null when its object is destroyed. That is how a button replaced by an
    // identical one is told from a button that was kept.
    const QPointer<QAbstractButton> speed = named<QAbstractButton>(overview(), u"speedTest"_s);
    ASSERT_TRUE(speed);
    int clicks = 0;
    QObject::connect(speed, &QAbstractButton::clicked, [&] { ++clicks; });
    speed->setFocus();
    // Pressed here and released after two redraws. A button counts a click when it got both halves
    // itself, so a replacement in between would lose it.
    QTest::mousePress(speed, Qt::LeftButton, {}, speed->rect().center());

    // Sets the loading flag to the value it already has: the monitor announces a change though
    // nothing reads differently. The counter goes back to zero so the next call waits for a redraw
    // of its own.
    const auto announce = [&] {
        monitorObject->setComplianceLoading(monitorObject->isComplianceLoading());
        ASSERT_TRUE(runEventsUntil([&] { return redraws > 0; }));
        settleEvents(50ms);
        redraws = 0;
    };
    announce();
    announce();
    ASSERT_TRUE(speed) << "the network card was made again";
    // Focus would have moved away if the button had been deleted and made again.
    EXPECT_EQ(speed->window()->focusWidget(), speed.data());
    QTest::mouseRelease(speed, Qt::LeftButton, {}, speed->rect().center());
    EXPECT_EQ(clicks, 1);

    // What changed shows; what did not stays.
    const QPointer<QWidget> footer = named(overview(), u"footer"_s);
    ASSERT_TRUE(footer);
    // Now something does change, the system's version. The monitor does not read by itself in
    // these tests, so the reading is asked for explicitly.
    readers->set([](test::FakeStateReaders::Values& v) { v.osVersion = u"Debian GNU/Linux 13"_s; });
    QCoro::waitFor(monitorObject->loadDeviceInfo());
    ASSERT_TRUE(runEventsUntil(
        [&] { return textOf(overview(), u"modelLine"_s).endsWith(u"Debian GNU/Linux 13"_s); }));
    // The footer is still the same object, so a change in the model line did not rebuild the whole
    // page.
    EXPECT_TRUE(footer);
}

TEST_F(DeviceScreenTest, TheTermsStayAsThePersonLeftThemWhenTheCardRedraws)
{
    serveAssets({});
    start();
    show();
    // One pointer is used through all the redraws below, so the section itself has to survive them
    // and rebuild just its contents.
    ManagementSection* section = overview()->management();
    const auto termsShown = [&] { return named(section, u"terms"_s) != nullptr; };
    ASSERT_FALSE(termsShown());
    click(named<QAbstractButton>(section, u"termsLink"_s));
    ASSERT_TRUE(termsShown());

    // Four different causes of a redraw. The terms' state has to outlast each of them, as it
    // belongs to the person and not to the data.
    const struct
    {
        const char* name;
        std::function<void()> redraw;
    } redraws[] = {
        {"a status read finding the same", [&] { QCoro::waitFor(manager->refreshNow()); }},
        {"a status that changed", [&] { setStatus([](AgentStatus& s) { s.version = u"3.2"_s; }); }},
        {"a survey",
         [&] {
             // The new answer must be in place before loadStored() asks for it.
             serveSurvey();
             QCoro::waitFor(surveyStore->loadStored());
         }},
        {"another appearance",
         [&] {
             OVNAppearance::shared().setPreference(OVNAppearancePreference::dark);
             settleEvents(100ms);
             OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
         }},
    };
    // The terms are open on entry, so the first pass checks that they stay open. The click at its
    // end folds them and the second pass checks that they stay folded.
    for (const bool open : {true, false}) {
        for (const auto& r : redraws) {
            SCOPED_TRACE(r.name);
            r.redraw();
            settleEvents(100ms);
            EXPECT_EQ(termsShown(), open);
        }
        click(named<QAbstractButton>(section, u"termsLink"_s));
        ASSERT_EQ(termsShown(), !open) << "only the button folds and unfolds the terms";
    }
}

TEST_F(DeviceScreenTest, LevelInstallWaitsForLevelToRunThenSurveysAgain)
{
    serveAssets({});
    status.reporting.levelAvailable = true;
    start();
    // The install succeeds on the agent's side but leaves running false. That gap between
    // installed and running is what the row has to wait through.
    agentServer.dispatcher.handlers[Op::installLevelFromPlatform] = [this](const AgentCall& call) {
        status.level.installed = true;
        call.replier.reply({QCborValue(nullptr)});
    };
    // The survey that follows the install is refused, to show that its error appears in its own
    // place and does not disturb Level's status.
    agentServer.dispatcher.answer(Op::runManagementSurvey,
                                  {QCborValue(nullptr), QCborValue(u"Surveyed too often."_s)});
    show();
    ManagementSection* section = overview()->management();
    auto* install = named<QAbstractButton>(section, u"level:Install Level"_s);
    ASSERT_TRUE(install);
    // Two clicks in a row must send one install; the count below would be 2 if the row did not
    // ignore the second.
    click(install);
    click(install);
    ASSERT_TRUE(runEventsUntil(
        [&] { return section->levelInstall().kind == LevelRowState::Kind::startingUp; }));
    EXPECT_EQ(agentServer.dispatcher.count(Op::installLevelFromPlatform), 1);
    settleEvents(200ms);
    EXPECT_EQ(textOf(section, u"levelStatus"_s), u"Level installed. Starting up\u2026"_s);

    // Level comes up on the agent's side while the row waits; the next look 5 s on sees it.
    ASSERT_TRUE(runEventsUntil([&] {
        const std::optional<Duration> wake = clockObject.timeUntilNextWake();
        return wake && *wake <= Duration(5s);
    }));
    // Changed without telling the client, so the row has to find it out through its own next look.
    status.level.running = true;
    clockObject.advance(5s);
    ASSERT_TRUE(runEventsUntil(
        [&] { return section->levelInstall().kind == LevelRowState::Kind::running; }));
    // Waits for both the request and its end: the error text is set once the check is over.
    ASSERT_TRUE(runEventsUntil([&] {
        return agentServer.dispatcher.count(Op::runManagementSurvey) == 1 &&
               !surveyStore->isChecking();
    }));
    settleEvents(200ms);
    EXPECT_EQ(textOf(section, u"levelStatus"_s), u"Level is running."_s);
    EXPECT_EQ(textOf(section, u"surveyError"_s), u"Surveyed too often."_s);
}

// Level stays installed but not running. The row looks every 5 s and gives up at 120 s, but must
// still recover if Level starts later.
TEST_F(DeviceScreenTest, LevelStartWaitGivesUpAfterTwoMinutes)
{
    serveAssets({});
    status.reporting.levelAvailable = true;
    start();
    agentServer.dispatcher.handlers[Op::installLevelFromPlatform] = [this](const AgentCall& call) {
        status.level.installed = true;
        call.replier.reply({QCborValue(nullptr)});
    };
    agentServer.dispatcher.answer(Op::runManagementSurvey,
                                  {QCborValue(nullptr), QCborValue(nullptr)});
    show();
    ManagementSection* section = overview()->management();
    click(named<QAbstractButton>(section, u"level:Install Level"_s));
    ASSERT_TRUE(runEventsUntil(
        [&] { return section->levelInstall().kind == LevelRowState::Kind::startingUp; }));
    // A look every 5 s: the one at 120 s is the last.
    const auto nextLook = [&] {
        ASSERT_TRUE(runEventsUntil([&] {
            const std::optional<Duration> wake = clockObject.timeUntilNextWake();
            return wake && *wake <= Duration(5s);
        }));
        clockObject.advance(5s);
        settleEvents(50ms);
    };
    // 23 looks × 5 s = 115 s, so the row must still be waiting. The next call is the 24th and
    // reaches 120 s.
    for (int i = 0; i < 23; ++i) {
        nextLook();
    }
    EXPECT_NE(section->levelInstall().kind, LevelRowState::Kind::notUpYet) << "not before 120 s";
    nextLook();
    ASSERT_TRUE(runEventsUntil(
        [&] { return section->levelInstall().kind == LevelRowState::Kind::notUpYet; }));
    settleEvents(200ms);
    EXPECT_EQ(textOf(section, u"levelStatus"_s), u"Level was installed but isn't running yet."_s);
    // Giving up leaves the person two ways on: look once more or install again.
    EXPECT_TRUE(named(section, u"level:Check again"_s));
    EXPECT_TRUE(named(section, u"level:Reinstall Level"_s));

    // The agent sees Level come up: the row follows without a press.
    setStatus([](AgentStatus& s) { s.level.running = true; });
    settleEvents(100ms);
    EXPECT_EQ(section->levelInstall().kind, LevelRowState::Kind::running);
}

TEST_F(DeviceScreenTest, CheckAgainRunsOneEnrolmentSyncAndReadsTheKeychainAfterIt)
{
    serveAssets({});
    // Replaces the approved state the fixture stored, before start() and show() bring up anything
    // that reads it. The token goes too, as a device awaiting approval has none.
    secrets->items.insert({u"net.olvane.monitor"_s, u"enrollment_status"_s}, "pending_approval");
    secrets->items.remove({u"net.olvane.monitor"_s, u"device_token"_s});
    status.reporting.hasCredential = false;
    // The sync is made to fail. It still has to end, send its notice and leave one line in the
    // log.
    platform.on(u"POST"_s, u"/registered-devices"_s, FakeReply::json(500, {{"detail", "down"}}));
    start();
    show();
    ASSERT_TRUE(
        runEventsUntil([&] { return overview()->enrollment() == EnrollmentStatus::pending; }));
    settleEvents(100ms);
    QWidget* page = overview();
    EXPECT_EQ(textOf(page, u"bannerText"_s),
              u"Your admin hasn't approved this computer yet. Reporting starts once they do."_s);
    auto* button = named<QAbstractButton>(page, u"headerButton"_s);
    ASSERT_EQ(button->text(), u"Check again"_s);
    // Hides the fixture's member of the same name, which is why the signal's sender is fetched
    // through notice().
    int notices = 0;
    QObject::connect(&notice(), &EnrollmentNotice::olvaneEnrollmentDidChange, [&] { ++notices; });
    // Called twice without an event loop in between, so the second call meets a sync already under
    // way and must not start another. One notice, one request and one log line below confirm it.
    overview()->resyncEnrollment();
    overview()->resyncEnrollment();
    // True straight after the call, before the event loop has run, so the button can show the work
    // at once.
    EXPECT_TRUE(overview()->isSyncingEnrollment());
    ASSERT_TRUE(runEventsUntil([&] { return !overview()->isSyncingEnrollment(); }));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(platform.requests(u"POST"_s, u"/registered-devices"_s).size(), 1);
    EXPECT_TRUE(
        console.lines().filter(u"[ThisDevice] \u26a0\ufe0f enrollment re-sync failed: "_s).size() ==
        1);
}

TEST_F(DeviceScreenTest, UninstallAsksFirstAndShowsTheAgentsRefusal)
{
    serveAssets({});
    status.level.installed = true;
    status.level.running = true;
    start();
    // A single value: the agent's reason for refusing, which the row is expected to show word for
    // word.
    agentServer.dispatcher.answer(Op::uninstallLevel,
                                  {QCborValue(u"Level is busy. Try again in a minute."_s)});
    // First round: the question is asked and declined, so the agent must not receive anything.
    confirmUninstalls = false;
    show();
    ManagementSection* section = overview()->management();
    click(named<QAbstractButton>(section, u"level:Uninstall Level"_s));
    settleEvents(100ms);
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(agentServer.dispatcher.count(Op::uninstallLevel), 0) << "cancelled: nothing sent";

    confirmUninstalls = true;
    click(named<QAbstractButton>(section, u"level:Uninstall Level"_s));
    // A refused uninstall has a state of its own, so the text below is shown as a failure and not
    // as Level's ordinary status.
    ASSERT_TRUE(runEventsUntil(
        [&] { return section->levelInstall().kind == LevelRowState::Kind::uninstallFailed; }));
    settleEvents(100ms);
    EXPECT_EQ(textOf(section, u"levelStatus"_s), u"Level is busy. Try again in a minute."_s);
    // Level is still there after the refusal, so there is nothing new for a survey to find.
    EXPECT_EQ(agentServer.dispatcher.count(Op::runManagementSurvey), 0);

    // Not for a person who is not an administrator: the row has nothing to offer then.
    administrator = false;
    // A new screen is made so that the host's answer about administrators is asked for again.
    // Level is still installed and running, so the absent row is due to the person's rights alone.
    screen.reset();
    settleEvents();
    show();
    EXPECT_FALSE(named(overview()->management(), u"levelRow"_s));
}

} // namespace
} // namespace olvane
