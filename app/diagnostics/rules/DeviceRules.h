// DeviceRules: the rules that turn system and peripheral check results, and observed crash and
// log events, into finding drafts.
#pragma once

#include "app/diagnostics/rules/Finding.h"

#include <cstdint>

namespace olvane {

/// The eleven device rules. Each is built once, on first use, and keeps no state; a rule whose
/// check has no result emits nothing.
struct DeviceRules
{
    DeviceRules() = delete;

    /// Crash reports of the newest crash's app, from this number up, make a repeated crash.
    static constexpr std::int64_t repeatedCrashThreshold = 3;
    /// Log errors of one process, from this number up, are reported.
    static constexpr std::int64_t repeatedErrorThreshold = 5;

    /// "storage.disk": DISK_CRITICAL on a failed free-space check, DISK_LOW on a warning.
    static const DiagnosticRule& disk();
    /// "system.updates": SYS_UPDATES_PENDING.
    static const DiagnosticRule& updates();
    /// "system.uptime": SYS_LONG_UPTIME.
    static const DiagnosticRule& uptime();
    /// "process.cpu": PROCESS_HIGH_CPU.
    static const DiagnosticRule& highCPU();
    /// "process.crashes": APP_CRASH_PLUGIN, APP_CRASH_REPEATED or PROCESS_CRASHED from the
    /// crash-report check; without a warning from it, PROCESS_CRASHED from "process_crashed"
    /// events.
    static const DiagnosticRule& crashes();
    /// "log.repeated": LOG_REPEATED_ERRORS for the process with the most warning-or-worse
    /// "log_entry" events. Reads events only, so it works in runs without any check.
    static const DiagnosticRule& repeatedLogErrors();
    /// "print.printers": PRINT_NO_PRINTERS, or PRINT_OFFLINE, PRINT_STOPPED, PRINT_NOT_ACCEPTING.
    static const DiagnosticRule& printers();
    /// "print.queue": PRINT_QUEUE_STUCK.
    static const DiagnosticRule& printQueue();
    /// "print.ok": PRINT_OK when the printers pass and the queue did not warn.
    static const DiagnosticRule& printOK();
    /// "audio.output": AUDIO_NO_OUTPUT, or AUDIO_MUTED / AUDIO_VOLUME_ZERO,
    /// AUDIO_OUTPUT_EXTERNAL, AUDIO_OK.
    static const DiagnosticRule& audio();
    /// "bluetooth.audio": BT_AUDIO_NOT_CONNECTED, or BT_AUDIO_CONNECTED_NOT_OUTPUT when sound
    /// goes elsewhere than the connected Bluetooth device.
    static const DiagnosticRule& bluetoothAudio();
};

} // namespace olvane
