// SystemMonitor: the app's one live view of this computer (metrics, network, speed test), its
// enrolment polling and its device-report cycle.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "os/state/StateReaders.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace olvane {

class AccessTokenSource;
class AgentManager;
class OlvaneAuthService;

/// Owns the metrics, report, countdown and enrolment-poll timers (on its clock), fills its
/// published fields and tells `changed` after every write. Every reading of this computer runs off
/// the main thread: the metrics pass reads the plain readers in one pool job and awaits the
/// tool-backed ones, and a pass never starts while the previous one runs. Main thread only.
class SystemMonitor : public QObject
{
    Q_OBJECT

public:
    enum class ReportStatus { active, inactive, retired, sending };

    struct SpeedTestResult
    {
        double downloadMbps = 0;
        double uploadMbps = 0;
        std::optional<double> latencyMs;

        friend bool operator==(const SpeedTestResult&, const SpeedTestResult&) = default;
    };

    /// Byte counters of the previous pass and when they were read (continuous clock).
    struct NetworkSample
    {
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        Duration timestamp{};
    };

    static constexpr Duration kMetricsInterval = std::chrono::seconds(2);
    static constexpr Duration kReportInterval = std::chrono::seconds(300);
    static constexpr Duration kCountdownInterval = std::chrono::seconds(1);
    static constexpr Duration kEnrollmentInterval = std::chrono::seconds(30);
    static constexpr Duration kFirstReportDelay = std::chrono::seconds(5);
    /// The mirror runs this long after asking the agent to check in.
    static constexpr Duration kAgentSyncDelay = std::chrono::seconds(6);
    /// A speed test still running after this long ends with an error.
    static constexpr Duration kSpeedTestLimit = std::chrono::seconds(90);

    /// What a monitor is made of; `live()` gives the app's own.
    struct Setup
    {
        std::shared_ptr<StateReaders> readers;
        Clock* clock = &Clock::system();
        /// The monitor's own enrolment service; none without usable deployment settings.
        std::shared_ptr<OlvaneAuthService> olvaneAuth;
        /// The app's agent client; none counts as an agent that is not installed.
        AgentManager* agent = nullptr;
        /// The host name the check-in sends.
        std::function<QString()> hostName;
        /// The login name of the person running the app.
        QString username;
        int cpuCores = 1;
        /// The networkQuality-style speed tool; absent here, so the test fails as a missing tool.
        QString speedTestTool;
        /// Starts the timers on the next turn of the event loop (off in tests that drive steps).
        bool autoStart = true;

        /// This computer's readers, the bundle's enrolment service, AgentManager::shared().
        static Setup live();
    };

    explicit SystemMonitor(Setup setup, QObject* parent = nullptr);
    ~SystemMonitor() override;

    // Published fields.
    std::optional<double> cpuUsage() const { return m_cpuUsage; }
    int cpuCores() const { return m_cpuCores; }
    QString memoryUsed() const { return m_memoryUsed; }
    QString memoryTotal() const { return m_memoryTotal; }
    QString memoryAvailable() const { return m_memoryAvailable; }
    double memoryUsedBytes() const { return m_memoryUsedBytes; }
    double memoryTotalBytes() const { return m_memoryTotalBytes; }
    QString diskUsed() const { return m_diskUsed; }
    QString diskTotal() const { return m_diskTotal; }
    QString diskAvailable() const { return m_diskAvailable; }
    double diskUsedBytes() const { return m_diskUsedBytes; }
    double diskTotalBytes() const { return m_diskTotalBytes; }
    QString serialNumber() const { return m_serialNumber; }
    QString modelIdentifier() const { return m_modelIdentifier; }
    std::optional<QString> lanIPAddress() const { return m_lanIPAddress; }
    std::optional<QString> wanIPAddress() const { return m_wanIPAddress; }
    std::optional<QString> wifiSSID() const { return m_wifiSSID; }
    QString connectionType() const { return m_connectionType; }
    std::optional<int> wifiRSSI() const { return m_wifiRSSI; }
    std::optional<double> wifiTransmitRateMbps() const { return m_wifiTransmitRateMbps; }
    double downloadSpeedBytesPerSec() const { return m_downloadSpeedBytesPerSec; }
    double uploadSpeedBytesPerSec() const { return m_uploadSpeedBytesPerSec; }
    bool isRunningSpeedTest() const { return m_isRunningSpeedTest; }
    std::optional<double> speedTestDownloadMbps() const { return m_speedTestDownloadMbps; }
    std::optional<double> speedTestUploadMbps() const { return m_speedTestUploadMbps; }
    std::optional<double> speedTestLatencyMs() const { return m_speedTestLatencyMs; }
    std::optional<QDateTime> speedTestLastRun() const { return m_speedTestLastRun; }
    std::optional<QString> speedTestError() const { return m_speedTestError; }
    QString username() const { return m_username; }
    QString osVersion() const { return m_osVersion; }
    bool firewallEnabled() const { return m_firewallEnabled; }
    bool fileVaultEnabled() const { return m_fileVaultEnabled; }
    std::optional<QString> assignedTo() const { return std::nullopt; }
    std::optional<QString> assetTag() const { return std::nullopt; }
    double uptimeDays() const { return m_uptimeDays; }
    QString uptimeFormatted() const { return m_uptimeFormatted; }
    const QList<ComplianceCheck>& complianceChecks() const { return m_complianceChecks; }
    const QList<ComplianceCheck>& platformJudged() const { return m_platformJudged; }
    bool isComplianceLoading() const { return m_isComplianceLoading; }
    QList<ComplianceStandard> activeStandards() const { return {}; }
    bool isReportingEnabled() const { return m_isReportingEnabled; }
    std::optional<QDateTime> lastReportTime() const { return m_lastReportTime; }
    std::optional<QDateTime> nextReportTime() const { return m_nextReportTime; }
    int secondsUntilNextReport() const { return m_secondsUntilNextReport; }
    ReportStatus reportStatus() const { return m_reportStatus; }
    std::optional<QString> reportErrorMessage() const { return m_reportErrorMessage; }

    // Written by the compliance service and the This-device screen.
    void setComplianceChecks(QList<ComplianceCheck> checks);
    void setPlatformJudged(QList<ComplianceCheck> checks);
    void setComplianceLoading(bool loading);

    /// The signed-in person's token source; none until the shell sets it.
    void setAuthService(std::shared_ptr<AccessTokenSource> tokens);
    std::shared_ptr<OlvaneAuthService> olvaneAuth() const { return m_setup.olvaneAuth; }

    // Operations.

    /// Reads the identity once (off the main thread), then one metrics pass.
    QCoro::Task<> loadDeviceInfo();
    void startEnrollmentChecks();
    void startMonitoring();
    void updateCountdown();
    /// A report the person or a push asks for.
    void reportNow();
    /// Joins the enrolment check under way, or runs one.
    QCoro::Task<> checkEnrollment();
    /// One metrics pass; skipped while the previous pass runs.
    QCoro::Task<> updateMetrics();
    void runSpeedTest();
    /// One report cycle; returns at once, the work goes on in a task.
    void performReport();
    QCoro::Task<> syncReportingFromAgent();

    /// The check-in body from the current fields.
    nlohmann::ordered_json checkInBody() const;

    /// Runs the speed tool once: its result, or the sentence of its failure.
    static QCoro::Task<std::variant<SpeedTestResult, QString>> executeNetworkQuality(
        QString tool, Clock* clock, Duration limit);
    /// Reads the tool's JSON: dl_throughput and ul_throughput (bits per second) required,
    /// base_rtt (milliseconds) optional; nothing when it does not read so.
    static std::optional<SpeedTestResult> parseNetworkQuality(const QByteArray& output);

    /// The busy share from a reading, against the previous one (kept here).
    std::optional<double> updateCPUUsage(const std::optional<QList<CPUTicks>>& reading);

    /// "olvaneEnrollmentDidChange": every monitor and push registration listen for it.
    static SystemMonitor* notificationHub();

Q_SIGNALS:
    /// After any published field changed.
    void changed();
    /// The stored enrolment status or the credential's presence changed.
    void enrollmentDidChange();

private:
    // Defined in the implementation.
    Setup m_setup;

    std::optional<double> m_cpuUsage;
    std::optional<QList<CPUTicks>> m_cpuPrevious;
    int m_cpuCores = 1;
    QString m_memoryUsed = QStringLiteral("0 GB");
    QString m_memoryTotal = QStringLiteral("0 GB");
    QString m_memoryAvailable = QStringLiteral("0 GB");
    double m_memoryUsedBytes = 0;
    double m_memoryTotalBytes = 0;
    QString m_diskUsed = QStringLiteral("0 GB");
    QString m_diskTotal = QStringLiteral("0 GB");
    QString m_diskAvailable = QStringLiteral("0 GB");
    double m_diskUsedBytes = 0;
    double m_diskTotalBytes = 0;
    QString m_serialNumber = QStringLiteral("Unknown");
    QString m_modelIdentifier = QStringLiteral("Unknown");
    std::optional<QString> m_lanIPAddress;
    std::optional<QString> m_wanIPAddress;
    std::optional<QString> m_wifiSSID;
    QString m_connectionType = QStringLiteral("Not Connected");
    std::optional<int> m_wifiRSSI;
    std::optional<double> m_wifiTransmitRateMbps;
    double m_downloadSpeedBytesPerSec = 0;
    double m_uploadSpeedBytesPerSec = 0;
    bool m_isRunningSpeedTest = false;
    std::optional<double> m_speedTestDownloadMbps;
    std::optional<double> m_speedTestUploadMbps;
    std::optional<double> m_speedTestLatencyMs;
    std::optional<QDateTime> m_speedTestLastRun;
    std::optional<QString> m_speedTestError;
    QString m_username;
    QString m_osVersion = QStringLiteral("Unknown");
    bool m_firewallEnabled = false;
    bool m_fileVaultEnabled = false;
    double m_uptimeDays = 0;
    QString m_uptimeFormatted = QStringLiteral("0 days");
    QList<ComplianceCheck> m_complianceChecks;
    QList<ComplianceCheck> m_platformJudged;
    bool m_isComplianceLoading = false;
    bool m_isReportingEnabled = false;
    std::optional<QDateTime> m_lastReportTime;
    std::optional<QDateTime> m_nextReportTime;
    int m_secondsUntilNextReport = 0;
    ReportStatus m_reportStatus = ReportStatus::inactive;
    std::optional<QString> m_reportErrorMessage;
};

QString toString(SystemMonitor::ReportStatus status);

} // namespace olvane
