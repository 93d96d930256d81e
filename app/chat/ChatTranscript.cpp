// ChatStore's shown conversation: new chat, a platform transcript, an offline conversation, and
// archiving, restoring, closing and deleting conversations.
#include "app/assistant/AssistantTagFilter.h"
#include "app/chat/AttachmentBlock.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Switches the conversation on screen between a new chat, a platform transcript and an offline
// conversation, and applies archive, restore, close and delete requests. Stored messages are first
// turned into ChatMessage values, then put in place with resetMessages. Platform and offline
// selections exclude each other: setting one resets the other. The coroutines keep a QPointer to
// the store, and after each request they test it before touching members, while failures end up in
// the send error.
ChatMessage transcriptMessage(const PlatformChatMessage& stored, const ModuleIDSet& routable)
{
    ChatMessage message;
    // A fresh id on each load: the same platform message gets another id when its transcript is
    // opened again.
    message.id = QUuid::createUuid();
    message.at = stored.at;
    if (stored.role == u"user"_s) {
        message.source = ChatMessage::Source::user();
        // The person sees only the visible part; the full stored text, block included, is kept in
        // sentPayload when a block was found.
        SplitMessage split = splitDiagnosticsBlock(stored.text);
        message.text = split.visibleText;
        if (split.payload) {
            message.sentPayload = stored.text;
        }
        return message;
    }
    // Every role other than "user" lands here and is shown as a reply, with its tags filtered out
    // of the text.
    message.source = ChatMessage::Source::kestrel();
    // The routable set is handed to the filter along with the text, and the suggested modules it
    // returns become the message's suggestions.
    FilteredReply filtered = AssistantTagFilter::filter(stored.text, routable);
    if (!filtered.removedTags.isEmpty()) {
        ChatLog::logger().notice("stripped tags from reply: %1",
                                 pub(filtered.removedTags.join(u","_s)));
    }
    message.text = filtered.text;
    message.suggestedModules = filtered.suggestedModules;
    message.phishCheck = stored.phishCheck;
    return message;
}

// Keeps the stored id, unlike a platform message: a walkthrough started on this message uses it to
// find the message again when a re-check result is saved.
ChatMessage offlineMessage(const OfflineConversation::Message& stored)
{
    ChatMessage message;
    message.id = stored.id;
    message.text = stored.text;
    message.at = stored.at;
    switch (stored.source) {
    case OfflineConversation::Message::Source::user:
        message.source = ChatMessage::Source::user();
        break;
    case OfflineConversation::Message::Source::onDeviceModel:
        message.source = ChatMessage::Source::local(AssistantTurn::Source::model);
        message.localResult = stored.result;
        break;
    case OfflineConversation::Message::Source::scripted:
        message.source = ChatMessage::Source::local(AssistantTurn::Source::scripted);
        message.localResult = stored.result;
        break;
    }
    return message;
}

} // namespace

// Drops what belongs to the conversation being left: the offline offer, the outage session, the
// rating and the phishing check poll. Messages, walkthrough and send error are not touched, so
// callers reset those themselves.
void ChatStore::clearShownState()
{
    m_offlineOfferId.reset();
    m_outageSessionId.reset();
    Q_EMIT offlineOfferChanged();
    m_ratingLoadedFor.reset();
    assign(m_rating, std::optional<RatingPrompt>(), &ChatStore::ratingChanged);
    m_phishPollTask.cancel();
}

void ChatStore::startNewChat()
{
    dropLiveChat();
    m_selectedSessionId.reset();
    m_selectedOfflineId.reset();
    Q_EMIT selectionChanged();
    resetMessages({});
    setSendError(std::nullopt);
    clearWalkthrough();
    clearShownState();
}

// Selects the session and empties the view before the request, so messages of the previous
// conversation don't stand under the new selection while the history loads.
QCoro::Task<> ChatStore::loadTranscript(QString sessionId, PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    m_selectedSessionId = sessionId;
    m_selectedOfflineId.reset();
    Q_EMIT selectionChanged();
    dropLiveChat();
    resetMessages({});
    clearWalkthrough();
    clearShownState();
    setSendError(std::nullopt);
    assign(m_isLoadingTranscript, true, &ChatStore::statusChanged);

    PlatformResult<PlatformChatHistory> history =
        co_await api.chatHistory(sessionId, CancellationToken());
    if (!self) {
        co_return;
    }
    // Another conversation may have been opened during the wait. With A requested and B now
    // selected, A's messages and A's error are both kept off the screen.
    const bool stillShown = self->m_selectedSessionId == sessionId;
    if (!history) {
        ChatLog::logger().error("history failed: %1", priv(history.failure().userText()));
        if (stillShown) {
            self->setSendError(u"Couldn't load this conversation."_s);
        }
        self->assign(self->m_isLoadingTranscript, false, &ChatStore::statusChanged);
        co_return;
    }
    if (stillShown) {
        QList<Message> shown;
        for (const PlatformChatMessage& stored : history->messages) {
            shown.append(transcriptMessage(stored, self->m_engine->routableModules()));
        }
        // Must come before the held messages are restored, since it replaces the whole list.
        self->resetMessages(std::move(shown));
        // Messages still waiting to go out show at the end, marked not sent.
        self->restoreHeldMessages();
        self->setAgentAvailable(history->available);
        self->adoptLiveChat(history->liveChat, api);
        self->resumePhishCheckPoll(api);
    }
    self->assign(self->m_isLoadingTranscript, false, &ChatStore::statusChanged);
    co_await self->loadRating(api);
}

// An unknown id returns before anything is reset, so the current conversation stays as it is.
void ChatStore::openOfflineConversation(const QUuid& id)
{
    const std::optional<OfflineConversation> conversation = m_offline->conversation(id);
    if (!conversation) {
        return;
    }
    dropLiveChat();
    m_selectedSessionId.reset();
    m_selectedOfflineId = id;
    Q_EMIT selectionChanged();
    clearShownState();
    setSendError(std::nullopt);
    QList<Message> shown;
    for (const OfflineConversation::Message& stored : conversation->messages) {
        shown.append(offlineMessage(stored));
    }
    resetMessages(std::move(shown));
    clearWalkthrough();
    // Walks from the newest message back, so the walkthrough resumes on the latest result. With
    // results on messages 1 and 3 of 4, message 4 is passed over and it starts on message 3.
    for (auto it = conversation->messages.crbegin(); it != conversation->messages.crend(); ++it) {
        if (it->result) {
            startWalkthroughOn(*it->result, it->id);
            break;
        }
    }
}

// Removes and saves first, then leaves the conversation if it was the one shown. An id that
// matches nothing removes nothing.
void ChatStore::deleteOfflineConversation(const QUuid& id)
{
    m_offline->conversations.removeIf(
        [&id](const OfflineConversation& conversation) { return conversation.id == id; });
    m_offline->save();
    if (m_selectedOfflineId == id) {
        startNewChat();
    }
}

// The local lists change only after the platform has agreed, so a refused request leaves the
// conversation where it was and shows the reason.
QCoro::Task<> ChatStore::setArchived(QString sessionId, bool archived, PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    PlatformResult<PlatformConversation> answer =
        co_await api.setChatArchived(sessionId, archived, CancellationToken());
    if (!self) {
        co_return;
    }
    if (!answer) {
        self->setSendError(
            (archived ? u"Couldn't archive the chat: "_s : u"Couldn't restore the chat: "_s) +
            answer.failure().userText());
        co_return;
    }
    auto sameSession = [&sessionId](const PlatformConversation& conversation) {
        return conversation.sessionId == sessionId;
    };
    // The entry is taken out of its old list at once; the refresh at the end is what can bring it
    // into the other one. Archiving the shown conversation also opens a new chat, while restoring
    // leaves the selection alone.
    if (archived) {
        std::erase_if(self->m_conversations, sameSession);
        Q_EMIT self->conversationsChanged();
        if (self->m_selectedSessionId == sessionId) {
            self->startNewChat();
        }
    } else {
        std::erase_if(self->m_archivedConversations, sameSession);
        Q_EMIT self->conversationsChanged();
    }
    co_await self->refreshConversations(api, false);
}

// Takes one of two routes: a conversation with an open live chat is closed by ending that chat,
// any other by a close request. Either way the list is refreshed only after success.
QCoro::Task<> ChatStore::closeChat(QString sessionId, PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    std::optional<PlatformLiveChat> live;
    for (const PlatformConversation& conversation : m_conversations) {
        if (conversation.sessionId == sessionId) {
            live = conversation.liveChat;
            break;
        }
    }
    // The list may lack the conversation or its live chat; for the shown conversation the store's
    // own live chat fills the gap.
    if (!live && m_selectedSessionId == sessionId) {
        live = m_liveChat;
    }
    if (live && live->status == PlatformLiveChat::Status::open) {
        // Ending the live chat closes such a conversation; no close request follows.
        PlatformResult<PlatformLiveChat> ended =
            co_await api.endLiveChat(live->id, CancellationToken());
        if (!self) {
            co_return;
        }
        if (!ended) {
            self->setSendError(u"Couldn't close the chat: "_s + ended.failure().userText());
            co_return;
        }
        // Compared by id after the wait, so the ended state is taken over only if that live chat
        // is still the current one.
        if (self->m_liveChat && self->m_liveChat->id == ended->id) {
            self->adoptLiveChat(*ended, api);
        }
        co_await self->refreshConversations(api, false);
        co_return;
    }
    PlatformResult<PlatformConversation> closed =
        co_await api.closeChat(sessionId, CancellationToken());
    if (!self) {
        co_return;
    }
    if (!closed) {
        self->setSendError(u"Couldn't close the chat: "_s + closed.failure().userText());
        co_return;
    }
    co_await self->refreshConversations(api, false);
}

} // namespace olvane
