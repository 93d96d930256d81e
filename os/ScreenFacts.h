// ScreenFacts: the displays the window system reports, and their makers from the EDID.
#pragma once

#include "os/MachineFacts.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace olvane {

/// One screen as the window system reports it.
struct ScreenFacts
{
    /// The output it is connected to ("eDP-1", "HDMI-1").
    QString connector;
    /// The monitor's own name from its EDID; empty when it gives none.
    QString model;
    /// Place and size in the shared desktop, in device-independent pixels.
    QRect geometry;
    /// Device pixels of the current mode.
    QSize pixelSize;
    /// Hertz; 0 when unknown.
    double refreshRate = 0;
    /// The system's main screen.
    bool isPrimary = false;
    /// The computer's own panel: an embedded DisplayPort or LVDS connector.
    bool isBuiltIn = false;

    friend bool operator==(const ScreenFacts&, const ScreenFacts&) = default;
};

/// The screens of the running GUI application, in its order. Nothing when the program has no GUI
/// application. Call on the GUI thread.
std::optional<QList<ScreenFacts>> currentScreens();

/// Whether a connector name is the computer's own panel (eDP or LVDS, in any case).
bool isBuiltInConnector(const QString& connector);

/// The maker of the monitor on `connector` as the display vendor number (the EDID manufacturer
/// id), read from /sys/class/drm below `root`. Nothing when the connector or its EDID is not
/// readable.
std::optional<std::uint32_t> edidVendorNumber(const QString& connector,
                                              const QString& root = systemRoot());

/// The manufacturer id of an EDID block: the two bytes after the fixed header, big-endian.
/// Nothing without the header.
std::optional<std::uint32_t> vendorNumberFromEdid(const QByteArray& edid);

} // namespace olvane
