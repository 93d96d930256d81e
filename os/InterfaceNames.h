// InterfaceNames: what kind of link an interface name stands for on this machine, in one table.
#pragma once

#include <QStringView>

namespace olvane {

/// The kinds of link this machine's interface names tell apart.
enum class InterfaceClass { wired, wifi, tunnel, cellular, loopback, other };

/// By name: "en*" and "eth*" wired, "wl*" Wi-Fi, "tun*", "utun*", "wg*", "ppp*" and "ipsec*"
/// tunnels, "ww*" cellular (mobile broadband), "lo" loopback; everything else (bridges, veth pairs,
/// container links, ...) other.
InterfaceClass interfaceClass(QStringView name);

/// Wired or Wi-Fi: the interfaces that attach this computer to its local network.
bool isLocalNetworkInterface(QStringView name);

} // namespace olvane
