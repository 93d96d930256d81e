// Writing the network probe's view of this computer's connection as short lines.
#include "app/assistant/NetworkStatusReader.h"

#include "base/text/TextUnits.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Asks one network probe for the IP configuration, the Wi-Fi state and the active tunnels, through
// one small coroutine each, and turns the answers into a short text. The wrappers take the shared
// pointer and the token by value, so their own frames keep the probe alive while a call is
// pending. summary() starts the wrappers, collects their results and passes them to text(), which
// reads nothing itself and works from its arguments alone.
QCoro::Task<IPConfiguration> readConfiguration(std::shared_ptr<NetworkProbeCapabilities> probe,
                                               CancellationToken cancel)
{
    co_return co_await probe->ipConfiguration(std::move(cancel));
}

QCoro::Task<std::optional<WiFiStatus>> readWiFi(std::shared_ptr<NetworkProbeCapabilities> probe,
                                                CancellationToken cancel)
{
    co_return co_await probe->wifiStatus(std::move(cancel));
}

QCoro::Task<QStringList> readTunnels(std::shared_ptr<NetworkProbeCapabilities> probe,
                                     CancellationToken cancel)
{
    co_return co_await probe->activeVPNInterfaces(std::move(cancel));
}

} // namespace

QCoro::Task<QString> NetworkStatusReader::summary(std::shared_ptr<NetworkProbeCapabilities> probe,
                                                  CancellationToken cancel)
{
    // All three start before any is awaited, so they run at the same time.
    auto configurationTask = readConfiguration(probe, cancel);
    auto wifiTask = readWiFi(probe, cancel);
    auto tunnelsTask = readTunnels(probe, cancel);
    // The order of these waits does not affect the text, since text() runs after all three have
    // answered.
    const IPConfiguration configuration = co_await std::move(configurationTask);
    const std::optional<WiFiStatus> wifi = co_await std::move(wifiTask);
    const QStringList tunnels = co_await std::move(tunnelsTask);
    co_return text(configuration, wifi, tunnels);
}

QString NetworkStatusReader::text(const IPConfiguration& configuration,
                                  const std::optional<WiFiStatus>& wifi,
                                  const QStringList& vpnInterfaces)
{
    QStringList lines;
    if (configuration.interfaceName) {
        lines.append(u"Main connection: "_s + *configuration.interfaceName + u" ("_s +
                     (configuration.interfaceType ? toString(*configuration.interfaceType)
                                                  : u"unknown type"_s) +
                     u")"_s);
    } else {
        lines.append(u"Main connection: none"_s);
    }
    lines.append(u"Local IPv4 addresses: "_s + (configuration.ipv4Addresses.isEmpty()
                                                    ? u"none"_s
                                                    : configuration.ipv4Addresses.join(u", "_s)));
    lines.append(u"Router: "_s +
                 configuration.localRouter.value_or(configuration.router.value_or(u"none"_s)));
    if (configuration.localRouter && configuration.router &&
        *configuration.localRouter != *configuration.router) {
        lines.append(u"Default route (VPN): "_s + *configuration.router);
    }
    // mid() stops at the end of the list, so six servers give the first four and two give both.
    const QStringList dns = configuration.dnsServers.mid(0, maxDnsServers);
    lines.append(u"DNS servers: "_s + (dns.isEmpty() ? u"none"_s : dns.join(u", "_s)));
    lines.append(u"VPN: "_s + (vpnInterfaces.isEmpty()
                                   ? u"off"_s
                                   : u"on ("_s + vpnInterfaces.join(u", "_s) + u")"_s));
    // Without a Wi-Fi answer the line is left out altogether, which differs from the "off" written
    // for a radio without power.
    if (wifi) {
        QString line = u"Wi-Fi: "_s;
        if (!wifi->powerOn) {
            line += u"off"_s;
        } else {
            line += wifi->associated ? u"joined"_s : u"on, not joined"_s;
        }
        if (wifi->rssi) {
            line += u", signal "_s + QString::number(*wifi->rssi) + u" dBm"_s;
        }
        lines.append(line);
    }
    // The limit is applied to the joined text, so a cut can fall inside a line and costs the last
    // lines first, Wi-Fi before VPN.
    return prefixGraphemes(lines.join(u'\n'), maxCharacters);
}

} // namespace olvane
