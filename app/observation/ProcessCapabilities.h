// The process interface: running processes, microphone users, and application launches and exits.
#pragma once

#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// One running process.
struct ProcessSnapshot
{
    std::int32_t pid = 0;
    /// The name shown to people.
    QString name;
    /// Absent for processes that are not applications.
    std::optional<QString> bundleIdentifier;
    std::optional<QDateTime> launchTime;
    double cpuPercent = 0;
    double memoryMB = 0;

    friend bool operator==(const ProcessSnapshot&, const ProcessSnapshot&) = default;
};

/// Keys "pid", "name", "bundleIdentifier", "launchTime" (ISO 8601, whole seconds, UTC),
/// "cpuPercent", "memoryMB"; absent optionals are left out and may be missing when decoding.
nlohmann::json toJson(const ProcessSnapshot& process);
Result<ProcessSnapshot> processSnapshotFromJson(const nlohmann::json& json);

struct ProcessEvent
{
    enum class Kind { launched, exited, crashed };

    Kind kind = Kind::launched;
    ProcessSnapshot process;
    std::optional<std::int32_t> exitCode;
    QDateTime timestamp;

    friend bool operator==(const ProcessEvent&, const ProcessEvent&) = default;
};

QString toString(ProcessEvent::Kind kind);
std::optional<ProcessEvent::Kind> processEventKindFromString(const QString& raw);

/// The process interface; used from the main thread. Nothing here signals or changes a process.
class ProcessCapabilities
{
public:
    virtual ~ProcessCapabilities();

    /// Running applications first, then the other processes.
    virtual QCoro::Task<Result<QList<ProcessSnapshot>>>
    getRunningProcesses(CancellationToken cancel) = 0;
    /// Names of the processes that hold the microphone.
    virtual QCoro::Task<Result<QStringList>> getMicrophoneUsers(CancellationToken cancel) = 0;
    /// Launches and exits of the applications whose name or bundle identifier is in `watchList`
    /// (every application when it is empty). Ends only when its reader gives up.
    virtual AsyncStream<ProcessEvent> streamProcessEvents(QSet<QString> watchList) = 0;
};

} // namespace olvane
