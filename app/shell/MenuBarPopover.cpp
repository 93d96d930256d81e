// The tray icon's popover: the model from its facts, the widgets and the actions.
#include "app/shell/MenuBarPopover.h"

#include "app/agentlink/AgentManager.h"
#include "app/core/OlvaneApp.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNType.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/ComplianceService.h"
#include "app/monitoring/ComplianceTally.h"
#include "app/monitoring/LegacyControlMap.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/shell/AppSettingsScreen.h"
#include "app/shell/OlvaneShell.h"
#include "app/signin/AgentLink.h"
#include "app/signin/SignInService.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QSysInfo>
#include <QVBoxLayout>

namespace olvane {

using namespace Qt::StringLiterals;

// Turns one snapshot of facts into the texts, tones and rows that rebuild() draws. It reads
// nothing but its argument, so the same facts give the same model. The rows are shown in the order
// they are appended here.
MenuBarPopoverModel menuBarPopoverModel(const MenuBarPopoverFacts& facts)
{
    MenuBarPopoverModel model;
    model.subtitle = facts.signedIn ? facts.computerName : u"Signed out"_s;
    // Being signed out wins over the enrolment: an approved status still gives the neutral "Signed
    // out" badge, and the subtitle drops the computer's name.
    if (!facts.signedIn) {
        model.badgeLabel = u"Signed out"_s;
        model.badgeTone = MenuBarBadgeTone::neutral;
    } else {
        using S = OlvaneAuthService::EnrollmentStatus;
        switch (facts.enrollment) {
        case S::approved:
            model.badgeLabel = u"Enrolled"_s;
            model.badgeTone = MenuBarBadgeTone::ok;
            break;
        case S::pending:
            model.badgeLabel = u"Pending"_s;
            model.badgeTone = MenuBarBadgeTone::warn;
            break;
        case S::rejected:
            model.badgeLabel = u"Declined"_s;
            model.badgeTone = MenuBarBadgeTone::err;
            break;
        case S::notRequested:
            model.badgeLabel = u"Not enrolled"_s;
            model.badgeTone = MenuBarBadgeTone::neutral;
            break;
        }
    }

    model.showsCompliance = facts.complianceActive;
    if (model.showsCompliance) {
        // Until the compliance service is connected the summary reads as before any scan.
        const MenuBarCompliance figures = facts.compliance.value_or(MenuBarCompliance{});
        // A dash stands in while nothing has been judged, so an empty tally is not shown as a
        // result.
        model.complianceValue = figures.judged > 0 ? figures.passCountText : u"\u2014"_s;
        // The order of the cases matters. With 12 judged, 2 needing attention and a headline
        // title, the title shows with the attention mark. With 12 judged and 0 needing attention,
        // the title is passed over and the all-clear text shows, or the headline if there is none.
        // With 0 judged, the line says whether a scan is running.
        if (figures.headlineTitle && figures.attention > 0) {
            model.complianceLine = *figures.headlineTitle;
            model.needsAttention = true;
        } else if (figures.judged <= 0) {
            model.complianceLine =
                facts.complianceSyncing ? u"Scanning\u2026"_s : u"No scan has run yet"_s;
        } else {
            model.complianceLine = figures.allClearText.value_or(figures.headline);
        }
    }

    model.rows.append(
        {u"chat"_s, u"kestrel"_s, u"Kestrel"_s, std::nullopt, MenuBarAction::openChat});
    // The count is set from 1 upwards; at zero it stays empty, and rebuild() then draws no badge.
    model.rows.append({u"alerts"_s, u"bell"_s, u"Notifications"_s,
                       facts.unreadCount >= 1 ? std::optional(facts.unreadCount) : std::nullopt,
                       MenuBarAction::openAlerts});
    model.rows.append({u"checkin"_s, u"arrow.clockwise"_s,
                       facts.reportSending ? u"Checking in\u2026"_s : u"Check in now"_s,
                       std::nullopt, MenuBarAction::checkIn});
    // A version that is ready takes the row over, whatever a check is doing and whether or not the
    // agent runs. With no such version and no running agent there is no update row at all, so an
    // update note has nowhere to show.
    if (facts.readyUpdateVersion) {
        model.rows.append({u"update"_s, u"arrow.down.circle"_s,
                           u"Restart to update to "_s + *facts.readyUpdateVersion, std::nullopt,
                           MenuBarAction::installUpdate});
    } else if (facts.agentRunning) {
        // A running check hides an earlier "up to date" answer, so the two titles cannot compete.
        const QString title = facts.updateChecking ? u"Checking for updates\u2026"_s
                              : facts.upToDate     ? u"Olvane is up to date"_s
                                                   : u"Check for updates"_s;
        model.rows.append({u"update"_s, u"arrow.down.circle"_s, title, std::nullopt,
                           MenuBarAction::checkForUpdates, facts.updateNote});
    }
    model.rows.append({u"open"_s, u"arrow.up.right.square"_s, u"Open Olvane"_s, std::nullopt,
                       MenuBarAction::openMain});
    // The label follows the same login-item state that trigger() tests for closeOrQuit; change the
    // two together, or the button will say one thing and do another.
    model.closeLabel = facts.loginItemEnabled ? u"Close"_s : u"Quit"_s;
    return model;
}

namespace {

// Shared by two cases: a request that got no answer, and a refusal when the agent has no status to
// explain it.
const QString kAgentSilent = QStringLiteral("The Olvane background agent isn't responding.");

/// Why the agent runs no update check, from its status; nothing while it is busy with an update,
/// whose phase the row shows.
std::optional<QString> updateRefusalText(const std::optional<AgentUpdateStatus>& update)
{
    using Phase = AgentUpdateStatus::Phase;
    if (!update) {
        return kAgentSilent;
    }
    // Disabled and failed borrow the settings screen's wording, so both places give the same
    // reason. Idle carries no reason of its own and falls out of the switch to the general
    // sentence.
    switch (update->phase) {
    case Phase::disabled:
    case Phase::failed:
        return AppSettingsScreen::updatesText(update, QDateTime());
    case Phase::checking:
    case Phase::downloading:
    case Phase::readyToInstall:
    case Phase::installing:
        return std::nullopt;
    case Phase::idle:
        break;
    }
    return u"Olvane couldn't check for updates. Try again later."_s;
}

OVNTone toneOf(MenuBarBadgeTone tone)
{
    // Neutral leaves the switch for the final return, which also covers a value outside the
    // enumerators.
    switch (tone) {
    case MenuBarBadgeTone::ok:
        return OVNTone::ok;
    case MenuBarBadgeTone::warn:
        return OVNTone::warn;
    case MenuBarBadgeTone::err:
        return OVNTone::err;
    case MenuBarBadgeTone::neutral:
        break;
    }
    return OVNTone::neutral;
}

// Lets an input be left unset: an empty function yields the fallback instead of throwing when
// called. The fallback is an ordinary argument, so it is evaluated even when the reader is used.
template <typename T>
T readOr(const std::function<T()>& reader, T fallback)
{
    return reader ? reader() : fallback;
}

/// A clickable strip: the whole rectangle takes clicks and hover.
class PopoverClickable : public QWidget
{
public:
    PopoverClickable(std::function<void()> onClick, bool highlights, QWidget* parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
        , m_highlights(highlights)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }
    bool hovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release counts as a click only with the left button and inside the strip, so a press
        // that is dragged off the strip does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_onClick) {
            // The click may close and rebuild the popover, so the handler runs last.
            const std::function<void()> onClick = m_onClick;
            // The local copy keeps the function alive should the call destroy this widget, so no
            // member may be touched after this line.
            onClick();
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        // Without highlighting nothing is painted, and the popover's own surface shows through.
        // The footer buttons use this.
        if (!m_highlights) {
            return;
        }
        QPainter painter(this);
        painter.fillRect(rect(), (m_hovered ? OVNColor::canvas() : OVNColor::surface()).resolved());
    }

private:
    std::function<void()> m_onClick;
    bool m_highlights;
    bool m_hovered = false;
};

/// The unread count on a coral capsule.
class PopoverCountBadge : public QWidget
{
public:
    PopoverCountBadge(int count, QWidget* parent)
        : QWidget(parent)
        , m_text(QString::number(count))
    {
        // The font here must match the one in paintEvent(), or the number may not fit. A text 12.3
        // wide gives 22.3, rounded up to 23; a single narrow digit falls back to the minimum of
        // 18, equal to the height.
        const QFontMetricsF metrics(OVNType::arial(10.5, QFont::Bold));
        setFixedSize(std::max(18, qCeil(metrics.horizontalAdvance(m_text) + 10)), 18);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(OVNColor::coral().resolved());
        // The radius is half the fixed height of 18, which makes the ends full half circles and
        // the narrowest badge a circle.
        painter.drawRoundedRect(QRectF(rect()), 9, 9);
        painter.setPen(Qt::white);
        painter.setFont(OVNType::arial(10.5, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

/// The header's shield on its soft coral tile.
QWidget* popoverIconTile(QWidget* parent)
{
    auto* tile = new OVNRoundedPanel(OVNColor::coralSoft(), 8, parent);
    tile->setFixedSize(32, 32);
    auto* layout = new QHBoxLayout(tile);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new OVNIconView(OVNIcon("shield.checkerboard"), 16, QFont::Medium, tile);
    icon->setColor(OVNColor::coral());
    layout->addWidget(icon, 0, Qt::AlignCenter);
    return tile;
}

} // namespace

// Qt::Popup lets Qt close the widget on a click outside it, without going through closePopover();
// that is why the state of an update check is cleared in hideEvent(). The inputs must be stored
// before rebuild() runs, since it reads them through facts(). Building here also means rowWidget()
// finds rows before the first opening.
MenuBarPopover::MenuBarPopover(MenuBarPopoverInputs inputs, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_inputs(std::move(inputs))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(u"MenuBarPopover"_s);
    // Leaves the corners outside the rounded shape drawn by paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    rebuild();
}

MenuBarPopover::~MenuBarPopover()
{
    // A load still waiting for the platform would otherwise keep its requests, and itself, alive
    // after everything it reports to is gone.
    m_inboxLoads.cancel();
}

// Reads the inputs anew on each call and mixes in what the popover itself remembers: the last
// enrolment read, the state of an update check it asked for, and a failed install's message.
MenuBarPopoverFacts MenuBarPopover::facts() const
{
    MenuBarPopoverFacts facts;
    facts.signedIn = readOr(m_inputs.signedIn, false);
    facts.computerName = readOr(m_inputs.computerName, QSysInfo::machineHostName());
    // A status fetched by loadEnrollment() takes precedence over the direct reader. With neither,
    // as with the live inputs until their first read lands, the badge counts as not requested.
    facts.enrollment = m_enrollment.value_or(
        readOr(m_inputs.enrollment, OlvaneAuthService::EnrollmentStatus::notRequested));
    facts.complianceActive = readOr(m_inputs.complianceActive, false);
    facts.compliance = readOr(m_inputs.compliance, std::optional<MenuBarCompliance>());
    facts.complianceSyncing = readOr(m_inputs.complianceSyncing, false);
    facts.reportSending = readOr(m_inputs.reportSending, false);
    facts.unreadCount = readOr(m_inputs.unreadCount, 0);
    facts.agentRunning = readOr(m_inputs.agentRunning, false);
    facts.readyUpdateVersion = readOr(m_inputs.readyUpdateVersion, std::optional<QString>());
    const std::optional<AgentUpdateStatus> update =
        readOr(m_inputs.updateStatus, std::optional<AgentUpdateStatus>());
    facts.updateChecking = update && update->phase == AgentUpdateStatus::Phase::checking;
    // The outer optional says an ask is pending; the inner one is the agent's last check before
    // it, empty if there was none. Asked at a last check of 10:00, a status still saying 10:00
    // means waiting, and 10:05 means answered. With an empty inner value, the first recorded check
    // is the answer.
    if (m_updateAskedAfter && update) {
        // The agent has answered once it records a check newer than the one before the ask.
        const bool answered = update->lastChecked &&
                              (!*m_updateAskedAfter || *update->lastChecked > **m_updateAskedAfter);
        // The row keeps saying that it is checking between the ask and the recorded answer, even
        // while the agent's phase is not yet checking.
        facts.updateChecking = facts.updateChecking || !answered;
        facts.upToDate = answered && update->phase == AgentUpdateStatus::Phase::idle;
    }
    // Silence is tested first, because then there is no refusal from the agent to explain.
    if (m_updateUnanswered) {
        facts.updateNote = kAgentSilent;
    } else if (m_updateRefused) {
        facts.updateNote = updateRefusalText(update);
    }
    facts.loginItemEnabled = readOr(m_inputs.loginItemEnabled, false);
    facts.failure = m_failure;
    return facts;
}

void MenuBarPopover::refresh()
{
    rebuild();
}

// Replaces the whole widget tree instead of updating it, so pointers from rowWidget() or
// footerButton() must not be kept across a call.
void MenuBarPopover::rebuild()
{
    // The old tree is hidden at once so the layout passes over it, but deleted later: a rebuild
    // often starts from a click on one of its own strips, whose handler is still on the stack.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // One snapshot feeds the whole model, so the badge, the rows and the footer describe the same
    // moment.
    const MenuBarPopoverFacts current = facts();
    const MenuBarPopoverModel model = menuBarPopoverModel(current);
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_content);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    headerRow->setSpacing(10);
    headerRow->addWidget(popoverIconTile(header), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        new OVNLabel(u"Olvane"_s, OVNType::arial(13, QFont::Bold), OVNColor::ink(), header));
    auto* subtitle = new OVNLabel(model.subtitle, OVNType::arial(11.5), OVNColor::muted(), header);
    subtitle->setElideMode(Qt::ElideRight);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    headerRow->addWidget(new OVNBadge(model.badgeLabel, toneOf(model.badgeTone), header), 0,
                         Qt::AlignVCenter);
    column->addWidget(header);
    column->addWidget(new OVNLine(m_content));

    if (model.showsCompliance) {
        auto* section = new QWidget(m_content);
        auto* lines = new QVBoxLayout(section);
        lines->setContentsMargins(16, 12, 16, 12);
        lines->setSpacing(6);
        auto* first = new QHBoxLayout;
        first->addWidget(new OVNLabel(u"Compliance"_s, OVNType::arial(12, QFont::Bold),
                                      OVNColor::ink(), section));
        first->addStretch(1);
        first->addWidget(new OVNLabel(model.complianceValue, OVNType::arial(12, QFont::Bold),
                                      OVNColor::ink(), section));
        lines->addLayout(first);
        auto* second = new QHBoxLayout;
        auto* line =
            new OVNLabel(model.complianceLine, OVNType::arial(12), OVNColor::muted(), section);
        line->setElideMode(Qt::ElideRight);
        second->addWidget(line, 1);
        if (model.needsAttention) {
            second->addWidget(new OVNLabel(u"Needs attention"_s, OVNType::arial(12, QFont::Bold),
                                           OVNColor::warn(), section));
        }
        lines->addLayout(second);
        column->addWidget(section);
        column->addWidget(new OVNLine(m_content));
    }

    // The message comes straight from the member, outside the model. The object name is what
    // shownFailure() looks for.
    if (m_failure) {
        auto* failure = new OVNLabel(*m_failure, OVNType::arial(12), OVNColor::err(), m_content);
        failure->setWordWrap(true);
        failure->setContentsMargins(16, 10, 16, 0);
        failure->setObjectName(u"failure"_s);
        column->addWidget(failure);
    }

    for (const MenuBarRow& row : model.rows) {
        // Copied out of the row because the click handler outlives the local model. Capturing this
        // is fine for the strip's lifetime, as the strip is a descendant of the popover.
        const MenuBarAction action = row.action;
        auto* strip = new PopoverClickable([this, action] { trigger(action); }, true, m_content);
        // The row's id becomes the object name by which rowWidget() finds the strip, so ids must
        // stay unique within the content, footer names included.
        strip->setObjectName(row.id);
        strip->setAccessibleName(row.title);
        auto* line = new QHBoxLayout(strip);
        line->setContentsMargins(16, 10, 16, 10);
        line->setSpacing(10);
        auto* icon =
            new OVNIconView(row.icon == u"kestrel"_s ? OVNIcon::kestrel() : OVNIcon(row.icon), 14,
                            QFont::Medium, strip);
        icon->setColor(OVNColor::muted());
        icon->setFixedWidth(20);
        // Beside a note the icon stays at the top, level with the title; otherwise it fills the
        // row's height.
        line->addWidget(icon, 0, row.note ? Qt::Alignment(Qt::AlignTop) : Qt::Alignment());
        if (row.note) {
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(new OVNLabel(row.title, OVNType::arial(13), OVNColor::ink(), strip));
            auto* note = new OVNLabel(*row.note, OVNType::arial(11.5), OVNColor::muted(), strip);
            note->setWordWrap(true);
            note->setObjectName(u"note"_s);
            // Its lines at the width beside the icon, so the row is as tall as they are.
            const int width = kWidth - 16 - 16 - 20 - 10;
            // The width left is the popover's minus two side margins of 16, the icon's 20 and the
            // spacing of 10, which is 62 in all: a width of 300 would leave 238. Change these
            // numbers together with the margins, icon width and spacing set above.
            note->setFixedSize(width, note->heightForWidth(width));
            texts->addWidget(note);
            line->addLayout(texts, 1);
        } else {
            line->addWidget(new OVNLabel(row.title, OVNType::arial(13), OVNColor::ink(), strip), 1);
        }
        if (row.count) {
            line->addWidget(new PopoverCountBadge(*row.count, strip));
        }
        column->addWidget(strip);
    }
    column->addWidget(new OVNLine(m_content));

    auto* footer = new QWidget(m_content);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 10, 16, 10);
    // Footer buttons go through trigger() like the rows, but without the hover highlight.
    const auto footerButton = [this, footer](const QString& text, MenuBarAction action,
                                             const QString& name) {
        auto* button = new PopoverClickable([this, action] { trigger(action); }, false, footer);
        button->setObjectName(name);
        button->setAccessibleName(text);
        auto* inner = new QHBoxLayout(button);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(new OVNLabel(text, OVNType::arial(12), OVNColor::muted(), button));
        return button;
    };
    footerRow->addWidget(
        footerButton(u"Settings\u2026"_s, MenuBarAction::openSettings, u"settings"_s));
    footerRow->addStretch(1);
    footerRow->addWidget(footerButton(model.closeLabel, MenuBarAction::closeOrQuit, u"close"_s));
    column->addWidget(footer);

    m_column->addWidget(m_content);
    // Wrapped lines take their height at the popover's width.
    resize(kWidth, m_column->hasHeightForWidth() ? m_column->heightForWidth(kWidth)
                                                 : m_column->sizeHint().height());
}

// Searches the current content, not the popover: after a rebuild the old tree is still a child of
// the popover until its deferred deletion and holds widgets with the same names.
QWidget* MenuBarPopover::rowWidget(const QString& id) const
{
    return m_content ? m_content->findChild<QWidget*>(id) : nullptr;
}

// Reads the label on display rather than the stored message, so it reports what the last rebuild
// really drew.
std::optional<QString> MenuBarPopover::shownFailure() const
{
    auto* label = m_content ? m_content->findChild<OVNLabel*>(u"failure"_s) : nullptr;
    if (!label) {
        return std::nullopt;
    }
    return label->text();
}

QWidget* MenuBarPopover::footerButton(int index) const
{
    // Index 0 is the settings button; every other index means the close button.
    return rowWidget(index == 0 ? u"settings"_s : u"close"_s);
}

// The rebuild comes before the placement because the placement needs the new size. The anchor is
// remembered so that a failed install can reopen the popover in the same spot.
void MenuBarPopover::popUpAt(QPoint anchor)
{
    m_anchor = anchor;
    rebuild();
    QRect area;
    // No screen contains an anchor that lies outside all of them; the primary screen then sets the
    // limits. With no screen either, the area stays invalid and the popover is simply centred
    // under the anchor, unclamped.
    if (QScreen* screen = QGuiApplication::screenAt(anchor)) {
        area = screen->availableGeometry();
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
        area = primary->availableGeometry();
    }
    const QPoint topLeft = area.isValid() ? placement(anchor, size(), area)
                                          : QPoint(anchor.x() - width() / 2, anchor.y());
    move(topLeft);
    show();
    // Started after show(), so the popover opens at once with what is known, and a result that
    // changes the badge finds it visible and redraws it.
    loadEnrollment();
    // Asked only when signed in. The token ties the load to the popover, whose destructor cancels
    // it.
    if (m_inputs.refreshInbox && m_inputs.signedIn && m_inputs.signedIn()) {
        // The store publishes its new counts; the popover redraws on them.
        QCoro::connect(m_inputs.refreshInbox(m_inboxLoads.token()), this, [] {});
    }
    raise();
    activateWindow();
}

QPoint MenuBarPopover::placement(QPoint anchor, QSize size, QRect area)
{
    // A window flush with the screen's edge reads as cut off.
    const QRect inside =
        area.adjusted(kScreenMargin, kScreenMargin, -kScreenMargin, -kScreenMargin);
    // Centred on the anchor and level with it, but not above the inner area.
    QPoint topLeft(anchor.x() - size.width() / 2, std::max(anchor.y(), inside.top()));
    // QRect::right() is the last pixel inside, hence the + 1. If the inner area runs from x 10 to
    // 1909, a popover 300 wide anchored at 1900 would start at 1750 and is moved to 1910 - 300 =
    // 1610. The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires, when the popover is wider than the area.
    topLeft.setX(std::clamp(topLeft.x(), inside.left(),
                            std::max(inside.left(), inside.right() + 1 - size.width())));
    // With an inner bottom of 1069, an anchor at y 1075 and a height of 400, the lower edge would
    // be at 1475, past 1070. The popover then ends at min(1075, 1070) and starts at 670. One too
    // tall for the space keeps its top inside and runs over at the bottom.
    if (topLeft.y() + size.height() > inside.bottom() + 1) {
        // A tray at the bottom of the screen: open upwards.
        topLeft.setY(
            std::max(inside.top(), std::min(anchor.y(), inside.bottom() + 1) - size.height()));
    }
    return topLeft;
}

// Draws the rounded surface itself, because the translucent window has no background of its own.
void MenuBarPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, OVNColor::surface().resolved());
}

// Raising the ask number makes requestUpdateCheck() drop a reply that arrives after the popover
// was hidden.
void MenuBarPopover::hideEvent(QHideEvent* event)
{
    // However it closed, the next opening shows the agent's state alone.
    ++m_updateAsk;
    m_updateAskedAfter.reset();
    m_updateRefused = false;
    m_updateUnanswered = false;
    QFrame::hideEvent(event);
}

// The message goes first, so the next opening starts without it; hide() then leads to hideEvent(),
// which drops the state of the update check.
void MenuBarPopover::closePopover()
{
    m_failure.reset();
    hide();
}

// Each row and footer button ends here. Actions that lead elsewhere close the popover; those whose
// progress shows in a row leave it open and rebuild it.
void MenuBarPopover::trigger(MenuBarAction action)
{
    switch (action) {
    case MenuBarAction::openChat:
    case MenuBarAction::openAlerts:
    case MenuBarAction::openSettings:
    case MenuBarAction::openMain: {
        closePopover();
        // Stays empty for openMain, which asks for the window without choosing a screen.
        std::optional<AppScreen> screen;
        if (action == MenuBarAction::openChat) {
            screen = AppScreen::chat;
        } else if (action == MenuBarAction::openAlerts) {
            screen = AppScreen::alerts;
        } else if (action == MenuBarAction::openSettings) {
            screen = AppScreen::settings;
        }
        if (m_inputs.openMainWindow) {
            m_inputs.openMainWindow(screen);
        }
        return;
    }
    case MenuBarAction::checkIn:
        // Stays open: the row says "Checking in…" until the check-in is made.
        m_failure.reset();
        if (m_inputs.checkIn) {
            m_inputs.checkIn();
        }
        rebuild();
        return;
    case MenuBarAction::installUpdate:
        // Closing comes first because it clears the old message; a failure set by installUpdate()
        // afterwards must survive.
        closePopover();
        installUpdate();
        return;
    case MenuBarAction::checkForUpdates:
        // Stays open: the row follows the check until the agent answers it, or says at once
        // why no check runs.
        m_failure.reset();
        // The task starts running at once and sets its flags before it first waits, so the rebuild
        // that follows already shows the new state.
        requestUpdateCheck();
        rebuild();
        return;
    case MenuBarAction::closeOrQuit:
        // Read again at the click: the login item may have changed while the popover was open.
        if (readOr(m_inputs.loginItemEnabled, false)) {
            closePopover();
            // The process goes on after this: with the login item enabled, only the windows are
            // put away.
            if (m_inputs.hideMainWindows) {
                m_inputs.hideMainWindows();
            }
        } else if (m_inputs.quit) {
            m_inputs.quit();
        }
        return;
    }
}

// Fetches the enrolment without holding up the opening, and keeps it for later calls of facts().
QCoro::Task<> MenuBarPopover::loadEnrollment()
{
    if (!m_inputs.readEnrollment) {
        co_return;
    }
    QPointer<MenuBarPopover> self(this);
    // Copied into the coroutine, as the popover and its inputs may be destroyed while the read is
    // waiting.
    const auto read = m_inputs.readEnrollment;
    const OlvaneAuthService::EnrollmentStatus status = co_await read();
    // The QPointer has to be tested before any member is used after the wait. An unchanged status
    // needs no redraw; the first one differs from the empty optional and is therefore stored.
    if (!self || self->m_enrollment == status) {
        co_return;
    }
    self->m_enrollment = status;
    // A hidden popover just keeps the value, since popUpAt() rebuilds before it shows.
    if (self->isVisible()) {
        self->rebuild();
    }
}

// Records the starting point of the check, sends the request, then sorts out the reply. facts()
// turns these members into the row's title and note.
QCoro::Task<> MenuBarPopover::requestUpdateCheck()
{
    // The last check is read before the request goes out. If it were read after the reply, a quick
    // check could already be recorded, and the row would wait for a newer one.
    const std::optional<AgentUpdateStatus> update =
        readOr(m_inputs.updateStatus, std::optional<AgentUpdateStatus>());
    const std::optional<QDateTime> lastChecked = update ? update->lastChecked : std::nullopt;
    // Updates that are off run no check: said at once, not after the agent's answer.
    m_updateRefused = update && update->phase == AgentUpdateStatus::Phase::disabled;
    m_updateUnanswered = false;
    m_updateAskedAfter.reset();
    // The assignment sets the outer optional even when lastChecked is empty, so an agent that has
    // never checked still counts as asked.
    if (!m_updateRefused) {
        m_updateAskedAfter = lastChecked;
    }
    if (!m_inputs.checkForUpdates) {
        co_return;
    }
    QPointer<MenuBarPopover> self(this);
    // Numbers this ask. A later ask or a hide changes the member, and the comparison after the
    // wait then discards this reply.
    const quint64 ask = ++m_updateAsk;
    const auto request = m_inputs.checkForUpdates;
    const std::optional<bool> started = co_await request();
    if (!self || self->m_updateAsk != ask) {
        co_return;
    }
    // Three replies are possible. No value means the agent was silent; false means it runs no
    // check, and the note explains why; both end the waiting. True leaves the waiting in place
    // until facts() sees a newer check.
    if (!started) {
        self->m_updateUnanswered = true;
        self->m_updateAskedAfter.reset();
    } else if (!*started) {
        self->m_updateRefused = true;
        self->m_updateAskedAfter.reset();
    } else if (self->m_updateRefused) {
        // The agent started one after all: the row follows it.
        self->m_updateRefused = false;
        // The starting point was held back while updates looked disabled, so it is put in now,
        // with the time read before the request.
        self->m_updateAskedAfter = lastChecked;
    }
    if (self->isVisible()) {
        self->rebuild();
    }
}

// Sends the request with the popover already closed and brings it back only if there is a failure
// to report.
QCoro::Task<> MenuBarPopover::installUpdate()
{
    if (!m_inputs.installUpdate) {
        co_return;
    }
    QPointer<MenuBarPopover> self(this);
    const auto request = m_inputs.installUpdate;
    std::optional<QString> failure = co_await request();
    // No value means no failure was reported, so the popover stays closed.
    if (!self || !failure) {
        co_return;
    }
    // The popover closed before the request; it comes back to say why nothing happened.
    self->m_failure = failure->isEmpty() ? kUpdateFailed : *failure;
    // An unset anchor falls back to the mouse position. popUpAt() rebuilds, which is how the
    // stored message gets onto the screen.
    self->popUpAt(self->m_anchor.isNull() ? QCursor::pos() : self->m_anchor);
}

namespace {

/// The status kept by enrolment; not enrolled when the enrolment service cannot be made.
QCoro::Task<OlvaneAuthService::EnrollmentStatus> readStoredEnrollment(QPointer<OlvaneApp> owner)
{
    // The app may already be gone when the read starts; the answer is then the same as for a
    // missing service.
    if (!owner) {
        co_return OlvaneAuthService::EnrollmentStatus::notRequested;
    }
    // The shared_ptr is built on an empty owner: it points at the app's agent without sharing
    // ownership or deleting it, so the agent has to outlive the service's use of it.
    std::shared_ptr<OlvaneAuthService> service =
        OlvaneAuthService::create(OlvaneAuthService::Setup::live(
            std::shared_ptr<AgentLink>(std::shared_ptr<void>(), &owner->agent())));
    if (!service) {
        co_return OlvaneAuthService::EnrollmentStatus::notRequested;
    }
    const OlvaneAuthService::EnrollmentStatus status = co_await service->storedEnrollmentStatus();
    co_return status;
}

/// "Check in now": a report when this computer holds its credential, else the enrolment is
/// synced again; either way the stored status is read again afterwards.
QCoro::Task<> popoverCheckIn(QPointer<OlvaneApp> owner)
{
    if (!owner) {
        co_return;
    }
    std::shared_ptr<OlvaneAuthService> service =
        OlvaneAuthService::create(OlvaneAuthService::Setup::live(
            std::shared_ptr<AgentLink>(std::shared_ptr<void>(), &owner->agent())));
    if (!service) {
        co_return;
    }
    const bool credential = co_await service->hasDeviceCredential();
    // The app can be destroyed during the wait above, so the pointer is tested again before it is
    // used.
    if (!owner) {
        co_return;
    }
    // A computer with its credential only needs to report; the monitor may be absent, and then
    // nothing is sent.
    if (credential) {
        if (SystemMonitor* monitor = owner->monitor()) {
            monitor->reportNow();
        }
        co_return;
    }
    PlatformResult<QString> token = co_await owner->authService().accessToken({});
    if (token) {
        // A failure is dropped without a message: the badge reads the keychain again below.
        (void)co_await service->syncEnrollment(token.value(), std::nullopt, false, {});
    }
    // Posted whether or not there was a token or the sync worked, so listeners hear of the attempt
    // in each of these cases.
    EnrollmentNotice::shared().post();
}

QCoro::Task<> refreshInboxOf(QPointer<OlvaneApp> owner, CancellationToken cancel)
{
    // With the app gone the task just finishes, and the caller needs no special case.
    if (owner) {
        co_await owner->alertsStore().refresh(owner->makeClient(), std::move(cancel));
    }
}

} // namespace

// The tally and the headline are taken from the same merged list, so the title and the numbers
// cannot describe different sets of checks.
MenuBarCompliance menuBarCompliance(const QList<ComplianceCheck>& own,
                                    const QList<ComplianceCheck>& platformJudged,
                                    const LegacyControlEntries& legacy)
{
    const QList<ComplianceCheck> checks = replacingPlatformChecks(own, platformJudged);
    const ComplianceTally tally(checks, legacy);
    MenuBarCompliance figures;
    figures.judged = static_cast<int>(tally.judged());
    // Advice is taken off the sum of failures and warnings: 2 failing, 3 warnings and 1 advice
    // give 4. At zero the popover shows no attention mark, even if there is a headline check.
    figures.attention = static_cast<int>(tally.failing + tally.warnings - tally.advice);
    figures.passCountText = tally.passCountText();
    figures.allClearText = tally.allClearText();
    figures.headline = tally.headline();
    // Without a headline check the title stays empty, and the model moves on to its other lines.
    if (const std::optional<ComplianceCheck> headline = headlineComplianceCheck(checks, legacy)) {
        figures.headlineTitle = headline->title;
    }
    return figures;
}

// Connects the popover to the running app. The functions hold QPointers, not references, so one
// called after the app or shell is gone returns a neutral value or does nothing.
MenuBarPopoverInputs liveMenuBarInputs(OlvaneShell& shell)
{
    MenuBarPopoverInputs inputs;
    QPointer<OlvaneApp> owner(&shell.app());
    QPointer<OlvaneShell> scenes(&shell);
    inputs.signedIn = [owner] { return owner && owner->authService().isAuthenticated(); };
    inputs.computerName = [] { return QSysInfo::machineHostName(); };
    inputs.readEnrollment = [owner]() { return readStoredEnrollment(owner); };
    inputs.unreadCount = [owner] {
        return owner ? static_cast<int>(owner->alertsStore().counts().unread) : 0;
    };
    inputs.refreshInbox = [owner](CancellationToken cancel) {
        return refreshInboxOf(owner, std::move(cancel));
    };
    inputs.complianceActive = [] { return AgentManager::shared().complianceActive(); };
    inputs.compliance = [owner]() -> std::optional<MenuBarCompliance> {
        // No monitor gives no figures at all, which the model treats differently from figures with
        // nothing wrong.
        SystemMonitor* monitor = owner ? owner->monitor() : nullptr;
        if (!monitor) {
            return std::nullopt;
        }
        return menuBarCompliance(monitor->complianceChecks(), monitor->platformJudged(),
                                 LegacyControlMap::entries());
    };
    inputs.complianceSyncing = [owner] {
        return owner && owner->complianceService() && owner->complianceService()->isSyncing();
    };
    inputs.reportSending = [owner] {
        return owner && owner->monitor() &&
               owner->monitor()->reportStatus() == SystemMonitor::ReportStatus::sending;
    };
    // The returned task is not kept: the check-in runs on by itself, and the popover gets no
    // result from it.
    inputs.checkIn = [owner] { popoverCheckIn(owner); };
    inputs.agentRunning = [] { return AgentManager::shared().mode().isRunning(); };
    inputs.readyUpdateVersion = [] { return AgentManager::shared().readyUpdateVersion(); };
    inputs.updateStatus = [] { return AgentManager::shared().updateStatus(); };
    inputs.loginItemEnabled = [owner] {
        return owner && owner->loginItems().status() == LoginItems::Status::enabled;
    };
    inputs.openMainWindow = [owner](std::optional<AppScreen> screen) {
        if (!owner) {
            return;
        }
        // The screen is requested before the window is presented. Without one the router is left
        // as it was.
        if (screen) {
            owner->router().requested.set(*screen);
        }
        owner->presentMainWindow();
    };
    inputs.installUpdate = [] { return AgentManager::shared().installUpdateNowAnswered(); };
    inputs.checkForUpdates = [] { return AgentManager::shared().checkForUpdatesAnswered(); };
    inputs.hideMainWindows = [scenes] {
        if (!scenes) {
            return;
        }
        // Hidden, not closed: hide() sends no close event, so the windows' close handling does not
        // run.
        for (QWidget* window : scenes->mainWindowCandidates()) {
            window->hide();
        }
    };
    inputs.quit = [] { QCoreApplication::quit(); };
    return inputs;
}

} // namespace olvane
