// ChatBubbleShape: four arcs joined by straight edges, drawn clockwise from the top-left.
#include "app/chatscreens/ChatBubbleShape.h"

#include <algorithm>

namespace olvane {

QPainterPath ChatBubbleShape::path(const QRectF& rect) const
{
    // A bubble smaller than its corners keeps a closed outline.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    const double big = std::min(kRadius, limit);
    const double r = std::min(isEmployee ? kTailRadius : kRadius, limit);
    const double s = std::min(isEmployee ? kRadius : kTailRadius, limit);
    const double minX = rect.left();
    const double minY = rect.top();
    const double maxX = rect.right();
    const double maxY = rect.bottom();

    // QPainterPath measures arc angles in degrees counter-clockwise with y up; with y growing
    // downwards a clockwise sweep is a negative span.
    const auto corner = [](QPainterPath& path, double cx, double cy, double radius,
                           double fromDegrees) {
        path.arcTo(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), fromDegrees, -90);
    };
    QPainterPath path;
    path.moveTo(minX + big, minY);
    path.lineTo(maxX - big, minY);
    corner(path, maxX - big, minY + big, big, 90);
    path.lineTo(maxX, maxY - r);
    corner(path, maxX - r, maxY - r, r, 0);
    path.lineTo(minX + s, maxY);
    corner(path, minX + s, maxY - s, s, 270);
    path.lineTo(minX, minY + big);
    corner(path, minX + big, minY + big, big, 180);
    path.closeSubpath();
    return path;
}

} // namespace olvane
