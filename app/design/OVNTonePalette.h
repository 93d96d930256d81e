// OVNTonePalette: the foreground and background colour of each tone.
#pragma once

#include "app/design/OVNColor.h"
#include "app/design/OVNTone.h"

namespace olvane {

/// A tone's text-and-dot colour and its soft background.
struct OVNToneColors
{
    const OVNAdaptiveColor& foreground;
    const OVNAdaptiveColor& background;
};

/// The one mapping badges and every status mark use. Neutral sits on the page colour (not the
/// hairline's neutral-soft), and coral's foreground is the pressed coral.
OVNToneColors toneColors(OVNTone tone);

} // namespace olvane
