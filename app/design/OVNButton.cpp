// OVNButton: the two buttons of the design system: filled coral and outlined.
#include "app/design/OVNButton.h"

#include "app/design/OVNColor.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNType.h"

#include <QEnterEvent>
#include <QPainter>

#include <cmath>

namespace olvane {

namespace {

// Paints the filled and the outlined button on a shared base that handles sizing, hover and the
// label. The subclasses supply padding(), fixedHeight() and paintEvent(); the base turns the first
// two into a size hint and keeps the hover flag that the paint code reads to choose a fill.
// Opacity is set on the painter before anything is drawn, so fill, outline and label fade
// together.
constexpr double kButtonRadius = 6;

} // namespace

OVNButtonBase::OVNButtonBase(const QString& label, bool small, QWidget* parent)
    : QAbstractButton(parent)
    , m_small(small)
{
    setText(label);
    setFont(OVNType::font(small ? OVNType::Style::buttonSmall : OVNType::Style::button));
    setAttribute(Qt::WA_Hover);
    // Tab reaches the button, but a click does not take the focus from another widget;
    // OVNConfirmDialog widens this to StrongFocus for its own buttons.
    setFocusPolicy(Qt::TabFocus);
}

QSize OVNButtonBase::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const QMargins pad = padding();
    const int width =
        static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + pad.left() + pad.right();
    // A fixed height replaces both the text height and the vertical padding. With 0 the content
    // decides: a small button whose font measures 13.2 high becomes 14 + 5 + 5 = 24.
    const int height = fixedHeight() > 0 ? fixedHeight()
                                         : static_cast<int>(std::ceil(metrics.height())) +
                                               pad.top() + pad.bottom();
    return {width, height};
}

void OVNButtonBase::setHover(bool hover)
{
    // Repaints on a real change alone, since leaving, hiding and disabling may each clear a flag
    // that is already off.
    if (m_hover != hover) {
        m_hover = hover;
        update();
    }
}

void OVNButtonBase::enterEvent(QEnterEvent* event)
{
    setHover(true);
    QAbstractButton::enterEvent(event);
}

void OVNButtonBase::leaveEvent(QEvent* event)
{
    setHover(false);
    QAbstractButton::leaveEvent(event);
}

void OVNButtonBase::hideEvent(QHideEvent* event)
{
    // Hover starts off each time the button is shown.
    setHover(false);
    QAbstractButton::hideEvent(event);
}

void OVNButtonBase::changeEvent(QEvent* event)
{
    // Disabling clears the hover flag, so a button switched off under the pointer goes back to its
    // plain fill.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        setHover(false);
    }
    QAbstractButton::changeEvent(event);
}

void OVNButtonBase::setDimmedWhenDisabled(bool dim)
{
    if (m_dimWhenDisabled != dim) {
        m_dimWhenDisabled = dim;
        update();
    }
}

void OVNButtonBase::paintLabel(QPainter& painter, const QColor& color)
{
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

OVNPrimaryButton::OVNPrimaryButton(const QString& label, bool small, bool fullWidth,
                                   QWidget* parent)
    : OVNButtonBase(label, small, parent)
    , m_fullWidth(fullWidth)
{
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QMargins OVNPrimaryButton::padding() const
{
    return isSmall() ? QMargins(10, 5, 10, 5) : QMargins(16, 0, 16, 0);
}

int OVNPrimaryButton::fixedHeight() const
{
    return isSmall() ? 0 : 40;
}

void OVNPrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Dimming wins over pressing, so the two opacities are never combined.
    if (isDimmed()) {
        painter.setOpacity(0.5);
    } else if (isDown()) {
        painter.setOpacity(0.75);
    }
    const auto& fill = hover() ? OVNColor::coralPressed() : OVNColor::coral();
    OVNPaint::panel(painter, rect(), kButtonRadius, fill.resolved(), std::nullopt);
    paintLabel(painter, Qt::white);
}

OVNGhostButton::OVNGhostButton(const QString& label, bool small, QWidget* parent)
    : OVNButtonBase(label, small, parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QMargins OVNGhostButton::padding() const
{
    return isSmall() ? QMargins(10, 5, 10, 5) : QMargins(12, 6, 12, 6);
}

void OVNGhostButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (isDimmed()) {
        painter.setOpacity(0.5);
    } else if (isDown()) {
        painter.setOpacity(0.75);
    }
    // Stays empty without hover, so the panel gets an outline and whatever lies behind the button
    // shows through.
    std::optional<QColor> fill;
    if (hover()) {
        fill = OVNColor::coralSoft().resolved();
    }
    OVNPaint::panel(painter, rect(), kButtonRadius, fill, OVNColor::line().resolved());
    paintLabel(painter, OVNColor::ink().resolved());
}

} // namespace olvane
