// Stand-ins that report a device facility as absent, for those this computer lacks.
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
    // The volume, output device, mute state and output list calls fail with the same text about
    // sound output; only getInputDevice() speaks of sound input. The message alone therefore does
    // not tell which output query failed.
    QCoro::Task<Result<float>> getSystemVolume(CancellationToken cancel) override;
    QCoro::Task<Result<AudioDevice>> getOutputDevice(CancellationToken cancel) override;
    QCoro::Task<Result<AudioDevice>> getInputDevice(CancellationToken cancel) override;
    QCoro::Task<Result<bool>> getMuteState(CancellationToken cancel) override;
    QCoro::Task<Result<QList<AudioDevice>>> getAllOutputDevices(CancellationToken cancel) override;
    // Every call makes a fresh stream that is already finished, so a loop reading it ends without
    // seeing an element.
    AsyncStream<VolumeChange> streamVolumeChanges() override;
    AsyncStream<AudioDeviceChange> streamDeviceChanges() override;
    AsyncStream<AudioInterruption> streamInterruptions() override;
};

// Both device lists fail with an error instead of coming back empty, so missing Bluetooth support
// is not taken for having nothing paired or connected.
class StandInBluetoothCapabilities final : public BluetoothCapabilities
{
public:
    QCoro::Task<Result<QList<BluetoothDevice>>>
    getConnectedDevices(CancellationToken cancel) override;
    QCoro::Task<Result<QList<BluetoothDevice>>> getPairedDevices(CancellationToken cancel) override;
    AsyncStream<BluetoothEvent> streamDeviceEvents() override;
};

// The two queries fail with different texts, one for the process list and one for microphone use,
// so a message shows which was asked.
class StandInProcessCapabilities final : public ProcessCapabilities
{
public:
    QCoro::Task<Result<QList<ProcessSnapshot>>>
    getRunningProcesses(CancellationToken cancel) override;
    QCoro::Task<Result<QStringList>> getMicrophoneUsers(CancellationToken cancel) override;
    // The watch list is taken by value and dropped; an empty and a full one give the same ended
    // stream.
    AsyncStream<ProcessEvent> streamProcessEvents(QSet<QString> watchList) override;
};

// The interface list fails outright, unlike the probe below, whose methods have no Result to carry
// an error.
class StandInNetworkCapabilities final : public NetworkCapabilities
{
public:
    QCoro::Task<Result<QList<NetworkInterface>>>
    getActiveInterfaces(CancellationToken cancel) override;
    AsyncStream<NetworkEvent> streamNetworkEvents() override;
};

/// No interface, no Wi-Fi, nothing reachable: requests fail with the word "other".
class StandInNetworkProbe final : public NetworkProbeCapabilities
{
public:
    QCoro::Task<IPConfiguration> ipConfiguration(CancellationToken cancel) override;
    QCoro::Task<std::optional<WiFiStatus>> wifiStatus(CancellationToken cancel) override;
    // Host and timeout are not used: a call with a timeout of five seconds still answers at once,
    // with an empty optional.
    QCoro::Task<std::optional<bool>> ping(QString host, Duration timeout,
                                          CancellationToken cancel) override;
    QCoro::Task<QStringList> resolve(QString host, CancellationToken cancel) override;
    // Failure is found in the errorKind of the returned value, so a caller must look there and
    // cannot rely on an error being returned.
    QCoro::Task<HTTPProbeResult> httpsProbe(QUrl url, Duration timeout,
                                            CancellationToken cancel) override;
    // Answers CaptivePortalState::unknown without waiting for the timeout.
    QCoro::Task<CaptivePortalState> captivePortal(Duration timeout,
                                                  CancellationToken cancel) override;
    QCoro::Task<ProxyStatus> proxyStatus(CancellationToken cancel) override;
    QCoro::Task<QStringList> activeVPNInterfaces(CancellationToken cancel) override;
    // The count is not checked or used, so zero or a negative number gives the same empty result.
    QCoro::Task<std::optional<PingStats>> pingStats(QString host, std::int64_t count,
                                                    Duration timeout,
                                                    CancellationToken cancel) override;
    QCoro::Task<WebTiming> webTiming(QUrl url, Duration timeout, CancellationToken cancel) override;
    // Answers false, so a caller that holds back large transfers on metered connections will not
    // hold them back here.
    QCoro::Task<bool> isMeteredConnection(CancellationToken cancel) override;
    // Nothing is transferred, and the limit in seconds has no effect.
    QCoro::Task<std::optional<ThroughputResult>> throughput(std::int64_t maxSeconds,
                                                            CancellationToken cancel) override;
};

/// Reads nothing except the time since boot, which every kernel keeps.
class StandInSystemProbe final : public SystemProbeCapabilities
{
public:
    QCoro::Task<std::optional<VolumeStatus>> bootVolume(CancellationToken cancel) override;
    QCoro::Task<std::optional<PendingUpdates>> pendingUpdates(CancellationToken cancel) override;
    /// CLOCK_BOOTTIME, which counts suspended time as the system's uptime does.
    QCoro::Task<double> uptime(CancellationToken cancel) override;
    QCoro::Task<std::optional<TopProcess>> topCPUProcess(CancellationToken cancel) override;
    // The period is ignored. The map is empty here while latestCrash() gives an empty optional,
    // and both mean that no crash was looked up.
    QCoro::Task<QMap<QString, std::int64_t>> recentCrashes(Duration within,
                                                           CancellationToken cancel) override;
    QCoro::Task<std::optional<CrashReportSummary>> latestCrash(Duration within,
                                                               CancellationToken cancel) override;
};

// The stream and the query differ: streamLogs() simply ends, while fetchLogs() returns an error
// that says why there are no entries.
class StandInLogCapabilities final : public LogCapabilities
{
public:
    AsyncStream<LogEntry> streamLogs(LogFilter filter) override;
    // Gives the cancelled code if the token is already cancelled, otherwise the unavailable error;
    // filter and time range are not read.
    QCoro::Task<Result<QList<LogEntry>>> fetchLogs(LogFilter filter, LogTimeRange timeRange,
                                                   CancellationToken cancellation) override;
};

// Printers and queued jobs fail separately, each with its own text, so neither reads as an empty
// queue.
class StandInPrintCapabilities final : public PrintCapabilities
{
public:
    QCoro::Task<Result<QList<PrinterInfo>>> getPrinters(CancellationToken cancel) override;
    QCoro::Task<Result<QList<PrintJob>>> getQueuedJobs(CancellationToken cancel) override;
};

// Both facts are optionals, so absence is an empty value without a message.
class StandInDeviceFacts final : public DeviceFactsCapabilities
{
public:
    QCoro::Task<std::optional<QList<DisplayInfo>>> displays(CancellationToken cancel) override;
    QCoro::Task<std::optional<HardwareInfo>> hardware(CancellationToken cancel) override;
};

// Kept out of DiagnosticCapabilities: InvestigationRunner takes the identity interface as a
// constructor argument of its own.
class StandInSystemCapabilities final : public SystemCapabilities
{
public:
    QCoro::Task<Result<SystemInfo>> getSystemInfo(CancellationToken cancel) override;
};

/// All nine interfaces present (so every module is available), one new stand-in each.
DiagnosticCapabilities makeStandInCapabilities();
/// The device-identity interface for the investigation runner.
std::shared_ptr<SystemCapabilities> makeStandInSystemCapabilities();

} // namespace olvane
