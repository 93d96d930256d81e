// ReplyEnd: waiting for a network reply that may be deleted before it finishes.
#pragma once

// moc cannot parse the standard coroutine header; it needs nothing from it.
#ifndef Q_MOC_RUN
#include <coroutine>
#endif

class QNetworkReply;

namespace olvane {

/// `co_await ReplyEnd(reply)`: continues once `reply` has finished, or once it has been deleted
/// unfinished, as it is with its network manager when the manager's owner is destroyed. A wait on
/// the finished signal alone would then never end, and the request and every coroutine awaiting
/// it would stay suspended for good. Hold a `QPointer` to the reply and check it after the wait:
/// a deleted reply must not be touched.
///
/// The waiter always continues later through its thread's event loop, never inside the reply's
/// signal or the deletion: the owner is then gone entirely, so the waiter's own checks for it
/// hold, and a destructor never runs the rest of a request.
class ReplyEnd
{
public:
    explicit ReplyEnd(QNetworkReply* reply)
        : m_reply(reply)
    {}

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}

private:
    QNetworkReply* m_reply;
};

} // namespace olvane
