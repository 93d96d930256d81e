// InterfaceNames: the name prefixes of this machine's interface kinds.
#include "os/InterfaceNames.h"

#include <array>
#include <utility>

namespace olvane {
namespace {

// Sorts network interfaces by the start of their name through one prefix table, from which the
// local-network test is derived as well, so a new prefix takes effect in both.
struct Prefix
{
    QStringView prefix;
    InterfaceClass kind;
};

// First match wins.
constexpr std::array kPrefixes = {
    Prefix{u"en", InterfaceClass::wired},    Prefix{u"eth", InterfaceClass::wired},
    Prefix{u"wl", InterfaceClass::wifi},     Prefix{u"tun", InterfaceClass::tunnel},
    Prefix{u"utun", InterfaceClass::tunnel}, Prefix{u"wg", InterfaceClass::tunnel},
    Prefix{u"ppp", InterfaceClass::tunnel},  Prefix{u"ipsec", InterfaceClass::tunnel},
    Prefix{u"ww", InterfaceClass::cellular},
};

} // namespace

InterfaceClass interfaceClass(QStringView name)
{
    // Compared whole, unlike the table's prefixes, so a longer name such as "lowpan0" is not taken
    // for loopback.
    if (name == u"lo") {
        return InterfaceClass::loopback;
    }
    for (const Prefix& p : kPrefixes) {
        if (name.startsWith(p.prefix)) {
            return p.kind;
        }
    }
    // "veth0" ends up here: "eth" must stand at the very start to match.
    return InterfaceClass::other;
}

bool isLocalNetworkInterface(QStringView name)
{
    const InterfaceClass kind = interfaceClass(name);
    return kind == InterfaceClass::wired || kind == InterfaceClass::wifi;
}

} // namespace olvane
