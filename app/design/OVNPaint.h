// OVNPaint: the shapes the design system draws with (rounded panels, outlines, capsules).
#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace olvane::OVNPaint {

/// Fills `rect` rounded by `radius` and strokes a 1-pixel outline inside its edge.
void panel(QPainter& painter, const QRectF& rect, double radius, const std::optional<QColor>& fill,
           const std::optional<QColor>& outline);

/// A capsule: a rounded rectangle whose radius is half its height.
void capsule(QPainter& painter, const QRectF& rect, const QColor& fill);

} // namespace olvane::OVNPaint
