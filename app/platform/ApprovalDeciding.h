// ApprovalDeciding: how the inbox and push decisions approve or decline what waits for the person.
#pragma once

#include "app/platform/InboxRecords.h"
#include "app/platform/PlatformFailure.h"
#include "base/async/Cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// Decides approvals on the platform; PlatformAPIClient implements it.
class ApprovalDeciding
{
public:
    virtual ~ApprovalDeciding() = default;

    virtual QCoro::Task<PlatformResult<PlatformNotification>>
    approveNotification(QString notificationId, CancellationToken cancel) const = 0;
    virtual QCoro::Task<PlatformResult<PlatformNotification>>
    declineNotification(QString notificationId, std::optional<QString> reason,
                        CancellationToken cancel) const = 0;
    virtual QCoro::Task<PlatformResult<PurchaseDecided>>
    decidePurchase(QString approvalId, bool approve, std::optional<QString> note,
                   CancellationToken cancel) const = 0;
};

} // namespace olvane
