// SystemMonitor: the app's one live view of this computer (metrics, network, speed test), its
// enrolment polling and its device-report cycle.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/SharedTask.h"
#include "base/async/TaskHandle.h"
#include "os/ToolTable.h"
#include "os/state/StateReaders.h"
#include "shared/status/AgentStatus.h"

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
#include <variant>

namespace olvane {

class AccessTokenSource;
class AgentManager;
class OlvaneAuthService;

/// "olvaneEnrollmentDidChange": the process-wide notice that the stored enrolment status or the
/// credential's presence changed. Every monitor listens; push registration and the shell may too.
class EnrollmentNotice : public QObject
{
    Q_OBJECT

public:
    /// Made on first use, never freed. Main thread only.
    static EnrollmentNotice& shared();

    void post() { Q_EMIT olvaneEnrollmentDidChange(); }

Q_SIGNALS:
    void olvaneEnrollmentDidChange();
};

/// Owns the metrics, report, countdown and enrolment-poll timers (on its clock), fills its
/// published fields and tells `changed` after every write. The metrics pass reads the kernel's
/// files and counters on this thread, as they never block, and awaits what waits on something:
/// the Wi-Fi reading in the pool, the tool-backed readers on their own thread. A pass never starts
/// while the previous one runs. Main thread only.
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
        /// The speed tool is the table's networkQuality; absent here, so a test ends as a
        /// missing tool does.
        ToolTable tools = ToolTable::thisMachine();
        /// Where enrolment changes are told and heard; the shared notice when none.
        EnrollmentNotice* notice = nullptr;
        /// Starts on the next turn of the event loop (off in tests that drive steps, and where
        /// the owner calls `start` itself).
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
    /// What the person can still write; the blocks kept for root are not counted.
    double diskAvailableBytes() const { return m_diskAvailableBytes; }
    /// This computer's serial, the one every part of the app names it by: the agent's reading
    /// (it reads the firmware as root) while the agent answers, else this program's own, which
    /// is "Unknown" for anyone but root.
    QString serialNumber() const;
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
    /// The speed test's tool is on this computer (it is not, on most).
    bool speedTestAvailable() const;
    std::optional<double> speedTestDownloadMbps() const { return m_speedTestDownloadMbps; }
    std::optional<double> speedTestUploadMbps() const { return m_speedTestUploadMbps; }
    std::optional<double> speedTestLatencyMs() const { return m_speedTestLatencyMs; }
    std::optional<QDateTime> speedTestLastRun() const { return m_speedTestLastRun; }
    std::optional<QString> speedTestError() const { return m_speedTestError; }
    QString username() const { return m_username; }
    QString osVersion() const { return m_osVersion; }
    /// Nothing when neither this program nor the agent could read it.
    std::optional<bool> firewallEnabled() const { return m_firewallEnabled; }
    bool fileVaultEnabled() const { return m_fileVaultEnabled; }
    std::optional<QString> assignedTo() const { return std::nullopt; }
    std::optional<QString> assetTag() const { return std::nullopt; }
    double uptimeDays() const { return m_uptimeDays; }
    QString uptimeFormatted() const { return m_uptimeFormatted; }
    const QList<ComplianceCheck>& complianceChecks() const { return m_complianceChecks; }
    const QList<ComplianceCheck>& platformJudged() const { return m_platformJudged; }
    bool isComplianceLoading() const { return m_isComplianceLoading; }
    /// The browsers the last compliance pass found.
    const QList<InstalledBrowser>& installedBrowsers() const { return m_installedBrowsers; }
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
    void setInstalledBrowsers(QList<InstalledBrowser> browsers);

    /// The signed-in person's token source; none until the shell sets it.
    void setAuthService(std::shared_ptr<AccessTokenSource> tokens);
    std::shared_ptr<OlvaneAuthService> olvaneAuth() const { return m_setup.olvaneAuth; }

    // Operations.

    /// The identity, then the timers: what `autoStart` does. A second call does nothing.
    void start();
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
    static QCoro::Task<std::variant<SpeedTestResult, QString>>
    executeNetworkQuality(QString tool, Clock* clock, Duration limit);
    /// Reads the tool's JSON: dl_throughput and ul_throughput (bits per second) required,
    /// base_rtt (milliseconds) optional; nothing when it does not read so.
    static std::optional<SpeedTestResult> parseNetworkQuality(const QByteArray& output);

    /// The busy share from a reading, against the previous one (kept here).
    std::optional<double> updateCPUUsage(const std::optional<QList<CPUTicks>>& reading);

    /// Timers that run now (tests).
    bool isPollingEnrollment() const { return m_enrollmentTimer.isActive(); }
    bool isCheckingEnrollment() const { return m_enrollmentCheck.has_value(); }
    bool hasReportTimer() const { return m_reportTimer.isActive(); }
    bool hasCountdownTimer() const { return m_countdownTimer.isActive(); }
    bool hasMetricsTimer() const { return m_metricsTimer.isActive(); }

Q_SIGNALS:
    /// After any published field changed.
    void changed();

private:
    struct Failure
    {
        QString description;
        QString domain;
        int code = 0;
        std::optional<QString> underlying;
        bool credentialRejected = false;
    };

    void publish() { Q_EMIT changed(); }
    EnrollmentNotice& notice() const;
    void startReportTimer();
    void startCountdownTimer();
    void scheduleFirstReport();
    struct MetricsReading;
    void applyMetrics(const MetricsReading& reading);
    void updateWiFiInfo(const std::optional<QString>& primary,
                        const std::optional<WiFiReading>& wifi);
    void updateNetworkThroughput(const std::optional<InterfaceByteCounters>& counters);
    void mirror(const AgentReportingStatus& record);

    static QCoro::Task<> metricsLoop(QPointer<SystemMonitor> self, Clock* clock,
                                     CancellationToken token);
    static QCoro::Task<> reportLoop(QPointer<SystemMonitor> self, Clock* clock,
                                    CancellationToken token);
    static QCoro::Task<> countdownLoop(QPointer<SystemMonitor> self, Clock* clock,
                                       CancellationToken token);
    static QCoro::Task<> enrollmentLoop(QPointer<SystemMonitor> self, Clock* clock,
                                        CancellationToken token);
    static QCoro::Task<> afterDelay(QPointer<SystemMonitor> self, Clock* clock, Duration delay,
                                    CancellationToken token, bool syncAgent);
    /// Reads the agent's status again 2, 12 and 72 s after a read that still waits for a
    /// check-in, until one reports it.
    static QCoro::Task<> followCheckIn(QPointer<SystemMonitor> self, Clock* clock,
                                       CancellationToken token);
    /// The agent holds a credential without error and has not reported the awaited check-in.
    bool awaitsCheckIn(const AgentReportingStatus& record) const;
    static QCoro::Task<> beginEnrollmentChecks(QPointer<SystemMonitor> self);
    static QCoro::Task<> performEnrollmentCheck(QPointer<SystemMonitor> self);
    static QCoro::Task<bool> enrollmentCheckBody(QPointer<SystemMonitor> self);
    static QCoro::Task<> directCheckIn(QPointer<SystemMonitor> self);
    static QCoro::Task<> reportFailure(QPointer<SystemMonitor> self, Failure failure);
    static QCoro::Task<> speedTest(QPointer<SystemMonitor> self);
    static QCoro::Task<> cancelAfter(Clock* clock, Duration limit, CancellationSource stop,
                                     CancellationToken ended);
    static QCoro::Task<> lookUpWANAddress(QPointer<SystemMonitor> self,
                                          std::shared_ptr<StateReaders> readers);

    Setup m_setup;
    std::shared_ptr<AccessTokenSource> m_tokens;
    CancellationSource m_lifetime;
    TaskHandle m_metricsTimer;
    TaskHandle m_reportTimer;
    TaskHandle m_countdownTimer;
    TaskHandle m_enrollmentTimer;
    bool m_started = false;
    bool m_metricsRunning = false;
    bool m_enrollmentStarting = false;
    /// The enrolment check under way; later callers wait for it.
    std::optional<SharedTask<bool>> m_enrollmentCheck;
    quint64 m_enrollmentCheckNumber = 0;
    std::optional<NetworkSample> m_lastNetworkSample;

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
    double m_diskAvailableBytes = 0;
    QString m_serialNumber = QStringLiteral("Unknown");
    /// The serial last published, to tell when the agent's answer changes it.
    QString m_publishedSerial;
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
    std::optional<bool> m_firewallEnabled;
    bool m_fileVaultEnabled = false;
    double m_uptimeDays = 0;
    QString m_uptimeFormatted = QStringLiteral("0 days");
    QList<ComplianceCheck> m_complianceChecks;
    QList<ComplianceCheck> m_platformJudged;
    bool m_isComplianceLoading = false;
    QList<InstalledBrowser> m_installedBrowsers;
    bool m_isReportingEnabled = false;
    std::optional<QDateTime> m_lastReportTime;
    /// When a check-in was last asked of the agent, until it reports one since.
    std::optional<QDateTime> m_checkInAskedAt;
    bool m_followingCheckIn = false;
    std::optional<QDateTime> m_nextReportTime;
    int m_secondsUntilNextReport = 0;
    ReportStatus m_reportStatus = ReportStatus::inactive;
    std::optional<QString> m_reportErrorMessage;
};

QString toString(SystemMonitor::ReportStatus status);

} // namespace olvane
