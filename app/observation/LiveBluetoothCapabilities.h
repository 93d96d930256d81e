// LiveBluetoothCapabilities: this computer's Bluetooth devices from BlueZ over the system bus.
#pragma once

#include "app/observation/BluetoothCapabilities.h"

#include <QDBusConnection>

#include <cstdint>
#include <optional>

namespace olvane {

/// Asks BlueZ afresh on every query and keeps no state. The queries never fail: with no BlueZ or
/// no system bus they give empty lists. Device events come from the devices' "Connected" property
/// changes; the event stream is made on the main thread without waiting for the bus (its
/// subscription is made on the blocking pool) and ends soon when there is no bus or no BlueZ.
class LiveBluetoothCapabilities final : public BluetoothCapabilities
{
public:
    /// `bus` is the bus where BlueZ runs: the system bus unless a test gives its own.
    explicit LiveBluetoothCapabilities(QDBusConnection bus = QDBusConnection::systemBus());

    QCoro::Task<Result<QList<BluetoothDevice>>>
    getConnectedDevices(CancellationToken cancel) override;
    QCoro::Task<Result<QList<BluetoothDevice>>> getPairedDevices(CancellationToken cancel) override;
    AsyncStream<BluetoothEvent> streamDeviceEvents() override;

private:
    QDBusConnection m_bus;
};

/// "computer", "phone", "headset", "peripheral" or "unknown" from a Class of Device value's major
/// class; nothing known gives "unknown".
QString bluetoothDeviceClass(std::optional<std::uint32_t> classOfDevice);

} // namespace olvane
