// FakeAgentLink: a scriptable background agent for tests of enrolment and the device reports.
#pragma once

#include "app/signin/AgentLink.h"

#include <QList>
#include <QSet>

#include <optional>
#include <utility>

namespace olvane::test {

/// A reporting status that says only whether the agent holds a credential.
inline AgentReportingStatus agentReporting(bool hasCredential)
{
    AgentReportingStatus status;
    status.hasCredential = hasCredential;
    return status;
}

class FakeAgentLink final : public AgentLink
{
public:
    bool isRunning() const override { return running; }
    std::optional<AgentReportingStatus> reportingStatus() const override
    {
        return running ? status : std::nullopt;
    }

    QCoro::Task<std::optional<AgentReportingStatus>> refreshNow(CancellationToken cancel) override
    {
        ++refreshes;
        co_await hang(QStringLiteral("refreshNow"), cancel);
        std::optional<AgentReportingStatus> copy = running ? status : std::nullopt;
        co_return copy;
    }

    QCoro::Task<std::optional<QString>> serialNumber(CancellationToken cancel) override
    {
        co_await hang(QStringLiteral("serialNumber"), cancel);
        std::optional<QString> copy = running ? serial : std::nullopt;
        co_return copy;
    }

    QCoro::Task<bool> adoptDeviceCredential(QString deviceID, QString token,
                                            CancellationToken cancel) override
    {
        adopted.append({deviceID, token});
        co_await hang(QStringLiteral("adopt"), cancel);
        if (acceptsCredential) {
            status = olvane::test::agentReporting(true);
            status->deviceID = deviceID;
        }
        co_return acceptsCredential;
    }

    QCoro::Task<std::optional<QString>> submitSpeedTest(QByteArray json,
                                                        CancellationToken cancel) override
    {
        speedTests.append(json);
        co_await hang(QStringLiteral("speedTest"), cancel);
        std::optional<QString> copy = speedTestReply;
        co_return copy;
    }

    QCoro::Task<std::optional<QString>> submitCompliance(QByteArray json,
                                                         CancellationToken cancel) override
    {
        complianceBodies.append(json);
        co_await hang(QStringLiteral("compliance"), cancel);
        std::optional<QString> copy =
            complianceReplies.isEmpty()
                ? std::nullopt
                : complianceReplies.value(complianceBodies.size() - 1, complianceReplies.last());
        co_return copy;
    }

    /// The link's mode is running; otherwise the agent counts as missing.
    bool running = true;
    /// The agent's reporting status while running.
    std::optional<AgentReportingStatus> status = olvane::test::agentReporting(false);
    bool acceptsCredential = true;
    /// The serial number the agent reads, while running.
    std::optional<QString> serial;
    /// Nothing: the agent accepts the speed test; otherwise its sentence.
    std::optional<QString> speedTestReply;
    /// The reply to each compliance body in turn, the last one repeating; empty: all accepted.
    QList<std::optional<QString>> complianceReplies;
    /// The calls ("refreshNow", "serialNumber", "adopt", "speedTest", "compliance") that never
    /// answer: they wait on `clock` until the caller gives up on them.
    QSet<QString> hanging;
    Clock* clock = &Clock::system();

    int refreshes = 0;
    QList<std::pair<QString, QString>> adopted;
    QList<QByteArray> speedTests;
    QList<QByteArray> complianceBodies;

private:
    QCoro::Task<> hang(QString call, CancellationToken cancel)
    {
        if (hanging.contains(call)) {
            co_await clock->sleep(std::chrono::hours(24 * 365), cancel, ClockKind::continuous);
        }
    }
};

} // namespace olvane::test
