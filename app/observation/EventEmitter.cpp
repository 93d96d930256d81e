// Writing observed events into an investigation's stream.
#include "app/observation/EventEmitter.h"

#include "base/async/Clock.h"

namespace olvane {

// Builds events and yields them into the stream's continuation; the longer emit fills in id and
// time, then calls the shorter one. A null clock means the system clock, and a given clock is not
// owned, so it must outlive the emitter.
EventEmitter::EventEmitter(EventStream::Continuation continuation, const Clock* clock)
    : m_continuation(std::move(continuation))
    , m_clock(clock ? clock : &Clock::system())
{}

void EventEmitter::emit(const QString& observer, const QString& category, EventSeverity severity,
                        const QString& summary, Metadata metadata) const
{
    // Filled by position in the field order of InvestigationEvent, where severity comes before
    // category, unlike in the parameters.
    emit(InvestigationEvent{QUuid::createUuid(), m_clock->wallNow(), observer, severity, category,
                            summary, std::move(metadata)});
}

void EventEmitter::emit(InvestigationEvent event) const
{
    m_continuation.yield(std::move(event));
}

} // namespace olvane
