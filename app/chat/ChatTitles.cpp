// ChatStore's conversation titles: on the platform after the first reply, and in the offline file.
#include "app/assistant/ConversationTitle.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

namespace olvane {

// Picks a title for a conversation and stores it, either through the platform or in the offline
// file. Both paths go through chooseTitle, which prefers a given title, then the on-device
// assistant, and without an assistant derives one from the first message. The callers are handed a
// QPointer and test it after their waits, since the store may be gone by the time a title is
// ready.
QCoro::Task<QString> ChatStore::chooseTitle(QString firstMessage, std::optional<QString> given,
                                            std::shared_ptr<LocalAssistant> assistant, Clock* clock,
                                            CancellationToken cancel)
{
    if (given) {
        co_return *given;
    }
    if (!assistant) {
        co_return ConversationTitle::fallback(firstMessage);
    }
    // A late answer is cancelled, so the model does not work on a title nobody waits for.
    QString title =
        co_await ConversationTitle::make(firstMessage, assistant, kTitleLimit, cancel, clock);
    co_return title;
}

QCoro::Task<> ChatStore::retitleConversation(QPointer<ChatStore> store, QString sessionId,
                                             QString firstMessage, std::optional<QString> title,
                                             PlatformAPIClient api)
{
    if (!store) {
        co_return;
    }
    // Taken from the store before the first wait, so choosing the title doesn't reach back into a
    // store that may have been destroyed.
    std::shared_ptr<LocalAssistant> assistant = store->m_assistant;
    Clock* clock = store->m_clock;
    const QString chosen = co_await chooseTitle(firstMessage, title, assistant, clock);
    PlatformResult<PlatformConversation> renamed =
        co_await api.retitleChat(sessionId, chosen, CancellationToken());
    // A failed rename is only logged; the conversation keeps its title and the person sees no
    // error.
    if (!renamed) {
        ChatLog::logger().notice("couldn't retitle conversation: %1",
                                 priv(renamed.failure().userText()));
        co_return;
    }
    // The rename has already reached the platform here, so a vanished store only skips the list
    // refresh.
    if (store) {
        co_await store->refreshConversations(api);
    }
}

QCoro::Task<> ChatStore::titleOfflineConversation(QPointer<ChatStore> store, QUuid id,
                                                  QString firstMessage,
                                                  std::shared_ptr<LocalAssistant> assistant,
                                                  Clock* clock)
{
    const QString chosen = co_await chooseTitle(firstMessage, std::nullopt, assistant, clock);
    if (!store) {
        co_return;
    }
    OfflineChatStore& offline = *store->m_offline;
    // Looked up by id after the wait, because the conversation may have been deleted meanwhile;
    // then nothing matches and nothing is saved.
    for (OfflineConversation& conversation : offline.conversations) {
        if (conversation.id == id) {
            conversation.title = chosen;
            offline.save();
            co_return;
        }
    }
}

} // namespace olvane
