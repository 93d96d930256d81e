// BluetoothObserver: the Bluetooth area's investigation observer.
#pragma once

#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/EventEmitter.h"
#include "base/async/TaskHandle.h"

#include <memory>

namespace olvane {

/// Emits one snapshot event per connected device (or one saying none is), and while started one
/// event per device event; audio devices are flagged, and their connection changes are warnings.
/// Used on the main thread; make it with std::make_shared. Dropping it ends its task.
class BluetoothObserver final : public InvestigationObserver,
                                public std::enable_shared_from_this<BluetoothObserver>
{
public:
    explicit BluetoothObserver(std::shared_ptr<BluetoothCapabilities> capabilities);

    QString name() const override;
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// Fails with the capability's error and emits nothing then.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    QCoro::Task<> stop() override;

    /// The event of one device event.
    static void emitDeviceEvent(const EventEmitter& emitter, const BluetoothEvent& event);

private:
    static QCoro::Task<Result<void>>
    takeSnapshot(std::shared_ptr<BluetoothCapabilities> capabilities,
                 std::shared_ptr<EventEmitter> emitter, CancellationToken cancellation);

    std::shared_ptr<BluetoothCapabilities> m_capabilities;
    TaskHandle m_streamTask;
};

} // namespace olvane
