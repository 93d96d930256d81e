// ChatStore's small writes for the chat screen's controls, and the opening of a live chat that
// the screen was asked to show.
#include "app/chat/ChatStore.h"

#include <QPointer>

namespace olvane {

void ChatStore::cancelWork()
{
    // Taken before it runs: the work it stops may install a handle of its own meanwhile.
    const std::function<void()> handle = std::exchange(m_cancelHandle, nullptr);
    if (handle) {
        handle();
    }
}

void ChatStore::clearPendingHandoff()
{
    assign(m_pendingHandoff, std::optional<DiagnosticsResult>(), &ChatStore::statusChanged);
}

void ChatStore::dismissLogCollectionNotice()
{
    assign(m_showLogCollectionNotice, false, &ChatStore::statusChanged);
}

void ChatStore::finishWalkthrough(bool fixed)
{
    if (!m_walkthrough) {
        return;
    }
    if (fixed) {
        m_walkthrough->markFixed();
    } else {
        m_walkthrough->escalate();
    }
    Q_EMIT walkthroughChanged();
}

QCoro::Task<> ChatStore::refreshLiveChat(PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    const std::optional<QString> focus = m_liveChatFocus;
    if (!focus) {
        co_return;
    }
    if (!m_hasLoaded) {
        co_await refreshConversations(api, false);
        if (!self) {
            co_return;
        }
    }
    std::optional<QString> session = sessionIdForLiveChat(*focus, self->m_conversations);
    if (!session) {
        co_await self->refreshConversations(api, false);
        if (!self) {
            co_return;
        }
        session = sessionIdForLiveChat(*focus, self->m_conversations);
    }
    if (!session) {
        PlatformResult<PlatformLiveChat> fetched = co_await api.liveChat(*focus, {});
        if (!self) {
            co_return;
        }
        // A newer request replaced this one meanwhile: it is left to its own run.
        if (self->m_liveChatFocus != focus) {
            co_return;
        }
        self->m_liveChatFocus.reset();
        if (!fetched || !fetched.value().sessionId) {
            co_return;
        }
        session = fetched.value().sessionId;
    } else {
        if (self->m_liveChatFocus != focus) {
            co_return;
        }
        self->m_liveChatFocus.reset();
    }
    if (self->m_selectedSessionId == session && !self->m_selectedOfflineId) {
        co_return; // already on screen
    }
    co_await self->loadTranscript(*session, api);
}

} // namespace olvane
