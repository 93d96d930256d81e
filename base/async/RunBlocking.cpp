// The blocking-work pool.
#include "base/async/RunBlocking.h"

#include "base/async/HandOver.h"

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
        // Blocking work comes in bursts (start-up, a collection); idle threads go soon after.
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

void detail::startBlocking(std::function<void()> work)
{
    // The pool's queue orders every start before the jobs taken after it; one key models that.
    static const char poolQueue = 0;
    noteWorkStarted();
    std::function<void()> job = [work = std::move(work)] {
        detail::takeOver(&poolQueue);
        work();
        noteWorkEnded();
    };
    detail::handOver(&poolQueue);
    blockingPool().start(std::move(job));
}

} // namespace olvane
