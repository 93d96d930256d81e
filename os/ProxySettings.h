// ProxySettings: which proxies the environment and the desktop switch on.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace olvane {

/// The five proxy switches.
struct ProxySwitches
{
    bool http = false;
    bool https = false;
    bool socks = false;
    bool autoConfig = false;
    bool autoDiscovery = false;

    ProxySwitches& operator|=(const ProxySwitches& other);
    friend bool operator==(const ProxySwitches&, const ProxySwitches&) = default;
};

/// The proxy variables tools honour: http_proxy, https_proxy and all_proxy (lower or upper
/// case; a set, non-blank value switches the proxy on). A socks scheme in any of them counts as
/// a SOCKS proxy.
ProxySwitches proxySwitchesFromEnvironment(const QProcessEnvironment& environment);

/// The desktop's proxy settings as `gsettings list-recursively org.gnome.system.proxy` prints
/// them: mode 'manual' switches on each kind whose host is set, mode 'auto' the configuration
/// file when its address is set and discovery otherwise, any other mode nothing.
ProxySwitches proxySwitchesFromGSettings(const QString& listing);

} // namespace olvane
