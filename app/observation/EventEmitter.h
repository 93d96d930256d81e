// EventEmitter and InvestigationObserver: how observers write events into an investigation's
// stream.
#pragma once

#include "app/observation/InvestigationEvent.h"
#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace olvane {

using EventStream = AsyncStream<InvestigationEvent>;

/// The only way into an investigation's event stream. Emitting is safe from any thread; an event
/// emitted after the stream was finished is dropped without notice. The emitter never ends the
/// stream.
class EventEmitter
{
public:
    explicit EventEmitter(EventStream::Continuation continuation,
                          const class Clock* clock = nullptr);

    /// Stamps a new random id and the current time.
    void emit(const QString& observer, const QString& category, EventSeverity severity,
              const QString& summary, Metadata metadata = {}) const;
    /// Appends a ready event unchanged.
    void emit(InvestigationEvent event) const;

    const EventStream::Continuation& continuation() const { return m_continuation; }

private:
    EventStream::Continuation m_continuation;
    const Clock* m_clock;
};

/// A device observer, driven by the investigation runner. Each is made afresh per investigation.
class InvestigationObserver
{
public:
    virtual ~InvestigationObserver() = default;

    /// Constant, distinct among observers, written into every event it emits.
    virtual QString name() const = 0;
    /// Begins watching and emitting; returns promptly.
    virtual QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) = 0;
    /// Emits the current state once; stops early when cancelled; may fail after emitting some
    /// events.
    virtual QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                               CancellationToken cancellation) = 0;
    /// Ends what start began; no further events follow.
    virtual QCoro::Task<> stop() = 0;
};

} // namespace olvane
