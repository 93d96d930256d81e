// Stand-in device interfaces: every facility absent, answered at once.
#include "app/diagnostics/engine/StandInCapabilities.h"

#include "app/observation/ObserverError.h"

#include <time.h>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Answers device queries without touching the device, so that code written against the capability
// interfaces can run where a facility is absent. The return type decides the form of the answer: a
// Result carries the error built here, an optional is empty, and plain values are default or
// neutral ones. Streams come from endedStream(), already finished when the reader gets them. The
// exceptions are uptime(), which reads the kernel clock, and fetchLogs(), which looks at its
// cancellation token first. The two factories at the end hand the objects out through their
// interfaces.
Error unavailable(const QString& what)
{
    return ObserverError::apiUnavailable(what + u" is not available on this computer"_s).toError();
}

/// A stream that has already ended: its reader sees the end at once.
template <typename T>
AsyncStream<T> endedStream()
{
    // make() gives a connected pair, the reading side and the side that ends it. Finishing before
    // the return means a reader does not wait for an element that nobody will send.
    auto [stream, end] = AsyncStream<T>::make();
    end.finish();
    // A name from a structured binding is not moved implicitly on return, so without std::move
    // this would ask for a copy.
    return std::move(stream);
}

} // namespace

// ---- Sound ---------------------------------------------------------------------------------

QCoro::Task<Result<float>> StandInAudioCapabilities::getSystemVolume(CancellationToken)
{
    co_return unavailable(u"Sound output"_s);
}

QCoro::Task<Result<AudioDevice>> StandInAudioCapabilities::getOutputDevice(CancellationToken)
{
    co_return unavailable(u"Sound output"_s);
}

QCoro::Task<Result<AudioDevice>> StandInAudioCapabilities::getInputDevice(CancellationToken)
{
    co_return unavailable(u"Sound input"_s);
}

QCoro::Task<Result<bool>> StandInAudioCapabilities::getMuteState(CancellationToken)
{
    co_return unavailable(u"Sound output"_s);
}

QCoro::Task<Result<QList<AudioDevice>>>
StandInAudioCapabilities::getAllOutputDevices(CancellationToken)
{
    // An error, not an empty list, so a caller can tell "could not be read" from "no output
    // devices".
    co_return unavailable(u"Sound output"_s);
}

AsyncStream<VolumeChange> StandInAudioCapabilities::streamVolumeChanges()
{
    return endedStream<VolumeChange>();
}

AsyncStream<AudioDeviceChange> StandInAudioCapabilities::streamDeviceChanges()
{
    return endedStream<AudioDeviceChange>();
}

AsyncStream<AudioInterruption> StandInAudioCapabilities::streamInterruptions()
{
    return endedStream<AudioInterruption>();
}

// ---- Bluetooth -----------------------------------------------------------------------------

QCoro::Task<Result<QList<BluetoothDevice>>>
StandInBluetoothCapabilities::getConnectedDevices(CancellationToken)
{
    co_return unavailable(u"Bluetooth"_s);
}

QCoro::Task<Result<QList<BluetoothDevice>>>
StandInBluetoothCapabilities::getPairedDevices(CancellationToken)
{
    co_return unavailable(u"Bluetooth"_s);
}

AsyncStream<BluetoothEvent> StandInBluetoothCapabilities::streamDeviceEvents()
{
    return endedStream<BluetoothEvent>();
}

// ---- Processes -----------------------------------------------------------------------------

QCoro::Task<Result<QList<ProcessSnapshot>>>
StandInProcessCapabilities::getRunningProcesses(CancellationToken)
{
    co_return unavailable(u"The process list"_s);
}

QCoro::Task<Result<QStringList>> StandInProcessCapabilities::getMicrophoneUsers(CancellationToken)
{
    co_return unavailable(u"Microphone use"_s);
}

AsyncStream<ProcessEvent> StandInProcessCapabilities::streamProcessEvents(QSet<QString>)
{
    // The watch list is ignored: the stream ends at once whatever names were asked for.
    return endedStream<ProcessEvent>();
}

// ---- Network interfaces --------------------------------------------------------------------

QCoro::Task<Result<QList<NetworkInterface>>>
StandInNetworkCapabilities::getActiveInterfaces(CancellationToken)
{
    co_return unavailable(u"The network interface list"_s);
}

AsyncStream<NetworkEvent> StandInNetworkCapabilities::streamNetworkEvents()
{
    return endedStream<NetworkEvent>();
}

// ---- Network probe -------------------------------------------------------------------------

QCoro::Task<IPConfiguration> StandInNetworkProbe::ipConfiguration(CancellationToken)
{
    // The return type has no room for an error, so absence shows as a default-constructed
    // configuration.
    co_return IPConfiguration();
}

QCoro::Task<std::optional<WiFiStatus>> StandInNetworkProbe::wifiStatus(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> StandInNetworkProbe::ping(QString, Duration, CancellationToken)
{
    // Empty rather than false: no ping was sent, and the optional keeps that apart from a definite
    // negative answer.
    co_return std::nullopt;
}

QCoro::Task<QStringList> StandInNetworkProbe::resolve(QString, CancellationToken)
{
    // An empty list is all this type can say; the caller cannot tell it from a lookup that found
    // no addresses.
    co_return QStringList();
}

QCoro::Task<HTTPProbeResult> StandInNetworkProbe::httpsProbe(QUrl, Duration, CancellationToken)
{
    HTTPProbeResult result;
    // Only the error word is set and the other fields keep their defaults. No request is sent, so
    // the timeout plays no part.
    result.errorKind = u"other"_s;
    co_return result;
}

QCoro::Task<CaptivePortalState> StandInNetworkProbe::captivePortal(Duration, CancellationToken)
{
    // Neither the presence nor the absence of a portal is claimed, since nothing was probed.
    co_return CaptivePortalState::unknown;
}

QCoro::Task<ProxyStatus> StandInNetworkProbe::proxyStatus(CancellationToken)
{
    co_return ProxyStatus();
}

QCoro::Task<QStringList> StandInNetworkProbe::activeVPNInterfaces(CancellationToken)
{
    co_return QStringList();
}

QCoro::Task<std::optional<PingStats>> StandInNetworkProbe::pingStats(QString, std::int64_t,
                                                                     Duration, CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<WebTiming> StandInNetworkProbe::webTiming(QUrl, Duration, CancellationToken)
{
    WebTiming timing;
    // The same word as in httpsProbe(), so both web checks report their failure alike.
    timing.errorKind = u"other"_s;
    co_return timing;
}

QCoro::Task<bool> StandInNetworkProbe::isMeteredConnection(CancellationToken)
{
    // A plain bool cannot say "unknown", so false here also stands for a connection that was not
    // examined.
    co_return false;
}

QCoro::Task<std::optional<ThroughputResult>> StandInNetworkProbe::throughput(std::int64_t,
                                                                             CancellationToken)
{
    co_return std::nullopt;
}

// ---- System probe --------------------------------------------------------------------------

QCoro::Task<std::optional<VolumeStatus>> StandInSystemProbe::bootVolume(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<PendingUpdates>> StandInSystemProbe::pendingUpdates(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<double> StandInSystemProbe::uptime(CancellationToken)
{
    timespec now{};
    // A failed clock read becomes 0.0, because the double has no separate error value. A caller
    // sees it as a computer that has just started.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        co_return 0.0;
    }
    // Whole seconds and nanoseconds are joined into fractional seconds: 90 s and 500000000 ns give
    // 90.5.
    co_return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QCoro::Task<std::optional<TopProcess>> StandInSystemProbe::topCPUProcess(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<QMap<QString, std::int64_t>> StandInSystemProbe::recentCrashes(Duration,
                                                                           CancellationToken)
{
    // An empty map reads as no crashes counted, whatever period was asked for.
    co_return QMap<QString, std::int64_t>();
}

QCoro::Task<std::optional<CrashReportSummary>> StandInSystemProbe::latestCrash(Duration,
                                                                               CancellationToken)
{
    co_return std::nullopt;
}

// ---- Unified log ---------------------------------------------------------------------------

AsyncStream<LogEntry> StandInLogCapabilities::streamLogs(LogFilter)
{
    return endedStream<LogEntry>();
}

QCoro::Task<Result<QList<LogEntry>>>
StandInLogCapabilities::fetchLogs(LogFilter, LogTimeRange, CancellationToken cancellation)
{
    // Cancellation is tested before the unavailable answer, so a caller that has cancelled gets
    // the cancelled code and does not mistake its own stop for a missing log. The other operations
    // here ignore their token, since they have nothing to wait for.
    if (cancellation.isCancelled()) {
        co_return Error{kCancelledErrorCode.toString(), u"cancelled"_s};
    }
    co_return unavailable(u"The system log"_s);
}

// ---- Printing ------------------------------------------------------------------------------

QCoro::Task<Result<QList<PrinterInfo>>> StandInPrintCapabilities::getPrinters(CancellationToken)
{
    co_return unavailable(u"Printing"_s);
}

QCoro::Task<Result<QList<PrintJob>>> StandInPrintCapabilities::getQueuedJobs(CancellationToken)
{
    co_return unavailable(u"The print queue"_s);
}

// ---- Device facts and identity -------------------------------------------------------------

QCoro::Task<std::optional<QList<DisplayInfo>>> StandInDeviceFacts::displays(CancellationToken)
{
    // No list at all, which differs from a list with no displays in it.
    co_return std::nullopt;
}

QCoro::Task<std::optional<HardwareInfo>> StandInDeviceFacts::hardware(CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<Result<SystemInfo>> StandInSystemCapabilities::getSystemInfo(CancellationToken)
{
    co_return unavailable(u"System information"_s);
}

DiagnosticCapabilities makeStandInCapabilities()
{
    // Each call creates new objects, so two callers share none. The fields are separate shared
    // pointers, so one can be replaced by another implementation without affecting the rest.
    // Device identity is not among them; it comes from makeStandInSystemCapabilities().
    DiagnosticCapabilities capabilities;
    capabilities.audio = std::make_shared<StandInAudioCapabilities>();
    capabilities.bluetooth = std::make_shared<StandInBluetoothCapabilities>();
    capabilities.process = std::make_shared<StandInProcessCapabilities>();
    capabilities.network = std::make_shared<StandInNetworkCapabilities>();
    capabilities.networkProbe = std::make_shared<StandInNetworkProbe>();
    capabilities.systemProbe = std::make_shared<StandInSystemProbe>();
    capabilities.log = std::make_shared<StandInLogCapabilities>();
    capabilities.print = std::make_shared<StandInPrintCapabilities>();
    capabilities.facts = std::make_shared<StandInDeviceFacts>();
    return capabilities;
}

std::shared_ptr<SystemCapabilities> makeStandInSystemCapabilities()
{
    return std::make_shared<StandInSystemCapabilities>();
}

} // namespace olvane
