/*
 * Creates and shows the app's desktop surfaces: the main and settings windows, the tray icon with
 * its menu and popover, and the About dialog. build wires the app and creates the two windows
 * without showing them; addIcons has to come after it, or the main window gets no icon. From then
 * on the app's signals, tray clicks and menu commands drive the rest, and the popover, the tray's
 * menu and the About dialog are created on first use and kept. The pointers are tested before use,
 * since any of these objects may not exist yet or may already be gone.
 */
#include "app/shell/OlvaneShell.h"

#include "app/agentlink/AgentManager.h"
#include "app/core/OlvaneApp.h"
#include "app/design/OVNAssets.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/monitor/SystemMonitor.h"
#include "app/platform/AlertsStore.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarPopover.h"
#include "app/shell/RootView.h"
#include "app/shell/SettingsWindow.h"
#include "app/signin/EnrollmentRun.h"
#include "app/signin/SignInService.h"
#include "base/log/Console.h"
#include "os/MainBundle.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace olvane {

OlvaneShell::OlvaneShell(OlvaneApp& app, QObject* parent)
    : QObject(parent)
    , m_app(app)
{
    connect(&m_app, &OlvaneApp::mainWindowRequested, this, &OlvaneShell::presentMainWindow);
    connect(&m_app, &OlvaneApp::showInMenuBarChanged, this, &OlvaneShell::updateTray);
}

OlvaneShell::~OlvaneShell()
{
    // Cleared before the main window is deleted, so the app is not left holding a pointer to a
    // dead window.
    m_app.setAlertWindow(nullptr);
    delete m_mainWindow.data();
    delete m_settingsWindow.data();
    delete m_tray.data();
    delete m_commands.data();
    // The dialog may be a child of the main window and so already be deleted with it; the guarded
    // pointer then reads null, and deleting null does nothing.
    delete m_about.data();
}

MainWindow* OlvaneShell::mainWindow() const
{
    return m_mainWindow;
}

SettingsWindow* OlvaneShell::settingsWindow() const
{
    return m_settingsWindow;
}

QMenu* OlvaneShell::mainWindowMenu() const
{
    return m_mainMenu;
}

OVNConfirmDialog* OlvaneShell::aboutDialog() const
{
    return m_about;
}

// Can be called again: each window is created only when its pointer is null, though wire runs on
// every call.
void OlvaneShell::build()
{
    m_app.wire();
    if (!m_mainWindow) {
        m_mainWindow = new MainWindow(
            [this](QWidget* parent) -> QWidget* { return new RootView(m_app, parent); });
        m_app.setAlertWindow(m_mainWindow);
        // The commands live in the window too: the tray may be off, or the desktop have none.
        m_mainMenu = m_mainWindow->menuBar()->addMenu(u"Olvane"_s);
        addAppCommands(m_mainMenu);
        m_mainMenu->addSeparator();
        m_mainMenu->addAction(u"Settings\u2026"_s, QKeySequence::Preferences, this,
                              &OlvaneShell::showSettings);
        m_mainMenu->addSeparator();
        m_mainMenu->addAction(u"Quit Olvane"_s, QKeySequence::Quit, qApp, &QCoreApplication::quit);
    }
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(m_app);
    }
}

void OlvaneShell::addIcons()
{
    if (m_mainWindow && m_mainWindow->windowIcon().isNull()) {
        m_mainWindow->setWindowIcon(QIcon(OVNAssets::image(u"OlvaneIcon"_s, QSizeF(128, 128))));
    }
    updateTray();
}

// Brings the tray icon in line with the setting and with whether the desktop has a tray at this
// moment. Repeated calls are harmless: an icon that is already there is kept, and one no longer
// wanted is deleted, which must leave m_tray null for the next call to create a new one.
void OlvaneShell::updateTray()
{
    const bool wanted = m_app.showInMenuBar() && QSystemTrayIcon::isSystemTrayAvailable();
    if (!wanted) {
        delete m_tray.data();
        return;
    }
    if (m_tray) {
        return;
    }
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(u"Olvane"_s);
    m_tray->setIcon(QIcon(trayIconImage()));
    m_tray->setContextMenu(commandsMenu());
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click; the context menu set above is opened by the tray
                // itself.
                if (reason == QSystemTrayIcon::Trigger) {
                    showTrayPopover();
                }
            });
    m_tray->show();
}

QPixmap OlvaneShell::trayIconImage()
{
    // The panel is the desktop's, in a colour the app cannot know (a light panel under a dark
    // app is common): a dark glyph inside a light rim reads on either.
    constexpr int kSide = 22;
    const QSizeF glyphSize(kSide - 2, kSide - 2);
    const QPixmap glyph =
        OVNAssets::templateImage(u"MenuBarIcon"_s, glyphSize, QColor(0x1c, 0x1c, 0x1e));
    const QPixmap rim = OVNAssets::templateImage(u"MenuBarIcon"_s, glyphSize, Qt::white);
    QPixmap icon(kSide, kSide);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    // The white copy is drawn one pixel left, right, up and down of the glyph's place at (1, 1).
    // Each image is 20 pixels wide, so the copies span 0 to 19 and 2 to 21, exactly filling the
    // 22-pixel icon. The dark glyph must come last, or the rim would cover it.
    for (const QPoint offset : {QPoint(0, 1), QPoint(2, 1), QPoint(1, 0), QPoint(1, 2)}) {
        painter.drawPixmap(offset, rim);
    }
    painter.drawPixmap(QPoint(1, 1), glyph);
    return icon;
}

// QSystemTrayIcon does not take ownership of its context menu, so this one survives the icon being
// switched off and is reused when it returns; the destructor deletes it.
QMenu* OlvaneShell::commandsMenu()
{
    if (m_commands) {
        return m_commands;
    }
    m_commands = new QMenu;
    m_commands->addAction(u"Open Olvane"_s, this, &OlvaneShell::reopen);
    m_commands->addAction(u"Settings\u2026"_s, this, &OlvaneShell::showSettings);
    addAppCommands(m_commands);
    m_commands->addSeparator();
    m_commands->addAction(u"Quit Olvane"_s, qApp, &QCoreApplication::quit);
    return m_commands;
}

void OlvaneShell::addAppCommands(QMenu* menu)
{
    menu->addAction(u"About Olvane"_s, this, &OlvaneShell::showAbout);
    // An agent of another type gets no update command.
    if (auto* manager = dynamic_cast<AgentManager*>(&m_app.agent())) {
        QAction* check =
            menu->addAction(u"Check for Updates\u2026"_s, manager, &AgentManager::checkForUpdates);
        const auto follow = [check, manager] { check->setEnabled(manager->canCheckForUpdates()); };
        // The action is the connection's context, so the connection ends when its menu is deleted.
        // The direct call after it sets the starting state, as the signal only reports later
        // changes.
        connect(manager, &AgentManager::modeChanged, check, follow);
        follow();
    }
}

QList<QWidget*> OlvaneShell::mainWindowCandidates() const
{
    QList<QWidget*> candidates;
    // Hidden windows are listed too, which is how a main window that was never shown or was closed
    // can be found and presented.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Dialogs, menus and the settings window never serve as the main window.
        if (qobject_cast<MainWindow*>(window) &&
            !window->objectName().contains(u"settings"_s, Qt::CaseInsensitive)) {
            candidates.append(window);
        }
    }
    return candidates;
}

void OlvaneShell::presentMainWindow()
{
    const QList<QWidget*> candidates = mainWindowCandidates();
    if (candidates.isEmpty()) {
        Console::line(u"\u26A0\uFE0F No main window found. Window count: "_s +
                      QString::number(QApplication::topLevelWidgets().size()));
        return;
    }
    // With candidates A hidden, B hidden and C visible, A and C come to the front and B stays
    // hidden.
    for (QWidget* window : candidates) {
        // The first always; a later one only when the person already has it open.
        if (window != candidates.first() && !window->isVisible()) {
            continue;
        }
        window->show();
        // Clears only the minimized bit, so a maximized window comes back maximized.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
        Console::line(u"\u2705 Main window shown: "_s + window->windowTitle());
    }
}

void OlvaneShell::showTrayPopover()
{
    if (!m_popover) {
        m_popover = new MenuBarPopover(liveMenuBarInputs(*this));
        connect(this, &QObject::destroyed, m_popover, &QObject::deleteLater);
        // While open, the popover follows what it shows.
        const auto follow = [popover = m_popover] {
            if (popover && popover->isVisible()) {
                popover->refresh();
            }
        };
        connect(&AgentManager::shared(), &AgentManager::modeChanged, m_popover, follow);
        connect(&AgentManager::shared(), &AgentManager::complianceActiveChanged, m_popover, follow);
        connect(&m_app.alertsStore(), &AlertsStore::countsChanged, m_popover, follow);
        connect(&m_app.authService(), &SignInService::stateChanged, m_popover, follow);
        if (SystemMonitor* monitor = m_app.monitor()) {
            connect(monitor, &SystemMonitor::changed, m_popover, follow);
        }
        // Enrolment changes are announced from two places, and either one makes the popover read
        // the status again. Unlike the redraws above, this happens even while it is hidden.
        connect(&EnrollmentNotice::shared(), &EnrollmentNotice::olvaneEnrollmentDidChange,
                m_popover, [popover = m_popover] {
                    if (popover) {
                        popover->loadEnrollment();
                    }
                });
        connect(&m_app.enrollment(), &EnrollmentRun::enrollmentDidChange, m_popover,
                [popover = m_popover] {
                    if (popover) {
                        popover->loadEnrollment();
                    }
                });
    }
    // Under the icon when the tray says where it is, else under the pointer.
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    m_popover->popUpAt(icon.isValid() ? QPoint(icon.center().x(), icon.bottom() + 4)
                                      : QCursor::pos());
}

void OlvaneShell::reopen()
{
    presentMainWindow();
}

// Does nothing until build has created the settings window.
void OlvaneShell::showSettings()
{
    if (m_settingsWindow) {
        m_settingsWindow->show();
        m_settingsWindow->raise();
        m_settingsWindow->activateWindow();
    }
}

// The version falls back to 1.0 when the bundle has no version string.
QString OlvaneShell::aboutText()
{
    return u"Olvane\nIT help that lives on your computer\n\nVersion "_s +
           MainBundle::infoString(u"CFBundleShortVersionString"_s).value_or(u"1.0"_s);
}

void OlvaneShell::showAbout()
{
    if (!m_about) {
        // The main window becomes the parent only while visible; otherwise the dialog stands
        // alone, not tied to a hidden window. While it exists, asking again only brings it
        // forward.
        m_about = OVNConfirmDialog::tell(
            u"About Olvane"_s, aboutText(),
            m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.data() : nullptr);
    }
    m_about->raise();
    m_about->activateWindow();
}

} // namespace olvane
