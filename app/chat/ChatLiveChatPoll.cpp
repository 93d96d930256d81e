// ChatStore's live-chat poll: every 3 s the messages after the highest sequence number seen, each
// shown once, and the chat re-read when the platform writes into it.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

// Feeds the shown live chat from the platform. startLivePoll runs livePollLoop as a cancellable
// task, and the loop alternates pollLiveChatOnce with a pause. Each round moves m_liveLastSeq
// forward and records ids in m_liveSeenIds. A system message makes the round fetch the chat record
// again, which brings in a changed status or a call request. Because the selection can change
// during a wait, results are applied only while showsLiveChat still holds for the polled id.
void ChatStore::startLivePoll(const QString& liveChatId, PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    m_livePollTask.start([self, liveChatId, api](CancellationToken cancel) {
        return livePollLoop(self, liveChatId, api, std::move(cancel));
    });
}

// Takes its arguments by value, since the coroutine outlives the lambda that started it. A failed
// round does not end the loop: the sequence number has not moved, so the next round asks for the
// same messages again.
QCoro::Task<> ChatStore::livePollLoop(QPointer<ChatStore> store, QString liveChatId,
                                      PlatformAPIClient api, CancellationToken cancel)
{
    if (!store) {
        co_return;
    }
    // The clock outlives the store; the store may not outlive a sleep.
    Clock* clock = store->m_clock;
    for (;;) {
        if (cancel.isCancelled() || !store || !store->showsLiveChat(liveChatId)) {
            co_return;
        }
        co_await store->pollLiveChatOnce(liveChatId, api, cancel);
        // Checked after the round and not before, so a chat that is no longer open is still read
        // once and its messages appear.
        if (!store || cancel.isCancelled() || !store->m_liveChat ||
            store->m_liveChat->status != PlatformLiveChat::Status::open) {
            co_return;
        }
        const bool slept = co_await clock->sleep(kLivePollPause, cancel, ClockKind::monotonic);
        if (!slept) {
            co_return;
        }
    }
}

QCoro::Task<> ChatStore::pollLiveChatOnce(QString liveChatId, PlatformAPIClient api,
                                          CancellationToken cancel)
{
    QPointer<ChatStore> self(this);
    // Compared again after the chat record is fetched. If it was 2 here and is 3 then, a call was
    // answered in between and the fetched record is dropped.
    const qint64 answersBefore = m_callAnswers;
    PlatformResult<std::vector<PlatformLiveChatMessage>> page =
        co_await api.liveChatMessages(liveChatId, m_liveLastSeq, cancel);
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    if (!page) {
        const PlatformFailure& failure = page.failure();
        ChatLog::logger().error("live chat poll failed: %1 (%2)", pub(failure.logText()),
                                priv(failure.userText()));
        // Only an offline error for the chat on screen starts local mode. Other failures are just
        // logged.
        if (isOfflineError(failure) && self->showsLiveChat(liveChatId)) {
            self->enterLocalMode(LocalMode::offline, api);
            self->offerOfflineHelp();
        }
        co_return;
    }
    if (!self->showsLiveChat(liveChatId)) {
        co_return;
    }
    // A page has arrived, so the platform can be reached again, and the conversations are
    // refreshed before the messages are added. That wait can change the selection, hence the
    // second check.
    if (self->m_outageSessionId || self->m_localMode == LocalMode::offline) {
        co_await self->refreshConversations(api);
        if (!self || !self->showsLiveChat(liveChatId)) {
            co_return;
        }
    }
    std::vector<PlatformLiveChatMessage> messages = std::move(*page);
    // A page out of order would otherwise lose its lower messages behind the high-water mark.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.seq < b.seq; });
    bool sawSystemMessage = false;
    for (const PlatformLiveChatMessage& live : messages) {
        // With the mark at 5, a page numbered 5, 6, 6 handles only the first 6: it raises the mark
        // to 6, which stops the second.
        if (live.seq <= self->m_liveLastSeq) {
            continue;
        }
        self->m_liveLastSeq = live.seq;
        sawSystemMessage |= live.authorKind == PlatformLiveChatMessage::Author::system;
        // A message may already be on screen under the client's own id, which must be stored in
        // lower case to match here. It still moves the mark and has its platform id recorded.
        const bool seen =
            self->m_liveSeenIds.contains(live.id) ||
            (live.clientMessageId && self->m_liveSeenIds.contains(live.clientMessageId->toLower()));
        self->m_liveSeenIds.insert(live.id);
        if (!seen) {
            self->appendMessage(messageFromLive(live));
        }
    }
    if (!sawSystemMessage) {
        co_return;
    }
    // This request does not end with the poll's token. The checks after it discard a record that
    // comes too late.
    PlatformResult<PlatformLiveChat> fetched =
        co_await api.liveChat(liveChatId, CancellationToken());
    if (!self || !fetched) {
        co_return;
    }
    // A chat read before a call answer would undo what the answer showed.
    if (!self->showsLiveChat(liveChatId) || self->m_isAnsweringCall ||
        self->m_callAnswers != answersBefore) {
        co_return;
    }
    self->m_liveChat = *fetched;
    Q_EMIT self->liveChatChanged();
    self->announceCallRequest(fetched->call);
    co_await self->refreshConversations(api);
}

// An id that is not a UUID is replaced by a random one, so duplicates are caught through
// m_liveSeenIds and not through the shown id. A customer message that is not the user's own
// appears under its author's name.
ChatStore::Message ChatStore::messageFromLive(const PlatformLiveChatMessage& live)
{
    Message message;
    const QUuid parsed = QUuid::fromString(live.id);
    message.id = parsed.isNull() ? QUuid::createUuid() : parsed;
    switch (live.authorKind) {
    case PlatformLiveChatMessage::Author::customer:
        message.source =
            live.isMine ? Message::Source::user() : Message::Source::person(live.authorName);
        break;
    case PlatformLiveChatMessage::Author::engineer:
        message.source = Message::Source::person(live.authorName);
        break;
    case PlatformLiveChatMessage::Author::system:
        message.source = Message::Source::system();
        break;
    }
    message.text = live.body;
    message.at = live.createdAt;
    return message;
}

void ChatStore::announceCallRequest(const std::optional<PlatformLiveChatCall>& call)
{
    if (!call || call->status != PlatformLiveChatCall::Status::asked ||
        m_seenCallIds.contains(call->id)) {
        return;
    }
    // Recorded before the callback runs, so a call back into this method does not announce it
    // twice. It counts as seen even when no callback is set.
    m_seenCallIds.insert(call->id);
    ChatLog::logger().info("engineer asked to call: %1", pub(call->id));
    if (onCallAsked) {
        onCallAsked(*call);
    }
}

} // namespace olvane
