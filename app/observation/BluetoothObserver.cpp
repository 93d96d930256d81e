// BluetoothObserver: connected-device snapshot events and device events.
#include "app/observation/BluetoothObserver.h"

#include "app/observation/StreamForwarding.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Turns the Bluetooth capability's data into investigation events in two independent ways. After
// start, a task held by the observer forwards the device stream, and each device event becomes one
// emitted event with a category, severity, summary and metadata chosen from its kind and device. A
// snapshot instead asks once for the connected devices and emits info events directly. Both ways
// share the observer name and the metadata builder, and neither makes its running work own the
// observer.
const QString kBluetoothObserverName = u"BluetoothObserver"_s;

// Gives stream and snapshot events the same four keys. The audio flag is stored as a bool value,
// not as text; rssi and the connected and paired flags are not carried over.
Metadata deviceMetadata(const BluetoothDevice& device)
{
    return {{u"device_name"_s, device.name},
            {u"device_address"_s, device.address},
            {u"device_class"_s, device.deviceClass},
            {u"is_audio_device"_s, device.isAudioDevice()}};
}

struct BluetoothKindText
{
    QString category;
    QString prefix;
};

// Each prefix ends in a colon and a space because the caller appends the device name directly:
// "Bluetooth device paired: " and "Buds" give "Bluetooth device paired: Buds".
BluetoothKindText bluetoothKindText(BluetoothEvent::Kind kind)
{
    using Kind = BluetoothEvent::Kind;
    switch (kind) {
    case Kind::deviceConnected:
        return {u"bluetooth_connected"_s, u"Bluetooth device connected: "_s};
    case Kind::deviceDisconnected:
        return {u"bluetooth_disconnected"_s, u"Bluetooth device disconnected: "_s};
    case Kind::devicePaired:
        return {u"bluetooth_paired"_s, u"Bluetooth device paired: "_s};
    case Kind::deviceUnpaired:
        return {u"bluetooth_unpaired"_s, u"Bluetooth device unpaired: "_s};
    case Kind::profileChanged:
        return {u"bluetooth_profile_changed"_s, u"Bluetooth profile changed: "_s};
    case Kind::signalStrengthChanged:
        return {u"bluetooth_signal_changed"_s, u"Bluetooth signal changed: "_s};
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can still warn when a new kind has no case.
    return {u"bluetooth_signal_changed"_s, u"Bluetooth signal changed: "_s};
}

EventSeverity bluetoothSeverityOf(const BluetoothEvent& event)
{
    using Kind = BluetoothEvent::Kind;
    switch (event.kind) {
    case Kind::deviceConnected:
    case Kind::deviceDisconnected:
        // The same change has two severities: a "headset" that disconnects is a warning, a "phone"
        // that disconnects is info.
        return event.device.isAudioDevice() ? EventSeverity::warning : EventSeverity::info;
    case Kind::deviceUnpaired:
        return EventSeverity::warning;
    case Kind::devicePaired:
    case Kind::profileChanged:
    case Kind::signalStrengthChanged:
        return EventSeverity::info;
    }
    return EventSeverity::info;
}

} // namespace

BluetoothObserver::BluetoothObserver(std::shared_ptr<BluetoothCapabilities> capabilities)
    : m_capabilities(std::move(capabilities))
{}

QString BluetoothObserver::name() const
{
    return kBluetoothObserverName;
}

void BluetoothObserver::emitDeviceEvent(const EventEmitter& emitter, const BluetoothEvent& event)
{
    const BluetoothKindText text = bluetoothKindText(event.kind);
    Metadata metadata = deviceMetadata(event.device);
    // The key is added only when there is a detail, so readers must expect it to be missing. It
    // differs from the four device keys and overwrites none of them.
    if (event.detail) {
        metadata.insert(u"detail"_s, *event.detail);
    }
    emitter.emit(kBluetoothObserverName, text.category, bluetoothSeverityOf(event),
                 text.prefix + event.device.name, std::move(metadata));
}

QCoro::Task<> BluetoothObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    // The task gets a weak pointer because the observer owns the task; a strong one would form a
    // cycle and keep both alive. It is empty unless a shared_ptr owns the observer.
    std::weak_ptr<BluetoothObserver> weak = weak_from_this();
    m_streamTask.start([weak, emitter](CancellationToken token) {
        return forwardStream<BluetoothEvent>(
            [weak]() -> std::optional<AsyncStream<BluetoothEvent>> {
                const auto self = weak.lock();
                if (!self) {
                    return std::nullopt;
                }
                // The observer is held only while the stream is made. Later events go through the
                // static emitDeviceEvent and need just the captured emitter.
                return self->m_capabilities->streamDeviceEvents();
            },
            [emitter](const BluetoothEvent& event) { emitDeviceEvent(*emitter, event); },
            std::move(token));
    });
    co_return;
}

QCoro::Task<Result<void>> BluetoothObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                      CancellationToken cancellation)
{
    // Passes the capability by value to a static coroutine, so the coroutine's own copies stay
    // valid across its await even if the observer is destroyed meanwhile.
    return takeSnapshot(m_capabilities, std::move(emitter), std::move(cancellation));
}

QCoro::Task<Result<void>>
BluetoothObserver::takeSnapshot(std::shared_ptr<BluetoothCapabilities> capabilities,
                                std::shared_ptr<EventEmitter> emitter,
                                CancellationToken cancellation)
{
    const Result<QList<BluetoothDevice>> devices =
        co_await capabilities->getConnectedDevices(std::move(cancellation));
    if (!devices) {
        co_return devices.error();
    }
    if (devices->isEmpty()) {
        emitter->emit(kBluetoothObserverName, u"bluetooth_snapshot"_s, EventSeverity::info,
                      u"No Bluetooth devices currently connected"_s);
        co_return Result<void>();
    }
    // Audio devices are info here too and stand out only by their metadata. A device "Buds" of
    // class "headset" gives "Bluetooth connected: Buds [headset]".
    for (const auto& device : *devices) {
        emitter->emit(kBluetoothObserverName, u"bluetooth_snapshot"_s, EventSeverity::info,
                      u"Bluetooth connected: "_s + device.name + u" ["_s + device.deviceClass +
                          u"]"_s,
                      deviceMetadata(device));
    }
    co_return Result<void>();
}

QCoro::Task<> BluetoothObserver::stop()
{
    m_streamTask.cancel();
    co_return;
}

} // namespace olvane
