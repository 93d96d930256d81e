// OVNTonePalette: the foreground and background colour of each tone.
#include "app/design/OVNTonePalette.h"

namespace olvane {

// Hands back references to the adaptive colours rather than resolved ones, so the choice for the
// appearance in use is left to whoever paints with them.
OVNToneColors toneColors(OVNTone tone)
{
    switch (tone) {
    case OVNTone::ok:
        return {OVNColor::ok(), OVNColor::okSoft()};
    case OVNTone::warn:
        return {OVNColor::warn(), OVNColor::warnSoft()};
    case OVNTone::err:
        return {OVNColor::err(), OVNColor::errSoft()};
    case OVNTone::neutral:
        return {OVNColor::muted(), OVNColor::canvas()};
    case OVNTone::coral:
        return {OVNColor::coralPressed(), OVNColor::coralSoft()};
    }
    // Reached only by a value no case names, which then looks neutral.
    return {OVNColor::muted(), OVNColor::canvas()};
}

} // namespace olvane
