// AlertCard: one notification in the inbox's list, the rectangle shape that rounds chosen corners
// for its approval strip, and the text that keeps to a number of lines.
#include "app/admin/AlertCard.h"

#include "app/design/OVNBadge.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNTonePalette.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Used twice in AlertCard::paintEvent(): for the card's outline and for the ends of the approval
// strip. Both need the same radius, or the strip's ends no longer follow the outline.
constexpr double kAlertCardRadius = 10;
// The constructor adds this to the top margin and paintEvent() paints a band of this height, so
// the content keeps its distance from the strip when the value changes.
constexpr int kStripHeight = 2;
constexpr int kTileSide = 32;

/// The icon tile: a rounded square in the tone's soft colour with the symbol in its strong one.
class AlertIconTile final : public OVNRoundedPanel
{
public:
    // The panel paints the soft background itself. The layout has no margins, so the symbol
    // centres in the full 32 by 32 square.
    AlertIconTile(const QString& symbol, OVNTone tone, QWidget* parent)
        : OVNRoundedPanel(toneColors(tone).background, 8, parent)
    {
        setFixedSize(kTileSide, kTileSide);
        auto* centre = new QHBoxLayout(this);
        centre->setContentsMargins(0, 0, 0, 0);
        auto* icon = new OVNIconView(OVNIcon(symbol), 14, QFont::Medium, this);
        icon->setColor(toneColors(tone).foreground);
        centre->addWidget(icon, 0, Qt::AlignCenter);
    }
};

/// The 6-point unread dot.
class AlertUnreadDot final : public QWidget
{
public:
    explicit AlertUnreadDot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(6, 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the ellipse is exactly the widget's 6 by 6 rectangle; an outline would
        // spill over its edge and be cut off.
        painter.setPen(Qt::NoPen);
        painter.setBrush(OVNColor::coral().resolved());
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

// Walks clockwise from the top edge, stopping each side one radius short of a rounded corner. For
// a strip 300 wide and 2 high with radius 10 and both top corners, the top runs from x 10 to 290,
// an arc drops to (300, 10), the side goes back up to (300, 2), and the left end mirrors this. At
// y 2 the right arc has reached x 296. The slivers below y 2 are filled as well, so a caller that
// wants only the rectangle must clip.
QPainterPath RoundedCorners::path(const QRectF& rect) const
{
    const double r = radius;
    // A square corner gets offset 0, so its two sides meet in the corner itself and the arc is
    // left out.
    auto offset = [&](UIRectCorner corner) { return corners.contains(corner) ? r : 0.0; };
    const double minX = rect.left();
    const double maxX = rect.right();
    const double minY = rect.top();
    const double maxY = rect.bottom();
    // Qt measures arcs counter-clockwise on screen; these angles run with y growing downwards.
    auto arc = [&](QPainterPath& path, double cx, double cy, double from) {
        // Negating both angles turns them into Qt's direction: 270 becomes -270, the top of the
        // circle, and the sweep of -90 runs clockwise to its right side. Each arc starts where the
        // preceding line ended, as arcTo() would otherwise add a joining line.
        path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), -from, -90);
    };
    QPainterPath path;
    path.moveTo(minX + offset(UIRectCorner::topLeft), minY);
    path.lineTo(maxX - offset(UIRectCorner::topRight), minY);
    if (corners.contains(UIRectCorner::topRight)) {
        arc(path, maxX - r, minY + r, 270);
    }
    path.lineTo(maxX, maxY - offset(UIRectCorner::bottomRight));
    if (corners.contains(UIRectCorner::bottomRight)) {
        arc(path, maxX - r, maxY - r, 0);
    }
    path.lineTo(minX + offset(UIRectCorner::bottomLeft), maxY);
    if (corners.contains(UIRectCorner::bottomLeft)) {
        arc(path, minX + r, maxY - r, 90);
    }
    path.lineTo(minX, minY + offset(UIRectCorner::topLeft));
    if (corners.contains(UIRectCorner::topLeft)) {
        arc(path, minX + r, minY + r, 180);
    }
    path.closeSubpath();
    path.setFillRule(Qt::WindingFill);
    return path;
}

AlertClampedText::AlertClampedText(QString text, const QFont& font, const OVNAdaptiveColor& color,
                                   int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(font)
    , m_color(color)
    , m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The wrapped height depends on the width, so layouts have to ask heightForWidth() instead of
    // relying on the size hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Both heightForWidth() and paintEvent() take their lines from here, so the height asked for and
// the text drawn agree at the same width. The text is laid out anew on each call; nothing is
// cached.
QStringList AlertClampedText::linesAt(int width) const
{
    QStringList lines;
    if (width <= 0 || m_text.isEmpty()) {
        return lines;
    }
    // Breaks in the text end a line as they would in a label; they are not drawn.
    QString flat = m_text;
    // QTextLayout breaks a line at this separator but not at a plain newline.
    flat.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flat, m_font);
    QTextOption option;
    // A word longer than the line is split rather than running past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> spans;
    // Lines beyond the limit are collected too: their number is what later shows that the text
    // goes on. A line needs its width set before its length means anything, and an invalid line
    // marks the end of the text.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    const QFontMetricsF metrics(m_font);
    for (qsizetype i = 0; i < spans.size() && i < m_maxLines; ++i) {
        QString text = flat.mid(spans[i].first, spans[i].second);
        text.remove(QChar::LineSeparator);
        if (i == m_maxLines - 1 && spans.size() > m_maxLines) {
            // The rest of the text joins the last line, which is then shortened to fit.
            text = flat.mid(spans[i].first);
            text.replace(QChar::LineSeparator, u' ');
            text = metrics.elidedText(text.trimmed(), Qt::ElideRight, width);
        } else {
            // A wrapped line still carries the space it broke at.
            text = text.trimmed();
        }
        lines.append(text);
    }
    return lines;
}

int AlertClampedText::heightForWidth(int width) const
{
    const QFontMetricsF metrics(m_font);
    // Empty text still takes the height of one line. Rounding up keeps a fraction of a pixel from
    // cutting the last line: two lines of 16.1 give 33.
    const qsizetype count = std::max<qsizetype>(1, linesAt(width).size());
    return static_cast<int>(std::ceil(count * metrics.lineSpacing()));
}

// Prefers the whole text on one line, up to 400 wide. A text 900 wide asks for 400 and the height
// its clamped lines need there.
QSize AlertClampedText::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text)));
    return {std::min(width, 400), heightForWidth(std::min(width, 400))};
}

QSize AlertClampedText::minimumSizeHint() const
{
    // Small enough that a long subject or excerpt does not keep the card from narrowing; the text
    // wraps instead.
    return {40, QFontMetrics(m_font).height()};
}

void AlertClampedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(m_color.resolved());
    const QFontMetricsF metrics(m_font);
    // drawText() places the baseline, so the first line starts one ascent down; starting at 0
    // would put it above the widget.
    double y = metrics.ascent();
    for (const QString& line : linesAt(width())) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

// The child widgets are built once from the model, while paintEvent() reads the selection and the
// strip from the stored copy. There is no setter for the model, so a changed alert needs a new
// card.
AlertCard::AlertCard(QString alertId, AlertCardModel model, QWidget* parent)
    : QWidget(parent)
    , m_alertId(std::move(alertId))
    , m_model(std::move(model))
{
    setObjectName(u"alertCard"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* outer = new QVBoxLayout(this);
    // With the strip the top margin is 18 instead of 16.
    outer->setContentsMargins(16, 16 + (m_model.showsStrip ? kStripHeight : 0), 16, 16);
    outer->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    top->addWidget(new AlertIconTile(m_model.symbol, m_model.tone, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* subject = new AlertClampedText(m_model.subject, OVNType::arial(14, QFont::Bold),
                                         OVNColor::ink(), 2, this);
    subject->setObjectName(u"subject"_s);
    // The subject takes the spare width and wraps in it; the time, without stretch, keeps its own
    // width at the right.
    titleRow->addWidget(subject, 1, Qt::AlignTop);
    auto* time = new OVNLabel(m_model.time, OVNType::arial(11), OVNColor::muted(), this);
    time->setObjectName(u"time"_s);
    // On the subject's first baseline.
    const double baselineGap = QFontMetricsF(OVNType::arial(14, QFont::Bold)).ascent() -
                               QFontMetricsF(OVNType::arial(11)).ascent();
    // Both widgets are aligned to the top, so the difference of the ascents, rounded to whole
    // pixels, moves the smaller text down: 2.7 becomes 3.
    time->setContentsMargins(0, static_cast<int>(std::lround(baselineGap)), 0, 0);
    titleRow->addWidget(time, 0, Qt::AlignTop);
    texts->addLayout(titleRow);
    if (m_model.body) {
        auto* body =
            new AlertClampedText(*m_model.body, OVNType::arial(13), OVNColor::muted(), 2, this);
        body->setObjectName(u"body"_s);
        texts->addWidget(body);
    }
    top->addLayout(texts, 1);
    outer->addLayout(top);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(8);
    auto* category = new OVNLabel(m_model.category, OVNType::arial(11.5), OVNColor::muted(), this);
    category->setObjectName(u"category"_s);
    category->setElideMode(Qt::ElideRight);
    // The stretch pushes the badge and the dot to the right edge, and a long category is elided
    // before it crowds them.
    bottom->addWidget(category, 1, Qt::AlignVCenter);
    if (m_model.badge) {
        auto* badge = new OVNBadge(m_model.badge->label, m_model.badge->tone, this);
        badge->setObjectName(u"badge"_s);
        bottom->addWidget(badge, 0, Qt::AlignVCenter);
    }
    if (m_model.showsUnreadDot) {
        auto* dot = new AlertUnreadDot(this);
        dot->setObjectName(u"unreadDot"_s);
        bottom->addWidget(dot, 0, Qt::AlignVCenter);
    }
    outer->addLayout(bottom);
}

void AlertCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path. Moved in by half a pixel, it covers whole pixels at
    // the edge instead of being half cut off and blurred.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, kAlertCardRadius, kAlertCardRadius);
    painter.fillPath(shape, m_model.isSelected ? OVNColor::canvas().resolved()
                                               : OVNColor::surface().resolved());
    if (m_model.showsStrip) {
        const QRectF strip(0, 0, width(), kStripHeight);
        const RoundedCorners ends{kAlertCardRadius, UIRectCorner::topLeft | UIRectCorner::topRight};
        // The shape runs beyond the strip's height; only the strip itself is painted.
        painter.save();
        // The clip has to be undone before the outline is drawn, or only the outline's top two
        // pixels would show. The outline comes last so that it lies over the fill and the strip.
        painter.setClipRect(strip);
        painter.fillPath(ends.path(strip), OVNColor::coral().resolved());
        painter.restore();
    }
    painter.setPen(
        QPen(m_model.isSelected ? OVNColor::coral().resolved() : OVNColor::line().resolved(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void AlertCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the card and released outside is no click. Releases that child widgets
    // ignore arrive here with their position mapped to the card, so a click on the texts counts
    // too. Other releases go to the base class, which passes them on to the parent.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace olvane
