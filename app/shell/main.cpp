// The desktop app's entry point.
#include "app/core/ComplianceWiring.h"
#include "app/core/LocalNotificationDelegate.h"
#include "app/core/OlvaneApp.h"
#include "app/core/ScreenRouter.h"
#include "app/design/OVNScrollBars.h"
#include "app/design/OVNType.h"
#include "app/diagnostics/engine/AppDefaults.h"
#include "app/monitor/SystemMonitor.h"
#include "app/push/PushAppWiring.h"
#include "app/shell/FirstFrame.h"
#include "app/shell/LaunchSequence.h"
#include "app/shell/OlvaneShell.h"
#include "app/shell/SingleInstance.h"
#include "app/signin/InstallLinkStore.h"
#include "base/log/LogSink.h"
#include "os/LoginItems.h"
#include "os/MainBundle.h"
#include "os/linux/AutostartLoginItems.h"
#include "os/linux/DesktopNotifications.h"
#include "os/linux/LogindRestart.h"
#include "os/linux/PolkitDeviceOwner.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace olvane;

int main(int argc, char** argv)
{
    // The heap is left to hand large freed buffers back (unlike the agent's): the app's large
    // agent replies are rare (log bundles), and its resident size at rest counts more.

    // Read beside the display connection and the plugins that QApplication sets up.
    FontConfigurationPreload fontConfiguration;
    // The journal where one runs, else standard error: never a log that nobody can read.
    LogSinks::installDefault();
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Olvane"_s);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's font database is filled there too, beside the set-up below.
    fontConfiguration.installFonts();
    // Qt's painting hands large fills to the global pool; its threads, one a core, would
    // otherwise stay for 30 s after each paint of a window that then sits idle.
    QThreadPool::globalInstance()->setExpiryTimeout(2000);
    // Connected beside the set-up below; the notification center takes it just before launch.
    std::jthread sessionBus([] { QDBusConnection::sessionBus(); });

    QList<QUrl> urls;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            urls.append(url);
        }
    }

    // A copy already runs for this user: it takes the links and comes forward.
    const QString id = MainBundle::identifier().value_or(u"com.olvane"_s);
    std::unique_ptr<SingleInstance> instance;
    if (const std::optional<QString> path = SingleInstance::socketPath(id)) {
        instance = std::make_unique<SingleInstance>(*path);
        if (instance->forwardToRunning(urls)) {
            // Not left reading as the application object goes: fontconfig's memory would be
            // left behind.
            fontConfiguration.wait();
            return 0;
        }
    }

    // Before launch finishes, so that a link that launched the app is not lost.
    InstallLinkStore::shared();
    fontConfiguration.wait();
    OVNType::installFonts();
    // Every scroll bar in the design's style: thin, no arrow buttons.
    QApplication::setStyle(OVNScrollBars::style());

    OlvaneApp::Parts parts;
    parts.defaults = AppDefaults::shared();
    // scripts/run starts the build folder's program, which must not start at every login.
    if (qgetenv("OLVANE_NO_LOGIN_ITEM") == "1") {
        parts.loginItems = std::make_shared<AbsentLoginItems>();
    } else {
        parts.loginItems = std::make_shared<AutostartLoginItems>(AutostartLoginItems::live());
    }
    parts.restart = std::make_shared<LogindRestart>();
    parts.makeComplianceService = makeLiveComplianceService;
    parts.makeMonitor = [] {
        SystemMonitor::Setup setup = SystemMonitor::Setup::live();
        // Started below, once the first window is on screen: its first pass sets up TLS for
        // the public address on this thread.
        setup.autoStart = false;
        return std::make_unique<SystemMonitor>(std::move(setup));
    };
    // Made just before launch; declared before the app, which holds it, to outlive it.
    std::optional<DesktopNotificationCenter> notifications;
    OlvaneApp app(parts);
    OlvaneShell shell(app);
    shell.build();

    LaunchSequence::Parts launch;
    launch.environment = [](const QString& name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name.toUtf8().constData())) {
            return std::nullopt;
        }
        return qEnvironmentVariable(name.toUtf8().constData());
    };
    launch.ensureSingleInstance = [&instance, &shell, &app] {
        if (!instance) {
            return;
        }
        QObject::connect(instance.get(), &SingleInstance::activated, &shell,
                         [&shell, &app](const QList<QUrl>& forwarded) {
                             shell.reopen();
                             app.openURLs(forwarded);
                         });
        if (!instance->listen()) {
            instance.reset();
        }
    };
    launch.setRegularActivationPolicy = [] {};
    // The main window's scene opens its window as the app comes forward; presenting it a moment
    // later raises it and says so.
    bool windowOpens = false;
    launch.activate = [&shell, &windowOpens] {
        windowOpens = true;
        if (QWidget* window = shell.mainWindowCandidates().value(0)) {
            window->show();
        }
    };
    launch.schedule = [](Duration delay, std::function<void()> action) {
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay),
                           std::move(action));
    };
    launch.presentMainWindow = [&shell] { shell.presentMainWindow(); };
    launch.launchedAtLogin =
        QApplication::arguments().contains(AutostartLoginItems::kAtLoginArgument.toString());
    launch.loginItems = &app.loginItems();
    // This computer has no push service the platform can address: tokens and remote payloads
    // never arrive, but answers to the app's own platform notifications still reach the
    // coordinator.
    NoPushTransport pushTransport;
    std::unique_ptr<PushCoordinator> push;
    LocalNotificationDelegate delegate({&app.router(), [&shell] { shell.presentMainWindow(); },
                                        [&push, &shell](const UserNotificationResponse& response) {
                                            if (push) {
                                                push->receive(pushResponseOf(response));
                                            } else {
                                                shell.presentMainWindow();
                                            }
                                        }});
    launch.installNotifications = [&] { delegate.install(*notifications); };
    launch.createPushCoordinator = [&] {
        push = makeAppPushCoordinator(app, pushTransport, &*notifications,
                                      std::make_shared<PolkitDeviceOwnerAuthenticator>());
        bindPushCoordinator(*push, app);
        connectPushTransport(pushTransport, *push, &*notifications, [] {
            return QGuiApplication::applicationState() == Qt::ApplicationActive;
        });
    };
    launch.pushEnvironment = [&pushTransport] { return pushTransport.environment(); };
    launch.registerForRemoteNotifications = [&pushTransport] {
        pushTransport.registerForRemoteNotifications();
    };
    launch.observeEnrollmentChanges = [&push, &app] {
        QObject::connect(&app, &OlvaneApp::enrollmentDidChange, &app, [&push] {
            if (push) {
                push->credentialChanged();
            }
        });
    };
    // Before the main window opens: its chat screen posts through it.
    sessionBus.join();
    notifications.emplace(QDBusConnection::sessionBus(), u"Olvane"_s);
    app.setNotificationCenter(&*notifications);
    LaunchSequence::run(launch);
    QPointer<SystemMonitor> monitor(app.monitor());
    runAfterFirstFrame(windowOpens ? shell.mainWindowCandidates().value(0) : nullptr,
                       [&shell, monitor] {
                           shell.addIcons();
                           if (monitor) {
                               monitor->start();
                           }
                       });

    app.openURLs(urls);
    return QApplication::exec();
}
