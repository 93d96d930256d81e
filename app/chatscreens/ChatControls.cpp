// ChatControls: spinner, link-style button and wrapping label.
#include "app/chatscreens/ChatControls.h"

#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QPainter>

namespace olvane {

// Draws the spinner and the link-style button by hand and builds the label that wraps. The
// spinner's loop runs through its own painting: showing it starts the clock, a paint derives the
// angle from the elapsed time and arms a single-shot timer, and the timeout asks for the next
// paint. Hiding it stops the timer and so ends the loop. The button has no native look and paints
// its text in the same font its size hint measures.
ChatSpinner::ChatSpinner(int side, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    m_frame.setSingleShot(true);
    m_frame.setInterval(80);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ChatSpinner::showEvent(QShowEvent* event)
{
    m_turning = true;
    m_clock.start();
    QWidget::showEvent(event);
}

void ChatSpinner::hideEvent(QHideEvent* event)
{
    m_turning = false;
    m_frame.stop();
    QWidget::hideEvent(event);
}

void ChatSpinner::paintEvent(QPaintEvent*)
{
    // Twelve steps a turn, one every 80 ms.
    const int angle = m_turning ? static_cast<int>((m_clock.elapsed() / 80) % 12) * 30 : 0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(OVNColor::muted().resolved(), width() >= kSmall ? 1.6 : 1.3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the 270-degree arc clockwise. At 250 ms the step is 3, the angle 90 and the start
    // -1440.
    painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -angle * 16, 270 * 16);
    // A repaint for some other reason must not restart a running timer, or it would put off the
    // next frame.
    if (m_turning && !m_frame.isActive()) {
        m_frame.start();
    }
}

ChatLinkButton::ChatLinkButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(OVNType::arial(12));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ChatLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 4};
}

void ChatLinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = OVNColor::coral().resolved();
    if (isDown() || !isEnabled()) {
        color.setAlphaF(0.5);
    }
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

OVNLabel* wrappingLabel(const QString& text, const QFont& font, const OVNAdaptiveColor& color,
                        QWidget* parent)
{
    auto* label = new OVNLabel(text, font, color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps the height-for-width flag that word wrap set, so a line takes one line's height.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

} // namespace olvane
