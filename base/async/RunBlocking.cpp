// The blocking-work pool.
#include "base/async/RunBlocking.h"

#include <QThread>
#include <QThreadPool>

namespace olvane {

QThreadPool& blockingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount() * 2));
        p->setThreadPriority(QThread::LowPriority);
        p->setObjectName(QStringLiteral("net.olvane.blocking"));
        return p;
    }();
    return *pool;
}

void detail::startBlocking(std::function<void()> work)
{
    noteWorkStarted();
    blockingPool().start([work = std::move(work)] {
        work();
        noteWorkEnded();
    });
}

} // namespace olvane
