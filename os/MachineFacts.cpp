// MachineFacts on Linux: statvfs, CLOCK_BOOTTIME, sysinfo, DMI in sysfs, cpuinfo and os-release.
#include "os/MachineFacts.h"

#include "base/files/Files.h"
#include "base/text/Trim.h"
#include "os/MachineNames.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringList>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <time.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// DMI values are a few dozen bytes; os-release a few hundred; cpuinfo grows with the cores.
constexpr qint64 kFirmwareValueCap = 4096;
constexpr qint64 kOsReleaseCap = 64 * 1024;
constexpr qint64 kCpuinfoCap = 4 * 1024 * 1024;

/// The values firmware tools leave when the maker filled nothing in.
bool isPlaceholder(const QString& value)
{
    static const QStringList kPlaceholders = {
        u"To Be Filled By O.E.M."_s,
        u"Default string"_s,
        u"System Product Name"_s,
        u"System Version"_s,
        u"System Serial Number"_s,
        u"Not Specified"_s,
        u"Not Applicable"_s,
        u"None"_s,
        u"N/A"_s,
    };
    // The whole value must match, in any case: "default string" is a placeholder, "Default string
    // 2" is kept as real.
    for (const QString& placeholder : kPlaceholders) {
        if (value.compare(placeholder, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 cap)
{
    // Links are followed because /etc/os-release is commonly a symbolic link to
    // /usr/lib/os-release. A failed read becomes an absent value, so it costs only the fields that
    // come from this file.
    auto bytes = readFileCapped(path, cap, /*noFollow=*/false);
    if (!bytes.ok()) {
        return std::nullopt;
    }
    return std::move(bytes).value();
}

std::optional<QString> dmiValue(const QString& root, const QString& name)
{
    // The root is a plain prefix of an absolute path: an empty root reads the live /sys, and
    // "/tmp/x" reads below /tmp/x/sys.
    const auto bytes = readSmallFile(root + u"/sys/class/dmi/id/"_s + name, kFirmwareValueCap);
    return bytes ? firmwareText(*bytes) : std::nullopt;
}

// Turns an assignment without a value, such as `BUILD_ID=`, into an absent one; shellAssignment
// reports it as an empty string.
std::optional<QString> nonEmpty(std::optional<QString> value)
{
    if (value && value->isEmpty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The environment is read on each call, and the default arguments in the header call this again
// each time they are used.
QString systemRoot()
{
    return qEnvironmentVariable("OLVANE_ROOT");
}

std::optional<VolumeCapacity> volumeCapacity(const QString& path)
{
    // The struct keyword is required, since statvfs names both the type and the function.
    struct statvfs info
    {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    // The block counts are in units of f_frsize. The I/O size f_bsize stands in only when f_frsize
    // is 0.
    return volumeCapacityOfBlocks(info.f_frsize ? info.f_frsize : info.f_bsize, info.f_blocks,
                                  info.f_bfree, info.f_bavail);
}

std::optional<VolumeCapacity> volumeCapacityOfBlocks(std::uint64_t blockSize, std::uint64_t blocks,
                                                     std::uint64_t freeBlocks,
                                                     std::uint64_t availableBlocks)
{
    // The product of two 64-bit numbers fits in 128 bits, so nothing can wrap before the range
    // check below.
    const auto unit = static_cast<unsigned __int128>(blockSize);
    const unsigned __int128 total = unit * blocks;
    const unsigned __int128 free = unit * freeBlocks;
    const unsigned __int128 available = unit * availableBlocks;
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    // free needs no check against kMax of its own: it is at most total, which is checked first.
    // That also keeps usedBytes() from going negative.
    if (total > kMax || free > total || available > kMax) {
        return std::nullopt;
    }
    // The order here is total, available, free, unlike the parameters, which give free before
    // available. With 4096-byte blocks, 1000 in all, 300 free and 250 available, this holds
    // 4096000, 1024000 and 1228800, so usedBytes() is 2867200.
    return VolumeCapacity{static_cast<std::int64_t>(total), static_cast<std::int64_t>(available),
                          static_cast<std::int64_t>(free)};
}

std::optional<double> secondsSinceBoot()
{
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return std::nullopt;
    }
    // The nanoseconds become the fraction: 12 s and 500000000 ns give 12.5.
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::optional<std::int64_t> physicalMemoryBytes()
{
    struct sysinfo info
    {};
    if (::sysinfo(&info) != 0) {
        return std::nullopt;
    }
    // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 17179869184 bytes,
    // or 16 GiB. A unit of 0 is taken as one byte.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
    if (bytes == 0 ||
        bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(bytes);
}

std::optional<QString> firmwareText(const QByteArray& bytes)
{
    // The cut at the NUL comes before decoding, and the trim before the placeholder check: a sysfs
    // value ends in a line break, so "Default string\n" would otherwise not match the list.
    const qsizetype nul = bytes.indexOf('\0');
    const QString text =
        trimmedWhitespaceAndNewlines(QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)));
    if (text.isEmpty() || isPlaceholder(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> processorFromCpuinfo(const QByteArray& text)
{
    // Only the first colon splits a line, so a colon within the processor's name is kept. The key
    // is trimmed because cpuinfo pads it with a tab before the colon.
    for (const QByteArray& rawLine : text.split('\n')) {
        const qsizetype colon = rawLine.indexOf(':');
        if (colon < 0 || rawLine.left(colon).trimmed() != "model name") {
            continue;
        }
        // The first match decides: if its value is empty or a placeholder, later lines are not
        // tried.
        return firmwareText(rawLine.mid(colon + 1));
    }
    return std::nullopt;
}

HardwareIdentity readHardwareIdentity(const QString& root)
{
    HardwareIdentity identity;
    identity.vendor = dmiValue(root, u"sys_vendor"_s);
    identity.productName = dmiValue(root, u"product_name"_s);
    identity.productSku = dmiValue(root, u"product_sku"_s);
    identity.serialNumber = dmiValue(root, u"product_serial"_s);
    if (const auto cpuinfo = readSmallFile(root + u"/proc/cpuinfo"_s, kCpuinfoCap)) {
        identity.processor = processorFromCpuinfo(*cpuinfo);
    }
    auto osRelease = readSmallFile(root + u"/etc/os-release"_s, kOsReleaseCap);
    // The second file is read only when the first cannot be read. The two are not merged, so a key
    // missing from a readable /etc/os-release stays absent.
    if (!osRelease) {
        osRelease = readSmallFile(root + u"/usr/lib/os-release"_s, kOsReleaseCap);
    }
    if (osRelease) {
        identity.osName = nonEmpty(shellAssignment(*osRelease, u"NAME"_s));
        identity.osVersion = nonEmpty(shellAssignment(*osRelease, u"VERSION_ID"_s));
        identity.osBuild = nonEmpty(shellAssignment(*osRelease, u"BUILD_ID"_s));
    }
    return identity;
}

std::optional<QString> installationIdentifier(const QString& root)
{
    const auto bytes = readSmallFile(root + u"/etc/machine-id"_s, kFirmwareValueCap);
    if (!bytes) {
        return std::nullopt;
    }
    const QByteArray id = bytes->trimmed().toLower();
    static const QRegularExpression kMachineId(u"^[0-9a-f]{32}$"_s);
    // Only 32 hexadecimal digits pass, so the word "uninitialized", which systemd may leave in an
    // image before its first boot, gives nothing. 32 zeros are refused too, as they tell no
    // computer apart.
    if (!kMachineId.match(QString::fromLatin1(id)).hasMatch() || id == QByteArray(32, '0')) {
        return std::nullopt;
    }
    // Keyed for this use, as machine-id(5) asks: other programs' identifiers cannot be matched
    // with it, nor the machine-id read back from it.
    const QByteArray digest = QMessageAuthenticationCode::hash(
        "net.olvane.device-identifier", QByteArray::fromHex(id), QCryptographicHash::Sha256);
    // The first 10 of the 32 digest bytes become 20 hexadecimal digits, 24 characters with the
    // prefix. Changing the message, the key, the cut or the prefix gives each installation a new
    // identifier.
    return u"LNX-"_s + QString::fromLatin1(digest.left(10).toHex().toUpper());
}

std::optional<QString> deviceSerialNumber(const QString& root)
{
    // A placeholder serial number is already absent here, so such a computer gets the installation
    // identifier as well.
    if (std::optional<QString> serial = readHardwareIdentity(root).serialNumber) {
        return serial;
    }
    return installationIdentifier(root);
}

} // namespace olvane
