// ChatScreenActions: the scroll rules and the small action rules.
#include "app/chatscreens/ChatScreenActions.h"

#include "app/chat/ChatStore.h"

namespace olvane {

// ---- Transcript scrolling ------------------------------------------------------------------

TranscriptSnapshot TranscriptSnapshot::of(const ChatStore& store)
{
    TranscriptSnapshot snapshot;
    snapshot.messageCount = store.messages().size();
    snapshot.selectedSessionId = store.selectedSessionId();
    if (store.walkthrough()) {
        snapshot.walkthroughNodeId = store.walkthrough()->nodeId();
    }
    // Only the asking kind counts, so the rules can scroll when a prompt starts to ask and stay
    // still when it moves on to another kind.
    snapshot.ratingAsking =
        store.rating() && store.rating()->kind == ChatRatingPrompt::Kind::asking;
    return snapshot;
}

TranscriptScroll TranscriptScrollRules::observe(const TranscriptSnapshot& now)
{
    // The new snapshot replaces the old one before anything is compared, so whichever return is
    // taken below, the next call compares with this one.
    const std::optional<TranscriptSnapshot> last = std::exchange(m_last, now);
    if (!last) {
        return TranscriptScroll::none;
    }
    // Another conversation jumps to its end; animating through a whole transcript reads badly.
    if (now.selectedSessionId != last->selectedSessionId) {
        return TranscriptScroll::instant;
    }
    // Reached only within the same conversation. A removal counts like an arrival: going from 5
    // messages to 4 scrolls, while an edit that leaves the count at 5 does not. A walkthrough that
    // ends also changes the node id.
    if (now.messageCount != last->messageCount ||
        now.walkthroughNodeId != last->walkthroughNodeId ||
        (now.ratingAsking && !last->ratingAsking)) {
        return TranscriptScroll::animated;
    }
    return TranscriptScroll::none;
}

TranscriptScroller::TranscriptScroller(std::function<TranscriptSnapshot()> snapshot,
                                       QObject* parent)
    : QObject(parent)
    , m_snapshot(std::move(snapshot))
{
    // Uses up the first snapshot before anyone can connect to scrollToBottom; what is there now
    // becomes the baseline.
    refresh();
}

TranscriptScroller* TranscriptScroller::following(ChatStore& store, QObject* parent)
{
    // The scroller may outlive the store, so the lambda holds a guarded pointer and yields an
    // empty snapshot once the store is gone.
    QPointer<ChatStore> guarded = &store;
    auto* scroller = new TranscriptScroller(
        [guarded] { return guarded ? TranscriptSnapshot::of(*guarded) : TranscriptSnapshot(); },
        parent);
    // The braced list needs signals of one type; the two that carry arguments are connected
    // separately below. Several signals for one change do no harm, since the second finds an equal
    // snapshot.
    for (auto signal : {&ChatStore::selectionChanged, &ChatStore::messagesReset,
                        &ChatStore::walkthroughChanged, &ChatStore::ratingChanged}) {
        connect(&store, signal, scroller, &TranscriptScroller::refresh);
    }
    connect(&store, &ChatStore::messageInserted, scroller, &TranscriptScroller::refresh);
    connect(&store, &ChatStore::messageRemoved, scroller, &TranscriptScroller::refresh);
    return scroller;
}

void TranscriptScroller::refresh()
{
    switch (m_rules.observe(m_snapshot())) {
    case TranscriptScroll::none:
        return;
    case TranscriptScroll::animated:
        Q_EMIT scrollToBottom(true);
        return;
    case TranscriptScroll::instant:
        Q_EMIT scrollToBottom(false);
        return;
    }
}

// ---- Conversations -------------------------------------------------------------------------

bool canClose(const PlatformConversation& conversation)
{
    // Tested first, so a closed conversation stays closed to this action even if its live chat is
    // still marked open.
    if (conversation.closedAt) {
        return false;
    }
    if (conversation.liveChat && conversation.liveChat->status == PlatformLiveChat::Status::open) {
        return true;
    }
    return conversation.supportsClosing;
}

std::optional<QString> CloseConfirmation::confirm()
{
    // Empties the record while reading it, so a second click gets nothing to close.
    return std::exchange(m_closingSessionId, std::nullopt);
}

// ---- Composer ------------------------------------------------------------------------------

bool composerCanSubmit(const QString& text, bool isSending, bool canSend)
{
    return !text.trimmed().isEmpty() && !isSending && canSend;
}

std::optional<QString> takeComposerText(QString& messageText, bool isSending, bool canSend)
{
    if (!composerCanSubmit(messageText, isSending, canSend)) {
        return std::nullopt;
    }
    // Taking and emptying are one step, so a second Return finds blank text and is refused even
    // before isSending has turned true.
    return std::exchange(messageText, QString());
}

// ---- Walkthrough ---------------------------------------------------------------------------

void applyWalkthroughOutcome(std::optional<TroubleshootFlow>& walk, WalkthroughOutcome outcome)
{
    if (!walk) {
        return;
    }
    if (outcome == WalkthroughOutcome::resolved) {
        walk->markFixed();
    } else {
        walk->escalate();
    }
}

std::optional<TroubleshootFlow>
recheckWriteBack(const QString& startedOnNode, const std::optional<TroubleshootFlow>& current,
                 const std::function<void(TroubleshootFlow&, const DiagnosticsResult*)>& update,
                 const std::optional<DiagnosticsResult>& result)
{
    if (!current || current->nodeId() != startedOnNode) {
        return std::nullopt;
    }
    // The update works on a copy, so the caller must store the returned walk. A null pointer tells
    // `update` that there is no result; otherwise it points into `result` and holds only during
    // the call.
    TroubleshootFlow updated = *current;
    update(updated, result ? &*result : nullptr);
    return updated;
}

bool walkthroughCanSendToIT(bool isLocalMode, bool hasSelectedOffline,
                            std::optional<bool> summarySent)
{
    // An absent summarySent is not equal to false, so a missing conversation refuses. Writing
    // !summarySent would accept exactly that case.
    return !isLocalMode && hasSelectedOffline && summarySent == false;
}

bool walkthroughCanSendToIT(const ChatStore& store)
{
    std::optional<bool> summarySent;
    if (store.selectedOfflineId()) {
        if (const auto conversation = store.offline().conversation(*store.selectedOfflineId())) {
            summarySent = conversation->summarySent;
        }
    }
    return walkthroughCanSendToIT(store.localMode().has_value(),
                                  store.selectedOfflineId().has_value(), summarySent);
}

// ---- Cancel hook and screen tasks ----------------------------------------------------------

void runCancelHook(std::function<void()>& cancelHandle)
{
    // Cleared before it runs, so a handle that reaches back here cannot run twice.
    std::function<void()> handle = std::exchange(cancelHandle, nullptr);
    if (handle) {
        handle();
    }
}

namespace {

// Parameters are taken by value because they must live in the coroutine's frame across the wait,
// after the caller has returned.
QCoro::Task<> runScreenTask(QPointer<QObject> view, std::function<QCoro::Task<>()> work,
                            std::function<void()> writeBack)
{
    // `work` stays alive in this frame while its task runs; a lambda coroutine needs that, as its
    // captures live in the lambda object.
    co_await work();
    if (!view || !writeBack) {
        co_return; // the view went away meanwhile: nothing to write back to
    }
    writeBack();
}

} // namespace

void startScreenTask(QObject* view, std::function<QCoro::Task<>()> work,
                     std::function<void()> writeBack)
{
    // The returned task can be dropped: a QCoro task starts at once and goes on without its Task
    // object. With a null `view` the work still runs, but writeBack does not.
    runScreenTask(QPointer<QObject>(view), std::move(work), std::move(writeBack));
}

} // namespace olvane
