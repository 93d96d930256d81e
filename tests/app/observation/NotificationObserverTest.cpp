// The notification observer over this desktop's signals, sent by stand-in logind and screen-saver
// services on a private bus.
#include "app/observation/NotificationObserver.h"

#include "os/linux/DesktopNotifications.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ObservedEvents.h"
#include "tests/support/StreamWait.h"

#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

const QString kLogind = u"org.freedesktop.login1"_s;
const QString kManager = u"org.freedesktop.login1.Manager"_s;
const QString kSession = u"org.freedesktop.login1.Session"_s;
const QString kOwnSession = u"/org/freedesktop/login1/session/_32"_s;

using Events = test::ObservedEvents;
using test::started;
using test::stopped;

QStringList unavailableOf(const InvestigationEvent& event)
{
    QStringList names;
    // Kept in a local for the whole loop, because the array is reached through a pointer.
    const MetadataValue listed = event.metadata.value(u"unavailable"_s);
    if (const auto* array = listed.arrayValue()) {
        for (const auto& each : *array) {
            // An entry that is not a string becomes an empty name instead of being skipped, so it
            // shows up as a mismatch in the comparison.
            names.append(each.stringValue() ? *each.stringValue() : QString());
        }
    }
    return names;
}

TEST(NotificationObserverTest, ReadinessSnapshotCountsNamesAndListsThoseWithoutSource)
{
    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    // List comparison includes the order, so these two must stand as the observer reports them.
    const QStringList noSource{u"com.apple.system.loginwindow.screensIsLocked"_s,
                               u"com.apple.AirPlayPairingRequest"_s};
    const struct
    {
        const char* name;
        QStringList notifications;
        bool busesConnected;
        QString summary;
        QStringList unavailable;
    } cases[] = {
        {"default list on a desktop", NotificationObserver::defaultNotifications(), true,
         u"Watching 8 system notifications"_s, noSource},
        {"no bus to listen to", NotificationObserver::defaultNotifications(), false,
         u"Watching 8 system notifications"_s, NotificationObserver::defaultNotifications()},
        {"empty list", {}, true, u"Watching 0 system notifications"_s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No connection is registered under this name, so the object is a disconnected one. All
        // the watched names then count as unavailable, while the summary still says 8.
        const QDBusConnection connection =
            c.busesConnected ? bus.connection() : QDBusConnection(u"no-such-connection"_s);
        auto observer = std::make_shared<NotificationObserver>(
            c.notifications, std::make_shared<DesktopNotifications>(connection, connection));
        Events events;
        const auto result = test::finish(observer->snapshot(events.emitter, {}));
        ASSERT_TRUE(result && result->ok());
        const auto event = events.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->observer, u"NotificationObserver"_s);
        EXPECT_EQ(event->category, u"notification_observer_ready"_s);
        EXPECT_EQ(event->severity, EventSeverity::info);
        EXPECT_EQ(event->summary, c.summary);
        EXPECT_EQ(event->metadata.value(u"count"_s),
                  MetadataValue(std::int64_t(c.notifications.size())));
        EXPECT_EQ(unavailableOf(*event), c.unavailable);
    }
}

TEST(NotificationObserverTest, DesktopSignalsBecomeNotificationEventsUntilStopped)
{
    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    // Names and the GetSession answer are set up first, because the observer looks up its session
    // when it starts.
    ASSERT_TRUE(bus.own(kLogind));
    ASSERT_TRUE(bus.own(u"org.freedesktop.ScreenSaver"_s));
    ASSERT_TRUE(bus.own(u"org.gnome.ScreenSaver"_s));
    ASSERT_TRUE(bus.answer(kManager, u"GetSession"_s, {{u"o"_s, kOwnSession}}));

    const QDBusConnection connection = bus.connection();
    auto notifications = std::make_shared<DesktopNotifications>(connection, connection);
    auto observer = std::make_shared<NotificationObserver>(
        NotificationObserver::defaultNotifications(), notifications);
    Events events;
    ASSERT_TRUE(test::finish(started(observer, events.emitter)).value());
    // Asked after the observer's own session lookup, so that lookup has been answered too.
    auto lookup = QDBusMessage::createMethodCall(kLogind, u"/org/freedesktop/login1"_s, kManager,
                                                 u"GetSession"_s);
    lookup << u"auto"_s;
    ASSERT_EQ(connection.call(lookup).type(), QDBusMessage::ReplyMessage);
    // Lets replies that arrived during the blocking call reach their handlers before the first
    // signal is sent.
    test::settleEvents();

    // Sleep and the screen saver each use one signal for both directions; the boolean tells which,
    // so true on PrepareForSleep means sleep and false means wake.
    const QJsonArray on{QJsonObject{{u"b"_s, true}}};
    const QJsonArray off{QJsonObject{{u"b"_s, false}}};
    const struct
    {
        const char* name;
        QString path;
        QString interface;
        QString member;
        QJsonArray arguments;
        QString posted; // empty: no event
    } signals_[] = {
        {"sleep", u"/org/freedesktop/login1"_s, kManager, u"PrepareForSleep"_s, on,
         u"com.apple.system.sleep"_s},
        {"wake", u"/org/freedesktop/login1"_s, kManager, u"PrepareForSleep"_s, off,
         u"com.apple.system.wake"_s},
        {"another user's session locks",
         u"/org/freedesktop/login1/session/c7"_s,
         kSession,
         u"Lock"_s,
         {},
         {}},
        {"own session locks", kOwnSession, kSession, u"Lock"_s, {}, u"com.apple.screenIsLocked"_s},
        {"own session unlocks",
         kOwnSession,
         kSession,
         u"Unlock"_s,
         {},
         u"com.apple.screenIsUnlocked"_s},
        {"screen saver starts", u"/org/freedesktop/ScreenSaver"_s, u"org.freedesktop.ScreenSaver"_s,
         u"ActiveChanged"_s, on, u"com.apple.screensaver.didstart"_s},
        {"the same start on GNOME's interface",
         u"/org/gnome/ScreenSaver"_s,
         u"org.gnome.ScreenSaver"_s,
         u"ActiveChanged"_s,
         on,
         {}},
        {"screen saver stops", u"/org/gnome/ScreenSaver"_s, u"org.gnome.ScreenSaver"_s,
         u"ActiveChanged"_s, off, u"com.apple.screensaver.didstop"_s},
        {"sleep again", u"/org/freedesktop/login1"_s, kManager, u"PrepareForSleep"_s, on,
         u"com.apple.system.sleep"_s},
    };
    // Each name has a task of its own, so events of different names keep their order only when
    // one is read before the next is sent. A signal that gives nothing shows as a stray event
    // read in place of the next one.
    for (const auto& s : signals_) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(bus.emitSignal(s.path, s.interface, s.member, s.arguments))
            << bus.setupLog().toStdString();
        // Waiting here would be waiting for an event that should not come.
        if (s.posted.isEmpty()) {
            continue;
        }
        const auto event = events.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->category, u"system_notification"_s);
        EXPECT_EQ(event->severity, EventSeverity::info);
        EXPECT_EQ(event->summary, u"System notification received: "_s + s.posted);
        EXPECT_EQ(event->metadata.value(u"notification_name"_s), MetadataValue(s.posted));
    }

    // Stop has to be complete before the next signal goes out, or an event from it would be
    // legitimate.
    ASSERT_TRUE(test::finish(stopped(observer)).value());
    test::settleEvents();
    ASSERT_TRUE(bus.emitSignal(u"/org/freedesktop/login1"_s, kManager, u"PrepareForSleep"_s, on));
    // Silence cannot be waited for, so the signal gets a fixed time to arrive.
    test::pumpFor(300ms);
    // Closing the stream lets the read below end with nothing instead of waiting; an event emitted
    // before this point would be read first.
    events.emitter->continuation().finish();
    EXPECT_FALSE(events.next()) << "an event arrived after stop";
}

} // namespace
} // namespace olvane
