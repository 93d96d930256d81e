// Connectivity on this machine: QNetworkInformation, or a poll of the interfaces without it.
#include "os/Connectivity.h"

#include "base/async/Cancellation.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QObject>
#include <QPointer>

namespace olvane {

namespace {

// Gives each caller of updates() a stream of online or offline values from one of two sources.
// With a reachability back end, its change signal feeds the stream; without one, a coroutine
// compares the interfaces at each interval and sends only changes. Either way the first value is
// sent at once, and ending the stream takes down its source.
QNetworkInformation* reachabilityBackend()
{
    // Loading is attempted once; without a back end (no NetworkManager, a container) Qt has none.
    static const bool loaded =
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    return loaded ? QNetworkInformation::instance() : nullptr;
}

bool isOnline(QNetworkInformation::Reachability reachability)
{
    // Local, site-only and unknown reachability all count as offline.
    return reachability == QNetworkInformation::Reachability::Online;
}

QCoro::Task<> poll(AsyncStream<bool>::Continuation out, Clock* clock, Duration interval,
                   CancellationToken stop)
{
    bool last = LiveConnectivity::interfacesLookUsable();
    if (!out.yield(last)) {
        co_return;
    }
    for (;;) {
        // A false result means the sleep was cancelled, which is how a terminated stream ends this
        // loop.
        const bool slept = co_await clock->sleep(interval, stop, ClockKind::continuous);
        if (!slept) {
            co_return;
        }
        const bool now = LiveConnectivity::interfacesLookUsable();
        if (now != last) {
            last = now;
            if (!out.yield(now)) {
                co_return;
            }
        }
    }
}

} // namespace

LiveConnectivity::LiveConnectivity(Clock* clock, Duration pollInterval)
    : m_clock(clock)
    , m_pollInterval(pollInterval)
{}

bool LiveConnectivity::interfacesLookUsable()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        // An address of any kind is enough, so true doesn't prove that another host can be
        // reached.
        if (!interface.addressEntries().isEmpty()) {
            return true;
        }
    }
    return false;
}

AsyncStream<bool> LiveConnectivity::updates()
{
    auto [stream, out] = AsyncStream<bool>::make();
    if (QNetworkInformation* backend = reachabilityBackend()) {
        // One relay for each stream: deleting it breaks the connection, while the shared back end
        // lives on.
        auto* relay = new QObject();
        QObject::connect(
            backend, &QNetworkInformation::reachabilityChanged, relay,
            [out](QNetworkInformation::Reachability value) { out.yield(isOnline(value)); });
        QPointer<QObject> guard(relay);
        out.onTermination([guard] {
            if (guard) {
                guard->deleteLater();
            }
        });
        // Read after connecting, so that no change falls between the two; the same value may then
        // come twice.
        out.yield(isOnline(backend->reachability()));
        return std::move(stream);
    }
    CancellationSource stop;
    out.onTermination([stop] { stop.cancel(); });
    // The task isn't kept: it runs on by itself, with its own copies of the clock pointer and
    // interval, so it doesn't need this object.
    poll(out, m_clock, m_pollInterval, stop.token());
    return std::move(stream);
}

std::shared_ptr<ConnectivitySource> LiveConnectivity::shared()
{
    // Never deleted, so it can still be used while other statics are destroyed at exit.
    static auto* instance =
        new std::shared_ptr<ConnectivitySource>(std::make_shared<LiveConnectivity>());
    return *instance;
}

} // namespace olvane
