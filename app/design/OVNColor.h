// OVNColor: the design system's sixteen named colours, each with a light and a dark value.
#pragma once

#include "app/design/OVNAppearance.h"

#include <QColor>

namespace olvane {

/// A colour with a value for each scheme, both made once; reading it picks the value of the
/// current scheme. A fixed colour has the same value in both.
struct OVNAdaptiveColor
{
    QColor light;
    QColor dark;

    QColor in(OVNScheme scheme) const { return scheme == OVNScheme::dark ? dark : light; }
    /// The value for the shared appearance's scheme.
    QColor resolved() const { return in(OVNAppearance::shared().scheme()); }

    /// Opaque sRGB #RRGGBB values.
    static OVNAdaptiveColor hex(QRgb light, QRgb dark);
    static OVNAdaptiveColor fixed(const QColor& value) { return {value, value}; }

    friend bool operator==(const OVNAdaptiveColor&, const OVNAdaptiveColor&) = default;
};

/// The palette. Each colour is made on first use and kept for the life of the process.
class OVNColor
{
public:
    static const OVNAdaptiveColor& ink();
    static const OVNAdaptiveColor& muted();
    static const OVNAdaptiveColor& canvas();
    static const OVNAdaptiveColor& surface();
    static const OVNAdaptiveColor& line();
    static const OVNAdaptiveColor& coralText();
    static const OVNAdaptiveColor& neutralSoft();
    static const OVNAdaptiveColor& coral();
    static const OVNAdaptiveColor& coralPressed();
    static const OVNAdaptiveColor& coralSoft();
    static const OVNAdaptiveColor& ok();
    static const OVNAdaptiveColor& okSoft();
    static const OVNAdaptiveColor& warn();
    static const OVNAdaptiveColor& warnSoft();
    static const OVNAdaptiveColor& err();
    static const OVNAdaptiveColor& errSoft();
};

} // namespace olvane
