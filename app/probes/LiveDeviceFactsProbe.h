// LiveDeviceFactsProbe: this computer's displays and hardware, for the fact checks.
#pragma once

#include "app/probes/DeviceFactsProbe.h"
#include "os/MachineFacts.h"
#include "os/ScreenFacts.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane {

/// Reads which displays are attached and what computer this is. Only reads; logs nothing; keeps
/// no state, so calls may overlap. The screen list is read on the main thread.
class LiveDeviceFactsProbe final : public DeviceFactsCapabilities
{
public:
    /// The display maker for a connector; nothing when unknown.
    using VendorLookup = std::function<std::optional<std::uint32_t>(const QString& connector)>;

    /// The vendor number CoreGraphics gives a display whose maker is unknown.
    static constexpr std::uint32_t unknownVendor = 0xFFFFFFFF;

    /// Screens from QScreen, makers from the EDID under $OLVANE_ROOT, hardware from the root.
    LiveDeviceFactsProbe();
    LiveDeviceFactsProbe(QString root, VendorLookup vendorOf);

    /// Nothing when the program has no GUI application to ask; empty with no screen.
    QCoro::Task<std::optional<QList<DisplayInfo>>> displays(CancellationToken cancel) override;
    /// Always a value; the fields that cannot be read are absent.
    QCoro::Task<std::optional<HardwareInfo>> hardware(CancellationToken cancel) override;

    /// The marketing name of this computer's model (DMI product name); nothing when the firmware
    /// gives none.
    static std::optional<QString> productName();

    /// One entry per screen, in order. A screen whose geometry another screen shares shows the
    /// same picture: both are mirrored. The name is the monitor's own, when it may be shared.
    static QList<DisplayInfo> describeDisplays(const QList<ScreenFacts>& screens,
                                               const VendorLookup& vendorOf);

    /// The hardware summary from what the machine reports.
    static HardwareInfo describeHardware(const HardwareIdentity& identity,
                                         std::optional<std::int64_t> memoryBytes);

    /// "12", "22.04", "14.5": a third number of 0 is left out; the build in parentheses.
    static std::optional<QString> osVersionText(const std::optional<QString>& version,
                                                const std::optional<QString>& build);

private:
    QString m_root;
    VendorLookup m_vendorOf;
};

} // namespace olvane
