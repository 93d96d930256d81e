// Tests of the app's agent client against the real socket server on a temporary socket.
#include "app/agentlink/AgentManager.h"

#include "app/agentlink/ManagementSurveyStore.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/NetworkTransport.h"
#include "app/signin/OlvaneAuthService.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/TestAgent.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::finish;
using test::runEventsUntil;
using test::settleEvents;
using Kind = AgentManager::Mode::Kind;
using Op = AgentOperation;

// Fixed values throughout, so two calls with the same arguments give equal statuses. The tests
// depend on that when they compare a mode with a freshly made status, and when they expect no
// announcement for a repeated one.
AgentStatus makeStatus(bool hasCredential = false, std::optional<QString> deviceID = {})
{
    AgentStatus status;
    status.version = u"3.1"_s;
    status.build = u"310"_s;
    status.pid = 77;
    status.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    status.reporting.hasCredential = hasCredential;
    status.reporting.deviceID = std::move(deviceID);
    return status;
}

// The encoded result is unwrapped at once, so the status passed in must be one that can be
// encoded.
QByteArray bytesOf(const AgentStatus& status)
{
    return *encodeAgentStatus(status);
}

/// The real server with a scripted agent behind it, and a manager made of test parts.
struct Harness
{
    test::TestAgent agent;
    test::TempDir dir;
    test::FakeClock clock;
    test::ConsoleCapture console;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<AppEventQueue> events;
    /// What the agent answers to a status call: these bytes, when set.
    std::optional<QByteArray> statusReply = bytesOf(makeStatus());
    int quits = 0;
    int credentialChanges = 0;
    // Declared last and therefore destroyed first. The manager holds the clock's address and
    // callbacks into this object, so the clock, the event queue and the agent have to outlive it.
    std::unique_ptr<AgentManager> manager;

    Harness()
    {
        EXPECT_TRUE(agent.ok);
        install();
        events = std::make_unique<AppEventQueue>(dir.file(u"app-events.json"_s), &clock);
        // Looks at statusReply when a call arrives, not when the handler is set, so a test can
        // change the answer between two reads. The handler captures this, so the harness has to
        // stay where it was built.
        agent.dispatcher.handlers[Op::getStatus] = [this](const AgentCall& call) {
            // Without bytes no reply is sent, and the call stays open on the manager's side.
            if (statusReply) {
                call.replier.reply({QCborValue(*statusReply)});
            }
        };
    }

    QString unitPath() const { return dir.file(u"net.olvane.agent.service"_s); }
    // An empty file is enough, because its presence is what counts as installed. This is a
    // function of its own since ASSERT_TRUE returns from the function it is in, which a
    // constructor does not allow.
    void install()
    {
        QFile unit(unitPath());
        ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    }
    // The socket keeps listening after this. A test can thereby tell "not installed" from "not
    // responding", as the two depend on different things.
    void uninstall() { QFile::remove(unitPath()); }

    // The setup that the tests start from, and that start() lets them change before the manager
    // exists.
    AgentManager::Setup setup()
    {
        AgentManager::Setup s;
        s.socketPath = agent.socketPath();
        s.unitPath = unitPath();
        // The test agent runs in this same process, so the user expected at the other end of the
        // socket is the one running the tests.
        s.peerPolicy = {static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
        s.defaults = defaults;
        s.clock = &clock;
        // Hands out a plain pointer on each call; the queue still belongs to the harness.
        s.events = [this] { return events.get(); };
        s.bundlePath = u"/opt/olvane/Olvane.app"_s;
        s.quit = [this] { ++quits; };
        s.credentialChanged = [this] { ++credentialChanges; };
        s.watchActivation = false;
        return s;
    }

    /// A manager whose first status read has finished.
    AgentManager& start(std::function<void(AgentManager::Setup&)> tweak = {})
    {
        AgentManager::Setup s = setup();
        // Changes have to be made here, as the setup is moved into the manager, which reads the
        // status on its own as soon as it runs.
        if (tweak) {
            tweak(s);
        }
        manager = std::make_unique<AgentManager>(std::move(s));
        EXPECT_TRUE(runEventsUntil([&] { return manager->mode().kind != Kind::unknown; }));
        // The mode is set as soon as the first answer is taken. Work that follows from it, such as
        // the credential callback, may still be queued, and this lets it run before the test
        // looks.
        settleEvents();
        return *manager;
    }

    // Changes what the next read will be told; the manager knows nothing of it until it reads
    // again.
    void setStatus(const AgentStatus& status) { statusReply = bytesOf(status); }

    /// Reads the status through `refresh` and waits for its answer to be taken.
    void refresh()
    {
        // Counting the answers is the reliable sign here. Waiting for the mode to change would
        // hang on a status equal to the last one, and a failed read counts as answered too.
        const quint64 before = manager->readsAnswered();
        manager->refresh();
        EXPECT_TRUE(runEventsUntil([&] { return manager->readsAnswered() > before; }));
        settleEvents();
    }
};

// Runs each kind of answer through both ways of reading the status: the read that start() waits
// for, and refreshNow(), which also returns the status to its caller. Both must reach the same
// mode.
TEST(AgentManagerTest, ModeMachineFollowsEachKindOfStatusAnswer)
{
    struct Case
    {
        const char* name;
        bool installed;
        std::function<void(Harness&)> agent;
        Kind refreshMode;
        Kind refreshNowMode;
    };
    const QList<Case> cases{
        {"decodable status", true, [](Harness&) {}, Kind::running, Kind::running},
        {"empty bytes", true, [](Harness& h) { h.statusReply = QByteArray(); }, Kind::notResponding,
         Kind::notResponding},
        {"bytes that are no status", true,
         [](Harness& h) { h.statusReply = QByteArray(R"({"version":"1"})"); }, Kind::notResponding,
         Kind::notResponding},
        {"agent fails the call", true,
         [](Harness& h) {
             h.agent.dispatcher.handlers[Op::getStatus] = [](const AgentCall& c) {
                 c.replier.fail(u"busy"_s);
             };
         },
         Kind::notResponding, Kind::notResponding},
        {"agent not listening", true, [](Harness& h) { h.agent.server.close(); },
         Kind::notResponding, Kind::notResponding},
        {"no unit file", false, [](Harness& h) { h.uninstall(); }, Kind::notInstalled,
         Kind::notInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Has to happen before the manager exists, or its first read would still meet the healthy
        // agent.
        c.agent(h);
        AgentManager& manager = h.start();
        EXPECT_EQ(manager.mode().kind, c.refreshMode);
        // The mode carries a status when it is running and at no other time, so a failed read
        // leaves no old status behind.
        EXPECT_EQ(manager.mode().status.has_value(), c.refreshMode == Kind::running);
        // The outer optional tells whether the call finished at all, the inner one whether it
        // brought a status. The two are checked separately, so a hanging call is not mistaken for
        // a missing status.
        std::optional<std::optional<AgentStatus>> now = finish(manager.refreshNow());
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(manager.mode().kind, c.refreshNowMode);
        EXPECT_EQ(now->has_value(), c.refreshNowMode == Kind::running);
        if (c.refreshNowMode == Kind::running) {
            EXPECT_EQ(**now, makeStatus());
        }
        if (!c.installed) {
            EXPECT_TRUE(h.agent.dispatcher.requests.empty()) << "nothing sent when not installed";
        }
    }
}

TEST(AgentManagerTest, ModeLeavesUnknownOnlyAtTheFirstAnswerAndRecovers)
{
    Harness h;
    // An operation without a handler is kept in the dispatcher's list of held calls, where a test
    // can answer it at a moment of its choosing.
    h.agent.dispatcher.handlers.erase(Op::getStatus); // held: no answer yet
    h.manager = std::make_unique<AgentManager>(h.setup());
    ASSERT_TRUE(runEventsUntil([&] { return h.agent.dispatcher.held.size() == 1; }));
    EXPECT_EQ(h.manager->mode().kind, Kind::unknown);
    EXPECT_FALSE(h.manager->canCheckForUpdates());
    // An answer that cannot be decoded is still an answer, so it ends the unknown mode and leads
    // to "not responding".
    h.agent.dispatcher.held.front().replier.reply({QCborValue(QByteArray("garbage"))});
    h.agent.dispatcher.held.clear();
    ASSERT_TRUE(runEventsUntil([&] { return h.manager->mode().kind == Kind::notResponding; }));
    h.agent.dispatcher.answer(Op::getStatus, {QCborValue(bytesOf(makeStatus()))});
    h.refresh();
    EXPECT_EQ(h.manager->mode(), AgentManager::Mode::running(makeStatus()));

    // The agent goes away: refresh drops the connection; the next read makes a new one.
    h.agent.server.close();
    h.refresh();
    EXPECT_EQ(h.manager->mode().kind, Kind::notResponding);
    EXPECT_EQ(h.manager->connection(), nullptr);
    // Listens on the same path again. The manager has no connection at this point, so the next
    // read must open one by itself.
    ASSERT_TRUE(h.agent.server.listen(h.agent.socketPath()).ok());
    h.refresh();
    EXPECT_EQ(h.manager->mode().kind, Kind::running);

    // Unit removed while connected: refresh drops the connection, refreshNow keeps it.
    ASSERT_NE(h.manager->connection(), nullptr);
    h.uninstall();
    finish(h.manager->refreshNow());
    EXPECT_EQ(h.manager->mode().kind, Kind::notInstalled);
    EXPECT_NE(h.manager->connection(), nullptr);
    h.refresh();
    EXPECT_EQ(h.manager->connection(), nullptr);
}

// Screens redraw on each announcement; the status is read about twice a second.
TEST(AgentManagerTest, TheModeIsAnnouncedOnlyWhenItChanges)
{
    Harness h;
    h.start();
    int changes = 0;
    QObject::connect(h.manager.get(), &AgentManager::modeChanged, [&] { ++changes; });
    // The steps build on each other: each is compared with the mode that the one before left
    // behind, so their order matters.
    const struct
    {
        const char* name;
        std::optional<QByteArray> reply;
        bool installed;
        int announced;
    } steps[] = {
        {"the same status", bytesOf(makeStatus()), true, 0},
        {"another status", bytesOf(makeStatus(true, u"dev-1"_s)), true, 1},
        {"that status again", bytesOf(makeStatus(true, u"dev-1"_s)), true, 0},
        {"not installed", bytesOf(makeStatus()), false, 1},
        {"still not installed", bytesOf(makeStatus()), false, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Counting starts anew for each step, so the table gives the announcements of that step
        // alone.
        changes = 0;
        h.statusReply = step.reply;
        if (!step.installed) {
            h.uninstall();
        }
        h.refresh();
        EXPECT_EQ(changes, step.announced);
    }
}

TEST(AgentManagerTest, AnOlderStatusAnswerNeverUndoesANewerOne)
{
    Harness h;
    h.start();
    // From here on status calls are held, which lets the test answer them in an order of its own.
    h.agent.dispatcher.handlers.erase(Op::getStatus);
    const AgentStatus older = makeStatus(false);
    const AgentStatus newer = makeStatus(true, u"dev-1"_s);

    // Two overlapping reads, answered newest first.
    h.manager->refresh();
    // Sent after the refresh above, so held[0] belongs to the earlier read and held[1] to this
    // one.
    auto second = test::start(h.manager->refreshNow());
    ASSERT_TRUE(runEventsUntil([&] { return h.agent.dispatcher.held.size() == 2; }));
    // Moving the calls out empties the dispatcher's list, so the second half of the test can again
    // wait for exactly two held calls.
    std::vector<AgentCall> held = std::move(h.agent.dispatcher.held);
    held[1].replier.reply({QCborValue(bytesOf(newer))});
    ASSERT_TRUE(runEventsUntil([&] { return second.done(); }));
    EXPECT_EQ(h.manager->mode(), AgentManager::Mode::running(newer));
    int changes = 0;
    QObject::connect(h.manager.get(), &AgentManager::modeChanged, [&] { ++changes; });
    held[0].replier.reply({QCborValue(bytesOf(older))});
    held.clear();
    // With no call pending, the old answer has arrived and been processed. Without this wait the
    // checks below could pass merely because the answer was still on its way.
    ASSERT_TRUE(runEventsUntil([&] { return h.manager->connection()->pendingCalls() == 0; }));
    settleEvents();
    EXPECT_EQ(h.manager->mode(), AgentManager::Mode::running(newer));
    EXPECT_EQ(changes, 0);

    // A late failure of an older read does not flip a newer answer to not responding either.
    h.manager->refresh();
    auto third = test::start(h.manager->refreshNow());
    ASSERT_TRUE(runEventsUntil([&] { return h.agent.dispatcher.held.size() == 2; }));
    held = std::move(h.agent.dispatcher.held);
    // The later read is given the status called "older" on purpose. What counts is the order in
    // which the reads were sent, not what the status says, so the mode must follow this answer.
    held[1].replier.reply({QCborValue(bytesOf(older))});
    ASSERT_TRUE(runEventsUntil([&] { return third.done(); }));
    held[0].replier.fail(u"late"_s);
    held.clear();
    ASSERT_TRUE(runEventsUntil([&] {
        // A failed read may drop the connection, so its absence also means that nothing is left to
        // wait for.
        return h.manager->connection() == nullptr || h.manager->connection()->pendingCalls() == 0;
    }));
    settleEvents();
    EXPECT_EQ(h.manager->mode(), AgentManager::Mode::running(older));
}

TEST(AgentManagerTest, AgentOfAnotherUserIsNeverTrusted)
{
    Harness h;
    // Tests run as root, like the real agent; expect someone else to prove the check bites.
    h.start([](AgentManager::Setup& s) { s.peerPolicy.agentUid = 12345; });
    EXPECT_EQ(h.manager->mode().kind, Kind::notResponding);
    // A call that does not finish counts as accepted here and so makes the test fail, instead of
    // passing as a refusal.
    const bool accepted =
        finish(h.manager->adoptDeviceCredential(u"dev"_s, u"secret"_s, {})).value_or(true);
    EXPECT_FALSE(accepted);
    settleEvents();
    // The check has to come before the first request goes out. An empty list shows that neither
    // the status call nor the credential reached this agent.
    EXPECT_TRUE(h.agent.dispatcher.requests.empty());
}

TEST(AgentManagerTest, EveryOperationFallsBackWhenTheAgentCannotBeReached)
{
    Harness h;
    h.start();
    ASSERT_EQ(h.manager->mode().kind, Kind::running);
    // The manager still believes the agent to be running, as it has not read the status since.
    // Calls are therefore attempted and fail on the way, which gives "isn't responding"; the next
    // test covers the refusal that needs no attempt.
    h.agent.server.close(); // installed, was running, now unreachable
    AgentManager& m = *h.manager;
    const QString notResponding = u"Background agent not responding"_s;

    EXPECT_EQ(finish(m.clearDeviceCredential()), false);
    EXPECT_EQ(finish(m.checkInAndRunChecks()), false);
    EXPECT_EQ(finish(m.adoptDeviceCredential(u"d"_s, u"t"_s, {})), false);
    // Operations that return a sentence use an empty inner optional for success, so an unreachable
    // agent has to yield a text. The yes-or-no operations above answer false instead.
    EXPECT_EQ(finish(m.submitCompliance("[]", {})), std::optional<QString>(notResponding));
    EXPECT_EQ(finish(m.submitSpeedTest("{}", {})), std::optional<QString>(notResponding));
    EXPECT_EQ(finish(m.recheckControl(u"fw"_s)),
              std::optional<QString>(u"The Olvane background agent isn't responding."_s));
    // These two have no way to return a sentence to the caller. They give back nothing and write
    // the reason to the console.
    EXPECT_EQ(*finish(m.collectRecipeLogs(u"mail"_s)), std::nullopt);
    EXPECT_TRUE(h.console.lines().contains(u"[AgentManager] log collection: "_s + notResponding));
    EXPECT_EQ(*finish(m.managementSurvey()), std::nullopt);
    EXPECT_TRUE(h.console.lines().contains(u"[AgentManager] survey: "_s + notResponding));
    const auto search = finish(m.searchAppLogs(u"Mail"_s, 30));
    ASSERT_TRUE(search.has_value());
    EXPECT_FALSE(search->has_value()) << "no reply at all";
    EXPECT_EQ(std::get<AgentManager::SurveyError>(*finish(m.runManagementSurvey())).message,
              u"The Olvane background agent isn't responding."_s);
    // Bridged calls leave the mode alone; only status reads change it.
    EXPECT_EQ(m.mode().kind, Kind::running);
    // The Level operations have to come last. They read the status and turn the mode to "not
    // responding", after which calls such as recheckControl would be refused with another
    // sentence.
    EXPECT_EQ(finish(m.installLevelFromPlatform()),
              std::optional<QString>(
                  u"Olvane's background helper isn't responding. Try again in a minute."_s));
    // The sentence passed in is the one returned when the agent cannot be reached.
    EXPECT_EQ(finish(m.uninstallLevel(notResponding)), std::optional<QString>(notResponding));
    EXPECT_EQ(m.mode().kind, Kind::notResponding) << "the Level operations read the status";
}

TEST(AgentManagerTest, OperationsThatNeedARunningAgentRefuseWithoutSending)
{
    Harness h;
    h.statusReply = QByteArray(); // installed, answering, but not decodable
    h.start();
    ASSERT_EQ(h.manager->mode().kind, Kind::notResponding);
    AgentManager& m = *h.manager;
    // Taken after the start, so the status reads made so far are included and the later comparison
    // shows whether one of the refused calls sent something.
    const qsizetype before = h.agent.dispatcher.requests.size();
    // The wording tells the two situations apart: "isn't running" is a refusal based on the mode,
    // while "isn't responding" follows a failed attempt.
    EXPECT_EQ(finish(m.recheckControl(u"fw"_s)),
              std::optional<QString>(u"The Olvane background agent isn't running."_s));
    EXPECT_EQ(*finish(m.collectRecipeLogs(u"mail"_s)), std::nullopt);
    EXPECT_FALSE(finish(m.searchAppLogs(u"Mail"_s, 30))->has_value());
    EXPECT_EQ(*finish(m.managementSurvey()), std::nullopt);
    EXPECT_EQ(std::get<AgentManager::SurveyError>(*finish(m.runManagementSurvey())).message,
              u"The Olvane background agent isn't running."_s);
    // Gives a request sent by mistake the time to arrive before the count is compared.
    settleEvents();
    EXPECT_EQ(h.agent.dispatcher.requests.size(), static_cast<size_t>(before));
}

TEST(AgentManagerTest, RepliesBecomeTheCallersValues)
{
    Harness h;
    h.start();
    auto& d = h.agent.dispatcher;
    d.answer(Op::clearDeviceCredential, {QCborValue(true)});
    // For an operation that returns a sentence, null means that it went well.
    d.answer(Op::submitCompliance, {QCborValue(nullptr)});
    d.answer(Op::submitSpeedTest, {QCborValue(u"Speed test refused"_s)});
    d.answer(Op::recheckControl, {QCborValue(nullptr)});
    AgentRecipeLogs logs;
    logs.recipeId = u"mail"_s;
    logs.files.append({u"mail.logs"_s, u"Mail.log"_s, QByteArray("line\n"), true});
    const QByteArray logsJson = QByteArray::fromStdString(toJson(logs).dump());
    // Logs and a remark can come together. The logs still reach the caller, and the remark goes to
    // the console.
    d.answer(Op::collectRecipeLogs, {QCborValue(logsJson), QCborValue(u"one file unreadable"_s)});
    // The agent does answer here, but not with something readable. The caller gets a sentence,
    // unlike the empty result for an agent that sends no reply at all.
    d.answer(Op::searchAppLogs, {QCborValue(QByteArray("not json")), QCborValue(nullptr)});
    d.answer(Op::getManagementSurvey, {QCborValue(nullptr), QCborValue(nullptr)});
    // Neither a survey nor a reason. The run then needs a sentence of its own, whereas the stored
    // survey of the line above is simply absent.
    d.answer(Op::runManagementSurvey, {QCborValue(nullptr), QCborValue(nullptr)});
    AgentManager& m = *h.manager;

    EXPECT_EQ(finish(m.clearDeviceCredential()), true);
    // The expected value is spelled out because of the two levels: the call finished, and there is
    // no error. A plain std::nullopt would stand for the outer level and mean that the call had
    // not finished.
    EXPECT_EQ(finish(m.submitCompliance("[1]", {})),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_EQ(finish(m.submitSpeedTest("{}", {})), std::optional<QString>(u"Speed test refused"_s));
    EXPECT_EQ(finish(m.recheckControl(u"fw"_s)),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_EQ(*finish(m.collectRecipeLogs(u"mail"_s)), std::optional<AgentRecipeLogs>(logs));
    EXPECT_TRUE(
        h.console.lines().contains(u"[AgentManager] log collection: one file unreadable"_s));
    EXPECT_EQ(std::get<QString>(**finish(m.searchAppLogs(u"Mail"_s, 15))),
              u"The agent couldn't search the logs."_s);
    EXPECT_EQ(*finish(m.managementSurvey()), std::nullopt);
    EXPECT_EQ(std::get<AgentManager::SurveyError>(*finish(m.runManagementSurvey())).message,
              u"This computer couldn't be checked."_s);

    // What went over the wire.
    const AgentRequest& search = d.requests[static_cast<size_t>(
        std::find_if(d.requests.begin(), d.requests.end(),
                     [](const AgentRequest& r) { return r.operation == Op::searchAppLogs; }) -
        d.requests.begin())];
    EXPECT_EQ(search.arguments, (QList<QCborValue>{QCborValue(u"Mail"_s), QCborValue(15)}));
}

TEST(AgentManagerTest, SurveyRepliesDecodeOrGiveTheAgentsSentence)
{
    Harness h;
    h.start();
    ManagementSurvey survey;
    survey.collectedAt = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC);
    survey.signatureListVersion = 3;
    survey.macos.version = u"12"_s;
    const QByteArray bytes = *survey.encode();
    // The expected survey goes through the same bytes as the real one, so the comparison is with
    // what decoding yields and not with the fields as they were set.
    const ManagementSurvey decoded = *ManagementSurvey::decode(bytes);
    auto& d = h.agent.dispatcher;
    // A remark next to a usable stored survey is written to the console. For a run, the survey
    // itself is the answer and the remark is dropped.
    d.answer(Op::getManagementSurvey, {QCborValue(bytes), QCborValue(u"stale"_s)});
    d.answer(Op::runManagementSurvey, {QCborValue(bytes), QCborValue(u"ignored"_s)});
    EXPECT_EQ(*finish(h.manager->managementSurvey()), std::optional<ManagementSurvey>(decoded));
    EXPECT_TRUE(h.console.lines().contains(u"[AgentManager] survey: stale"_s));
    EXPECT_EQ(std::get<ManagementSurvey>(*finish(h.manager->runManagementSurvey())), decoded);

    // Valid JSON, but not a survey. In that case the agent's sentence becomes the error, in place
    // of the manager's general one.
    d.answer(Op::runManagementSurvey,
             {QCborValue(QByteArray(R"({"schema":"other"})")),
              QCborValue(u"This computer was checked a moment ago. Try again in a minute."_s)});
    EXPECT_EQ(
        std::get<AgentManager::SurveyError>(*finish(h.manager->runManagementSurvey())).message,
        u"This computer was checked a moment ago. Try again in a minute."_s);
}

// Sentences that the manager knows are passed on to the user. Other texts, such as the raw output
// of a failed command, are replaced by a general sentence that depends on whether Level was being
// installed or removed.
TEST(AgentManagerTest, LevelOperationsFilterSentencesAndRecordTwoEvents)
{
    struct Case
    {
        const char* name;
        bool install;
        QCborValue agentAnswer;
        std::optional<QString> expected;
    };
    const QString busy = u"Level is busy. Try again in a minute."_s;
    const QList<Case> cases{
        {"install accepted", true, QCborValue(nullptr), std::nullopt},
        {"install, known sentence", true, QCborValue(busy), busy},
        {"install, unknown sentence", true, QCborValue(u"rm failed: /opt/level"_s),
         u"Couldn't install Level. Try again, or ask your IT team."_s},
        {"removal, unknown sentence", false, QCborValue(u"oops"_s),
         u"Couldn't uninstall Level. Try again, or ask your IT team."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.start();
        const Op op = c.install ? Op::installLevelFromPlatform : Op::uninstallLevel;
        h.agent.dispatcher.answer(op, {c.agentAnswer});
        // The operation reads the status once itself, so exactly one more read is expected than
        // before.
        const int readsBefore = h.agent.dispatcher.count(Op::getStatus);
        const std::optional<std::optional<QString>> result =
            c.install ? finish(h.manager->installLevelFromPlatform())
                      : finish(h.manager->uninstallLevel(u"Background agent not responding"_s));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(h.agent.dispatcher.count(Op::getStatus), readsBefore + 1);
        const QList<AppEvent>& events = h.events->pending;
        // Two events are recorded: the first as pending when the operation begins, the second with
        // the result. The second points to the first by its key, so the two can be joined later,
        // and its reason is the sentence shown to the user, not the raw text of the agent.
        ASSERT_EQ(events.size(), 2);
        const QString name = c.install ? u"app_level_install"_s : u"app_level_uninstall"_s;
        EXPECT_EQ(events[0].event, name);
        EXPECT_EQ(events[0].outcome, AppEventOutcome::pending);
        EXPECT_EQ(events[1].event, name);
        EXPECT_EQ(events[1].outcome,
                  c.expected ? AppEventOutcome::failed : AppEventOutcome::succeeded);
        EXPECT_EQ(events[1].reason, c.expected);
        EXPECT_EQ(events[1].followsKey, std::optional<QString>(events[0].key));
    }
}

TEST(AgentManagerTest, DelayedStatusReadsFollowTheirOperations)
{
    Harness h;
    h.agent.dispatcher.answer(Op::checkForUpdates, {QCborValue(true)});
    h.agent.dispatcher.answer(Op::checkInNow, {QCborValue(true)});
    h.start();
    auto reads = [&] { return h.agent.dispatcher.count(Op::getStatus); };
    // Moving the fake clock fires the timers, but the reads they start still travel over a real
    // socket. The events have to run until no call is pending, and once more so that the answers
    // are taken. A dropped connection counts as done, since it has no calls to wait for.
    auto advanceAndSettle = [&](int seconds) {
        h.clock.advance(std::chrono::seconds(seconds));
        settleEvents();
        runEventsUntil([&] {
            return h.manager->connection() == nullptr ||
                   h.manager->connection()->pendingCalls() == 0;
        });
        settleEvents();
    };
    const int start = reads();
    // The steps of 1, 1, 10 and 60 seconds put the reads at 2, 12 and 72 seconds after the
    // request, with none after the first second.
    h.manager->checkForUpdates();
    advanceAndSettle(1);
    EXPECT_EQ(reads(), start);
    advanceAndSettle(1);
    EXPECT_EQ(reads(), start + 1);
    advanceAndSettle(10);
    EXPECT_EQ(reads(), start + 2);
    advanceAndSettle(60);
    EXPECT_EQ(reads(), start + 3);
    EXPECT_EQ(h.agent.dispatcher.count(Op::checkForUpdates), 1);

    h.manager->checkInNow();
    // A check-in is followed by a single read after 5 seconds, which brings the clock to 77
    // seconds since the start.
    advanceAndSettle(5);
    EXPECT_EQ(reads(), start + 4);
    EXPECT_EQ(h.agent.dispatcher.count(Op::checkInNow), 1);

    // The periodic read; the update check's reads also run with the agent unreachable.
    advanceAndSettle(300 - 5 - 72);
    EXPECT_EQ(reads(), start + 5);
    h.agent.server.close();
    h.manager->checkForUpdates();
    // The same three moments as before. The mode can turn to "not responding" only through a
    // status read, so its change shows that the reads take place without a reachable agent.
    for (int s : {2, 10, 60}) {
        advanceAndSettle(s);
    }
    EXPECT_EQ(h.manager->mode().kind, Kind::notResponding);
}

TEST(AgentManagerTest, AnInstallRequestTellsWhyItDidNotStart)
{
    struct Case
    {
        const char* name;
        std::optional<bool> agentAnswer; // absent: the agent is gone
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"accepted", true, std::nullopt},
        {"refused", false, u"The update couldn't be installed. Try again, or ask your IT team."_s},
        {"unreachable", std::nullopt, u"The Olvane background agent isn't responding."_s},
    };
    for (const Case& c : cases) {
        Harness h;
        if (c.agentAnswer) {
            h.agent.dispatcher.answer(Op::installUpdateNow, {QCborValue(*c.agentAnswer)});
        }
        h.start();
        if (!c.agentAnswer) {
            // Closed only after the start, so the manager has a running status and really attempts
            // the call.
            h.agent.server.close();
        }
        const int reads = h.agent.dispatcher.count(Op::getStatus);
        std::optional<std::optional<QString>> answer =
            finish(h.manager->installUpdateNowAnswered());
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(*answer, c.expected) << c.name;
        if (c.agentAnswer) {
            EXPECT_EQ(h.agent.dispatcher.count(Op::installUpdateNow), 1) << c.name;
            // The extra read is not part of the answer that was just awaited, so the test has to
            // wait for it separately. The clock is not moved, which means that this read does not
            // depend on a delay.
            EXPECT_TRUE(runEventsUntil([&] {
                return h.agent.dispatcher.count(Op::getStatus) > reads;
            })) << c.name
                << ": the status is read again";
        }
    }
}

TEST(AgentManagerTest, ComplianceMirrorAndCredentialHook)
{
    Harness h;
    // Set before the manager exists, so that it finds the value when it starts and has one before
    // the first status arrives.
    h.defaults->setBool(u"olvane_compliance_active"_s, true);
    AgentStatus on = makeStatus(true, u"dev-1"_s);
    on.reporting.complianceActive = true;
    h.setStatus(on);
    h.start();
    EXPECT_TRUE(h.manager->complianceActive()) << "read from the defaults, then confirmed";
    settleEvents();
    // The callback runs when the agent's holding of a credential changes, not on each status. The
    // test passes through holding one, unreachable and holding one again, which makes 1, 2 and 3;
    // the last status changes compliance alone and leaves the count at 3.
    EXPECT_EQ(h.credentialChanges, 1) << "unknown (no credential) to holding one";

    // The agent stops answering: the mirror keeps its value, the credential flag drops.
    h.agent.server.close();
    h.refresh();
    // Silence and an answer are treated differently. Without an answer the last known value stays,
    // while an answer that leaves compliance out switches it off further below.
    EXPECT_TRUE(h.manager->complianceActive());
    EXPECT_EQ(h.credentialChanges, 2);
    ASSERT_TRUE(h.agent.server.listen(h.agent.socketPath()).ok());
    h.refresh();
    EXPECT_EQ(h.credentialChanges, 3);

    // Compliance reported absent counts as off, and is written through.
    AgentStatus absent = on;
    absent.reporting.complianceActive.reset();
    h.setStatus(absent);
    h.refresh();
    EXPECT_FALSE(h.manager->complianceActive());
    EXPECT_EQ(h.defaults->boolValue(u"olvane_compliance_active"_s), false);
    EXPECT_TRUE(h.console.lines().contains(
        u"🛡️ Compliance off for this computer (the company's frameworks)"_s));
    EXPECT_EQ(h.credentialChanges, 3);
}

TEST(AgentManagerTest, DerivedGettersReadTheRunningStatus)
{
    Harness h;
    // The agent's device id is present but empty. An empty id must not be used, so the one from
    // the keychain takes its place.
    AgentStatus status = makeStatus(true, u""_s);
    status.update.phase = AgentUpdateStatus::Phase::readyToInstall;
    status.update.version = u"3.2"_s;
    status.reporting.levelAvailable = true;
    h.setStatus(status);
    h.start([](AgentManager::Setup& s) { s.keychainDeviceID = [] { return u"kc-dev"_s; }; });
    AgentManager& m = *h.manager;
    EXPECT_EQ(m.readyUpdateVersion(), std::optional<QString>(u"3.2"_s));
    EXPECT_TRUE(m.canCheckForUpdates());
    EXPECT_EQ(m.levelAvailable(), std::optional<bool>(true));
    EXPECT_EQ(m.deviceID(), std::optional<QString>(u"kc-dev"_s)) << "an empty agent id";
    // Dismissing hides exactly this version. With 3.1 dismissed instead, the waiting 3.2 is
    // offered again, so a newer update is not hidden by an earlier choice.
    m.setDismissedUpdateVersion(u"3.2"_s);
    EXPECT_EQ(m.readyUpdateVersion(), std::nullopt);
    m.setDismissedUpdateVersion(u"3.1"_s);
    EXPECT_EQ(m.readyUpdateVersion(), std::optional<QString>(u"3.2"_s));

    // A check is refused while one is under way, while an update is being loaded or installed, and
    // when updates are disabled.
    for (auto phase : {AgentUpdateStatus::Phase::checking, AgentUpdateStatus::Phase::downloading,
                       AgentUpdateStatus::Phase::installing, AgentUpdateStatus::Phase::disabled}) {
        status.update.phase = phase;
        h.setStatus(status);
        h.refresh();
        EXPECT_FALSE(m.canCheckForUpdates());
    }
    // These values come from the running status. Once the mode has none they are absent, rather
    // than keeping the last answer.
    h.uninstall();
    h.refresh();
    EXPECT_FALSE(m.canCheckForUpdates());
    EXPECT_EQ(m.updateStatus(), std::nullopt);
    EXPECT_EQ(m.levelAvailable(), std::nullopt);
}

TEST(AgentManagerTest, QuitsForAnUpdateAtMostTwicePerVersionAndNeverTooSoon)
{
    struct Step
    {
        // Counted from the step before, not from the start.
        qint64 afterSeconds;
        std::optional<QString> version;
        bool quits;
    };
    struct Case
    {
        const char* name;
        std::optional<QString> bundle;
        // Fills the defaults before the manager starts, as if an earlier run of the app had
        // already quit for an update. It gets the harness's time, as the stored moment only has
        // meaning relative to that clock.
        std::function<void(Defaults&, QDateTime now)> stored;
        QList<Step> steps;
        // The stored number of quits after the last step; -1 means that it is not checked.
        qint64 finalCount;
    };
    const auto v = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    // Two rules limit the quitting: at most two quits for one version, and a pause between them.
    // In the first row 1801 seconds, one more than half an hour, is enough for the second quit,
    // and the third report is refused by the count despite the longer wait. In the fourth-last
    // kind of case, without a version, 60 seconds is too soon.
    const QList<Case> cases{
        {"three reports far apart",
         u"/opt/olvane/Olvane.app"_s,
         {},
         {{0, v("4.0"), true}, {1801, v("4.0"), true}, {3602, v("4.0"), false}},
         2},
        {"a copy elsewhere never quits", u"/home/ann/Olvane.app"_s, {}, {{0, v("4.0"), false}}, -1},
        {"the other system's install folder is a copy elsewhere here",
         u"/Applications/Olvane.app"_s,
         {},
         {{0, v("4.0"), false}},
         -1},
        {"another stored version quits at once",
         u"/opt/olvane/Olvane.app"_s,
         [](Defaults& d, QDateTime now) {
             // Both limits are reached here, with two quits and the last one just now, but for
             // version 3.9. They belong to a version, so 4.0 quits at once and the count starts
             // again at 1.
             d.setString(u"olvane_quit_for_update_version"_s, u"3.9"_s);
             d.setDate(u"olvane_quit_for_update_at"_s, now);
             d.setInt(u"olvane_quit_for_update_count"_s, 2);
         },
         {{0, v("4.0"), true}},
         1},
        {"no version, twice within the spacing",
         u"/opt/olvane/Olvane.app"_s,
         {},
         {{0, std::nullopt, true}, {60, std::nullopt, false}},
         1},
        {"same version, no stored time",
         u"/opt/olvane/Olvane.app"_s,
         [](Defaults& d, QDateTime) {
             d.setString(u"olvane_quit_for_update_version"_s, u"4.0"_s);
             // One quit is recorded but no time, so there is nothing to wait for and the app
             // quits. That raises the count to 2, and the next report in the same second is
             // refused.
             d.setInt(u"olvane_quit_for_update_count"_s, 1);
         },
         {{0, v("4.0"), true}, {0, v("4.0"), false}},
         2},
        {"a stored time in the future waits",
         u"/opt/olvane/Olvane.app"_s,
         [](Defaults& d, QDateTime now) {
             d.setString(u"olvane_quit_for_update_version"_s, u"4.0"_s);
             // 7200 seconds puts the last quit two hours ahead, as after the system clock was set
             // back. It is handled as too recent and not ignored.
             d.setDate(u"olvane_quit_for_update_at"_s, now.addSecs(7200));
         },
         {{0, v("4.0"), false}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The installing phase must not be seen before the first step, otherwise the start itself
        // could already quit and shift the counts.
        h.setStatus(makeStatus()); // idle at start
        if (c.stored) {
            c.stored(*h.defaults, h.clock.wallNow());
        }
        h.start([&](AgentManager::Setup& s) { s.bundlePath = c.bundle; });
        int expectedQuits = 0;
        for (const Step& step : c.steps) {
            h.clock.advance(std::chrono::seconds(step.afterSeconds));
            settleEvents();
            AgentStatus installing = makeStatus();
            installing.update.phase = AgentUpdateStatus::Phase::installing;
            installing.update.version = step.version;
            h.setStatus(installing);
            h.refresh();
            expectedQuits += step.quits ? 1 : 0;
            // Compares the running total, so a second quit within one step is noticed as well.
            EXPECT_EQ(h.quits, expectedQuits);
        }
        if (c.finalCount >= 0) {
            EXPECT_EQ(h.defaults->intValue(u"olvane_quit_for_update_count"_s), c.finalCount);
        }
        if (!c.steps.last().version && c.finalCount >= 0) {
            // A missing version is stored by leaving the key out, not as an empty text.
            EXPECT_FALSE(h.defaults->contains(u"olvane_quit_for_update_version"_s));
        }
    }
}

// A free function taking its argument by value, because a coroutine keeps copies of its parameters
// until it ends. The service thus stays alive during the hand-off; a capturing lambda as the
// coroutine would lose its captures once the lambda itself is gone. With no service yet, it does
// nothing.
QCoro::Task<> handOffThrough(std::shared_ptr<OlvaneAuthService> enrolment)
{
    if (enrolment) {
        co_await enrolment->adoptDeviceCredential({});
    }
}

/// The enrolment service's hand-off, run by the manager after each status read, with a keychain
/// whose delete fails.
TEST(AgentManagerTest, TheSameCredentialIsNotHandedOverAgainWhenTheKeychainKeepsIt)
{
    Harness h;
    test::TempDir config;
    {
        QFile plist(config.file(u"config.plist"_s));
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
        plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>APIBaseURL</key>"
                    "<string>http://127.0.0.1:9</string></dict></plist>");
    }
    auto secrets = std::make_shared<test::FakeSecretStore>();
    const auto key = [](const char* account) {
        return test::FakeSecretStore::Key(u"net.olvane.monitor"_s, QString::fromUtf8(account));
    };
    secrets->items.insert(key("olvane_device_token"), "tok-1");
    secrets->items.insert(key("device_id"), "dev-1");
    // Each delete now fails, so the token stays in the store and is found again on every later
    // hand-off. This is what could lead to the same credential being sent over and over.
    secrets->removeFailure = Error{u"keychain"_s, u"locked"_s};

    // The agent takes the credential and reports holding it from then on.
    h.agent.dispatcher.handlers[Op::adoptDeviceCredential] = [&h](const AgentCall& call) {
        // The status is changed before the reply goes out, so a read that follows the reply
        // already sees the credential as held, under the device id just received.
        h.setStatus(makeStatus(true, call.request.arguments[0].toString()));
        call.replier.reply({QCborValue(true)});
    };
    std::shared_ptr<OlvaneAuthService> enrolment;
    h.start([&](AgentManager::Setup& s) {
        // The service needs the manager and the manager needs this callback, so one has to come
        // first. Capturing the pointer by reference lets the callback find the service once it is
        // created; the first status read still meets an empty pointer.
        s.handOff = [&enrolment]() { return handOffThrough(enrolment); };
    });
    OlvaneAuthService::Setup auth;
    auth.configPlistPath = config.file(u"config.plist"_s);
    auth.bundlePath = u"/Applications/Olvane.app"_s;
    auth.secrets = secrets;
    auth.transport = std::make_shared<NetworkTransport>();
    // Shares the manager without owning it: a pointer built on an empty owner deletes nothing. The
    // harness remains the owner, and as it was declared before the service, it is also destroyed
    // after it.
    auth.agent = std::shared_ptr<AgentLink>(std::shared_ptr<void>(), h.manager.get());
    auth.clock = &h.clock;
    enrolment = OlvaneAuthService::create(auth);
    ASSERT_TRUE(enrolment);

    // Several reads, as each one runs the hand-off. One could not show that the repeats leave the
    // agent alone.
    for (int read = 0; read < 4; ++read) {
        h.refresh();
        runEventsUntil([&] {
            return h.manager->connection() && h.manager->connection()->pendingCalls() == 0;
        });
        settleEvents();
    }
    // The credential went out once over these reads, while the deletion was attempted at least
    // twice. Remembering that the agent has the token must not stop the attempts to remove the
    // copy.
    EXPECT_EQ(h.agent.dispatcher.count(Op::adoptDeviceCredential), 1);
    EXPECT_GE(secrets->removals, 2) << "the keychain copy is still deleted again";
    EXPECT_TRUE(secrets->item(u"net.olvane.monitor"_s, u"olvane_device_token"_s).has_value());

    // Once the delete works, the copy goes.
    secrets->removeFailure.reset();
    h.refresh();
    runEventsUntil(
        [&] { return !secrets->item(u"net.olvane.monitor"_s, u"olvane_device_token"_s); });
    EXPECT_EQ(h.agent.dispatcher.count(Op::adoptDeviceCredential), 1);

    // An agent that no longer holds it gets it again (a new token would go out as well).
    secrets->items.insert(key("olvane_device_token"), "tok-1");
    secrets->removeFailure = Error{u"keychain"_s, u"locked"_s};
    // The token is the same as before. The status saying that the agent holds none is what makes
    // it go out a second time.
    h.setStatus(makeStatus(false));
    h.refresh();
    runEventsUntil([&] { return h.agent.dispatcher.count(Op::adoptDeviceCredential) == 2; });
    EXPECT_EQ(h.agent.dispatcher.count(Op::adoptDeviceCredential), 2);
}

TEST(AgentManagerTest, RefusedCredentialIsOfferedAgainAfterTheNextStatus)
{
    Harness h;
    int offers = 0;
    h.agent.dispatcher.handlers[Op::adoptDeviceCredential] = [&](const AgentCall& call) {
        ++offers;
        call.replier.reply({QCborValue(false)});
    };
    h.start();
    // The two calls carry the same device id and token, and both must reach the agent: a refusal
    // is not remembered as a finished hand-off, or the agent would stay without a credential.
    EXPECT_FALSE(*finish(h.manager->adoptDeviceCredential(u"dev"_s, u"tok"_s, {})));
    EXPECT_FALSE(*finish(h.manager->adoptDeviceCredential(u"dev"_s, u"tok"_s, {})));
    EXPECT_EQ(offers, 2);
}

TEST(AgentManagerTest, ACancelledCallAnswersItsFallbackOnceAndIgnoresTheLateReply)
{
    Harness h;
    h.start();
    // Makes sure that the call is held, so it can be cancelled while it is still waiting for its
    // reply.
    h.agent.dispatcher.handlers.erase(Op::submitCompliance);
    CancellationSource cancel;
    auto running = test::start(h.manager->submitCompliance("[]", cancel.token()));
    ASSERT_TRUE(runEventsUntil([&] { return h.agent.dispatcher.held.size() == 1; }));
    cancel.cancel();
    ASSERT_TRUE(runEventsUntil([&] { return running.done(); }));
    // A cancelled call ends with the same sentence as an unreachable agent, so callers have one
    // case less to handle.
    EXPECT_EQ(**running.result, std::optional<QString>(u"Background agent not responding"_s));
    // Null would mean success. It arrives after the call has ended and must not turn the answer
    // already given into another one.
    h.agent.dispatcher.held.front().replier.reply({QCborValue(nullptr)});
    h.agent.dispatcher.held.clear();
    settleEvents();
    EXPECT_EQ(**running.result, std::optional<QString>(u"Background agent not responding"_s));
}

} // namespace
} // namespace olvane

namespace olvane {
namespace {

// The surveys made here differ in their time alone, so collectedAt is enough to tell which one the
// store has kept.
ManagementSurvey surveyAt(qint64 seconds)
{
    ManagementSurvey survey;
    survey.collectedAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    survey.signatureListVersion = 3;
    survey.macos.version = u"12"_s;
    return survey;
}

QCborValue surveyBytes(const ManagementSurvey& survey)
{
    return QCborValue(*survey.encode());
}

TEST(ManagementSurveyStoreTest, ALateOlderAnswerNeverReplacesANewerSurvey)
{
    const ManagementSurvey older = surveyAt(1760000000);
    const ManagementSurvey newer = surveyAt(1760000600);
    // Both orders are tried, because the run and the stored read travel independently and either
    // can be answered first. The result must be the same.
    for (const bool runAnswersFirst : {true, false}) {
        Harness h;
        h.start();
        ManagementSurveyStore store(*h.manager);
        auto run = test::start(store.load());
        auto stored = test::start(store.loadStored());
        auto& held = h.agent.dispatcher.held;
        ASSERT_TRUE(runEventsUntil([&] { return held.size() == 2; }));
        // Picks the held call by its operation, so the test does not depend on which of the two
        // arrived first. The calls stay in the list, but each is answered once, as the two uses
        // name different operations.
        const auto answer = [&](Op operation, const ManagementSurvey& survey) {
            for (const AgentCall& call : held) {
                if (call.request.operation == operation) {
                    call.replier.reply({surveyBytes(survey), QCborValue(nullptr)});
                }
            }
        };
        // The run collects the newer survey; the stored read gives the older one.
        if (runAnswersFirst) {
            answer(Op::runManagementSurvey, newer);
            // The first answer must have reached the store before the second is sent, otherwise
            // the order under test would not be certain.
            ASSERT_TRUE(runEventsUntil([&] { return store.survey().has_value(); }));
            answer(Op::getManagementSurvey, older);
        } else {
            answer(Op::getManagementSurvey, older);
            ASSERT_TRUE(runEventsUntil([&] { return store.survey().has_value(); }));
            answer(Op::runManagementSurvey, newer);
        }
        ASSERT_TRUE(finish(run).has_value());
        ASSERT_TRUE(finish(stored).has_value());
        ASSERT_TRUE(store.survey().has_value());
        // The newer survey was collected 600 seconds after the other. The store has to go by that
        // time and not by the order of arrival.
        EXPECT_EQ(store.survey()->collectedAt, newer.collectedAt) << runAnswersFirst;
        EXPECT_TRUE(store.loaded());
        EXPECT_FALSE(store.isChecking());
    }
}

// Follows one store through a run that is doubled, one that is refused and one that succeeds, so
// each part relies on the survey or error left by the part before.
TEST(ManagementSurveyStoreTest, OneRunAtATimeAndAFailureKeepsTheLastSurvey)
{
    Harness h;
    h.start();
    auto& d = h.agent.dispatcher;
    ManagementSurveyStore store(*h.manager);
    EXPECT_FALSE(store.loaded());

    // Two quick runs: only one reaches the agent.
    auto first = test::start(store.load());
    ASSERT_TRUE(runEventsUntil([&] { return d.held.size() == 1; }));
    EXPECT_TRUE(store.isChecking());
    // The first run is still held, so this one can finish only by being dropped without a request.
    // It must not end the checking state, which belongs to the first run.
    ASSERT_TRUE(finish(store.load()).has_value());
    EXPECT_TRUE(store.isChecking()) << "the dropped run changes nothing";
    d.held.front().replier.reply({surveyBytes(surveyAt(1760000000)), QCborValue(nullptr)});
    ASSERT_TRUE(finish(first).has_value());
    EXPECT_EQ(d.count(Op::runManagementSurvey), 1);

    const QString refusal = u"This computer was checked a moment ago. Try again in a minute."_s;
    // A refused run sets the error and keeps the survey from before, so the screen still has
    // something to show. The next successful run clears the error again.
    d.answer(Op::runManagementSurvey, {QCborValue(nullptr), QCborValue(refusal)});
    ASSERT_TRUE(finish(store.load()).has_value());
    ASSERT_TRUE(store.survey().has_value());
    EXPECT_EQ(store.survey()->collectedAt, surveyAt(1760000000).collectedAt);
    EXPECT_EQ(store.error(), std::optional(refusal));
    EXPECT_TRUE(store.loaded());
    EXPECT_FALSE(store.isChecking());

    d.answer(Op::runManagementSurvey, {surveyBytes(surveyAt(1760000900)), QCborValue(nullptr)});
    ASSERT_TRUE(finish(store.load()).has_value());
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.survey()->collectedAt, surveyAt(1760000900).collectedAt);
}

TEST(ManagementSurveyStoreTest, AStoredReadWithoutAnAgentOnlyMarksItLoaded)
{
    Harness h;
    // Removed before the start, so the manager begins as not installed and there is no agent to
    // ask for a survey.
    h.uninstall();
    h.start();
    ASSERT_EQ(h.manager->mode().kind, Kind::notInstalled);
    ManagementSurveyStore store(*h.manager);
    ASSERT_TRUE(finish(store.loadStored()).has_value());
    EXPECT_FALSE(store.survey().has_value());
    // Loaded means that a read has come to its end, not that it found a survey. A missing agent is
    // no error for a stored read, in contrast to a run.
    EXPECT_TRUE(store.loaded());
    EXPECT_EQ(store.error(), std::nullopt);

    // A store that is given a survey counts as loaded from the start, without a read.
    ManagementSurveyStore given(*h.manager, surveyAt(1760000000));
    EXPECT_TRUE(given.loaded());
}

} // namespace
} // namespace olvane
