// OVNCard: a panel of the surface colour with a thin outline, and the header band, label-value
// rows, eyebrow caption and rules screens put in and around it.
#include "app/design/OVNCard.h"

#include "app/design/OVNPaint.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace olvane {

namespace {

// Builds a card and the pieces that go in it, with the painting of header bands shared between two
// classes. A header whose parent is a card leaves its band to the card, which can clip it to the
// rounded corners; any other header fills its own rectangle. Rows and headers take their insets
// from one helper, so their texts line up when stacked. Colours are resolved while painting, not
// when a widget is made.
constexpr double kCardRadius = 10;

// Constructing the layout with `owner` installs it there, so the owner deletes it and the caller
// just adds widgets.
QHBoxLayout* paddedRow(QWidget* owner)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    return row;
}

} // namespace

OVNCard::OVNCard(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QVBoxLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
}

void OVNCard::addWidget(QWidget* child)
{
    // A header is Expanding, which includes GrowFlag, so it gets no alignment and fills the width.
    // A ghost button is Fixed, without the flag, and is centred at its own width.
    const bool grows = (child->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag) != 0;
    m_stack->addWidget(child, 0, grows ? Qt::Alignment() : Qt::AlignHCenter);
}

void OVNCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, kCardRadius, kCardRadius);
    painter.fillPath(shape, OVNColor::surface().resolved());
    // Header bands are painted here, inside the card's rounded clip, so their corners follow it.
    painter.save();
    painter.setClipPath(shape);
    // Direct children suffice: a header nested deeper has another parent and paints its own band,
    // so the test here must match the one in OVNCardHeader::paintEvent().
    for (const auto* header : findChildren<OVNCardHeader*>(Qt::FindDirectChildrenOnly)) {
        if (header->isVisible()) {
            painter.fillRect(header->geometry(), OVNColor::canvas().resolved());
        }
    }
    painter.restore();
    // Drawn last and after the clip is lifted, so header bands cannot cover the outline.
    OVNPaint::panel(painter, bounds, kCardRadius, std::nullopt, OVNColor::line().resolved());
}

OVNCardHeader::OVNCardHeader(const QString& title, const std::optional<QString>& trailing,
                             QWidget* parent)
    : QWidget(parent)
    , m_title(new OVNLabel(title.toUpper(), OVNType::font(OVNType::Style::cardHeaderTitle),
                           OVNColor::muted(), this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = paddedRow(this);
    row->addWidget(m_title);
    row->addStretch(1);
    if (trailing) {
        m_trailing = new OVNLabel(*trailing, OVNType::font(OVNType::Style::cardHeaderTrailing),
                                  OVNColor::muted(), this);
        row->addWidget(m_trailing);
    }
}

void OVNCardHeader::paintEvent(QPaintEvent*)
{
    // Inside a card the card paints the band within its rounded corners.
    if (qobject_cast<OVNCard*>(parentWidget()) != nullptr) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::canvas().resolved());
}

OVNCardRow::OVNCardRow(const QString& label, const QString& value, bool mono, QWidget* trailingView,
                       QWidget* parent)
    : QWidget(parent)
    , m_label(
          new OVNLabel(label, OVNType::font(OVNType::Style::cardRowLabel), OVNColor::muted(), this))
    , m_trailing(trailingView)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = paddedRow(this);
    row->addWidget(m_label);
    row->addStretch(1);
    // A trailing view ends the constructor early: `value` and `mono` are then unused and m_value
    // stays null.
    if (trailingView != nullptr) {
        // The row becomes the view's parent and so deletes it; m_trailing is a QPointer and turns
        // null if the view is destroyed sooner.
        trailingView->setParent(this);
        row->addWidget(trailingView);
        return;
    }
    m_value = new OVNLabel(
        value, OVNType::font(mono ? OVNType::Style::cardRowMono : OVNType::Style::cardRowValue),
        OVNColor::ink(), this);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_value);
}

OVNEyebrow::OVNEyebrow(const QString& text, QWidget* parent)
    : OVNLabel(text.toUpper(), OVNType::font(OVNType::Style::eyebrow), OVNColor::muted(), parent)
{}

OVNRule::OVNRule(const OVNAdaptiveColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OVNRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color.resolved());
}

OVNHairline::OVNHairline(QWidget* parent)
    : OVNRule(OVNColor::neutralSoft(), parent)
{}

OVNLine::OVNLine(QWidget* parent)
    : OVNRule(OVNColor::line(), parent)
{}

} // namespace olvane
