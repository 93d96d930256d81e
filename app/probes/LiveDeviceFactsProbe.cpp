// LiveDeviceFactsProbe on Linux: QScreen and the EDID for displays, DMI and friends for hardware.
#include "app/probes/LiveDeviceFactsProbe.h"

#include "base/async/Resumption.h"
#include "base/async/RunBlocking.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Gathers raw facts about screens and hardware and turns them into the shared records. The two
// coroutines collect: screens are read on the main thread, hardware through runBlocking. The
// describing functions then work only on the values they are given, and the vendor lookup decides
// whether an external display's name may be shown.
constexpr double kBytesPerGibibyte = 1073741824.0;

} // namespace

LiveDeviceFactsProbe::LiveDeviceFactsProbe()
    : LiveDeviceFactsProbe(systemRoot(), {})
{}

LiveDeviceFactsProbe::LiveDeviceFactsProbe(QString root, VendorLookup vendorOf)
    : m_root(std::move(root))
    , m_vendorOf(std::move(vendorOf))
{
    // An empty lookup is replaced by one that reads the EDID. It captures a copy of the root, not
    // this object, so copies of it stay usable after the probe is gone.
    if (!m_vendorOf) {
        m_vendorOf = [root = m_root](const QString& connector) {
            return edidVendorNumber(connector, root);
        };
    }
}

QCoro::Task<std::optional<QList<DisplayInfo>>> LiveDeviceFactsProbe::displays(CancellationToken)
{
    // Copied before the hops, so the lookup outlives this object should the caller drop it.
    const VendorLookup vendorOf = m_vendorOf;
    if (!QCoreApplication::instance()) {
        co_return std::nullopt;
    }
    // Taken before the hop, since afterwards the current context would be the main thread's.
    const ResumeContext caller = ResumeContext::current();
    co_await resumeOnMainThread();
    const std::optional<QList<ScreenFacts>> screens = currentScreens();
    // Returns before the result is examined, so both outcomes resume where the caller was and the
    // vendor lookups run there too.
    co_await resumeOn(caller);
    if (!screens) {
        co_return std::nullopt;
    }
    co_return describeDisplays(*screens, vendorOf);
}

QCoro::Task<std::optional<HardwareInfo>> LiveDeviceFactsProbe::hardware(CancellationToken)
{
    // A copy for the worker, which then needs nothing from this object.
    const QString root = m_root;
    // The work is a named local: g++ 12 destroys lambda temporaries in a co_await twice.
    auto read = [root] {
        return describeHardware(readHardwareIdentity(root), physicalMemoryBytes());
    };
    const HardwareInfo info = co_await runBlocking(std::move(read));
    co_return info;
}

std::optional<QString> LiveDeviceFactsProbe::productName()
{
    return readHardwareIdentity().productName;
}

QList<DisplayInfo> LiveDeviceFactsProbe::describeDisplays(const QList<ScreenFacts>& screens,
                                                          const VendorLookup& vendorOf)
{
    QList<DisplayInfo> displays;
    for (const ScreenFacts& screen : screens) {
        DisplayInfo display;
        display.isBuiltIn = screen.isBuiltIn;
        display.isMain = screen.isPrimary;
        display.widthPx = screen.pixelSize.width();
        display.heightPx = screen.pixelSize.height();
        // Rounded before the test: 59.94 becomes 60, while 0.4 becomes 0 and leaves the rate
        // absent.
        const auto hertz = std::int64_t(std::round(screen.refreshRate));
        if (hertz > 0) {
            display.refreshHz = hertz;
        }
        const auto vendor = vendorOf ? vendorOf(screen.connector) : std::nullopt;
        // A failed lookup passes the unknown vendor, which withholds an external display's name
        // but leaves a built-in panel's name untouched.
        display.name = DisplayInfo::shareableName(
            screen.model.isEmpty() ? std::nullopt : std::optional<QString>(screen.model),
            screen.isBuiltIn, vendor.value_or(unknownVendor));
        // The count includes the screen itself, so two or more means that another one shows the
        // same area. Two screens at the same position and size are both mirrored; one placed
        // beside them is not.
        display.isMirrored =
            std::count_if(screens.cbegin(), screens.cend(), [&](const ScreenFacts& other) {
                return other.geometry == screen.geometry;
            }) > 1;
        // The window system does not say whether a screen sleeps; a listed screen is awake.
        display.isAsleep = false;
        displays.append(display);
    }
    return displays;
}

HardwareInfo LiveDeviceFactsProbe::describeHardware(const HardwareIdentity& identity,
                                                    std::optional<std::int64_t> memoryBytes)
{
    HardwareInfo info;
    info.modelName = identity.productName;
    info.modelId = identity.productSku;
    info.chip = identity.processor;
    // An unknown or non-positive size leaves the field absent. 8,200,000,000 bytes are about 7.64
    // gibibytes and are shown as 8.
    if (memoryBytes && *memoryBytes > 0) {
        info.memoryGB = std::int64_t(std::round(double(*memoryBytes) / kBytesPerGibibyte));
    }
    info.macOSVersion = osVersionText(identity.osVersion, identity.osBuild);
    return info;
}

std::optional<QString> LiveDeviceFactsProbe::osVersionText(const std::optional<QString>& version,
                                                           const std::optional<QString>& build)
{
    if (!version || version->isEmpty()) {
        return std::nullopt;
    }
    QString text = *version;
    const QStringList parts = text.split(u'.');
    // Only a third part of exactly "0" is dropped: "14.5.0" with build "23F79" gives "14.5
    // (23F79)", while "14.5.1" and "22.04" keep their form. A build without a version gives
    // nothing.
    if (parts.size() == 3 && parts[2] == u"0"_s) {
        text = parts[0] + u'.' + parts[1];
    }
    if (build && !build->isEmpty()) {
        text += u" ("_s + *build + u')';
    }
    return text;
}

} // namespace olvane
