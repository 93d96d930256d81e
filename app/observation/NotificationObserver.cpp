// NotificationObserver: a readiness event, and one event per system notification while started.
#include "app/observation/NotificationObserver.h"

#include "app/observation/StreamForwarding.h"

#include <variant>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Turns system notifications into investigation events. Once started, it runs one task for each
// watched name; the task registers for that name, receives arrivals through a stream and emits an
// event for each one. The snapshot does not listen: it reports how many names are watched and
// which of them cannot be posted here. Start fills the task list and stop cancels and empties it.
const QString kNotificationObserverName = u"NotificationObserver"_s;

using Posted = std::monostate;

/// A stream of one name's arrivals; giving the stream up removes the registration.
AsyncStream<Posted> arrivals(const std::shared_ptr<SystemNotifications>& notifications,
                             const QString& name)
{
    // An arrival carries no data, so the stream's element is an empty value and the name is added
    // later by the task that reads it.
    auto [stream, continuation] = AsyncStream<Posted>::make();
    const SystemNotifications::Token token =
        notifications->addObserver(name, [continuation] { continuation.yield(Posted()); });
    // Set after addObserver because it needs the token. The handler also holds the notification
    // source, which keeps it alive for the removal.
    continuation.onTermination([notifications, token] { notifications->removeObserver(token); });
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(stream);
}

} // namespace

NotificationObserver::NotificationObserver(QStringList notificationNames,
                                           std::shared_ptr<SystemNotifications> notifications)
    : m_notificationNames(std::move(notificationNames))
    , m_notifications(std::move(notifications))
{}

const QStringList& NotificationObserver::defaultNotifications()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList names{u"com.apple.screensaver.didstart"_s,
                                   u"com.apple.screensaver.didstop"_s,
                                   u"com.apple.screenIsLocked"_s,
                                   u"com.apple.screenIsUnlocked"_s,
                                   u"com.apple.system.sleep"_s,
                                   u"com.apple.system.wake"_s,
                                   u"com.apple.system.loginwindow.screensIsLocked"_s,
                                   u"com.apple.AirPlayPairingRequest"_s};
    return names;
}

QString NotificationObserver::name() const
{
    return kNotificationObserverName;
}

QCoro::Task<> NotificationObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    std::weak_ptr<NotificationObserver> weak = weak_from_this();
    // A name listed twice gets two tasks and so two events for each post.
    for (const QString& notification : m_notificationNames) {
        // The handle lives on the heap, so growth of m_tasks moves only the pointer and never a
        // running handle.
        auto task = std::make_unique<TaskHandle>();
        task->start([weak, emitter, notification](CancellationToken token) {
            return forwardStream<Posted>(
                [weak, notification]() -> std::optional<AsyncStream<Posted>> {
                    const auto self = weak.lock();
                    // No stream is opened when the observer is gone or was made without a
                    // notification source; the weak reference keeps the tasks from prolonging the
                    // observer's life.
                    if (!self || !self->m_notifications) {
                        return std::nullopt;
                    }
                    return arrivals(self->m_notifications, notification);
                },
                [emitter, notification](const Posted&) {
                    emitter->emit(kNotificationObserverName, u"system_notification"_s,
                                  EventSeverity::info,
                                  u"System notification received: "_s + notification,
                                  {{u"notification_name"_s, notification}});
                },
                std::move(token));
        });
        m_tasks.push_back(std::move(task));
    }
    co_return;
}

QCoro::Task<Result<void>> NotificationObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                         CancellationToken)
{
    // Counts the names asked for, including those found unavailable below: eight names with two
    // unavailable still read "Watching 8 system notifications".
    const auto count = std::int64_t(m_notificationNames.size());
    Metadata metadata{{u"count"_s, count}};
    MetadataValue::Array unavailable;
    for (const QString& notification : m_notificationNames) {
        // Without a notification source, every name counts as unavailable.
        if (!m_notifications || !m_notifications->canPost(notification)) {
            unavailable.append(MetadataValue(notification));
        }
    }
    // The key is left out when nothing is unavailable, so readers never meet an empty list.
    if (!unavailable.isEmpty()) {
        metadata.insert(u"unavailable"_s, std::move(unavailable));
    }
    emitter->emit(kNotificationObserverName, u"notification_observer_ready"_s, EventSeverity::info,
                  u"Watching "_s + QString::number(count) + u" system notifications"_s,
                  std::move(metadata));
    co_return Result<void>();
}

QCoro::Task<> NotificationObserver::stop()
{
    // Cancel first, then drop the handles: after clear there is nothing left to cancel through,
    // and a later start begins with an empty list.
    for (const auto& task : m_tasks) {
        task->cancel();
    }
    m_tasks.clear();
    co_return;
}

} // namespace olvane
