// Tests of the interface-name table: this machine's naming schemes and names that only look alike.
#include "os/InterfaceNames.h"

#include <QString>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Runs each name in a table through interfaceClass, then works out from the expected class what
// isLocalNetworkInterface must say, so one row checks both functions.
TEST(InterfaceNamesTest, NamesMapToTheirKindOfLink)
{
    struct Case
    {
        QStringView name;
        InterfaceClass expected;
    };
    // Near matches set the limits: "lo" is loopback but "lo0" is not, "tun0" is a tunnel but
    // "tap0" is not, and "EN0" shows that case matters. An empty name gives other.
    const Case cases[] = {
        {u"eth0", InterfaceClass::wired},
        {u"enp0s31f6", InterfaceClass::wired},
        {u"eno1", InterfaceClass::wired},
        {u"ens33", InterfaceClass::wired},
        {u"enx00e04c680001", InterfaceClass::wired},
        {u"wlan0", InterfaceClass::wifi},
        {u"wlp2s0", InterfaceClass::wifi},
        {u"tun0", InterfaceClass::tunnel},
        {u"utun3", InterfaceClass::tunnel},
        {u"wg0", InterfaceClass::tunnel},
        {u"ppp0", InterfaceClass::tunnel},
        {u"ipsec0", InterfaceClass::tunnel},
        {u"wwan0", InterfaceClass::cellular},
        {u"wwp0s20f0u6", InterfaceClass::cellular},
        {u"lo", InterfaceClass::loopback},
        {u"lo0", InterfaceClass::other},
        {u"docker0", InterfaceClass::other},
        {u"br-3f2a", InterfaceClass::other},
        {u"veth1a2b", InterfaceClass::other},
        {u"virbr0", InterfaceClass::other},
        {u"tap0", InterfaceClass::other},
        {u"EN0", InterfaceClass::other},
        {u"", InterfaceClass::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toString().toStdString());
        EXPECT_EQ(interfaceClass(c.name), c.expected);
        // Only wired and wifi links count as local: wlan0 gives true, while wwan0, tun0 and lo
        // give false.
        const bool local =
            c.expected == InterfaceClass::wired || c.expected == InterfaceClass::wifi;
        EXPECT_EQ(isLocalNetworkInterface(c.name), local);
    }
}

} // namespace
} // namespace olvane
