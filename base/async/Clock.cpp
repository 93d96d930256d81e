// The machine's clocks and their sleeps.
#include "base/async/Clock.h"

#include "base/async/OneShot.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <memory>

namespace olvane {
namespace {

// Reads the kernel clocks and turns a sleep into a race on a OneShot between a timer descriptor
// and the cancellation token. The first to resume the shot decides the result, true for time
// passed and false for cancelled. Timer and cancel handler live in the coroutine frame until the
// sleep ends. A socket notifier watches the descriptor, so the sleeping thread needs a running
// event loop.
Duration readClock(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

/// A one-off timer on a timer descriptor, so a continuous sleep counts time the computer spent
/// asleep.
class DescriptorTimer
{
public:
    DescriptorTimer(ClockKind kind, Duration duration, OneShot<bool> shot)
    {
        m_fd = timerfd_create(kind == ClockKind::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC,
                              TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0) {
            // Without a descriptor the sleep cannot be timed; ending it early is safer than never.
            shot.resume(true);
            return;
        }
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
        itimerspec timer{};
        timer.it_value.tv_sec = secs.count();
        // The remainder under one second: 1.5 s gives tv_sec 1 and tv_nsec 500000000. The interval
        // stays zero, so the timer fires once.
        timer.it_value.tv_nsec = (duration - secs).count();
        timerfd_settime(m_fd, 0, &timer, nullptr);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [shot, fd = m_fd] {
                             std::uint64_t expirations = 0;
                             // Reading clears the descriptor's readiness; otherwise the notifier
                             // would keep firing until the coroutine resumes and destroys the
                             // timer.
                             [[maybe_unused]] auto n = ::read(fd, &expirations, sizeof expirations);
                             shot.resume(true);
                         });
    }
    DescriptorTimer(const DescriptorTimer&) = delete;
    DescriptorTimer& operator=(const DescriptorTimer&) = delete;
    ~DescriptorTimer()
    {
        // The notifier goes first so that it never watches a closed descriptor.
        m_notifier.reset();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

class SystemClock final : public Clock
{
public:
    Duration monotonicNow() const override { return readClock(CLOCK_MONOTONIC); }
    Duration continuousNow() const override { return readClock(CLOCK_BOOTTIME); }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }

    QCoro::Task<bool> sleep(Duration duration, CancellationToken token, ClockKind kind) override
    {
        if (token.isCancelled()) {
            co_return false;
        }
        // Must return here, since an all-zero it_value disarms a timer descriptor and the sleep
        // would never end.
        if (duration <= Duration::zero()) {
            co_return true;
        }
        OneShot<bool> shot;
        DescriptorTimer timer(kind, duration, shot);
        // A cancellation since the check above runs the handler in this constructor; the shot then
        // already holds false and co_await does not suspend.
        CancellationHandler onCancel(token, [shot] { shot.resume(false); });
        co_return co_await shot;
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace olvane
