// AgentLink: what enrolment and the device reports need of the background agent.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "shared/status/AgentStatus.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

/// The sentence that stands for an agent that cannot be reached.
inline const QString kAgentNotResponding = QStringLiteral("Background agent not responding");

/// The app's link to the agent, as enrolment and the reports use it. Every operation answers:
/// when the agent cannot be reached, with the documented fallback (nothing, false, or
/// kAgentNotResponding). Used on the main thread.
class AgentLink
{
public:
    virtual ~AgentLink();

    /// The link's mode is running: the agent is installed and answered.
    virtual bool isRunning() const = 0;
    /// The reporting status of the last known status while running; otherwise nothing.
    virtual std::optional<AgentReportingStatus> reportingStatus() const = 0;
    /// Asks the agent for its status now; nothing when it is not installed, does not answer or
    /// its reply cannot be read.
    virtual QCoro::Task<std::optional<AgentReportingStatus>>
    refreshNow(CancellationToken cancel) = 0;
    /// The computer's serial number (or installation identifier) as the agent reads it, from a
    /// status read now; nothing when the agent cannot say.
    virtual QCoro::Task<std::optional<QString>> serialNumber(CancellationToken cancel) = 0;
    /// Hands the device credential over; true when the agent accepted it, false otherwise.
    virtual QCoro::Task<bool> adoptDeviceCredential(QString deviceID, QString token,
                                                    CancellationToken cancel) = 0;
    /// Nothing when the agent accepted the speed-test result; otherwise its sentence.
    virtual QCoro::Task<std::optional<QString>> submitSpeedTest(QByteArray json,
                                                                CancellationToken cancel) = 0;
    /// Nothing when the agent accepted one compliance body; otherwise its sentence.
    virtual QCoro::Task<std::optional<QString>> submitCompliance(QByteArray json,
                                                                 CancellationToken cancel) = 0;
};

/// The link while no agent is installed: never running, every call answers its fallback.
class AbsentAgentLink final : public AgentLink
{
public:
    bool isRunning() const override { return false; }
    std::optional<AgentReportingStatus> reportingStatus() const override { return std::nullopt; }
    QCoro::Task<std::optional<AgentReportingStatus>> refreshNow(CancellationToken) override;
    QCoro::Task<std::optional<QString>> serialNumber(CancellationToken) override;
    QCoro::Task<bool> adoptDeviceCredential(QString, QString, CancellationToken) override;
    QCoro::Task<std::optional<QString>> submitSpeedTest(QByteArray, CancellationToken) override;
    QCoro::Task<std::optional<QString>> submitCompliance(QByteArray, CancellationToken) override;
};

/// Bounds every call of another link in time: an agent that neither answers nor drops the
/// connection yields the call's fallback once the limit has passed on the continuous clock, so
/// no caller waits for ever.
class TimeLimitedAgentLink final : public AgentLink
{
public:
    /// Status and credential calls are local work for the agent.
    static constexpr Duration kLocalCallLimit = std::chrono::seconds(30);
    /// Submissions make the agent talk to the platform, with its own retries.
    static constexpr Duration kSubmissionLimit = std::chrono::seconds(300);

    TimeLimitedAgentLink(std::shared_ptr<AgentLink> inner, Clock* clock = &Clock::system());

    bool isRunning() const override;
    std::optional<AgentReportingStatus> reportingStatus() const override;
    QCoro::Task<std::optional<AgentReportingStatus>> refreshNow(CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> serialNumber(CancellationToken cancel) override;
    QCoro::Task<bool> adoptDeviceCredential(QString deviceID, QString token,
                                            CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> submitSpeedTest(QByteArray json,
                                                        CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> submitCompliance(QByteArray json,
                                                         CancellationToken cancel) override;

private:
    std::shared_ptr<AgentLink> m_inner;
    Clock* m_clock;
};

} // namespace olvane
