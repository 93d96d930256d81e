// MicrosoftMark: the four-square logo on the Microsoft sign-in button.
#include "app/signinscreens/MicrosoftMark.h"

#include <QPainter>

namespace olvane {

// Paints the four coloured squares from two parallel arrays, one of rectangles and one of fills,
// paired by index. The painting itself is static, so SignInProviderButton can draw the mark inside
// its own paint event without creating this widget.
MicrosoftMark::MicrosoftMark(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

std::array<QRectF, 4> MicrosoftMark::squares(double width)
{
    // For a width of 16 the gap is 1.28 and each side 7.36; the far squares start at 8.64 and so
    // end exactly at 16.
    const double gap = width * 0.08;
    const double side = (width - gap) * 0.5;
    const double far = side + gap;
    return {QRectF(0, 0, side, side), QRectF(far, 0, side, side), QRectF(0, far, side, side),
            QRectF(far, far, side, side)};
}

std::array<QColor, 4> MicrosoftMark::colors()
{
    return {QColor::fromRgbF(0.95f, 0.31f, 0.13f), QColor::fromRgbF(0.5f, 0.73f, 0.0f),
            QColor::fromRgbF(0.0f, 0.64f, 0.94f), QColor::fromRgbF(1.0f, 0.73f, 0.0f)};
}

void MicrosoftMark::paint(QPainter& painter, const QRectF& frame)
{
    const auto rects = squares(frame.width());
    const auto fills = colors();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        painter.fillRect(rects[i].translated(frame.topLeft()), fills[i]);
    }
}

void MicrosoftMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(0, 0, width(), width()));
}

} // namespace olvane
