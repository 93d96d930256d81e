// ChatStore's live-chat switches: dropping and adopting the live chat, and noticing a hand-off
// made elsewhere.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

namespace olvane {

void ChatStore::dropLiveChat()
{
    m_livePollTask.cancel();
    m_liveLastSeq = 0;
    m_liveSeenIds.clear();
    assign(m_liveChat, std::optional<PlatformLiveChat>(), &ChatStore::liveChatChanged);
}

void ChatStore::adoptLiveChat(std::optional<PlatformLiveChat> chat, PlatformAPIClient /*api*/)
{
    if (!chat) {
        return;
    }
    if (!m_liveChat || m_liveChat->id != chat->id) {
        dropLiveChat();
    }
    if (chat->call) {
        m_seenCallIds.insert(chat->call->id);
    }
    m_liveChat = std::move(chat);
    Q_EMIT liveChatChanged();
}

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

} // namespace olvane
