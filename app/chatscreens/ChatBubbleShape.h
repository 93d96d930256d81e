// ChatBubbleShape: the outline of a chat bubble, with its small corner on the speaker's side.
#pragma once

#include <QPainterPath>
#include <QRectF>

namespace olvane {

/// Three corners of radius 14 and one of radius 4: bottom-right for the employee's own
/// messages, bottom-left for every other.
struct ChatBubbleShape
{
    static constexpr double kRadius = 14;
    static constexpr double kTailRadius = 4;

    bool isEmployee = false;

    QPainterPath path(const QRectF& rect) const;
};

} // namespace olvane
