// Reminders kept across app restarts.
#include "app/fixes/ReminderScheduler.h"

#include "base/async/TaskHandle.h"
#include "base/dates/Dates.h"

#include <QPointer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps reminders as one JSON object in the settings and pairs them with timers held only in
// memory. The stored object decides: scheduling writes the entry before arming its timer, and the
// timer carries just the identifier, so posting looks the reminder up again and does nothing if it
// is gone. After a restart there are no timers until resume arms them from the stored entries.
struct StoredReminder
{
    UserNotificationRequest request;
    QDateTime dueAt;
};

// Missing or malformed data gives an empty map. An entry that isn't an object or has no readable
// due date is skipped, and since a save rewrites the whole object, the next one drops it for good.
std::map<QString, StoredReminder> loadReminders(const Defaults& defaults)
{
    std::map<QString, StoredReminder> reminders;
    const std::optional<QByteArray> data = defaults.dataValue(ReminderScheduler::kKey);
    if (!data) {
        return reminders;
    }
    // With exceptions turned off by the last argument, malformed text comes back as a discarded
    // value instead of throwing.
    const nlohmann::json document =
        nlohmann::json::parse(data->constData(), data->constData() + data->size(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return reminders;
    }
    // An absent key or a value of another type reads as empty text, so a reminder without a title
    // still loads.
    auto text = [](const nlohmann::json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string()
                   ? QString::fromStdString(found->get<std::string>())
                   : QString();
    };
    for (const auto& [id, value] : document.items()) {
        if (!value.is_object()) {
            continue;
        }
        const std::optional<QDateTime> due = parseIso8601(text(value, "dueAt"));
        if (!due) {
            continue;
        }
        StoredReminder reminder;
        reminder.request.identifier = QString::fromStdString(id);
        reminder.request.title = text(value, "title");
        reminder.request.body = text(value, "body");
        reminder.request.categoryIdentifier = text(value, "category");
        const auto info = value.find("userInfo");
        if (info != value.end() && info->is_object()) {
            for (const auto& [key, entry] : info->items()) {
                if (entry.is_string()) {
                    reminder.request.userInfo.insert(
                        QString::fromStdString(key),
                        QString::fromStdString(entry.get<std::string>()));
                }
            }
        }
        reminder.dueAt = *due;
        reminders.emplace(reminder.request.identifier, std::move(reminder));
    }
    return reminders;
}

// An empty map removes the key instead of storing an empty object.
void saveReminders(Defaults& defaults, const std::map<QString, StoredReminder>& reminders)
{
    if (reminders.empty()) {
        defaults.remove(ReminderScheduler::kKey);
        return;
    }
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [id, reminder] : reminders) {
        nlohmann::json info = nlohmann::json::object();
        for (auto it = reminder.request.userInfo.cbegin(); it != reminder.request.userInfo.cend();
             ++it) {
            info[it.key().toStdString()] = it.value().toString().toStdString();
        }
        document[id.toStdString()] = {
            {"title", reminder.request.title.toStdString()},
            {"body", reminder.request.body.toStdString()},
            {"category", reminder.request.categoryIdentifier.toStdString()},
            {"userInfo", std::move(info)},
            {"dueAt", iso8601(reminder.dueAt).toStdString()},
        };
    }
    defaults.setData(ReminderScheduler::kKey, QByteArray::fromStdString(document.dump()));
}

// Arguments are taken by value because the coroutine outlives the call that starts it. After the
// sleep the scheduler may be gone or the wait cancelled, so both are tested before posting.
QCoro::Task<> waitThenPost(QPointer<ReminderScheduler> self, Clock* clock, Duration delay,
                           std::function<void()> post, CancellationToken cancel)
{
    const bool passed = co_await clock->sleep(delay, cancel, ClockKind::continuous);
    if (passed && self && !cancel.isCancelled()) {
        post();
    }
}

} // namespace

ReminderScheduler::ReminderScheduler(std::shared_ptr<Defaults> defaults, Clock* clock,
                                     std::function<UserNotificationCenter*()> center,
                                     QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_clock(clock)
    , m_center(std::move(center))
{}

// Defined here because the header only forward-declares TaskHandle, and destroying the handles in
// m_timers needs the complete type.
ReminderScheduler::~ReminderScheduler() = default;

void ReminderScheduler::schedule(const UserNotificationRequest& request, Duration delay)
{
    auto reminders = loadReminders(*m_defaults);
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // A delay of 90 s set at 10:00:00 is stored as due at 10:01:30, a date that resume can still
    // compare after a restart.
    reminders[request.identifier] = StoredReminder{request, m_clock->wallNow().addMSecs(ms)};
    saveReminders(*m_defaults, reminders);
    arm(request.identifier, delay);
}

// The timer is dropped even when nothing is stored; the settings are rewritten only if an entry
// was there.
void ReminderScheduler::remove(const QString& identifier)
{
    m_timers.erase(identifier);
    auto reminders = loadReminders(*m_defaults);
    if (reminders.erase(identifier) != 0) {
        saveReminders(*m_defaults, reminders);
    }
}

void ReminderScheduler::resume()
{
    const QDateTime now = m_clock->wallNow();
    for (const auto& [id, reminder] : loadReminders(*m_defaults)) {
        if (m_timers.count(id) != 0) {
            continue;
        }
        // Due at 10:00 and read at 10:05 gives -300,000 ms, which is raised to 0 so the reminder
        // is shown without further waiting.
        const qint64 left = now.msecsTo(reminder.dueAt);
        arm(id, std::chrono::milliseconds(std::max<qint64>(left, 0)));
    }
}

// Reads the settings rather than the timers, so reminders not yet resumed are included.
QStringList ReminderScheduler::pending() const
{
    QStringList ids;
    for (const auto& [id, reminder] : loadReminders(*m_defaults)) {
        ids.append(id);
    }
    return ids;
}

void ReminderScheduler::arm(const QString& identifier, Duration delay)
{
    auto& timer = m_timers[identifier];
    // Replacing the handle destroys any earlier one, which keeps a single timer per identifier.
    timer = std::make_unique<TaskHandle>();
    QPointer<ReminderScheduler> self(this);
    timer->start([self, clock = m_clock, delay, identifier](CancellationToken cancel) {
        return waitThenPost(
            self, clock, delay,
            [self, identifier] {
                if (self) {
                    self->post(identifier);
                }
            },
            cancel);
    });
}

void ReminderScheduler::post(const QString& identifier)
{
    auto reminders = loadReminders(*m_defaults);
    const auto found = reminders.find(identifier);
    if (found == reminders.end()) {
        return;
    }
    // Copied, because erasing the entry destroys the original.
    const UserNotificationRequest request = found->second.request;
    // Taken out before it is shown, so a quit while showing cannot show it twice.
    reminders.erase(found);
    saveReminders(*m_defaults, reminders);
    if (UserNotificationCenter* center = m_center ? m_center() : nullptr) {
        QCoro::connect(center->add(request), this, [](bool) {});
    }
}

} // namespace olvane
