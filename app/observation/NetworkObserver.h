// NetworkObserver: the network area's investigation observer.
#pragma once

#include "app/observation/EventEmitter.h"
#include "app/observation/NetworkCapabilities.h"
#include "base/async/TaskHandle.h"

#include <memory>

namespace olvane {

/// Emits one snapshot event listing the active interfaces, and while started one event per
/// network change. Used on the main thread; make it with std::make_shared. Dropping it ends its
/// task.
class NetworkObserver final : public InvestigationObserver,
                              public std::enable_shared_from_this<NetworkObserver>
{
public:
    explicit NetworkObserver(std::shared_ptr<NetworkCapabilities> capabilities);

    QString name() const override;
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// Fails with the capability's error and emits nothing then.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    QCoro::Task<> stop() override;

    /// The event of one network change.
    static void emitNetworkEvent(const EventEmitter& emitter, const NetworkEvent& event);

private:
    static QCoro::Task<Result<void>> takeSnapshot(std::shared_ptr<NetworkCapabilities> capabilities,
                                                  std::shared_ptr<EventEmitter> emitter,
                                                  CancellationToken cancellation);

    std::shared_ptr<NetworkCapabilities> m_capabilities;
    TaskHandle m_streamTask;
};

/// "network_ip_changed" becomes "Network Ip Changed": words split at "_", each capitalised.
QString categoryTitle(const QString& category);

} // namespace olvane
