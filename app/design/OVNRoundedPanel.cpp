// OVNRoundedPanel: a plain container painted as a rounded panel of one fill, optionally outlined.
#include "app/design/OVNRoundedPanel.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNPaint.h"

#include <QPainter>

namespace olvane {

// Paints a rounded background from adaptive colours that are resolved anew in each paintEvent, so
// a scheme change needs no more than a repaint.
OVNRoundedPanel::OVNRoundedPanel(const OVNAdaptiveColor& fill, double radius, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_radius(radius)
{
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
            qOverload<>(&QWidget::update));
}

void OVNRoundedPanel::setOutline(const std::optional<OVNAdaptiveColor>& outline)
{
    m_outline = outline;
    update();
}

void OVNRoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Stays empty when no outline is set, and the panel is then only filled.
    std::optional<QColor> outline;
    if (m_outline) {
        outline = m_outline->resolved();
    }
    OVNPaint::panel(painter, QRectF(rect()), m_radius, m_fill.resolved(), outline);
}

} // namespace olvane
