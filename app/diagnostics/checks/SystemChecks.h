// SystemChecks and PeripheralChecks: read-only checks of the Mac itself and of its peripherals.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/observation/AudioCapabilities.h"
#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/PrintCapabilities.h"
#include "app/probes/SystemProbe.h"
#include "base/async/Clock.h"

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

namespace olvane {

/// The five system checks over the system probe: free space, updates, uptime, busiest process,
/// crash reports. Each factory builds a new check whose body holds its own share of the probe; no
/// body fails: what the probe cannot tell becomes a status.
struct SystemChecks
{
    SystemChecks() = delete;

    using Probe = std::shared_ptr<SystemProbeCapabilities>;

    /// Free space below this (5 decimal gigabytes) fails.
    static constexpr std::int64_t diskCriticalBytes = 5'000'000'000;
    /// Free space below this (30 GiB) warns.
    static constexpr std::int64_t diskLowBytes = 30LL * 1024 * 1024 * 1024;
    /// A CPU share at or above this percent warns.
    static constexpr double highCPUPercent = 80.0;
    /// How far back crash reports count: one day.
    static constexpr Duration crashWindow = std::chrono::seconds(86'400);

    /// The crash-report evidence keys the crash rule copies, in order: "latest_app",
    /// "latest_app_crashes", "latest_version", "latest_os", "latest_exception", "latest_frames",
    /// "latest_plugins", "latest_suspect".
    static const QStringList& crashEvidenceKeys();

    /// "storage.free_space": "free_gb", "total_gb", "free_pct".
    static DiagnosticCheck storage(Probe probe);
    /// "system.updates": "pending", "days_since_check"; `wallClock` gives the present moment.
    static DiagnosticCheck updates(Probe probe, Clock* wallClock = &Clock::system());
    /// "system.uptime": "uptime_days".
    static DiagnosticCheck uptime(Probe probe);
    /// "process.top_cpu": "process", "cpu_pct".
    static DiagnosticCheck topCPU(Probe probe);
    /// "process.crash_reports": "crashes", "processes" and the newest report's evidence.
    static DiagnosticCheck crashReports(Probe probe);

    /// The newest report as string evidence: "latest_app" always; "latest_version", "latest_os",
    /// "latest_exception", "latest_frames" (joined " | "), "latest_plugins" (joined ", ") and
    /// "latest_suspect" when the report has them.
    static Evidence crashEvidence(const CrashReportSummary& summary);
};

/// The four peripheral checks: printers, print queue, sound output, Bluetooth audio devices.
struct PeripheralChecks
{
    PeripheralChecks() = delete;

    /// Waiting print jobs at or above this number warn.
    static constexpr std::int64_t stuckQueueLength = 5;

    /// "print.printers": "count", "offline", "stopped", "reason", "not_accepting",
    /// "default_affected".
    static DiagnosticCheck printers(std::shared_ptr<PrintCapabilities> capabilities);
    /// "print.queue", after "print.printers": "waiting", "held".
    static DiagnosticCheck queue(std::shared_ptr<PrintCapabilities> capabilities);
    /// "audio.output": "has_output", "transport", "muted", and "volume_pct" when the volume could
    /// be read.
    static DiagnosticCheck audio(std::shared_ptr<AudioCapabilities> capabilities);
    /// "bluetooth.audio_devices": "paired_audio", "connected_audio".
    static DiagnosticCheck bluetooth(std::shared_ptr<BluetoothCapabilities> capabilities);
};

} // namespace olvane
