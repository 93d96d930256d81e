// forwardStream: the body of an observer's forwarding task over one capability stream.
#pragma once

#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/async/Resumption.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace olvane {

/// Obtains a stream on the main thread through `open` (nothing when the observer is gone, and the
/// task then ends quietly) and hands each element to `emit` until the stream ends or `token` is
/// cancelled. Cancelling also gives the stream up, which tears its platform listener down.
template <typename T>
QCoro::Task<> forwardStream(std::function<std::optional<AsyncStream<T>>()> open,
                            std::function<void(const T&)> emit, CancellationToken token)
{
    co_await resumeOnMainThread();
    std::optional<AsyncStream<T>> stream = open();
    if (!stream) {
        co_return;
    }
    AsyncStream<T>* reading = &*stream;
    // Declared after the stream, so it is removed before the stream goes.
    CancellationHandler onCancel(token, [reading] { reading->cancel(); });
    for (;;) {
        std::optional<T> element = co_await reading->next();
        if (!element || token.isCancelled()) {
            break;
        }
        emit(*element);
    }
}

} // namespace olvane
