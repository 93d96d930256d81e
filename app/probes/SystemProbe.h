// The system probe interface and its records: startup volume, updates, uptime, busiest process,
// crash reports.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace olvane {

/// The startup volume's capacity, in bytes.
struct VolumeStatus
{
    std::int64_t totalBytes = 0;
    /// Space available for important use.
    std::int64_t availableBytes = 0;

    friend bool operator==(const VolumeStatus&, const VolumeStatus&) = default;
};

struct PendingUpdates
{
    /// Recommended updates waiting to install.
    std::int64_t count = 0;
    /// When the system last looked for updates successfully.
    std::optional<QDateTime> lastCheck;

    friend bool operator==(const PendingUpdates&, const PendingUpdates&) = default;
};

struct TopProcess
{
    /// The command name.
    QString name;
    /// May exceed 100 on several cores.
    double cpuPercent = 0;

    friend bool operator==(const TopProcess&, const TopProcess&) = default;
};

/// What one crash report says. Every text holds at most 80 characters.
struct CrashReportSummary
{
    /// Never empty.
    QString app;
    std::optional<QString> appVersion;
    std::optional<QString> osVersion;
    /// With the signal in parentheses when the report gives one.
    std::optional<QString> exceptionType;
    /// At most three frames of the crashed thread, "image: symbol" or "image".
    QStringList topFrames;
    /// At most three loaded images that are neither the system's nor inside the app.
    QStringList thirdPartyImages;
    /// The foreign image the crashed thread was running, when there is one.
    std::optional<QString> suspectImage;

    friend bool operator==(const CrashReportSummary&, const CrashReportSummary&) = default;
};

/// Reads the Mac itself for the system checks. No operation fails: what cannot be read comes back
/// absent or empty. Implementations accept concurrent calls and never change the Mac.
class SystemProbeCapabilities
{
public:
    virtual ~SystemProbeCapabilities();

    /// The volume at "/"; nothing when either figure cannot be read.
    virtual QCoro::Task<std::optional<VolumeStatus>> bootVolume(CancellationToken cancel) = 0;
    /// Nothing when the update preferences cannot be read or hold no count.
    virtual QCoro::Task<std::optional<PendingUpdates>> pendingUpdates(CancellationToken cancel) = 0;
    /// Seconds since the Mac started.
    virtual QCoro::Task<double> uptime(CancellationToken cancel) = 0;
    /// Nothing when the process list cannot be read.
    virtual QCoro::Task<std::optional<TopProcess>> topCPUProcess(CancellationToken cancel) = 0;
    /// Crashes within the window, counted by app name; empty when there are none; nothing when
    /// no record of crashes can be read, which says nothing about crashes.
    virtual QCoro::Task<std::optional<QMap<QString, std::int64_t>>>
    recentCrashes(Duration within, CancellationToken cancel) = 0;
    /// The newest crash report within the window that can be read and parsed.
    virtual QCoro::Task<std::optional<CrashReportSummary>>
    latestCrash(Duration within, CancellationToken cancel) = 0;
};

} // namespace olvane
