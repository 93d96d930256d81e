// ChatStore's answers to the offer of help to get back online: the person's yes, answered on this
// computer with the network checks, and their no.
#include "app/chat/ChatStore.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

// Handles both replies to the offer of offline help as entries in the local transcript. A yes
// takes the offer down, adds the person's line, marks the store busy and awaits the checks; a
// finished turn becomes the answer, and its result, if there is one, starts a walkthrough tied to
// that answer's id. A stopped turn puts the offer up again. A no takes the offer down and adds a
// scripted reply.
void ChatStore::startWalkthroughOn(const DiagnosticsResult& result, const QUuid& messageId)
{
    clearWalkthrough();
    m_walkthrough = TroubleshootFlow::forResult(result, m_catalogue);
    m_walkthroughMessageId = messageId;
    Q_EMIT walkthroughChanged();
}

QCoro::Task<> ChatStore::answerOfflineOffer(PlatformAPIClient api)
{
    if (!m_offlineOfferId || m_isSending || !m_selectedSessionId) {
        co_return;
    }
    // Copied now, because the selection can change while the checks run and the answer belongs to
    // this conversation alone.
    const QString sessionId = *m_selectedSessionId;
    // Cleared before anything is awaited, so a second yes stops at the guard above.
    assign(m_offlineOfferId, std::optional<QUuid>(), &ChatStore::offlineOfferChanged);
    Message yes;
    yes.id = QUuid::createUuid();
    yes.source = Message::Source::user();
    yes.text = u"Yes, please help me get back online."_s;
    yes.at = m_clock->wallNow();
    appendMessage(std::move(yes));
    assign(m_isSending, true, &ChatStore::statusChanged);
    assign(m_diagnosticsStatus, DiagnosticsStatus::running({ModuleID::network}),
           &ChatStore::statusChanged);

    QPointer<ChatStore> self(this);
    CancellationSource cancel;
    // cancelWork runs this handle; the copied source cancels the same token that the turn is
    // given.
    m_cancelHandle = [cancel] { cancel.cancel(); };
    std::optional<AssistantTurn> turn = co_await offlineHelpTurn(cancel.token());
    if (!self) {
        co_return;
    }
    self->m_cancelHandle = nullptr;
    self->assign(self->m_diagnosticsStatus, DiagnosticsStatus::idle(), &ChatStore::statusChanged);
    // The busy state ends before the conversations are compared, otherwise switching away during
    // the checks would leave sending blocked.
    self->assign(self->m_isSending, false, &ChatStore::statusChanged);
    if (self->m_selectedSessionId != sessionId || self->m_selectedOfflineId) {
        co_return;
    }
    Message answer;
    answer.id = QUuid::createUuid();
    answer.at = self->m_clock->wallNow();
    answer.asKestrel = true;
    if (!turn) {
        answer.source = Message::Source::local(AssistantTurn::Source::scripted);
        answer.text = u"Stopped. Say if you'd like me to check again."_s;
        // Read before the move, since the offer has to point at the message just added.
        const QUuid id = answer.id;
        self->appendMessage(std::move(answer));
        // The offer stands again on this message.
        self->assign(self->m_offlineOfferId, std::optional<QUuid>(id),
                     &ChatStore::offlineOfferChanged);
        co_return;
    }
    answer.source = Message::Source::local(turn->source);
    answer.text = turn->text;
    answer.localResult = turn->result;
    const QUuid id = answer.id;
    self->appendMessage(std::move(answer));
    if (turn->result) {
        self->startWalkthroughOn(*turn->result, id);
    }
    // Back on the platform meanwhile: what waited goes out now.
    if (self->m_localMode != LocalMode::offline) {
        co_await self->resendHeldMessages(api);
    }
}

void ChatStore::declineOfflineOffer()
{
    // With no offer up, a repeated no adds no second reply.
    if (!m_offlineOfferId) {
        return;
    }
    assign(m_offlineOfferId, std::optional<QUuid>(), &ChatStore::offlineOfferChanged);
    Message answer;
    answer.id = QUuid::createUuid();
    answer.source = Message::Source::local(AssistantTurn::Source::scripted);
    answer.text = u"No problem. Anything you write will be sent once you're back online."_s;
    answer.at = m_clock->wallNow();
    answer.asKestrel = true;
    appendMessage(std::move(answer));
}

} // namespace olvane
