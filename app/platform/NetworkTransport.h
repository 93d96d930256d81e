// NetworkTransport: the platform transport on Qt Network, the process's shared URL session.
#pragma once

#include "app/platform/PlatformTransport.h"

#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace olvane {

namespace detail {
struct TransportExchange;
} // namespace detail

/// Sends on a QNetworkAccessManager of the calling thread. Refuses addresses that
/// isAllowedPlatformAddress rejects, follows redirects only to addresses it allows and never to a
/// less safe scheme, and never carries an Authorization or X-Device-Token header to another origin.
/// Time-outs run on the injected clock: time without progress, and the whole exchange's time. Reply
/// bodies beyond the request's cap end the exchange.
/// Lives on one thread: sending and closing happen on the thread that made it.
class NetworkTransport final : public PlatformTransport
{
public:
    explicit NetworkTransport(Clock* clock = &Clock::system());
    ~NetworkTransport() override;

    QCoro::Task<PlatformResult<PlatformResponse>> send(PlatformRequest request,
                                                       CancellationToken cancel) override;

    /// Ends every exchange in flight as cancelled, frees the manager and its network thread, and
    /// answers every later request as cancelled without sending it.
    void close();

    /// The transport of the main thread, created on first use. It closes when the application is
    /// about to quit, and the coroutines its cancellations woke run on before the application
    /// object goes, so no reply is left running in the network thread after it.
    static std::shared_ptr<PlatformTransport> shared();

private:
    Clock* m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::vector<std::weak_ptr<detail::TransportExchange>> m_inFlight;
};

} // namespace olvane
