// LiveNetworkCapabilities over scripted addresses, routes, Wi-Fi and change word.
#include "app/observation/LiveNetworkCapabilities.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeNetworkState.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StreamWait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NetworkInterface and outside the unnamed one. Without it a failed comparison would print raw
// bytes. A missing ssid shows as "-".
void PrintTo(const NetworkInterface& interface, std::ostream* out)
{
    *out << "{" << interface.name.toStdString() << ", " << interface.displayName.toStdString()
         << ", " << toString(interface.type).toStdString() << ", active " << interface.isActive
         << ", ssid " << interface.ssid.value_or(u"-"_s).toStdString() << "}";
}

namespace {

using Type = NetworkInterface::InterfaceType;

InterfaceAddress address(QString name, QString ip)
{
    return InterfaceAddress{std::move(name), 2, std::move(ip)};
}

DefaultRoute route(QString name)
{
    return DefaultRoute{std::move(name), u"192.168.1.1"_s, 100};
}

class LiveNetworkTest : public ::testing::Test
{
protected:
    // The default route through wlan0 is what makes it the interface in use. It has two addresses,
    // so the four entries describe three interfaces.
    LiveNetworkTest()
    {
        wifi->reading =
            WiFiReading{u"wlan0"_s, true, u"Office"_s, 5180, -50, std::nullopt, std::nullopt};
        state->addressList = {address(u"wlan0"_s, u"192.168.1.20"_s),
                              address(u"wlan0"_s, u"fe80::1"_s), address(u"eth0"_s, u"10.0.0.2"_s),
                              address(u"wg0"_s, u"10.8.0.2"_s)};
        state->routes = QList{route(u"wlan0"_s)};
    }

    // Runs pending events while the fakes and the capabilities object still exist, since TearDown
    // comes before the fixture's members are destroyed.
    void TearDown() override { test::settleEvents(); }

    std::shared_ptr<test::FakeNetworkState> state = std::make_shared<test::FakeNetworkState>();
    std::shared_ptr<test::FakeWiFiState> wifi = std::make_shared<test::FakeWiFiState>();
    std::shared_ptr<test::FakeNetworkChanges> changes =
        std::make_shared<test::FakeNetworkChanges>();
    // Declared last because it is built from the three fakes above. It shares them with the test,
    // so a later change to state or wifi is seen by the next reading.
    LiveNetworkCapabilities network{{state, wifi, changes, &Clock::system()}};
};

TEST(NetworkInterfaceTypeTest, KindsOfThisMachinesNames)
{
    struct Case
    {
        const char* name;
        QString interface;
        Type expected;
    };
    // The names wg0, tun0 and docker0 all end up as other. The stream test relies on this, because
    // interfaces of one kind come into use together.
    const Case cases[] = {
        {"wired en*", u"enp3s0"_s, Type::ethernet},
        {"wired eth*", u"eth0"_s, Type::ethernet},
        {"Wi-Fi", u"wlp2s0"_s, Type::wifi},
        {"mobile broadband", u"wwan0"_s, Type::cellular},
        {"loopback", u"lo"_s, Type::loopback},
        {"WireGuard is no vpn here", u"wg0"_s, Type::other},
        {"tun", u"tun0"_s, Type::other},
        {"bridge", u"docker0"_s, Type::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interfaceType(interfaceClass(c.interface)), c.expected);
    }
}

TEST_F(LiveNetworkTest, ListsEveryInterfaceOnceWithItsUseAndName)
{
    const auto list = test::finish(network.getActiveInterfaces({})).value();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3);
    // Active because the default route uses it, and the only entry with an ssid. The list gives
    // Wi-Fi and Ethernet as display names, while wg0 falls back to its own name.
    EXPECT_EQ(list->at(0), (NetworkInterface{u"wlan0"_s, u"Wi-Fi"_s, Type::wifi, true, std::nullopt,
                                             u"Office"_s}));
    EXPECT_EQ(list->at(1), (NetworkInterface{u"eth0"_s, u"Ethernet"_s, Type::ethernet, false,
                                             std::nullopt, std::nullopt}));
    EXPECT_EQ(list->at(2), (NetworkInterface{u"wg0"_s, u"wg0"_s, Type::other, false, std::nullopt,
                                             std::nullopt}));
}

TEST_F(LiveNetworkTest, NoWiFiNameWhenNotJoined)
{
    // The radio reading itself stays in place and only the name is gone, so wlan0 is still listed
    // first but without an ssid.
    wifi->reading->ssid.reset();
    const auto list = test::finish(network.getActiveInterfaces({})).value();
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->at(0).ssid);
}

TEST_F(LiveNetworkTest, StreamReportsKindsComingIntoAndOutOfUse)
{
    auto stream = network.streamNetworkEvents();

    struct Expected
    {
        NetworkEvent::Kind kind;
        NetworkInterface interface;
    };
    // Takes exactly as many events as expected, in that order, so an extra or swapped event shows
    // up as a mismatch here or in the next call.
    const auto expect = [&](const QList<Expected>& expected) {
        for (const auto& e : expected) {
            SCOPED_TRACE(e.interface.name.toStdString());
            const auto event = test::nextWithin(stream, 5s);
            ASSERT_TRUE(event && *event);
            EXPECT_EQ((*event)->kind, e.kind);
            EXPECT_EQ((*event)->interface, e.interface);
            EXPECT_FALSE((*event)->previousValue);
            EXPECT_FALSE((*event)->currentValue);
            EXPECT_TRUE((*event)->timestamp.isValid());
        }
    };
    // The first reading: only the kind in use comes up; the display name is the interface's.
    expect({{NetworkEvent::Kind::interfaceUp,
             {u"wlan0"_s, u"wlan0"_s, Type::wifi, true, std::nullopt, u"Office"_s}}});

    // The default route moves to the tunnel; every "other" interface changes with it.
    state->addressList.append(address(u"docker0"_s, u"172.17.0.1"_s));
    // Use is decided by kind: wg0 carries the route, but docker0 is also other and comes up with
    // it. The wlan0 event still has its ssid because the Wi-Fi reading has not changed.
    state->routes = QList{route(u"wg0"_s)};
    changes->fire();
    expect({{NetworkEvent::Kind::interfaceDown,
             {u"wlan0"_s, u"wlan0"_s, Type::wifi, false, std::nullopt, u"Office"_s}},
            {NetworkEvent::Kind::interfaceUp,
             {u"wg0"_s, u"wg0"_s, Type::other, true, std::nullopt, std::nullopt}},
            {NetworkEvent::Kind::interfaceUp,
             {u"docker0"_s, u"docker0"_s, Type::other, true, std::nullopt, std::nullopt}}});

    // The tunnel goes and takes its route: an interface no longer listed gives nothing.
    state->addressList = {address(u"wlan0"_s, u"192.168.1.20"_s),
                          address(u"eth0"_s, u"10.0.0.2"_s)};
    // Both wg0 and docker0 have left the address list, so no down event is expected for them and
    // eth0 coming up is the only event.
    state->routes = QList{route(u"eth0"_s)};
    changes->fire();
    // A second signal for the same state: changes are found by comparing readings, so it adds no
    // event.
    changes->fire();
    expect({{NetworkEvent::Kind::interfaceUp,
             {u"eth0"_s, u"eth0"_s, Type::ethernet, true, std::nullopt, std::nullopt}}});

    // Nothing changed: nothing more comes.
    changes->fire();
    // The condition never holds, so the event loop runs for the full 100 ms and the last signal is
    // handled before the watcher count is checked.
    test::runEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(changes->liveWatchers(), 1);
}

TEST_F(LiveNetworkTest, ReaderThatGivesUpStopsWatchingOnTheMainThread)
{
    test::LogCapture logs;
    {
        // Lives in its own block so that its destruction, not an explicit cancel, is what ends the
        // watching.
        auto stream = network.streamNetworkEvents();
        ASSERT_TRUE(test::nextWithin(stream, 5s));
        EXPECT_EQ(changes->liveWatchers(), 1);
    }
    // The watcher is released through the event loop and not inside the stream's destructor, so
    // the test has to run events until the count drops.
    EXPECT_TRUE(test::runEventsUntil([&] { return changes->liveWatchers() == 0; }, 5s));
    const auto lines = logs.messages(u"MacNetworkCapabilities"_s);
    const auto terminated =
        lines.indexOf(u"[MacNetworkCapabilities][stream] terminated (cancelled)"_s);
    const auto stopping = lines.indexOf(u"stopping NWPathMonitor"_s);
    ASSERT_GE(terminated, 0) << lines.join(u'\n').toStdString();
    // indexOf gives -1 for a missing line. With terminated known to be at least 0, this check also
    // proves that the stopping line was logged, and logged later.
    EXPECT_GT(stopping, terminated);
}

} // namespace
} // namespace olvane
