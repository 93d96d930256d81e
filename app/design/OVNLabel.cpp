// OVNLabel: a text of the design system: always plain text, in an adaptive colour.
#include "app/design/OVNLabel.h"

#include "app/design/OVNAppearance.h"

#include <QEvent>
#include <QPainter>

namespace olvane {

// Shows a text whose colour is looked up again from an adaptive colour at construction, on
// setColor, on a scheme change and on a style change, each time through applyColor. The colour
// reaches both drawing paths as the palette's WindowText: the base class paints the full text,
// while paintEvent draws the shortened one itself.
OVNLabel::OVNLabel(const QString& text, const QFont& font, const OVNAdaptiveColor& color,
                   QWidget* parent)
    : QLabel(parent)
    , m_color(color)
{
    // Set before the text arrives, so markup in it is never taken for rich text.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    setFont(font);
    setText(text);
    applyColor();
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this, &OVNLabel::applyColor);
}

void OVNLabel::setColor(const OVNAdaptiveColor& color)
{
    m_color = color;
    applyColor();
}

void OVNLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    // The minimum size depends on the elide mode, so layouts have to ask again.
    updateGeometry();
    update();
}

void OVNLabel::applyColor()
{
    QPalette palette = this->palette();
    // Without a colour group this sets all groups, so a disabled label keeps the same colour.
    palette.setColor(QPalette::WindowText, m_color.resolved());
    setPalette(palette);
}

QSize OVNLabel::minimumSizeHint() const
{
    if (m_elide == Qt::ElideNone) {
        return QLabel::minimumSizeHint();
    }
    // One ellipsis is the narrowest useful width; the layout may squeeze the label down to it.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::sizeHint().height()};
}

void OVNLabel::paintEvent(QPaintEvent* event)
{
    if (m_elide == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(area, static_cast<int>(alignment()),
                     fontMetrics().elidedText(text(), m_elide, area.width()));
}

bool OVNLabel::event(QEvent* event)
{
    // A style or palette reset from outside must not bring back the system's text colour.
    if (event->type() == QEvent::StyleChange) {
        applyColor();
    }
    return QLabel::event(event);
}

} // namespace olvane
