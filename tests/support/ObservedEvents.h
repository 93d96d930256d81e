// ObservedEvents: an investigation's event stream read while it is open, for observer tests.
#pragma once

#include "app/observation/EventEmitter.h"
#include "tests/support/StreamWait.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace olvane::test {

/// The stream an observer writes into and its emitter; each event is waited for in real time.
struct ObservedEvents
{
    ObservedEvents()
    {
        auto [events, continuation] = EventStream::make();
        stream.emplace(std::move(events));
        emitter = std::make_shared<EventEmitter>(continuation);
    }

    /// The next event within 5 s; nothing when none came or the stream ended.
    std::optional<InvestigationEvent> next()
    {
        auto event = nextWithin(*stream, std::chrono::seconds(5));
        return event && *event ? std::optional(**event) : std::nullopt;
    }

    std::optional<EventStream> stream;
    std::shared_ptr<EventEmitter> emitter;
};

/// `start` as a coroutine with a result, for test::finish.
inline QCoro::Task<bool> started(std::shared_ptr<InvestigationObserver> observer,
                                 std::shared_ptr<EventEmitter> emitter)
{
    co_await observer->start(std::move(emitter));
    co_return true;
}

/// `stop` as a coroutine with a result, for test::finish.
inline QCoro::Task<bool> stopped(std::shared_ptr<InvestigationObserver> observer)
{
    co_await observer->stop();
    co_return true;
}

} // namespace olvane::test
