// Resuming coroutines on the thread they belong to.
#include "base/async/Resumption.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace olvane {
namespace {

std::atomic<std::int64_t> g_pending{0};

} // namespace

QObject* currentThreadContext()
{
    auto* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        return app;
    }
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

void postTo(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void postResume(QObject* context, std::coroutine_handle<> handle)
{
    g_pending.fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        context,
        [handle] {
            g_pending.fetch_sub(1, std::memory_order_relaxed);
            handle.resume();
        },
        Qt::QueuedConnection);
}

void noteWorkStarted()
{
    g_pending.fetch_add(1, std::memory_order_relaxed);
}

void noteWorkEnded()
{
    g_pending.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t pendingResumptions()
{
    return g_pending.load(std::memory_order_relaxed);
}

bool MainThreadHop::await_ready() const noexcept
{
    auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void MainThreadHop::await_suspend(std::coroutine_handle<> handle) const
{
    postResume(QCoreApplication::instance(), handle);
}

void EventLoopYield::await_suspend(std::coroutine_handle<> handle) const
{
    postResume(currentThreadContext(), handle);
}

} // namespace olvane
