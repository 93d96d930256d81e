// The real program, signed in against the development platform and reporting through the real
// agent, quits from its tray menu and ends cleanly: exit status 0 under the sanitizers, so no task
// is left asleep with its memory at exit.
#include "app/agentlink/AgentManager.h"
#include "app/platform/NetworkTransport.h"
#include "app/signin/FileSecretStore.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OidcProvider.h"
#include "tests/support/RealAgent.h"
#include "tests/support/TempDir.h"
#include "tools/devplatform/DemoCompany.h"
#include "tools/devplatform/DevPlatform.h"
#include "tools/oidc/OidcIssuer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using devplatform::DemoCompany;
using devplatform::DevPlatform;

// Takes the real program from an enrolled session to a clean exit through its tray menu. The test
// starts an issuer, a platform and an agent, signs in and enrols within its own process, then
// launches a copied bundle that finds the saved session. The fixture searches the bus for the tray
// menu's quit item, and the test clicks it and checks the exit status and error output. The file
// helpers prepare the configuration, the serial number and the bundle; they return false on
// failure, which the test asserts on.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure too. If the folder could not be made, opening the file
    // fails and reports it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// A copy of the built bundle whose config.plist is this test's: the programs are hard links,
/// the resources copies.
bool copyBundle(const QString& from, const QString& to, const QByteArray& config)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the part after the source folder: with from "/b/A.app", the file
        // "/b/A.app/Contents/x" goes to the new folder plus "/Contents/x".
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        const bool program = source.contains(u"/Contents/MacOS/"_s);
        // Neither link nor QFile::copy replaces an existing file, so the target folder must be
        // new. Hard links also need both folders on one file system.
        if (program ? ::link(QFile::encodeName(source).constData(),
                             QFile::encodeName(target).constData()) != 0
                    : !QFile::copy(source, target)) {
            return false;
        }
    }
    // Written last, since a config.plist already in place would make the copy of the bundle's own
    // one fail. Only the copy is changed, as resources are not linked.
    return writeFile(to + u"/Contents/Resources/config.plist"_s, config);
}

class TrayQuitTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A failed assertion can leave the test with the program still running. It is ended before
        // the display it uses.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        display.terminate();
        display.waitForFinished(5000);
    }

    /// The tray menu's item with `label`, as its menu is published on the bus.
    std::optional<std::pair<QString, int>> trayItem(const QString& label)
    {
        QDBusConnection bus = watcher.connection();
        for (const QString& name : bus.interface()->registeredServiceNames().value()) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                name, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.kde.StatusNotifierItem"_s << u"Menu"_s;
            const QDBusMessage menu = bus.call(get, QDBus::Block, 2000);
            // Most names on the bus own no tray item and answer with an error, which only means
            // that the next one is tried.
            if (menu.type() != QDBusMessage::ReplyMessage || menu.arguments().isEmpty()) {
                continue;
            }
            const QVariant path = menu.arguments().first().value<QDBusVariant>().variant();
            menuPath = path.value<QDBusObjectPath>().path();
            // The variant can hold the path as a ready QDBusObjectPath or as a still packed
            // argument. The first reading gives an empty path for the packed form, and qdbus_cast
            // unpacks that one.
            if (menuPath.isEmpty()) {
                menuPath = qdbus_cast<QDBusObjectPath>(path).path();
            }
            QDBusMessage layout = QDBusMessage::createMethodCall(
                name, menuPath, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
            // Asks from the root item (0) through all levels (-1), with the label as the only
            // property.
            layout << 0 << -1 << QStringList{u"label"_s};
            const QDBusMessage reply = bus.call(layout, QDBus::Block, 2000);
            // The reply carries the layout's revision first and the layout second, so two
            // arguments are needed and the second is read.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
                // Errors and labels gather here over all polls, to be printed if the quit item
                // never turns up.
                seen << reply.errorMessage();
                continue;
            }
            if (const std::optional<int> id =
                    findItem(reply.arguments().at(1).value<QDBusArgument>(), label)) {
                // menuPath still holds this item's menu at this point. The click needs it together
                // with the returned name and id.
                return std::pair(name, *id);
            }
        }
        return std::nullopt;
    }

    /// Walks a dbusmenu layout, (ia{sv}av), for the item with `label`.
    std::optional<int> findItem(const QDBusArgument& item, const QString& label)
    {
        int id = 0;
        QVariantMap properties;
        item.beginStructure();
        item >> id >> properties;
        seen << properties.value(u"label"_s).toString();
        std::optional<int> found;
        // An item is tested before its children, so the first match in menu order wins, going
        // depth first.
        if (properties.value(u"label"_s).toString() == label) {
            found = id;
        }
        item.beginArray();
        while (!item.atEnd()) {
            QDBusVariant child;
            item >> child;
            // Every child is taken off the array even after a match, because the array must be
            // read to its end before it and the structure are closed. Only the descent into the
            // child is skipped.
            if (!found) {
                found = findItem(child.variant().value<QDBusArgument>(), label);
            }
        }
        item.endArray();
        item.endStructure();
        return found;
    }

    QStringList seen;
    test::DBusStandIn watcher;
    QProcess display;
    QProcess app;
    QString menuPath;
    test::TempDir home;
    test::TempDir runtime;
    test::TempDir bundle;
};

// The order of the stages matters: the platform needs the issuer's address, the configuration
// needs both addresses, and sign-in and enrolment must be finished before the program starts.
TEST_F(TrayQuitTest, QuitFromTheTrayEndsWithNothingLeftAsleep)
{
    // The tray's host, a virtual display, the platform and its issuer.
    ASSERT_TRUE(watcher.isReady()) << watcher.setupLog().toStdString();
    ASSERT_TRUE(watcher.own(u"org.kde.StatusNotifierWatcher"_s));
    ASSERT_TRUE(watcher.set(u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s,
                            {{u"IsStatusNotifierHostRegistered"_s, QJsonObject{{u"b"_s, true}}},
                             {u"ProtocolVersion"_s, QJsonObject{{u"i"_s, 0}}}}));
    ASSERT_TRUE(watcher.answer(u"org.kde.StatusNotifierWatcher"_s, u"RegisterStatusNotifierItem"_s,
                               {{u"b"_s, true}}));
    // With -displayfd 1 Xvfb picks a free display and prints its number on standard output, so the
    // test does not depend on a fixed number being free.
    display.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                              u"0"_s, u"1280x800x24"_s});
    ASSERT_TRUE(display.waitForStarted(10000)) << "Xvfb is missing: run scripts/setup";
    ASSERT_TRUE(test::runEventsUntil([&] {
        display.waitForReadyRead(10);
        return display.canReadLine();
    }));
    const QString displayName = u":"_s + QString::fromLatin1(display.readLine().trimmed());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);

    test::TempDir platformState;
    QJsonObject names;
    // Builds a JSON object from email to name, which the issuer reads as its list of people.
    for (const PlatformEmployee& person :
         DemoCompany::seeded(QDateTime::currentDateTimeUtc()).employees) {
        names.insert(person.email, person.name);
    }
    const QString people = platformState.file(u"people.json"_s);
    ASSERT_TRUE(writeFile(people, QJsonDocument(names).toJson()));
    tools::OidcIssuer issuer;
    const Result<quint16> issued =
        issuer.start({test::sourcePath(u"tools/oidc"_s), DemoCompany::kDomain, people, 0,
                      platformState.file(u"issuer"_s)});
    ASSERT_TRUE(issued) << issued.error().message.toStdString();
    DevPlatform platform;
    ASSERT_TRUE(platform.start({issuer.issuer(), -1ms, 0, std::nullopt, std::nullopt}));
    // The same bytes serve twice: as the file the sign-in below reads, and as the config.plist of
    // the copied bundle. Both therefore talk to the same two servers.
    const QByteArray config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>APIBaseURL</key><string>" +
        platform.baseURL().toUtf8() + "</string><key>Auth0Domain</key><string>" +
        issuer.issuer().toUtf8() +
        "</string><key>Auth0ClientID</key><string>desktop</string></dict></plist>\n";
    const QString configPath = platformState.file(u"config.plist"_s);
    ASSERT_TRUE(writeFile(configPath, config));

    // The agent, as root, reads this computer's serial.
    test::RealAgent agent(
        qEnvironmentVariable("OLVANE_AGENT_PROGRAM", QStringLiteral(OLVANE_AGENT_PROGRAM)),
        platform.baseURL());
    // Placed under the agent's own root before the agent starts, so the serial does not depend on
    // the machine running the test.
    ASSERT_TRUE(writeFile(agent.root() + u"/sys/class/dmi/id/product_serial"_s, "QUIT0001\n"));
    ASSERT_TRUE(agent.start()) << agent.problem().toStdString();

    // The person signed in and enrolled this computer before (an administrator approved it): the
    // app finds the session in its secret store (no secret service on this bus: its files), and
    // the agent holds the credential.
    {
        const QString person = u"priya@harbourlane.test"_s;
        test::BrowserDriver browser{person};
        // This folder has to lie where the program looks under its XDG_DATA_HOME, or the session
        // saved here would not be found and the program would start signed out.
        auto secrets = std::make_shared<FileSecretStore>(home.file(u"data/com.olvane/secrets"_s));
        auto transport = std::make_shared<NetworkTransport>();
        SignInService::Dependencies deps;
        deps.secrets = secrets;
        deps.transport = transport;
        deps.browser = browser.opener();
        SignInService signIn(configPath, deps);
        ASSERT_TRUE(test::finish(signIn.restore()));
        ASSERT_TRUE(test::finish(signIn.runSignIn(SignInService::SignInProvider::google), 20s));
        // The browser is waited for before its problems are read for the failure message.
        browser.join();
        ASSERT_EQ(signIn.userEmail(), person) << browser.problems().join(u"; "_s).toStdString();

        std::unique_ptr<AgentManager> manager = agent.manager(&Clock::system());
        OlvaneAuthService::Setup setup;
        setup.configPlistPath = configPath;
        setup.secrets = secrets;
        setup.transport = transport;
        // A shared pointer with an empty owner: it points at the manager without owning it. The
        // unique_ptr stays the owner and, being declared before setup and enrolment, is destroyed
        // after them.
        setup.agent = std::shared_ptr<AgentLink>(std::shared_ptr<void>(), manager.get());
        const std::shared_ptr<OlvaneAuthService> enrolment = OlvaneAuthService::create(setup);
        ASSERT_TRUE(enrolment);
        const auto token = test::finish(signIn.accessToken({}), 20s);
        ASSERT_TRUE(token && token->ok());
        // A timeout and a failed call both become nullopt, which equals neither expected status,
        // so either one fails the assertion.
        auto sync = [&]() -> std::optional<OlvaneAuthService::EnrollmentStatus> {
            const auto synced = test::finish(
                enrolment->syncEnrollment(token->value(), std::nullopt, false, {}), 20s);
            if (!synced || !synced->ok()) {
                return std::nullopt;
            }
            return synced->value();
        };
        // The first sync has to leave the device waiting, otherwise there would be nothing to
        // approve. The second one picks up the approval.
        ASSERT_EQ(sync(), OlvaneAuthService::EnrollmentStatus::pending);
        platform.approveWaitingDevices();
        ASSERT_EQ(sync(), OlvaneAuthService::EnrollmentStatus::approved);
        const auto status = test::finish(manager->refreshNow(), 20s);
        // Checks in turn that the call finished, that it brought a status, and that the agent now
        // holds a credential, before the program relies on it.
        ASSERT_TRUE(status && *status && (*status)->reporting.hasCredential);
        test::settleEvents();
    }

    const QString program = QStringLiteral(OLVANE_APP_PROGRAM);
    // The program lies in Contents/MacOS of its bundle, so two levels up from its folder is the
    // bundle itself: "/b/A.app/Contents/MacOS" leads to "/b/A.app".
    const QString builtBundle = QFileInfo(program).dir().absoluteFilePath(u"../.."_s);
    const QString copied = bundle.file(u"Olvane.app"_s);
    ASSERT_TRUE(copyBundle(QDir::cleanPath(builtBundle), copied, config));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, displayName);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, watcher.address());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.file(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.file(u"data"_s));
    environment.insert(u"OLVANE_NO_LOGIN_ITEM"_s, u"1"_s);
    // The program gets the root folder the agent was given and the test's own uid as the agent's.
    environment.insert(u"OLVANE_ROOT"_s, agent.root());
    environment.insert(u"OLVANE_AGENT_UID"_s, QString::number(::getuid()));
    environment.remove(u"XDG_CURRENT_DESKTOP"_s);
    app.setProcessEnvironment(environment);
    app.start(copied + u"/Contents/MacOS/Olvane"_s, {});
    ASSERT_TRUE(app.waitForStarted());

    // Signed in and enrolled again: the monitor, the fix store and its reminders run.
    QByteArray output;
    QByteArray errors;
    // Both streams are drained on every round and kept whole, so text split over several reads is
    // still found and errors can be shown at the end.
    auto read = [&] {
        output += app.readAllStandardOutput();
        errors += app.readAllStandardError();
    };
    // The wait also stops when the process ends, so the assertion after it demands that the
    // program is still running as well.
    const bool reporting = test::runEventsUntil(
        [&] {
            read();
            return (output.contains("Main window shown") && output.contains(", status approved")) ||
                   app.state() == QProcess::NotRunning;
        },
        120s);
    ASSERT_TRUE(reporting && app.state() == QProcess::Running)
        << output.toStdString() << errors.toStdString();
    // A few of the monitor's and the fix store's rounds.
    test::runEventsUntil([] { return false; }, 3s);

    // Filled by the polling below, since the tray and its menu may appear only some time after the
    // window.
    std::optional<std::pair<QString, int>> quit;
    ASSERT_TRUE(
        test::runEventsUntil([&] { return (quit = trayItem(u"Quit Olvane"_s)).has_value(); }, 30s))
        << "no tray menu with Quit Olvane: " << seen.join(u", "_s).toStdString();
    QDBusMessage click = QDBusMessage::createMethodCall(quit->first, menuPath,
                                                        u"com.canonical.dbusmenu"_s, u"Event"_s);
    // The menu's Event call takes an int, a string, a variant and an unsigned timestamp. Without
    // the QDBusVariant wrapper and the uint cast the arguments would go out with other types.
    click << quit->second << u"clicked"_s << QVariant::fromValue(QDBusVariant(QVariant(0)))
          << uint(0);
    // The reply is not looked at: what counts is that the process ends, which is awaited next.
    watcher.connection().call(click, QDBus::Block, 5000);

    ASSERT_TRUE(test::runEventsUntil(
        [&] {
            read();
            return app.state() == QProcess::NotRunning;
        },
        60s))
        << "the app did not quit";
    // Picks up what was written between the last round's read and the end of the process.
    read();
    // Checked apart from the exit code, which means something only when the process was not ended
    // by a crash.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << errors.right(20000).toStdString();
    // Looks for the leak report itself, so a leak fails the test whatever the exit code says.
    EXPECT_FALSE(errors.contains("LeakSanitizer")) << errors.right(20000).toStdString();
}

} // namespace
} // namespace olvane
