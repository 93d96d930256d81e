// AudioObserver: sound snapshot, volume-change and default-device-change events.
#include "app/observation/AudioObserver.h"

#include "app/observation/StreamForwarding.h"

#include <cmath>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Turns what the sound interface reports into events, either as one snapshot of three queries or
// as a running feed of two streams. start gives each stream its own forwarding task, which passes
// changes to the static emit functions, and stop cancels both tasks. A snapshot uses neither task,
// so it doesn't need start to have run.
const QString kAudioObserverName = u"AudioObserver"_s;

} // namespace

QString volumePercent(float volume)
{
    // The product stays in float, which can change the result: 0.29f times 100 rounds to 29, while
    // in double it would stay just below and truncate to 28. The finite check comes before the
    // integer cast because casting infinity or NaN is undefined.
    const float percent = volume * 100.0f;
    // A value that is no number has no percentage.
    if (!std::isfinite(percent)) {
        return u"?"_s;
    }
    return QString::number(std::int64_t(percent));
}

// The pointer must not be null, since the streams and the snapshot use it unchecked. No stream is
// opened until start.
AudioObserver::AudioObserver(std::shared_ptr<AudioCapabilities> capabilities)
    : m_capabilities(std::move(capabilities))
{}

QString AudioObserver::name() const
{
    return kAudioObserverName;
}

void AudioObserver::emitVolumeChange(const EventEmitter& emitter, const VolumeChange& change)
{
    // Only muting raises the severity. Going from 0.5 to 0 is a warning, while 0.9 to 0.5 stays
    // info though it is flagged as a significant drop. The payload keeps the volumes unrounded.
    const bool muting = change.isMuting();
    emitter.emit(kAudioObserverName, u"volume_change"_s,
                 muting ? EventSeverity::warning : EventSeverity::info,
                 u"Volume changed from "_s + volumePercent(change.previous) + u"% to "_s +
                     volumePercent(change.current) + u"%"_s,
                 {{u"previous_volume"_s, double(change.previous)},
                  {u"current_volume"_s, double(change.current)},
                  {u"is_muting"_s, muting},
                  {u"is_significant_drop"_s, change.isSignificantDrop()}});
}

void AudioObserver::emitDeviceChange(const EventEmitter& emitter, const AudioDeviceChange& change)
{
    const AudioDevice& device = change.device;
    // The sentence is the same for each kind of change; change_type in the payload tells them
    // apart.
    emitter.emit(kAudioObserverName, u"audio_device_change"_s, EventSeverity::info,
                 u"Audio device changed to "_s + device.name + u" ("_s + device.transportType +
                     u")"_s,
                 {{u"device_id"_s, device.id},
                  {u"device_name"_s, device.name},
                  {u"transport_type"_s, device.transportType},
                  {u"change_type"_s, toString(change.changeType)}});
}

QCoro::Task<> AudioObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    // The observer owns the task handles, so a strong reference held by their tasks could keep it
    // alive in a cycle. The weak one is locked only to open the stream; if the observer is gone by
    // then, there is no stream. The emit callbacks are static and need just the emitter.
    std::weak_ptr<AudioObserver> weak = weak_from_this();
    m_volumeTask.start([weak, emitter](CancellationToken token) {
        return forwardStream<VolumeChange>(
            [weak]() -> std::optional<AsyncStream<VolumeChange>> {
                const auto self = weak.lock();
                if (!self) {
                    return std::nullopt;
                }
                return self->m_capabilities->streamVolumeChanges();
            },
            [emitter](const VolumeChange& change) { emitVolumeChange(*emitter, change); },
            std::move(token));
    });
    m_deviceTask.start([weak, emitter](CancellationToken token) {
        return forwardStream<AudioDeviceChange>(
            [weak]() -> std::optional<AsyncStream<AudioDeviceChange>> {
                const auto self = weak.lock();
                if (!self) {
                    return std::nullopt;
                }
                return self->m_capabilities->streamDeviceChanges();
            },
            [emitter](const AudioDeviceChange& change) { emitDeviceChange(*emitter, change); },
            std::move(token));
    });
    co_return;
}

QCoro::Task<Result<void>> AudioObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                  CancellationToken cancellation)
{
    // The static coroutine holds its own shared pointer to the capabilities, so a snapshot under
    // way doesn't depend on the observer staying alive.
    return takeSnapshot(m_capabilities, std::move(emitter), std::move(cancellation));
}

QCoro::Task<Result<void>>
AudioObserver::takeSnapshot(std::shared_ptr<AudioCapabilities> capabilities,
                            std::shared_ptr<EventEmitter> emitter, CancellationToken cancellation)
{
    // The three queries run at once; the first failure, in this order, cancels the rest.
    CancellationSource children(cancellation);
    // QCoro tasks begin when called, so all three are running before the first await. They get the
    // children's token so that one failure can stop the others.
    auto volumeTask = capabilities->getSystemVolume(children.token());
    auto deviceTask = capabilities->getOutputDevice(children.token());
    auto muteTask = capabilities->getMuteState(children.token());

    const Result<float> volume = co_await volumeTask;
    if (!volume) {
        children.cancel();
        // Cancelled queries are still awaited, so none is left running when the error returns;
        // their own results are dropped. If volume and mute both fail, the caller gets the volume
        // error.
        co_await deviceTask;
        co_await muteTask;
        co_return volume.error();
    }
    const Result<AudioDevice> device = co_await deviceTask;
    if (!device) {
        children.cancel();
        co_await muteTask;
        co_return device.error();
    }
    // This is the last query, so a failure leaves nothing to cancel.
    const Result<bool> muted = co_await muteTask;
    if (!muted) {
        co_return muted.error();
    }

    emitter->emit(kAudioObserverName, u"audio_snapshot"_s, EventSeverity::info,
                  u"Audio: volume="_s + volumePercent(*volume) + u"%, device="_s + device->name +
                      u", muted="_s + (*muted ? u"true"_s : u"false"_s),
                  {{u"volume"_s, double(*volume)},
                   {u"output_device"_s, device->name},
                   {u"output_device_type"_s, device->transportType},
                   {u"muted"_s, *muted}});
    co_return Result<void>();
}

QCoro::Task<> AudioObserver::stop()
{
    // This requests cancellation and returns without waiting for the forwarding to finish.
    m_volumeTask.cancel();
    m_deviceTask.cancel();
    co_return;
}

} // namespace olvane
