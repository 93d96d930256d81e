// OVNToggle: the design system's switch.
#include "app/design/OVNToggle.h"

#include "app/design/OVNColor.h"
#include "app/design/OVNPaint.h"

#include <QPainter>
#include <QVariantAnimation>

namespace olvane {

// Keeps the checked state in the base class and animates only the knob. A change of state, by
// click or by code, emits toggled, which starts a slide; each step of the slide stores the knob's
// offset and asks for a repaint, and paintEvent combines that offset with the current state.
OVNToggle::OVNToggle(QWidget* parent)
    : QAbstractButton(parent)
    , m_slide(new QVariantAnimation(this))
{
    setCheckable(true);
    setFixedSize(44, 26);
    setFocusPolicy(Qt::TabFocus);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knobOffset = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &OVNToggle::startSlide);
}

void OVNToggle::startSlide(bool on)
{
    m_slide->stop();
    // Starts from where the knob is now, so a flip in mid-slide turns round without a jump: at
    // offset 3, switching off runs from 3 to -9.
    m_slide->setStartValue(m_knobOffset);
    m_slide->setEndValue(on ? kKnobTravel : -kKnobTravel);
    m_slide->start();
    // The track's colour changes at once; only the knob moves.
    update();
}

bool OVNToggle::hitButton(const QPoint& position) const
{
    return rect().contains(position);
}

void OVNToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // Applies to the track, shadow and knob alike.
        painter.setOpacity(0.5);
    }
    const QRectF track(0, 0, 44, 26);
    OVNPaint::capsule(painter, track,
                      (isChecked() ? OVNColor::coralText() : OVNColor::line()).resolved());
    const QPointF centre(track.center().x() + m_knobOffset, track.center().y());
    // The knob's shadow: black at 12 %, 1 point down, softened over 2 points.
    painter.setPen(Qt::NoPen);
    // Three discs of radius 12.32, 11.66 and 11 overlap, so their alphas add up towards the middle
    // and the rim fades out.
    for (int ring = 2; ring >= 0; --ring) {
        painter.setBrush(QColor(0, 0, 0, ring == 0 ? 18 : 8));
        painter.drawEllipse(centre + QPointF(0, 1), 11.0 + ring * 0.66, 11.0 + ring * 0.66);
    }
    // Drawn last, over the shadow. When on, the centre is at 22 + 9 = 31, and the knob spans 20 to
    // 42, 2 points short of the track's end.
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 11.0, 11.0);
}

} // namespace olvane
