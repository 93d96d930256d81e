// The sound interface: output and input devices, volume and mute, and their change streams.
#pragma once

#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace olvane {

/// One audio device. `transportType` is "usb", "built-in", "hdmi", "bluetooth" (Bluetooth and
/// Bluetooth LE) or "other".
struct AudioDevice
{
    /// The system's device number as unsigned decimal text.
    QString id;
    QString name;
    /// The current default device of the direction asked for.
    bool isDefault = false;
    QString transportType;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

/// Keys "id", "name", "isDefault", "transportType"; all four required when decoding.
nlohmann::json toJson(const AudioDevice& device);
Result<AudioDevice> audioDeviceFromJson(const nlohmann::json& json);

/// One change of the output volume; volumes are scalars from 0 to 1.
struct VolumeChange
{
    float previous = 0;
    float current = 0;
    /// "master" from the live implementation.
    QString channel;
    QDateTime timestamp;

    float delta() const { return current - previous; }
    bool isMuting() const { return previous > 0.01f && current < 0.01f; }
    bool isSignificantDrop() const { return delta() < -0.3f; }

    friend bool operator==(const VolumeChange&, const VolumeChange&) = default;
};

struct AudioDeviceChange
{
    enum class ChangeType { added, removed, defaultChanged, muteChanged };

    AudioDevice device;
    ChangeType changeType = ChangeType::defaultChanged;
    QDateTime timestamp;

    friend bool operator==(const AudioDeviceChange&, const AudioDeviceChange&) = default;
};

QString toString(AudioDeviceChange::ChangeType type);
std::optional<AudioDeviceChange::ChangeType> audioDeviceChangeTypeFromString(const QString& raw);

struct AudioInterruption
{
    enum class Kind { began, ended, ducking, unducking };

    Kind kind = Kind::began;
    std::optional<QString> source;
    QDateTime timestamp;

    friend bool operator==(const AudioInterruption&, const AudioInterruption&) = default;
};

QString toString(AudioInterruption::Kind kind);
std::optional<AudioInterruption::Kind> audioInterruptionKindFromString(const QString& raw);

/// The sound interface. Queries may be awaited from any thread; the streams are made on the main
/// thread and buffer without limit. Failures are `ObserverError::apiUnavailable` errors.
class AudioCapabilities
{
public:
    virtual ~AudioCapabilities();

    /// The default output's volume, 0 to 1.
    virtual QCoro::Task<Result<float>> getSystemVolume(CancellationToken cancel) = 0;
    /// The default output device (`isDefault` true).
    virtual QCoro::Task<Result<AudioDevice>> getOutputDevice(CancellationToken cancel) = 0;
    /// The default input device (`isDefault` true).
    virtual QCoro::Task<Result<AudioDevice>> getInputDevice(CancellationToken cancel) = 0;
    /// Whether the default output is muted.
    virtual QCoro::Task<Result<bool>> getMuteState(CancellationToken cancel) = 0;
    /// Every device that has output streams.
    virtual QCoro::Task<Result<QList<AudioDevice>>>
    getAllOutputDevices(CancellationToken cancel) = 0;
    virtual AsyncStream<VolumeChange> streamVolumeChanges() = 0;
    virtual AsyncStream<AudioDeviceChange> streamDeviceChanges() = 0;
    virtual AsyncStream<AudioInterruption> streamInterruptions() = 0;
};

} // namespace olvane
