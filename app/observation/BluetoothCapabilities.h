// The Bluetooth interface: connected and paired devices and a stream of device events.
#pragma once

#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// One Bluetooth device. `deviceClass` is "computer", "phone", "headset", "peripheral" or
/// "unknown" from the live implementation; "headphones" and "speaker" are valid too.
struct BluetoothDevice
{
    QString address;
    QString name;
    QString deviceClass;
    bool isConnected = false;
    bool isPaired = false;
    std::optional<std::int64_t> rssi;

    /// Exactly "headset", "headphones" or "speaker", case-sensitive.
    bool isAudioDevice() const;

    friend bool operator==(const BluetoothDevice&, const BluetoothDevice&) = default;
};

/// Keys "address", "name", "deviceClass", "isConnected", "isPaired" and "rssi", which is left out
/// when absent and may be missing when decoding; the other five are required.
nlohmann::json toJson(const BluetoothDevice& device);
Result<BluetoothDevice> bluetoothDeviceFromJson(const nlohmann::json& json);

struct BluetoothEvent
{
    enum class Kind {
        deviceConnected,
        deviceDisconnected,
        devicePaired,
        deviceUnpaired,
        profileChanged,
        signalStrengthChanged
    };

    Kind kind = Kind::deviceConnected;
    BluetoothDevice device;
    std::optional<QString> detail;
    QDateTime timestamp;

    friend bool operator==(const BluetoothEvent&, const BluetoothEvent&) = default;
};

QString toString(BluetoothEvent::Kind kind);
std::optional<BluetoothEvent::Kind> bluetoothEventKindFromString(const QString& raw);

/// The Bluetooth interface. Queries may be awaited from any thread; the event stream is made on
/// the main thread and buffers without limit.
class BluetoothCapabilities
{
public:
    virtual ~BluetoothCapabilities();

    /// The paired devices that are connected now.
    virtual QCoro::Task<Result<QList<BluetoothDevice>>>
    getConnectedDevices(CancellationToken cancel) = 0;
    /// Every paired device.
    virtual QCoro::Task<Result<QList<BluetoothDevice>>>
    getPairedDevices(CancellationToken cancel) = 0;
    virtual AsyncStream<BluetoothEvent> streamDeviceEvents() = 0;
};

} // namespace olvane
