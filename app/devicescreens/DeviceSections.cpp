// The stat card, the warning line, the other-device row and the detail pages' frame.
#include "app/devicescreens/DeviceSections.h"

#include "app/admin/FleetItem.h"
#include "app/chatscreens/DeviceMarks.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNProgressTrack.h"
#include "app/design/OVNType.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

// Builds and paints the parts of the this-device pages. StatCard::of fills a card's content column
// from a StatCardText, using HealthWarning and deviceText for some of its lines, and
// OtherDeviceRow lays out one asset. Both keep a hover flag that the enter and leave events set
// and paintEvent reads, and both act when the mouse button is released, not when it is pressed.
// pageColumn makes the scrolling frame and returns the layout a page puts its parts in.
OVNLabel* deviceText(const QString& text, double points, int weight, bool muted, bool wrap,
                     QWidget* parent)
{
    auto* label = new OVNLabel(text, OVNType::arial(points, static_cast<QFont::Weight>(weight)),
                               muted ? OVNColor::muted() : OVNColor::ink(), parent);
    label->setWordWrap(wrap);
    return label;
}

HealthWarning::HealthWarning(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon =
        new OVNIconView(OVNIcon::system(u"exclamationmark.triangle.fill"_s), 12, QFont::Bold, this);
    icon->setColor(OVNColor::err());
    row->addWidget(icon);
    row->addWidget(new OVNLabel(text, OVNType::arial(12, QFont::Bold), OVNColor::err(), this));
    row->addStretch(1);
}

StatCard::StatCard(const QString& label, bool hoverable, std::function<void()> action,
                   QWidget* parent)
    : QWidget(parent)
    , m_hoverable(hoverable)
    , m_action(std::move(action))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(0);
    auto* caption = new OVNLabel(label.toUpper(), OVNType::arial(9.5, QFont::Bold, 1.33),
                                 OVNColor::muted(), this);
    outer->addWidget(caption);
    outer->addSpacing(10);
    // Later content goes into this column, between the caption and the stretch. The stretch takes
    // spare height, so a card made taller by its neighbours keeps its lines at the top.
    m_content = new QVBoxLayout;
    m_content->setSpacing(6);
    outer->addLayout(m_content);
    outer->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (m_hoverable) {
        setCursor(Qt::PointingHandCursor);
    }
}

// Builds the card in reading order and leaves out the optional parts the text lacks, so no empty
// label takes up the column's spacing. The card belongs to `parent` and the parts to the card.
StatCard* StatCard::of(const StatCardText& text, bool hoverable, std::function<void()> action,
                       QWidget* parent)
{
    auto* card = new StatCard(text.label, hoverable, std::move(action), parent);
    // An alarm colours the figure and any track that uses this tint; the unit, sentence and
    // footnote stay muted.
    const OVNAdaptiveColor& tint = text.alarm ? OVNColor::err() : OVNColor::ink();

    auto* figureRow = new QHBoxLayout;
    figureRow->setSpacing(2);
    auto* figure = new OVNLabel(text.figure, OVNType::arial(30, QFont::Black, -0.6), tint, card);
    figure->setObjectName(u"figure"_s);
    figureRow->addWidget(figure, 0, Qt::AlignBaseline);
    if (!text.unit.isEmpty()) {
        auto* unit = new OVNLabel(text.unit, OVNType::arial(18), OVNColor::muted(), card);
        unit->setObjectName(u"unit"_s);
        figureRow->addWidget(unit, 0, Qt::AlignBaseline);
    }
    figureRow->addStretch(1);
    if (hoverable) {
        figureRow->addWidget(
            new OVNLabel(u"\u2192"_s, OVNType::arial(14, QFont::Bold), OVNColor::coral(), card), 0,
            Qt::AlignVCenter);
    }
    card->content()->addLayout(figureRow);
    if (text.warning) {
        card->content()->addWidget(new HealthWarning(*text.warning, card));
    }
    if (!text.sentence.isEmpty()) {
        auto* sentence = deviceText(text.sentence, 12, QFont::Normal, true, true, card);
        sentence->setObjectName(u"sentence"_s);
        card->content()->addWidget(sentence);
    }
    if (text.track) {
        // Compared with the label as given, before the caption's toUpper, so only this exact
        // upper-case text gets the coral track. Such a track stays coral even when an alarm has
        // turned the figure to the error colour.
        const bool coral = text.label == u"COMPLIANCE"_s;
        card->content()->addWidget(
            new OVNProgressTrack(text.fraction, coral ? OVNColor::coral() : tint, card));
    }
    if (text.footnote) {
        card->content()->addWidget(deviceText(*text.footnote, 11, QFont::Normal, true, true, card));
    }
    return card;
}

void StatCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on each side puts the 1-pixel outline wholly inside the widget. On a 200 by
    // 100 card the path runs from 0.5 to 199.5 across, so the pen covers 0 to 1 at the left edge
    // instead of being cut in half.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(shape, OVNColor::surface().resolved());
    painter.setPen(
        QPen((m_hoverable && m_hover ? OVNColor::coral() : OVNColor::line()).resolved(), 1));
    painter.drawPath(shape);
}

void StatCard::enterEvent(QEnterEvent* event)
{
    // The flag stays false on a card that doesn't react, so hover() never reports true for one.
    if (m_hoverable) {
        m_hover = true;
        update();
    }
    QWidget::enterEvent(event);
}

void StatCard::leaveEvent(QEvent* event)
{
    if (m_hoverable) {
        m_hover = false;
        update();
    }
    QWidget::leaveEvent(event);
}

// QWidget's own handler ignores a press, which would then pass to the parent. Accepting it makes
// this card the one that is sent the release, wherever the pointer is by then.
void StatCard::mousePressEvent(QMouseEvent* event)
{
    if (m_hoverable) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void StatCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only when the button goes up inside the card, so dragging off cancels it: on
    // a 200 by 100 card a release at (210, 50) runs nothing. An empty action is skipped.
    if (m_hoverable && m_action && rect().contains(event->position().toPoint())) {
        m_action();
    }
    QWidget::mouseReleaseEvent(event);
}

// The subtitle and badge are worked out once, from the `relative` and `now` given here, and
// neither is kept; a row that should show newer times has to be built again. The asset is copied,
// so a handler of clicked can read asset() without the caller's record.
OtherDeviceRow::OtherDeviceRow(const PlatformAsset& asset, ModelPictureSource* pictures,
                               const std::function<QString(const QDateTime&)>& relative,
                               const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_asset(asset)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new OVNDeviceFrame(60, 42, asset.modelIdentifier, asset.kind(), pictures, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = deviceText(assetDisplayName(asset), 13, QFont::Bold, false, false, this);
    title->setObjectName(u"title"_s);
    texts->addWidget(title);
    auto* subtitle =
        deviceText(otherDeviceSubtitle(asset, relative), 12, QFont::Normal, true, false, this);
    subtitle->setObjectName(u"subtitle"_s);
    texts->addWidget(subtitle);
    // The stretch factor gives the texts all spare width and so pushes the marks and the badge to
    // the right edge.
    row->addLayout(texts, 1);
    row->addWidget(new OVNManagementTriplet(asset.sourceCompanion, asset.mdmEnrolled,
                                            asset.sourceLevel, false, this));
    const AssetStatus status = assetReportingStatus(asset, now);
    row->addWidget(new OVNBadge(status.label, status.tone, this));
}

void OtherDeviceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), (m_hover ? OVNColor::canvas() : OVNColor::surface()).resolved());
}

void OtherDeviceRow::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void OtherDeviceRow::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void OtherDeviceRow::mousePressEvent(QMouseEvent* event)
{
    // The row must take the press to be sent the release that makes the click.
    event->accept();
}

void OtherDeviceRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the row gives no signal.
    if (rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
    QWidget::mouseReleaseEvent(event);
}

QWidget* backToThisDevice(std::function<void()> back, QWidget* parent)
{
    auto* button = new QPushButton(u"\u2190 This device"_s, parent);
    button->setObjectName(u"back"_s);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(OVNType::arial(12.5, QFont::Bold));
    // A style sheet holds a fixed colour name and can't follow the appearance by itself, so this
    // rebuilds it with the muted colour resolved anew.
    const auto recolour = [button] {
        button->setStyleSheet(
            u"QPushButton { border: none; padding: 0; color: %1; text-align: left; }"_s.arg(
                OVNColor::muted().resolved().name()));
    };
    recolour();
    // The button is the connection's context, so the connection ends with it and the captured
    // pointer is never used afterwards.
    QObject::connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, button, recolour);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button, &QPushButton::clicked, button, [back = std::move(back)] {
        if (back) {
            back();
        }
    });
    return button;
}

namespace {

/// A page's ground in the surface colour of the appearance in use.
class SurfaceFill final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Resolves the colour at each paint, so a repaint after a change of appearance is enough and
    // no colour has to be stored.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), OVNColor::surface().resolved());
    }
};

} // namespace

// Call this once for a page, before giving it a layout of its own, since a widget takes only one.
QVBoxLayout* pageColumn(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(u"pageScroll"_s);
    // The content takes the width of the viewport. With the horizontal bar off, wrapping labels
    // then reflow to fit, and only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new SurfaceFill(scroll);
    content->setObjectName(u"pageContent"_s);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(24);
    // Keeps a short page's parts together at the top instead of spreading them over the height.
    column->setAlignment(Qt::AlignTop);
    return column;
}

} // namespace olvane
