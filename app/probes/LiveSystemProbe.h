// LiveSystemProbe: this computer's startup volume, updates, uptime, busiest process and crashes.
#pragma once

#include "app/probes/SystemProbe.h"
#include "base/async/Clock.h"
#include "os/CrashRecords.h"
#include "os/ToolTable.h"
#include "os/state/StateReaders.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// Reads this computer for the system checks. Only reads; logs nothing; keeps no state, so one
/// instance serves any number of concurrent calls. File work runs on the blocking pool.
class LiveSystemProbe final : public SystemProbeCapabilities
{
public:
    /// Where the probe reads. The defaults are the shipped settings; tests hand in their own.
    struct Settings
    {
        /// A path on the startup volume.
        QString volumePath;
        /// The package manager's list of pending updates, the reading the compliance rows use;
        /// nothing: updates are unknown.
        std::shared_ptr<StateReaders> state;
        /// Files apt touches when it refreshes its package lists; the newest is the last check.
        QStringList updateStamps;
        /// Where crashes are recorded.
        CrashRecords::Settings crashes;
        /// The wall clock that places the crash window.
        Clock* clock = nullptr;
        /// Where `ps` is and how it is asked for the busiest processes.
        ToolTable tools;

        /// "/", apt's readings and stamps and the crash records below $OLVANE_ROOT, the system
        /// clock, this machine's tools.
        static Settings standard();
    };

    /// The process list may take this long.
    static constexpr Duration processListLimit = std::chrono::seconds(2);

    LiveSystemProbe();
    explicit LiveSystemProbe(Settings settings);

    /// Total and user-available bytes of the volume (statvfs).
    QCoro::Task<std::optional<VolumeStatus>> bootVolume(CancellationToken cancel) override;
    /// The security updates apt lists as upgradable (as the compliance rows count them); the
    /// last check is when apt last refreshed its lists. Nothing when apt gives no list.
    QCoro::Task<std::optional<PendingUpdates>> pendingUpdates(CancellationToken cancel) override;
    /// CLOCK_BOOTTIME, which counts suspended time as the system's uptime does.
    QCoro::Task<double> uptime(CancellationToken cancel) override;
    /// The first line of `ps`'s CPU-sorted list that reads; nothing when `ps` cannot start,
    /// takes over two seconds or fails.
    QCoro::Task<std::optional<TopProcess>> topCPUProcess(CancellationToken cancel) override;
    /// Crashes the journal (systemd-coredump, the kernel) and the crash folder recorded, by
    /// program name; nothing when neither can be read.
    QCoro::Task<std::optional<QMap<QString, std::int64_t>>>
    recentCrashes(Duration within, CancellationToken cancel) override;
    /// The newest recorded crash in the window.
    QCoro::Task<std::optional<CrashReportSummary>> latestCrash(Duration within,
                                                               CancellationToken cancel) override;

    /// The modification time of the newest of `paths` that exists; nothing when none does.
    static std::optional<QDateTime> newestStamp(const QStringList& paths);

    /// The app named by a report's file name: the text before the first "-YYYY-MM-DD-hhmmss"
    /// stamp; nothing without a stamp or with nothing before it.
    static std::optional<QString> appName(const QString& fromReport);

    /// The pending updates in the software-update preferences (XML or binary property list):
    /// the length of "RecommendedUpdates", else "LastRecommendedUpdatesAvailable"; the last check
    /// from "LastSuccessfulDate", else "LastFullSuccessfulDate". Nothing when the bytes are not
    /// a dictionary or hold no count.
    static std::optional<PendingUpdates> pendingUpdatesFromPropertyList(const QByteArray& bytes);

    /// The first line of a CPU-sorted process list that reads and is not left out. Lines are
    /// "<pid> <parent pid> <percent> <command name>" (this machine's form) or
    /// "<percent> <command name>"; with pids, process `self` and everything it started (the
    /// tools it runs, the listing tool itself) are left out: our own work is no finding.
    static std::optional<TopProcess> topProcessFromListing(const QString& output,
                                                           std::optional<qint64> self = {});

private:
    /// The crashes of the window ending now; nothing when no record can be read.
    QCoro::Task<std::optional<QList<CrashRecord>>> crashesWithin(Duration within) const;

    Settings m_settings;
};

} // namespace olvane
