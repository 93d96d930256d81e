// The tones of badges and status marks.
#pragma once

namespace olvane {

/// The tone of a badge or status mark; each has a foreground and a soft background colour.
enum class OVNTone { ok, warn, err, neutral, coral };

} // namespace olvane
