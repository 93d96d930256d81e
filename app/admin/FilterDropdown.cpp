// FilterDropdown, DropdownOption and GroupBand: the dropdown filters and group headings.
#include "app/admin/FilterDropdown.h"

#include "app/design/OVNColor.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Draws the filter buttons, their floating option lists and the group headings. Presses travel
// outwards as signals: an option's click becomes the list's selected, then the button's
// optionChosen, while a click on the button itself becomes toggleRequested. The owner answers
// through setState, which stores the value and options and creates or deletes the list. That list
// is a child of the overlay, not of the button, so its position has to be mapped across and
// renewed whenever the button or a widget around it moves.
constexpr int kTriggerHeight = 34;
// Measured from the button's top: its height of 34 plus a gap of 4, so it has to change together
// with kTriggerHeight.
constexpr int kListDrop = 38;

QFont dropdownFont(bool bold)
{
    return OVNType::arial(12.5, bold ? QFont::Bold : QFont::Normal);
}

QFont bandNameFont()
{
    return OVNType::arial(10.5, QFont::Bold, 1.26);
}

QFont bandCountFont()
{
    return OVNType::arial(10.5);
}

} // namespace

DropdownOption::DropdownOption(const QString& label, bool isSelected, QWidget* parent)
    : QAbstractButton(parent)
    , m_selected(isSelected)
{
    setText(label);
    setAttribute(Qt::WA_Hover);
    // Expanding lets each row fill the column, so the hover colour and the clickable area span the
    // whole list.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize DropdownOption::sizeHint() const
{
    // The chosen option is measured in bold, the font it is painted in; the normal font would give
    // too small a width.
    const QFontMetricsF metrics(dropdownFont(m_selected));
    // 10 at the sides, the system's spacing and room for the check mark.
    const double width = 10 + metrics.horizontalAdvance(text()) + 8 + 12 + 10;
    // Rounded up so that a fraction of a point never clips the text. A text 90.3 wide needs 130.3
    // with its surroundings and gets 131.
    return {int(std::ceil(width)), int(std::ceil(metrics.height())) + 16};
}

void DropdownOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_hover) {
        painter.fillRect(rect(), OVNColor::canvas().resolved());
    }
    painter.setFont(dropdownFont(m_selected));
    painter.setPen(OVNColor::ink().resolved());
    const QRect inner = rect().adjusted(10, 0, -10, 0);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (m_selected) {
        const double side = 11;
        const QPixmap mark = OVNSymbols::pixmap(u"checkmark"_s, side, OVNColor::coral().resolved(),
                                                QFont::Bold, devicePixelRatioF());
        painter.drawPixmap(QPointF(inner.right() - side, (height() - side) / 2.0), mark);
    }
}

void DropdownOption::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DropdownOption::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

DropdownList::DropdownList(const QStringList& options, const QString& current, QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
{
    // The rows' column on the list's fill: what lies under a scroll area's content is not drawn.
    auto* column = new OVNRoundedPanel(OVNColor::surface(), 8);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    int width = kMinWidth;
    for (const QString& option : options) {
        auto* row = new DropdownOption(option, option == current, column);
        // The option is captured by value because the click comes long after the loop and the
        // constructor's arguments are gone.
        connect(row, &QAbstractButton::clicked, this, [this, option] { Q_EMIT selected(option); });
        rows->addWidget(row);
        width = std::max(width, row->sizeHint().width());
    }
    // The scroll area is told not to resize its content, so the column needs its final size here:
    // first the width of the widest row, then the height that its layout asks for.
    column->setFixedWidth(width);
    column->adjustSize();
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(column);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without a fill of its own the viewport lets the painted panel show through at the column's
    // rounded corners.
    m_scroll->viewport()->setAutoFillBackground(false);
    const int contentHeight = column->sizeHint().height();
    // The 2 leaves a point for the outline above and below. Content 400 high is cut to 318, which
    // makes the panel exactly 320.
    const int height = std::min(contentHeight, kMaxHeight - 2);
    // A list that scrolls keeps room for its scroll bar beside the rows.
    const int barWidth =
        contentHeight > kMaxHeight - 2 ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    // Inside the outline, which the panel draws around it.
    m_scroll->setGeometry(kShadowSide + 1, kShadowTop + 1, width + barWidth, height);
    // Adds the outline and the room for the shadow, which panelRect takes off again. Rows 190 wide
    // without a scroll bar give a widget of 224 and a panel of 192.
    setFixedSize(width + barWidth + 2 + 2 * kShadowSide, height + 2 + kShadowTop + kShadowBottom);
}

QRect DropdownList::panelRect() const
{
    return rect().adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom);
}

QList<DropdownOption*> DropdownList::rows() const
{
    return m_scroll->widget()->findChildren<DropdownOption*>();
}

void DropdownList::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    // Black at 16 %, spread 16 points and dropped 12, as layers fading outwards.
    for (int step = 16; step > 0; step -= 2) {
        QPainterPath layer;
        // Step 16 moves down 4 and grows 8 at the sides, 4 at the top and 8 at the bottom, so it
        // begins level with the panel's top and ends 12 below it. Step 2 moves down 11 and also
        // ends 12 below. The layers thus differ at the top and sides only, and stay within the
        // room kept for the shadow.
        const QRectF spread = panel.translated(0, 12.0 * (16 - step) / 16.0 + step * 0.25)
                                  .adjusted(-step * 0.5, -step * 0.25, step * 0.5, step * 0.5);
        layer.addRoundedRect(spread, 8 + step * 0.5, 8 + step * 0.5);
        // Each layer has an alpha of 5 out of 255; the strength builds up where the eight layers
        // overlap.
        painter.fillPath(layer, QColor(0, 0, 0, int(0.16 * 255 / 8)));
    }
    // Drawn last so that it covers the layers beneath, leaving the shadow visible only outside the
    // panel.
    OVNPaint::panel(painter, panel, 8, OVNColor::surface().resolved(), OVNColor::line().resolved());
}

void DropdownList::mousePressEvent(QMouseEvent* event)
{
    // The shadow is not part of the list: a press there is a press on what lies under it.
    event->ignore();
}

FilterDropdown::FilterDropdown(const QString& label, QWidget* overlay, QWidget* parent)
    : QAbstractButton(parent)
    , m_label(label)
    , m_overlay(overlay)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &FilterDropdown::toggleRequested);
}

FilterDropdown::~FilterDropdown()
{
    // The overlay is the list's parent, so the list would otherwise outlive its button. If the
    // overlay went first, the QPointer is already null and the delete does nothing.
    delete m_list;
}

void FilterDropdown::setState(const QString& current, const QStringList& options, bool isOpen)
{
    // Has to be compared before the new values are stored below.
    const bool changed = current != m_current || options != m_options;
    m_current = current;
    m_options = options;
    if (changed) {
        // The button's width follows its text, so the layout must ask for the size hint again.
        updateGeometry();
        update();
    }
    if (!isOpen || changed) {
        // The QPointer turns null here, which lets the next condition build a new list when the
        // filter stays open with other values. An open list with unchanged values is kept, along
        // with its scroll position.
        delete m_list;
    }
    if (isOpen && !m_list && m_overlay) {
        m_list = new DropdownList(m_options, m_current, m_overlay);
        connect(m_list, &DropdownList::selected, this, &FilterDropdown::optionChosen);
        // The list follows the trigger while the screen's layout moves it.
        for (QWidget* w = parentWidget(); w && w != m_overlay; w = w->parentWidget()) {
            // A widget gets no move event when one of its ancestors moves, so each one below the
            // overlay is watched. Installing the same filter again on a later opening does not
            // make it run twice.
            w->installEventFilter(this);
        }
        // Placed before it is shown, so that it does not first appear in the overlay's corner.
        placeList();
        m_list->show();
        m_list->raise();
    }
}

bool FilterDropdown::isSet() const
{
    // The test for an empty list must come first, since first() needs at least one element.
    return m_options.isEmpty() || m_current != m_options.first();
}

QString FilterDropdown::shownText() const
{
    return isSet() ? m_current : m_label;
}

QSize FilterDropdown::sizeHint() const
{
    // Bold whether or not a value is set, matching paintEvent. A text 60 wide and an arrow 6 wide
    // give 12 + 60 + 6 + 6 + 12 = 96.
    const QFontMetricsF text(dropdownFont(true));
    const QFontMetricsF arrow(OVNType::arial(10));
    const double width =
        12 + text.horizontalAdvance(shownText()) + 6 + arrow.horizontalAdvance(u"\u25BE"_s) + 12;
    return {int(std::ceil(width)), kTriggerHeight};
}

void FilterDropdown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool set = isSet();
    OVNPaint::panel(painter, QRectF(rect()), 6,
                    (set ? OVNColor::coralSoft() : OVNColor::surface()).resolved(),
                    (set || m_hover ? OVNColor::coral() : OVNColor::line()).resolved());
    const QFontMetricsF metrics(dropdownFont(true));
    const double textWidth = metrics.horizontalAdvance(shownText());
    painter.setFont(dropdownFont(true));
    painter.setPen((set ? OVNColor::ink() : OVNColor::muted()).resolved());
    // The extra point keeps rounding from cutting the last letter.
    painter.drawText(QRectF(12, 0, textWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
    painter.setFont(OVNType::arial(10));
    painter.setPen(OVNColor::muted().resolved());
    painter.drawText(QRectF(12 + textWidth + 6, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, u"\u25BE"_s);
}

void FilterDropdown::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FilterDropdown::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FilterDropdown::moveEvent(QMoveEvent* event)
{
    placeList();
    QAbstractButton::moveEvent(event);
}

bool FilterDropdown::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        placeList();
    }
    // Only observes: the event goes on, so the watched widgets still handle their own moves and
    // resizes.
    return QAbstractButton::eventFilter(watched, event);
}

void FilterDropdown::placeList()
{
    if (!m_list || !m_overlay) {
        return;
    }
    // Taking off the shadow's room lines up the visible panel, not the widget, with the button. A
    // button at (20, 10) puts the widget at (4, 44) and the panel at (20, 48).
    QPoint corner = mapTo(m_overlay, QPoint(0, kListDrop)) -
                    QPoint(DropdownList::kShadowSide, DropdownList::kShadowTop);
    // A list under a trigger at the right edge moves left so that it stays in the window.
    const int overflow = corner.x() + m_list->width() - m_overlay->width();
    if (overflow > 0) {
        // In an overlay 800 wide, a list 224 wide at 700 overflows by 124 and moves to 576. The
        // lower bound of 0 keeps the left edge in view when the overlay is narrower than the list.
        corner.rx() = std::max(0, corner.x() - overflow);
    }
    m_list->move(corner);
    m_list->raise();
}

GroupBand::GroupBand(const QString& name, qint64 count, std::optional<QString> trailing,
                     QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_count(count)
    , m_trailing(std::move(trailing))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The trailing text is replaced too, so a call that leaves it out brings the count of people back.
void GroupBand::setCount(qint64 count, std::optional<QString> trailing)
{
    if (count == m_count && trailing == m_trailing) {
        return;
    }
    m_count = count;
    m_trailing = std::move(trailing);
    update();
}

void GroupBand::setName(const QString& name)
{
    if (name != m_name) {
        m_name = name;
        update();
    }
}

QString GroupBand::countText(qint64 count)
{
    return QString::number(count) + (count == 1 ? u" person"_s : u" people"_s);
}

QSize GroupBand::sizeHint() const
{
    const QFontMetricsF metrics(bandNameFont());
    return {200, int(std::ceil(metrics.height())) + 18};
}

void GroupBand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::canvas().resolved());
    painter.fillRect(QRect(0, 0, width(), 1), OVNColor::line().resolved());
    double x = 16;
    // Capitals are for painting only; name() keeps the spelling it was given, and setName compares
    // against that.
    const QString name = m_name.toUpper();
    if (!name.isEmpty()) {
        const QFontMetricsF metrics(bandNameFont());
        painter.setFont(bandNameFont());
        painter.setPen(OVNColor::ink().resolved());
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         name);
        // A name 80 wide puts the count at 16 + 80 + 8 = 104. With an empty name the count starts
        // at 16.
        x += metrics.horizontalAdvance(name) + 8;
    }
    painter.setFont(bandCountFont());
    painter.setPen(OVNColor::muted().resolved());
    if (m_trailing) {
        painter.drawText(QRectF(0, 0, width() - 16, height()), Qt::AlignRight | Qt::AlignVCenter,
                         *m_trailing);
    } else {
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         countText(m_count));
    }
}

} // namespace olvane
