// TypingIndicator: the dots' opacities and the animation that drives them.
#include "app/chatscreens/TypingIndicator.h"

#include "app/design/OVNColor.h"
#include "app/design/OVNPaint.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace olvane {

namespace {

// Paints three dots whose opacity follows a clock started when the widget is shown. No timer
// repeats: paintEvent reads the phase, draws, and arms a single-shot timer whose timeout asks for
// the next paint. hideEvent ends the phase and drops the pending frame.
constexpr double kDot = 5;
constexpr double kGap = 4;
constexpr QMargins kPadding{14, 10, 14, 10};
constexpr double kRadius = 14;

} // namespace

TypingIndicator::TypingIndicator(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double TypingIndicator::phase() const
{
    if (!m_running) {
        return 0;
    }
    // After 1500 ms the remainder is 300, so the phase is 0.25.
    return static_cast<double>(m_clock.elapsed() % kCycleMs) / kCycleMs;
}

// Only the fraction of t counts: dot 2 at phase 0.8 has t = 1.1 and f = 0.1, giving 0.48. Both
// branches meet at 1 where f is 0.5.
double typingDotOpacity(int n, double phase)
{
    const double t = n * 0.15 + phase;
    const double f = t - std::trunc(t);
    return f < 0.5 ? 1.3 * f + 0.35 : 1 - 1.3 * (f - 0.5);
}

QSize TypingIndicator::sizeHint() const
{
    return {static_cast<int>(3 * kDot + 2 * kGap) + kPadding.left() + kPadding.right(),
            static_cast<int>(kDot) + kPadding.top() + kPadding.bottom()};
}

void TypingIndicator::showEvent(QShowEvent* event)
{
    m_running = true;
    m_clock.start();
    QWidget::showEvent(event);
}

void TypingIndicator::hideEvent(QHideEvent* event)
{
    m_running = false;
    m_frame.stop();
    QWidget::hideEvent(event);
}

void TypingIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    OVNPaint::panel(painter, QRectF(rect()), kRadius, OVNColor::surface().resolved(),
                    OVNColor::line().resolved());
    const QColor muted = OVNColor::muted().resolved();
    const double now = phase();
    const double top = (height() - kDot) / 2;
    double left = (width() - (3 * kDot + 2 * kGap)) / 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        QColor dot = muted;
        dot.setAlphaF(std::clamp(muted.alphaF() * typingDotOpacity(i, now), 0.0, 1.0));
        painter.setBrush(dot);
        painter.drawEllipse(QRectF(left, top, kDot, kDot));
        left += kDot + kGap;
    }
    // A repaint for another reason must leave a waiting frame alone, since start would begin its
    // 33 ms again.
    if (m_running && !m_frame.isActive()) {
        m_frame.start();
    }
}

} // namespace olvane
