// ScreenRouter: the app-wide request box between whoever asks for a screen and the screen that
// acts.
#pragma once

#include "app/core/Published.h"
#include "app/platform/CompanyRecords.h"

#include <QObject>
#include <QString>

#include <optional>
#include <variant>

namespace olvane {

/// The main window's screens.
enum class AppScreen { chat, alerts, device, employees, fleet, settings };

/// What the signed-in person may see.
enum class AppRole { companyAdmin, standardUser };

/// `companyAdmin` exactly when the role is "company-admin" (case and blanks count).
AppRole appRoleOf(const std::optional<QString>& role);

/// What the all-devices screen is asked to open: a fleet asset or a waiting registration.
using FleetTarget = std::variant<PlatformAsset, PlatformRegisteredDevice>;

/// Where a notification points.
struct NotificationLink
{
    std::optional<QString> kind;
    std::optional<QString> id;
    std::optional<QString> path;
    std::optional<QString> liveChatId;

    friend bool operator==(const NotificationLink&, const NotificationLink&) = default;
};

/// A request to open what a notification points at.
struct NotificationOpenRequest
{
    NotificationLink link;
    std::optional<QString> notificationId;

    friend bool operator==(const NotificationOpenRequest&,
                           const NotificationOpenRequest&) = default;
};

/// A title and message shown over the main window after a decision taken from a notification.
struct PushNotice
{
    QString title;
    QString message;

    friend bool operator==(const PushNotice&, const PushNotice&) = default;
};

/// One per process, main thread only. A producer writes the item first and the screen second; the
/// one consumer of each box follows it with takeRequests. Nothing is ever cleared by the router.
class ScreenRouter final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Published<AppScreen> requested;
    Published<QString> alertToFocus;
    Published<QString> liveChatToOpen;
    /// Shown while set; dismissing the notice empties it.
    Published<PushNotice> notice;
    Published<NotificationOpenRequest> linkToOpen;
    Published<FleetTarget> fleetToOpen;
    Published<PlatformEmployee> personToOpen;
};

} // namespace olvane
