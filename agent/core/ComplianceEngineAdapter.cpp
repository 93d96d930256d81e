// ComplianceEngineAdapter: the compliance engine behind the core's interface.
#include "agent/core/ComplianceEngineAdapter.h"

#include <algorithm>
#include <chrono>

namespace olvane::agent {

ReporterObservationSending::ReporterObservationSending(AgentReporter* reporter)
    : m_reporter(reporter)
{}

// Asks the reporter afresh on each call, so a credential gained or lost shows at once.
bool ReporterObservationSending::hasDeviceCredential() const
{
    return m_reporter->credential().has_value();
}

std::optional<bool> ReporterObservationSending::complianceActive() const
{
    return m_reporter->complianceActive();
}

void ReporterObservationSending::scheduleCheckIn(double seconds)
{
    // A negative delay is raised to zero: -5 asks for a check-in without delay.
    const std::chrono::duration<double> after(std::max(seconds, 0.0));
    m_reporter->scheduleCheckIn(std::chrono::duration_cast<Duration>(after));
}

QCoro::Task<ObservationOutcome> ReporterObservationSending::sendObservations(QByteArray body)
{
    // Nothing of this object is touched once the upload has ended: the engine may be gone.
    AgentReporter* reporter = m_reporter;
    const PostResult result = co_await reporter->sendObservations(std::move(body));
    co_return outcomeOf(result);
}

// A result is either a reply or an error. Replies go to `fromReply` whatever their status, so this
// code doesn't judge statuses itself.
ObservationOutcome ReporterObservationSending::outcomeOf(const PostResult& result)
{
    if (const auto* reply = std::get_if<PostReply>(&result)) {
        return ObservationOutcome::fromReply(reply->status, reply->body);
    }
    const ReportingError& error = std::get<ReportingError>(result);
    switch (error.kind) {
    case ReportingError::Kind::credentialRevoked:
        return ObservationOutcome::revoked();
    case ReportingError::Kind::http:
        // The statuses the upload gave up retrying on: still read the platform's way.
        return ObservationOutcome::fromReply(error.status, error.text.toUtf8());
    // These kinds carry no reply to interpret, so they leave the switch and become a failure. The
    // reporter's own retry rule decides whether it is transient, which keeps the engine and the
    // uploads in agreement. With no default label, the compiler can warn when a new kind isn't
    // handled.
    case ReportingError::Kind::noCredential:
    case ReportingError::Kind::noAPIBaseURL:
    case ReportingError::Kind::transport:
        break;
    }
    return ObservationOutcome::failed(error.description(), AgentReporter::isRetryable(error));
}

// The observer is handed `m_sending`, so that member must stay declared first: it is then built
// before the observer and destroyed after it.
ComplianceEngineAdapter::ComplianceEngineAdapter(AgentReporter* reporter,
                                                 ComplianceObserverSettings settings)
    : m_sending(reporter)
    , m_observer(m_sending, std::move(settings))
{}

void ComplianceEngineAdapter::start()
{
    m_observer.start();
}

// Passes the observer's task straight on without being a coroutine itself, so nothing of the
// adapter is needed once the task has been returned.
QCoro::Task<> ComplianceEngineAdapter::runChecks()
{
    return m_observer.runChecks();
}

bool ComplianceEngineAdapter::checkInAndRunChecks(QDateTime now)
{
    return m_observer.checkInAndRunChecks(now);
}

std::optional<QString> ComplianceEngineAdapter::recheck(const QString& controlID, std::uint32_t uid,
                                                        const QDateTime& now)
{
    return m_observer.recheck(controlID, uid, now);
}

void ComplianceEngineAdapter::applyComplianceSwitch(bool on)
{
    m_observer.applyComplianceSwitch(on);
}

} // namespace olvane::agent
