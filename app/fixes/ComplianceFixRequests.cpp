// The fix store: requests, following them, stopping and keeping waiting.
#include "app/fixes/ComplianceFixStore.h"
#include "base/log/Console.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

// Carries one control's fix from the request to its end. A request or a resumed wait sets the
// starting phase and detaches a coroutine; its answer goes through track, which applies it and,
// while it is unsettled, starts a poll under the control's key. The poll reads until the request
// settles, a 404 comes or its deadline passes, and settle then syncs and refreshes. Stopping
// cancels the poll and leaves a slower loop to list the fixes. The coroutines are static and hold
// a QPointer, so self must be tested again after a co_await before the store is touched.
double ComplianceFixStore::pollDelay(std::optional<double> pollAfterSeconds) const
{
    double wish = pollAfterSeconds.value_or(kDefaultPoll);
    // A value that is no number counts as no wish; the bounds keep a slip of the platform from
    // hammering it or from leaving a request unread for days.
    if (!(wish == wish)) {
        // This has to come before the clamp: comparisons with NaN are false, so std::clamp would
        // hand it back unchanged.
        wish = kDefaultPoll;
    }
    wish = std::clamp(wish, 1.0, kMaxPoll);
    // minPoll is applied last and may lift the wait above kMaxPoll. With minPoll at 1, a wish of
    // 0.2 gives 1, 45 stays 45 and 900 gives 300.
    return std::max(wish, minPoll);
}

void ComplianceFixStore::request(const ComplianceFix& fix)
{
    std::shared_ptr<ComplianceFixAPI> api = activeAPI();
    if (!api) {
        return;
    }
    // An unset callback counts as no device id. In either case, and for a fix that needs the user,
    // the phase stays as it was.
    const std::optional<QString> device = deviceID ? deviceID() : std::nullopt;
    if (!device || fix.needs_user) {
        return;
    }
    failureReasons.remove(fix.control_id);
    setPhase(fix.control_id, FixPhase::starting());
    // The coroutine gets its own shared pointer, so the service stays alive and the same even if
    // activeAPI() would choose another one meanwhile.
    detach(sendRequest(QPointer<ComplianceFixStore>(this), std::move(api), *device, fix));
}

QCoro::Task<> ComplianceFixStore::sendRequest(QPointer<ComplianceFixStore> self,
                                              std::shared_ptr<ComplianceFixAPI> api, QString device,
                                              ComplianceFix fix)
{
    FixResult<FixRequest> answer = co_await api->requestFix(device, fix.fix_id);
    if (!self) {
        co_return;
    }
    const QString control = fix.control_id;
    if (answer) {
        // The service may answer with a request that was stopped before; following it again takes
        // it out of the stopped set.
        self->stopped.remove(answer->request_id);
        self->track(*answer);
        co_return;
    }
    const FixAPIError* error = answer.error();
    if (error == nullptr) {
        self->setPhase(control, FixPhase::refused(u"unreachable"_s));
    } else if (error->code == u"already_passing"_s) {
        // Nothing is left to run, so the control counts as fixed at once, and markFixed stamps the
        // time that a later regression is compared with.
        self->markFixed(control);
        co_await self->refresh();
    } else if (error->code == u"not_self_serve"_s || error->code == u"guided_fix"_s) {
        self->setPhase(control, FixPhase::idle());
        co_await self->refresh();
    } else {
        self->setPhase(control, FixPhase::refused(error->code));
    }
}

// Turns one answer into a phase and the values published with it. It neither starts nor ends a
// poll, so callers decide whether to follow the request further.
void ComplianceFixStore::apply(const FixRequest& request)
{
    const QString& control = request.control_id;
    lastRequestID.insert(control, request.request_id);
    switch (request.status) {
    case FixStatus::pending_reboot:
    case FixStatus::deferred:
        setPhase(control, FixPhase::needsRestart(request.status == FixStatus::deferred));
        // Saved so that start() can report the restart on a later run. Repeated reads with this
        // status keep the first saved time.
        rememberPending(request);
        break;
    case FixStatus::failed:
        if (request.failure && request.failure->reason) {
            failureReasons.insert(control, *request.failure->reason);
        } else {
            // Without this, the reason of an earlier failure would be shown for this one.
            failureReasons.remove(control);
        }
        setPhase(control,
                 FixPhase::failed(request.failure ? request.failure->code : u"level_error"_s));
        break;
    case FixStatus::verified:
        // A verified answer can be applied more than once; marking again would move fixedAt
        // forward each time.
        if (phase(control).kind != FixPhase::Kind::fixed) {
            markFixed(control);
        }
        break;
    default:
        setPhase(control, FixPhase::fixing(request.status));
        break;
    }
    // When a verified control is already fixed no phase is set, and this is the signal that covers
    // the new lastRequestID.
    Q_EMIT changed();
}

// Starts the poll for an unsettled request but doesn't run settle for a settled one; readAgain
// does that itself.
void ComplianceFixStore::track(const FixRequest& request)
{
    apply(request);
    if (isSettled(request.status)) {
        return;
    }
    startPoll(request);
}

void ComplianceFixStore::startPoll(const FixRequest& request)
{
    QPointer<ComplianceFixStore> self(this);
    const QString control = request.control_id;
    // The run's id goes back together with the control on release, so the entry is named by run
    // and not by control alone.
    polls.start(control, [self, request, control](CancellationToken cancel, quint64 id) {
        return poll(
            self, request,
            [self, control, id] {
                if (self) {
                    self->polls.release(control, id);
                }
            },
            cancel);
    });
}

QCoro::Task<> ComplianceFixStore::poll(QPointer<ComplianceFixStore> self, FixRequest request,
                                       std::function<void()> release, CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    std::shared_ptr<ComplianceFixAPI> api = self->activeAPI();
    if (!api) {
        co_return;
    }
    Clock* clock = self->m_parts.clock;
    const QString control = request.control_id;
    const double giveUp =
        self->giveUpAfterOverride.value_or(self->mockInForce() ? kGiveUpAfterMock : kGiveUpAfter);
    // The deadline belongs to this run: waiting again after a stop starts a new poll with the full
    // time.
    const Duration deadline = clock->continuousNow() + seconds(giveUp);
    FixRequest current = request;
    // Waits after failed reads: 5, 15, 30 and then 30 again for each further failure. A successful
    // read puts the list back to its start.
    const QList<double> backOff = {5, 15, 30};
    QList<double> delays = backOff;
    double delay = self->pollDelay(request.poll_after_seconds);
    while (true) {
        if (cancel.isCancelled()) {
            co_return;
        }
        // The floor is applied here too because the back-off delays don't pass through pollDelay.
        co_await clock->sleep(seconds(std::max(delay, self ? self->minPoll : 1.0)), cancel,
                              ClockKind::continuous);
        if (cancel.isCancelled() || !self) {
            co_return;
        }
        // Tested after the wait and before the read, so a long wait can end the poll without
        // another read. With 990 s allowed, a 300 s wait begun at 900 s ends at 1200 s and the
        // phase becomes slow.
        if (clock->continuousNow() > deadline) {
            self->setPhase(control, FixPhase::slow());
            break;
        }
        FixResult<FixRequest> read = co_await api->fixRequest(current.request_id, cancel);
        if (cancel.isCancelled() || !self) {
            co_return;
        }
        if (read) {
            current = *read;
            delays = backOff;
            self->apply(current);
            if (isSettled(current.status)) {
                break;
            }
            delay = self->pollDelay(current.poll_after_seconds);
        } else if (const FixAPIError* error = read.error(); error && error->status == 404) {
            self->setPhase(control, FixPhase::refused(u"not_found"_s));
            break;
        } else {
            delay = delays.first();
            // The last entry is never removed, which keeps first() valid and makes 30 repeat.
            if (delays.size() > 1) {
                delays.removeFirst();
            }
        }
    }
    if (cancel.isCancelled() || !self) {
        co_return;
    }
    // The entry is given up before settle, whose sync and refresh can take a while. Cancelled runs
    // return earlier and don't release anything.
    release();
    if (isSettled(current.status)) {
        co_await settle(self, current);
    }
}

// Order matters here: the saved restart goes first, then onSettled brings the platform up to date,
// and only then is the fix list read again.
QCoro::Task<> ComplianceFixStore::settle(QPointer<ComplianceFixStore> self, FixRequest request)
{
    if (!self) {
        co_return;
    }
    // A request that still awaits its restart keeps its record, since start() needs it after the
    // boot.
    if (!awaitsRestart(request.status)) {
        PendingMap pending = self->loadPending();
        if (pending.remove(request.request_id) != 0) {
            self->savePending(pending);
        }
    }
    if (self->onSettled) {
        // The copy keeps the callable and its captures alive while its coroutine is suspended,
        // even if onSettled is replaced or the store goes away.
        std::function<QCoro::Task<>()> settled = self->onSettled;
        co_await settled();
    }
    if (self) {
        co_await self->refresh();
    }
}

void ComplianceFixStore::stopWaiting(const QString& controlID)
{
    // Cancelled before the phase changes, so the poll can't write a newer status over
    // stoppedWaiting.
    polls.cancel(controlID);
    setPhase(controlID, FixPhase::stoppedWaiting());
    std::shared_ptr<ComplianceFixAPI> api = activeAPI();
    if (!api || !lastRequestID.contains(controlID)) {
        return;
    }
    const QString requestID = lastRequestID.value(controlID);
    stopped.insert(requestID);
    watchStopped();
    detach(sendStop(QPointer<ComplianceFixStore>(this), std::move(api), controlID, requestID));
}

QCoro::Task<> ComplianceFixStore::sendStop(QPointer<ComplianceFixStore> self,
                                           std::shared_ptr<ComplianceFixAPI> api, QString controlID,
                                           QString requestID)
{
    FixResult<FixRequest> answer = co_await api->stopWaiting(requestID);
    if (!self) {
        co_return;
    }
    // Read after the await: the person may have chosen to keep waiting meanwhile, and this answer
    // must not overwrite that phase.
    const bool stillStopped = self->phase(controlID).kind == FixPhase::Kind::stoppedWaiting;
    if (answer) {
        const FixRequest request = *answer;
        // An unsettled answer changes nothing; the id stays in stopped and stoppedLoop goes on
        // listing.
        if (isSettled(request.status) && stillStopped) {
            self->stopped.remove(requestID);
            self->apply(request);
            if (!awaitsRestart(request.status)) {
                co_await settle(self, request);
            }
        }
        co_return;
    }
    if (const FixAPIError* error = answer.error(); error && error->status == 404) {
        self->stopped.remove(requestID);
        if (stillStopped) {
            self->setPhase(controlID, FixPhase::refused(u"not_found"_s));
        }
        co_return;
    }
    // The phase stays stoppedWaiting although the service didn't record the stop; the failure is
    // only logged.
    Console::line(u"[ComplianceFixStore] stop waiting wasn't recorded: "_s +
                  (answer.error() ? describe(*answer.error()) : u"cancelled"_s));
}

void ComplianceFixStore::watchStopped()
{
    if (stoppedWatch.isRunning()) {
        return;
    }
    QPointer<ComplianceFixStore> self(this);
    stoppedWatch.start([self](CancellationToken cancel) { return stoppedLoop(self, cancel); });
}

QCoro::Task<> ComplianceFixStore::stoppedLoop(QPointer<ComplianceFixStore> self,
                                              CancellationToken cancel)
{
    while (self && !cancel.isCancelled()) {
        // Looked up anew on each turn and not used past the sleep, because the store may be gone
        // by then. The loop ends once no control is in stoppedWaiting, and watchStopped starts it
        // again when needed.
        const auto& phases = self->phases;
        const bool anyStopped = std::any_of(phases.cbegin(), phases.cend(), [](const FixPhase& p) {
            return p.kind == FixPhase::Kind::stoppedWaiting;
        });
        if (!anyStopped) {
            break;
        }
        Clock* clock = self->m_parts.clock;
        co_await clock->sleep(seconds(self->stoppedRelistEvery), cancel, ClockKind::continuous);
        if (!self || cancel.isCancelled()) {
            break;
        }
        co_await self->refresh();
    }
}

void ComplianceFixStore::keepWaiting(const QString& controlID)
{
    std::shared_ptr<ComplianceFixAPI> api = activeAPI();
    if (!api || !lastRequestID.contains(controlID)) {
        return;
    }
    const QString requestID = lastRequestID.value(controlID);
    stopped.remove(requestID);
    setPhase(controlID, FixPhase::starting());
    detach(readAgain(QPointer<ComplianceFixStore>(this), std::move(api), controlID, requestID));
}

QCoro::Task<> ComplianceFixStore::readAgain(QPointer<ComplianceFixStore> self,
                                            std::shared_ptr<ComplianceFixAPI> api,
                                            QString controlID, QString requestID)
{
    FixResult<FixRequest> answer = co_await api->fixRequest(requestID);
    if (!self) {
        co_return;
    }
    if (answer) {
        const FixRequest request = *answer;
        self->track(request);
        if (isSettled(request.status) && !awaitsRestart(request.status)) {
            co_await settle(self, request);
        }
        co_return;
    }
    if (const FixAPIError* error = answer.error(); error && error->status == 404) {
        self->setPhase(controlID, FixPhase::refused(u"not_found"_s));
        co_return;
    }
    // The read failed for a reason other than 404, so what keepWaiting changed is put back and the
    // control is watched as stopped again.
    self->stopped.insert(requestID);
    self->setPhase(controlID, FixPhase::stoppedWaiting());
    self->watchStopped();
}

std::optional<QString> ComplianceFixStore::failureReason(const QString& controlID) const
{
    // Entries can outlast the failed phase, so the reason is given only while that phase holds.
    if (phase(controlID).kind != FixPhase::Kind::failed || !failureReasons.contains(controlID)) {
        return std::nullopt;
    }
    return failureReasons.value(controlID);
}

} // namespace olvane
