// LiveAudioCapabilities: this computer's sound output and input through the sound server
// (PulseAudio, or PipeWire's pulse service).
#pragma once

#include "app/observation/AudioCapabilities.h"

#include <QHash>
#include <QString>

namespace olvane {

/// Reads the sound server afresh on every query and keeps no state. With no sound server, or
/// none that answers, the queries fail with the "Could not get default output device" error and
/// the streams end soon after they are made. Queries and the opening of a stream's connection run
/// on the blocking pool, never on the caller's thread; streams are made on the main thread, and
/// the server's callbacks only ever reach them through the main thread.
class LiveAudioCapabilities final : public AudioCapabilities
{
public:
    /// `server` is a libpulse server address ("unix:/path/native"); empty means this user's
    /// usual server.
    explicit LiveAudioCapabilities(QString server = {});

    QCoro::Task<Result<float>> getSystemVolume(CancellationToken cancel) override;
    QCoro::Task<Result<AudioDevice>> getOutputDevice(CancellationToken cancel) override;
    QCoro::Task<Result<AudioDevice>> getInputDevice(CancellationToken cancel) override;
    QCoro::Task<Result<bool>> getMuteState(CancellationToken cancel) override;
    QCoro::Task<Result<QList<AudioDevice>>> getAllOutputDevices(CancellationToken cancel) override;
    /// Watches the device that is the default output when the stream is made.
    AsyncStream<VolumeChange> streamVolumeChanges() override;
    AsyncStream<AudioDeviceChange> streamDeviceChanges() override;
    /// Ends at once: no interruptions are reported.
    AsyncStream<AudioInterruption> streamInterruptions() override;

private:
    QString m_server;
};

/// "bluetooth", "usb", "hdmi", "built-in" or "other", from a device's server properties
/// ("device.bus", "device.api", "device.profile.name") and its active port's name.
QString audioTransportType(const QHash<QString, QString>& properties, const QString& activePort);

} // namespace olvane
