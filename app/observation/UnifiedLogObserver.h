// UnifiedLogObserver: the log area's investigation observer.
#pragma once

#include "app/observation/EventEmitter.h"
#include "app/observation/LogCapabilities.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"

#include <memory>

namespace olvane {

/// The "log_entry" event of one entry: summary "[process] message", severity info for debug,
/// info and notice, warning for warning and error, critical for fault.
void emitLogEntry(const EventEmitter& emitter, const LogEntry& entry);

/// Emits the last five minutes of the log as a snapshot, and while started one event per new
/// entry of the capability's stream. Used on one thread.
class UnifiedLogObserver final : public InvestigationObserver
{
public:
    UnifiedLogObserver(std::shared_ptr<LogCapabilities> capabilities, LogFilter filter,
                       Clock* clock = &Clock::system());

    QString name() const override;
    /// Starts forwarding the capability's stream; the forwarding ends with stop(), with the
    /// stream, or when the observer is destroyed.
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// "log_snapshot" with the count of the window's entries, then the last 50 of them, oldest
    /// first. Fails with the capability's error and then emits nothing.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    QCoro::Task<> stop() override;

private:
    static QCoro::Task<> forward(std::shared_ptr<LogCapabilities> capabilities, LogFilter filter,
                                 std::shared_ptr<EventEmitter> emitter, CancellationToken token);

    std::shared_ptr<LogCapabilities> m_capabilities;
    LogFilter m_filter;
    Clock* m_clock;
    TaskHandle m_streamTask;
};

} // namespace olvane
