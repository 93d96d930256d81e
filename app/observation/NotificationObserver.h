// NotificationObserver: the investigation observer of system notifications (sleep, wake, screen
// lock, screen saver).
#pragma once

#include "app/observation/EventEmitter.h"
#include "base/async/TaskHandle.h"
#include "os/SystemNotifications.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace olvane {

/// Emits one readiness event as its snapshot, and while started one event per posted
/// notification it watches. Used on the main thread; make it with std::make_shared (its
/// listening tasks refer to it weakly). Dropping it ends its tasks.
class NotificationObserver final : public InvestigationObserver,
                                   public std::enable_shared_from_this<NotificationObserver>
{
public:
    NotificationObserver(QStringList notificationNames,
                         std::shared_ptr<SystemNotifications> notifications);

    /// The screen saver, screen lock, sleep, wake and pairing notifications, in that order.
    static const QStringList& defaultNotifications();

    QString name() const override;
    const QStringList& notificationNames() const { return m_notificationNames; }

    /// One listening task per name, in list order; returns at once.
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// "Watching N system notifications"; the names this computer never posts are listed under
    /// "unavailable". Never fails.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    /// Cancels every listening task; returns without waiting for them to end.
    QCoro::Task<> stop() override;

private:
    QStringList m_notificationNames;
    std::shared_ptr<SystemNotifications> m_notifications;
    std::vector<std::unique_ptr<TaskHandle>> m_tasks;
};

} // namespace olvane
