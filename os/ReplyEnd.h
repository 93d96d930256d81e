// replyEnd: waiting for a network reply that may be deleted before it finishes.
#pragma once

#include "base/async/OneShot.h"

#include <variant>

class QNetworkReply;

namespace olvane {

/// `co_await replyEnd(reply)`: continues once `reply` has finished, or once it has been deleted
/// unfinished, as it is with its network manager when the manager's owner is destroyed. A wait on
/// the finished signal alone would then never end, and the request and every coroutine awaiting
/// it would stay suspended for good. Hold a `QPointer` to the reply and check it after the wait:
/// a deleted reply must not be touched.
///
/// The waiter continues later through its thread's event loop (a `OneShot`), never inside the
/// reply's signal or the deletion: the owner is then gone entirely, so the waiter's own checks
/// for it hold, and a destructor never runs the rest of a request.
OneShot<std::monostate> replyEnd(QNetworkReply* reply);

} // namespace olvane
