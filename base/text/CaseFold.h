// Full Unicode case folding (ICU), the comparison form of case-insensitive matching.
#pragma once

#include <QString>

namespace olvane {

/// The text with full default case folding: "ß" becomes "ss", "K" (Kelvin) becomes "k". A text
/// that cannot be folded comes back unchanged.
QString caseFolded(const QString& text);

} // namespace olvane
