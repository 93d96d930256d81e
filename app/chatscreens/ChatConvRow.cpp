// ChatConvRow: layout, hover and the hover action.
#include "app/chatscreens/ChatConvRow.h"

#include "app/design/OVNBadge.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace olvane {

namespace {

// Builds and paints one row of the conversation list from a plain value struct. Construction and
// setInputs both end in rebuild, which keeps the title and time labels, replaces the optional
// widgets and lays the title line out afresh. Pointer enter, pointer leave and hiding go through
// setHover, which updates the action button by way of applyHover and repaints. Selection is read
// from the inputs while painting and outranks hover.
constexpr int kBar = 2;
constexpr int kActionSide = 18;

/// The hover action: a muted symbol in an 18-point square that takes clicks anywhere in it.
class RowActionButton final : public QAbstractButton
{
public:
    RowActionButton(const ChatConvRow::RowAction& action, QWidget* parent)
        : QAbstractButton(parent)
        , m_symbol(action.icon)
    {
        setFixedSize(kActionSide, kActionSide);
        setToolTip(action.help);
        setAccessibleName(action.help);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    // The button stays in the layout and only its painting and clicks are switched, so the title
    // keeps its width as the pointer comes and goes.
    void setShown(bool shown)
    {
        m_shown = shown;
        // Invisible, it lets clicks through to the row beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        update();
    }
    bool isShown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_shown) {
            return;
        }
        QPainter painter(this);
        const QPixmap symbol = OVNSymbols::pixmap(m_symbol, 11, OVNColor::muted().resolved(),
                                                  QFont::Medium, devicePixelRatioF());
        const QSizeF logical = symbol.deviceIndependentSize();
        painter.drawPixmap(
            QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), symbol);
    }

private:
    QString m_symbol;
    bool m_shown = false;
};

} // namespace

ChatConvRow::ChatConvRow(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QVBoxLayout;
    // The left margin includes the bar's width whether or not the bar is drawn, so selecting a row
    // does not shift its text.
    content->setContentsMargins(kBar + 12, 14, 12, 14);
    content->setSpacing(4);
    outer->addLayout(content);
    m_line = new OVNHairline(this);
    outer->addWidget(m_line);

    m_title = new OVNLabel(QString(), OVNType::arial(13.5, QFont::Bold), OVNColor::ink(), this);
    m_title->setElideMode(Qt::ElideRight);
    // Ignored takes the text's own width out of the layout's sums, so a long title is elided
    // instead of pushing the time and the action out of the row.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_time = new OVNLabel(QString(), OVNType::arial(11), OVNColor::muted(), this);
    // Comes last, since rebuild needs the outer layout and both labels in place.
    rebuild();
}

void ChatConvRow::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

void ChatConvRow::rebuild()
{
    // The cast relies on the constructor adding the content layout to the outer one first;
    // anything put before it would break this.
    auto* content = static_cast<QVBoxLayout*>(layout()->itemAt(0)->layout());
    // Takes the title and time back out of the old title line before it goes.
    content->removeWidget(m_title);
    content->removeWidget(m_time);
    // Deleting a layout leaves its widgets alive as children of the row. The title and time are
    // meant to survive that way; the badge sits directly in this layout, so it is deleted here
    // with its item.
    while (QLayoutItem* item = content->takeAt(0)) {
        if (QLayout* line = item->layout()) {
            line->removeWidget(m_title);
            line->removeWidget(m_time);
        }
        delete item->widget();
        delete item;
    }
    // These two stood in the title line, whose deletion did not free them. The badge is already
    // gone, so its pointer is only cleared. On the first call both are null and the deletes do
    // nothing.
    delete m_icon;
    delete m_action;
    m_icon = nullptr;
    m_badge = nullptr;
    m_action = nullptr;

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    if (m_inputs.icon) {
        m_icon = new OVNIconView(OVNIcon(*m_inputs.icon), 10, QFont::DemiBold, this);
        m_icon->setColor(OVNColor::muted());
        titleLine->addWidget(m_icon, 0, Qt::AlignVCenter);
    }
    m_title->setText(m_inputs.title);
    titleLine->addWidget(m_title, 1, Qt::AlignVCenter);
    m_time->setText(m_inputs.relativeTime);
    titleLine->addWidget(m_time, 0, Qt::AlignVCenter);
    if (m_inputs.action) {
        auto* action = new RowActionButton(*m_inputs.action, this);
        connect(action, &QAbstractButton::clicked, this, &ChatConvRow::actionTriggered);
        titleLine->addWidget(action, 0, Qt::AlignVCenter);
        m_action = action;
    }
    content->addLayout(titleLine);
    if (m_inputs.badge) {
        m_badge = new OVNBadge(*m_inputs.badge, OVNTone::ok, this);
        content->addWidget(m_badge, 0, Qt::AlignLeft);
    }
    // A new action button starts out invisible. This hands it the current hover state, so a
    // rebuild under the pointer keeps the action showing.
    applyHover();
    update();
}

void ChatConvRow::setHover(bool hover)
{
    if (m_hover != hover) {
        m_hover = hover;
        applyHover();
        update();
    }
}

void ChatConvRow::applyHover()
{
    if (m_action) {
        // The cast holds because rebuild puts nothing but a RowActionButton in m_action.
        static_cast<RowActionButton*>(m_action)->setShown(m_hover);
    }
}

void ChatConvRow::enterEvent(QEnterEvent* event)
{
    setHover(true);
    QWidget::enterEvent(event);
}

void ChatConvRow::leaveEvent(QEvent* event)
{
    setHover(false);
    QWidget::leaveEvent(event);
}

void ChatConvRow::hideEvent(QHideEvent* event)
{
    // Hover starts off again whenever the row is shown.
    setHover(false);
    QWidget::hideEvent(event);
}

void ChatConvRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Stops above the hairline, so neither the fill nor the bar runs into the separator.
    const QRect row(0, 0, width(), height() - m_line->height());
    if (m_inputs.isSelected) {
        painter.fillRect(row, OVNColor::surface().resolved());
        painter.fillRect(QRect(0, 0, kBar, row.height()), OVNColor::coral().resolved());
    } else if (m_hover) {
        painter.fillRect(row, OVNColor::canvas().resolved());
    }
}

} // namespace olvane
