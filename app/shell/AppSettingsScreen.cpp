#include "app/shell/AppSettingsScreen.h"

#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNToggle.h"
#include "app/design/OVNType.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/ProfileRecords.h"
#include "app/shell/AppVersionFooter.h"
#include "app/shell/ContentView.h"
#include "app/shell/OlvaneApp.h"
#include "app/shell/PlatformSession.h"
#include "app/signin/AgentLink.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "base/log/Console.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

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
    if (trailing) {
        trailing->setParent(row);
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return row;
}

OVNCard* card(const QString& title, const QList<QWidget*>& rows, QWidget* parent)
{
    auto* box = new OVNCard(parent);
    box->addWidget(new OVNCardHeader(title, std::nullopt, box));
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
    m_launchAtLogin->setChecked(m_app.loginItems().status() == LoginItems::Status::enabled);
    connect(m_launchAtLogin, &OVNToggle::toggled, this, &AppSettingsScreen::setLaunchAtLogin);
    m_showInMenuBar = new OVNToggle;
    m_showInMenuBar->setChecked(m_app.showInMenuBar());
    connect(m_showInMenuBar, &OVNToggle::toggled, this,
            [this](bool on) { m_app.setShowInMenuBar(on); });
    const bool agentRuns = m_app.agent().isRunning();
    QWidget* agentRow =
        agentRuns ? settingsRow(u"Background agent"_s, u"Running for all users."_s,
                                new OVNBadge(u"Running"_s, OVNTone::ok), page)
                  : settingsRow(u"Background agent"_s,
                                u"Not installed. Install Olvane with the installer from olvane.com "
                                u"to keep it reporting for every user."_s,
                                new OVNBadge(u"Not installed"_s, OVNTone::neutral), page);
    auto* checkNow = new OVNGhostButton(u"Check now"_s);
    checkNow->setEnabled(false); // only the agent checks for updates
    QWidget* updatesRow = settingsRow(
        u"Updates"_s, u"Updates are installed by the background agent, which isn't running."_s,
        checkNow, page);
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
    if (const std::optional<QString> plan = planWord(session.companyPlan())) {
        accountRows.append(settingsRow(
            u"Plan"_s, u"Your organisation's Olvane plan. It sets the level of support you get."_s,
            new OVNBadge(*plan, OVNTone::neutral), page));
    }
    column->addWidget(card(u"Account"_s, accountRows, page));

    // Advanced.
    m_reset = new OVNGhostButton(u"Reset"_s);
    connect(m_reset, &OVNGhostButton::clicked, this, &AppSettingsScreen::confirmReset);
    column->addWidget(
        card(u"Advanced"_s,
             {settingsRow(u"Reset device registration"_s,
                          u"Clears this computer's credentials. It re-enrolls the next "
                          u"time you sign in."_s,
                          m_reset, page, &m_resetText)},
             page));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->addWidget(
        new OVNLabel(AppVersionFooter::versionText(), OVNType::arial(12), OVNColor::muted(), page));
    footer->addStretch(1);
    for (const auto& [label, address] : {std::pair{u"Privacy"_s, u"https://olvane.com/privacy"_s},
                                         std::pair{u"Terms"_s, u"https://olvane.com/terms"_s}}) {
        auto* link = new OVNGhostButton(label, true, page);
        const QUrl url(address);
        connect(link, &OVNGhostButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        footer->addWidget(link);
    }
    column->addLayout(footer);
    column->addStretch(1);
    setWidget(page);

    resetParts.clearEnrolment = [agent =
                                     &m_app.agent()]() -> QCoro::Task<std::optional<ResetOutcome>> {
        return [](AgentLink* link) -> QCoro::Task<std::optional<ResetOutcome>> {
            std::shared_ptr<OlvaneAuthService> service =
                OlvaneAuthService::create(OlvaneAuthService::Setup::live(
                    std::shared_ptr<AgentLink>(std::shared_ptr<void>(), link)));
            if (!service) {
                co_return std::nullopt;
            }
            ResetOutcome outcome;
            outcome.deviceID = co_await service->storedDeviceID();
            co_await service->resetDevice();
            std::optional<QString> left = co_await service->storedDeviceID();
            outcome.cleared = !left.has_value();
            co_return outcome;
        }(agent);
    };
    resetParts.record = [](bool succeeded, std::optional<QString> deviceID) {
        AppEventQueue::shared().record(
            u"app_registration_reset"_s,
            succeeded ? AppEventOutcome::succeeded : AppEventOutcome::failed,
            succeeded ? std::nullopt : std::optional(u"device items remained"_s), {}, std::nullopt,
            std::move(deviceID));
    };
}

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
    Company company;
    company.tier = companyPlan;
    return company.tierName();
}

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
    m_launchAtLogin->setChecked(m_app.loginItems().status() == LoginItems::Status::enabled);
}

void AppSettingsScreen::confirmSignOut()
{
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(u"Sign out of Olvane?"_s);
    box->setInformativeText(
        u"Background reporting keeps running with the device credential; you'll sign in again "
        u"with your work Google or Microsoft 365 account."_s);
    QPushButton* signOut = box->addButton(u"Sign out"_s, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box, signOut] {
        if (box->clickedButton() == signOut && m_onSignOut) {
            m_onSignOut();
        }
    });
    box->open();
}

void AppSettingsScreen::confirmReset()
{
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(u"Reset this computer's registration?"_s);
    box->setInformativeText(u"Clears the device credential and identifiers from the keyring. "
                            u"Reporting stops until the computer re-enrolls."_s);
    QPushButton* reset = box->addButton(u"Reset registration"_s, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box, reset] {
        if (box->clickedButton() == reset) {
            QCoro::connect(resetRegistration(), this, [] {});
        }
    });
    box->open();
}

QCoro::Task<> AppSettingsScreen::resetRegistration()
{
    QPointer<AppSettingsScreen> self(this);
    m_reset->setEnabled(false);
    m_resetText->setText(u"Clearing\u2026"_s);
    auto clear = resetParts.clearEnrolment;
    auto record = resetParts.record;
    const std::optional<ResetOutcome> outcome = co_await clear();
    if (outcome) {
        record(outcome->cleared, outcome->deviceID);
    }
    if (!self) {
        co_return;
    }
    m_reset->setEnabled(true);
    m_resetText->setText(!outcome           ? kResetNotConfigured
                         : outcome->cleared ? kResetDone
                                            : kResetFailed);
}

} // namespace olvane
