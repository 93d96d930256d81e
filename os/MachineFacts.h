// MachineFacts: this machine's disk space, time since boot, memory and hardware identity.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace olvane {

/// The folder every system path is read under: $OLVANE_ROOT when set, else empty (the real root).
QString systemRoot();

/// A mounted volume's size.
struct VolumeCapacity
{
    std::int64_t totalBytes = 0;
    /// What an unprivileged user may still write: the blocks reserved for root are not counted.
    std::int64_t availableBytes = 0;
    /// Every block not in use, the reserved ones included.
    std::int64_t freeBytes = 0;

    /// What the volume holds, as df counts it: the blocks reserved for root are not in use.
    std::int64_t usedBytes() const { return totalBytes - freeBytes; }

    friend bool operator==(const VolumeCapacity&, const VolumeCapacity&) = default;
};

/// The volume holding `path`, from statvfs; nothing when it cannot be read.
std::optional<VolumeCapacity> volumeCapacity(const QString& path);
/// A volume of `blocks` blocks of `blockSize` bytes; nothing when a count does not fit in 64 bits
/// or the free blocks outnumber the volume's.
std::optional<VolumeCapacity> volumeCapacityOfBlocks(std::uint64_t blockSize, std::uint64_t blocks,
                                                     std::uint64_t freeBlocks,
                                                     std::uint64_t availableBlocks);

/// Seconds since the machine started, suspended time included (CLOCK_BOOTTIME).
std::optional<double> secondsSinceBoot();

/// The memory the kernel manages, in bytes (sysinfo); nothing when it cannot be read.
std::optional<std::int64_t> physicalMemoryBytes();

/// What the firmware and the system say about this machine. A value the firmware leaves as a
/// placeholder ("To Be Filled By O.E.M.", "Default string", ...) counts as absent.
struct HardwareIdentity
{
    /// DMI sys_vendor.
    std::optional<QString> vendor;
    /// DMI product_name: the maker's name of the model.
    std::optional<QString> productName;
    /// DMI product_sku: the maker's identifier of the model variant.
    std::optional<QString> productSku;
    /// DMI product_serial; the kernel lets only root read it.
    std::optional<QString> serialNumber;
    /// The first "model name" of /proc/cpuinfo.
    std::optional<QString> processor;
    /// NAME of os-release ("Debian GNU/Linux", "Ubuntu").
    std::optional<QString> osName;
    /// VERSION_ID of os-release ("12", "22.04").
    std::optional<QString> osVersion;
    /// BUILD_ID of os-release, which most distributions leave out.
    std::optional<QString> osBuild;

    friend bool operator==(const HardwareIdentity&, const HardwareIdentity&) = default;
};

/// Reads /sys/class/dmi/id, /proc/cpuinfo and /etc/os-release (else /usr/lib/os-release) below
/// `root`. Each value that cannot be read is absent; the others are still filled.
HardwareIdentity readHardwareIdentity(const QString& root = systemRoot());

/// What tells this computer apart for the platform: the firmware's serial number where it can be
/// read (by root only), else an identifier of this installation derived from its machine-id
/// (stable across restarts and reinstalls of the app; the machine-id itself is never shown);
/// nothing when neither can be read.
std::optional<QString> deviceSerialNumber(const QString& root = systemRoot());

/// The identifier of this installation that `deviceSerialNumber` falls back on.
std::optional<QString> installationIdentifier(const QString& root = systemRoot());

/// The text of a sysfs or firmware value: up to the first NUL byte, invalid UTF-8 replaced,
/// white space and line breaks trimmed; nothing when empty or a known placeholder.
std::optional<QString> firmwareText(const QByteArray& bytes);

/// The processor name of a /proc/cpuinfo text: the value of its first "model name" line.
std::optional<QString> processorFromCpuinfo(const QByteArray& text);

} // namespace olvane
