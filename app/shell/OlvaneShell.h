// OlvaneShell: the app's scenes: the main window, the settings window, the tray icon and its
// popover, and the app's commands.
#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace olvane {

class MainWindow;
class OVNConfirmDialog;
class MenuBarPopover;
class OlvaneApp;
class SettingsWindow;

/// Shows the app description `app`: the main window ("main", 1080 x 700), the settings window and
/// the tray icon (while "showInMenuBar" is on and the desktop has a tray). Brings the main window
/// forward whenever the app asks for it. Made after the app and gone before it. Main thread only.
class OlvaneShell final : public QObject
{
    Q_OBJECT

public:
    explicit OlvaneShell(OlvaneApp& app, QObject* parent = nullptr);
    ~OlvaneShell() override;

    OlvaneApp& app() { return m_app; }

    /// The app's one-time wiring, then the scenes.
    void build();
    /// The main window's icon and the tray icon. Neither is needed for the first frame, and
    /// drawing them and asking the desktop for a tray would delay it: a launch adds them after.
    void addIcons();

    MainWindow* mainWindow() const;
    SettingsWindow* settingsWindow() const;
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    /// The app's commands (the tray icon's menu): open, settings, about, "Check for
    /// Updates\u2026" (enabled while the agent can check), quit. Made on first use, kept.
    QMenu* commandsMenu();
    /// The main window's own "Olvane" menu: about, "Check for Updates\u2026", settings, quit;
    /// there whether or not the desktop has a tray. Made with the main window.
    QMenu* mainWindowMenu() const;
    /// The tray icon's picture: readable on a light panel and on a dark one, whatever the app's
    /// own appearance.
    static QPixmap trayIconImage();

    /// Top-level windows that can serve as the main window: not dialogs or the settings window.
    QList<QWidget*> mainWindowCandidates() const;
    void presentMainWindow();
    /// Another start of the app, or the tray's "Open": the main window comes back.
    void reopen();
    /// The tray icon's click: the popover under the icon.
    void showTrayPopover();
    void showSettings();
    /// The product's name, tagline and version, in the design kit's dialog; one at a time.
    void showAbout();
    OVNConfirmDialog* aboutDialog() const;
    static QString aboutText();

private:
    void updateTray();
    /// About and "Check for Updates\u2026", which every menu of commands holds.
    void addAppCommands(QMenu* menu);

    OlvaneApp& m_app;
    QPointer<MainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settingsWindow;
    QPointer<QSystemTrayIcon> m_tray;
    QPointer<MenuBarPopover> m_popover;
    QPointer<QMenu> m_commands;
    QPointer<QMenu> m_mainMenu;
    QPointer<OVNConfirmDialog> m_about;
};

} // namespace olvane
