// CheckInNowGate: coalesces requests for an immediate run into at most one run and one follow-up.
#pragma once

#include <QDateTime>

#include <optional>

namespace olvane {

/// At most one run at a time, at most one more promised, runs at least `spacing` apart (from the
/// end of one to the start of the next). A plain value without a lock: its owner keeps it on one
/// thread and completes every run with runEnded().
struct CheckInNowGate
{
    struct Decision
    {
        enum class Kind {
            /// Run at once.
            runNow,
            /// A run is in progress; one more follows it.
            queuedBehindRun,
            /// Too soon after the last run: run after `seconds` (greater than 0).
            waitThenRun,
            /// A further run is already promised; nothing to do.
            alreadyQueued,
        };

        Kind kind = Kind::runNow;
        double seconds = 0;

        static Decision runNow() { return {Kind::runNow, 0}; }
        static Decision queuedBehindRun() { return {Kind::queuedBehindRun, 0}; }
        static Decision waitThenRun(double seconds) { return {Kind::waitThenRun, seconds}; }
        static Decision alreadyQueued() { return {Kind::alreadyQueued, 0}; }

        friend bool operator==(const Decision&, const Decision&) = default;
    };

    /// Seconds from the end of one run to the start of the next.
    double spacing = 0;
    std::optional<QDateTime> lastRun;
    bool running = false;
    bool queued = false;

    explicit CheckInNowGate(double spacingSeconds)
        : spacing(spacingSeconds)
    {}

    /// The answer to one request; marks the gate running (runNow) or queued (the waits).
    Decision request(const QDateTime& now);

    /// The owner's step when a promised run starts (after waitThenRun's wait, or after
    /// runEnded() asked for a follow-up and `spacing` passed): clears `queued`, sets `running`.
    void startQueuedRun();
    /// The owner's step when a run ends, whatever its outcome. True when a promised run must start
    /// `spacing` seconds from now (through startQueuedRun()).
    bool runEnded(const QDateTime& now);

    friend bool operator==(const CheckInNowGate&, const CheckInNowGate&) = default;
};

} // namespace olvane
