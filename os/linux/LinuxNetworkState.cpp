// LinuxNetworkState: reading addresses, routes and resolvers on Linux.
#include "os/linux/LinuxNetworkState.h"

#include "base/files/Files.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QUuid>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Upper bound in bytes, 1 MiB, passed to readFileCapped for both the route table and the resolver
// file.
constexpr qint64 kFileCap = 1024 * 1024;
// A local bus call; a resolver that does not answer in this time is treated as not running.
constexpr int kNetworkStateBusTimeoutMs = 1000;

// Puts the variable's text in front of an absolute path: with OLVANE_ROOT=/tmp/t, /proc/net/route
// becomes /tmp/t/proc/net/route. When it is unset the path stays as it is.
QString underRoot(const QString& path)
{
    return qEnvironmentVariable("OLVANE_ROOT") + path;
}

// NI_NUMERICHOST keeps this a pure conversion without a name lookup. For a link-local IPv6 address
// the text can carry a zone, as in fe80::1%eth0.
std::optional<QString> numericHost(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(host);
}

/// A little-endian hexadecimal IPv4 address of /proc/net/route.
std::optional<quint32> routeAddress(const QByteArray& hex)
{
    bool ok = false;
    const quint32 value = hex.toUInt(&ok, 16);
    if (!ok || hex.size() != 8) {
        return std::nullopt;
    }
    return value;
}

// Takes the value as routeAddress returns it and swaps nothing: on a little-endian machine the
// table's 0101A8C0 lies in memory as C0 A8 01 01, already network order, and prints as
// 192.168.1.1.
QString dottedQuad(quint32 networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

/// What the resolver accepts as a server: a numeric IPv4 or IPv6 address, the latter with an
/// optional zone.
bool isNumericAddress(const QByteArray& text)
{
    // Sixteen bytes are enough for either family; only the success of the parse matters, the bytes
    // are dropped.
    in6_addr buffer{};
    if (::inet_pton(AF_INET, text.constData(), &buffer) == 1) {
        return true;
    }
    const qsizetype zone = text.indexOf('%');
    // inet_pton does not accept a zone, so "fe80::1%eth0" is tested as "fe80::1". The IPv4 test
    // above uses the whole text, so an IPv4 address with a zone fails.
    const QByteArray address = zone < 0 ? text : text.left(zone);
    return ::inet_pton(AF_INET6, address.constData(), &buffer) == 1;
}

QDBusConnection busFor(const QString& address)
{
    if (address.isEmpty()) {
        return QDBusConnection::systemBus();
    }
    // Qt keeps connections by name for the whole process, so each private one gets a unique name.
    // The caller has to disconnect it by that name, as resolvedServers() does.
    return QDBusConnection::connectToBus(address, u"olvane-network-state-"_s +
                                                      QUuid::createUuid().toString());
}

} // namespace

LinuxNetworkState::LinuxNetworkState()
    : LinuxNetworkState(
          Sources{underRoot(u"/proc/net/route"_s), underRoot(u"/etc/resolv.conf"_s), QString()})
{}

LinuxNetworkState::LinuxNetworkState(Sources sources)
    : m_sources(std::move(sources))
{}

QList<InterfaceAddress> LinuxNetworkState::addresses() const
{
    QList<InterfaceAddress> entries;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || list == nullptr) {
        return entries;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // One comparison tests three flags: up and running must be set and loopback clear. Any
        // other combination of the three differs from the right-hand side.
        if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING | IFF_LOOPBACK)) != (IFF_UP | IFF_RUNNING)) {
            continue;
        }
        // getifaddrs also lists interfaces that have no address, with a null pointer here.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const std::optional<QString> text = numericHost(entry->ifa_addr, length);
        if (!text) {
            continue;
        }
        entries.append({QString::fromUtf8(entry->ifa_name), family, *text});
    }
    ::freeifaddrs(list);
    return entries;
}

// An unreadable table gives nullopt, while a table that was read but has no default route gives an
// empty list.
std::optional<QList<DefaultRoute>> LinuxNetworkState::defaultRoutes() const
{
    const Result<QByteArray> text = readFileCapped(m_sources.routeTable, kFileCap, false);
    if (!text) {
        return std::nullopt;
    }
    return defaultRoutesFromRouteTable(*text);
}

QStringList LinuxNetworkState::dnsServers() const
{
    // Only nullopt leads on to the resolver file. An empty list from systemd-resolved is a valid
    // answer and is returned as it is.
    if (std::optional<QStringList> servers = resolvedServers()) {
        return *servers;
    }
    const Result<QByteArray> text = readFileCapped(m_sources.resolvConf, kFileCap, false);
    if (!text) {
        return {};
    }
    return dnsServersFromResolvConf(*text);
}

std::optional<QStringList> LinuxNetworkState::resolvedServers() const
{
    const QDBusConnection bus = busFor(m_sources.busAddress);
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.resolve1"_s, u"/org/freedesktop/resolve1"_s,
        u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << u"org.freedesktop.resolve1.Manager"_s << u"DNS"_s;
    // Asking must not start the resolver when it is not running.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kNetworkStateBusTimeoutMs);
    // Only the private connection is closed; the system bus connection is shared by the whole
    // process.
    if (!m_sources.busAddress.isEmpty()) {
        QDBusConnection::disconnectFromBus(bus.name());
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    // Qt has no built-in type for this array of structures, so it arrives still packed as a
    // QDBusArgument and is read by hand below. The signature is checked first because the
    // extraction must follow it exactly.
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    // a(iiay): interface index (0 for global), address family, address bytes.
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(iiay)"_s) {
        return std::nullopt;
    }
    QStringList servers;
    argument.beginArray();
    while (!argument.atEnd()) {
        int index = 0;
        int family = 0;
        QByteArray bytes;
        argument.beginStructure();
        // All three members are read even when the entry is then ignored, so that the next round
        // starts at the next structure. The interface index is not used.
        argument >> index >> family >> bytes;
        argument.endStructure();
        char text[INET6_ADDRSTRLEN] = {};
        const bool v4 = family == AF_INET && bytes.size() == 4;
        const bool v6 = family == AF_INET6 && bytes.size() == 16;
        // inet_ntop trusts the family to tell how many bytes to read, so the sizes 4 and 16 are
        // checked before the call.
        if ((v4 || v6) && ::inet_ntop(family, bytes.constData(), text, sizeof text) != nullptr) {
            const QString server = QString::fromLatin1(text);
            // Several links can name the same server; the first mention sets its place.
            if (!servers.contains(server)) {
                servers.append(server);
            }
        }
    }
    argument.endArray();
    return servers;
}

QList<DefaultRoute> defaultRoutesFromRouteTable(const QByteArray& text)
{
    struct Row
    {
        DefaultRoute route;
        qsizetype order = 0;
    };
    QList<Row> rows;
    const QList<QByteArray> lines = text.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // The mask at index 7 is the last column used, hence eight fields.
        if (fields.size() < 8) {
            continue;
        }
        bool flagsOk = false;
        bool metricOk = false;
        const uint flags = fields[3].toUInt(&flagsOk, 16);
        const uint metric = fields[6].toUInt(&metricOk, 10);
        const std::optional<quint32> destination = routeAddress(fields[1]);
        const std::optional<quint32> gateway = routeAddress(fields[2]);
        const std::optional<quint32> mask = routeAddress(fields[7]);
        if (!flagsOk || !metricOk || !destination || !gateway || !mask) {
            continue;
        }
        if ((flags & RTF_UP) == 0 || *destination != 0 || *mask != 0) {
            continue;
        }
        DefaultRoute route{QString::fromUtf8(fields[0]), std::nullopt, metric};
        // A route straight onto a link, such as a point-to-point one, has no gateway and keeps
        // nullopt.
        if ((flags & RTF_GATEWAY) != 0 && *gateway != 0) {
            route.gateway = dottedQuad(*gateway);
        }
        rows.append({route, i});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.route.metric < b.route.metric; });
    QList<DefaultRoute> routes;
    for (const Row& row : rows) {
        routes.append(row.route);
    }
    return routes;
}

QStringList dnsServersFromResolvConf(const QByteArray& text)
{
    QStringList servers;
    for (const QByteArray& rawLine : text.split('\n')) {
        QByteArray line = rawLine;
        // The resolver reads each line as a C string: a NUL ends it.
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0) {
            line.truncate(nul);
        }
        // The resolver reads '#' and ';' as comments when they start a line; later ones end the
        // value as well.
        const qsizetype comment = [&] {
            const qsizetype hash = line.indexOf('#');
            const qsizetype semi = line.indexOf(';');
            if (hash < 0) {
                return semi;
            }
            // A missing character is -1, which std::min would pick, so it is used only when both
            // are present: '#' at 20 and ';' at 12 cut the line at 12.
            return semi < 0 ? hash : std::min(hash, semi);
        }();
        if (comment >= 0) {
            line.truncate(comment);
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The keyword must match exactly and be followed by a value; further words on the line are
        // ignored.
        if (fields.size() < 2 || fields[0] != "nameserver") {
            continue;
        }
        const QString server = QString::fromUtf8(fields[1]);
        if (!isNumericAddress(fields[1])) {
            continue;
        }
        if (!servers.contains(server)) {
            servers.append(server);
        }
    }
    return servers;
}

} // namespace olvane
