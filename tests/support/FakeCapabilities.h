// Programmable fakes of the device capabilities: sound, Bluetooth, network, printing, log,
// processes and system identity.
#pragma once

#include "app/observation/AudioCapabilities.h"
#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/LogCapabilities.h"
#include "app/observation/NetworkCapabilities.h"
#include "app/observation/ObserverError.h"
#include "app/observation/PrintCapabilities.h"
#include "app/observation/ProcessCapabilities.h"
#include "app/observation/SystemCapabilities.h"

#include <QList>
#include <QStringList>

#include <type_traits>
#include <vector>

namespace olvane::test {

// Answers are returned as copies: g++ 12 moves a member named in co_return, emptying it.

namespace detail {

/// A new stream whose writing end is kept in `ends`, so the test can yield into it.
template <typename T>
AsyncStream<T> openStream(std::vector<typename AsyncStream<T>::Continuation>& ends)
{
    auto [stream, end] = AsyncStream<T>::make();
    ends.push_back(end);
    return std::move(stream);
}

} // namespace detail

// Every fake below answers at once with what the test set, logs its queries by operation name in
// `calls`, keeps the writing end of each stream it made, and is for the test's thread only.

/// By default there is no output device, as on a Mac whose sound system cannot be read.
class FakeAudioCapabilities final : public AudioCapabilities
{
public:
    Result<float> volume =
        ObserverError::apiUnavailable(QStringLiteral("Cannot read volume")).toError();
    Result<AudioDevice> outputDevice = noDefault();
    Result<AudioDevice> inputDevice =
        ObserverError::apiUnavailable(QStringLiteral("Could not get default input device"))
            .toError();
    Result<bool> muted = noDefault().error();
    Result<QList<AudioDevice>> outputDevices = QList<AudioDevice>();

    QStringList calls;
    std::vector<AsyncStream<VolumeChange>::Continuation> volumeStreams;
    std::vector<AsyncStream<AudioDeviceChange>::Continuation> deviceStreams;
    std::vector<AsyncStream<AudioInterruption>::Continuation> interruptionStreams;

    QCoro::Task<Result<float>> getSystemVolume(CancellationToken) override
    {
        calls.append(QStringLiteral("getSystemVolume"));
        co_return std::decay_t<decltype(volume)>(volume);
    }
    QCoro::Task<Result<AudioDevice>> getOutputDevice(CancellationToken) override
    {
        calls.append(QStringLiteral("getOutputDevice"));
        co_return std::decay_t<decltype(outputDevice)>(outputDevice);
    }
    QCoro::Task<Result<AudioDevice>> getInputDevice(CancellationToken) override
    {
        calls.append(QStringLiteral("getInputDevice"));
        co_return std::decay_t<decltype(inputDevice)>(inputDevice);
    }
    QCoro::Task<Result<bool>> getMuteState(CancellationToken) override
    {
        calls.append(QStringLiteral("getMuteState"));
        co_return std::decay_t<decltype(muted)>(muted);
    }
    QCoro::Task<Result<QList<AudioDevice>>> getAllOutputDevices(CancellationToken) override
    {
        calls.append(QStringLiteral("getAllOutputDevices"));
        co_return std::decay_t<decltype(outputDevices)>(outputDevices);
    }
    AsyncStream<VolumeChange> streamVolumeChanges() override
    {
        return detail::openStream<VolumeChange>(volumeStreams);
    }
    AsyncStream<AudioDeviceChange> streamDeviceChanges() override
    {
        return detail::openStream<AudioDeviceChange>(deviceStreams);
    }
    AsyncStream<AudioInterruption> streamInterruptions() override
    {
        return detail::openStream<AudioInterruption>(interruptionStreams);
    }

    static Result<AudioDevice> noDefault()
    {
        return ObserverError::apiUnavailable(
                   QStringLiteral("Could not get default output device (OSStatus 0)"))
            .toError();
    }
};

/// By default nothing is paired.
class FakeBluetoothCapabilities final : public BluetoothCapabilities
{
public:
    Result<QList<BluetoothDevice>> connected = QList<BluetoothDevice>();
    Result<QList<BluetoothDevice>> paired = QList<BluetoothDevice>();

    QStringList calls;
    std::vector<AsyncStream<BluetoothEvent>::Continuation> eventStreams;

    QCoro::Task<Result<QList<BluetoothDevice>>> getConnectedDevices(CancellationToken) override
    {
        calls.append(QStringLiteral("getConnectedDevices"));
        co_return std::decay_t<decltype(connected)>(connected);
    }
    QCoro::Task<Result<QList<BluetoothDevice>>> getPairedDevices(CancellationToken) override
    {
        calls.append(QStringLiteral("getPairedDevices"));
        co_return std::decay_t<decltype(paired)>(paired);
    }
    AsyncStream<BluetoothEvent> streamDeviceEvents() override
    {
        return detail::openStream<BluetoothEvent>(eventStreams);
    }
};

/// By default there are no printers and no jobs.
class FakePrintCapabilities final : public PrintCapabilities
{
public:
    Result<QList<PrinterInfo>> printers = QList<PrinterInfo>();
    Result<QList<PrintJob>> jobs = QList<PrintJob>();

    QStringList calls;

    QCoro::Task<Result<QList<PrinterInfo>>> getPrinters(CancellationToken) override
    {
        calls.append(QStringLiteral("getPrinters"));
        co_return std::decay_t<decltype(printers)>(printers);
    }
    QCoro::Task<Result<QList<PrintJob>>> getQueuedJobs(CancellationToken) override
    {
        calls.append(QStringLiteral("getQueuedJobs"));
        co_return std::decay_t<decltype(jobs)>(jobs);
    }
};

/// By default the log is empty. A fetch whose token is already cancelled fails as the live one
/// does; the filters and windows asked for are kept.
class FakeLogCapabilities final : public LogCapabilities
{
public:
    Result<QList<LogEntry>> fetched = QList<LogEntry>();

    QList<LogFilter> filters;
    QList<LogTimeRange> ranges;
    std::vector<AsyncStream<LogEntry>::Continuation> logStreams;

    AsyncStream<LogEntry> streamLogs(LogFilter filter) override
    {
        filters.append(std::move(filter));
        return detail::openStream<LogEntry>(logStreams);
    }
    QCoro::Task<Result<QList<LogEntry>>> fetchLogs(LogFilter filter, LogTimeRange timeRange,
                                                   CancellationToken cancellation) override
    {
        filters.append(std::move(filter));
        ranges.append(std::move(timeRange));
        if (cancellation.isCancelled()) {
            co_return Error{kCancelledErrorCode.toString(), QStringLiteral("cancelled")};
        }
        co_return std::decay_t<decltype(fetched)>(fetched);
    }
};

/// By default nothing runs and nobody holds the microphone.
class FakeProcessCapabilities final : public ProcessCapabilities
{
public:
    Result<QList<ProcessSnapshot>> running = QList<ProcessSnapshot>();
    Result<QStringList> microphoneUsers = QStringList();

    QStringList calls;
    QList<QSet<QString>> watchLists;
    std::vector<AsyncStream<ProcessEvent>::Continuation> eventStreams;

    QCoro::Task<Result<QList<ProcessSnapshot>>> getRunningProcesses(CancellationToken) override
    {
        calls.append(QStringLiteral("getRunningProcesses"));
        co_return std::decay_t<decltype(running)>(running);
    }
    QCoro::Task<Result<QStringList>> getMicrophoneUsers(CancellationToken) override
    {
        calls.append(QStringLiteral("getMicrophoneUsers"));
        co_return std::decay_t<decltype(microphoneUsers)>(microphoneUsers);
    }
    AsyncStream<ProcessEvent> streamProcessEvents(QSet<QString> watchList) override
    {
        watchLists.append(std::move(watchList));
        return detail::openStream<ProcessEvent>(eventStreams);
    }
};

/// By default there are no interfaces.
class FakeNetworkCapabilities final : public NetworkCapabilities
{
public:
    Result<QList<NetworkInterface>> interfaces = QList<NetworkInterface>();

    QStringList calls;
    std::vector<AsyncStream<NetworkEvent>::Continuation> eventStreams;

    QCoro::Task<Result<QList<NetworkInterface>>> getActiveInterfaces(CancellationToken) override
    {
        calls.append(QStringLiteral("getActiveInterfaces"));
        co_return std::decay_t<decltype(interfaces)>(interfaces);
    }
    AsyncStream<NetworkEvent> streamNetworkEvents() override
    {
        return detail::openStream<NetworkEvent>(eventStreams);
    }
};

/// By default an identity of empty texts and zeros.
class FakeSystemCapabilities final : public SystemCapabilities
{
public:
    Result<SystemInfo> info = SystemInfo();
    int callCount = 0;

    QCoro::Task<Result<SystemInfo>> getSystemInfo(CancellationToken) override
    {
        ++callCount;
        co_return std::decay_t<decltype(info)>(info);
    }
};

} // namespace olvane::test
