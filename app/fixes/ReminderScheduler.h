// ReminderScheduler: local notifications shown later, kept in the settings across app restarts.
#pragma once

#include "base/async/Clock.h"
#include "base/defaults/Defaults.h"
#include "os/UserNotifications.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace olvane {

class TaskHandle;

/// Each reminder is stored under "ScheduledReminders" (its texts, its user info and its wall-clock
/// due date) until it is shown or removed. While the app runs it waits on the continuous clock,
/// so setting the clock back stretches nothing; a reminder whose date passed while the app was
/// not running is shown by `resume` at the next start. One reminder per identifier: scheduling
/// again replaces it. Main thread only.
class ReminderScheduler final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kKey = QStringLiteral("ScheduledReminders");

    ReminderScheduler(std::shared_ptr<Defaults> defaults, Clock* clock,
                      std::function<UserNotificationCenter*()> center, QObject* parent = nullptr);
    ~ReminderScheduler() override;

    /// Shows `request` after `delay`; user info values are kept as text.
    void schedule(const UserNotificationRequest& request, Duration delay);
    /// Forgets a reminder not shown yet.
    void remove(const QString& identifier);
    /// Shows the stored reminders that are due and times the others; once, at start.
    void resume();
    /// The identifiers still waiting, sorted.
    QStringList pending() const;

private:
    void arm(const QString& identifier, Duration delay);
    void post(const QString& identifier);

    std::shared_ptr<Defaults> m_defaults;
    Clock* m_clock;
    std::function<UserNotificationCenter*()> m_center;
    std::map<QString, std::unique_ptr<TaskHandle>> m_timers;
};

} // namespace olvane
