// ChatStore's compliance requests: a new chat carrying the request about this computer's
// compliance rows, written on this computer or from the template, with its payload attached.
#include "app/chat/AttachmentBlock.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"
#include "app/chat/CompliancePayload.h"
#include "base/async/Deadline.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

const QString kAgentUnavailableText = u"Kestrel isn't available right now. Try asking about your "
                                      u"compliance results again shortly."_s;
const QString kComplianceOfflineText =
    u"You're offline, so Kestrel can't look at your compliance results "
    u"yet. Try again when you're back online."_s;
const QString kOvertakenText = u"Your compliance request wasn't sent because the chat moved on "
                               u"while it was being written. Ask again from your compliance "
                               u"results."_s;
const QString kNoSendPathText = u"Couldn't send your compliance request. Try again in a moment."_s;
const QString kFixHelpUnavailableText = u"Kestrel isn't available right now. Try again shortly."_s;

} // namespace

QCoro::Task<> ChatStore::sendComplianceRequest(QList<ComplianceCheck> rows,
                                               std::optional<QDateTime> scannedAt,
                                               PlatformAPIClient api)
{
    // Refused before startNewChat, so a request that cannot go leaves the shown chat as it is.
    if (rows.isEmpty() || m_isPreparingCompliance || m_isSending) {
        co_return;
    }
    startNewChat();
    if (m_localMode == LocalMode::agentUnavailable) {
        setSendError(kAgentUnavailableText);
        co_return;
    }
    if (m_localMode == LocalMode::offline) {
        setSendError(kComplianceOfflineText);
        co_return;
    }
    // While this is set, refreshConversations does not open the first conversation over the new
    // chat.
    assign(m_isPreparingCompliance, true, &ChatStore::statusChanged);

    QPointer<ChatStore> self(this);
    // Made up front and captured by value, so the writer needs nothing from the store while it
    // runs.
    const QString brief = ComplianceRequest::scanSummary(rows, complianceLegacy);
    std::optional<QString> written;
    if (m_assistant) {
        std::shared_ptr<LocalAssistant> assistant = m_assistant;
        auto writer = [assistant, brief](CancellationToken cancel) {
            return assistant->complianceRequest(brief, std::move(cancel));
        };
        // Two layers: the outer value is empty when the time ran out, the inner one when the
        // assistant gave no text. Both end in the template below.
        std::optional<std::optional<QString>> answer =
            co_await Deadline::run(complianceWriterTime, writer, CancellationToken(), *m_clock);
        if (!self) {
            co_return;
        }
        if (answer) {
            written = std::move(*answer);
        }
    }
    // The assistant's text counts only if it passes this step. No assistant, no answer in time and
    // a rejected text all leave accepted empty, and the template takes its place.
    const std::optional<QString> accepted = ComplianceRequest::sanitizeModelText(written);
    const QString text = accepted.value_or(ComplianceRequest::text(rows, self->complianceLegacy));
    ChatLog::logger().info("compliance request written %1",
                           pub(accepted ? u"on-device"_s : u"from the template"_s));
    // Lowered before the two early returns below, so neither can leave the store preparing for
    // good.
    self->assign(self->m_isPreparingCompliance, false, &ChatStore::statusChanged);

    if (!self->isNewChat() || self->m_isSending) {
        // Another message or conversation went first; the request is not sent, and says so.
        self->setSendError(kOvertakenText);
        co_return;
    }
    // The send path is a callable that may be unset, so it is tested before it is called.
    if (!self->sendOutgoing) {
        self->setSendError(kNoSendPathText);
        co_return;
    }
    const ComplianceRequest::Message message = ComplianceRequest::message(
        text, rows, scannedAt, self->complianceLegacy, self->m_clock->wallNow());
    // The first field is the plain request and the third the text that goes out with the payload.
    OutgoingMessage outgoing{message.text, false, message.sent, kComplianceTitle};
    co_await self->sendOutgoing(std::move(outgoing), api);
}

// The text comes straight from the template, so nothing is awaited between startNewChat and the
// send. The new chat cannot be overtaken on the way, which is why the second look
// sendComplianceRequest takes is absent here, and no member is used after the await.
QCoro::Task<> ChatStore::sendFixHelpRequest(ComplianceCheck check, FixHelpRequest::Fix fix,
                                            FixReasonWords reasons, PlatformAPIClient api)
{
    if (m_isPreparingCompliance || m_isSending) {
        co_return;
    }
    startNewChat();
    // Any local mode refuses this request with one text, whereas sendComplianceRequest has a text
    // for each of the two modes it names.
    if (m_localMode) {
        setSendError(kFixHelpUnavailableText);
        co_return;
    }
    if (!sendOutgoing) {
        setSendError(kNoSendPathText);
        co_return;
    }
    const QString text =
        FixHelpRequest::text(check.title, fix.failureCode, fix.failureReason, reasons);
    const QString payload =
        FixHelpRequest::payload(fix, check, complianceLegacy, m_clock->wallNow());
    // The bare text comes first; the third field repeats it with the payload block appended.
    OutgoingMessage outgoing{text, false,
                             appendDiagnosticsBlock(text, payload, kComplianceSchema.toString()),
                             kComplianceTitle};
    co_await sendOutgoing(std::move(outgoing), api);
}

} // namespace olvane
