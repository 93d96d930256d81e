// The compliance page's two hand-offs to the chat: the whole result, and help with one fix that
// went wrong.
#pragma once

#include "app/chat/ChatStore.h"
#include "app/chat/CompliancePayload.h"
#include "app/fixes/FixReasons.h"
#include "app/fixes/FixRecords.h"
#include "app/monitoring/ComplianceCheck.h"
#include "app/platform/PlatformAPIClient.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace olvane {

/// What a hand-off needs. The chat screen comes to the front before any work starts.
struct ComplianceHandoffParts
{
    QPointer<ChatStore> chat;
    QPointer<ComplianceFixStore> fixStore;
    std::function<void()> showChat;
    std::function<PlatformAPIClient()> makeClient;
    /// The catalogue's words for each failure reason.
    FixReasonWords reasons;
};

/// Brings the chat forward, then sends the request about `checks` in a new chat. The returned
/// task runs on its own; it need not be awaited.
QCoro::Task<> askKestrelAboutResults(const ComplianceHandoffParts& parts,
                                     QList<ComplianceCheck> checks,
                                     std::optional<QDateTime> lastSync);

/// Brings the chat forward, then asks for help with `fix` of `check`'s control, which ended with
/// `code`; the request id and the failure reason come from the fix store.
QCoro::Task<> askKestrelAboutFix(const ComplianceHandoffParts& parts, ComplianceCheck check,
                                 ComplianceFix fix, QString code);

/// The store's last request of the control, else the fix's open request, else none.
std::optional<QString> fixHelpRequestID(const ComplianceFixStore& store, const ComplianceFix& fix);

/// The catalogue's failure reasons as words by key.
FixReasonWords fixReasonWords(const QHash<QString, FixReasons::Reason>& reasons);

} // namespace olvane
