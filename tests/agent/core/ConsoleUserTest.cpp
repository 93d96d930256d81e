// Tests of the console user against logind's interfaces on a private bus.
#include "agent/core/ConsoleUser.h"

#include "tests/support/DBusStandIn.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

const QString kSeat = u"/org/freedesktop/login1/seat/seat0"_s;
const QString kSessionPath = u"/org/freedesktop/login1/session/c2"_s;

QJsonObject pair(const char* tag, QJsonValue first, const QString& path)
{
    return QJsonObject{{QString::fromLatin1(tag), QJsonArray{first, path}}};
}

TEST(ConsoleUserTest, IsThePersonInTheActiveUserSessionOfSeatZero)
{
    olvane::test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    const LogindConsoleUser console(bus.connection());
    // No logind on the bus: nobody.
    EXPECT_EQ(console.current(), std::nullopt);

    ASSERT_TRUE(bus.own(u"org.freedesktop.login1"_s));
    ASSERT_TRUE(bus.set(kSeat, u"org.freedesktop.login1.Seat"_s,
                        {{u"ActiveSession"_s, pair("so", u""_s, u"/"_s)}}));
    EXPECT_EQ(console.current(), std::nullopt);

    ASSERT_TRUE(bus.set(kSeat, u"org.freedesktop.login1.Seat"_s,
                        {{u"ActiveSession"_s, pair("so", u"c2"_s, kSessionPath)}}));
    const struct
    {
        const char* name;
        QString sessionClass;
        std::optional<ConsolePerson> expected;
    } cases[] = {
        {"login screen", u"greeter"_s, std::nullopt},
        {"lock screen", u"lock-screen"_s, std::nullopt},
        {"a person", u"user"_s, ConsolePerson{1000, u"ann"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            bus.set(kSessionPath, u"org.freedesktop.login1.Session"_s,
                    {{u"Class"_s, QJsonObject{{u"s"_s, c.sessionClass}}},
                     {u"Name"_s, QJsonObject{{u"s"_s, u"ann"_s}}},
                     {u"User"_s, pair("uo", 1000, u"/org/freedesktop/login1/user/_1000"_s)}}));
        EXPECT_EQ(console.current(), c.expected);
    }
    EXPECT_EQ(console.consoleUserID(), std::optional<std::uint32_t>(1000));
}

} // namespace
} // namespace olvane::agent
