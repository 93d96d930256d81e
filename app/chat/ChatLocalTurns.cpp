// ChatStore's answers on this computer, kept in an offline conversation.
#include "app/assistant/AssistantCoordinator.h"
#include "app/assistant/ConversationTitle.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Answers a question without the platform and stores both question and answer in an offline
// conversation, made here if none is selected. The conversation's id is fixed at the start, and
// the selection is checked only before something is shown, so a reply still reaches its
// conversation after the person has moved to another. m_isSending and m_cancelHandle cover the
// wait for the assistant and are reset before the reply is stored. Outside local mode it only
// reports that the connection is back.
QCoro::Task<> ChatStore::answerLocally(QString text)
{
    QPointer<ChatStore> self(this);
    if (!m_localMode) {
        setSendError(kBackOnlineText);
        co_return;
    }
    assign(m_isSending, true, &ChatStore::statusChanged);
    setSendError(std::nullopt);

    QUuid conversationId;
    if (m_selectedOfflineId) {
        conversationId = *m_selectedOfflineId;
    } else {
        OfflineConversation conversation;
        conversation.id = QUuid::createUuid();
        conversation.title = ConversationTitle::fallback(text);
        conversation.createdAt = m_clock->wallNow();
        conversation.updatedAt = conversation.createdAt;
        conversation.reason =
            m_localMode == LocalMode::offline ? u"offline"_s : u"agent unavailable"_s;
        conversationId = conversation.id;
        // The id was copied above because the conversation is moved here. It is saved before it is
        // selected.
        m_offline->conversations.prepend(std::move(conversation));
        m_offline->save();
        m_selectedOfflineId = conversationId;
        // A platform session and an offline conversation are not left selected together, since
        // other methods take a set m_selectedOfflineId to mean the session is not on screen.
        m_selectedSessionId.reset();
        Q_EMIT selectionChanged();
        resetMessages({});
        // Not waited for, so the answer is not held up. The fallback title stands for now.
        titleOfflineConversation(self, conversationId, text, m_assistant, m_clock);
    }

    OfflineConversation::Message asked;
    asked.id = QUuid::createUuid();
    asked.source = OfflineConversation::Message::Source::user;
    asked.text = text;
    asked.at = m_clock->wallNow();
    // Stored before the assistant is asked, so the question stays even if no answer comes.
    m_offline->append(asked, conversationId);
    if (m_selectedOfflineId == conversationId) {
        appendMessage(messageFromOffline(asked));
    }

    setStatus(DiagnosticsStatus::running({}));
    CancellationSource answer;
    // Shared by the cancel handle and this coroutine, which reads it after the wait to choose
    // between the stopped and the failed text.
    auto stopped = std::make_shared<ChatSkipFlag>();
    m_cancelHandle = [answer, stopped] {
        stopped->isSet = true;
        answer.cancel();
    };
    std::shared_ptr<LocalAssistant> assistant = m_assistant;
    std::shared_ptr<const FindingCatalogue> catalogue = m_catalogue;
    // Stays empty when there is no assistant, which is distinct from an assistant that failed. The
    // log line below tells the two apart.
    std::optional<AssistantResult<AssistantTurn>> turn;
    if (assistant) {
        turn.emplace(co_await AssistantCoordinator::respond(
            text, assistant, m_engine, mergedProgress(), answer.token(), *catalogue));
    }
    if (!self) {
        co_return;
    }
    m_cancelHandle = nullptr;
    setStatus(DiagnosticsStatus::idle());
    assign(m_isSending, false, &ChatStore::statusChanged);

    OfflineConversation::Message reply;
    reply.id = QUuid::createUuid();
    reply.at = m_clock->wallNow();
    reply.source = OfflineConversation::Message::Source::scripted;
    // Success is tested before the stop flag, so an answer that was finished when the person
    // pressed stop is still kept.
    if (turn && turn->ok()) {
        const AssistantTurn& answered = turn->value();
        if (answered.fallbackReason) {
            ChatLog::logger().notice("local help fell back to scripted: %1",
                                     pub(*answered.fallbackReason));
        }
        reply.source = answered.source == AssistantTurn::Source::model
                           ? OfflineConversation::Message::Source::onDeviceModel
                           : OfflineConversation::Message::Source::scripted;
        reply.text = answered.text;
        reply.result = answered.result;
    } else if (stopped->isSet) {
        reply.text = kStoppedAnswerText;
    } else {
        // The person did not stop it: say that it failed rather than that it was stopped.
        ChatLog::logger().error("local help failed: %1",
                                pub(turn ? turn->failure().description() : u"no assistant"_s));
        reply.text = kFailedAnswerText;
    }
    m_offline->append(reply, conversationId);
    if (m_selectedOfflineId == conversationId) {
        Message entry = messageFromOffline(reply);
        // The result and the id are copied before the entry is moved. The walkthrough starts after
        // the message is in the list, as it refers to that message.
        const std::optional<DiagnosticsResult> result = entry.localResult;
        const QUuid entryId = entry.id;
        appendMessage(std::move(entry));
        if (result) {
            startWalkthrough(*result, entryId);
        }
    }
}

} // namespace olvane
