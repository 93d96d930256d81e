// The seven capability doubles: canned answers read on the main thread, streams made at once.
#include "app/probes/MockCapabilities.h"

#include "app/observation/ObserverError.h"
#include "base/async/Resumption.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Reads the double's fields on the main thread, then continues on the caller's thread.
template <typename T>
QCoro::Task<T> readOnMainThread(std::function<T()> read)
{
    // The caller's context is captured before the hop. Taken after it, `current()` would describe
    // the main thread and the query would finish there.
    const ResumeContext caller = ResumeContext::current();
    co_await resumeOnMainThread();
    // `read` is a by-value parameter, so the closure lives in the coroutine frame across both
    // hops. The query methods need this, as they return the task without awaiting it. The result
    // is built here, while still on the main thread, and only that value travels back.
    T value = read();
    co_await resumeOn(caller);
    co_return value;
}

/// A stream that delivers `values` in order and ends.
template <typename T>
AsyncStream<T> replay(const QList<T>& values)
{
    // Values are yielded and the stream finished before it is returned, so replay needs no task of
    // its own. An empty list gives a stream that ends without an element.
    auto [stream, continuation] = AsyncStream<T>::make();
    for (const T& value : values) {
        continuation.yield(value);
    }
    continuation.finish();
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(stream);
}

} // namespace

// ---- Sound ---------------------------------------------------------------------------------

QCoro::Task<Result<float>> MockAudioCapabilities::getSystemVolume(CancellationToken)
{
    // The token is unnamed here and in the other queries, so cancelling does not cut a query
    // short.
    return readOnMainThread<Result<float>>([this] { return Result<float>(volume); });
}

QCoro::Task<Result<AudioDevice>> MockAudioCapabilities::getOutputDevice(CancellationToken)
{
    // The return type is written out because the two branches return different types, an error and
    // a device, and both must convert to the same `Result`.
    return readOnMainThread<Result<AudioDevice>>([this]() -> Result<AudioDevice> {
        // The flag affects this query alone; `getAllOutputDevices` still lists `outputDevice`
        // while it is set.
        if (noOutputDevice) {
            return ObserverError::apiUnavailable(u"no output device"_s).toError();
        }
        return outputDevice;
    });
}

QCoro::Task<Result<AudioDevice>> MockAudioCapabilities::getInputDevice(CancellationToken)
{
    return readOnMainThread<Result<AudioDevice>>([this] { return Result(inputDevice); });
}

QCoro::Task<Result<bool>> MockAudioCapabilities::getMuteState(CancellationToken)
{
    return readOnMainThread<Result<bool>>([this] { return Result<bool>(isMuted); });
}

QCoro::Task<Result<QList<AudioDevice>>>
MockAudioCapabilities::getAllOutputDevices(CancellationToken)
{
    return readOnMainThread<Result<QList<AudioDevice>>>([this] {
        // With the defaults this gives one entry, "mock-out". A filled list is returned as given,
        // without checking that `outputDevice` is in it.
        return Result(allOutputDevices_.isEmpty() ? QList<AudioDevice>{outputDevice}
                                                  : allOutputDevices_);
    });
}

AsyncStream<VolumeChange> MockAudioCapabilities::streamVolumeChanges()
{
    // Unlike the queries, the stream methods read their list right here on the calling thread,
    // with no hop, so they must be called on the main thread, which owns the fields.
    return replay(volumeChanges);
}

AsyncStream<AudioDeviceChange> MockAudioCapabilities::streamDeviceChanges()
{
    return replay(deviceChanges);
}

AsyncStream<AudioInterruption> MockAudioCapabilities::streamInterruptions()
{
    return replay(QList<AudioInterruption>());
}

// ---- Bluetooth -----------------------------------------------------------------------------

QCoro::Task<Result<QList<BluetoothDevice>>>
MockBluetoothCapabilities::getConnectedDevices(CancellationToken)
{
    return readOnMainThread<Result<QList<BluetoothDevice>>>(
        [this] { return Result(connectedDevices); });
}

QCoro::Task<Result<QList<BluetoothDevice>>>
MockBluetoothCapabilities::getPairedDevices(CancellationToken)
{
    // Kept apart from `connectedDevices`: a device put only in that list does not show up as
    // paired.
    return readOnMainThread<Result<QList<BluetoothDevice>>>(
        [this] { return Result(pairedDevices); });
}

AsyncStream<BluetoothEvent> MockBluetoothCapabilities::streamDeviceEvents()
{
    return replay(events);
}

// ---- Unified log ---------------------------------------------------------------------------

AsyncStream<LogEntry> MockLogCapabilities::streamLogs(LogFilter filter)
{
    QList<LogEntry> passing;
    for (const LogEntry& entry : streamEntries) {
        // The minimum itself passes; only entries below it are dropped.
        if (entry.level >= filter.minimumLevel) {
            passing.append(entry);
        }
    }
    return replay(passing);
}

QCoro::Task<Result<QList<LogEntry>>>
MockLogCapabilities::fetchLogs(LogFilter filter, LogTimeRange timeRange, CancellationToken)
{
    // The filter and range are captured by value because the closure runs after this call may have
    // returned. `entries` is reached through `this`, so the search sees the store as it is once
    // the main thread is reached.
    return readOnMainThread<Result<QList<LogEntry>>>([this, filter, timeRange] {
        QList<LogEntry> found;
        for (const LogEntry& entry : entries) {
            // A range whose start equals its end still finds entries stamped at that instant; one
            // whose start lies after its end finds nothing. Matches keep the order of the store
            // and are not sorted by time.
            if (entry.timestamp >= timeRange.start && entry.timestamp <= timeRange.end &&
                entry.level >= filter.minimumLevel) {
                found.append(entry);
            }
        }
        return Result(found);
    });
}

// ---- Network interfaces --------------------------------------------------------------------

QCoro::Task<Result<QList<NetworkInterface>>>
MockNetworkCapabilities::getActiveInterfaces(CancellationToken)
{
    return readOnMainThread<Result<QList<NetworkInterface>>>([this] { return Result(interfaces); });
}

AsyncStream<NetworkEvent> MockNetworkCapabilities::streamNetworkEvents()
{
    return replay(events);
}

// ---- Printing ------------------------------------------------------------------------------

QCoro::Task<Result<QList<PrinterInfo>>> MockPrintCapabilities::getPrinters(CancellationToken)
{
    return readOnMainThread<Result<QList<PrinterInfo>>>([this] { return Result(printers); });
}

QCoro::Task<Result<QList<PrintJob>>> MockPrintCapabilities::getQueuedJobs(CancellationToken)
{
    return readOnMainThread<Result<QList<PrintJob>>>([this] { return Result(jobs); });
}

// ---- Processes -----------------------------------------------------------------------------

QCoro::Task<Result<QList<ProcessSnapshot>>>
MockProcessCapabilities::getRunningProcesses(CancellationToken)
{
    return readOnMainThread<Result<QList<ProcessSnapshot>>>([this] { return Result(processes); });
}

QCoro::Task<Result<QStringList>> MockProcessCapabilities::getMicrophoneUsers(CancellationToken)
{
    // Independent of `processes`: a name listed here need not belong to a process in that list.
    return readOnMainThread<Result<QStringList>>([this] { return Result(microphoneUsers); });
}

AsyncStream<ProcessEvent> MockProcessCapabilities::streamProcessEvents(QSet<QString> watchList)
{
    QList<ProcessEvent> passing;
    for (const ProcessEvent& event : events) {
        // The empty list is tested first, since `contains` on it would reject every event.
        // Matching is exact and case-sensitive: "Safari" or "com.apple.Safari" selects an event
        // carrying that name or identifier, "safari" does not. A missing identifier counts as an
        // empty string, so it matches only if the watch list holds one.
        if (watchList.isEmpty() || watchList.contains(event.process.name) ||
            watchList.contains(event.process.bundleIdentifier.value_or(QString()))) {
            passing.append(event);
        }
    }
    return replay(passing);
}

// ---- System identity -----------------------------------------------------------------------

QCoro::Task<Result<SystemInfo>> MockSystemCapabilities::getSystemInfo(CancellationToken)
{
    return readOnMainThread<Result<SystemInfo>>([this] { return Result(info); });
}

} // namespace olvane
