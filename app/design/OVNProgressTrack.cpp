// OVNProgressTrack: a 6-point bar showing a fraction.
#include "app/design/OVNProgressTrack.h"

#include "app/design/OVNPaint.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace olvane {

// Paints a rail across the full width and over it a fill whose width fillWidth derives from the
// stored fraction, which is kept unclamped.
OVNProgressTrack::OVNProgressTrack(double fraction, const OVNAdaptiveColor& color, QWidget* parent)
    : QWidget(parent)
    , m_fraction(fraction)
    , m_color(color)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OVNProgressTrack::setFraction(double fraction)
{
    m_fraction = fraction;
    update();
}

double OVNProgressTrack::fillWidth(double width, double fraction)
{
    // NaN counts as nothing done.
    const double clamped = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return width * clamped;
}

void OVNProgressTrack::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    OVNPaint::capsule(painter, QRectF(0, 0, width(), 6), OVNColor::canvas().resolved());
    const double fill = fillWidth(width(), m_fraction);
    // At zero the rail stays bare.
    if (fill > 0) {
        OVNPaint::capsule(painter, QRectF(0, 0, fill, 6), m_color.resolved());
    }
}

} // namespace olvane
