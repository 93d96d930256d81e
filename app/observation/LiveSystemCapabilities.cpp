// LiveSystemCapabilities on Linux: gethostname, os-release or uname, DMI, sysconf, sysinfo,
// CLOCK_BOOTTIME.
#include "app/observation/LiveSystemCapabilities.h"

#include "base/async/RunBlocking.h"
#include "os/MachineNames.h"

#include <QStringList>

#include <sys/utsname.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

constexpr double kBytesPerGibibyte = 1073741824.0;
const QString kUnknownSerial = u"unknown"_s;

/// Up to three dot-separated decimal numbers from the start of `text`; a component with text
/// after its digits ("0-18-amd64") ends the version. Missing numbers are 0; nothing when the text
/// does not start with a number.
std::optional<QString> versionOf(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QStringList numbers;
    for (const QString& component : text->split(u'.')) {
        qsizetype digits = 0;
        while (digits < component.size() && component.at(digits) >= u'0' &&
               component.at(digits) <= u'9') {
            ++digits;
        }
        bool ok = false;
        const qulonglong number = component.left(digits).toULongLong(&ok);
        if (digits == 0 || !ok) {
            break;
        }
        numbers.append(QString::number(number));
        if (numbers.size() == 3 || digits < component.size()) {
            break;
        }
    }
    if (numbers.isEmpty()) {
        return std::nullopt;
    }
    while (numbers.size() < 3) {
        numbers.append(u"0"_s);
    }
    return numbers.join(u'.');
}

std::optional<QString> kernelRelease()
{
    utsname names{};
    if (::uname(&names) != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(names.release);
}

} // namespace

LiveSystemCapabilities::LiveSystemCapabilities()
    : LiveSystemCapabilities(systemRoot())
{}

LiveSystemCapabilities::LiveSystemCapabilities(QString root)
    : m_root(std::move(root))
{}

QCoro::Task<Result<SystemInfo>> LiveSystemCapabilities::getSystemInfo(CancellationToken)
{
    const QString root = m_root;
    // A named local: g++ 12 destroys lambda temporaries inside co_await twice.
    auto work = [root] { return describe(read(root)); };
    SystemInfo info = co_await runBlocking(std::move(work));
    co_return info;
}

SystemReadings LiveSystemCapabilities::read(const QString& root)
{
    SystemReadings readings;
    readings.localHostName = currentLocalHostName();
    readings.hardware = readHardwareIdentity(root);
    readings.kernelRelease = kernelRelease();
    if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
        readings.processors = online;
    }
    readings.memoryBytes = physicalMemoryBytes();
    readings.uptimeSeconds = secondsSinceBoot();
    return readings;
}

SystemInfo LiveSystemCapabilities::describe(const SystemReadings& readings)
{
    SystemInfo info;
    if (readings.localHostName && !readings.localHostName->isEmpty()) {
        info.hostname = *readings.localHostName + u".local"_s;
    }
    info.osVersion = threePartVersion(readings.hardware.osVersion, readings.kernelRelease);
    // The maker's model name is what the firmware offers in place of a model identifier; a
    // variant code stands in when the name is missing.
    info.modelIdentifier =
        readings.hardware.productName.value_or(readings.hardware.productSku.value_or(QString()));
    info.serialNumber = readings.hardware.serialNumber.value_or(kUnknownSerial);
    info.cpuCores = readings.processors.value_or(0);
    if (readings.memoryBytes) {
        info.memoryGB = double(*readings.memoryBytes) / kBytesPerGibibyte;
    }
    info.uptimeSeconds = readings.uptimeSeconds.value_or(0.0);
    return info;
}

QString LiveSystemCapabilities::threePartVersion(const std::optional<QString>& versionId,
                                                 const std::optional<QString>& kernelRelease)
{
    if (auto version = versionOf(versionId)) {
        return *version;
    }
    return versionOf(kernelRelease).value_or(QString());
}

} // namespace olvane
