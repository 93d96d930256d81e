// NetworkObserver: active-interface snapshot events and interface change events.
#include "app/observation/NetworkObserver.h"

#include "app/observation/StreamForwarding.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Reports network state as investigation events in two independent ways. A started observer runs
// one task that opens the capability's event stream and passes each change to emitNetworkEvent,
// which picks category, severity and title from the kind of change. A snapshot asks the capability
// once for its interfaces and emits a single summary. Both paths share only the capability and the
// observer name, so a snapshot needs no earlier start.
const QString kNetworkObserverName = u"NetworkObserver"_s;

struct NetworkKindText
{
    QString category;
    EventSeverity severity;
};

NetworkKindText networkKindText(NetworkEvent::Kind kind)
{
    using Kind = NetworkEvent::Kind;
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind.
    switch (kind) {
    case Kind::interfaceUp:
        return {u"network_interface_up"_s, EventSeverity::info};
    case Kind::interfaceDown:
        return {u"network_interface_down"_s, EventSeverity::warning};
    case Kind::ssidChanged:
        return {u"wifi_ssid_changed"_s, EventSeverity::warning};
    case Kind::ipChanged:
        return {u"network_ip_changed"_s, EventSeverity::info};
    case Kind::vpnConnected:
        return {u"vpn_connected"_s, EventSeverity::info};
    case Kind::vpnDisconnected:
        return {u"vpn_disconnected"_s, EventSeverity::warning};
    case Kind::dnsChanged:
        return {u"network_dns_changed"_s, EventSeverity::info};
    }
    // Reached only by a value outside the enumerators; the seven declared kinds return above.
    return {u"network_dns_changed"_s, EventSeverity::info};
}

} // namespace

QString categoryTitle(const QString& category)
{
    QStringList words = category.split(u'_');
    for (auto& word : words) {
        word = word.toLower();
        // split keeps empty parts, so "a__b" yields an empty middle word, and word[0] must not be
        // touched on it. The join then gives "A  B" with two spaces.
        if (!word.isEmpty()) {
            word[0] = word[0].toUpper();
        }
    }
    return words.join(u' ');
}

NetworkObserver::NetworkObserver(std::shared_ptr<NetworkCapabilities> capabilities)
    : m_capabilities(std::move(capabilities))
{}

QString NetworkObserver::name() const
{
    return kNetworkObserverName;
}

// Static, so the stream task can call it without holding the observer. A vpnConnected change on an
// interface shown as "Office" gets category "vpn_connected" and the title "Vpn Connected: Office".
void NetworkObserver::emitNetworkEvent(const EventEmitter& emitter, const NetworkEvent& event)
{
    const NetworkKindText text = networkKindText(event.kind);
    const NetworkInterface& interface = event.interface;
    Metadata metadata{{u"interface_name"_s, interface.name},
                      {u"interface_type"_s, toString(interface.type)},
                      {u"is_active"_s, interface.isActive}};
    // The optional values get a key only when present, so a reader of the metadata must expect
    // these three to be missing.
    if (interface.ssid) {
        metadata.insert(u"ssid"_s, *interface.ssid);
    }
    if (event.previousValue) {
        metadata.insert(u"previous_value"_s, *event.previousValue);
    }
    if (event.currentValue) {
        metadata.insert(u"current_value"_s, *event.currentValue);
    }
    emitter.emit(kNetworkObserverName, text.category, text.severity,
                 categoryTitle(text.category) + u": "_s + interface.displayName,
                 std::move(metadata));
}

QCoro::Task<> NetworkObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    // The observer owns m_streamTask, so a strong reference inside the task would form a cycle and
    // dropping the observer would no longer end it. The emitter is held strongly because the task
    // needs it for each event.
    std::weak_ptr<NetworkObserver> weak = weak_from_this();
    m_streamTask.start([weak, emitter](CancellationToken token) {
        return forwardStream<NetworkEvent>(
            [weak]() -> std::optional<AsyncStream<NetworkEvent>> {
                // The strong reference lasts only while the stream is being opened; with the
                // observer already gone there is no stream to forward.
                const auto self = weak.lock();
                if (!self) {
                    return std::nullopt;
                }
                return self->m_capabilities->streamNetworkEvents();
            },
            [emitter](const NetworkEvent& event) { emitNetworkEvent(*emitter, event); },
            std::move(token));
    });
    co_return;
}

QCoro::Task<Result<void>> NetworkObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                    CancellationToken cancellation)
{
    // Hands the capability over as its own shared pointer, so the static coroutine never touches
    // this and can outlive the observer while it waits.
    return takeSnapshot(m_capabilities, std::move(emitter), std::move(cancellation));
}

QCoro::Task<Result<void>>
NetworkObserver::takeSnapshot(std::shared_ptr<NetworkCapabilities> capabilities,
                              std::shared_ptr<EventEmitter> emitter, CancellationToken cancellation)
{
    const Result<QList<NetworkInterface>> interfaces =
        co_await capabilities->getActiveInterfaces(std::move(cancellation));
    if (!interfaces) {
        co_return interfaces.error();
    }
    // Names are collected for active interfaces only, while interface_count below covers the whole
    // list: five interfaces with two active give 5 and 2.
    QStringList active;
    for (const auto& interface : *interfaces) {
        if (interface.isActive) {
            active.append(interface.displayName);
        }
    }
    // An empty interface list and a list with nothing active end up alike, as a warning.
    const bool any = !active.isEmpty();
    emitter->emit(kNetworkObserverName, u"network_snapshot"_s,
                  any ? EventSeverity::info : EventSeverity::warning,
                  any ? u"Active interfaces: "_s + active.join(u", "_s)
                      : u"No active network interfaces"_s,
                  {{u"interface_count"_s, std::int64_t(interfaces->size())},
                   {u"active_count"_s, std::int64_t(active.size())}});
    co_return Result<void>();
}

QCoro::Task<> NetworkObserver::stop()
{
    m_streamTask.cancel();
    co_return;
}

} // namespace olvane
