// ReplyEnd: the finished signal or the reply's deletion, whichever comes first, resumes.
#include "os/ReplyEnd.h"

#include "base/async/Resumption.h"

#include <QNetworkReply>

#include <memory>
#include <utility>

namespace olvane {

bool ReplyEnd::await_ready() const noexcept
{
    return m_reply->isFinished();
}

void ReplyEnd::await_suspend(std::coroutine_handle<> handle) const
{
    auto resumed = std::make_shared<bool>(false);
    const auto resume = [handle, resumed, context = ResumeContext::current()] {
        if (!std::exchange(*resumed, true)) {
            context.resume(handle);
        }
    };
    // Both connections go with the reply; the first signal resumes and the other finds it done.
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
    QObject::connect(m_reply, &QObject::destroyed, m_reply, resume);
}

} // namespace olvane
