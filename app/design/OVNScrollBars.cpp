// OVNScrollBars: the handle's geometry and drawing; the rest is left to the base style.
#include "app/design/OVNScrollBars.h"

#include "app/design/OVNColor.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace olvane {

// Replaces the geometry, hit testing and drawing of scroll bars and passes other controls to the
// base style. subControlRect is the one source of geometry: drawing and hit testing both ask it,
// so the handle seen and the handle grabbed stay in step. OVNScrollBars::apply puts a single
// shared instance on both bars of a scroll area.
OVNScrollBarStyle::OVNScrollBarStyle(QStyle* base)
    : QProxyStyle(base)
{}

int OVNScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                   const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kExtent;
    case PM_ScrollBarSliderMin:
        return kHandleMinimumLength;
    case PM_ScrollView_ScrollBarSpacing:
    case PM_ScrollView_ScrollBarOverlap:
        // No gap and no overlap between the bars and the viewport.
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int OVNScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const
{
    switch (hint) {
    // A press beside the handle moves it there, as with a thin handle one expects.
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return 1;
    case SH_ScrollBar_ContextMenu:
        // Turns off the bar's own right-click menu.
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect OVNScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl subControl, const QWidget* widget) const
{
    // The cast gives null for an option of another type, which then goes to the base style.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect whole = bar->rect;
    const int length = horizontal ? whole.width() : whole.height();
    const int range = bar->maximum - bar->minimum;
    // With nothing to scroll the handle fills the whole bar.
    int handle = length;
    if (range > 0) {
        // The handle's share of the bar is the page's share of the content. With length 200, range
        // 300 and page 100 it is 200 × 100 / 400 = 50. The 64-bit product keeps long documents
        // from overflowing, and a page of at least 1 keeps the divisor positive.
        const qint64 page = std::max(bar->pageStep, 1);
        handle = static_cast<int>(qint64(length) * page / (range + page));
        // A long document would shrink the handle too far: range 900 and page 100 on length 200
        // give 20, raised to 32. The lower bound is capped at the length because std::clamp needs
        // low ≤ high; a bar 20 long gets a handle of 20.
        handle = std::clamp(handle, std::min(kHandleMinimumLength, length), length);
    }
    // The handle travels over the length it does not cover. With length 200 and handle 50,
    // position 150 of 0 to 300 starts it at 75. sliderPosition is used because it follows a drag
    // even when the bar's value is updated only on release.
    const int start = QStyle::sliderPositionFromValue(
        bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
    // Builds a part from an offset and a size along the bar, at the bar's full thickness.
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(whole.left() + from, whole.top(), size, whole.height())
                          : QRect(whole.left(), whole.top() + from, whole.width(), size);
    };
    // The page areas and the handle tile the bar without gap or overlap: in the example 0 to 75,
    // 75 to 125 and 125 to 200.
    switch (subControl) {
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
    case SC_ScrollBarFirst:
    case SC_ScrollBarLast:
        return {}; // no arrow buttons
    case SC_ScrollBarGroove:
        return whole;
    case SC_ScrollBarSlider:
        return along(start, handle);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + handle, length - start - handle);
    default:
        return {};
    }
}

QStyle::SubControl OVNScrollBarStyle::hitTestComplexControl(ComplexControl control,
                                                            const QStyleOptionComplex* option,
                                                            const QPoint& point,
                                                            const QWidget* widget) const
{
    if (control != CC_ScrollBar) {
        return QProxyStyle::hitTestComplexControl(control, option, point, widget);
    }
    for (const SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        // These rectangles span the bar's full thickness, so the handle can be grabbed a little
        // beside its thinner drawn shape. An empty page area contains no point.
        if (subControlRect(control, option, part, widget).contains(point)) {
            return part;
        }
    }
    return SC_None;
}

void OVNScrollBarStyle::drawComplexControl(ComplexControl control,
                                           const QStyleOptionComplex* option, QPainter* painter,
                                           const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Nothing to scroll, so not even a full-length handle is drawn.
    if (bar->maximum <= bar->minimum) {
        return;
    }
    // The handle, thinner than the bar and centred across it; no groove.
    const bool horizontal = bar->orientation == Qt::Horizontal;
    QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // (10 - 6) / 2 = 2 points on each side; the ends are also pulled in by 2, so a handle 50 long
    // is drawn 46 long.
    const double inset = (kExtent - kHandleThickness) / 2.0;
    handle =
        horizontal ? handle.adjusted(2, inset, -2, -inset) : handle.adjusted(inset, 2, -inset, -2);
    // Hovering or pressing counts only when the handle is the active part, not a page area.
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                        (bar->state & (State_MouseOver | State_Sunken));
    QColor colour = OVNColor::muted().resolved();
    colour.setAlphaF(active ? 0.75 : 0.45);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    const double radius = kHandleThickness / 2.0;
    painter->drawRoundedRect(handle, radius, radius);
    painter->restore();
}

namespace OVNScrollBars {

OVNScrollBarStyle* style()
{
    // The pointer clears itself when the application deletes the style, so a later call makes a
    // new one instead of returning a dangling pointer.
    static QPointer<OVNScrollBarStyle> shared;
    if (!shared) {
        shared = new OVNScrollBarStyle;
        // Gone with the application, after its widgets.
        shared->setParent(QCoreApplication::instance());
    }
    return shared;
}

void apply(QAbstractScrollArea* area)
{
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        // A widget does not take ownership of the style set on it, which lets all bars share one.
        // A scroll bar installed in the area afterwards needs another call.
        bar->setStyle(style());
    }
}

} // namespace OVNScrollBars

} // namespace olvane
