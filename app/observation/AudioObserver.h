// AudioObserver: the sound area's investigation observer.
#pragma once

#include "app/observation/AudioCapabilities.h"
#include "app/observation/EventEmitter.h"
#include "base/async/TaskHandle.h"

#include <memory>

namespace olvane {

/// Emits one snapshot event with the volume, output device and mute state, and while started one
/// event per volume change and per change of the default output. Used on the main thread; make it
/// with std::make_shared (its forwarding tasks refer to it weakly). Dropping it ends its tasks.
class AudioObserver final : public InvestigationObserver,
                            public std::enable_shared_from_this<AudioObserver>
{
public:
    explicit AudioObserver(std::shared_ptr<AudioCapabilities> capabilities);

    QString name() const override;
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// Fails with the first failing query's error and emits nothing then.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    QCoro::Task<> stop() override;

    /// The event of one volume change.
    static void emitVolumeChange(const EventEmitter& emitter, const VolumeChange& change);
    /// The event of one default-device change.
    static void emitDeviceChange(const EventEmitter& emitter, const AudioDeviceChange& change);

private:
    static QCoro::Task<Result<void>> takeSnapshot(std::shared_ptr<AudioCapabilities> capabilities,
                                                  std::shared_ptr<EventEmitter> emitter,
                                                  CancellationToken cancellation);

    std::shared_ptr<AudioCapabilities> m_capabilities;
    TaskHandle m_volumeTask;
    TaskHandle m_deviceTask;
};

/// A volume scalar as a whole percentage, truncated toward zero in single precision.
QString volumePercent(float volume);

} // namespace olvane
