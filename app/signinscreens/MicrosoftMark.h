// MicrosoftMark: the four-square logo on the Microsoft sign-in button.
#pragma once

#include <QRectF>
#include <QWidget>

#include <array>

class QPainter;

namespace olvane {

/// Four squares in two rows filling the width it is given: gap = width × 0.08, side =
/// (width − gap) / 2. Hidden from accessibility.
class MicrosoftMark : public QWidget
{
    Q_OBJECT

public:
    explicit MicrosoftMark(QWidget* parent = nullptr);

    /// The squares for a frame `width` wide: top left, top right, bottom left, bottom right.
    static std::array<QRectF, 4> squares(double width);
    static std::array<QColor, 4> colors();
    /// Draws the mark into the square of `frame`'s width at its top left.
    static void paint(QPainter& painter, const QRectF& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace olvane
