// ComplianceEngineAdapter: the compliance engine behind the core's interface, and the reporter
// seen the way the engine needs it.
#pragma once

#include "agent/compliance/ComplianceObserver.h"
#include "agent/compliance/ObservationSending.h"
#include "agent/core/AgentReporter.h"
#include "agent/core/AgentServices.h"

namespace olvane::agent {

/// The reporter as the engine's sender: its credential and switch, its check-in timer, and its
/// observation uploads with their final reply mapped to an outcome.
class ReporterObservationSending final : public ObservationSending
{
public:
    explicit ReporterObservationSending(AgentReporter* reporter);

    bool hasDeviceCredential() const override;
    std::optional<bool> complianceActive() const override;
    void scheduleCheckIn(double seconds) override;
    QCoro::Task<ObservationOutcome> sendObservations(QByteArray body) override;

    /// The outcome of what an upload ended with: a reply as the platform meant it, a revoked
    /// credential as `revoked`, anything else as a failure, transient when a retry may succeed.
    static ObservationOutcome outcomeOf(const PostResult& result);

private:
    AgentReporter* m_reporter;
};

class ComplianceEngineAdapter final : public ComplianceEngine
{
public:
    /// `reporter` outlives the adapter.
    ComplianceEngineAdapter(AgentReporter* reporter, ComplianceObserverSettings settings);

    void start() override;
    QCoro::Task<> runChecks() override;
    bool checkInAndRunChecks(QDateTime now) override;
    std::optional<QString> recheck(const QString& controlID, std::uint32_t uid,
                                   const QDateTime& now) override;
    void applyComplianceSwitch(bool on) override;

    ComplianceObserver& observer() { return m_observer; }

private:
    ReporterObservationSending m_sending;
    ComplianceObserver m_observer;
};

} // namespace olvane::agent
