// EnrolmentRecheckGate: admits one re-check at a time, spaced after the last successful one.
#pragma once

#include <QDateTime>

#include <optional>

namespace olvane {

/// Never queues: a request while a re-check runs, or within `spacing` of the last successful one,
/// is dropped. A plain value without a lock, kept on its owner's thread.
struct EnrolmentRecheckGate
{
    double spacing = 0;
    /// When the last successful re-check ended.
    std::optional<QDateTime> lastRun;
    bool running = false;

    explicit EnrolmentRecheckGate(double spacingSeconds)
        : spacing(spacingSeconds)
    {}

    /// True: run now (the gate is then running). False: drop the request.
    bool tryEnter(const QDateTime& now);
    /// The owner's step when the re-check ends: only a success moves `lastRun`, so a failure does
    /// not delay the next attempt.
    void finished(const QDateTime& now, bool succeeded);

    friend bool operator==(const EnrolmentRecheckGate&, const EnrolmentRecheckGate&) = default;
};

} // namespace olvane
