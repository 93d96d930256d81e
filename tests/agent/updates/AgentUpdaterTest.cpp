// AgentUpdater's answers to the framework, its install decision and its look for the app's
// process.
#include "agent/updates/AgentUpdater.h"

#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace olvane::agent::updates {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Phase = AgentUpdateStatus::Phase;

// The updater holds a pointer to this object, so a test can change who is at the console after the
// updater was made.
class SettableConsole final : public ConsoleUser
{
public:
    std::optional<ConsolePerson> current() const override { return person; }
    // Empty means nobody is at the console.
    std::optional<ConsolePerson> person;
};

/// A program that runs until killed, started from a given path.
class RunningProgram
{
public:
    // Copies sleep to the wanted path and starts it there, so the process's executable has that
    // path. This is what lets a test play the app, a copy of it elsewhere, or another program in
    // the bundle.
    explicit RunningProgram(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        // QFile::copy doesn't overwrite. When a test uses the same path again, the copy fails, and
        // the program left from the first time is started once more.
        QFile::copy(u"/bin/sleep"_s, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        // Ten minutes is far longer than a test needs, so the program ends when the destructor
        // kills it and not by itself.
        m_process.start(path, {u"600"_s});
        // Without this wait a test could look for the process before it exists and take the app
        // for not running.
        m_process.waitForStarted();
    }
    ~RunningProgram()
    {
        m_process.kill();
        // Waits until the process is really gone, so a later look can't still find it and the
        // QProcess isn't destroyed while its program runs.
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// GoogleTest builds a new fixture for each test, so folder, clock, log and console start fresh
// there. Rows of a table inside one test share them.
class AgentUpdaterTest : public ::testing::Test
{
protected:
    AgentUpdaterTest()
    {
        QDir().mkpath(bundle() + u"/Contents/MacOS"_s);
        // By default a person is at the console, which lets a ready update install at once. Tests
        // that need it to wait take the person away or start the app first.
        console.person = ConsolePerson{1000, u"ada"_s};
    }

    // The temporary folder's path is made canonical because a running program is found by its real
    // path. With a link left in it, the app's own process would not compare equal.
    QString bundle() const
    {
        return QFileInfo(dir.path()).canonicalFilePath() + u"/opt/olvane/Olvane.app"_s;
    }

    // The setup holds plain pointers to the fixture's members, so the updater must not outlive the
    // fixture. As a local of a test body it is gone before they are.
    std::unique_ptr<AgentUpdater> makeUpdater()
    {
        AgentUpdater::Setup setup;
        setup.bundlePath = bundle();
        setup.console = &console;
        setup.clock = &clock;
        return std::make_unique<AgentUpdater>(std::move(setup));
    }

    // Both version fields get the same text, so one string serves for the status and for the log
    // line.
    static AppcastItem item(const QString& display, bool informationOnly = false)
    {
        AppcastItem found;
        found.version = display;
        found.displayVersion = display;
        found.informationOnly = informationOnly;
        return found;
    }

    olvane::test::TempDir dir;
    olvane::test::FakeClock clock;
    olvane::test::LogCapture logs;
    SettableConsole console;
};

/// What the framework saw of one callback.
struct Answers
{
    int acknowledged = 0;
    // Keeps every answer in order, so a reply given twice shows up as a second entry.
    std::vector<UpdateChoice> choices;
};

// One callback or a short run of them, with what must follow. The status is given as a change to
// the one before, so a field that a row doesn't mention must stay as it was.
struct CallbackCase
{
    const char* name;
    // The clock is passed in because the row for a finished cycle has to move time before its
    // callback.
    std::function<void(AgentUpdater&, Answers&, olvane::test::FakeClock&)> call;
    std::function<AgentUpdateStatus(AgentUpdateStatus)> expected;
    int acknowledged;
    std::vector<UpdateChoice> choices;
    /// A log line that must be there, or none.
    QString line;
};

// Starting from a failed cycle shows what each callback leaves alone as well as what it sets. From
// an empty status, a field wrongly cleared would look the same as one never touched.
TEST_F(AgentUpdaterTest, EachCallbackChangesTheStatusAsDocumented)
{
    // Each case starts from a status with every field set: a failed cycle for 2.0.
    const QDateTime checkedAt = clock.wallNow();
    // The callback made here keeps a reference to the Answers, which therefore has to live for as
    // long as the updater might call it. In the loop below both belong to the same row.
    const auto acknowledge = [](Answers& answers) {
        return [&answers] { ++answers.acknowledged; };
    };
    const auto reply = [](Answers& answers) {
        return [&answers](UpdateChoice choice) { answers.choices.push_back(choice); };
    };
    const CallbackCase cases[] = {
        {"a person's check",
         [](AgentUpdater& u, Answers&, olvane::test::FakeClock&) {
             // Only the phase moves. The version and message of the failed cycle stay visible
             // while the new check runs.
             u.showUserInitiatedUpdateCheck();
         },
         [](AgentUpdateStatus s) {
             s.phase = Phase::checking;
             return s;
         },
         0,
         {},
         {}},
        {"an update found",
         [&](AgentUpdater& u, Answers& a, olvane::test::FakeClock&) {
             // The install answer is given at once, without asking anybody, but the phase stays
             // failed. Only the start of the download or a later step changes it.
             u.showUpdateFound(item(u"3.0"_s), reply(a));
         },
         [](AgentUpdateStatus s) {
             s.version = u"3.0"_s;
             return s;
         },
         0,
         {UpdateChoice::install},
         u"Update found: 3.0"_s},
        {"an information-only update",
         [&](AgentUpdater& u, Answers& a, olvane::test::FakeClock&) {
             // An item that only informs is dismissed, and its 4.0 doesn't reach the status: the
             // version stays 2.0 and nothing is logged.
             u.showUpdateFound(item(u"4.0"_s, true), reply(a));
         },
         [](AgentUpdateStatus s) { return s; },
         0,
         {UpdateChoice::dismiss},
         {}},
        {"no update found",
         [&](AgentUpdater& u, Answers& a, olvane::test::FakeClock&) {
             // The framework waits for the acknowledgement, so it must come exactly once. The text
             // "up to date" isn't kept as a message, and the earlier "boom" stays.
             u.showUpdateNotFound(u"up to date"_s, acknowledge(a));
         },
         [](AgentUpdateStatus s) {
             s.phase = Phase::idle;
             return s;
         },
         1,
         {},
         {}},
        {"an updater error",
         [&](AgentUpdater& u, Answers& a, olvane::test::FakeClock&) {
             u.showUpdaterError(u"The feed was gone"_s, acknowledge(a));
         },
         [](AgentUpdateStatus s) {
             // The version found by an earlier cycle is not this failure's.
             s.phase = Phase::failed;
             s.version.reset();
             s.message = u"The feed was gone"_s;
             return s;
         },
         1,
         {},
         u"Update failed: The feed was gone"_s},
        {"an update found, then its download failed",
         [&](AgentUpdater& u, Answers& a, olvane::test::FakeClock&) {
             // Here 3.0 was found in the same cycle that fails, so the version stays beside the
             // message. In the row before, the 2.0 came from a cycle already finished, and the
             // failure drops it.
             u.showUpdateFound(item(u"3.0"_s), reply(a));
             u.showUpdaterError(u"The download was cut"_s, acknowledge(a));
         },
         [](AgentUpdateStatus s) {
             s.phase = Phase::failed;
             s.version = u"3.0"_s;
             s.message = u"The download was cut"_s;
             return s;
         },
         1,
         {UpdateChoice::install},
         u"Update failed: The download was cut"_s},
        {"fetching started",
         [](AgentUpdater& u, Answers&, olvane::test::FakeClock&) { u.showDownloadInitiated(); },
         [](AgentUpdateStatus s) {
             s.phase = Phase::downloading;
             return s;
         },
         0,
         {},
         {}},
        {"installing",
         [](AgentUpdater& u, Answers&, olvane::test::FakeClock&) {
             u.showInstallingUpdate(false, [] {});
         },
         [](AgentUpdateStatus s) {
             s.phase = Phase::installing;
             return s;
         },
         0,
         {},
         {}},
        {"installed",
         [&](AgentUpdater& u, Answers& a, olvane::test::FakeClock&) {
             u.showUpdateInstalledAndRelaunched(false, acknowledge(a));
         },
         [](AgentUpdateStatus s) {
             // Success clears the version and the message, while the time of the last check and
             // the last outcome carry over.
             return AgentUpdateStatus{Phase::idle, std::nullopt, s.lastChecked, std::nullopt,
                                      s.lastOutcome};
         },
         1,
         {},
         {}},
        {"dismiss after a failure",
         [](AgentUpdater& u, Answers&, olvane::test::FakeClock&) { u.dismissUpdateInstallation(); },
         [](AgentUpdateStatus s) { return s; },
         0,
         {},
         {}},
        {"dismiss after fetching started",
         [](AgentUpdater& u, Answers&, olvane::test::FakeClock&) {
             // Once a download has begun, a dismiss returns to idle and forgets the version. In
             // the row before, the same call after a failure changes nothing, so the failure stays
             // readable.
             u.showDownloadInitiated();
             u.dismissUpdateInstallation();
         },
         [](AgentUpdateStatus s) {
             s.phase = Phase::idle;
             s.version.reset();
             return s;
         },
         0,
         {},
         {}},
        {"a cycle finished",
         [](AgentUpdater& u, Answers&, olvane::test::FakeClock& c) {
             // The ten seconds make the new check time differ from the old one, 10 seconds after
             // checkedAt. The error text given here isn't stored; a failure's message comes
             // through showUpdaterError.
             c.advance(10s);
             u.updateCycleFinished(UpdateCheck::updatesInBackground, u"failed"_s);
         },
         [&](AgentUpdateStatus s) {
             s.lastChecked = checkedAt.addSecs(10);
             return s;
         },
         0,
         {},
         {}},
    };
    for (const CallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own clock, so the time moved in one doesn't reach another. It starts at
        // the same wall time as the fixture's clock, which is why checkedAt can be used for every
        // row.
        olvane::test::FakeClock caseClock;
        clock.advance(0s);
        AgentUpdater::Setup setup;
        setup.bundlePath = bundle();
        setup.console = &console;
        setup.clock = &caseClock;
        AgentUpdater updater(std::move(setup));
        Answers ignored;
        // The order matters: the found item gives the version, the error gives the phase and
        // message and keeps that version, and the finished cycle gives the check time.
        updater.showUpdateFound(item(u"2.0"_s), [](UpdateChoice) {});
        updater.showUpdaterError(u"boom"_s, [] {});
        updater.updateCycleFinished(UpdateCheck::updates, u"boom"_s);
        const AgentUpdateStatus before = updater.status();
        // The values stand in the order phase, version, last check, message, last outcome. If the
        // start isn't as described, the row ends here instead of reporting a wrong difference.
        ASSERT_EQ(before, (AgentUpdateStatus{Phase::failed, u"2.0"_s, checkedAt, u"boom"_s, {}}));
        // The setup itself logs a found update and a failure. Without clearing them, the rows that
        // expect silence would fail.
        logs.sink().clear();

        Answers answers;
        c.call(updater, answers, caseClock);
        EXPECT_EQ(updater.status(), c.expected(before));
        EXPECT_EQ(answers.acknowledged, c.acknowledged);
        EXPECT_EQ(answers.choices, c.choices);
        // A row with a line accepts others beside it; a row without one demands that nothing was
        // logged under "updates".
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logs.messages(u"updates"_s).contains(c.line)) << c.line.toStdString();
        } else {
            EXPECT_TRUE(logs.messages(u"updates"_s).isEmpty());
        }
    }
}

// A ready update that waits is stronger than the news of a later check: neither "no update" nor a
// dismiss may take it back to idle.
TEST_F(AgentUpdaterTest, AWaitingInstallHoldsItsPhaseAgainstNoUpdateAndDismiss)
{
    // With nobody there the reply is kept instead of answered, which is the state this test is
    // about.
    console.person.reset();
    const auto updater = makeUpdater();
    updater->showUpdateFound(item(u"2.0"_s), [](UpdateChoice) {});
    std::vector<UpdateChoice> answered;
    updater->showReadyToInstallAndRelaunch(
        [&](UpdateChoice choice) { answered.push_back(choice); });
    EXPECT_EQ(updater->status().phase, Phase::readyToInstall);
    EXPECT_TRUE(logs.messages(u"updates"_s).contains(u"Update 2.0 ready to install"_s));

    int acknowledged = 0;
    // The callback must still be acknowledged although the status ignores the news, or the
    // framework would go on waiting.
    updater->showUpdateNotFound(u"up to date"_s, [&] { ++acknowledged; });
    updater->dismissUpdateInstallation();
    // Compares the whole status: 2.0 is still there, and the check time is empty because no cycle
    // was finished.
    EXPECT_EQ(updater->status(), (AgentUpdateStatus{Phase::readyToInstall, u"2.0"_s, {}, {}, {}}));
    EXPECT_EQ(acknowledged, 1);
    EXPECT_TRUE(answered.empty()) << "nobody at the console: nothing installs";
    // Nobody at the console: the app's request is refused too.
    EXPECT_FALSE(updater->installNow());
    // The refused request hasn't used up the stored reply, so a later one can still install.
    EXPECT_TRUE(updater->installWaiting());
}

// One state of console, app and time at the moment the timer runs, and whether the update must
// then install.
struct DecisionCase
{
    const char* name;
    // Empty is nobody. "loginwindow" and an empty name are reported by the console but don't count
    // as a person, so they must hold the install back as well.
    std::optional<QString> consoleName;
    bool appRunning;
    /// How long after the update became ready the timer runs: on every clock, and on the wall
    /// clock alone (someone set it ahead).
    Duration waited;
    Duration wallSetAhead;
    bool installs;
};

// A person is always needed. Given one, the update installs when the app isn't running, or when it
// has waited more than a day: 86400 seconds is still too short, 86401 is enough. Without a person
// even two days change nothing.
TEST_F(AgentUpdaterTest, TheTimerInstallsOnlyForAPersonAtTheConsoleWhenTheAppIsGoneOrADayHasPassed)
{
    // In the row with the clock set ahead, the wall clock shows over two days but only 900 seconds
    // have passed. No install follows, so the wait isn't measured on the wall clock.
    const DecisionCase cases[] = {
        {"a person, the app not running", u"ada"_s, false, 900s, 0s, true},
        {"a person, the app running", u"ada"_s, true, 900s, 0s, false},
        {"a person, the app running, exactly a day", u"ada"_s, true, 86400s, 0s, false},
        {"a person, the app running, a day and a second", u"ada"_s, true, 86401s, 0s, true},
        {"a person, the app running, the clock set two days ahead", u"ada"_s, true, 900s,
         std::chrono::hours(48), false},
        {"nobody, the app not running", std::nullopt, false, 900s, 0s, false},
        {"nobody, two days", std::nullopt, false, std::chrono::hours(48), 0s, false},
        {"the login window, the app not running", u"loginwindow"_s, false, 900s, 0s, false},
        {"an empty name", u""_s, false, 900s, 0s, false},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The updater is new for each row, but the clock is the fixture's and keeps the time of
        // earlier rows. The wait must therefore count from the moment of readiness.
        const auto updater = makeUpdater();
        // Ready while nobody is there, so that it waits.
        console.person.reset();
        std::vector<UpdateChoice> answered;
        updater->showUpdateFound(item(u"2.0"_s), [](UpdateChoice) {});
        updater->showReadyToInstallAndRelaunch(
            [&](UpdateChoice choice) { answered.push_back(choice); });
        // Makes sure the reply is still open, so an answer seen later can only come from the
        // timer's call.
        ASSERT_TRUE(answered.empty());

        // Declared inside the loop, so the program is killed at the end of its row and doesn't
        // count as the running app in the next.
        std::optional<RunningProgram> app;
        if (c.appRunning) {
            app.emplace(bundle() + u"/Contents/MacOS/Olvane"_s);
        }
        if (c.consoleName) {
            console.person = ConsolePerson{1000, *c.consoleName};
        }
        // Both come after the update became ready. The first moves every clock, the second the
        // wall clock alone.
        clock.advance(c.waited);
        clock.setWallBy(c.wallSetAhead);
        // start() was never called here, so no timer is running; this call takes the place of its
        // tick.
        updater->installPendingIfDue();
        // The whole list is compared, so a second install answer would fail as much as a missing
        // one.
        EXPECT_EQ(answered,
                  c.installs ? std::vector{UpdateChoice::install} : std::vector<UpdateChoice>{});
        EXPECT_EQ(updater->status().phase, c.installs ? Phase::installing : Phase::readyToInstall);
        // Installing uses up the stored reply, while a refusal leaves it waiting for the next
        // tick.
        EXPECT_EQ(updater->installWaiting(), !c.installs);
        console.person = ConsolePerson{1000, u"ada"_s};
    }
}

// The fixture's person is present and no app runs, so the answer is given inside
// showReadyToInstallAndRelaunch itself, with no timer and no request.
TEST_F(AgentUpdaterTest, AReadyUpdateInstallsAtOnceForAPersonWithoutTheApp)
{
    const auto updater = makeUpdater();
    updater->showUpdateFound(item(u"2.0"_s), [](UpdateChoice) {});
    std::vector<UpdateChoice> answered;
    updater->showReadyToInstallAndRelaunch(
        [&](UpdateChoice choice) { answered.push_back(choice); });
    EXPECT_EQ(answered, std::vector{UpdateChoice::install});
    EXPECT_EQ(updater->status(), (AgentUpdateStatus{Phase::installing, u"2.0"_s, {}, {}, {}}));
    EXPECT_TRUE(logs.messages(u"updates"_s).contains(u"Installing Olvane 2.0"_s));
    // The one reply was already used, so a further request has nothing to answer and must say so.
    EXPECT_FALSE(updater->installNow()) << "nothing waits any more";
}

// Two ready callbacks come 20 hours apart. After 40 hours the first would be over a day old, but
// the second is only 20 hours old, and that is the age that counts.
TEST_F(AgentUpdaterTest, TheAppsRequestInstallsWhileItRunsAndASecondReadyRestartsTheWait)
{
    // Started before the update is ready: with a person at the console, the running app is the
    // only thing that makes the update wait.
    RunningProgram app(bundle() + u"/Contents/MacOS/Olvane"_s);
    const auto updater = makeUpdater();
    std::vector<UpdateChoice> first;
    std::vector<UpdateChoice> second;
    updater->showReadyToInstallAndRelaunch([&](UpdateChoice choice) { first.push_back(choice); });
    clock.advance(std::chrono::hours(20));
    updater->showReadyToInstallAndRelaunch([&](UpdateChoice choice) { second.push_back(choice); });
    clock.advance(std::chrono::hours(20));
    updater->installPendingIfDue();
    EXPECT_TRUE(second.empty()) << "the wait began again with the second question";
    // A request from the app needs a person but not the app's absence or the day's wait. It
    // installs where the timer has just held back.
    EXPECT_TRUE(updater->installNow());
    // The second reply replaced the first, which is dropped without ever being answered.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector{UpdateChoice::install});
    EXPECT_EQ(updater->status().phase, Phase::installing);
    // No item was announced in this test, so the version is unknown and the log shows a question
    // mark in its place.
    EXPECT_TRUE(logs.messages(u"updates"_s).contains(u"Update ? ready to install"_s));
}

// Neither the file name nor being inside the bundle is enough; the full path of the executable has
// to be the bundle's Contents/MacOS/Olvane.
TEST_F(AgentUpdaterTest, OnlyTheBundlesOwnExecutableCountsAsTheAppRunning)
{
    const auto updater = makeUpdater();
    EXPECT_FALSE(updater->isAppRunning());
    {
        // Another copy of the app elsewhere, and a program of another name inside the bundle.
        RunningProgram elsewhere(dir.path() + u"/Other/Olvane.app/Contents/MacOS/Olvane"_s);
        RunningProgram agent(bundle() + u"/Contents/MacOS/olvane-agent"_s);
        EXPECT_FALSE(updater->isAppRunning());
    }
    // The two others were killed at the end of their block, so this program alone explains the new
    // answer.
    RunningProgram app(bundle() + u"/Contents/MacOS/Olvane"_s);
    EXPECT_TRUE(updater->isAppRunning());

    AgentUpdater::Setup outside;
    outside.console = &console;
    outside.clock = &clock;
    // The app is still running here, but an updater without a bundle path has no executable to
    // look for and answers no.
    EXPECT_FALSE(AgentUpdater(std::move(outside)).isAppRunning());
}

// Tells two ends apart: disabled when there is no bundle or no feed, failed when a feed is named
// but can't be used. In each of them no check is possible.
TEST_F(AgentUpdaterTest, StartWithoutABundleOrWithAnUnusableOneLeavesUpdatesOff)
{
    AgentUpdater::Setup outside;
    outside.console = &console;
    outside.clock = &clock;
    AgentUpdater none(std::move(outside));
    none.start();
    EXPECT_EQ(none.status(), (AgentUpdateStatus{Phase::disabled, {}, {}, {}, {}}));
    EXPECT_TRUE(logs.contains(LogPriority::error, u"Not inside an app bundle; updates disabled"_s));
    EXPECT_FALSE(none.canCheckForUpdates());
    EXPECT_FALSE(none.installNow());

    // The framework does not start: a bundle built without a feed has updates off, which is
    // no failure; a feed that cannot be used is one.
    const struct
    {
        const char* name;
        QByteArray infoPlist;
        Phase phase;
        QString message;
        bool errorLogged;
    } cases[] = {
        {"no feed", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>",
         Phase::disabled, u"The app bundle names no update feed"_s, false},
        {"a feed over http",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SUFeedURL</key>"
         "<string>http://updates.example/appcast.xml</string></dict></plist>",
         Phase::failed,
         u"The update feed's address isn't https: http://updates.example/appcast.xml"_s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows write the same file in the fixture's bundle, so it is truncated first to leave
        // nothing of the row before.
        QFile info(bundle() + u"/Contents/Info.plist"_s);
        ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
        info.write(c.infoPlist);
        // Closed before the updater starts, because the text might otherwise still sit in the
        // buffer and the updater would read an incomplete file.
        info.close();
        logs.sink().clear();
        const auto updater = makeUpdater();
        updater->start();
        EXPECT_EQ(updater->status().phase, c.phase);
        EXPECT_EQ(updater->status().message, c.message);
        // Compared with the flag, so the row without a feed also proves that this error was not
        // logged.
        EXPECT_EQ(logs.contains(LogPriority::error,
                                u"The update framework failed to start: "_s + c.message),
                  c.errorLogged);
        EXPECT_FALSE(updater->canCheckForUpdates());
        // A running install timer would sleep on this clock, so a count of zero shows that none
        // was left behind.
        EXPECT_EQ(clock.sleeperCount(), 0u) << "no install timer";
    }
}

} // namespace
} // namespace olvane::agent::updates
