// PulseConnection: one client connection to the sound server (PulseAudio or PipeWire's pulse
// service) on a libpulse threaded main loop.
#pragma once

#include "base/async/Clock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// One sink or source as the server describes it; a plain value made on the server thread.
struct PulseDevice
{
    std::uint32_t index = 0;
    QString name;
    QString description;
    /// The loudest channel as a scalar, 1.0 being the server's normal volume; louder is kept at 1.
    float volume = 0;
    bool muted = false;
    /// A source that only mirrors a sink's output.
    bool isMonitor = false;
    QString activePort;
    QHash<QString, QString> properties;
};

/// One recording stream (a source output) as the server describes it.
struct PulseRecording
{
    std::uint32_t index = 0;
    /// The source it records from.
    std::uint32_t source = 0;
    /// The recording program's name for itself ("application.name").
    QString applicationName;
    /// The recording program's executable name ("application.process.binary").
    QString processBinary;
};

struct PulseServerInfo
{
    QString defaultSinkName;
    QString defaultSourceName;
};

/// The blocking calls wait at most the connection's limit and may be made from any thread except
/// the server thread. Handlers given to `subscribe` and the `request...` calls run on the server
/// thread: they must touch no Qt object and only copy values out (or hop to the main thread).
/// Destroying the connection stops the server thread; no handler runs after that.
class PulseConnection
{
public:
    enum class Facility { sink, source, server, other };
    enum class Change { added, changed, removed };
    using EventHandler = std::function<void(Facility, Change, std::uint32_t index)>;

    /// Connects without spawning a server. `server` is a libpulse server string ("unix:/path");
    /// empty means the usual one (PULSE_SERVER, the user's runtime folder). On failure gives
    /// nothing and sets `status` to the libpulse error number.
    static std::unique_ptr<PulseConnection> open(const QString& server, Duration limit,
                                                 int* status);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    /// The libpulse error number of the last failure (0 when none).
    int lastError() const;

    std::optional<PulseServerInfo> serverInfo();
    std::optional<PulseDevice> sinkByName(const QString& name);
    std::optional<PulseDevice> sinkByIndex(std::uint32_t index);
    std::optional<PulseDevice> sourceByName(const QString& name);
    /// Every sink in the server's order; empty when they cannot be read.
    QList<PulseDevice> sinks();
    /// Every source, monitors included, in the server's order; empty when they cannot be read.
    QList<PulseDevice> sources();
    /// Every recording stream in the server's order; nothing when they cannot be read.
    std::optional<QList<PulseRecording>> sourceOutputs();

    /// Starts delivering change events of the chosen facilities; `onLost` runs once when the
    /// connection to the server breaks. Returns false when the server refuses.
    bool subscribe(bool sinks, bool server, EventHandler onEvent, std::function<void()> onLost);

    // For handlers on the server thread only: ask without waiting; the answer comes to `done` on
    // the server thread (nothing when it cannot be read).
    void requestServerInfo(std::function<void(std::optional<PulseServerInfo>)> done);
    void requestSinkByIndex(std::uint32_t index,
                            std::function<void(std::optional<PulseDevice>)> done);
    void requestSinkByName(const QString& name,
                           std::function<void(std::optional<PulseDevice>)> done);

    /// Internal state, shared with the libpulse callbacks.
    struct Private;

private:
    explicit PulseConnection(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace olvane
