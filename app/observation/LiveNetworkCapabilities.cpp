// LiveNetworkCapabilities: interface lists and interface changes from readings of the path.
#include "app/observation/LiveNetworkCapabilities.h"

#include "app/observation/ObservationLog.h"
#include "base/async/Deadline.h"
#include "base/async/Resumption.h"
#include "base/async/RunBlocking.h"
#include "base/log/Logger.h"
#include "os/NetworkChanges.h"
#include "os/NetworkState.h"
#include "os/WiFiState.h"

#include <QPointer>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Reports network interfaces, as a single list or as a stream of changes, from readings that
// readPath makes on the blocking pool. A reading joins the interfaces with addresses, the kinds of
// interface the default routes use and the Wi-Fi name. The list call makes one reading within this
// time limit. The stream belongs to a NetworkEventBridge, which reads once at the start and again
// after change notices, then compares each reading with the one before. The bridge's readings
// never overlap, and their results are handled on the main thread.
constexpr Duration kFirstReadingLimit = std::chrono::seconds(5);

const Logger& liveNetworkLogger()
{
    static const Logger value(ObservationLog::subsystem(), u"MacNetworkCapabilities"_s);
    return value;
}

// Kinds without a fixed label keep the system's name. Tunnels are among them, because
// interfaceType() maps them to other.
QString displayName(NetworkInterface::InterfaceType type, const QString& name)
{
    using Type = NetworkInterface::InterfaceType;
    switch (type) {
    case Type::wifi:
        return u"Wi-Fi"_s;
    case Type::ethernet:
        return u"Ethernet"_s;
    case Type::cellular:
        return u"Cellular"_s;
    case Type::loopback:
        return u"Loopback"_s;
    case Type::vpn:
    case Type::other:
        break;
    }
    return name;
}

/// The list one reading gives.
QList<NetworkInterface> interfacesOf(const NetworkPathReading& path)
{
    QList<NetworkInterface> list;
    for (const auto& name : path.interfaces) {
        const auto type = interfaceType(interfaceClass(name));
        const bool wifi = type == NetworkInterface::InterfaceType::wifi;
        // Activity is judged by kind, not by interface: with two wired interfaces and a default
        // route through one, both are marked as in use.
        list.append(NetworkInterface{name, displayName(type, name), type,
                                     path.usedTypes.contains(type), std::nullopt,
                                     wifi ? path.wifiName : std::nullopt});
    }
    return list;
}

// Takes the shared pointers by value, so the facilities stay alive for the reading even if the
// capability is destroyed meanwhile.
QCoro::Task<QList<NetworkInterface>> readInterfaces(std::shared_ptr<NetworkState> state,
                                                    std::shared_ptr<WiFiState> wifi)
{
    // Named first: g++ 12 destroys a capturing temporary inside co_await twice.
    auto reading = [state, wifi] { return LiveNetworkCapabilities::readPath(*state, *wifi); };
    const NetworkPathReading path = co_await runBlocking(std::move(reading));
    QList<NetworkInterface> list = interfacesOf(path);
    liveNetworkLogger().debug("NWPathMonitor fired — %1 interface(s)", std::int64_t(list.size()));
    co_return list;
}

/// Feeds one event stream: reads the path after every change, one reading at a time, and
/// reports the kinds whose use changed. Lives on the main thread.
class NetworkEventBridge : public std::enable_shared_from_this<NetworkEventBridge>
{
public:
    NetworkEventBridge(AsyncStream<NetworkEvent>::Continuation continuation,
                       LiveNetworkCapabilities::Parts parts)
        : m_continuation(std::move(continuation))
        , m_parts(std::move(parts))
    {}

    // Needs a shared_ptr owner already in place, because weak_from_this() is empty inside the
    // constructor.
    void start()
    {
        liveNetworkLogger().debug("starting NWPathMonitor for streaming");
        std::weak_ptr<NetworkEventBridge> weak = weak_from_this();
        // The bridge owns the watch through m_monitor, so a strong capture here would be a cycle
        // that keeps both alive.
        m_monitor = m_parts.changes->watch([weak] {
            if (const auto bridge = weak.lock()) {
                bridge->pathMayHaveChanged();
            }
        });
        // The first reading reports every kind in use.
        pathMayHaveChanged();
    }

    void stop()
    {
        liveNetworkLogger().debug("stopping NWPathMonitor");
        // The watch goes first so that no new notices arrive, and the flag is set before the
        // stream ends so that a reading still under way drops its result in compare().
        m_monitor.reset();
        m_stopped = true;
        m_continuation.finish();
    }

    bool isStopped() const { return m_stopped; }

private:
    // Merges bursts of notices. A reading under way may have looked before the latest change, so
    // one more must follow it; three notices during one reading still cause a single further
    // reading.
    void pathMayHaveChanged()
    {
        if (m_stopped) {
            return;
        }
        if (m_reading) {
            m_readAgain = true;
            return;
        }
        m_reading = true;
        read(weak_from_this(), m_parts.state, m_parts.wifi);
    }

    // Static with a weak pointer, so a slow reading does not keep the bridge alive; if the bridge
    // is gone by then, the result is dropped.
    static QCoro::Task<> read(std::weak_ptr<NetworkEventBridge> weak,
                              std::shared_ptr<NetworkState> state, std::shared_ptr<WiFiState> wifi)
    {
        auto reading = [state, wifi] { return LiveNetworkCapabilities::readPath(*state, *wifi); };
        const NetworkPathReading path = co_await runBlocking(std::move(reading));
        // The bridge's fields have no lock, so the coroutine must be back on the main thread
        // before it touches them.
        co_await resumeOnMainThread();
        const auto bridge = weak.lock();
        if (!bridge) {
            co_return;
        }
        bridge->compare(path);
        // Cleared before the repeat below, or pathMayHaveChanged() would only set m_readAgain
        // again and start nothing.
        bridge->m_reading = false;
        if (bridge->m_readAgain && !bridge->m_stopped) {
            bridge->m_readAgain = false;
            bridge->pathMayHaveChanged();
        }
    }

    void compare(const NetworkPathReading& path)
    {
        if (m_stopped) {
            return;
        }
        // Taken out before the new reading is stored, so the loop can compare the two. It is empty
        // on the first reading.
        const std::optional<NetworkPathReading> previous = std::move(m_previous);
        m_previous = path;
        for (const auto& name : path.interfaces) {
            const auto type = interfaceType(interfaceClass(name));
            const bool up = path.usedTypes.contains(type);
            // Without an earlier reading only kinds in use count as changed. If the default route
            // then moves from wired to Wi-Fi while both interfaces keep their addresses, the wired
            // one gives a down event and the Wi-Fi one an up event.
            const bool changed = previous ? previous->usedTypes.contains(type) != up : up;
            if (!changed) {
                continue;
            }
            const bool wifi = type == NetworkInterface::InterfaceType::wifi;
            NetworkEvent event{up ? NetworkEvent::Kind::interfaceUp
                                  : NetworkEvent::Kind::interfaceDown,
                               NetworkInterface{name, name, type, up, std::nullopt,
                                                wifi ? path.wifiName : std::nullopt},
                               std::nullopt, std::nullopt, m_parts.clock->wallNow()};
            liveNetworkLogger().debug("event: %1 — %2", pub(toString(event.kind)), pub(name));
            m_continuation.yield(std::move(event));
        }
    }

    AsyncStream<NetworkEvent>::Continuation m_continuation;
    LiveNetworkCapabilities::Parts m_parts;
    std::shared_ptr<void> m_monitor;
    std::optional<NetworkPathReading> m_previous;
    bool m_reading = false;
    bool m_readAgain = false;
    // Atomic because the stream's end handler reads it before moving to the main thread; the other
    // fields are used on the main thread only.
    std::atomic<bool> m_stopped{false};
};

} // namespace

NetworkInterface::InterfaceType interfaceType(InterfaceClass kind)
{
    using Type = NetworkInterface::InterfaceType;
    switch (kind) {
    case InterfaceClass::wired:
        return Type::ethernet;
    case InterfaceClass::wifi:
        return Type::wifi;
    case InterfaceClass::cellular:
        return Type::cellular;
    case InterfaceClass::loopback:
        return Type::loopback;
    case InterfaceClass::tunnel:
    case InterfaceClass::other:
        break;
    }
    // A default route through a tunnel therefore puts the kind other in use, for every interface
    // of that kind.
    return Type::other;
}

LiveNetworkCapabilities::LiveNetworkCapabilities()
    : LiveNetworkCapabilities(Parts{NetworkState::thisMachine(), WiFiState::thisMachine(),
                                    NetworkChanges::thisMachine(), &Clock::system()})
{}

LiveNetworkCapabilities::LiveNetworkCapabilities(Parts parts)
    : m_parts(std::move(parts))
{}

NetworkPathReading LiveNetworkCapabilities::readPath(const NetworkState& state,
                                                     const WiFiState& wifi)
{
    NetworkPathReading path;
    for (const auto& address : state.addresses()) {
        // An interface appears once per address, so one with IPv4 and IPv6 would be listed twice.
        // The first appearance sets its place in the order.
        if (!path.interfaces.contains(address.name)) {
            path.interfaces.append(address.name);
        }
    }
    // When the routes cannot be read, the list is empty, no kind counts as in use and every
    // interface shows as inactive.
    for (const auto& route : state.defaultRoutes().value_or(QList<DefaultRoute>())) {
        path.usedTypes.insert(interfaceType(interfaceClass(route.interfaceName)));
    }
    // The Wi-Fi state is asked only when a Wi-Fi interface has an address; otherwise the name
    // stays empty.
    const bool anyWifi =
        std::any_of(path.interfaces.cbegin(), path.interfaces.cend(), [](const QString& name) {
            return interfaceClass(name) == InterfaceClass::wifi;
        });
    if (anyWifi) {
        if (const auto reading = wifi.defaultInterface()) {
            path.wifiName = reading->ssid;
        }
    }
    return path;
}

// Gives no error of its own: a timeout and a cancel both end in an empty list, and only the log
// tells them apart.
QCoro::Task<Result<QList<NetworkInterface>>>
LiveNetworkCapabilities::getActiveInterfaces(CancellationToken cancel)
{
    liveNetworkLogger().notice("starting (5s timeout)...");
    liveNetworkLogger().debug("starting NWPathMonitor on queue '%1'",
                              pub(u"olvane.network.path-monitor"_s));
    // Copied out of the members so that nothing after the await needs this object.
    auto state = m_parts.state;
    auto wifi = m_parts.wifi;
    Clock* clock = m_parts.clock;
    // The token is ignored because readPath() cannot be interrupted: a reading once begun runs to
    // its end on the pool, even if its result comes too late.
    auto operation = [state, wifi](CancellationToken) { return readInterfaces(state, wifi); };
    const std::optional<QList<NetworkInterface>> first =
        co_await Deadline::run(kFirstReadingLimit, std::move(operation), cancel, *clock);
    if (first) {
        liveNetworkLogger().debug("✅ got %1 interface(s) from stream", std::int64_t(first->size()));
        co_return *first;
    }
    if (!cancel.isCancelled()) {
        liveNetworkLogger().notice("⏰ timeout (5s) — returning empty interface list");
    }
    liveNetworkLogger().notice("⚠️ stream closed without yielding — returning []");
    co_return QList<NetworkInterface>();
}

AsyncStream<NetworkEvent> LiveNetworkCapabilities::streamNetworkEvents()
{
    liveNetworkLogger().debug("[MacNetworkCapabilities][stream] creating NetworkEvent stream");
    auto [stream, continuation] = AsyncStream<NetworkEvent>::make();
    auto bridge = std::make_shared<NetworkEventBridge>(continuation, m_parts);
    // The handler's capture is what keeps the bridge alive after this method returns. It is set
    // before start(), so an early end of the stream also reaches stop().
    continuation.onTermination([bridge] {
        // Only the bridge finishes the stream; any other end is its reader giving up.
        liveNetworkLogger().debug("[MacNetworkCapabilities][stream] terminated (%1)",
                                  pub(bridge->isStopped() ? u"finished"_s : u"cancelled"_s));
        // The stream may end on another thread, while the watch and the bridge's state belong to
        // the main thread.
        runOnMainThread([bridge] { bridge->stop(); });
    });
    bridge->start();
    return std::move(stream);
}

} // namespace olvane
