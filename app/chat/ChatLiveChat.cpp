// ChatStore's live-chat switches: dropping and adopting the live chat, noticing a hand-off made
// elsewhere, the hand-off to a person and the watch for one.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Keeps at most one live chat in m_liveChat, together with the poll that feeds it. A chat made by
// handOffToPerson and one found by detectHandoffElsewhere both go through adoptLiveChat, which
// calls dropLiveChat first unless the same chat is already held. refreshLiveChat takes another
// route: it turns a requested live chat id into a session and loads that transcript. The
// coroutines hold the store in a QPointer and look at it again after each wait, because the store
// may be destroyed meanwhile.
void ChatStore::dropLiveChat()
{
    m_livePollTask.cancel();
    // The poll asks for messages after this number. If 40 were left over from the old chat,
    // messages 1 to 40 of the next one would be skipped.
    m_liveLastSeq = 0;
    m_liveSeenIds.clear();
    assign(m_liveChat, std::optional<PlatformLiveChat>(), &ChatStore::liveChatChanged);
}

// An empty chat leaves the current one alone rather than dropping it. The same id keeps the
// sequence number and the seen ids, so adopting a chat again renews its record without showing its
// messages twice.
void ChatStore::adoptLiveChat(std::optional<PlatformLiveChat> chat, PlatformAPIClient api)
{
    if (!chat) {
        return;
    }
    if (!m_liveChat || m_liveChat->id != chat->id) {
        dropLiveChat();
    }
    // A call already in the record counts as seen, so announceCallRequest stays silent about it
    // and reports only calls with other ids.
    if (chat->call) {
        m_seenCallIds.insert(chat->call->id);
    }
    // Copied first, because the chat is moved away before the poll needs its id.
    const QString id = chat->id;
    m_liveChat = std::move(chat);
    Q_EMIT liveChatChanged();
    startLivePoll(id, std::move(api));
}

// Works from m_conversations as last loaded and sends no request itself. It holds back while a
// transcript loads or when an offline conversation is selected.
void ChatStore::detectHandoffElsewhere(PlatformAPIClient api)
{
    if (m_liveChat || m_selectedOfflineId || m_isLoadingTranscript || !m_selectedSessionId) {
        return;
    }
    std::optional<PlatformLiveChat> found =
        openLiveChatForSession(*m_selectedSessionId, m_conversations);
    if (!found) {
        return;
    }
    ChatLog::logger().info("conversation handed to a person elsewhere: live chat %1",
                           pub(found->id));
    adoptLiveChat(std::move(found), std::move(api));
}

// The first conversation with this session id decides. If it has no open live chat the result is
// empty, and later entries are not searched.
std::optional<PlatformLiveChat>
ChatStore::openLiveChatForSession(const QString& sessionId,
                                  const std::vector<PlatformConversation>& conversations)
{
    for (const PlatformConversation& conversation : conversations) {
        if (conversation.sessionId != sessionId) {
            continue;
        }
        if (conversation.liveChat &&
            conversation.liveChat->status == PlatformLiveChat::Status::open) {
            return conversation.liveChat;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<> ChatStore::handOffToPerson(PlatformAPIClient api)
{
    if (m_isStartingHandoff || m_isSending || m_liveChat || m_selectedOfflineId) {
        co_return;
    }
    QPointer<ChatStore> self(this);
    // The selection can change during the request, so this copy later tells whether the outcome
    // still belongs to the conversation shown.
    const std::optional<QString> session = m_selectedSessionId;
    assign(m_isStartingHandoff, true, &ChatStore::liveChatChanged);
    setSendError(std::nullopt);
    // A retry for the same conversation repeats the request id, so the platform makes one chat.
    if (!m_handoffAsk || m_handoffAsk->first != session) {
        m_handoffAsk.emplace(session, QUuid::createUuid());
    }
    const QUuid requestId = m_handoffAsk->second;
    PlatformResult<PlatformLiveChat> started =
        co_await api.startLiveChat(requestId, session, CancellationToken());
    if (!self) {
        co_return;
    }
    if (!started) {
        const PlatformFailure& failure = started.failure();
        ChatLog::logger().error("handoff failed: %1 (%2)", pub(failure.logText()),
                                priv(failure.userText()));
        // A failure is always logged, but shown only if the person is still in the conversation it
        // concerns.
        if (self->m_selectedSessionId == session) {
            self->setSendError(isOfflineError(failure)
                                   ? kOfflineText
                                   : u"Couldn't reach a person: "_s + failure.userText());
        }
        self->assign(self->m_isStartingHandoff, false, &ChatStore::liveChatChanged);
        co_return;
    }
    // A started chat uses up the request id, so the next hand-off gets a new one. The failure path
    // keeps it for a retry.
    self->m_handoffAsk.reset();
    if (self->m_selectedSessionId == session && !self->m_selectedOfflineId) {
        // The hand-off began with no session and the platform supplied one. The new session is
        // selected and the message list emptied before the chat is adopted.
        if (!session && started->sessionId) {
            self->m_selectedSessionId = started->sessionId;
            Q_EMIT self->selectionChanged();
            self->resetMessages({});
            self->clearWalkthrough();
        }
        ChatLog::logger().info("handed to a person: live chat %1", pub(started->id));
        self->adoptLiveChat(*started, api);
    }
    // Runs even when the selection has moved on and the chat was not adopted. Until it returns,
    // m_isStartingHandoff blocks a second hand-off.
    co_await self->refreshConversations(api);
    if (!self) {
        co_return;
    }
    self->assign(self->m_isStartingHandoff, false, &ChatStore::liveChatChanged);
}

QCoro::Task<> ChatStore::watchLiveChat(PlatformAPIClient api, CancellationToken cancel)
{
    QPointer<ChatStore> self(this);
    Clock* clock = m_clock;
    for (;;) {
        if (cancel.isCancelled() || !self) {
            co_return;
        }
        // Only cancellation ends the wait early, and the check below then ends the watch.
        co_await clock->sleep(kLiveWatchPause, cancel, ClockKind::monotonic);
        if (cancel.isCancelled() || !self) {
            co_return;
        }
        // A round that is not quiet is skipped, not the end of the watch: the loop sleeps again
        // and looks anew.
        const bool quiet = self->m_selectedSessionId && !self->m_selectedOfflineId &&
                           !self->m_liveChat && !self->m_isSending && !self->m_isStartingHandoff &&
                           !self->m_localMode && !self->isChatClosed();
        if (quiet) {
            co_await self->refreshConversations(api);
        }
    }
}

// Stored in lower case, so "AB12" and "ab12" are the same focus. An empty value clears it.
void ChatStore::setLiveChatFocus(std::optional<QString> liveChatId)
{
    m_liveChatFocus = liveChatId ? std::optional<QString>(liveChatId->toLower()) : std::nullopt;
}

// Looks for the session in the loaded list, then in a refreshed one, and last asks the platform
// for the chat itself. The focus is cleared once the search ends, also when that request fails, so
// a failed id is not tried again by itself.
QCoro::Task<> ChatStore::refreshLiveChat(PlatformAPIClient api)
{
    if (!m_liveChatFocus) {
        co_return;
    }
    QPointer<ChatStore> self(this);
    const QString focus = *m_liveChatFocus;
    if (!m_hasLoaded) {
        co_await refreshConversations(api, false);
        if (!self) {
            co_return;
        }
    }
    std::optional<QString> session = sessionIdForLiveChat(focus, self->m_conversations);
    if (!session) {
        co_await self->refreshConversations(api, false);
        if (!self) {
            co_return;
        }
        session = sessionIdForLiveChat(focus, self->m_conversations);
    }
    // A newer request replaces the focus; this run then leaves it to that one.
    if (session) {
        if (self->m_liveChatFocus != focus) {
            co_return;
        }
        self->m_liveChatFocus.reset();
    } else {
        PlatformResult<PlatformLiveChat> fetched =
            co_await api.liveChat(focus, CancellationToken());
        if (!self) {
            co_return;
        }
        if (!fetched) {
            if (self->m_liveChatFocus == focus) {
                self->m_liveChatFocus.reset();
            }
            co_return;
        }
        if (self->m_liveChatFocus != focus) {
            co_return;
        }
        self->m_liveChatFocus.reset();
        // Without a session there is no transcript to load, and the focus is already cleared.
        if (!fetched->sessionId || fetched->sessionId->isEmpty()) {
            co_return;
        }
        session = fetched->sessionId;
    }
    if (self->m_selectedSessionId == session && !self->m_selectedOfflineId) {
        co_return;
    }
    co_await self->loadTranscript(*session, api);
}

} // namespace olvane
