/*
 * Builds the settings page and keeps its agent, update and test-tool rows in step with the
 * background agent. The constructor lays out the cards with provisional texts, then finds the
 * agent and calls showAgent(), which fills in the live values and runs again on each mode change.
 * Static functions turn states into wording and badge tones without touching widgets. Destructive
 * actions go through a confirmation dialog first. Uninstalling and resetting are coroutines that
 * may outlast the screen, so they check guarded pointers after waiting. The reset takes its steps
 * from resetParts, which the constructor fills.
 */
#include "app/shell/AppSettingsScreen.h"

#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNToggle.h"
#include "app/design/OVNType.h"
#include "app/monitor/SystemMonitor.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/PlatformDates.h"
#include "app/platform/ProfileRecords.h"
#include "app/shell/AppVersionFooter.h"
#include "app/shell/ContentView.h"
#include "app/signin/AgentLink.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "base/log/Console.h"
#include "shared/device/DeviceHelpers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Builds one row: title over description on the left, an optional control on the right. Callers
// that change the description later pass descriptionLabel to receive the label; the others leave
// it null.
QWidget* settingsRow(const QString& title, const QString& description, QWidget* trailing,
                     QWidget* parent, OVNLabel** descriptionLabel = nullptr)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new OVNLabel(title, OVNType::arial(13.5, QFont::Bold), OVNColor::ink(), row));
    auto* text = new OVNLabel(description, OVNType::arial(13), OVNColor::muted(), row);
    text->setWordWrap(true);
    texts->addWidget(text);
    if (descriptionLabel) {
        *descriptionLabel = text;
    }
    layout->addLayout(texts, 1);
    // Controls are created without a parent, and the row takes ownership of them here.
    if (trailing) {
        trailing->setParent(row);
        layout->addWidget(trailing, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
    return row;
}

OVNCard* card(const QString& title, const QList<QWidget*>& rows, QWidget* parent)
{
    auto* box = new OVNCard(parent);
    box->addWidget(new OVNCardHeader(title, std::nullopt, box));
    // The line goes above each row, the first included, where it separates the row from the
    // header.
    for (QWidget* row : rows) {
        box->addWidget(new OVNHairline(box));
        row->setParent(box);
        box->addWidget(row);
    }
    return box;
}

/// Whether a desktop notification server runs on the session bus.
bool notificationServerRuns()
{
    // There is no interface object without a session bus connection. The question is a blocking
    // call, asked once while the screen is built, so a server that starts later does not change
    // the badge of an open screen.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(u"org.freedesktop.Notifications"_s).value();
}

} // namespace

AppSettingsScreen::AppSettingsScreen(OlvaneApp& app, std::function<void()> onSignOut,
                                     QWidget* parent)
    : QScrollArea(parent)
    , m_app(app)
    , m_onSignOut(std::move(onSignOut))
{
    setObjectName(u"settings"_s);
    // Lets the page follow the width of the viewport, which the word-wrapped descriptions need to
    // break their lines.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(this);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, OVNColor::surface().resolved());
    page->setPalette(palette);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(new OVNEyebrow(u"Settings"_s, page));
    header->addWidget(new OVNLabel(u"Preferences"_s, OVNType::arial(28, QFont::Bold, -0.56),
                                   OVNColor::ink(), page));
    column->addLayout(header);

    // General.
    m_launchAtLogin = new OVNToggle;
    // The state is set before the signal is connected, so showing it does not count as a request
    // to change it. The other toggles on this page follow the same order.
    m_launchAtLogin->setChecked(m_app.loginItems().status() == LoginItems::Status::enabled);
    connect(m_launchAtLogin, &OVNToggle::toggled, this, &AppSettingsScreen::setLaunchAtLogin);
    m_showInMenuBar = new OVNToggle;
    m_showInMenuBar->setChecked(m_app.showInMenuBar());
    connect(m_showInMenuBar, &OVNToggle::toggled, this,
            [this](bool on) { m_app.setShowInMenuBar(on); });
    // The dash and the text "Checking…" are provisional; showAgent() replaces both at the end of
    // the constructor.
    m_agentBadge = new OVNBadge(u"\u2014"_s, OVNTone::neutral);
    QWidget* agentRow =
        settingsRow(u"Background agent"_s, u"Checking\u2026"_s, m_agentBadge, page, &m_agentText);
    m_checkNow = new OVNGhostButton(u"Check now"_s);
    m_restartNow = new OVNGhostButton(u"Restart now"_s);
    connect(m_checkNow, &OVNGhostButton::clicked, this, [this] {
        // m_agent is assigned further down, but the lambda reads it at the click. It stays null
        // when the app's agent link is not an AgentManager, and the click then does nothing.
        if (m_agent) {
            m_agent->checkForUpdates();
        }
    });
    connect(m_restartNow, &OVNGhostButton::clicked, this, [this] {
        if (m_agent) {
            m_agent->installUpdateNow();
        }
    });
    // No status and an invalid time give the "isn't running" sentence until showAgent() supplies
    // real values.
    QWidget* updatesRow = settingsRow(u"Updates"_s, updatesText(std::nullopt, QDateTime()),
                                      m_checkNow, page, &m_updatesText);
    // One of the two shows at a time, in the same place.
    m_restartNow->setParent(updatesRow);
    // The cast holds because settingsRow() gives each row a QHBoxLayout; a change of layout there
    // must be matched here and in the level status row.
    static_cast<QHBoxLayout*>(updatesRow->layout())
        ->addWidget(m_restartNow, 0, Qt::AlignVCenter | Qt::AlignRight);
    const auto [notificationsText, notificationsTone] =
        notificationsBadge(notificationServerRuns());
    QWidget* notificationsRow = settingsRow(
        u"Notifications"_s, u"Show notifications and approval requests on this desktop."_s,
        new OVNBadge(notificationsText, notificationsTone), page);
    column->addWidget(
        card(u"General"_s,
             {settingsRow(u"Launch at login"_s,
                          u"Keeps this computer reporting even if you never open the "
                          u"window."_s,
                          m_launchAtLogin, page),
              settingsRow(u"Show in tray"_s, u"Device status and quick actions, one click away."_s,
                          m_showInMenuBar, page),
              agentRow, updatesRow, notificationsRow},
             page));

    // Diagnostics and privacy.
    m_attachDiagnostics = new OVNToggle;
    // With nothing stored the switch starts on; a stored "off" is kept.
    m_attachDiagnostics->setChecked(
        m_app.defaults().boolValue(kAttachDiagnosticsKey).value_or(true));
    connect(m_attachDiagnostics, &OVNToggle::toggled, this,
            [this](bool on) { m_app.defaults().setBool(kAttachDiagnosticsKey, on); });
    column->addWidget(
        card(u"Diagnostics and privacy"_s,
             {settingsRow(
                 u"Attach this computer's check results to chat"_s,
                 u"When you describe a problem to Kestrel, or ask about this computer (like which "
                 u"monitor is plugged in), Olvane checks this computer first and sends what it "
                 u"finds with your message. Serial numbers, names, email addresses and "
                 u"network names are removed. You can always see exactly what was sent."_s,
                 m_attachDiagnostics, page)},
             page));

    // Account.
    const SignInService& auth = m_app.authService();
    const PlatformSession& session = m_app.platformSession();
    // The session may hold no record of the person. The email is then absent, and the name and the
    // line below it are worked out from what remains.
    const std::optional<QString> email =
        session.me() ? std::optional(session.me()->email) : std::nullopt;
    const QString name = ContentView::userName(auth.userName(), email);
    const QString subline = ContentView::userSubline(
        session.companyName(), session.me() ? session.me()->role : std::nullopt);
    auto* profile = new QWidget(page);
    auto* profileRow = new QHBoxLayout(profile);
    profileRow->setContentsMargins(16, 14, 16, 14);
    profileRow->setSpacing(12);
    profileRow->addWidget(
        new OVNAvatar(ContentView::userInitials(name), 36, auth.userProfilePicture(), profile));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(new OVNLabel(name, OVNType::arial(13, QFont::Bold), OVNColor::ink(), profile));
    names->addWidget(new OVNLabel(detailLine(email.value_or(u"\u2014"_s), subline),
                                  OVNType::arial(12), OVNColor::muted(), profile));
    profileRow->addLayout(names, 1);
    m_signOut = new OVNGhostButton(u"Sign out"_s, false, profile);
    connect(m_signOut, &OVNGhostButton::clicked, this, &AppSettingsScreen::confirmSignOut);
    profileRow->addWidget(m_signOut);
    QList<QWidget*> accountRows{profile};
    // Without a word for the plan the row is left out, so the card holds the profile alone.
    if (const std::optional<QString> plan = planWord(session.companyPlan())) {
        accountRows.append(settingsRow(
            u"Plan"_s, u"Your organisation's Olvane plan. It sets the level of support you get."_s,
            new OVNBadge(*plan, OVNTone::neutral), page));
    }
    column->addWidget(card(u"Account"_s, accountRows, page));

    // Advanced.
    m_reset = new OVNGhostButton(u"Reset"_s);
    // The click just opens the dialog. The outcome later appears in m_resetText, the description
    // of this row.
    connect(m_reset, &OVNGhostButton::clicked, this, &AppSettingsScreen::confirmReset);
    column->addWidget(
        card(u"Advanced"_s,
             {settingsRow(u"Reset device registration"_s,
                          u"Clears this computer's credentials. It re-enrolls the next "
                          u"time you sign in."_s,
                          m_reset, page, &m_resetText)},
             page));

    // Level (test).
    m_levelBadge = new OVNBadge(u"Not installed"_s, OVNTone::neutral);
    m_levelBusy = new QProgressBar;
    // An equal minimum and maximum make Qt draw a busy indicator without a percentage, as the
    // uninstall reports no progress.
    static_cast<QProgressBar*>(m_levelBusy)->setRange(0, 0);
    m_levelBusy->setFixedWidth(60);
    QWidget* levelStatusRow = settingsRow(u"Status"_s, QString(), m_levelBadge, page, &m_levelText);
    // Shares the right-hand place with the badge; showAgent() makes one of the two visible,
    // depending on m_levelBusyNow.
    m_levelBusy->setParent(levelStatusRow);
    static_cast<QHBoxLayout*>(levelStatusRow->layout())
        ->addWidget(m_levelBusy, 0, Qt::AlignVCenter | Qt::AlignRight);
    auto* uninstallRow = new QWidget(page);
    auto* uninstallLayout = new QHBoxLayout(uninstallRow);
    uninstallLayout->setContentsMargins(16, 14, 16, 14);
    uninstallLayout->setSpacing(10);
    m_uninstallLevel = new OVNGhostButton(u"Uninstall"_s, false, uninstallRow);
    connect(m_uninstallLevel, &OVNGhostButton::clicked, this,
            &AppSettingsScreen::confirmUninstallLevel);
    uninstallLayout->addWidget(m_uninstallLevel);
    uninstallLayout->addStretch(1);
    // Kept as a member because showAgent() hides the whole card unless the test tools are switched
    // on and the agent has delivered a status.
    m_levelCard = card(u"Level RMM (test)"_s, {levelStatusRow, uninstallRow}, page);
    column->addWidget(m_levelCard);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->addWidget(
        new OVNLabel(AppVersionFooter::versionText(), OVNType::arial(12), OVNColor::muted(), page));
    footer->addStretch(1);
    for (const auto& [label, address] :
         {std::pair{u"Privacy"_s, kPrivacyAddress}, std::pair{u"Terms"_s, kTermsAddress}}) {
        auto* link = new OVNGhostButton(label, true, page);
        // The address gets a capture of its own by copy: the loop variable is long gone when the
        // link is clicked.
        connect(link, &OVNGhostButton::clicked, this,
                [this, address = address] { openLink(address); });
        footer->addWidget(link);
    }
    column->addLayout(footer);
    m_linkAddress = new OVNLabel(QString(), OVNType::arial(12), OVNColor::muted(), page);
    m_linkAddress->setWordWrap(true);
    // Lets the person mark and copy the address by mouse when no browser opens.
    m_linkAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_linkAddress->hide();
    column->addWidget(m_linkAddress);
    column->addStretch(1);
    setWidget(page);

    // The app holds its agent through the AgentLink interface, and another implementation gives
    // null here. Code that uses m_agent must therefore test it, and no mode changes are observed
    // in that case.
    m_agent = dynamic_cast<AgentManager*>(&m_app.agent());
    if (m_agent) {
        connect(m_agent, &AgentManager::modeChanged, this, &AppSettingsScreen::showAgent);
    }
    // Has to follow both the cast and the creation of the widgets, since showAgent() writes to the
    // labels, buttons and badges without testing them for null.
    showAgent();

    // The reset steps capture the link and not the screen, so they can still run once the screen
    // is gone. The agent object itself must outlive them.
    AgentLink* link = &m_app.agent();
    resetParts.deviceID = [link]() -> std::optional<QString> {
        if (const auto* manager = dynamic_cast<const AgentManager*>(link)) {
            return manager->deviceID();
        }
        return std::nullopt;
    };
    resetParts.clearEnrolment = [link]() -> std::optional<QCoro::Task<>> {
        // The shared_ptr is built with an empty owner and merely points at the agent: the service
        // can use it like any other, but releasing it does not delete the app's agent.
        std::shared_ptr<OlvaneAuthService> service =
            OlvaneAuthService::create(OlvaneAuthService::Setup::live(
                std::shared_ptr<AgentLink>(std::shared_ptr<void>(), link)));
        if (!service) {
            return std::nullopt;
        }
        // The service is passed as a parameter because parameters are moved into the coroutine
        // frame and live until resetDevice() ends. A capture would live in the temporary lambda,
        // which is destroyed at the end of this statement.
        return [](std::shared_ptr<OlvaneAuthService> enrolment) -> QCoro::Task<> {
            co_await enrolment->resetDevice();
        }(std::move(service));
    };
    resetParts.record = [](std::optional<QString> deviceID) {
        AppEventQueue::shared().record(u"app_registration_reset"_s, AppEventOutcome::succeeded,
                                       std::nullopt, {}, std::nullopt, std::move(deviceID));
    };
}

// Without a subline the email stands alone, with no dangling separator. Without an email the
// caller passes a dash, giving for example "— · Admin".
QString AppSettingsScreen::detailLine(const QString& email, const QString& subline)
{
    return subline.isEmpty() ? email : email + u" \u00B7 "_s + subline;
}

std::pair<QString, OVNTone> AppSettingsScreen::notificationsBadge(bool serverRuns)
{
    if (serverRuns) {
        return {u"Allowed"_s, OVNTone::ok};
    }
    return {u"Off \u2014 this desktop has no notification service"_s, OVNTone::warn};
}

std::optional<QString> AppSettingsScreen::planWord(const std::optional<QString>& companyPlan)
{
    // Borrows the wording of Company::tierName() by filling in the tier alone, so the plan's name
    // is not spelled out a second time here.
    Company company;
    company.tier = companyPlan;
    return company.tierName();
}

// On success the switch already shows the right state. On failure the reason goes to the console,
// and the switch returns to what the system reports.
void AppSettingsScreen::setLaunchAtLogin(bool on)
{
    Result<void> changed = m_app.loginItems().setLaunchAtLogin(on);
    if (changed) {
        return;
    }
    Console::line(u"[Settings] \u26A0\uFE0F Launch-at-login change failed: "_s +
                  changed.error().message);
    // Putting the switch back is no new request of the person's.
    const QSignalBlocker quiet(m_launchAtLogin);
    // Reads the status again instead of inverting `on`, because a failed change does not prove
    // that the earlier state still holds. With signals on, a differing value would call this
    // method again.
    m_launchAtLogin->setChecked(m_app.loginItems().status() == LoginItems::Status::enabled);
}

AppSettingsScreen::AgentRow AppSettingsScreen::agentRow(const AgentManager::Mode& mode)
{
    using Kind = AgentManager::Mode::Kind;
    switch (mode.kind) {
    case Kind::running:
        // Running without a status has no version to show, so it leaves the switch and gets the
        // "Checking…" row, like an unknown mode.
        if (mode.status) {
            // Version 2.1 with uid 0 gives "Running for all users (v2.1, as root)."; any other uid
            // leaves out ", as root".
            return {u"Running for all users (v"_s + mode.status->version +
                        (mode.status->uid == 0 ? u", as root"_s : QString()) +
                        u"). Olvane keeps reporting when nobody's logged in."_s,
                    u"Running"_s, OVNTone::ok};
        }
        break;
    case Kind::unknown:
        break;
    case Kind::notResponding:
        // Its service is a system unit: no settings panel of this desktop switches it back on.
        return {u"Installed but not running. If its service is stopped, start it again "
                u"(systemctl start net.olvane.agent), or ask your IT team."_s,
                u"Not running"_s, OVNTone::warn};
    case Kind::notInstalled:
        return {u"Not installed. Install Olvane with the installer from olvane.com to keep it "
                u"reporting for every user."_s,
                u"Not installed"_s, OVNTone::neutral};
    }
    return {u"Checking\u2026"_s, u"\u2014"_s, OVNTone::neutral};
}

// Takes the current time as a parameter rather than reading a clock, so the same input gives the
// same sentence.
QString AppSettingsScreen::updatesText(const std::optional<AgentUpdateStatus>& update,
                                       const QDateTime& now)
{
    if (!update) {
        return u"Updates are installed by the background agent, which isn't running."_s;
    }
    const QString version = update->version.value_or(QString());
    // Needs a recorded check and a valid current time, otherwise it is empty. The text starts with
    // a space so that it can follow another sentence directly; the idle and failed phases append
    // it.
    const QString checked =
        update->lastChecked && now.isValid()
            ? u" Last checked "_s +
                  relativeTimeText(*update->lastChecked, now, mediumDateFormatter()) + u"."_s
            : QString();
    using Phase = AgentUpdateStatus::Phase;
    // There is no default branch, so the compiler can point out a phase added later that has no
    // sentence. The empty text after the switch covers values outside the enumeration.
    switch (update->phase) {
    case Phase::idle:
        return u"Olvane is up to date."_s + checked;
    case Phase::checking:
        return u"Checking for updates\u2026"_s;
    case Phase::downloading:
        return u"Downloading Olvane "_s + version + u"\u2026"_s;
    case Phase::readyToInstall:
        return u"Olvane "_s + version +
               u" is ready. It installs when Olvane next quits, or within a day."_s;
    case Phase::installing:
        return u"Installing Olvane "_s + version + u"\u2026"_s;
    case Phase::failed:
        return u"The last update check failed: "_s + update->message.value_or(u"unknown error"_s) +
               u"."_s + checked;
    case Phase::disabled:
        return u"Automatic updates are off for this copy of Olvane."_s;
    }
    return QString();
}

std::pair<QString, std::pair<QString, OVNTone>>
AppSettingsScreen::levelState(const LevelStatus& level)
{
    // Worked out first because each return below hands it on, whatever the phase. "Installed" is
    // tested before "running", so the badge cannot say "Running" for something reported as not
    // installed. The warning tone marks installed but stopped.
    const std::pair<QString, OVNTone> badge =
        !level.installed ? std::pair{u"Not installed"_s, OVNTone::neutral}
        : level.running  ? std::pair{u"Running"_s, OVNTone::ok}
                         : std::pair{u"Installed"_s, OVNTone::warn};
    // An operation under way takes precedence over the installed state, which may change before it
    // ends.
    switch (level.phase) {
    case LevelStatus::Phase::installing:
        return {u"Installing Level\u2026"_s, badge};
    case LevelStatus::Phase::uninstalling:
        return {u"Uninstalling Level\u2026"_s, badge};
    case LevelStatus::Phase::idle:
        break;
    }
    if (level.installed) {
        // With a version text of 1.4 this reads "Installed (1.4), running."; without one the
        // brackets disappear as well.
        const std::optional<QString> version = levelVersionText(level.version);
        return {u"Installed"_s + (version ? u" ("_s + *version + u")"_s : QString()) +
                    (level.running ? u", running."_s : u", not running."_s),
                badge};
    }
    // When nothing is installed, the result of the last operation is more telling than the plain
    // sentence, so it is shown if there is one.
    return {levelResultText(level.lastResult).value_or(u"Not installed."_s), badge};
}

// Recomputes the rows from the current state instead of applying a change, so it can be called at
// any time after construction. It runs at the end of the constructor, on modeChanged, and before
// and after an uninstall.
void AppSettingsScreen::showAgent()
{
    // Without an AgentManager just one fact is known, whether the agent runs. Running is then
    // shown as unknown, because there is no status to describe, and not running as not installed.
    const AgentManager::Mode mode = m_agent ? m_agent->mode()
                                    : m_app.agent().isRunning()
                                        ? AgentManager::Mode::unknown()
                                        : AgentManager::Mode::notInstalled();
    const AgentRow row = agentRow(mode);
    m_agentText->setText(row.description);
    m_agentBadge->setLabel(row.badge);
    m_agentBadge->setTone(row.tone);

    const std::optional<AgentUpdateStatus> update =
        m_agent ? m_agent->updateStatus() : std::nullopt;
    m_updatesText->setText(updatesText(update, m_app.clock()->wallNow()));
    // The two buttons get opposite visibility from this one value: "Restart now" for an update
    // that waits to be installed, "Check now" otherwise.
    const bool ready = update && update->phase == AgentUpdateStatus::Phase::readyToInstall;
    m_restartNow->setVisible(ready);
    m_checkNow->setVisible(!ready);
    // Stays disabled without an AgentManager, since a click would have nothing to ask.
    m_checkNow->setEnabled(m_agent && m_agent->canCheckForUpdates());

    // The test of mode.status also protects the block below, which dereferences it. The stored
    // flag defaults to false, so the card is hidden unless someone has set it.
    const bool levelShown = mode.isRunning() && mode.status &&
                            m_app.defaults().boolValue(kShowLevelTestToolsKey).value_or(false);
    m_levelCard->setVisible(levelShown);
    if (levelShown) {
        const auto [text, badge] = levelState(mode.status->level);
        // A message left by uninstallLevel() takes the place of the state text, while the badge
        // goes on following the reported state.
        m_levelText->setText(m_levelMessage.value_or(text));
        m_levelBadge->setLabel(badge.first);
        m_levelBadge->setTone(badge.second);
        m_levelBadge->setVisible(!m_levelBusyNow);
        m_levelBusy->setVisible(m_levelBusyNow);
        // Disabled during an uninstall, so that a second one cannot be asked for, and when there
        // is nothing to remove.
        m_uninstallLevel->setEnabled(!m_levelBusyNow && mode.status->level.installed);
    }
}

// Shows the address before asking the system to open it and ignores the result of that request, so
// the person has something to copy either way.
void AppSettingsScreen::openLink(const QString& address)
{
    // A browser that cannot start may still be reported as started: the address stays readable.
    m_linkAddress->setText(u"If no browser opened, copy the address: "_s + address);
    m_linkAddress->show();
    QDesktopServices::openUrl(QUrl(address));
}

void AppSettingsScreen::confirmSignOut()
{
    m_confirmation = OVNConfirmDialog::ask(
        u"Sign out of Olvane?"_s,
        u"Background reporting keeps running with the device credential; you'll sign in again "
        u"with your work Google or Microsoft 365 account."_s,
        u"Sign out"_s, this);
    // Nothing happens until the dialog reports a confirmation. What signing out involves is up to
    // the callback given to the constructor, which may be empty.
    connect(m_confirmation, &OVNConfirmDialog::confirmed, this, [this] {
        if (m_onSignOut) {
            m_onSignOut();
        }
    });
}

void AppSettingsScreen::confirmReset()
{
    m_confirmation = OVNConfirmDialog::ask(
        u"Reset this computer's registration?"_s,
        u"Clears the device credential and identifiers from the keyring. Reporting stops until "
        u"the computer re-enrolls."_s,
        u"Reset registration"_s, this);
    // The click handler cannot await, so the coroutine is handed to QCoro::connect with an empty
    // continuation. The screen as context concerns that continuation; the coroutine has to guard
    // its own use of the screen.
    connect(m_confirmation, &OVNConfirmDialog::confirmed, this,
            [this] { QCoro::connect(resetRegistration(), this, [] {}); });
}

void AppSettingsScreen::confirmUninstallLevel()
{
    m_confirmation = OVNConfirmDialog::ask(
        u"Uninstall Level from this computer?"_s,
        u"Removes the Level agent, its background service and its command-line tool."_s,
        u"Uninstall Level"_s, this);
    connect(m_confirmation, &OVNConfirmDialog::confirmed, this,
            [this] { QCoro::connect(uninstallLevel(), this, [] {}); });
}

QCoro::Task<> AppSettingsScreen::uninstallLevel()
{
    // The busy flag is tested here as well as on the button, because a dialog opened earlier can
    // still be confirmed while an uninstall is running.
    if (!m_agent || m_levelBusyNow) {
        co_return;
    }
    // The screen can be destroyed during the await. self then becomes null, and no member may be
    // touched before it has been tested.
    QPointer<AppSettingsScreen> self(this);
    QPointer<AgentManager> agent(m_agent);
    // Flag and message are set before showAgent(), which reads both to swap the badge for the busy
    // bar and disable the button.
    m_levelBusyNow = true;
    m_levelMessage = u"Uninstalling Level\u2026"_s;
    showAgent();
    // No answer means success; otherwise the answer is the text to show. The argument is the
    // wording for an agent that does not respond.
    const std::optional<QString> answer =
        co_await agent->uninstallLevel(u"Background agent not responding"_s);
    if (!self) {
        co_return;
    }
    // Cleared before the rows are redrawn, so the badge comes back and the button follows the
    // installed state again.
    m_levelBusyNow = false;
    m_levelMessage = answer.value_or(u"Uninstalled Level."_s);
    showAgent();
}

QCoro::Task<> AppSettingsScreen::resetRegistration()
{
    QPointer<AppSettingsScreen> self(this);
    // Read before the clearing is set up: a QCoro task starts running when it is created, and
    // afterwards the id may be gone. The recorded event needs the id of the registration being
    // reset.
    const std::optional<QString> deviceID =
        resetParts.deviceID ? resetParts.deviceID() : std::nullopt;
    std::optional<QCoro::Task<>> clearing =
        resetParts.clearEnrolment ? resetParts.clearEnrolment() : std::nullopt;
    // Without a configured service nothing has been changed, so the row says so, no event is
    // recorded and the button stays usable.
    if (!clearing) {
        m_resetText->setText(kResetNotConfigured);
        co_return;
    }
    // An item the key ring keeps is skipped, not a failed reset: the sentence needs no wait.
    if (resetParts.record) {
        resetParts.record(deviceID);
    }
    // Blocks a second reset while this one runs; the button is enabled again at the very end.
    m_reset->setEnabled(false);
    m_resetText->setText(kResetDone);
    // Copied to a local before the await, because m_agent belongs to a screen that may no longer
    // exist afterwards.
    QPointer<AgentManager> agent(m_agent);
    co_await std::move(*clearing);
    // The agent holds the credential too, and would go on reporting as the old device.
    if (agent) {
        co_await agent->clearDeviceCredential();
        // Tested a second time because the agent, too, can be destroyed while its credential is
        // being cleared. The refresh comes after the clearing, so it sees the agent without the
        // old credential.
        if (agent) {
            co_await agent->refreshNow();
        }
    }
    // Posted whether or not the screen still exists, and after both clearing steps, so that
    // whoever listens does not act on a half-finished reset.
    EnrollmentNotice::shared().post();
    if (self) {
        m_reset->setEnabled(true);
    }
}

} // namespace olvane
