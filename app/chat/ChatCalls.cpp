// ChatStore's requests about the shown live chat: ending it and answering a person's call request.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Ends the open live chat in up to three awaited steps: the end request, a second read of the chat
// if that request fails, and one poll. The ending flag goes up before the first of them and comes
// down after the last, so a second call meanwhile returns at the guard. answerCall follows the
// same pattern with a flag of its own.
QCoro::Task<> ChatStore::endLiveChat(PlatformAPIClient api)
{
    if (!m_liveChat || m_liveChat->status != PlatformLiveChat::Status::open || m_isEndingLiveChat) {
        co_return;
    }
    // The store may be destroyed while a request is out, so after each co_await the pointer is
    // tested before a member is touched. The id and api live in the coroutine's frame and stay
    // usable.
    QPointer<ChatStore> self(this);
    assign(m_isEndingLiveChat, true, &ChatStore::liveChatChanged);
    const QString id = m_liveChat->id;
    PlatformResult<PlatformLiveChat> ended = co_await api.endLiveChat(id, CancellationToken());
    if (!self) {
        co_return;
    }
    if (ended) {
        // Another chat may be shown by the time the answer comes; without this test the ended chat
        // would overwrite it.
        if (self->showsLiveChat(id)) {
            self->m_liveChat = *ended;
            Q_EMIT self->liveChatChanged();
        }
    } else {
        const PlatformFailure& failure = ended.failure();
        ChatLog::logger().error("end live chat failed: %1 (%2)", pub(failure.logText()),
                                priv(failure.userText()));
        self->setSendError(u"Couldn't end the chat: "_s + failure.userText());
        // A failed request says nothing about the chat's present state, so it is read again and
        // the shown status follows the platform.
        PlatformResult<PlatformLiveChat> fetched = co_await api.liveChat(id, CancellationToken());
        if (!self) {
            co_return;
        }
        if (fetched && self->showsLiveChat(id)) {
            self->m_liveChat = *fetched;
            Q_EMIT self->liveChatChanged();
        }
    }
    // The platform's closing messages.
    co_await self->pollLiveChatOnce(id, api);
    if (!self) {
        co_return;
    }
    // The returns between raising the flag and this line happen only when the store is gone, so a
    // living store cannot keep the flag set.
    self->assign(self->m_isEndingLiveChat, false, &ChatStore::liveChatChanged);
}

QCoro::Task<> ChatStore::answerCall(PlatformAPIClient api, bool accept)
{
    // Whether a call is current depends on the time, and the local copy keeps its id valid while
    // m_liveChat is replaced.
    const std::optional<PlatformLiveChatCall> call = currentCall(m_liveChat, m_clock->wallNow());
    if (!m_liveChat || !call || m_isAnsweringCall) {
        co_return;
    }
    QPointer<ChatStore> self(this);
    assign(m_isAnsweringCall, true, &ChatStore::liveChatChanged);
    setSendError(std::nullopt);
    const QString id = m_liveChat->id;
    QCoro::Task<PlatformResult<PlatformLiveChat>> request =
        accept ? api.acceptCall(id, call->id, CancellationToken())
               : api.declineCall(id, call->id, CancellationToken());
    PlatformResult<PlatformLiveChat> answered = co_await std::move(request);
    if (!self) {
        co_return;
    }
    if (answered) {
        if (self->showsLiveChat(id)) {
            self->m_liveChat = *answered;
            Q_EMIT self->liveChatChanged();
        }
    } else {
        const PlatformFailure& failure = answered.failure();
        ChatLog::logger().error("call answer failed: %1 (%2)", pub(failure.logText()),
                                priv(failure.userText()));
        // An error about a chat no longer shown is logged but not displayed, unlike in
        // endLiveChat.
        if (self->showsLiveChat(id)) {
            // On a conflict the platform's state differs from what was answered, so its own text
            // is shown and the chat is read again.
            if (failure.isPlatform(PlatformAPIError::Kind::conflict)) {
                self->setSendError(failure.userText());
                PlatformResult<PlatformLiveChat> fetched =
                    co_await api.liveChat(id, CancellationToken());
                if (!self) {
                    co_return;
                }
                if (fetched && self->showsLiveChat(id)) {
                    self->m_liveChat = *fetched;
                    Q_EMIT self->liveChatChanged();
                }
            } else if (isOfflineError(failure)) {
                self->setSendError(kOfflineText);
            } else {
                self->setSendError(u"Couldn't answer the call request: "_s + failure.userText());
            }
        }
    }
    // Counts finished attempts, failed ones too, and goes up before the flag drops, so whoever
    // reacts to that change already reads the new count.
    self->m_callAnswers += 1;
    self->assign(self->m_isAnsweringCall, false, &ChatStore::liveChatChanged);
}

} // namespace olvane
