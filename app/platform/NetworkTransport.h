// NetworkTransport: the platform transport on Qt Network, the process's shared URL session.
#pragma once

#include "app/platform/PlatformTransport.h"

#include <memory>

class QNetworkAccessManager;

namespace olvane {

/// Sends on a QNetworkAccessManager of the calling thread. Refuses addresses that
/// isAllowedPlatformAddress rejects, follows redirects only to addresses it allows and never to a
/// less safe scheme, and never carries an Authorization or X-Device-Token header to another origin.
/// Time-outs run on the injected clock: time without progress, and the whole exchange's time. Reply
/// bodies beyond the request's cap end the exchange.
class NetworkTransport final : public PlatformTransport
{
public:
    explicit NetworkTransport(Clock* clock = &Clock::system());
    ~NetworkTransport() override;

    QCoro::Task<PlatformResult<PlatformResponse>> send(PlatformRequest request,
                                                       CancellationToken cancel) override;

    /// The transport of the main thread, created on first use.
    static std::shared_ptr<PlatformTransport> shared();

private:
    Clock* m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace olvane
