// The fix store: restarting now or later, the restart reminder, and self-serve fixes.
#include "app/fixes/ComplianceFixStore.h"
#include "app/fixes/ReminderScheduler.h"
#include "app/platform/AppEventQueue.h"
#include "base/log/Console.h"
#include "os/SystemRestart.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Handles the steps a person takes: restarting now or later, and reporting a guided fix as done.
// Restarting now saves the open request first, so that start() can report it on a later run;
// putting it off tells the service and schedules a reminder. A guided fix runs its check under the
// control's key in polls, as request polls do: a local check, then a sync, then repeated listing
// until the control passes or time runs out. Its event is recorded as pending first and closed
// under the same key.
void ComplianceFixStore::restartNow(const QString& controlID)
{
    const auto fix = fixes.constFind(controlID);
    if (fix != fixes.cend() && fix->open_request) {
        // The next start reports the restart for it.
        rememberPending(*fix->open_request);
    }
    // Asked for only after the save above, since the process may end with the restart before
    // anything more is written.
    detach(askRestart(QPointer<ComplianceFixStore>(this), m_parts.restart, controlID));
}

QCoro::Task<> ComplianceFixStore::askRestart(QPointer<ComplianceFixStore> self,
                                             std::shared_ptr<SystemRestart> restart,
                                             QString controlID)
{
    // This sentence stands when there is no restart part; otherwise the answer replaces it, and an
    // empty answer means the request was accepted.
    std::optional<QString> failure = u"this computer can't be restarted from here."_s;
    if (restart) {
        failure = co_await restart->restart();
    }
    if (!self) {
        co_return;
    }
    // Read after the await, so that a restart put off in the meantime keeps its deferred flag. Any
    // phase other than needsRestart gives false.
    const FixPhase now = self->phase(controlID);
    const bool deferred = now.kind == FixPhase::Kind::needsRestart && now.deferred;
    if (!failure) {
        // An accepted request clears the text of an earlier failure. Without such text the phase
        // is left alone and no signal is sent.
        if (!now.text.isEmpty() && now.kind == FixPhase::Kind::needsRestart) {
            self->setPhase(controlID, FixPhase::needsRestart(deferred));
        }
        co_return;
    }
    Console::line(u"⚠️ Restart request failed: "_s + *failure);
    // The person pressed the button and waits: the fix's own row says what went wrong.
    self->setPhase(controlID, FixPhase::needsRestart(
                                  deferred, u"This computer couldn't be restarted: "_s + *failure +
                                                u" Restart it yourself to finish."_s));
}

void ComplianceFixStore::restartLater(const QString& controlID, const QString& title)
{
    // The phase changes even when there is no service or no known request; in those cases neither
    // a report nor a reminder follows.
    setPhase(controlID, FixPhase::needsRestart(true));
    std::shared_ptr<ComplianceFixAPI> api = activeAPI();
    if (!api) {
        return;
    }
    const std::optional<QString> requestID = pendingRequestID(controlID);
    if (!requestID) {
        return;
    }
    // Keyed by request id, not by control, because start() takes the task by that id to wait for
    // it before it reports the restart.
    deferring.start(*requestID, [api, id = *requestID](CancellationToken cancel, quint64) {
        return reportDeferred(api, id, cancel);
    });
    scheduleRestartReminder(controlID, title);
}

QCoro::Task<> ComplianceFixStore::reportDeferred(std::shared_ptr<ComplianceFixAPI> api,
                                                 QString requestID, CancellationToken)
{
    // Its answer is not needed; the report is awaited only so the restart's report comes after.
    FixResult<FixRequest> ignored = co_await api->reportReboot(requestID, std::nullopt);
    Q_UNUSED(ignored);
}

void ComplianceFixStore::scheduleRestartReminder(const QString& controlID, const QString& title)
{
    if (!m_parts.reminders) {
        return;
    }
    UserNotificationRequest reminder;
    // start() removes the reminder by this same prefix and control id, so the two must stay alike.
    reminder.identifier = kReminderPrefix + controlID;
    reminder.title = u"Restart to finish a fix"_s;
    reminder.body = title + u" is fixed once this computer restarts."_s;
    reminder.userInfo.insert(u"olvane_screen"_s, u"device"_s);
    // The reminder is due 14400 s, or four hours, after the restart was put off.
    m_parts.reminders->schedule(reminder, seconds(kReminderAfter));
}

void ComplianceFixStore::guidedFixDone(const ComplianceFix& fix)
{
    const QString control = fix.control_id;
    setPhase(control, FixPhase::checking());
    // An earlier poll of this control must end first, or its next answer would replace the
    // checking phase.
    polls.cancel(control);
    const QMap<QString, QString> details = {{u"fix_id"_s, fix.fix_id}, {u"control_id"_s, control}};
    // The returned key ties the outcome recorded by guidedRecheck to this pending event.
    const QString key = events()->record(u"app_guided_fix_done"_s, AppEventOutcome::pending,
                                         std::nullopt, details, std::nullopt);
    QPointer<ComplianceFixStore> self(this);
    polls.start(control, [self, fix, key, control](CancellationToken cancel, quint64 id) {
        return guidedRecheck(
            self, fix, key,
            [self, control, id] {
                if (self) {
                    self->polls.release(control, id);
                }
            },
            cancel);
    });
}

QCoro::Task<> ComplianceFixStore::guidedRecheck(QPointer<ComplianceFixStore> self,
                                                ComplianceFix fix, QString key,
                                                std::function<void()> release,
                                                CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    const QString control = fix.control_id;
    const QMap<QString, QString> details = {{u"fix_id"_s, fix.fix_id}, {u"control_id"_s, control}};
    // Captures this coroutine's own variables by reference, so it must not be kept beyond the
    // coroutine. It records nothing once the store is gone.
    auto finish = [&](AppEventOutcome outcome, std::optional<QString> reason) {
        if (self) {
            self->events()->record(u"app_guided_fix_done"_s, outcome, std::move(reason), details,
                                   key);
        }
    };
    auto ask = self->recheck;
    std::optional<QString> sentence;
    if (ask) {
        // A sentence says why the check couldn't be made; no sentence means that it went through.
        sentence = co_await ask(control);
    }
    if (!self) {
        co_return;
    }
    if (sentence) {
        // A cancelled run records its outcome but leaves the phase and the poll entry alone,
        // because a newer action may already own both.
        if (cancel.isCancelled()) {
            finish(AppEventOutcome::failed, u"Cancelled"_s);
            co_return;
        }
        self->setPhase(control, FixPhase::notChecked(*sentence));
        release();
        finish(AppEventOutcome::failed, *sentence);
        co_return;
    }
    if (self->onSettled) {
        std::function<QCoro::Task<>()> settled = self->onSettled;
        co_await settled();
        if (!self) {
            co_return;
        }
    }
    Clock* clock = self->m_parts.clock;
    // The window opens after the local check and the sync, so their time doesn't count against it.
    const Duration deadline = clock->continuousNow() + seconds(kRecheckWindow);
    while (true) {
        co_await self->refresh();
        if (!self) {
            co_return;
        }
        if (cancel.isCancelled()) {
            finish(AppEventOutcome::failed, u"Cancelled"_s);
            co_return;
        }
        // Found anew after each refresh, since a change to the hash can invalidate its iterators.
        const auto listed = self->fixes.constFind(control);
        if (listed != self->fixes.cend() && listed->control_status == u"pass"_s) {
            self->markFixed(control);
            release();
            finish(AppEventOutcome::succeeded, std::nullopt);
            co_return;
        }
        co_await clock->sleep(seconds(kDefaultPoll), cancel, ClockKind::continuous);
        if (!self) {
            co_return;
        }
        if (cancel.isCancelled()) {
            finish(AppEventOutcome::failed, u"Cancelled"_s);
            co_return;
        }
        // Tested after the wait. If reads took no time they would fall at 0, 5 and so on up to 115
        // s, which is 24 reads, and the wait ending at 120 s would give up without another.
        if (!(clock->continuousNow() < deadline)) {
            self->setPhase(control, FixPhase::stillFailing());
            release();
            finish(AppEventOutcome::failed, u"It still fails after the check"_s);
            co_return;
        }
    }
}

} // namespace olvane
