/*
 * Builds a fixed-width navigation column: logo, screen buttons, an update card that comes and
 * goes, and an account row at the foot. The column keeps its state in one inputs struct and
 * decides nothing itself: clicks on a screen button or the account row only emit the chosen
 * screen, and the highlight moves when setScreen is called. Logo and card clicks go to optional
 * callbacks in that struct, each checked before use. The unread count is pushed in through
 * setUnreadAlerts, while the ready update version is pulled afresh on each refreshUpdate. Buttons
 * and card paint their own backgrounds and let child widgets supply labels and icons.
 */
#include "app/shell/AppSidebar.h"

#include "app/design/OVNAssets.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The account row's sub-line: its lines follow the width it gets.
class AccountSubline final : public OVNLabel
{
public:
    AccountSubline(const QString& subline, QWidget* parent)
        : OVNLabel(subline, OVNType::arial(11.5), OVNColor::muted(), parent)
        , m_full(subline)
    {
        // The Ignored policy and the one-pixel minimum below let the row decide the width;
        // otherwise a long sub-line would push the column wider instead of being shortened.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(subline);
    }

    QSize minimumSizeHint() const override { return {1, sizeHint().height()}; }

protected:
    // Always works from m_full, not from the text on show, which may already be shortened:
    // starting from that, the lost letters could not come back when the row widens.
    void resizeEvent(QResizeEvent* event) override
    {
        OVNLabel::resizeEvent(event);
        const QString shown =
            AccountRow::sublineLines(m_full, QFontMetricsF(font()), contentsRect().width())
                .join(u'\n');
        // Setting the text invalidates the layout and can lead to another resize, so unchanged
        // text is left alone to let that settle.
        if (shown != text()) {
            setText(shown);
        }
    }

private:
    QString m_full;
};

// Shared background for the buttons. The fill and the accent bar are separate, so hovering can
// fill without marking the row as current. The painter ends on return, which matters because
// callers then open their own on the same widget and Qt allows one active painter per device.
void paintSelection(QWidget* widget, bool filled, bool accent, double radius)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = widget->rect();
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    if (filled) {
        painter.fillPath(shape, OVNColor::surface().resolved());
    }
    if (accent) {
        // Clipping to the rounded shape makes the two-pixel bar follow the left corners instead of
        // sticking out square.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(rect.left(), rect.top(), 2, rect.height()),
                         OVNColor::coral().resolved());
    }
}

/// A button that is only its words, as the update card's "Later".
class PlainTextButton final : public QAbstractButton
{
public:
    PlainTextButton(const QString& title, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setFont(OVNType::arial(12));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The size policy is Fixed, so this hint is the actual size. Widths are rounded up before the
    // four spare pixels are added: text 30.2 wide gives 31 + 4 = 35.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 4,
                static_cast<int>(std::ceil(metrics.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(isDown() ? 0.7 : 1.0);
        painter.setFont(font());
        painter.setPen(OVNColor::muted().resolved());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

/// The logo: the coral horizontal logo, or the shield and the word where the image is missing.
class LogoView final : public QWidget
{
public:
    // The open callback is run without a check on each click, so it must not be empty.
    LogoView(std::function<void()> open, QWidget* parent)
        : QWidget(parent)
        , m_open(std::move(open))
    {
        setToolTip(u"Open the Olvane portal"_s);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 4, 20, 14);
        row->setSpacing(7);
        const QString name = u"Olvane-Logo-Horizontal-Coral"_s;
        if (OVNAssets::hasImage(name)) {
            auto* image = new QLabel(this);
            image->setPixmap(OVNAssets::image(name, QSizeF(150, 34), devicePixelRatioF()));
            row->addWidget(image);
        } else {
            auto* shield =
                new OVNIconView(OVNIcon::system(u"shield.checkered"_s), 23, QFont::Bold, this);
            shield->setColor(OVNColor::coral());
            row->addWidget(shield);
            row->addWidget(new OVNLabel(u"olvane"_s, OVNType::arial(23, QFont::Bold),
                                        OVNColor::coral(), this));
        }
        row->addStretch(1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release inside the widget, so dragging off the logo before letting go cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_open();
        }
    }

private:
    std::function<void()> m_open;
};

} // namespace

// When kestrel is true the icon name is not used, so callers may pass an empty one. The button's
// own text is never painted, since paintEvent replaces the default drawing and the child label
// shows the words.
NavItem::NavItem(const QString& iconName, bool kestrel, const QString& label, AppScreen screen,
                 QWidget* parent)
    : QAbstractButton(parent)
    , m_screen(screen)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(41);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    m_icon = new OVNIconView(kestrel ? OVNIcon::kestrel() : OVNIcon::system(iconName), 18,
                             QFont::Medium, this);
    m_icon->setFixedWidth(22);
    m_label = new OVNLabel(label, OVNType::arial(15, QFont::Bold), OVNColor::ink(), this);
    row->addWidget(m_icon);
    row->addWidget(m_label);
    row->addStretch(1);
    // Gives the icon and label their resting colours, so it has to come after both exist.
    setCurrent(false);
}

// Zero and negative counts give an empty string, which paintEvent takes as "no badge". Larger
// counts are not capped: 1200 is shown in full.
QString NavItem::badgeText(qint64 badge)
{
    return badge >= 1 ? QString::number(badge) : QString();
}

void NavItem::setCurrent(bool current)
{
    m_current = current;
    const OVNAdaptiveColor& color = current ? OVNColor::coral() : OVNColor::ink();
    m_icon->setColor(color);
    m_label->setColor(color);
    update();
}

void NavItem::setBadge(qint64 badge)
{
    m_badge = badge;
    update();
}

void NavItem::paintEvent(QPaintEvent*)
{
    paintSelection(this, m_current || m_hover, m_current, 6);
    const QString text = badgeText(m_badge);
    if (text.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = OVNType::arial(12, QFont::Bold);
    painter.setFont(font);
    // At least as wide as it is high, so a single digit sits in a circle: a text 7 wide gives
    // max(22, 19) = 22, one 24 wide gives 36.
    const int width = std::max(22, QFontMetrics(font).horizontalAdvance(text) + 12);
    // QRect::right() is the last pixel inside, one less than the width, hence the + 1. In an item
    // 216 wide, a 22-wide capsule starts at 215 - 12 - 22 + 1 = 182 and ends at 204, twelve pixels
    // from the edge.
    const QRectF capsule(rect().right() - 12 - width + 1, (height() - 22) / 2.0, width, 22);
    QPainterPath path;
    path.addRoundedRect(capsule, 11, 11);
    painter.fillPath(path, OVNColor::coral().resolved());
    painter.setPen(Qt::white);
    painter.drawText(capsule, Qt::AlignCenter, text);
}

void NavItem::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavItem::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

AccountRow::AccountRow(const QString& initials, const QString& name, const QString& subline,
                       const std::optional<QString>& photoURL, QWidget* parent)
    : QAbstractButton(parent)
{
    setToolTip(u"Account and settings"_s);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new OVNAvatar(initials, 36, photoURL, this));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_name = new OVNLabel(name, OVNType::arial(13, QFont::Bold), OVNColor::ink(), this);
    m_subline = new AccountSubline(subline, this);
    m_name->setElideMode(Qt::ElideRight);
    lines->addWidget(m_name);
    lines->addWidget(m_subline);
    row->addLayout(lines, 1);
    m_gear = new OVNIconView(OVNIcon::system(u"gearshape"_s), 15, QFont::Medium, this);
    row->addWidget(m_gear);
    setActive(false);
}

// Returns one line if the text fits and otherwise splits at the last separator only: "Ada · Acme ·
// Admin" becomes "Ada · Acme" and "Admin". Each part is then shortened separately if still too
// wide. Text with no separator stays on one line, cut in the middle so both ends remain readable.
QStringList AccountRow::sublineLines(const QString& subline, const QFontMetricsF& metrics,
                                     qreal width)
{
    // Rounding down errs towards cutting: text 100.4 wide in a width of 100.9 counts as too long.
    // A negative width becomes zero.
    const int room = std::max(0, static_cast<int>(std::floor(width)));
    if (metrics.horizontalAdvance(subline) <= room) {
        return {subline};
    }
    const QString separator = u" \u00B7 "_s;
    const qsizetype cut = subline.lastIndexOf(separator);
    if (cut < 0) {
        return {metrics.elidedText(subline, Qt::ElideMiddle, room)};
    }
    // The separator itself is dropped, as the line break takes its place.
    return {metrics.elidedText(subline.left(cut), Qt::ElideMiddle, room),
            metrics.elidedText(subline.mid(cut + separator.size()), Qt::ElideRight, room)};
}

void AccountRow::setActive(bool active)
{
    m_active = active;
    m_gear->setColor(active ? OVNColor::coral() : OVNColor::ink());
    update();
}

void AccountRow::paintEvent(QPaintEvent*)
{
    paintSelection(this, m_active || m_hover, m_active, 8);
    QPainter painter(this);
    // Drawn after the selection, so the dividing line stays visible across the top when the row is
    // filled.
    painter.fillRect(QRectF(0, 0, width(), 1), OVNColor::line().resolved());
}

void AccountRow::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AccountRow::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

UpdateCard::UpdateCard(const QString& title, const QString& buttonLabel, const QString& hint,
                       QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    // An empty spacer that is hidden at first. Hidden widgets take no room in a layout, so showing
    // it makes the card 44 pixels plus one spacing taller and moves the title down.
    m_hintRoom = new QWidget(this);
    m_hintRoom->setFixedHeight(44);
    m_hintRoom->hide();
    column->addWidget(m_hintRoom);
    m_title = new OVNLabel(title, OVNType::arial(12.5, QFont::Bold), OVNColor::ink(), this);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* restart = new OVNPrimaryButton(buttonLabel, true, false, this);
    m_action = restart;
    buttons->addWidget(restart);
    auto* later = new PlainTextButton(u"Later"_s, this);
    m_later = later;
    buttons->addWidget(later);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // The hint lies over the room the pointer opens above the title.
    m_hint = new OVNLabel(hint, OVNType::arial(11.5), OVNColor::muted(), this);
    m_hint->setWordWrap(true);
    m_hint->hide();
    connect(m_action, &QAbstractButton::clicked, this, &UpdateCard::action);
    connect(m_later, &QAbstractButton::clicked, this, &UpdateCard::later);
}

// The hint is outside the layout and must be placed by hand on each showing. Only the card's
// height changes on hover, so the width read here is still right. In the sidebar the card grows
// upwards into the stretch above it while that has room, which keeps the pointer inside.
void UpdateCard::setHover(bool hover)
{
    m_hintRoom->setVisible(hover);
    m_hint->setVisible(hover);
    if (hover) {
        m_hint->setGeometry(14, 14, width() - 28, 44);
        m_hint->raise();
    }
}

void UpdateCard::enterEvent(QEnterEvent* event)
{
    setHover(true);
    QWidget::enterEvent(event);
}

void UpdateCard::leaveEvent(QEvent* event)
{
    setHover(false);
    QWidget::leaveEvent(event);
}

void UpdateCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it is drawn sharp and
    // not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    painter.fillPath(shape, OVNColor::surface().resolved());
    // The clip is for the coral strip only. It is undone before the outline is drawn, as it would
    // cut away the outer half of that stroke.
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(QRectF(0, 0, width(), 2), OVNColor::coral().resolved());
    painter.restore();
    painter.setPen(QPen(OVNColor::line().resolved(), 1));
    painter.drawPath(shape);
}

AppSidebar::AppSidebar(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(32);
    // The portal address is read at click time, and without an address or an opener the click does
    // nothing.
    m_logo = new LogoView(
        [this] {
            if (m_inputs.portal && m_inputs.openURL) {
                m_inputs.openURL(*m_inputs.portal);
            }
        },
        this);
    column->addWidget(m_logo);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(12, 0, 12, 8);
    list->setSpacing(2);
    // Captures by reference are fine for this helper, which is used only within the constructor.
    // The click handler outlives it and so copies the screen value.
    auto add = [&](const QString& icon, bool kestrel, const QString& label, AppScreen screen) {
        auto* item = new NavItem(icon, kestrel, label, screen, this);
        connect(item, &NavItem::clicked, this, [this, screen] { Q_EMIT screenChosen(screen); });
        m_items.append(item);
        list->addWidget(item);
        return item;
    };
    add(QString(), true, u"Kestrel"_s, AppScreen::chat);
    add(u"bell"_s, false, u"Notifications"_s, AppScreen::alerts)->setBadge(m_inputs.unreadAlerts);
    add(u"laptopcomputer"_s, false, u"This device"_s, AppScreen::device);
    // The role is read only here, so a later change of role needs a new sidebar.
    if (m_inputs.role == AppRole::companyAdmin) {
        auto* header = new OVNLabel(u"COMPANY"_s, OVNType::arial(12, QFont::Bold, 1.44),
                                    OVNColor::muted(), this);
        header->setContentsMargins(12, 20, 12, 6);
        list->addWidget(header);
        add(u"person.2"_s, false, u"Users"_s, AppScreen::employees);
        add(u"square.grid.2x2"_s, false, u"All devices"_s, AppScreen::fleet);
    }
    column->addLayout(list);
    column->addStretch(1);

    m_updateBox = new QVBoxLayout;
    m_updateBox->setContentsMargins(12, 8, 12, 0);
    column->addLayout(m_updateBox);

    auto* accountBox = new QVBoxLayout;
    accountBox->setContentsMargins(12, 12, 12, 12);
    m_account = new AccountRow(m_inputs.userInitials, m_inputs.userName, m_inputs.userSubline,
                               m_inputs.userPhotoURL, this);
    connect(m_account, &AccountRow::clicked, this,
            [this] { Q_EMIT screenChosen(AppScreen::settings); });
    accountBox->addWidget(m_account);
    column->addLayout(accountBox);
    // These two calls come last: the first needs the items and the account row, the second the box
    // that holds the card.
    setScreen(m_inputs.screen);
    refreshUpdate();
}

// Call this whenever the ready version may have changed. The same version keeps the existing card,
// a different one replaces it, and none removes it; a missing callback counts as none.
void AppSidebar::refreshUpdate()
{
    const std::optional<QString> version =
        m_inputs.readyUpdateVersion ? m_inputs.readyUpdateVersion() : std::nullopt;
    if (m_updateCard && version && *version == m_updateShown) {
        return;
    }
    delete m_updateCard;
    m_updateCard = nullptr;
    m_updateShown.clear();
    // Without a card the top margin is dropped too, so the empty box takes no height.
    m_updateBox->setContentsMargins(12, version ? 8 : 0, 12, 0);
    if (!version) {
        return;
    }
    m_updateShown = *version;
    m_updateCard =
        new UpdateCard(u"Olvane "_s + *version + u" is ready"_s, u"Restart now"_s,
                       u"Otherwise it installs next time Olvane quits, or within a day."_s, this);
    connect(m_updateCard, &UpdateCard::action, this, [this] {
        if (m_inputs.installUpdateNow) {
            m_inputs.installUpdateNow();
        }
    });
    connect(m_updateCard, &UpdateCard::later, this, [this] {
        if (m_inputs.dismissUpdate) {
            m_inputs.dismissUpdate();
        }
    });
    m_updateBox->addWidget(m_updateCard);
}

// Settings has no item in the list, so choosing it clears every item and marks the account row
// instead. A screen with no item here, such as the fleet for someone who is not a company admin,
// leaves nothing marked.
void AppSidebar::setScreen(AppScreen screen)
{
    m_inputs.screen = screen;
    for (NavItem* item : std::as_const(m_items)) {
        item->setCurrent(item->screen() == screen);
    }
    m_account->setActive(screen == AppScreen::settings);
}

void AppSidebar::setUnreadAlerts(qint64 count)
{
    m_inputs.unreadAlerts = count;
    for (NavItem* item : std::as_const(m_items)) {
        if (item->screen() == AppScreen::alerts) {
            item->setBadge(count);
        }
    }
}

void AppSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::canvas().resolved());
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), OVNColor::line().resolved());
}

} // namespace olvane
