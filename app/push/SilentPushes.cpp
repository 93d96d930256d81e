/*
 * Acts on two silent pushes: one asks this computer to check in, the other tells it that its
 * enrolment was decided. Both handlers first compare the id in the push with this computer's own
 * and then ask a gate whether and when to run. Accepted work runs in a coroutine that handle()
 * starts without awaiting, and which holds the handler's State. The coroutine must report the end
 * of its work to the gate, since the gate's next answer depends on it.
 */
#include "app/push/SilentPushes.h"

#include "app/push/PushPayload.h"

using namespace Qt::StringLiterals;

namespace olvane {

QDateTime gateTime(const Clock& clock)
{
    // The continuous clock counts from an arbitrary start, so the date is meaningless and just
    // differences count: 45 s elapsed becomes 00:00:45 on 1 January 1970.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuousNow());
    return QDateTime::fromMSecsSinceEpoch(elapsed.count(), Qt::UTC);
}

struct CheckInNowHandler::State
{
    Parts parts;
    // A placeholder, since State is default-constructed; the handler's constructor replaces it
    // with a gate built from Parts::spacing.
    CheckInNowGate gate{30.0};
};

struct EnrolmentDecidedHandler::State
{
    Parts parts;
    EnrolmentRecheckGate gate{10.0};
};

namespace {

/// Runs the check-in, after `wait` seconds when given, then the promised follow-ups.
QCoro::Task<> checkInRuns(std::shared_ptr<CheckInNowHandler::State> state,
                          std::optional<double> wait)
{
    Clock& clock = *state->parts.clock;
    // A given wait means the gate has already queued this run; startQueuedRun() tells it that the
    // run now begins.
    if (wait) {
        co_await clock.sleep(seconds(*wait), {}, ClockKind::continuous);
        state->gate.startQueuedRun();
    }
    for (;;) {
        co_await state->parts.perform();
        // The gate gets the time at which the run ended, and answers whether another was promised
        // meanwhile. Without one the coroutine finishes.
        const bool again = state->gate.runEnded(gateTime(clock));
        if (!again) {
            co_return;
        }
        co_await clock.sleep(seconds(state->gate.spacing), {}, ClockKind::continuous);
        state->gate.startQueuedRun();
    }
}

QCoro::Task<> enrolmentRecheck(std::shared_ptr<EnrolmentDecidedHandler::State> state)
{
    const bool ok = co_await state->parts.perform();
    // Reported after a failure too: each successful tryEnter() is paired with one finished(), and
    // `ok` lets the gate tell the outcomes apart.
    state->gate.finished(gateTime(*state->parts.clock), ok);
}

} // namespace

CheckInNowHandler::CheckInNowHandler(Parts parts)
    : m_state(std::make_shared<State>())
{
    m_state->gate = CheckInNowGate(parts.spacing);
    m_state->parts = std::move(parts);
}

const CheckInNowGate& CheckInNowHandler::gate() const
{
    return m_state->gate;
}

CheckInNowHandler::Result CheckInNowHandler::handle(const QVariantMap& userInfo)
{
    const std::optional<QString> pushed = checkInDeviceId(userInfo);
    // Calling an empty std::function throws, so a handler without a way to learn its own id
    // ignores the push.
    if (!pushed || !m_state->parts.ownDeviceId) {
        return Result::ignored;
    }
    const std::optional<QString> own = m_state->parts.ownDeviceId();
    // pushed is already in lower case, so the own id is brought to the same form. One that is no
    // UUID gives nothing and cannot match, because pushed holds a value here.
    if (!own || normalisedUUID(*own) != pushed) {
        return Result::ignored;
    }
    // Asked after the id has matched, so pushes for other computers do not use up the spacing.
    const CheckInNowGate::Decision decision =
        m_state->gate.request(gateTime(*m_state->parts.clock));
    switch (decision.kind) {
    case CheckInNowGate::Decision::Kind::alreadyQueued:
        return Result::coalesced;
    // No coroutine is started: the loop in checkInRuns() that is already running learns of the
    // request from runEnded().
    case CheckInNowGate::Decision::Kind::queuedBehindRun:
        return Result::scheduled;
    case CheckInNowGate::Decision::Kind::waitThenRun:
        // The task is not awaited. It starts at once, runs to its first suspension and continues
        // from the event loop after handle() has returned.
        checkInRuns(m_state, decision.seconds);
        return Result::scheduled;
    case CheckInNowGate::Decision::Kind::runNow:
        break;
    }
    checkInRuns(m_state, std::nullopt);
    return Result::started;
}

EnrolmentDecidedHandler::EnrolmentDecidedHandler(Parts parts)
    : m_state(std::make_shared<State>())
{
    m_state->gate = EnrolmentRecheckGate(parts.spacing);
    m_state->parts = std::move(parts);
}

const EnrolmentRecheckGate& EnrolmentDecidedHandler::gate() const
{
    return m_state->gate;
}

EnrolmentDecidedHandler::Result EnrolmentDecidedHandler::handle(const QVariantMap& userInfo)
{
    const std::optional<QString> pushed = enrolmentDecidedDeviceId(userInfo);
    if (!pushed) {
        return Result::ignored;
    }
    // A missing callback counts as signed out.
    if (!m_state->parts.signedIn || !m_state->parts.signedIn()) {
        return Result::ignored;
    }
    const std::optional<QString> own =
        m_state->parts.ownWaitingDeviceId ? m_state->parts.ownWaitingDeviceId() : std::nullopt;
    if (!own || normalisedUUID(*own) != pushed) {
        return Result::ignored;
    }
    // Has to be the last test, because a successful entry must be followed by a run that reports
    // back through finished().
    if (!m_state->gate.tryEnter(gateTime(*m_state->parts.clock))) {
        return Result::skipped;
    }
    enrolmentRecheck(m_state);
    return Result::started;
}

} // namespace olvane
