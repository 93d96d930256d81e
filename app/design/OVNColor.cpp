// OVNColor: the design system's sixteen named colours, each with a light and a dark value.
#include "app/design/OVNColor.h"

namespace olvane {

// Defines the palette as pairs of light and dark values, made from hex numbers or from one fixed
// colour. The numbers carry no alpha, so hex() sets the top byte: 0x111111 becomes 0xFF111111,
// fully opaque. Accessors hand out references to statics, and a caller picks the scheme's value
// with resolved() when it paints.
OVNAdaptiveColor OVNAdaptiveColor::hex(QRgb light, QRgb dark)
{
    return {QColor::fromRgb(light | 0xFF000000u), QColor::fromRgb(dark | 0xFF000000u)};
}

// Function-local statics: each colour is made once, on first use, even when two threads race.
#define OLVANE_ADAPTIVE(name, light, dark)                                                         \
    const OVNAdaptiveColor& OVNColor::name()                                                       \
    {                                                                                              \
        static const OVNAdaptiveColor value = OVNAdaptiveColor::hex(light, dark);                  \
        return value;                                                                              \
    }

// The first number is the light value, the second the dark one; swapping them still compiles.
OLVANE_ADAPTIVE(ink, 0x111111, 0xF2F2F2)
OLVANE_ADAPTIVE(muted, 0x6B7280, 0x9CA3AF)
OLVANE_ADAPTIVE(canvas, 0xF5F5F0, 0x1A1A1A)
OLVANE_ADAPTIVE(surface, 0xFFFFFF, 0x262626)
OLVANE_ADAPTIVE(line, 0xE5E7EB, 0x3A3A3C)
OLVANE_ADAPTIVE(coralText, 0x111111, 0xFF7A6E)
OLVANE_ADAPTIVE(neutralSoft, 0xEEF0F3, 0x2E2E30)
OLVANE_ADAPTIVE(coralSoft, 0xFFE2DE, 0x4A2824)
OLVANE_ADAPTIVE(ok, 0x1F5C40, 0x7FD1A6)
OLVANE_ADAPTIVE(okSoft, 0xE8F1ED, 0x1B3326)
OLVANE_ADAPTIVE(warn, 0x7B4F0E, 0xF2C26B)
OLVANE_ADAPTIVE(warnSoft, 0xFBF1DF, 0x3D2E12)
OLVANE_ADAPTIVE(err, 0x7A1614, 0xF4A09B)
OLVANE_ADAPTIVE(errSoft, 0xF8DEDC, 0x4A1E1C)

#undef OLVANE_ADAPTIVE

const OVNAdaptiveColor& OVNColor::coral()
{
    // The fractions are bytes over 255: 122 / 255 is 0.478 and 110 / 255 is 0.431, which makes
    // #FF7A6E in both schemes.
    static const OVNAdaptiveColor value =
        OVNAdaptiveColor::fixed(QColor::fromRgbF(1.0f, 0.47843137254901963f, 0.43137254901960786f));
    return value;
}

const OVNAdaptiveColor& OVNColor::coralPressed()
{
    // Fixed as well, at #E55E52, so the hover fill of the primary button stays darker than coral
    // in either scheme.
    static const OVNAdaptiveColor value = OVNAdaptiveColor::fixed(
        QColor::fromRgbF(0.8980392156862745f, 0.3686274509803922f, 0.3215686274509804f));
    return value;
}

} // namespace olvane
