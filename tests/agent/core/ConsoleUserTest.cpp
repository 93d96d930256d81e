// Tests of the console user against logind's interfaces on a private bus: the answer, and the
// cache that follows logind's signals.
#include "agent/core/ConsoleUser.h"

#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogindStandIn.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const QString kSeatPath = u"/org/freedesktop/login1/seat/seat0"_s;
const QString kSeat = u"org.freedesktop.login1.Seat"_s;
const QString kManagerPath = u"/org/freedesktop/login1"_s;
const QString kManager = u"org.freedesktop.login1.Manager"_s;

/// Whether the reader comes to give `expected` while the signals already sent are delivered.
bool comesToSay(const LogindConsoleUser& console, const std::optional<ConsolePerson>& expected)
{
    return olvane::test::runEventsUntil([&] { return console.current() == expected; }, 5s);
}

TEST(ConsoleUserTest, IsThePersonInTheActiveUserSessionOfSeatZero)
{
    olvane::test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    const LogindConsoleUser console(bus.connection());
    // No logind on the bus: nobody, and nothing kept, so logind starting later is seen.
    EXPECT_EQ(console.current(), std::nullopt);
    olvane::test::LogindStandIn logind(bus);
    ASSERT_TRUE(logind.start()) << bus.setupLog().toStdString();
    EXPECT_EQ(console.current(), std::nullopt);

    const ConsolePerson ann{1000, u"ann"_s};
    const ConsolePerson bob{1001, u"bob"_s};
    const struct
    {
        const char* name;
        ConsolePerson seated;
        QString sessionClass;
        std::optional<ConsolePerson> expected;
    } cases[] = {
        {"a person", ann, u"user"_s, ann},
        {"the login screen", bob, u"greeter"_s, std::nullopt},
        {"another person", bob, u"user"_s, bob},
        {"the lock screen", ann, u"lock-screen"_s, std::nullopt},
        {"the first person again", ann, u"user"_s, ann},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(logind.seat(c.seated.uid, c.seated.name, c.sessionClass));
        EXPECT_TRUE(comesToSay(console, c.expected));
    }
    EXPECT_EQ(console.consoleUserID(), std::optional<std::uint32_t>(1000));
    ASSERT_TRUE(logind.leave());
    EXPECT_TRUE(comesToSay(console, std::nullopt));
}

TEST(ConsoleUserTest, AnAgentRunAsAPersonServesThatPersonWhenLogindNamesNobody)
{
    // Under a virtual display there is no seat session; the agent runs as the person there.
    olvane::test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    const ConsolePerson ann{1000, u"ann"_s};
    const ConsolePerson bob{1001, u"bob"_s};
    const LogindConsoleUser asAnn(bus.connection(), ann);
    const LogindConsoleUser asRoot(bus.connection());
    EXPECT_EQ(asAnn.current(), ann) << "no logind";
    EXPECT_EQ(asRoot.current(), std::nullopt);
    olvane::test::LogindStandIn logind(bus);
    ASSERT_TRUE(logind.start());
    EXPECT_TRUE(comesToSay(asAnn, ann)) << "nobody seated";
    ASSERT_TRUE(logind.seat(bob.uid, bob.name, u"greeter"_s));
    EXPECT_TRUE(comesToSay(asAnn, ann)) << "the login screen";
    EXPECT_TRUE(comesToSay(asRoot, std::nullopt));
    // logind's answer comes first when it names someone.
    ASSERT_TRUE(logind.seat(bob.uid, bob.name, u"user"_s));
    EXPECT_TRUE(comesToSay(asAnn, bob));
    EXPECT_TRUE(comesToSay(asRoot, bob));
}

TEST(ConsoleUserTest, AnswersFromWhatItKeptUntilLogindSignalsAChange)
{
    olvane::test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    olvane::test::LogindStandIn logind(bus);
    ASSERT_TRUE(logind.start());
    ASSERT_TRUE(logind.seat(1000, u"ann"_s));
    const LogindConsoleUser console(bus.connection());
    const ConsolePerson ann{1000, u"ann"_s};
    ASSERT_TRUE(comesToSay(console, ann));

    // With the bus hung, a question to logind would wait its whole time-out and say nobody.
    bus.pauseBus();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(console.current(), ann);
    }
    EXPECT_LT(timer.elapsed(), 500);
    bus.resumeBus();

    // Bob's session is made quietly; then each of logind's signals alone must be enough.
    const QString bobSession = u"/org/freedesktop/login1/session/b1"_s;
    ASSERT_TRUE(bus.set(bobSession, u"org.freedesktop.login1.Session"_s,
                        {{u"Class"_s, QJsonObject{{u"s"_s, u"user"_s}}},
                         {u"Name"_s, QJsonObject{{u"s"_s, u"bob"_s}}},
                         {u"User"_s, QJsonObject{{u"uo"_s, QJsonArray{1001, u"/user/_1001"_s}}}}}));
    const auto activeSession = [](const QString& id, const QString& path) {
        return QJsonObject{{u"ActiveSession"_s, QJsonObject{{u"so"_s, QJsonArray{id, path}}}}};
    };
    const auto sessionSignal = [](const QString& id, const QString& path) {
        return QJsonArray{QJsonObject{{u"s"_s, id}}, QJsonObject{{u"o"_s, path}}};
    };
    const ConsolePerson bob{1001, u"bob"_s};
    const struct
    {
        const char* name;
        QJsonObject seatNow;
        std::function<bool()> signal;
        std::optional<ConsolePerson> expected;
    } cases[] = {
        {"a session started", activeSession(u"b1"_s, bobSession),
         [&] {
             return bus.emitSignal(kManagerPath, kManager, u"SessionNew"_s,
                                   sessionSignal(u"b1"_s, bobSession));
         },
         bob},
        {"a session ended", activeSession(QString(), u"/"_s),
         [&] {
             return bus.emitSignal(kManagerPath, kManager, u"SessionRemoved"_s,
                                   sessionSignal(u"b1"_s, bobSession));
         },
         std::nullopt},
        {"seat0's active session changed", activeSession(u"b1"_s, bobSession),
         [&] { return bus.set(kSeatPath, kSeat, activeSession(u"b1"_s, bobSession), true); }, bob},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ConsolePerson> before = console.current();
        ASSERT_TRUE(bus.set(kSeatPath, kSeat, c.seatNow));
        // Time for a reader that asks logind on every check to see the quiet change.
        olvane::test::runEventsUntil([] { return false; }, 50ms);
        EXPECT_EQ(console.current(), before) << "changed without a signal: nothing was kept";
        ASSERT_TRUE(c.signal());
        EXPECT_TRUE(comesToSay(console, c.expected)) << "the change was missed";
    }
}

} // namespace
} // namespace olvane::agent
