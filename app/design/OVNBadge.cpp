// OVNBadge: a status capsule: a dot and a label in a tone's colours.
#include "app/design/OVNBadge.h"

#include "app/design/OVNPaint.h"
#include "app/design/OVNTonePalette.h"
#include "app/design/OVNType.h"

#include <QPainter>

#include <cmath>

namespace olvane {

namespace {

// Draws a status capsule whose size follows its label. The same paddings, dot size and gap feed
// both sizeHint() and paintEvent(), so changing one of them moves the reserved space and the
// drawing together. Colours are looked up from the tone at paint time.
constexpr double kDot = 5;
constexpr double kGap = 5;
constexpr int kPadX = 8;
constexpr int kPadY = 2;

} // namespace

OVNBadge::OVNBadge(const QString& label, OVNTone tone, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_tone(tone)
{
    setFont(OVNType::font(OVNType::Style::badge));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OVNBadge::setLabel(const QString& label)
{
    m_label = label;
    updateGeometry();
    update();
}

void OVNBadge::setTone(OVNTone tone)
{
    m_tone = tone;
    // No updateGeometry() as in setLabel(): the tone changes colours, not the measured size.
    update();
}

QSize OVNBadge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // A label 30.2 wide gives 8 + 5 + 5 + 30.2 + 8 = 56.2, rounded up to 57 so the text is not
    // cut.
    const double width = kPadX + kDot + kGap + metrics.horizontalAdvance(m_label) + kPadX;
    const double height = kPadY + std::max(kDot, metrics.height()) + kPadY;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void OVNBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const OVNToneColors colors = toneColors(m_tone);
    const QColor foreground = colors.foreground.resolved();
    OVNPaint::capsule(painter, rect(), colors.background.resolved());
    const QRectF dot(kPadX, (height() - kDot) / 2, kDot, kDot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(foreground);
    painter.drawEllipse(dot);
    painter.setPen(foreground);
    painter.setFont(font());
    // The dot ends at 13, so the text starts at 18 and is width() - 26 wide, which keeps the right
    // padding free.
    const QRectF text(dot.right() + kGap, 0, width() - dot.right() - kGap - kPadX, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
}

} // namespace olvane
