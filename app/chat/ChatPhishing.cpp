// ChatStore's phishing-check poll: every 10 s the state of each pending check of the shown
// conversation, one request after another, and the verdict reported once.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Polls while a check in the shown conversation is waiting or being analysed, and ends when none
// is left, the conversation changes, the store goes or the task is cancelled. resumePhishCheckPoll
// starts the loop, each round gathers the pending ids from the messages, and applyPhishCheck
// writes the answers back, which is what lets a later round find nothing pending.
bool isPending(const std::optional<PlatformPhishCheck>& check)
{
    return check && (check->status == PlatformPhishCheck::Status::waiting ||
                     check->status == PlatformPhishCheck::Status::analysing);
}

} // namespace

void ChatStore::resumePhishCheckPoll(PlatformAPIClient api)
{
    const bool anyPending = std::any_of(m_messages.cbegin(), m_messages.cend(),
                                        [](const Message& m) { return isPending(m.phishCheck); });
    if (!anyPending || !m_selectedSessionId) {
        return;
    }
    QPointer<ChatStore> self(this);
    const QString session = *m_selectedSessionId;
    m_phishPollTask.start([self, session, api](CancellationToken cancel) {
        return pollPhishChecks(self, session, api, std::move(cancel));
    });
}

// Works on a guarded pointer passed in rather than on this, because the store can be destroyed
// during any of the waits.
QCoro::Task<> ChatStore::pollPhishChecks(QPointer<ChatStore> store, QString sessionId,
                                         PlatformAPIClient api, CancellationToken cancel)
{
    if (!store) {
        co_return;
    }
    Clock* clock = store->m_clock;
    for (;;) {
        if (cancel.isCancelled()) {
            co_return;
        }
        // The pause comes first, so the first request goes out one pause after the start.
        const bool slept = co_await clock->sleep(kPhishPollPause, cancel, ClockKind::monotonic);
        if (!slept || !store || cancel.isCancelled()) {
            co_return;
        }
        if (store->m_selectedSessionId != sessionId) {
            co_return;
        }
        // Gathered anew each round, so checks from replies added meanwhile join in. The ids are
        // copied because the message list can change while a request is awaited.
        QStringList pending;
        for (const Message& message : std::as_const(store->m_messages)) {
            // A check carried by two messages is asked for once; applying it updates both.
            if (isPending(message.phishCheck) && !pending.contains(message.phishCheck->id)) {
                pending.append(message.phishCheck->id);
            }
        }
        if (pending.isEmpty()) {
            co_return;
        }
        for (const QString& id : std::as_const(pending)) {
            PlatformResult<PlatformPhishCheck> fetched = co_await api.send<PlatformPhishCheck>(
                u"GET"_s, u"/support/phish-checks/"_s + pathSegment(id), QueryItems(), std::nullopt,
                CancellationToken());
            if (!store || cancel.isCancelled()) {
                co_return;
            }
            // A failed request changes nothing: the check stays pending and is asked for again
            // next round.
            if (fetched && store->m_selectedSessionId == sessionId) {
                store->applyPhishCheck(*fetched);
            }
        }
    }
}

void ChatStore::applyPhishCheck(const PlatformPhishCheck& check)
{
    bool wasPending = false;
    QList<QUuid> carriers;
    // Every message that carries the check, so none stays pending and keeps the poll alive.
    for (const Message& message : std::as_const(m_messages)) {
        if (message.phishCheck && message.phishCheck->id == check.id &&
            *message.phishCheck != check) {
            wasPending |= isPending(message.phishCheck);
            carriers.append(message.id);
        }
    }
    // A second pass over ids, because updateMessage emits a signal and its receivers could change
    // the list being walked.
    for (const QUuid& id : std::as_const(carriers)) {
        updateMessage(id, [&check](Message& shown) { shown.phishCheck = check; });
    }
    // The verdict is reported on the step from pending to decided. Going from waiting to analysing
    // updates the messages but reports nothing, and an identical answer finds no carriers.
    if (carriers.isEmpty() || !wasPending || !check.verdict) {
        return;
    }
    ChatLog::logger().info("phish check verdict: %1", pub(toString(check.verdict->level)));
    if (onPhishVerdict) {
        onPhishVerdict(*check.verdict);
    }
}

} // namespace olvane
