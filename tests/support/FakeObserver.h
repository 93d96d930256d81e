// FakeObserver: a programmable investigation observer with a call log.
#pragma once

#include "app/observation/EventEmitter.h"
#include "app/observation/ObserverError.h"
#include "base/async/Clock.h"
#include "base/async/OneShot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace olvane::test {

/// An observer that does what the test set: `snapshot` waits `delay` on `clock` (ending early,
/// failing with the cancelled code, when cancelled), or hangs when `neverReturns` is set, then
/// emits `events` and fails with `failure` when one is set. `start` emits `startEvents`. Events
/// without an observer name carry this one's. Every call is logged by name ("start", "snapshot",
/// "stop") in `calls`. Set the fields before the observer is used; for the test's thread only.
class FakeObserver final : public InvestigationObserver
{
public:
    explicit FakeObserver(QString observerName = QStringLiteral("FakeObserver"))
        : m_name(std::move(observerName))
    {}
    /// Lets hung snapshots finish (once the event loop runs), so no frame is left behind.
    ~FakeObserver() override { release(); }

    QList<InvestigationEvent> events;
    QList<InvestigationEvent> startEvents;
    std::optional<Error> failure;
    Duration delay{};
    Clock* clock = nullptr;
    /// Snapshot ignores cancellation and waits until `release()` (or the fake's end).
    bool neverReturns = false;

    QStringList calls;

    QString name() const override { return m_name; }

    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override
    {
        calls.append(QStringLiteral("start"));
        for (const auto& event : startEvents) {
            emitter->emit(stamped(event));
        }
        co_return;
    }

    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override
    {
        calls.append(QStringLiteral("snapshot"));
        QList<InvestigationEvent> toEmit;
        for (const auto& event : events) {
            toEmit.append(stamped(event));
        }
        std::optional<OneShot<bool>> hang;
        if (neverReturns) {
            hang.emplace();
            std::lock_guard lock(m_hangs->mutex);
            m_hangs->shots.push_back(*hang);
        }
        return run(std::move(emitter), std::move(cancellation), std::move(toEmit), failure, delay,
                   clock, std::move(hang), m_log);
    }

    QCoro::Task<> stop() override
    {
        calls.append(QStringLiteral("stop"));
        co_return;
    }

    /// Ends every hung snapshot; each then emits and returns as programmed.
    void release()
    {
        std::vector<OneShot<bool>> shots;
        {
            std::lock_guard lock(m_hangs->mutex);
            shots.swap(m_hangs->shots);
        }
        for (const auto& shot : shots) {
            shot.resume(true);
        }
    }

    int count(const QString& call) const { return int(calls.count(call)); }
    /// For each finished snapshot, in finishing order: whether its token was cancelled by then.
    QList<bool> finishedCancelled() const { return *m_log; }

    /// A ready event of this observer, for `events` and `startEvents`.
    static InvestigationEvent event(QString category, EventSeverity severity, QString summary,
                                    Metadata metadata = {})
    {
        return InvestigationEvent{
            QUuid::createUuid(), QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC),
            QString(),           severity,
            std::move(category), std::move(summary),
            std::move(metadata)};
    }

private:
    struct Hangs
    {
        std::mutex mutex;
        std::vector<OneShot<bool>> shots;
    };
    InvestigationEvent stamped(InvestigationEvent event) const
    {
        if (event.observer.isEmpty()) {
            event.observer = m_name;
        }
        return event;
    }

    // Static and by value: a snapshot released after the fake is gone touches nothing of it.
    static QCoro::Task<Result<void>>
    run(std::shared_ptr<EventEmitter> emitter, CancellationToken cancellation,
        QList<InvestigationEvent> toEmit, std::optional<Error> failure, Duration delay,
        Clock* clock, std::optional<OneShot<bool>> hang, std::shared_ptr<QList<bool>> log)
    {
        if (hang) {
            co_await *hang;
        } else if (clock && delay > Duration::zero()) {
            const bool slept = co_await clock->sleep(delay, cancellation);
            if (!slept) {
                log->append(true);
                co_return Error{kCancelledErrorCode.toString(), QStringLiteral("cancelled")};
            }
        }
        for (const auto& event : toEmit) {
            emitter->emit(event);
        }
        log->append(cancellation.isCancelled());
        if (failure) {
            co_return *failure;
        }
        co_return Result<void>();
    }

    QString m_name;
    // Shared with running snapshots, which may outlive the fake.
    std::shared_ptr<Hangs> m_hangs = std::make_shared<Hangs>();
    std::shared_ptr<QList<bool>> m_log = std::make_shared<QList<bool>>();
};

} // namespace olvane::test
