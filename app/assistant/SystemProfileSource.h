// SystemProfileSource: where System Information documents come from, and this computer's sources.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "os/ToolTable.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

class AudioCapabilities;
class BluetoothCapabilities;
class DeviceFactsCapabilities;
class PrintCapabilities;
class SystemProbeCapabilities;

/// Answers one profiler data type ("SPDisplaysDataType", ...) as the profiler's JSON document: an
/// object holding that data type's array of items. Nothing when the section cannot be read.
class SystemProfileSource
{
public:
    virtual ~SystemProfileSource();

    virtual QCoro::Task<std::optional<QByteArray>> profile(QString dataType,
                                                           CancellationToken cancel) = 0;
};

/// The system's profiler tool, run with "-json -detailLevel mini <data type>" under an 8 s limit;
/// nothing when it cannot start, runs out of time or fails.
class ToolSystemProfileSource final : public SystemProfileSource
{
public:
    static constexpr Duration timeLimit = std::chrono::seconds(8);

    /// The profiler at this machine's tool table path.
    ToolSystemProfileSource();
    explicit ToolSystemProfileSource(ToolTable tools);

    QCoro::Task<std::optional<QByteArray>> profile(QString dataType,
                                                   CancellationToken cancel) override;

private:
    ToolTable m_tools;
};

/// This computer's own answers in the profiler's shape, from the live probes and capabilities:
/// displays, hardware, storage, power, Bluetooth, USB, printers, software and audio. Other data
/// types go to `fallback`.
class LiveSystemProfileSource final : public SystemProfileSource
{
public:
    struct Parts
    {
        std::shared_ptr<DeviceFactsCapabilities> deviceFacts;
        std::shared_ptr<SystemProbeCapabilities> system;
        std::shared_ptr<BluetoothCapabilities> bluetooth;
        /// The power-supply class folder ("/sys/class/power_supply" below $OLVANE_ROOT).
        QString powerSupplyFolder;
        std::shared_ptr<SystemProfileSource> fallback;
        std::shared_ptr<PrintCapabilities> print;
        std::shared_ptr<AudioCapabilities> audio;
        /// The folder holding /sys/bus/usb/devices, /var/lib/dpkg/status and /etc/os-release
        /// ($OLVANE_ROOT); empty leaves USB and software to `fallback`.
        QString root;
    };

    /// The live probes and capabilities, with the profiler tool as the fallback.
    LiveSystemProfileSource();
    explicit LiveSystemProfileSource(Parts parts);

    QCoro::Task<std::optional<QByteArray>> profile(QString dataType,
                                                   CancellationToken cancel) override;

private:
    Parts m_parts;
};

} // namespace olvane
