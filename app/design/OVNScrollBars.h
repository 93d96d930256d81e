// OVNScrollBars: scroll bars in the design's style: thin, no arrow buttons, a rounded handle
// on no track of its own.
#pragma once

#include <QProxyStyle>

class QAbstractScrollArea;

namespace olvane {

/// Draws scroll bars as a rounded handle (muted ink, darker while hovered or dragged) on
/// whatever is behind them, with no arrow buttons; everything else is the base style's.
class OVNScrollBarStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    /// The bar's thickness and the handle's, in points.
    static constexpr int kExtent = 10;
    static constexpr int kHandleThickness = 6;
    static constexpr int kHandleMinimumLength = 32;

    explicit OVNScrollBarStyle(QStyle* base = nullptr);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& point,
                                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

namespace OVNScrollBars {

/// The style every scroll bar of the app gets (one for the process, owned by the application).
OVNScrollBarStyle* style();
/// Gives the area's two scroll bars the design's style.
void apply(QAbstractScrollArea* area);

} // namespace OVNScrollBars

} // namespace olvane
