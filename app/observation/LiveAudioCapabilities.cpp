// LiveAudioCapabilities: queries and stream set-up on the blocking pool, change streams fed from
// the sound server's thread through the main thread.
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

// ---- Change streams -------------------------------------------------------------------------

/// Where a stream's server-side handlers send what they find; both may be called on any thread.
template <typename T>
struct StreamSink
{
    std::function<void(T)> yield;
    std::function<void()> lost;
};

/// Reads a stream's starting state on a fresh connection and subscribes to the changes it
/// watches; runs on the blocking pool. False ends the stream at once.
template <typename T>
using StreamSetup = std::function<bool(PulseConnection&, StreamSink<T>)>;

/// Feeds one change stream from a connection of its own. The connection is opened, read and
/// subscribed on the blocking pool, so a sound server that hangs holds up no caller's thread; the
/// bridge lives on the main thread, which values and the end reach through posted work holding a
/// weak reference.
template <typename T>
class PulseStreamBridge : public std::enable_shared_from_this<PulseStreamBridge<T>>
{
public:
    explicit PulseStreamBridge(typename AsyncStream<T>::Continuation continuation)
        : m_continuation(std::move(continuation))
    {}

    void start(QString server, StreamSetup<T> setup)
    {
        std::weak_ptr<PulseStreamBridge> weak = this->weak_from_this();
        StreamSink<T> sink{[weak](T value) {
                               runOnMainThread([weak, value] {
                                   if (auto bridge = weak.lock()) {
                                       bridge->m_continuation.yield(value);
                                   }
                               });
                           },
                           [weak] {
                               runOnMainThread([weak] {
                                   if (auto bridge = weak.lock()) {
                                       bridge->stop();
                                   }
                               });
                           }};
        detail::startBlocking([weak, server, setup, sink] {
            int status = 0;
            std::shared_ptr<PulseConnection> connection = connect(server, &status);
            if (connection && !setup(*connection, sink)) {
                connection.reset();
            }
            runOnMainThread([weak, connection] {
                if (auto bridge = weak.lock()) {
                    bridge->connected(connection);
                }
            });
        });
    }

    void stop()
    {
        m_stopped = true;
        // Disconnecting removes the subscription; no handler runs once this returns.
        m_connection.reset();
        m_continuation.finish();
    }

private:
    void connected(std::shared_ptr<PulseConnection> connection)
    {
        if (m_stopped) {
            return;
        }
        if (!connection) {
            stop();
            return;
        }
        m_connection = std::move(connection);
    }

    typename AsyncStream<T>::Continuation m_continuation;
    std::shared_ptr<PulseConnection> m_connection;
    bool m_stopped = false;
};

/// Watches the volume of the device that is the default output when the stream starts.
bool watchVolume(PulseConnection& connection, StreamSink<VolumeChange> sink)
{
    const auto output = defaultOutput(connection).toOptional();
    if (!output) {
        return false;
    }
    const std::uint32_t watched = output->index;
    const auto current = connection.sinkByIndex(watched);
    // Touched only on the server thread once subscribed.
    auto lastVolume = std::make_shared<float>(current ? current->volume : 0.0f);
    PulseConnection* raw = &connection;
    auto onEvent = [raw, watched, lastVolume, sink](PulseConnection::Facility facility,
                                                    PulseConnection::Change change,
                                                    std::uint32_t index) {
        if (facility != PulseConnection::Facility::sink ||
            change != PulseConnection::Change::changed || index != watched) {
            return;
        }
        raw->requestSinkByIndex(index, [lastVolume, sink](std::optional<PulseDevice> device) {
            // An unreadable volume counts as silence.
            const float volume = device ? device->volume : 0.0f;
            // Smaller movements are kept until they add up.
            if (!(std::fabs(volume - *lastVolume) > kVolumeStep)) {
                return;
            }
            sink.yield(VolumeChange{*lastVolume, volume, u"master"_s, Clock::system().wallNow()});
            *lastVolume = volume;
        });
    };
    return connection.subscribe(true, false, std::move(onEvent), sink.lost);
}

/// Reports each new default output; other changes of the server's settings give nothing.
bool watchDefaultOutput(PulseConnection& connection, StreamSink<AudioDeviceChange> sink)
{
    // Touched only on the server thread once subscribed.
    auto lastDefault = std::make_shared<QString>();
    if (const auto server = connection.serverInfo()) {
        *lastDefault = server->defaultSinkName;
    }
    PulseConnection* raw = &connection;
    auto onEvent = [raw, lastDefault, sink](PulseConnection::Facility facility,
                                            PulseConnection::Change, std::uint32_t) {
        if (facility != PulseConnection::Facility::server) {
            return;
        }
        raw->requestServerInfo([raw, lastDefault, sink](std::optional<PulseServerInfo> info) {
            if (!info || info->defaultSinkName == *lastDefault) {
                return;
            }
            *lastDefault = info->defaultSinkName;
            if (info->defaultSinkName.isEmpty()) {
                return;
            }
            raw->requestSinkByName(
                info->defaultSinkName, [sink](std::optional<PulseDevice> device) {
                    if (!device) {
                        return;
                    }
                    sink.yield(AudioDeviceChange{
                        AudioDevice{QString::number(device->index), device->description, true,
                                    audioTransportType(device->properties, device->activePort)},
                        AudioDeviceChange::ChangeType::defaultChanged, Clock::system().wallNow()});
                });
        });
    };
    return connection.subscribe(false, true, std::move(onEvent), sink.lost);
}

/// Makes a stream fed by a new bridge. The termination handler owns the bridge and stops it on
/// the main thread; it is set before the bridge starts, so a bridge that ends its stream at once
/// is released too.
template <typename T>
AsyncStream<T> bridgedStream(const QString& server, StreamSetup<T> setup)
{
    auto [stream, continuation] = AsyncStream<T>::make();
    auto bridge = std::make_shared<PulseStreamBridge<T>>(continuation);
    continuation.onTermination([bridge] { runOnMainThread([bridge] { bridge->stop(); }); });
    bridge->start(server, std::move(setup));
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
    return bridgedStream<VolumeChange>(m_server, watchVolume);
}

AsyncStream<AudioDeviceChange> LiveAudioCapabilities::streamDeviceChanges()
{
    return bridgedStream<AudioDeviceChange>(m_server, watchDefaultOutput);
}

AsyncStream<AudioInterruption> LiveAudioCapabilities::streamInterruptions()
{
    auto [stream, continuation] = AsyncStream<AudioInterruption>::make();
    continuation.finish();
    return std::move(stream);
}

} // namespace olvane
