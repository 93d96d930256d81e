// AlertsScreenRules: what the inbox screen derives from the stores: the filtered list, the
// headline, the selection, where an alert's link leads and the block under the cards.
#pragma once

#include "app/core/NotificationDestination.h"
#include "app/core/ScreenRouter.h"
#include "app/platform/CompanyRecords.h"
#include "app/platform/InboxRecords.h"
#include "app/platform/ProfileRecords.h"

#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

namespace olvane {

/// The pills above the list, in their order.
enum class AlertFilter { all, unread, approvals };
inline constexpr std::array<AlertFilter, 3> kAlertFilters = {AlertFilter::all, AlertFilter::unread,
                                                             AlertFilter::approvals};
/// The pill's label.
QString toString(AlertFilter filter);

/// The store's notifications the filter keeps, in the store's order.
std::vector<PlatformNotification> filteredAlerts(const std::vector<PlatformNotification>& all,
                                                 AlertFilter filter);
/// The headline from the unread count.
QString summaryText(qint64 unread);
/// The first alert of the whole list with exactly that id.
std::optional<PlatformNotification> selectedAlert(const std::vector<PlatformNotification>& all,
                                                  const std::optional<QString>& id);
/// The first alert whose id equals `id` when both are lower-cased.
std::optional<QString> findAlertId(const std::vector<PlatformNotification>& all, const QString& id);

/// The alert's four link fields.
NotificationLink linkOf(const PlatformNotification& alert);

/// What the destination of a link depends on, besides the link.
struct AlertsPlace
{
    std::vector<PlatformAsset> assets;
    bool companyLoaded = false;
    std::optional<Me> me;
    /// This computer's serial; "Unknown" or empty never names an asset.
    QString serial;
    std::optional<QString> thisMacRequestId;
    std::optional<QUrl> webBase;
};

/// Where the alert's link leads from this computer for this person.
NotificationDestination::Value destination(const PlatformNotification& alert,
                                           const AlertsPlace& place);
/// False while the destination of a device, enrolment or person link waits for the company lists.
bool settled(const PlatformNotification& alert, bool companyLoaded);

/// The block under the cards.
struct AlertsStateBlock
{
    enum class Kind { nothing, loading, error, empty };
    Kind kind = Kind::nothing;
    QString title;
    QString text;

    friend bool operator==(const AlertsStateBlock&, const AlertsStateBlock&) = default;
};
AlertsStateBlock stateBlock(bool isLoading, bool holdsNotifications,
                            const std::optional<QString>& loadError, bool filteredEmpty);

inline const QString kPayNextText =
    QStringLiteral("Approved. Pay for it on your Orders page in the Olvane portal, or it lapses.");
inline const QString kDecisionFailedPrefix =
    QStringLiteral("That decision didn't go through \u2014 ");

} // namespace olvane
