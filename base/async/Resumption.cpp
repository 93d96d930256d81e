// Resuming coroutines on the thread they belong to.
#include "base/async/Resumption.h"

#include "base/async/HandOver.h"
#include "base/log/Logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>

namespace olvane {

namespace detail {

struct ContextState
{
    std::mutex mutex;
    /// Null once the object is gone; posting holds the mutex, so the object outlives every post.
    QObject* object = nullptr;
};

} // namespace detail

namespace {

using namespace Qt::StringLiterals;
using detail::ContextState;
using detail::handOver;
using detail::takeOver;

std::atomic<std::int64_t> g_pending{0};
/// Deliveries queued for the main thread's receiver and not yet run or dropped.
std::atomic<std::int64_t> g_mainQueued{0};

const Logger& asyncLog()
{
    static const Logger logger(u"net.olvane.mac"_s, u"async"_s);
    return logger;
}

void rescue(std::function<void()> work);

/// One piece of posted work, counted in `g_pending` from posting until it runs or is given up.
/// Destroyed without running (its event loop dropped it), it is rescued instead of lost.
class Delivery
{
public:
    Delivery(std::function<void()> work, bool toMain)
        : m_work(std::move(work))
        , m_toMain(toMain)
    {
        if (m_toMain) {
            g_mainQueued.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery()
    {
        if (m_work) {
            leaveQueue();
            rescue(std::move(m_work));
        }
    }

    void run()
    {
        auto work = std::exchange(m_work, {});
        leaveQueue();
        g_pending.fetch_sub(1, std::memory_order_acq_rel);
        work();
    }

private:
    void leaveQueue()
    {
        if (std::exchange(m_toMain, false)) {
            g_mainQueued.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

    std::function<void()> m_work;
    bool m_toMain;
};

/// Carries one delivery through a thread's event queue; made and handed over by the poster, so
/// the whole hand-over is visible to ThreadSanitizer.
class DeliveryEvent final : public QEvent
{
public:
    DeliveryEvent(std::function<void()> work, bool toMain)
        : QEvent(eventType())
        , m_delivery(std::move(work), toMain)
    {}

    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void run() { m_delivery.run(); }

private:
    Delivery m_delivery;
};

/// The object a thread's deliveries are posted to.
class DeliveryReceiver final : public QObject
{
protected:
    void customEvent(QEvent* event) override
    {
        takeOver(event);
        if (event->type() == DeliveryEvent::eventType()) {
            static_cast<DeliveryEvent*>(event)->run();
        }
    }
};

std::shared_ptr<ContextState> mainState()
{
    static const std::shared_ptr<ContextState> state = std::make_shared<ContextState>();
    static std::once_flag watched;
    auto* app = QCoreApplication::instance();
    if (app) {
        std::call_once(watched, [app] {
            auto* receiver = new DeliveryReceiver;
            receiver->moveToThread(app->thread());
            {
                std::lock_guard lock(state->mutex);
                state->object = receiver;
            }
            // Deliveries still queued then are dropped with the receiver and take the rescue path.
            QObject::connect(
                app, &QObject::destroyed, app,
                [receiver] {
                    {
                        std::lock_guard lock(state->mutex);
                        state->object = nullptr;
                    }
                    delete receiver;
                },
                Qt::DirectConnection);
        });
    }
    return state;
}

/// The context object of a thread other than the main one; gone when the thread ends.
struct ThreadContextOwner
{
    std::shared_ptr<ContextState> state = std::make_shared<ContextState>();
    std::unique_ptr<QObject> object = std::make_unique<DeliveryReceiver>();

    ThreadContextOwner() { state->object = object.get(); }
    ~ThreadContextOwner()
    {
        {
            std::lock_guard lock(state->mutex);
            state->object = nullptr;
        }
        // Deleting the object discards its queued work; each piece then takes the rescue path.
        object.reset();
    }
};

ThreadContextOwner& threadOwner()
{
    thread_local ThreadContextOwner owner;
    return owner;
}

bool onMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

/// The main thread's receiver, or null before the first use or once the application is gone.
QObject* mainReceiver()
{
    const auto main = mainState();
    std::lock_guard lock(main->mutex);
    return main->object;
}

void postDelivery(QObject* receiver, std::function<void()> work, bool toMain)
{
    auto* event = new DeliveryEvent(std::move(work), toMain);
    handOver(event);
    QCoreApplication::postEvent(receiver, event);
}

/// Queues counted work on `state`'s thread; false when that thread's object is gone.
bool deliver(const std::shared_ptr<ContextState>& state, std::function<void()>& work)
{
    if (!state) {
        return false;
    }
    const bool toMain = state == mainState();
    std::lock_guard lock(state->mutex);
    if (!state->object) {
        return false;
    }
    postDelivery(state->object, std::move(work), toMain);
    return true;
}

void rescue(std::function<void()> work)
{
    const auto main = mainState();
    {
        std::lock_guard lock(main->mutex);
        if (main->object) {
            asyncLog().fault("work could not reach its thread; it continues on the main thread");
            postDelivery(main->object, std::move(work), true);
            return;
        }
    }
    asyncLog().fault("work dropped: no event loop is left to run it");
    g_pending.fetch_sub(1, std::memory_order_acq_rel);
}

void post(const std::shared_ptr<ContextState>& state, std::function<void()> work)
{
    g_pending.fetch_add(1, std::memory_order_acq_rel);
    if (!deliver(state, work)) {
        rescue(std::move(work));
    }
}

} // namespace

ResumeContext ResumeContext::current()
{
    if (onMainThread()) {
        return ResumeContext(mainState());
    }
    return ResumeContext(threadOwner().state);
}

ResumeContext ResumeContext::mainThread()
{
    return ResumeContext(mainState());
}

void ResumeContext::post(std::function<void()> work) const
{
    olvane::post(m_state, std::move(work));
}

void ResumeContext::resume(std::coroutine_handle<> handle) const
{
    olvane::post(m_state, [handle] { handle.resume(); });
}

QObject* currentThreadContext()
{
    if (onMainThread()) {
        return QCoreApplication::instance();
    }
    return threadOwner().object.get();
}

void postTo(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void runOnMainThread(std::function<void()> work)
{
    if (QCoreApplication::instance() == nullptr || onMainThread()) {
        work();
        return;
    }
    ResumeContext::mainThread().post(std::move(work));
}

void runPostedMainThreadWork()
{
    constexpr int kRounds = 64;
    QObject* receiver = onMainThread() ? mainReceiver() : nullptr;
    if (!receiver) {
        return;
    }
    // Each round runs what was queued before it started; what that work queues waits a round.
    for (int round = 0; round < kRounds && g_mainQueued.load(std::memory_order_acquire) > 0;
         ++round) {
        QCoreApplication::sendPostedEvents(receiver, DeliveryEvent::eventType());
    }
}

void noteWorkStarted()
{
    g_pending.fetch_add(1, std::memory_order_acq_rel);
}

void noteWorkEnded()
{
    g_pending.fetch_sub(1, std::memory_order_acq_rel);
}

std::int64_t pendingResumptions()
{
    return g_pending.load(std::memory_order_acquire);
}

bool MainThreadHop::await_ready() const noexcept
{
    return onMainThread();
}

void MainThreadHop::await_suspend(std::coroutine_handle<> handle) const
{
    ResumeContext::mainThread().resume(handle);
}

void EventLoopYield::await_suspend(std::coroutine_handle<> handle) const
{
    ResumeContext::current().resume(handle);
}

} // namespace olvane
