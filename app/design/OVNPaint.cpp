// OVNPaint: the shapes the design system draws with (rounded panels, outlines, capsules).
#include "app/design/OVNPaint.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace olvane::OVNPaint {

void panel(QPainter& painter, const QRectF& rect, double radius, const std::optional<QColor>& fill,
           const std::optional<QColor>& outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, *fill);
    }
    if (outline) {
        // Half a pixel in, so the whole stroke lies inside the widget and stays crisp.
        const QRectF edge = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        const double inner = std::max(0.0, radius - 0.5);
        painter.setPen(QPen(*outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(edge, inner, inner);
    }
    painter.restore();
}

void capsule(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    const double radius = std::min(rect.width(), rect.height()) / 2;
    panel(painter, rect, radius, fill, std::nullopt);
}

} // namespace olvane::OVNPaint
