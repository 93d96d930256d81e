// Tests of the chat screen's action rules: scrolling, typing dots, closing, the composer, the
// walkthrough's outcomes and re-check write-back, the cancel hook and screen tasks.
#include "app/chatscreens/ChatScreenActions.h"

#include "app/chatscreens/TypingIndicator.h"
#include "tests/app/chatscreens/ChatScreensFixtures.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using Outcome = TroubleshootFlow::RecheckOutcome;

// Plays a row of changes against one store and checks the scroll each one causes. The steps build
// on each other: the store is never reset, so their order matters. Changing or losing the selected
// conversation jumps without animation, even if the message count changes with it; a new message,
// a change of the walkthrough or a rating that starts asking scrolls with animation; a rating that
// stops asking does not scroll.
TEST(ChatScreenActionsTest, TheTranscriptScrollsOnlyForLaterChanges)
{
    // A fake store: the test sets what it holds and announces a change.
    TranscriptSnapshot store{3, QStringLiteral("s1"), std::nullopt, false};
    // The scroller gets a way to read the store, not the store itself. The lambda returns a copy
    // of the current values, so a change goes unnoticed until refresh() reads them.
    TranscriptScroller scroller([&store] { return store; });
    QStringList scrolls;
    QObject::connect(&scroller, &TranscriptScroller::scrollToBottom, [&scrolls](bool animated) {
        scrolls << (animated ? QStringLiteral("animated") : QStringLiteral("instant"));
    });
    struct Step
    {
        const char* name;
        std::function<void(TranscriptSnapshot&)> change;
        const char* scroll;
    };
    const Step steps[] = {
        {"nothing changed", [](TranscriptSnapshot&) {}, ""},
        {"a new message", [](TranscriptSnapshot& s) { s.messageCount = 4; }, "animated"},
        {"another conversation",
         [](TranscriptSnapshot& s) {
             // Two fields change in one step, yet a single "instant" is expected. Were the count
             // judged on its own as well, a second scroll would appear in the list.
             s.selectedSessionId = QStringLiteral("s2");
             s.messageCount = 40;
         },
         "instant"},
        {"a walkthrough appears",
         [](TranscriptSnapshot& s) { s.walkthroughNodeId = QStringLiteral("dns_slow"); },
         "animated"},
        {"the walk moves on",
         [](TranscriptSnapshot& s) { s.walkthroughNodeId = QStringLiteral("resolved"); },
         "animated"},
        {"the rating starts asking", [](TranscriptSnapshot& s) { s.ratingAsking = true; },
         "animated"},
        {"the rating stops asking", [](TranscriptSnapshot& s) { s.ratingAsking = false; }, ""},
        {"no selection", [](TranscriptSnapshot& s) { s.selectedSessionId.reset(); }, "instant"},
        {"the walk is cleared", [](TranscriptSnapshot& s) { s.walkthroughNodeId.reset(); },
         "animated"},
    };
    EXPECT_TRUE(scrolls.isEmpty()) << "what is shown at first does not scroll";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        scrolls.clear();
        step.change(store);
        scroller.refresh();
        // Joining the list checks kind and number at once: two scrolls in one step would read
        // "animated,instant" and fail. Steps without a scroll compare with the empty string.
        EXPECT_EQ(scrolls.join(u','), QString::fromLatin1(step.scroll));
    }
}

// Checks the curve at a few points and that showing and hiding switch the animation. Dot 2 at
// phase 0.9 runs 0.3 ahead, reaches 1.2, wraps to 0.2 and gives 0.35 + 1.3 * 0.2 = 0.61.
TEST(ChatScreenActionsTest, TheTypingDotsFollowThePhase)
{
    struct Case
    {
        int n;
        double phase;
        double opacity;
    };
    const Case cases[] = {
        {0, 0.0, 0.35},  {0, 0.25, 0.675}, {0, 0.5, 1.0},  {0, 0.75, 0.675},
        {1, 0.0, 0.545}, {2, 0.0, 0.74},   {2, 0.9, 0.61}, {1, 1.0, 0.545},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(typingDotOpacity(c.n, c.phase), c.opacity, 1e-9) << c.n << " at " << c.phase;
    }
    TypingIndicator indicator;
    EXPECT_EQ(indicator.phase(), 0.0);
    EXPECT_FALSE(indicator.isAnimating());
    indicator.show();
    EXPECT_TRUE(indicator.isAnimating());
    indicator.hide();
    EXPECT_FALSE(indicator.isAnimating());
}

// A conversation can be closed if it supports closing or has a live chat that has not ended, and
// not once it has a closing time. The second half checks that the id to close is handed out by
// confirm() alone, and only while a request stands.
TEST(ChatScreenActionsTest, AConversationClosesOnlyWhenItCanAndOnlyOnConfirmation)
{
    PlatformConversation plain;
    PlatformConversation closed;
    // Second 0 of the epoch is a valid date, so the conversation counts as closed; supportsClosing
    // is set as well to show that the closing time outweighs it.
    closed.closedAt = QDateTime::fromSecsSinceEpoch(0);
    closed.supportsClosing = true;
    PlatformConversation live;
    live.liveChat = PlatformLiveChat{};
    // A copy of the live conversation with only the status changed, so the status alone explains
    // the different answer.
    PlatformConversation endedLive = live;
    endedLive.liveChat->status = PlatformLiveChat::Status::closed;
    PlatformConversation closable;
    closable.supportsClosing = true;
    EXPECT_FALSE(canClose(plain));
    EXPECT_FALSE(canClose(closed));
    EXPECT_TRUE(canClose(live));
    EXPECT_FALSE(canClose(endedLive));
    EXPECT_TRUE(canClose(closable));

    CloseConfirmation confirmation;
    EXPECT_FALSE(confirmation.isPresented());
    confirmation.request(QStringLiteral("s1"));
    EXPECT_TRUE(confirmation.isPresented());
    confirmation.dismiss(); // Escape
    EXPECT_FALSE(confirmation.isPresented());
    EXPECT_EQ(confirmation.confirm(), std::nullopt) << "a dismissed confirmation closes nothing";
    confirmation.request(QStringLiteral("s2"));
    // Confirming returns the id and clears it in the same call, so a second confirmation would
    // find nothing to close.
    EXPECT_EQ(confirmation.confirm(), QStringLiteral("s2"));
    EXPECT_EQ(confirmation.closingSessionId(), std::nullopt);
}

// Holds composerCanSubmit and takeComposerText to the same answer for each case, since the first
// says whether submitting is possible and the second does it. Blank text, a send under way and a
// chat that cannot send each refuse on their own.
TEST(ChatScreenActionsTest, TheComposerSubmitsOnlyWhatCanBeSent)
{
    struct Case
    {
        const char* name;
        QString text;
        bool isSending;
        bool canSend;
        bool submits;
    };
    const Case cases[] = {
        {"blanks and line breaks", QStringLiteral(" \n\t \n"), false, true, false},
        {"while sending", QStringLiteral("hello"), true, true, false},
        {"a chat that cannot send", QStringLiteral("hello"), false, false, false},
        {"a message", QStringLiteral("  hello\n"), false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // takeComposerText empties the string it is given, so it works on a copy and c.text stays
        // available for comparison.
        QString messageText = c.text;
        const auto taken = takeComposerText(messageText, c.isSending, c.canSend);
        EXPECT_EQ(composerCanSubmit(c.text, c.isSending, c.canSend), c.submits);
        if (c.submits) {
            // Blanks decide only whether there is anything to send. "  hello\n" passes because of
            // its letters and is handed on with its blanks and line break.
            EXPECT_EQ(taken, c.text) << "sent untrimmed";
            EXPECT_TRUE(messageText.isEmpty()) << "the composer empties at once";
        } else {
            EXPECT_EQ(taken, std::nullopt);
            EXPECT_EQ(messageText, c.text) << "the text stays";
        }
    }
}

// Builds a fresh walk over the small catalogue with the network result. The tests feed that same
// result back as a re-check, so the problem is found again and the outcome is stillPresent.
TroubleshootFlow networkWalk()
{
    return TroubleshootFlow(test::smallCatalogue(), {ModuleID::network}, QStringLiteral("resolved"),
                            test::networkResult());
}

// An outcome moves a held walk to its own node and clears the last re-check. Where no walk is
// held, none is created.
TEST(ChatScreenActionsTest, OutcomesAreWrittenIntoTheHeldWalkOnly)
{
    std::optional<TroubleshootFlow> none;
    applyWalkthroughOutcome(none, WalkthroughOutcome::resolved);
    EXPECT_EQ(none, std::nullopt);

    for (const auto& [outcome, node] : {std::pair{WalkthroughOutcome::resolved, "resolved"},
                                        std::pair{WalkthroughOutcome::contactIT, "contact_it"}}) {
        std::optional<TroubleshootFlow> held = networkWalk();
        // Records a re-check first; without one, the last expectation would hold even if applying
        // the outcome cleared nothing.
        held->applyRecheck(test::networkResult());
        ASSERT_TRUE(held->lastRecheck());
        applyWalkthroughOutcome(held, outcome);
        EXPECT_EQ(held->nodeId(), QString::fromLatin1(node));
        EXPECT_EQ(held->lastRecheck(), std::nullopt);
    }
}

// A re-check takes time, and the person may answer meanwhile. recheckWriteBack gets the node noted
// at the start and the walk held now; if the walk is gone or stands on another node it returns
// nothing, and the late result is dropped. Otherwise it returns an updated walk for the caller to
// store.
TEST(ChatScreenActionsTest, ARecheckNeverOverwritesAnOutcomeChosenWhileItRan)
{
    // Stands in for the step that records a finished re-check. A null pointer means that the run
    // gave no result, which is different from a result without findings.
    const auto applyRecheck = [](TroubleshootFlow& flow, const DiagnosticsResult* result) {
        if (result) {
            flow.applyRecheck(*result);
        } else {
            flow.markStillBroken();
        }
    };
    const TroubleshootFlow started = networkWalk();
    const QString node = started.nodeId();

    // Unchanged meanwhile: the re-check's outcome is recorded on the walk held now.
    const auto stored = recheckWriteBack(node, started, applyRecheck, test::networkResult());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->nodeId(), node);
    EXPECT_EQ(stored->lastRecheck(), Outcome::stillPresent);

    // "That fixed it" while the checks ran: the person's answer stands.
    std::optional<TroubleshootFlow> fixed = started;
    applyWalkthroughOutcome(fixed, WalkthroughOutcome::resolved);
    EXPECT_EQ(recheckWriteBack(node, fixed, applyRecheck, test::networkResult()), std::nullopt);
    std::optional<TroubleshootFlow> escalated = started;
    applyWalkthroughOutcome(escalated, WalkthroughOutcome::contactIT);
    // The run without a result is held back too: marking the walk still broken would also
    // overwrite the person's choice.
    EXPECT_EQ(recheckWriteBack(node, escalated, applyRecheck, std::nullopt), std::nullopt);
    // "Done" cleared the walk: nothing brings it back.
    EXPECT_EQ(recheckWriteBack(node, std::nullopt, applyRecheck, test::networkResult()),
              std::nullopt);

    // A run that gave no result marks the walk still broken.
    const auto noResult = recheckWriteBack(node, started, applyRecheck, std::nullopt);
    ASSERT_TRUE(noResult);
    // Marking it still broken moves the walk to another node, whereas the re-check that found the
    // problem again stayed where it was.
    EXPECT_NE(noResult->nodeId(), node);
}

// The sent flag has three states: false offers the summary, true means it has gone out already,
// and an empty value means there is no such conversation to ask about. Local mode refuses even
// where the other two would allow it.
TEST(ChatScreenActionsTest, SendingToITNeedsALiveOfflineConversationNotYetSummarised)
{
    struct Case
    {
        const char* name;
        bool localMode;
        bool selected;
        std::optional<bool> summarySent;
        bool offered;
    };
    const Case cases[] = {
        {"not yet sent", false, true, false, true},
        {"already sent", false, true, true, false},
        {"gone from the store", false, true, std::nullopt, false},
        {"nothing selected", false, false, std::nullopt, false},
        {"in local mode", true, true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walkthroughCanSendToIT(c.localMode, c.selected, c.summarySent), c.offered)
            << c.name;
    }
}

// Checks two small pieces of state. Equal payloads still get different ids, so showing the same
// text twice counts as two sheets. The refocus reports true only on the step from sending to not
// sending.
TEST(ChatScreenActionsTest, TheSheetOpensAnewAndTheComposerRefocusesWhenASendEnds)
{
    const auto first = AttachmentSheet::showing(QStringLiteral("payload"));
    const auto second = AttachmentSheet::showing(QStringLiteral("payload"));
    EXPECT_EQ(first.payload, second.payload);
    EXPECT_NE(first.id, second.id);

    ComposerRefocus refocus;
    // A first false is not the end of a send, because no true came before it.
    EXPECT_FALSE(refocus.observe(false));
    EXPECT_FALSE(refocus.observe(true));
    EXPECT_TRUE(refocus.observe(false));
    EXPECT_FALSE(refocus.observe(false));
}

// Uses a hook that calls runCancelHook on its own handle. The handle must be emptied before the
// hook runs; if it were cleared afterwards, the inner call would find it still set and recurse
// without end.
TEST(ChatScreenActionsTest, TheCancelHookRunsOnceAndIsClearedEitherWay)
{
    int runs = 0;
    std::function<void()> handle;
    handle = [&] {
        ++runs;
        runCancelHook(handle); // reaching back in does not run it again
    };
    runCancelHook(handle);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(handle);
    // With the handle empty the call does nothing, so a caller need not test it first.
    runCancelHook(handle);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(handle);
}

// Lets the test decide when the waiting work goes on: the coroutines below stay suspended until
// opened() is emitted. A class with Q_OBJECT in a .cpp file needs the .moc include at the end of
// that file.
class Gate : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

// Takes the text by value, so the coroutine keeps its own copy across the wait. The gate and the
// list are held as plain pointers and must outlive it.
QCoro::Task<> waitFor(Gate* gate, QString text, QStringList* sent)
{
    co_await qCoro(gate, &Gate::opened);
    *sent << text;
}

// Starts the same work for two views and deletes one before the work ends. Both pieces of work
// finish and send what was selected at the click, but the write-back runs only for the view that
// still exists.
TEST(ChatScreenActionsTest, ATaskActsOnWhatWasClickedAndWritesNothingToAClosedView)
{
    Gate gate;
    QStringList sent;
    int writeBacks = 0;
    QString selection = QStringLiteral("s1");
    auto* closing = new QObject;
    auto* staying = new QObject;
    for (QObject* view : {closing, staying}) {
        const QString copied = selection; // read at the click
        // The first callable starts the work and the second writes back to the view. The first
        // only calls waitFor and is no coroutine itself, so the awaiting code uses waitFor's own
        // parameters and not the lambda's captures.
        startScreenTask(
            view, [&gate, copied, &sent] { return waitFor(&gate, copied, &sent); },
            [&writeBacks] { ++writeBacks; });
    }
    selection = QStringLiteral("s2"); // the person moves on before the work ends
    // Deleted while its work is still suspended at the gate, the moment at which a write-back to a
    // dead view would do harm.
    delete closing;
    Q_EMIT gate.opened();
    // Lets queued events run, so that anything the resumed work posted has arrived before the
    // counts are read.
    QCoreApplication::processEvents();
    // Two entries show that closing a view does not cancel its work, and neither is "s2", although
    // the selection had changed before the gate opened.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("s1"), QStringLiteral("s1")}));
    EXPECT_EQ(writeBacks, 1) << "only the view still open hears back";
    delete staying;
}

} // namespace
} // namespace olvane

#include "ChatScreenActionsTest.moc"
