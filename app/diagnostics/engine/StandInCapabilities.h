// Stand-in device interfaces that report every facility as absent, until the live ones exist.
#pragma once

#include "app/diagnostics/engine/DiagnosticModule.h"
#include "app/observation/SystemCapabilities.h"

#include <memory>

namespace olvane {

// Each stand-in answers at once, keeps no state and accepts concurrent calls. An operation that
// may fail fails with ObserverError::apiUnavailable; one that cannot fail gives nothing, an empty
// list or a failure word; every stream ends at once.

class StandInAudioCapabilities final : public AudioCapabilities
{
public:
    QCoro::Task<Result<float>> getSystemVolume() override;
    QCoro::Task<Result<AudioDevice>> getOutputDevice() override;
    QCoro::Task<Result<AudioDevice>> getInputDevice() override;
    QCoro::Task<Result<bool>> getMuteState() override;
    QCoro::Task<Result<QList<AudioDevice>>> getAllOutputDevices() override;
    AsyncStream<VolumeChange> streamVolumeChanges() override;
    AsyncStream<AudioDeviceChange> streamDeviceChanges() override;
    AsyncStream<AudioInterruption> streamInterruptions() override;
};

class StandInBluetoothCapabilities final : public BluetoothCapabilities
{
public:
    QCoro::Task<Result<QList<BluetoothDevice>>> getConnectedDevices() override;
    QCoro::Task<Result<QList<BluetoothDevice>>> getPairedDevices() override;
    AsyncStream<BluetoothEvent> streamDeviceEvents() override;
};

class StandInProcessCapabilities final : public ProcessCapabilities
{
public:
    QCoro::Task<Result<QList<ProcessSnapshot>>> getRunningProcesses() override;
    QCoro::Task<Result<QStringList>> getMicrophoneUsers() override;
    AsyncStream<ProcessEvent> streamProcessEvents(QSet<QString> watchList) override;
};

class StandInNetworkCapabilities final : public NetworkCapabilities
{
public:
    QCoro::Task<Result<QList<NetworkInterface>>> getActiveInterfaces() override;
    AsyncStream<NetworkEvent> streamNetworkEvents() override;
};

/// No interface, no Wi-Fi, nothing reachable: requests fail with the word "other".
class StandInNetworkProbe final : public NetworkProbeCapabilities
{
public:
    QCoro::Task<IPConfiguration> ipConfiguration() override;
    QCoro::Task<std::optional<WiFiStatus>> wifiStatus() override;
    QCoro::Task<std::optional<bool>> ping(QString host, Duration timeout) override;
    QCoro::Task<QStringList> resolve(QString host) override;
    QCoro::Task<HTTPProbeResult> httpsProbe(QUrl url, Duration timeout) override;
    QCoro::Task<CaptivePortalState> captivePortal(Duration timeout) override;
    QCoro::Task<ProxyStatus> proxyStatus() override;
    QCoro::Task<QStringList> activeVPNInterfaces() override;
    QCoro::Task<std::optional<PingStats>> pingStats(QString host, std::int64_t count,
                                                    Duration timeout) override;
    QCoro::Task<WebTiming> webTiming(QUrl url, Duration timeout) override;
    QCoro::Task<bool> isMeteredConnection() override;
    QCoro::Task<std::optional<ThroughputResult>> throughput(std::int64_t maxSeconds) override;
};

/// Reads nothing except the time since boot, which every kernel keeps.
class StandInSystemProbe final : public SystemProbeCapabilities
{
public:
    QCoro::Task<std::optional<VolumeStatus>> bootVolume() override;
    QCoro::Task<std::optional<PendingUpdates>> pendingUpdates() override;
    /// CLOCK_BOOTTIME, which counts suspended time as the system's uptime does.
    QCoro::Task<double> uptime() override;
    QCoro::Task<std::optional<TopProcess>> topCPUProcess() override;
    QCoro::Task<QMap<QString, std::int64_t>> recentCrashes(Duration within) override;
    QCoro::Task<std::optional<CrashReportSummary>> latestCrash(Duration within) override;
};

class StandInLogCapabilities final : public LogCapabilities
{
public:
    AsyncStream<LogEntry> streamLogs(LogFilter filter) override;
    QCoro::Task<Result<QList<LogEntry>>> fetchLogs(LogFilter filter, LogTimeRange timeRange,
                                                   CancellationToken cancellation) override;
};

class StandInPrintCapabilities final : public PrintCapabilities
{
public:
    QCoro::Task<Result<QList<PrinterInfo>>> getPrinters() override;
    QCoro::Task<Result<QList<PrintJob>>> getQueuedJobs() override;
};

class StandInDeviceFacts final : public DeviceFactsCapabilities
{
public:
    QCoro::Task<std::optional<QList<DisplayInfo>>> displays() override;
    QCoro::Task<std::optional<HardwareInfo>> hardware() override;
};

class StandInSystemCapabilities final : public SystemCapabilities
{
public:
    QCoro::Task<Result<SystemInfo>> getSystemInfo() override;
};

/// All nine interfaces present (so every module is available), one new stand-in each.
DiagnosticCapabilities makeStandInCapabilities();
/// The device-identity interface for the investigation runner.
std::shared_ptr<SystemCapabilities> makeStandInSystemCapabilities();

} // namespace olvane
