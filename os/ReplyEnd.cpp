// replyEnd: the finished signal or the reply's deletion, whichever comes first, ends the wait.
#include "os/ReplyEnd.h"

#include <QNetworkReply>

namespace olvane {

OneShot<std::monostate> replyEnd(QNetworkReply* reply)
{
    OneShot<std::monostate> ended;
    if (reply->isFinished()) {
        ended.resume(std::monostate{});
        return ended;
    }
    // Both connections go with the reply; the first signal ends the wait, the other is dropped.
    const auto end = [ended] { ended.resume(std::monostate{}); };
    QObject::connect(reply, &QNetworkReply::finished, reply, end);
    QObject::connect(reply, &QObject::destroyed, reply, end);
    return ended;
}

} // namespace olvane
