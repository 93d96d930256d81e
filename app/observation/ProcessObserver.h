// ProcessObserver: the process area's investigation observer.
#pragma once

#include "app/observation/EventEmitter.h"
#include "app/observation/ProcessCapabilities.h"
#include "base/async/TaskHandle.h"

#include <QSet>

#include <memory>

namespace olvane {

/// Emits a count of the running processes and one event for each of the first 100, and while
/// started one event per launch, exit or crash of the watched applications (every application
/// when the watch list is empty). Every event is of severity info. Used on the main thread; make
/// it with std::make_shared (the forwarding task refers to it weakly).
class ProcessObserver final : public InvestigationObserver,
                              public std::enable_shared_from_this<ProcessObserver>
{
public:
    /// How many processes a snapshot reports one by one.
    static constexpr std::int64_t kSnapshotCap = 100;

    ProcessObserver(std::shared_ptr<ProcessCapabilities> capabilities, QSet<QString> watchList);

    QString name() const override;
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override;
    /// Fails with the capability's error, emitting nothing then.
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override;
    QCoro::Task<> stop() override;

    /// The event of one launch, exit or crash.
    static void emitProcessEvent(const EventEmitter& emitter, const ProcessEvent& event);

private:
    static QCoro::Task<> forward(std::weak_ptr<ProcessObserver> observer,
                                 std::shared_ptr<EventEmitter> emitter, CancellationToken token);
    static QCoro::Task<Result<void>> takeSnapshot(std::shared_ptr<ProcessCapabilities> capabilities,
                                                  std::shared_ptr<EventEmitter> emitter,
                                                  CancellationToken cancellation);

    std::shared_ptr<ProcessCapabilities> m_capabilities;
    QSet<QString> m_watchList;
    TaskHandle m_streamTask;
};

} // namespace olvane
