// The compliance page's hand-offs to the chat.
#include "app/compliancescreens/ComplianceHandoffs.h"

#include "app/chat/ChatStore.h"
#include "app/fixes/ComplianceFixStore.h"

namespace olvane {

namespace {

// Turns each hand-off into a chat request. The two ask functions are ordinary functions that show
// the chat, make a client and gather the data, then pass it by value to a coroutine that does the
// sending. The coroutines hold the chat through a QPointer and finish without sending when it is
// null.
QCoro::Task<> sendResults(QPointer<ChatStore> chat, QList<ComplianceCheck> checks,
                          std::optional<QDateTime> lastSync, PlatformAPIClient client)
{
    if (chat) {
        co_await chat->sendComplianceRequest(std::move(checks), lastSync, std::move(client));
    }
}

// The parameters are values so that they live in the coroutine frame while the chat's task is
// awaited; references into askKestrelAboutFix() would dangle once it returned.
QCoro::Task<> sendFixHelp(QPointer<ChatStore> chat, ComplianceCheck check, FixHelpRequest::Fix fix,
                          FixReasonWords reasons, PlatformAPIClient client)
{
    if (chat) {
        co_await chat->sendFixHelpRequest(std::move(check), std::move(fix), std::move(reasons),
                                          std::move(client));
    }
}

} // namespace

// Everything needed from `parts` is read before this returns, so the caller may pass a temporary
// and let the task run on.
QCoro::Task<> askKestrelAboutResults(const ComplianceHandoffParts& parts,
                                     QList<ComplianceCheck> checks,
                                     std::optional<QDateTime> lastSync)
{
    if (parts.showChat) {
        parts.showChat();
    }
    PlatformAPIClient client = parts.makeClient();
    return sendResults(parts.chat, std::move(checks), lastSync, std::move(client));
}

QCoro::Task<> askKestrelAboutFix(const ComplianceHandoffParts& parts, ComplianceCheck check,
                                 ComplianceFix fix, QString code)
{
    if (parts.showChat) {
        parts.showChat();
    }
    PlatformAPIClient client = parts.makeClient();
    FixHelpRequest::Fix help;
    help.controlId = fix.control_id;
    help.fixId = fix.fix_id;
    help.failureCode = code;
    // Without a fix store the failure reason stays unset, and the request id can come only from
    // the fix's own open request.
    if (parts.fixStore) {
        help.requestId = fixHelpRequestID(*parts.fixStore, fix);
        help.failureReason = parts.fixStore->failureReason(fix.control_id);
    } else if (fix.open_request) {
        help.requestId = fix.open_request->request_id;
    }
    return sendFixHelp(parts.chat, std::move(check), std::move(help), parts.reasons,
                       std::move(client));
}

// The store's entry wins over the record: with "r2" stored for the control and "r1" still open on
// the fix, the result is "r2".
std::optional<QString> fixHelpRequestID(const ComplianceFixStore& store, const ComplianceFix& fix)
{
    const auto last = store.lastRequestID.constFind(fix.control_id);
    if (last != store.lastRequestID.cend()) {
        return *last;
    }
    if (fix.open_request) {
        return fix.open_request->request_id;
    }
    return std::nullopt;
}

// Keeps only the wording of each reason; whether it allows another try is dropped.
FixReasonWords fixReasonWords(const QHash<QString, FixReasons::Reason>& reasons)
{
    FixReasonWords words;
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
        words.insert(it.key(), it->words);
    }
    return words;
}

} // namespace olvane
