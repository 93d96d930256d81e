// AlertsScreenRules: what the inbox screen derives from the stores: the filtered list, the
// headline, the selection, where an alert's link leads and the block under the cards.
#include "app/admin/AlertsScreenRules.h"

using namespace Qt::StringLiterals;

namespace olvane {

// These functions turn the notifications, the company records and the load state they are given
// into what the inbox shows, and they keep nothing between calls. List functions walk front to
// back, so the store's order decides which alert comes first. destination reduces an alert to its
// link fields and resolves them against the given place, while settled tells whether that answer
// still waits for the company lists. stateBlock picks the one block that goes under the cards.
QString toString(AlertFilter filter)
{
    switch (filter) {
    case AlertFilter::all:
        return u"All"_s;
    case AlertFilter::unread:
        return u"Unread"_s;
    case AlertFilter::approvals:
        return u"Approvals"_s;
    }
    return QString();
}

std::vector<PlatformNotification> filteredAlerts(const std::vector<PlatformNotification>& all,
                                                 AlertFilter filter)
{
    std::vector<PlatformNotification> kept;
    for (const PlatformNotification& alert : all) {
        // Approvals ignores the read state, so a read alert that requires approval stays there,
        // and an unread one is kept by all three filters.
        if (filter == AlertFilter::all || (filter == AlertFilter::unread && alert.isUnread()) ||
            (filter == AlertFilter::approvals && alert.requiresApproval)) {
            kept.push_back(alert);
        }
    }
    return kept;
}

QString summaryText(qint64 unread)
{
    if (unread == 0) {
        return u"You're all caught up"_s;
    }
    if (unread == 1) {
        return u"1 needs your attention"_s;
    }
    return QString::number(unread) + u" need your attention"_s;
}

std::optional<PlatformNotification> selectedAlert(const std::vector<PlatformNotification>& all,
                                                  const std::optional<QString>& id)
{
    if (!id) {
        return std::nullopt;
    }
    for (const PlatformNotification& alert : all) {
        // The comparison is exact, so an id in another letter case finds nothing here; findAlertId
        // gives the stored spelling.
        if (alert.id == *id) {
            return alert;
        }
    }
    return std::nullopt;
}

std::optional<QString> findAlertId(const std::vector<PlatformNotification>& all, const QString& id)
{
    const QString wanted = id.toLower();
    for (const PlatformNotification& alert : all) {
        if (alert.id.toLower() == wanted) {
            return alert.id;
        }
    }
    return std::nullopt;
}

NotificationLink linkOf(const PlatformNotification& alert)
{
    return NotificationLink{alert.linkKind, alert.linkId, alert.link, alert.liveChatId};
}

NotificationDestination::Value destination(const PlatformNotification& alert,
                                           const AlertsPlace& place)
{
    // While no profile is set the person counts as not an administrator.
    const bool admin = place.me && appRoleOf(place.me->role) == AppRole::companyAdmin;
    return NotificationDestination::resolve(linkOf(alert), admin,
                                            thisMacAssetId(place.assets, place.serial),
                                            place.thisMacRequestId, place.webBase);
}

bool settled(const PlatformNotification& alert, bool companyLoaded)
{
    // A missing kind becomes the empty string, which matches none of the three, so such an alert
    // is settled at once.
    const QString kind = alert.linkKind.value_or(QString()).toLower();
    if (kind == u"device"_s || kind == u"enrolment"_s || kind == u"person"_s) {
        return companyLoaded;
    }
    return true;
}

AlertsStateBlock stateBlock(bool isLoading, bool holdsNotifications,
                            const std::optional<QString>& loadError, bool filteredEmpty)
{
    using K = AlertsStateBlock::Kind;
    // Loading shows only while there is nothing to display, so a reload leaves the present cards
    // without it.
    if (isLoading && !holdsNotifications) {
        return {K::loading, QString(), QString()};
    }
    // Tested before emptiness, so a failed load is not reported as an inbox with nothing to
    // review.
    if (loadError) {
        return {K::error, u"Couldn't load notifications"_s, *loadError};
    }
    if (filteredEmpty) {
        return {K::empty, u"Nothing to review."_s,
                u"We'll flag anything that needs you \u2014 approvals, device events, and messages "
                u"land here."_s};
    }
    return {K::nothing, QString(), QString()};
}

} // namespace olvane
