// MockComplianceFixAPI: an in-memory fix service playing scripted courses, for demonstrations.
#pragma once

#include "app/fixes/ComplianceFixAPI.h"
#include "base/async/Clock.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace olvane {

/// The demonstration courses; raw values are what the setting "ComplianceFixMock" holds.
enum class FixMockScenario {
    verified,
    needsRestart,
    stillFailing,
    scriptFailed,
    scriptFailedNoReason,
    offlineAtRequest,
    offlineLater,
    notConnected,
    levelUnavailable,
    rateLimited,
    timedOut,
    neverFinishes,
};

QString toString(FixMockScenario scenario);
std::optional<FixMockScenario> fixMockScenarioFromString(const QString& raw);
/// The text of the scenario menu.
QString label(FixMockScenario scenario);
/// Every scenario in declaration order.
const std::array<FixMockScenario, 12>& allFixMockScenarios();

/// Four built-in fixes; every accepted request plays the course of the scenario in force when it
/// was accepted, moving on only when it is read. Elapsed times are measured on the continuous
/// clock; dates in the records come from the wall clock. Main thread only.
class MockComplianceFixAPI final : public ComplianceFixAPI
{
public:
    struct Known
    {
        QString fixID;
        QString controlID;
        QString summary;
        bool reboot = false;
        bool needsUser = false;
        std::optional<FixGuide> guide;
    };

    struct Record
    {
        FixRequest request;
        /// On the continuous clock.
        Duration started{};
        FixMockScenario scenario = FixMockScenario::verified;
        std::optional<Duration> rebootReportedAt;
    };

    using LocalStatus = std::function<QHash<QString, QString>()>;
    using Scenario = std::function<FixMockScenario()>;

    MockComplianceFixAPI(LocalStatus localStatus, Scenario scenario,
                         Clock* clock = &Clock::system());

    static const std::array<Known, 4>& knownFixes();

    QHash<QString, Record> records;
    QSet<QString> fixed;
    LocalStatus localStatus;
    Scenario scenario;
    double speed = 1.0;

    QCoro::Task<FixResult<ComplianceFixList>> listFixes(QString deviceID,
                                                        CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> requestFix(QString deviceID, QString fixID,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> fixRequest(QString requestID,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> reportReboot(QString requestID,
                                                    std::optional<QDateTime> bootedAt,
                                                    CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> stopWaiting(QString requestID,
                                                   CancellationToken cancel = {}) override;

    /// The record moved on to where its course stands now.
    Record advance(const Record& record) const;

private:
    FixRequest rebuilt(const FixRequest& request, FixStatus status,
                       std::optional<FixFailure> failure) const;

    Clock* m_clock;
};

} // namespace olvane
