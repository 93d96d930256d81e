// The demonstration doubles of the seven device-area capabilities, answering from canned values.
#pragma once

#include "app/observation/AudioCapabilities.h"
#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/LogCapabilities.h"
#include "app/observation/NetworkCapabilities.h"
#include "app/observation/PrintCapabilities.h"
#include "app/observation/ProcessCapabilities.h"
#include "app/observation/SystemCapabilities.h"

namespace olvane {

// Each double's fields belong to the main thread: owners change them there, and the queries hop
// there to read them before returning to the caller's thread. A stream takes the list as it is
// when the stream is made, delivers it in order and ends. Keep a double alive while its queries
// run.

class MockAudioCapabilities final : public AudioCapabilities
{
public:
    float volume = 0.75f;
    bool isMuted = false;
    AudioDevice outputDevice{QStringLiteral("mock-out"), QStringLiteral("Mock Speakers"), true,
                             QStringLiteral("built-in")};
    AudioDevice inputDevice{QStringLiteral("mock-in"), QStringLiteral("Mock Microphone"), true,
                            QStringLiteral("built-in")};
    /// When empty, the output device list is `outputDevice` alone.
    QList<AudioDevice> allOutputDevices_;
    QList<VolumeChange> volumeChanges;
    QList<AudioDeviceChange> deviceChanges;
    /// While true, asking for the output device fails.
    bool noOutputDevice = false;

    QCoro::Task<Result<float>> getSystemVolume(CancellationToken cancel) override;
    QCoro::Task<Result<AudioDevice>> getOutputDevice(CancellationToken cancel) override;
    QCoro::Task<Result<AudioDevice>> getInputDevice(CancellationToken cancel) override;
    QCoro::Task<Result<bool>> getMuteState(CancellationToken cancel) override;
    QCoro::Task<Result<QList<AudioDevice>>> getAllOutputDevices(CancellationToken cancel) override;
    AsyncStream<VolumeChange> streamVolumeChanges() override;
    AsyncStream<AudioDeviceChange> streamDeviceChanges() override;
    /// Ends at once.
    AsyncStream<AudioInterruption> streamInterruptions() override;
};

class MockBluetoothCapabilities final : public BluetoothCapabilities
{
public:
    QList<BluetoothDevice> connectedDevices;
    QList<BluetoothDevice> pairedDevices;
    QList<BluetoothEvent> events;

    QCoro::Task<Result<QList<BluetoothDevice>>>
    getConnectedDevices(CancellationToken cancel) override;
    QCoro::Task<Result<QList<BluetoothDevice>>> getPairedDevices(CancellationToken cancel) override;
    AsyncStream<BluetoothEvent> streamDeviceEvents() override;
};

/// Filters by level only: processes, subsystems, categories and the predicate are not consulted.
class MockLogCapabilities final : public LogCapabilities
{
public:
    /// The store `fetchLogs` searches.
    QList<LogEntry> entries;
    /// What `streamLogs` delivers.
    QList<LogEntry> streamEntries;

    AsyncStream<LogEntry> streamLogs(LogFilter filter) override;
    /// The entries inside the range (both ends included) at or above the minimum level.
    QCoro::Task<Result<QList<LogEntry>>> fetchLogs(LogFilter filter, LogTimeRange timeRange,
                                                   CancellationToken cancellation) override;
};

class MockNetworkCapabilities final : public NetworkCapabilities
{
public:
    QList<NetworkInterface> interfaces{NetworkInterface{
        QStringLiteral("en0"), QStringLiteral("Wi-Fi"), NetworkInterface::InterfaceType::wifi, true,
        QStringLiteral("192.168.1.100"), QStringLiteral("MockWifi")}};
    QList<NetworkEvent> events;

    /// `interfaces` as stored, active or not.
    QCoro::Task<Result<QList<NetworkInterface>>>
    getActiveInterfaces(CancellationToken cancel) override;
    AsyncStream<NetworkEvent> streamNetworkEvents() override;
};

class MockPrintCapabilities final : public PrintCapabilities
{
public:
    QList<PrinterInfo> printers{PrinterInfo{
        QStringLiteral("MockPrinter"), PrinterInfo::Status::idle, true, QStringLiteral("Test Room"),
        QStringLiteral("Mock LaserJet"), true, 0, std::nullopt}};
    QList<PrintJob> jobs;

    QCoro::Task<Result<QList<PrinterInfo>>> getPrinters(CancellationToken cancel) override;
    QCoro::Task<Result<QList<PrintJob>>> getQueuedJobs(CancellationToken cancel) override;
};

class MockProcessCapabilities final : public ProcessCapabilities
{
public:
    QList<ProcessSnapshot> processes{
        ProcessSnapshot{1, QStringLiteral("launchd"), std::nullopt, std::nullopt, 0, 0},
        ProcessSnapshot{100, QStringLiteral("Finder"), QStringLiteral("com.apple.finder"),
                        std::nullopt, 0, 0},
        ProcessSnapshot{200, QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"),
                        std::nullopt, 0, 0},
    };
    QStringList microphoneUsers;
    QList<ProcessEvent> events;

    QCoro::Task<Result<QList<ProcessSnapshot>>>
    getRunningProcesses(CancellationToken cancel) override;
    QCoro::Task<Result<QStringList>> getMicrophoneUsers(CancellationToken cancel) override;
    /// The events whose process name or bundle identifier is watched; all with an empty list.
    AsyncStream<ProcessEvent> streamProcessEvents(QSet<QString> watchList) override;
};

/// A sample Mac, not the one `MockDeviceFacts` describes: the two are not kept in step.
class MockSystemCapabilities final : public SystemCapabilities
{
public:
    SystemInfo info{QStringLiteral("Mock-Mac.local"),
                    QStringLiteral("26.1.0"),
                    QStringLiteral("Mac15,3"),
                    QStringLiteral("C02TESTSER1A"),
                    8,
                    16.0,
                    3600.0};

    QCoro::Task<Result<SystemInfo>> getSystemInfo(CancellationToken cancel) override;
};

} // namespace olvane
