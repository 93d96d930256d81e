// Tests of the settings screen's actions: the launch-at-login switch after a failed change, the
// opt-out it records, the tray preference, the reset's outcome once it is known, and the agent's
// rows (agent, updates, Level) against the real socket server with a scripted agent behind it.
#include "app/shell/AppSettingsScreen.h"

#include "app/core/OlvaneApp.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNToggle.h"
#include "app/monitor/SystemMonitor.h"
#include "app/shell/MainWindow.h"
#include "app/shell/OlvaneShell.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAgent.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using Status = LoginItems::Status;

// Login items kept in memory. A change that is made to fail still counts as a call but leaves the
// state alone, so a test can tell an attempt from an effect.
class CountingLoginItems final : public LoginItems
{
public:
    Status status() const override { return current; }
    Result<void> registerItem() override
    {
        ++calls;
        if (fail) {
            // The screen writes this message to the console, where the test for a failed change
            // looks for it word for word.
            return Error{u"denied"_s, u"Operation not permitted"_s};
        }
        current = Status::enabled;
        return {};
    }
    Result<void> unregisterItem() override
    {
        ++calls;
        if (fail) {
            return Error{u"denied"_s, u"Operation not permitted"_s};
        }
        current = Status::notRegistered;
        return {};
    }

    Status current = Status::notRegistered;
    bool fail = false;
    int calls = 0;
};

// The app shares its defaults and login items with the fixture, so a test can check what the app
// stored or called without going through the screen.
class AppSettingsScreenTest : public ::testing::Test
{
protected:
    AppSettingsScreenTest()
    {
        OlvaneApp::Parts parts;
        parts.defaults = defaults;
        parts.loginItems = items;
        parts.makeAuthService = test::signedOutAuthService(dir.file(u"missing-config.plist"_s));
        app = std::make_unique<OlvaneApp>(std::move(parts));
    }

    // These members are ready before the constructor's body builds the app from them, although
    // they stand below it. The console is captured by then too, so lines logged while the app is
    // built would show up as well.
    test::TempDir dir;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    std::shared_ptr<CountingLoginItems> items = std::make_shared<CountingLoginItems>();
    std::unique_ptr<OlvaneApp> app;
    test::ConsoleCapture console;
};

// Putting the switch back after a failure changes its state once more. If the screen took that for
// a wish of the person, it would call the login items a second time, which the count of 1 rules
// out.
TEST_F(AppSettingsScreenTest, AFailedLaunchAtLoginChangeRestoresTheSwitchWithoutASecondCall)
{
    AppSettingsScreen screen(*app, {});
    EXPECT_FALSE(screen.launchAtLoginToggle()->isChecked());
    items->fail = true;
    screen.launchAtLoginToggle()->click();
    EXPECT_EQ(items->calls, 1);
    EXPECT_FALSE(screen.launchAtLoginToggle()->isChecked());
    // Compares the whole captured output, so an additional line would fail the test as well as a
    // missing one.
    EXPECT_EQ(console.lines(),
              QStringList{u"[Settings] \u26A0\uFE0F Launch-at-login change failed: Operation not "
                          u"permitted"_s});
    // The opt-out is recorded when the person switches the item off, and a failed attempt to
    // switch it on must not look like that.
    EXPECT_FALSE(app->loginItems().optedOut());

    items->fail = false;
    screen.launchAtLoginToggle()->click();
    EXPECT_EQ(items->current, Status::enabled);
    // The first click succeeded in registering, so this one unregisters; together with the failed
    // attempt that makes three calls.
    screen.launchAtLoginToggle()->click();
    EXPECT_EQ(items->current, Status::notRegistered);
    EXPECT_TRUE(app->loginItems().optedOut());
    EXPECT_EQ(items->calls, 3);
}

TEST_F(AppSettingsScreenTest, TheTraySwitchWritesThePreference)
{
    // The shell owns the tray icon, so it has to exist for the test to see the icon go when the
    // preference changes.
    OlvaneShell shell(*app);
    AppSettingsScreen screen(*app, {});
    // Nothing is stored yet, so the tray is on by default.
    EXPECT_TRUE(screen.showInMenuBarToggle()->isChecked());
    screen.showInMenuBarToggle()->click();
    EXPECT_EQ(defaults->boolValue(OlvaneApp::kShowInMenuBarKey), false);
    EXPECT_FALSE(app->showInMenuBar());
    EXPECT_EQ(shell.trayIcon(), nullptr);
}

// The outcome must be shown while the key ring is still busy. The deletion is held open, the text
// is checked, and then the deletion is let go to see that its end changes nothing on the screen.
TEST_F(AppSettingsScreenTest, TheResetRecordsItsSuccessAndSaysSoWithoutWaitingForTheKeyRing)
{
    struct Case
    {
        const char* name;
        bool configured;
        QString shown;
    };
    const Case cases[] = {
        {"configured", true, AppSettingsScreen::kResetDone},
        {"not configured", false, AppSettingsScreen::kResetNotConfigured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettingsScreen screen(*app, {});
        // A key ring that takes an hour to answer, and may keep an item in the end.
        auto gate = std::make_shared<CancellationSource>();
        // Set when the deletion has come to its end, so a false value shows that the text appeared
        // earlier.
        bool deleted = false;
        std::vector<QString> order;
        screen.resetParts.deviceID = [&order]() -> std::optional<QString> {
            order.push_back(u"read"_s);
            return u"dev-1"_s;
        };
        // No task at all is how this part says that enrolment is not configured. The flag is
        // copied and the gate is shared, so neither depends on this loop's variables.
        screen.resetParts.clearEnrolment = [&, configured = c.configured,
                                            gate]() -> std::optional<QCoro::Task<>> {
            if (!configured) {
                return std::nullopt;
            }
            order.push_back(u"clear"_s);
            // The inner coroutine takes what it needs as parameters, which are copied into its
            // frame. Captures would live in the lambda object, a temporary that is gone before the
            // hour's sleep resumes.
            return [](std::shared_ptr<CancellationSource> wait, bool* done) -> QCoro::Task<> {
                // This sleep is on the real clock, so it is the cancelled gate that ends it during
                // the test.
                co_await Clock::system().sleep(std::chrono::hours(1), wait->token());
                *done = true;
            }(gate, &deleted);
        };
        std::vector<std::optional<QString>> recorded;
        screen.resetParts.record = [&](std::optional<QString> device) {
            recorded.push_back(device);
        };
        // Started without waiting for its end, since it is still held by the key ring when the
        // text is checked.
        auto running = test::start(screen.resetRegistration());
        test::settleEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(screen.resetDescription()->text(), c.shown);
        EXPECT_FALSE(deleted);
        if (c.configured) {
            // The id has to be read first because clearing the enrolment may delete it, and the
            // record needs it afterwards.
            EXPECT_EQ(order, (std::vector<QString>{u"read"_s, u"clear"_s}))
                << "the registration is read before anything is cleared";
            EXPECT_EQ(recorded, (std::vector<std::optional<QString>>{u"dev-1"_s}));
        } else {
            // Without a configuration there was nothing to reset, so no success is recorded.
            EXPECT_TRUE(recorded.empty());
        }
        // Lets the deletion finish and then waits for the reset, because both still refer to
        // locals of this round such as `deleted` and `order`.
        gate->cancel();
        test::finish(running);
        // With no configuration the deleting task was not created, so the flag stays false even
        // after the gate opens.
        EXPECT_EQ(deleted, c.configured);
        EXPECT_EQ(screen.resetDescription()->text(), c.shown);
        EXPECT_TRUE(screen.resetButton()->isEnabled());
    }
}

using Kind = AgentManager::Mode::Kind;
using Phase = AgentUpdateStatus::Phase;
using Op = AgentOperation;

/// The settings screen of an app whose agent client talks to the real socket server, behind
/// which a scripted agent answers with the status the test sets.
class AgentSettingsTest : public ::testing::Test
{
protected:
    AgentSettingsTest()
    {
        EXPECT_TRUE(agent.ok);
        // The unit file has to be there before the manager is made, or its first look would find
        // no agent installed.
        setInstalled(true);
        // Reads `statusReply` at the time of each call, so a test changes the agent's state by
        // replacing those bytes and refreshing.
        agent.dispatcher.handlers[Op::getStatus] = [this](const AgentCall& call) {
            call.replier.reply({QCborValue(statusReply)});
        };
        AgentManager::Setup setup;
        setup.socketPath = agent.socketPath();
        setup.unitPath = unitPath();
        // The server runs inside the test process, so its end of the socket belongs to the same
        // user.
        setup.peerPolicy = {static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
        setup.defaults = defaults;
        setup.clock = &clock;
        setup.watchActivation = false;
        manager = std::make_shared<AgentManager>(std::move(setup));
        // Waits for the first answer, so that a screen built by a test starts from a known mode
        // and not from the moment before the status arrived.
        EXPECT_TRUE(test::runEventsUntil([&] { return manager->mode().kind != Kind::unknown; }));

        OlvaneApp::Parts parts;
        parts.defaults = defaults;
        // Keeps the app away from the desktop's real login items; these tests do not look at it.
        parts.loginItems = std::make_shared<CountingLoginItems>();
        // App and fixture hold the same manager, so a refresh by the test reaches the app's
        // screens and menus.
        parts.agent = manager;
        parts.clock = &clock;
        parts.makeAuthService = test::signedOutAuthService(dir.file(u"missing-config.plist"_s));
        app = std::make_unique<OlvaneApp>(std::move(parts));
    }

    // A status with an idle update and user id 0 unless told otherwise. The screen adds "as root"
    // for 0 and leaves it out for a user id such as 1000.
    static AgentStatus running(AgentUpdateStatus update = {}, std::uint32_t uid = 0)
    {
        AgentStatus status;
        status.version = u"3.1"_s;
        status.build = u"310"_s;
        status.uid = uid;
        status.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        status.update = std::move(update);
        return status;
    }

    QString unitPath() const { return dir.file(u"net.olvane.agent.service"_s); }
    // Creates or removes the file alone. The manager learns of it at the next refresh.
    void setInstalled(bool installed)
    {
        if (installed) {
            QFile unit(unitPath());
            ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
        } else {
            QFile::remove(unitPath());
        }
    }
    // Changes what the agent will answer from now on; what the screen shows stays the same until a
    // refresh reads it.
    void setStatus(const AgentStatus& status) { statusReply = *encodeAgentStatus(status); }
    /// Reads the status again and waits for the mode it gives.
    void refresh()
    {
        bool changed = false;
        // Connected before the refresh is asked for, so a change announced at once is not missed.
        // It waits for that signal, so a refresh that brings no such signal fails here.
        auto c =
            QObject::connect(manager.get(), &AgentManager::modeChanged, [&] { changed = true; });
        manager->refresh();
        EXPECT_TRUE(test::runEventsUntil([&] { return changed; }));
        // The lambda refers to the local `changed`, so the connection must not outlive this call.
        QObject::disconnect(c);
        // Gives the widgets that follow the manager a moment to take up the new mode.
        test::settleEvents(std::chrono::milliseconds(20));
    }
    int calls(Op op) const { return agent.dispatcher.count(op); }

    test::TestAgent agent;
    test::TempDir dir;
    test::FakeClock clock;
    test::ConsoleCapture console;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    QByteArray statusReply = *encodeAgentStatus(running());
    // Declared after the agent, the folder and the clock, so it is destroyed before them.
    std::shared_ptr<AgentManager> manager;
    std::unique_ptr<OlvaneApp> app;
};

// Runs every case on one screen, so the rows have to follow each change while they are shown and
// not just read the state when they are built.
TEST_F(AgentSettingsTest, TheAgentAndUpdatesRowsFollowWhatTheAgentReports)
{
    AppSettingsScreen screen(*app, {});
    // Counted from the test's virtual clock, which the app uses too and which stands still here,
    // so the text says "2 hrs ago" on each run.
    const QDateTime twoHoursAgo = clock.wallNow().addSecs(-2 * 3600);
    struct Case
    {
        const char* name;
        bool installed;
        std::optional<AgentStatus> status; // none: an answer that does not decode
        QString agentText;
        QString badge;
        QString updates;
        bool checkEnabled;
        // The restart button and the check button share one place: a ready update shows the first,
        // every other state the second.
        bool restartShown;
    };
    const QString runningRoot = u"Running for all users (v3.1, as root). Olvane keeps reporting "
                                u"when nobody's logged in."_s;
    const Case cases[] = {
        {"idle, checked before", true,
         running({Phase::idle, u"3.1"_s, twoHoursAgo, std::nullopt, std::nullopt}), runningRoot,
         u"Running"_s, u"Olvane is up to date. Last checked 2 hrs ago."_s, true, false},
        {"as a person", true, running({}, 1000),
         u"Running for all users (v3.1). Olvane keeps reporting when nobody's logged in."_s,
         u"Running"_s, u"Olvane is up to date."_s, true, false},
        {"checking", true,
         running({Phase::checking, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
         runningRoot, u"Running"_s, u"Checking for updates\u2026"_s, false, false},
        {"downloading", true,
         running({Phase::downloading, u"3.2"_s, std::nullopt, std::nullopt, std::nullopt}),
         runningRoot, u"Running"_s, u"Downloading Olvane 3.2\u2026"_s, false, false},
        {"ready", true,
         running({Phase::readyToInstall, u"3.2"_s, std::nullopt, std::nullopt, std::nullopt}),
         runningRoot, u"Running"_s,
         u"Olvane 3.2 is ready. It installs when Olvane next quits, or within a day."_s, true,
         true},
        {"installing", true,
         running({Phase::installing, u"3.2"_s, std::nullopt, std::nullopt, std::nullopt}),
         runningRoot, u"Running"_s, u"Installing Olvane 3.2\u2026"_s, false, false},
        {"failed without a message", true,
         running({Phase::failed, std::nullopt, twoHoursAgo, std::nullopt, std::nullopt}),
         runningRoot, u"Running"_s,
         u"The last update check failed: unknown error. Last checked 2 hrs ago."_s, true, false},
        {"failed", true,
         running({Phase::failed, std::nullopt, std::nullopt, u"no network"_s, std::nullopt}),
         runningRoot, u"Running"_s, u"The last update check failed: no network."_s, true, false},
        {"disabled", true,
         running({Phase::disabled, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
         runningRoot, u"Running"_s, u"Automatic updates are off for this copy of Olvane."_s, false,
         false},
        {"not answering", true, std::nullopt,
         u"Installed but not running. If its service is stopped, start it again (systemctl "
         u"start net.olvane.agent), or ask your IT team."_s,
         u"Not running"_s, u"Updates are installed by the background agent, which isn't running."_s,
         false, false},
        {"not installed", false, running(),
         u"Not installed. Install Olvane with the installer from olvane.com to keep it "
         u"reporting for every user."_s,
         u"Not installed"_s,
         u"Updates are installed by the background agent, which isn't running."_s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setInstalled(c.installed);
        if (c.status) {
            setStatus(*c.status);
        } else {
            // The agent is installed and answers, but with bytes that are no status. The screen
            // must treat it like an agent that does not run.
            statusReply = QByteArray("not a status");
        }
        refresh();
        // Compared as std::string because googletest prints that as readable text when the
        // comparison fails.
        EXPECT_EQ(screen.agentDescription()->text().toStdString(), c.agentText.toStdString());
        EXPECT_EQ(screen.agentBadge()->label(), c.badge);
        EXPECT_EQ(screen.updatesDescription()->text().toStdString(), c.updates.toStdString());
        // The screen itself is not shown in this test, so isVisible would be false for its
        // children. isVisibleTo asks whether the button would show if the screen did.
        EXPECT_EQ(screen.restartNowButton()->isVisibleTo(&screen), c.restartShown);
        EXPECT_EQ(screen.checkNowButton()->isVisibleTo(&screen), !c.restartShown);
        // The enabled state matters while the check button is on show; a ready update hides it.
        if (!c.restartShown) {
            EXPECT_EQ(screen.checkNowButton()->isEnabled(), c.checkEnabled);
        }
    }
}

TEST_F(AgentSettingsTest, CheckNowAndRestartNowAskTheAgent)
{
    agent.dispatcher.answer(Op::checkForUpdates, {QCborValue(true)});
    agent.dispatcher.answer(Op::installUpdateNow, {QCborValue(true)});
    AppSettingsScreen screen(*app, {});
    // The fixture's status is idle, a state in which the button is enabled and the click reaches
    // the agent.
    screen.checkNowButton()->click();
    EXPECT_TRUE(test::runEventsUntil([&] { return calls(Op::checkForUpdates) == 1; }));

    // The restart button needs an update that is ready to install, so the agent's answer changes
    // before it is clicked.
    setStatus(running({Phase::readyToInstall, u"3.2"_s, std::nullopt, std::nullopt, std::nullopt}));
    refresh();
    // Counted after the refresh, so a higher number later means that the click itself led to a new
    // status read.
    const int reads = calls(Op::getStatus);
    screen.restartNowButton()->click();
    EXPECT_TRUE(test::runEventsUntil([&] { return calls(Op::installUpdateNow) == 1; }));
    // The row follows the phase the agent reports next.
    EXPECT_TRUE(test::runEventsUntil([&] { return calls(Op::getStatus) > reads; }));
}

TEST_F(AgentSettingsTest, AConfirmedResetMakesTheAgentDropItsCredentialAndTellsTheApp)
{
    agent.dispatcher.answer(Op::clearDeviceCredential, {QCborValue(true)});
    AppSettingsScreen screen(*app, {});
    // Enrolment counts as configured, but clearing it does nothing, so the test leaves the secret
    // store alone. The inner lambda is called at once to make the task.
    screen.resetParts.clearEnrolment = []() -> std::optional<QCoro::Task<>> {
        return []() -> QCoro::Task<> { co_return; }();
    };
    screen.resetParts.record = [](std::optional<QString>) {};
    // The notice is shared by the whole process, so the spy is set up right before the steps whose
    // one notice it counts.
    QSignalSpy notices(&EnrollmentNotice::shared(), &EnrollmentNotice::olvaneEnrollmentDidChange);
    const int reads = calls(Op::getStatus);

    // Cancel leaves everything as it was.
    screen.resetButton()->click();
    ASSERT_NE(screen.confirmation(), nullptr);
    EXPECT_EQ(screen.confirmation()->text(), u"Reset this computer's registration?"_s);
    // A cancelled reset must not reach the agent. The short wait gives a wrongly sent request time
    // to arrive before the count is checked.
    screen.confirmation()->cancelButton()->click();
    test::settleEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(calls(Op::clearDeviceCredential), 0);

    screen.resetButton()->click();
    ASSERT_NE(screen.confirmation(), nullptr);
    screen.confirmation()->actionButton()->click();
    // The notice is the last step of the reset, so once it has come the agent must already have
    // dropped its credential and given its status again.
    EXPECT_TRUE(test::runEventsUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(calls(Op::clearDeviceCredential), 1);
    // The agent's status is read again before the app is told.
    EXPECT_GT(calls(Op::getStatus), reads);
    EXPECT_EQ(screen.resetDescription()->text(), AppSettingsScreen::kResetDone);
}

TEST_F(AgentSettingsTest, SignOutAsksInTheDesignsDialog)
{
    int signOuts = 0;
    AppSettingsScreen screen(*app, [&] { ++signOuts; });
    // Cancel comes first, so the count is 0 after the first round and 1 after the second; a cancel
    // that signed out would show at once.
    for (const bool confirm : {false, true}) {
        screen.signOutButton()->click();
        OVNConfirmDialog* dialog = screen.confirmation();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->text(), u"Sign out of Olvane?"_s);
        EXPECT_EQ(dialog->actionButton()->text(), u"Sign out"_s);
        (confirm ? dialog->actionButton() : dialog->cancelButton())->click();
        // The dialog goes away after some turns of the event loop. Waiting for that makes sure the
        // second round gets a new dialog and not the old one.
        EXPECT_TRUE(test::runEventsUntil([&] { return screen.confirmation() == nullptr; }));
        EXPECT_EQ(signOuts, confirm ? 1 : 0);
    }
}

TEST_F(AgentSettingsTest, TheLevelCardShowsLevelAndRemovesItThroughTheAgent)
{
    // Kept as a variable because the agent's handler below changes it when Level is removed.
    AgentStatus withLevel = running();
    withLevel.level.installed = true;
    withLevel.level.running = true;
    withLevel.level.version = u"2.1"_s;
    setStatus(withLevel);
    refresh();
    {
        // Without the setting for the test tools the card stays hidden, even with Level installed
        // and running. The block ends this screen before the setting is switched on and a second
        // screen is built.
        AppSettingsScreen hidden(*app, {});
        EXPECT_FALSE(hidden.levelCard()->isVisibleTo(&hidden));
    }
    defaults->setBool(AppSettingsScreen::kShowLevelTestToolsKey, true);
    AppSettingsScreen screen(*app, {});
    EXPECT_TRUE(screen.levelCard()->isVisibleTo(&screen));
    EXPECT_EQ(screen.levelDescription()->text(), u"Installed (2.1), running."_s);
    EXPECT_EQ(screen.levelBadge()->label(), u"Running"_s);
    EXPECT_TRUE(screen.uninstallLevelButton()->isEnabled());

    // The agent removes it and then reports it gone.
    agent.dispatcher.handlers[Op::uninstallLevel] = [&](const AgentCall& call) {
        // The status changes before the reply goes out, so the read that follows the reply already
        // finds Level gone. The other way round, the screen could show it as still installed.
        withLevel.level = {};
        setStatus(withLevel);
        // A null value is the answer for success here: the screen goes on to "Uninstalled Level."
        // after it.
        call.replier.reply({QCborValue(nullptr)});
    };
    screen.uninstallLevelButton()->click();
    ASSERT_NE(screen.confirmation(), nullptr);
    EXPECT_EQ(screen.confirmation()->text(), u"Uninstall Level from this computer?"_s);
    screen.confirmation()->actionButton()->click();
    // No events have run since the click, so this text comes from the click itself and not from
    // the agent. The button is off for the same time, which prevents a second request.
    EXPECT_EQ(screen.levelDescription()->text(), u"Uninstalling Level\u2026"_s);
    EXPECT_FALSE(screen.uninstallLevelButton()->isEnabled());
    // The final text needs the agent's answer over the socket. If it does not come in time, the
    // text that is there instead is printed with the failure.
    EXPECT_TRUE(test::runEventsUntil([&] {
        return screen.levelDescription()->text() == u"Uninstalled Level."_s;
    })) << screen.levelDescription()->text().toStdString();
    EXPECT_EQ(calls(Op::uninstallLevel), 1);
    EXPECT_EQ(screen.levelBadge()->label(), u"Not installed"_s);
    // With Level gone there is nothing left to uninstall, so the button stays off after the work
    // is done.
    EXPECT_FALSE(screen.uninstallLevelButton()->isEnabled());

    // Not running: no card.
    setInstalled(false);
    refresh();
    EXPECT_FALSE(screen.levelCard()->isVisibleTo(&screen));
}

// Takes the check command through the states of the agent, once in the tray's commands and once in
// the main window's menu. Both have to follow the same mode, and both have to open the same About
// dialog.
TEST_F(AgentSettingsTest, TheCommandsCheckForUpdatesWhileTheAgentCan)
{
    agent.dispatcher.answer(Op::checkForUpdates, {QCborValue(true)});
    // The tray's menu, and the main window's own, which is there with no tray at all.
    app->setShowInMenuBar(false);
    OlvaneShell shell(*app);
    shell.build();
    ASSERT_NE(shell.mainWindow(), nullptr);
    ASSERT_NE(shell.mainWindowMenu(), nullptr);
    // The window's own menu comes first in its menu bar.
    EXPECT_EQ(shell.mainWindow()->menuBar()->actions().value(0),
              shell.mainWindowMenu()->menuAction());
    EXPECT_EQ(shell.mainWindowMenu()->title(), u"Olvane"_s);
    const std::pair<const char*, QMenu*> menus[] = {{"tray", shell.commandsMenu()},
                                                    {"main window", shell.mainWindowMenu()}};
    // Runs on across both menus, as the agent's count does: 1 after the tray's turn and 2 after
    // the main window's.
    int asked = 0;
    for (const auto& [where, menu] : menus) {
        SCOPED_TRACE(where);
        // Finds a command by the text a person sees, and gives null when the menu has none with
        // that text.
        const auto named = [menu = menu](const QString& text) -> QAction* {
            for (QAction* action : menu->actions()) {
                if (action->text() == text) {
                    return action;
                }
            }
            return nullptr;
        };
        QAction* check = named(u"Check for Updates\u2026"_s);
        ASSERT_NE(check, nullptr);
        ASSERT_NE(named(u"About Olvane"_s), nullptr);
        ASSERT_NE(named(u"Settings\u2026"_s), nullptr);
        ASSERT_NE(named(u"Quit Olvane"_s), nullptr);
        // Idle at first, then failed as the tray's turn left it: a check may start.
        EXPECT_TRUE(check->isEnabled());
        // While a download is under way a second check makes no sense, so the command is off.
        setStatus(
            running({Phase::downloading, u"3.2"_s, std::nullopt, std::nullopt, std::nullopt}));
        refresh();
        EXPECT_FALSE(check->isEnabled());
        // Updates that are switched off leave nothing to check for, even though the agent runs and
        // answers.
        setStatus(
            running({Phase::disabled, std::nullopt, std::nullopt, u"no feed"_s, std::nullopt}));
        refresh();
        EXPECT_FALSE(check->isEnabled());
        // With no agent installed nobody could carry out the check.
        setInstalled(false);
        refresh();
        EXPECT_FALSE(check->isEnabled());
        // A failed check may be tried again, so the command comes back. This is also the state in
        // which the next menu starts its turn.
        setInstalled(true);
        setStatus(
            running({Phase::failed, std::nullopt, std::nullopt, u"no network"_s, std::nullopt}));
        refresh();
        // Triggering a disabled action has no effect in Qt, so going on would just end in a failed
        // wait below.
        ASSERT_TRUE(check->isEnabled());
        check->trigger();
        ++asked;
        EXPECT_TRUE(test::runEventsUntil([&] { return calls(Op::checkForUpdates) == asked; }));

        // About: the product's name, tagline and version in the design kit's dialog, once.
        named(u"About Olvane"_s)->trigger();
        OVNConfirmDialog* about = shell.aboutDialog();
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->kind(), OVNConfirmDialog::Kind::notice);
        EXPECT_EQ(about->text(), u"About Olvane"_s);
        EXPECT_EQ(about->informativeText(), OlvaneShell::aboutText());
        // Asking for About again while it is open must bring up the same dialog and not stack a
        // second one on top.
        named(u"About Olvane"_s)->trigger();
        EXPECT_EQ(shell.aboutDialog(), about);
        about->actionButton()->click();
        // The shell lets go of the closed dialog after some turns of the event loop, and the other
        // menu's turn needs it gone to open its own.
        EXPECT_TRUE(test::runEventsUntil([&] { return shell.aboutDialog() == nullptr; }));
    }
}

TEST_F(AgentSettingsTest, AnUpdateCheckIsAnsweredWithWhetherTheAgentStartedOne)
{
    // The handler holds a reference to this, so changing it below changes the agent's next answer
    // without a new handler.
    bool can = false;
    agent.dispatcher.handlers[Op::checkForUpdates] = [&](const AgentCall& call) {
        call.replier.reply({QCborValue(can)});
    };
    setStatus(running({Phase::disabled, std::nullopt, std::nullopt, u"no feed"_s, std::nullopt}));
    refresh();
    // The result has two layers. The outer one is empty if the call did not finish within 20 s,
    // the inner one if the agent gave no answer. Flattening both to none is fine here, since
    // either would differ from the expected false.
    EXPECT_EQ(test::finish(manager->checkForUpdatesAnswered(), 20s).value_or(std::nullopt),
              std::optional<bool>(false));
    can = true;
    EXPECT_EQ(test::finish(manager->checkForUpdatesAnswered(), 20s).value_or(std::nullopt),
              std::optional<bool>(true));
    EXPECT_EQ(calls(Op::checkForUpdates), 2);
    // An agent that is gone answers nothing.
    agent.dispatcher.handlers[Op::checkForUpdates] = [](const AgentCall& call) {
        call.replier.fail(u"gone"_s);
    };
    const std::optional<std::optional<bool>> gone =
        test::finish(manager->checkForUpdatesAnswered(), 20s);
    // Here the layers are kept apart: the call has to finish, and what it finishes with is no
    // answer. A call that hung would otherwise look the same as an agent that is gone.
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(*gone, std::nullopt);
}

TEST_F(AgentSettingsTest, LooksAsItsReferencePictures)
{
    // A ready update and a running Level, together with the setting below, bring the restart
    // button and the Level card into the picture.
    AgentStatus status =
        running({Phase::readyToInstall, u"3.2"_s, std::nullopt, std::nullopt, std::nullopt});
    status.level.installed = true;
    status.level.running = true;
    status.level.version = u"2.1"_s;
    setStatus(status);
    refresh();
    defaults->setBool(AppSettingsScreen::kShowLevelTestToolsKey, true);
    for (const auto preference : {OVNAppearancePreference::light, OVNAppearancePreference::dark}) {
        // Set before the screen is built, so the page and its dialog are made in the scheme they
        // are compared in.
        OVNAppearance::shared().setPreference(preference);
        const QString scheme = preference == OVNAppearancePreference::dark ? u"dark"_s : u"light"_s;
        // The settings page as the main window shows it at its smallest (900 x 600, less the
        // sidebar), whole.
        QWidget window;
        // Belongs to the window, which deletes it at the end of each round; the plain pointer
        // needs no delete.
        auto* screen = new AppSettingsScreen(*app, {}, &window);
        // A width of 660 leaves 240 of the window's 900 for the sidebar. The height of 1240 is
        // more than the window has, so the page fits in one picture without scrolling.
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, QSize(660, 1240)),
                                            u"settings-"_s + scheme));
        screen->resetButton()->click();
        OVNConfirmDialog* dialog = screen->confirmation();
        ASSERT_NE(dialog, nullptr);
        // The dialog is drawn by itself at the size it asks for, so its picture does not depend on
        // the page behind it.
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*dialog, dialog->sizeHint()),
                                            u"confirmation-"_s + scheme));
        // Closes the dialog without confirming, so no reset is started.
        dialog->reject();
    }
    // The appearance is shared by the whole process, and tests that run later expect the light
    // one.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
}

/// Stands in for the desktop's browser opener.
class LinkCatcher final : public QObject
{
    Q_OBJECT
public:
    // Qt finds the handler by its name at run time, so it has to be invokable and its class needs
    // the meta-object code included at the end of the file.
    Q_INVOKABLE void open(const QUrl& url) { opened.append(url); }
    QList<QUrl> opened;
};

TEST_F(AgentSettingsTest, PrivacyAndTermsLeaveTheirAddressReadable)
{
    LinkCatcher browser;
    // Takes over https addresses for the whole process, so that a click lands in the list and
    // opens no real browser.
    QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
    AppSettingsScreen screen(*app, {});
    // The address is hidden until one of the links has been used.
    EXPECT_FALSE(screen.linkAddress()->isVisibleTo(&screen));
    for (const auto& [label, address] :
         {std::pair{u"Privacy"_s, AppSettingsScreen::kPrivacyAddress},
          std::pair{u"Terms"_s, AppSettingsScreen::kTermsAddress}}) {
        SCOPED_TRACE(label.toStdString());
        // The buttons have no accessor of their own, so they are found by their label.
        for (OVNGhostButton* button : screen.findChildren<OVNGhostButton*>()) {
            if (button->text() == label) {
                button->click();
            }
        }
        EXPECT_EQ(browser.opened.last(), QUrl(address));
        EXPECT_TRUE(screen.linkAddress()->isVisibleTo(&screen));
        // The address stays on the page after the click, so it can still be read where no browser
        // opens. Other words may stand before it, hence the check of the end alone.
        EXPECT_TRUE(screen.linkAddress()->text().endsWith(address));
    }
    // The handler is registered for the whole process while the catcher lives on this test's
    // stack, so it has to be removed before the test returns.
    QDesktopServices::unsetUrlHandler(u"https"_s);
}

TEST(AppSettingsScreenTexts, DetailLineAndPlan)
{
    // The separator joins the two parts, and without a second part it is left out, so no line ends
    // in a dangling dot.
    EXPECT_EQ(AppSettingsScreen::detailLine(u"a@b.c"_s, u"Acme \u00B7 Company admin"_s),
              u"a@b.c \u00B7 Acme \u00B7 Company admin"_s);
    EXPECT_EQ(AppSettingsScreen::detailLine(u"a@b.c"_s, QString()), u"a@b.c"_s);
    // The plan's word is trimmed and given a capital: "  professional " becomes "Professional".
    // Unknown plans such as "gold" are treated the same way.
    EXPECT_EQ(AppSettingsScreen::planWord(u"  professional "_s), u"Professional"_s);
    EXPECT_EQ(AppSettingsScreen::planWord(u"gold"_s), u"Gold"_s);
    // An empty word and a missing one both give no plan, so the caller has one case to handle.
    EXPECT_EQ(AppSettingsScreen::planWord(u""_s), std::nullopt);
    EXPECT_EQ(AppSettingsScreen::planWord(std::nullopt), std::nullopt);
    // The notification status is always a state, never a bare dash.
    EXPECT_EQ(AppSettingsScreen::notificationsBadge(true),
              std::make_pair(u"Allowed"_s, OVNTone::ok));
    EXPECT_EQ(
        AppSettingsScreen::notificationsBadge(false),
        std::make_pair(u"Off \u2014 this desktop has no notification service"_s, OVNTone::warn));
}

} // namespace
} // namespace olvane

#include "AppSettingsScreenTest.moc"
