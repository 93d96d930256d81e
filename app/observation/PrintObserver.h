// PrintObserver: the printing area's investigation observer.
#pragma once

#include "app/observation/EventEmitter.h"
#include "app/observation/PrintCapabilities.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"

#include <QMap>
#include <QSet>

#include <memory>

namespace olvane {

/// Emits every printer and queued job as a snapshot, and while started compares the printers and
/// the queue every 10 s (the first time 12 s after start), emitting status changes and jobs that
/// appeared or left. Remembers what it saw last across snapshots and polls. Used on one thread;
/// make it with std::make_shared (the poll task refers to it weakly).
class PrintObserver final : public InvestigationObserver,
                            public std::enable_shared_from_this<PrintObserver>
{
public:
    explicit PrintObserver(std::shared_ptr<PrintCapabilities> capabilities,
                           Clock* clock = &Clock::system());

    QString name() const override;
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// Fails with the capability's error, emitting nothing and remembering nothing then.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    QCoro::Task<> stop() override;

private:
    static QCoro::Task<> pollLoop(std::weak_ptr<PrintObserver> observer,
                                  std::shared_ptr<EventEmitter> emitter, Clock* clock,
                                  CancellationToken token);
    /// One comparison pass; a failing capability skips it.
    QCoro::Task<> poll(std::shared_ptr<EventEmitter> emitter, CancellationToken token);

    std::shared_ptr<PrintCapabilities> m_capabilities;
    Clock* m_clock;
    TaskHandle m_streamTask;
    QSet<QString> m_knownJobIDs;
    QMap<QString, PrinterInfo::Status> m_knownStatuses;
};

} // namespace olvane
