// Tests of the tray icon in the real program: a StatusNotifierItem where a watcher runs (a stand-in
// watcher on a private bus, a virtual display of the test's own), none when the preference is off;
// and its picture, readable on a light and on a dark panel in either appearance.
#include "app/design/OVNAppearance.h"
#include "app/shell/OlvaneShell.h"
#include "base/defaults/Defaults.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

class TrayIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(watcher.isReady()) << watcher.setupLog().toStdString();
        // The watcher's name, properties and answer are in place before the program starts, so it
        // finds a tray host as soon as it looks.
        ASSERT_TRUE(watcher.own(u"org.kde.StatusNotifierWatcher"_s));
        ASSERT_TRUE(watcher.set(u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s,
                                {{u"IsStatusNotifierHostRegistered"_s, QJsonObject{{u"b"_s, true}}},
                                 {u"ProtocolVersion"_s, QJsonObject{{u"i"_s, 0}}}}));
        ASSERT_TRUE(watcher.answer(u"org.kde.StatusNotifierWatcher"_s,
                                   u"RegisterStatusNotifierItem"_s, {{u"b"_s, true}}));
        // A virtual display of our own; it prints the display number it took.
        display.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                                  u"0"_s, u"1280x800x24"_s});
        ASSERT_TRUE(display.waitForStarted(10000)) << "Xvfb is missing: run scripts/setup";
        // Waits for a whole line, as a number read halfway would name another display. An output
        // of "5" and a newline becomes ":5".
        ASSERT_TRUE(test::runEventsUntil([&] {
            display.waitForReadyRead(10);
            return display.canReadLine();
        }));
        displayName = u":"_s + QString::fromLatin1(display.readLine().trimmed());
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    }

    void TearDown() override
    {
        // The program is stopped before the display it draws on, also when a failed assertion left
        // it running.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        display.terminate();
        display.waitForFinished(5000);
    }

    void startApp()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, displayName);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, watcher.address());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.file(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, home.file(u"data"_s));
        // Qt chooses its desktop integration from this variable, so removing it keeps the result
        // independent of the desktop the test is run on.
        environment.remove(u"XDG_CURRENT_DESKTOP"_s);
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(OLVANE_APP_PROGRAM), {});
        ASSERT_TRUE(app.waitForStarted());
    }

    /// The title of a StatusNotifierItem someone on the bus shows, if any.
    std::optional<QString> shownItemTitle()
    {
        QDBusConnection bus = watcher.connection();
        // The list holds every connection's unique name as well as the well-known ones. Names
        // without such an item answer with an error and are passed over.
        const QStringList names = bus.interface()->registeredServiceNames().value();
        for (const QString& name : names) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                name, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.kde.StatusNotifierItem"_s << u"Title"_s;
            const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                // Properties.Get returns its value wrapped in a D-Bus variant, which has to be
                // unwrapped before it can be read as a string.
                return reply.arguments().first().value<QDBusVariant>().variant().toString();
            }
        }
        return std::nullopt;
    }

    /// The first run presents the main window; the tray, if any, exists by then.
    bool windowShown()
    {
        return test::runEventsUntil(
                   [&] {
                       // Output is gathered over all rounds, because the message can arrive split
                       // between two reads.
                       output += app.readAllStandardOutput();
                       // The end of the process also stops the wait, so a crash fails at once and
                       // not after 60 seconds. The second look at the output then tells the two
                       // outcomes apart.
                       return output.contains("Main window shown") ||
                              app.state() == QProcess::NotRunning;
                   },
                   std::chrono::seconds(60)) &&
               output.contains("Main window shown");
    }

    test::DBusStandIn watcher;
    QProcess display;
    QString displayName;
    QProcess app;
    QByteArray output;
    test::TempDir runtime;
    test::TempDir home;
};

TEST_F(TrayIconTest, TheTrayIconIsAStatusNotifierItemWhereAWatcherRuns)
{
    startApp();
    ASSERT_TRUE(windowShown()) << app.readAllStandardError().toStdString();
    std::optional<QString> title;
    ASSERT_TRUE(test::runEventsUntil([&] { return (title = shownItemTitle()).has_value(); },
                                     std::chrono::seconds(30)));
    EXPECT_EQ(title, u"Olvane"_s);
}

TEST_F(TrayIconTest, NoTrayIconWhileThePreferenceIsOffAndTheWindowStillWorks)
{
    // Written before the start, under the data folder that startApp passes as XDG_DATA_HOME.
    Defaults::file(home.file(u"data/com.olvane/defaults.json"_s))
        ->setBool(u"showInMenuBar"_s, false);
    startApp();
    ASSERT_TRUE(windowShown()) << app.readAllStandardError().toStdString();
    EXPECT_EQ(shownItemTitle(), std::nullopt);
    // windowShown also succeeds when the program printed its message and then ended, hence this
    // separate check.
    EXPECT_EQ(app.state(), QProcess::Running);
}

/// How far the picture, laid on a panel of this colour, stands out from it at its strongest.
int contrastOn(const QPixmap& icon, const QColor& panel)
{
    // The format has no alpha, so where the icon is transparent the panel's colour shows through
    // and counts as no contrast.
    QImage laid(icon.size(), QImage::Format_RGB32);
    laid.fill(panel);
    QPainter(&laid).drawPixmap(0, 0, icon);
    int most = 0;
    for (int y = 0; y < laid.height(); ++y) {
        for (int x = 0; x < laid.width(); ++x) {
            // One strong pixel is enough. The light panel has grey 245 and the dark one 36, so a
            // contrast of 150 needs a pixel of grey 95 or darker on the first and 186 or lighter
            // on the second.
            most = std::max(most, std::abs(qGray(laid.pixel(x, y)) - qGray(panel.rgb())));
        }
    }
    return most;
}

TEST(TrayIconPicture, StandsOutOnALightAndADarkPanelInEitherAppearance)
{
    for (const auto preference : {OVNAppearancePreference::light, OVNAppearancePreference::dark}) {
        // Set before the icon is drawn, so that the picture is the one made under this preference.
        OVNAppearance::shared().setPreference(preference);
        const QPixmap icon = OlvaneShell::trayIconImage();
        for (const QColor panel : {QColor(0xf6, 0xf5, 0xf4), QColor(0x24, 0x24, 0x24)}) {
            SCOPED_TRACE(panel.name().toStdString());
            EXPECT_GE(contrastOn(icon, panel), 150);
        }
    }
    // The appearance object is shared by the whole process, so later tests would otherwise run
    // with the dark preference.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
}

} // namespace
} // namespace olvane
