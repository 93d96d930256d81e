// FirstFrame: work held back until a window's first frame is on screen.
#pragma once

#include <QWidget>

#include <functional>

namespace olvane {

/// Runs `action` once, on the turn of the event loop after `window` first painted (its frame is
/// then flushed to the display). A window hidden or destroyed before it painted, or none, lets the
/// action run on the next turn all the same: held-back work is late, never lost.
void runAfterFirstFrame(QWidget* window, std::function<void()> action);

} // namespace olvane
