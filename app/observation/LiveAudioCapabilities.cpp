// LiveAudioCapabilities: queries on the blocking pool, change streams fed from the sound server's
// thread through the main thread.
#include "app/observation/LiveAudioCapabilities.h"

#include "app/observation/ObserverError.h"
#include "app/observation/PulseConnection.h"
#include "base/async/Cancellation.h"
#include "base/async/OneShot.h"
#include "base/async/Resumption.h"
#include "base/async/RunBlocking.h"

#include <cmath>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// A local server answers in milliseconds; the limit only guards against one that hangs.
constexpr Duration kServerLimit = std::chrono::seconds(2);
// Smaller volume movements are kept until they add up.
constexpr float kVolumeStep = 0.005f;

Error noDefaultOutput(int status)
{
    return ObserverError::apiUnavailable(u"Could not get default output device (OSStatus "_s +
                                         QString::number(status) + u")"_s)
        .toError();
}

Error noDefaultInput()
{
    return ObserverError::apiUnavailable(u"Could not get default input device"_s).toError();
}

Error volumeUnreadable()
{
    return ObserverError::apiUnavailable(u"Cannot read volume"_s).toError();
}

AudioDevice audioDevice(const PulseDevice& device, bool isDefault)
{
    return AudioDevice{QString::number(device.index), device.description, isDefault,
                       audioTransportType(device.properties, device.activePort)};
}

/// The default output sink, or the error that says why there is none.
Result<PulseDevice> defaultOutput(PulseConnection& connection)
{
    const auto server = connection.serverInfo();
    if (!server) {
        return noDefaultOutput(connection.lastError());
    }
    if (server->defaultSinkName.isEmpty()) {
        return noDefaultOutput(0);
    }
    auto sink = connection.sinkByName(server->defaultSinkName);
    if (!sink) {
        return noDefaultOutput(connection.lastError());
    }
    return std::move(*sink);
}

std::unique_ptr<PulseConnection> connect(const QString& server, int* status)
{
    return PulseConnection::open(server, kServerLimit, status);
}

Result<float> readSystemVolume(const QString& server)
{
    int status = 0;
    auto connection = connect(server, &status);
    if (!connection) {
        return noDefaultOutput(status);
    }
    const auto output = defaultOutput(*connection);
    if (!output) {
        return output.error();
    }
    // Read again by number, as the volume is a property of that device.
    const auto sink = connection->sinkByIndex(output->index);
    if (!sink) {
        return volumeUnreadable();
    }
    return sink->volume;
}

Result<AudioDevice> readOutputDevice(const QString& server)
{
    int status = 0;
    auto connection = connect(server, &status);
    if (!connection) {
        return noDefaultOutput(status);
    }
    const auto output = defaultOutput(*connection);
    if (!output) {
        return output.error();
    }
    return audioDevice(*output, true);
}

Result<AudioDevice> readInputDevice(const QString& server)
{
    int status = 0;
    auto connection = connect(server, &status);
    if (!connection) {
        return noDefaultInput();
    }
    const auto info = connection->serverInfo();
    if (!info || info->defaultSourceName.isEmpty()) {
        return noDefaultInput();
    }
    const auto source = connection->sourceByName(info->defaultSourceName);
    // A monitor only echoes an output; with nothing else the server picks one as its default.
    if (!source || source->isMonitor) {
        return noDefaultInput();
    }
    return audioDevice(*source, true);
}

Result<bool> readMuteState(const QString& server)
{
    int status = 0;
    auto connection = connect(server, &status);
    if (!connection) {
        return noDefaultOutput(status);
    }
    const auto output = defaultOutput(*connection);
    if (!output) {
        return output.error();
    }
    const auto sink = connection->sinkByIndex(output->index);
    return sink && sink->muted;
}

Result<QList<AudioDevice>> readAllOutputDevices(const QString& server)
{
    int status = 0;
    auto connection = connect(server, &status);
    if (!connection) {
        return QList<AudioDevice>();
    }
    // No default is no failure here: every device is then listed as not the default.
    std::optional<std::uint32_t> defaultIndex;
    if (const auto output = defaultOutput(*connection)) {
        defaultIndex = output->index;
    }
    QList<AudioDevice> devices;
    for (const auto& sink : connection->sinks()) {
        devices.append(audioDevice(sink, defaultIndex && *defaultIndex == sink.index));
    }
    return devices;
}

/// Runs blocking `work` on the blocking pool. A cancelled caller gets the cancelled error at once;
/// the server round trip under way then ends by itself within its limit and its answer is dropped.
template <typename T>
QCoro::Task<Result<T>> unlessCancelled(std::function<Result<T>()> work, CancellationToken cancel)
{
    const Error cancelled{kCancelledErrorCode.toString(), u"cancelled"_s};
    if (cancel.isCancelled()) {
        co_return cancelled;
    }
    OneShot<Result<T>> shot;
    CancellationHandler onCancel(cancel, [shot, cancelled] { shot.resume(cancelled); });
    detail::startBlocking([shot, work = std::move(work)] { shot.resume(work()); });
    Result<T> value = co_await shot;
    onCancel.reset();
    co_return value;
}

// ---- Volume stream --------------------------------------------------------------------------

/// Feeds one volume stream. Lives on the main thread; the server thread reaches it only through
/// posted work holding a weak reference.
class VolumeListenerBridge : public std::enable_shared_from_this<VolumeListenerBridge>
{
public:
    VolumeListenerBridge(AsyncStream<VolumeChange>::Continuation continuation, QString server)
        : m_continuation(std::move(continuation))
        , m_server(std::move(server))
    {}

    void start()
    {
        int status = 0;
        auto connection = connect(m_server, &status);
        std::optional<PulseDevice> output;
        if (connection) {
            output = defaultOutput(*connection).toOptional();
        }
        if (!output) {
            m_continuation.finish();
            return;
        }
        m_deviceID = output->index;
        const auto sink = connection->sinkByIndex(m_deviceID);
        m_lastVolume = sink ? sink->volume : 0.0f;

        std::weak_ptr<VolumeListenerBridge> weak = weak_from_this();
        PulseConnection* raw = connection.get();
        const std::uint32_t watched = m_deviceID;
        auto onEvent = [weak, raw, watched](PulseConnection::Facility facility,
                                            PulseConnection::Change change, std::uint32_t index) {
            if (facility != PulseConnection::Facility::sink ||
                change != PulseConnection::Change::changed || index != watched) {
                return;
            }
            raw->requestSinkByIndex(index, [weak](std::optional<PulseDevice> device) {
                // An unreadable volume counts as silence.
                const float volume = device ? device->volume : 0.0f;
                runOnMainThread([weak, volume] {
                    if (auto bridge = weak.lock()) {
                        bridge->volumeDidChange(volume);
                    }
                });
            });
        };
        auto onLost = [weak] {
            runOnMainThread([weak] {
                if (auto bridge = weak.lock()) {
                    bridge->stop();
                }
            });
        };
        if (!connection->subscribe(true, false, std::move(onEvent), std::move(onLost))) {
            m_continuation.finish();
            return;
        }
        m_connection = std::move(connection);
    }

    void volumeDidChange(float volume)
    {
        if (!(std::fabs(volume - m_lastVolume) > kVolumeStep)) {
            return;
        }
        m_continuation.yield(
            VolumeChange{m_lastVolume, volume, u"master"_s, Clock::system().wallNow()});
        m_lastVolume = volume;
    }

    void stop()
    {
        // Disconnecting removes the subscription; no callback runs once this returns.
        m_connection.reset();
        m_continuation.finish();
    }

private:
    AsyncStream<VolumeChange>::Continuation m_continuation;
    QString m_server;
    std::uint32_t m_deviceID = 0;
    float m_lastVolume = 0;
    std::unique_ptr<PulseConnection> m_connection;
};

// ---- Default-device stream ------------------------------------------------------------------

/// What the server thread hands to the main thread about the new default output.
struct DefaultOutput
{
    std::uint32_t index = 0;
    QString name;
    QString transportType;
};

class DeviceChangeListenerBridge : public std::enable_shared_from_this<DeviceChangeListenerBridge>
{
public:
    DeviceChangeListenerBridge(AsyncStream<AudioDeviceChange>::Continuation continuation,
                               QString server)
        : m_continuation(std::move(continuation))
        , m_server(std::move(server))
    {}

    void start()
    {
        int status = 0;
        auto connection = connect(m_server, &status);
        if (!connection) {
            m_continuation.finish();
            return;
        }
        // The server reports every change of its own settings; only a new default output counts.
        auto lastDefault = std::make_shared<QString>();
        if (const auto server = connection->serverInfo()) {
            *lastDefault = server->defaultSinkName;
        }

        std::weak_ptr<DeviceChangeListenerBridge> weak = weak_from_this();
        PulseConnection* raw = connection.get();
        auto onEvent = [weak, raw, lastDefault](PulseConnection::Facility facility,
                                                PulseConnection::Change, std::uint32_t) {
            if (facility != PulseConnection::Facility::server) {
                return;
            }
            raw->requestServerInfo([weak, raw, lastDefault](std::optional<PulseServerInfo> info) {
                if (!info || info->defaultSinkName == *lastDefault) {
                    return;
                }
                *lastDefault = info->defaultSinkName;
                if (info->defaultSinkName.isEmpty()) {
                    return;
                }
                raw->requestSinkByName(
                    info->defaultSinkName, [weak](std::optional<PulseDevice> device) {
                        if (!device) {
                            return;
                        }
                        DefaultOutput output{
                            device->index, device->description,
                            audioTransportType(device->properties, device->activePort)};
                        runOnMainThread([weak, output] {
                            if (auto bridge = weak.lock()) {
                                bridge->defaultDeviceDidChange(output);
                            }
                        });
                    });
            });
        };
        auto onLost = [weak] {
            runOnMainThread([weak] {
                if (auto bridge = weak.lock()) {
                    bridge->stop();
                }
            });
        };
        if (!connection->subscribe(false, true, std::move(onEvent), std::move(onLost))) {
            m_continuation.finish();
            return;
        }
        m_connection = std::move(connection);
    }

    void defaultDeviceDidChange(const DefaultOutput& output)
    {
        m_continuation.yield(AudioDeviceChange{
            AudioDevice{QString::number(output.index), output.name, true, output.transportType},
            AudioDeviceChange::ChangeType::defaultChanged, Clock::system().wallNow()});
    }

    void stop()
    {
        m_connection.reset();
        m_continuation.finish();
    }

private:
    AsyncStream<AudioDeviceChange>::Continuation m_continuation;
    QString m_server;
    std::unique_ptr<PulseConnection> m_connection;
};

/// Makes a stream fed by a new bridge. The termination handler owns the bridge and stops it on
/// the main thread; it is set before the bridge starts, so a bridge that ends its stream at once
/// is released too.
template <typename Bridge, typename T>
AsyncStream<T> bridgedStream(const QString& server)
{
    auto [stream, continuation] = AsyncStream<T>::make();
    auto bridge = std::make_shared<Bridge>(continuation, server);
    continuation.onTermination([bridge] { runOnMainThread([bridge] { bridge->stop(); }); });
    bridge->start();
    return std::move(stream);
}

} // namespace

QString audioTransportType(const QHash<QString, QString>& properties, const QString& activePort)
{
    const QString bus = properties.value(u"device.bus"_s);
    const QString api = properties.value(u"device.api"_s);
    if (bus == u"bluetooth" || api.startsWith(u"bluez")) {
        return u"bluetooth"_s;
    }
    if (bus == u"usb") {
        return u"usb"_s;
    }
    if (activePort.contains(u"hdmi", Qt::CaseInsensitive) ||
        properties.value(u"device.profile.name"_s).contains(u"hdmi", Qt::CaseInsensitive)) {
        return u"hdmi"_s;
    }
    if (bus == u"pci" || bus == u"isa" || bus == u"platform") {
        return u"built-in"_s;
    }
    return u"other"_s;
}

LiveAudioCapabilities::LiveAudioCapabilities(QString server)
    : m_server(std::move(server))
{}

QCoro::Task<Result<float>> LiveAudioCapabilities::getSystemVolume(CancellationToken cancel)
{
    return unlessCancelled<float>([server = m_server] { return readSystemVolume(server); },
                                  std::move(cancel));
}

QCoro::Task<Result<AudioDevice>> LiveAudioCapabilities::getOutputDevice(CancellationToken cancel)
{
    return unlessCancelled<AudioDevice>([server = m_server] { return readOutputDevice(server); },
                                        std::move(cancel));
}

QCoro::Task<Result<AudioDevice>> LiveAudioCapabilities::getInputDevice(CancellationToken cancel)
{
    return unlessCancelled<AudioDevice>([server = m_server] { return readInputDevice(server); },
                                        std::move(cancel));
}

QCoro::Task<Result<bool>> LiveAudioCapabilities::getMuteState(CancellationToken cancel)
{
    return unlessCancelled<bool>([server = m_server] { return readMuteState(server); },
                                 std::move(cancel));
}

QCoro::Task<Result<QList<AudioDevice>>>
LiveAudioCapabilities::getAllOutputDevices(CancellationToken cancel)
{
    return unlessCancelled<QList<AudioDevice>>(
        [server = m_server] { return readAllOutputDevices(server); }, std::move(cancel));
}

AsyncStream<VolumeChange> LiveAudioCapabilities::streamVolumeChanges()
{
    return bridgedStream<VolumeListenerBridge, VolumeChange>(m_server);
}

AsyncStream<AudioDeviceChange> LiveAudioCapabilities::streamDeviceChanges()
{
    return bridgedStream<DeviceChangeListenerBridge, AudioDeviceChange>(m_server);
}

AsyncStream<AudioInterruption> LiveAudioCapabilities::streamInterruptions()
{
    auto [stream, continuation] = AsyncStream<AudioInterruption>::make();
    continuation.finish();
    return std::move(stream);
}

} // namespace olvane
