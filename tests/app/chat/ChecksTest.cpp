// Check runs with their progress, device look-ups and problem investigations, stopped in each
// phase.
#include "ChatSendingFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::kWifiSlow;

// Runs chat store tasks against the assistant and engine whose answers the tests set, with time
// that moves only when a test moves it. A test either starts a task, advances the clock part of
// the way and stops it there, or hands the task to drive() and looks at the outcome. What the
// person would see (status, hint, step) is then read from the store. The notes prepared here reach
// the assistant only in tests that assign assistant->notes; without that an investigation fails.
class ChecksTest : public test::ChatSendingFixture
{
protected:
    ChecksTest()
    {
        // The duration is part of the notes and is what the log prints as "in 2 seconds". It is
        // separate from investigateTakes, the fake time an investigation really uses.
        notes.notes = u"macOS 15.1"_s;
        notes.calls = {{u"system_info"_s, u"os"_s, u"macOS 15.1 on this Mac"_s}};
        notes.duration = 2s;
        // Seen only when something asks for storage: the planned checks in these tests name just
        // the network module.
        engine.findings[ModuleID::storage] = {finding(u"DISK_LOW"_s)};
    }
    // Settling after the move lets woken coroutines and queued events run, so the next expectation
    // sees the state that the passing time produced.
    void advance(Duration by)
    {
        clock.advance(by);
        test::settleEvents();
    }

    // Used where only the set of finding codes matters, not their order in the block.
    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    InvestigationNotes notes;
};

TEST_F(ChecksTest, ProgressFromAWorkerReachesTheRowInOneHopPerBurstAndOnlyWhileRunning)
{
    // The running state is set by hand, so no engine run adds status changes of its own to the
    // count.
    ChatStoreTesting::setStatus(*store, ChatDiagnosticsStatus::running({ModuleID::network}));
    int announced = 0;
    QObject::connect(store.get(), &ChatStore::statusChanged, [&] { ++announced; });
    CheckRunner::ProgressCallback progress = ChatStoreTesting::progressCallback(*store);

    // All 50 reports are made and the worker joined before this thread handles an event. They must
    // therefore merge into one change that carries the last report, 50 of 50.
    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i) {
            progress(CheckProgress{i, 50, u"net.check"_s});
        }
    });
    worker.join();
    test::settleEvents();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(
        store->diagnosticsStatus(),
        ChatDiagnosticsStatus::running({ModuleID::network}, CheckProgress{50, 50, u"net.check"_s}));

    // A report after the run ended changes nothing.
    ChatStoreTesting::setStatus(*store, ChatDiagnosticsStatus::idle());
    // Without a check of the current state, this late report would turn the idle status back into
    // a running one.
    progress(CheckProgress{1, 1, {}});
    test::settleEvents();
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
}

TEST_F(ChecksTest, ACheckRunShowsItsModulesAndCanBeStopped)
{
    // Five seconds of work stopped after one, so the run is certain to be under way when stop()
    // comes.
    engine.takes = 5s;
    auto running = test::start(store->runChecks({ModuleID::network}, kWifiSlow));
    test::settleEvents();
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::running({ModuleID::network}));
    EXPECT_TRUE(store->canStop());
    advance(1s);
    store->stop();
    test::settleEvents();
    ASSERT_TRUE(running.done());
    // The task itself has finished; what is missing is the diagnostics result inside it.
    EXPECT_FALSE(running.result->value());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_FALSE(store->canStop());
    // The engine's sleep had four seconds left. No sleeper means the work was cancelled, not just
    // left behind.
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // A second run on the same store shows that an earlier stop does not carry over to the next
    // run.
    engine.takes = {};
    std::optional<DiagnosticsResult> done =
        test::drive(clock, store->runChecks({ModuleID::network}, kWifiSlow));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->findings.size(), 1);
    EXPECT_EQ(engine.calls.last().issue, kWifiSlow);
}

TEST_F(ChecksTest, AppProblemsInAQuestionGetTheLongerLookUp)
{
    // "LOGS?" shows that case and punctuation don't matter, and "errorless" that a longer word
    // beginning with "error" is no match.
    const struct
    {
        QString question;
        bool appProblem;
    } cases[] = {
        {u"Slack keeps crashing"_s, true},
        {u"Mail won't open"_s, true},
        {u"Zoom is not responding, spinning beach ball"_s, true},
        {u"where are the LOGS?"_s, true},
        {u"which macOS version do I run?"_s, false},
        {u"the errorless report"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        EXPECT_EQ(ChatStore::mentionsAppProblem(c.question), c.appProblem);
    }

    // An investigator that needs 12 s answers only the app problem.
    assistant->notes = notes;
    // Twelve seconds lie between the two time limits: the longer one lets the investigator finish,
    // the ordinary one runs out first and gives nothing.
    assistant->investigateTakes = 12s;
    ChatLookup crash = test::drive(clock, store->lookUpDevice(u"Slack keeps crashing"_s, 1500));
    EXPECT_EQ(crash.kind, ChatLookup::Kind::found);
    // The assistant never resets this flag, so it has to be false here for the true value below to
    // belong to the second look-up.
    EXPECT_FALSE(assistant->investigateCancelled);
    ChatLookup version =
        test::drive(clock, store->lookUpDevice(u"which macOS version do I run?"_s, 1500));
    EXPECT_EQ(version.kind, ChatLookup::Kind::nothing);
    // The investigator that lost the race was cancelled.
    EXPECT_TRUE(assistant->investigateCancelled);
}

TEST_F(ChecksTest, ALookUpFindsShowsItsStepsAndDropsLateOnes)
{
    test::LogCapture log;
    assistant->notes = notes;
    assistant->steps = {u"Reading the system version"_s};
    assistant->investigateTakes = 1s;
    // Read before the start, because the look-up itself moves the number on.
    const qint64 before = ChatStoreTesting::lookupGeneration(*store);

    auto running = test::start(store->lookUpDevice(u"which macOS version?"_s, 1500));
    test::settleEvents();
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::investigating());
    // The assistant reports its steps before it starts to wait, so the line shows before any time
    // has passed.
    EXPECT_EQ(store->lookupStep(), u"Reading the system version"_s);
    advance(1s);
    ASSERT_TRUE(running.done());
    const ChatLookup& lookup = **running.result;
    ASSERT_EQ(lookup.kind, ChatLookup::Kind::found);
    // The notes become a finding of their own, placed last in the result.
    EXPECT_EQ(lookup.result->findings.last().code, u"DEVICE_LOOKUP"_s);
    EXPECT_EQ(ChatStoreTesting::lookupGeneration(*store), before + 2);
    EXPECT_FALSE(store->lookupStep());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    // Two seconds come from the notes, although the clock moved by only one.
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"investigated: system_info in 2 seconds"_s));

    // A line from the finished look-up is not shown.
    assistant->lastOnStep(u"late"_s);
    test::settleEvents();
    EXPECT_FALSE(store->lookupStep());
}

TEST_F(ChecksTest, AStoppedLookUpIsCancelledEvenWhenItsNotesHadArrived)
{
    assistant->notes = notes;
    assistant->investigateTakes = 5s;
    auto running = test::start(store->lookUpDevice(u"which macOS version?"_s, 1500));
    // Stopped in the fifth part of the wait: the assistant's sleep is broken off and no notes are
    // made.
    advance(1s);
    store->stop();
    test::settleEvents();
    ASSERT_TRUE(running.done());
    EXPECT_EQ(running.result->value().kind, ChatLookup::Kind::cancelled);
    EXPECT_TRUE(assistant->investigateCancelled);

    assistant->investigateTakes = {};
    // With no time to wait, the notes are already made when this hook stops the store, just before
    // they are returned. The look-up must still count as cancelled, so the store has to look at
    // the stop after the answer as well as before it.
    assistant->onNotes = [this] { store->stop(); };
    ChatLookup late = test::drive(clock, store->lookUpDevice(u"which macOS version?"_s, 1500));
    EXPECT_EQ(late.kind, ChatLookup::Kind::cancelled);
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_FALSE(store->canStop());
}

TEST_F(ChecksTest, AnInvestigationAttachesTheChecksAndTheNotes)
{
    test::LogCapture log;
    assistant->notes = notes;
    ChatStore::Outgoing out =
        test::drive(clock, store->investigateProblem(kWifiSlow, {ModuleID::network},
                                                     RoutingDecision::Source::model, 1500));
    EXPECT_EQ(sorted(codes(block(out.text))), (QStringList{u"DEVICE_LOOKUP"_s, u"NET_DNS_FAIL"_s}));
    EXPECT_FALSE(out.carriesPendingResult);
    // A problem investigation logs each call with its argument, "system_info(os)", where the plain
    // look-up logs the tool name alone.
    EXPECT_TRUE(
        log.messages(u"chat"_s).contains(u"investigated problem: system_info(os) in 2 seconds"_s));
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"attaching findings: network via model"_s));
    EXPECT_FALSE(store->lookupHint());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
}

TEST_F(ChecksTest, StoppingWhileThePlannedChecksRunSendsTheTypedText)
{
    // One second falls inside both the 5 s check run and the 10 s investigation, so the stop has
    // two pieces of work to end. While both run, the status names the checks.
    assistant->notes = notes;
    assistant->investigateTakes = 10s;
    engine.takes = 5s;
    auto running = test::start(store->investigateProblem(kWifiSlow, {ModuleID::network},
                                                         RoutingDecision::Source::model, 1500));
    advance(1s);
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::running({ModuleID::network}));
    EXPECT_TRUE(store->lookupHint());
    store->stop();
    test::settleEvents();
    ASSERT_TRUE(running.done());
    // No check had finished, so there is nothing to attach and the message is the typed text
    // without a block.
    EXPECT_EQ(running.result->value().text, kWifiSlow);
    EXPECT_TRUE(assistant->investigateCancelled);
    EXPECT_FALSE(store->lookupHint());
    EXPECT_FALSE(store->lookupStep());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(ChecksTest, StoppingWhileWaitingForNotesKeepsTheResultsAndTheExtras)
{
    assistant->notes = notes;
    // The assistant awaits this extra module before its own 10 s wait, so the storage result is in
    // hand when the stop comes one second later.
    assistant->asksFor = {ModuleID::storage};
    assistant->investigateTakes = 10s;
    auto running = test::start(store->investigateProblem(kWifiSlow, {ModuleID::network},
                                                         RoutingDecision::Source::keywords, 1500));
    advance(1s);
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::investigating());
    store->stop();
    test::settleEvents();
    ASSERT_TRUE(running.done());
    // Both the planned and the extra findings survive the stop. DEVICE_LOOKUP is absent because
    // the notes never arrived.
    EXPECT_EQ(sorted(codes(block(running.result->value().text))),
              (QStringList{u"DISK_LOW"_s, u"NET_DNS_FAIL"_s}));
    EXPECT_TRUE(assistant->investigateCancelled);
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
}

TEST_F(ChecksTest, AFailedPlannedRunSendsTheTypedText)
{
    // The notes are available here, yet they are not sent by themselves: without the planned
    // result the typed text goes out unchanged.
    engine.failing = {ModuleID::network};
    assistant->notes = notes;
    ChatStore::Outgoing out =
        test::drive(clock, store->investigateProblem(kWifiSlow, {ModuleID::network},
                                                     RoutingDecision::Source::model, 1500));
    EXPECT_EQ(out.text, kWifiSlow);
    EXPECT_FALSE(store->lookupHint());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
}

} // namespace
} // namespace olvane
