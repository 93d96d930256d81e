// The agent link's interface and the time limit that every call of it gets.
#include "app/signin/AgentLink.h"

#include "base/async/Deadline.h"

namespace olvane {

AgentLink::~AgentLink() = default;

QCoro::Task<std::optional<AgentReportingStatus>> AbsentAgentLink::refreshNow(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AbsentAgentLink::serialNumber(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<bool> AbsentAgentLink::adoptDeviceCredential(QString, QString, CancellationToken)
{
    co_return false;
}

// The submissions answer with a text where the other absent calls give an empty or false result,
// so callers see the same answer here as when the time limit runs out.
QCoro::Task<std::optional<QString>> AbsentAgentLink::submitSpeedTest(QByteArray, CancellationToken)
{
    co_return kAgentNotResponding;
}

QCoro::Task<std::optional<QString>> AbsentAgentLink::submitCompliance(QByteArray, CancellationToken)
{
    co_return kAgentNotResponding;
}

// The link is shared, while the clock is a bare pointer that is not owned. Neither is tested for
// null before use, and the clock must outlive the calls timed by it.
TimeLimitedAgentLink::TimeLimitedAgentLink(std::shared_ptr<AgentLink> inner, Clock* clock)
    : m_inner(std::move(inner))
    , m_clock(clock)
{}

// This call and reportingStatus are synchronous and go straight to the inner link; the time limit
// covers only the coroutines below.
bool TimeLimitedAgentLink::isRunning() const
{
    return m_inner->isRunning();
}

std::optional<AgentReportingStatus> TimeLimitedAgentLink::reportingStatus() const
{
    return m_inner->reportingStatus();
}

QCoro::Task<std::optional<AgentReportingStatus>>
TimeLimitedAgentLink::refreshNow(CancellationToken cancel)
{
    // The closure gets its own share of the inner link, so the link stays alive while the call
    // runs even if this wrapper goes. No member is read after the await.
    std::shared_ptr<AgentLink> inner = m_inner;
    auto call = [inner](CancellationToken token) { return inner->refreshNow(token); };
    // Started apart from the await: g++ 12 destroys temporaries of a co_await expression twice.
    auto limited = Deadline::run(kLocalCallLimit, std::move(call), cancel, *m_clock);
    auto answer = co_await std::move(limited);
    // The answer is an optional within an optional: the outer one is empty when the deadline
    // brought no result. Both kinds of empty become one nullopt for the caller.
    co_return answer.value_or(std::nullopt);
}

QCoro::Task<std::optional<QString>> TimeLimitedAgentLink::serialNumber(CancellationToken cancel)
{
    std::shared_ptr<AgentLink> inner = m_inner;
    auto call = [inner](CancellationToken token) { return inner->serialNumber(token); };
    auto limited = Deadline::run(kLocalCallLimit, std::move(call), cancel, *m_clock);
    auto answer = co_await std::move(limited);
    co_return answer.value_or(std::nullopt);
}

QCoro::Task<bool> TimeLimitedAgentLink::adoptDeviceCredential(QString deviceID, QString token,
                                                              CancellationToken cancel)
{
    std::shared_ptr<AgentLink> inner = m_inner;
    // The credential is already called token here, so the cancellation token is named stop. Both
    // strings are copied into the closure, which then does not lean on this coroutine's
    // parameters.
    auto call = [inner, deviceID, token](CancellationToken stop) {
        return inner->adoptDeviceCredential(deviceID, token, stop);
    };
    auto limited = Deadline::run(kLocalCallLimit, std::move(call), cancel, *m_clock);
    auto answer = co_await std::move(limited);
    // False stands both for the inner link's own no and for no result in time; a caller cannot
    // tell them apart.
    co_return answer.value_or(false);
}

QCoro::Task<std::optional<QString>> TimeLimitedAgentLink::submitSpeedTest(QByteArray json,
                                                                          CancellationToken cancel)
{
    std::shared_ptr<AgentLink> inner = m_inner;
    auto call = [inner, json](CancellationToken stop) {
        return inner->submitSpeedTest(json, stop);
    };
    // Submissions run under kSubmissionLimit, not the kLocalCallLimit of the calls above.
    auto limited = Deadline::run(kSubmissionLimit, std::move(call), cancel, *m_clock);
    auto answer = co_await std::move(limited);
    // With nullopt as the fallback, a missing result would look the same as an empty answer from
    // the inner link, so it is given a text instead.
    co_return answer.value_or(std::optional<QString>(kAgentNotResponding));
}

QCoro::Task<std::optional<QString>> TimeLimitedAgentLink::submitCompliance(QByteArray json,
                                                                           CancellationToken cancel)
{
    std::shared_ptr<AgentLink> inner = m_inner;
    auto call = [inner, json](CancellationToken stop) {
        return inner->submitCompliance(json, stop);
    };
    auto limited = Deadline::run(kSubmissionLimit, std::move(call), cancel, *m_clock);
    auto answer = co_await std::move(limited);
    // Only a missing result is replaced; an answer from the inner link, empty or not, passes
    // through unchanged.
    co_return answer.value_or(std::optional<QString>(kAgentNotResponding));
}

} // namespace olvane
