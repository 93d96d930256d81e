// FrameMemory: keeping the heap's freed pages warm for the socket's large frames.
#include "shared/agentlink/FrameMemory.h"

#include "shared/agentlink/AgentFrame.h"

#include <malloc.h>

#include <atomic>

namespace olvane {

namespace {

// The allocator's own starting values for both thresholds.
constexpr int kAllocatorDefaultThreshold = 128 * 1024;

std::atomic<bool> keptForGood = false;
// How many keepers are keeping now; the last to settle hands the pages back.
std::atomic<int> keepersBusy = 0;

void keepFreedPages()
{
    // Setting either turns off glibc's own adjustment of both, so both are set.
    ::mallopt(M_MMAP_THRESHOLD, int(kMaxAgentFrameBytes));
    ::mallopt(M_TRIM_THRESHOLD, int(kMaxAgentFrameBytes));
}

} // namespace

void keepFreedPagesForLargeFrames()
{
    keptForGood = true;
    keepFreedPages();
}

FramePagesWhileBusy::Heap FramePagesWhileBusy::allocator()
{
    return Heap{keepFreedPages, [] {
                    ::mallopt(M_MMAP_THRESHOLD, kAllocatorDefaultThreshold);
                    ::mallopt(M_TRIM_THRESHOLD, kAllocatorDefaultThreshold);
                    ::malloc_trim(0);
                }};
}

FramePagesWhileBusy::FramePagesWhileBusy(std::chrono::milliseconds settleTime, Heap heap)
    : m_heap(heap)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(settleTime);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { settle(); });
}

FramePagesWhileBusy::~FramePagesWhileBusy()
{
    settle();
}

void FramePagesWhileBusy::keep()
{
    if (keptForGood) {
        return;
    }
    if (!m_keeping) {
        m_keeping = true;
        ++keepersBusy;
        m_heap.keep();
    }
    m_timer.start();
}

void FramePagesWhileBusy::settle()
{
    m_timer.stop();
    if (!m_keeping) {
        return;
    }
    m_keeping = false;
    if (--keepersBusy > 0 || keptForGood) {
        return;
    }
    m_heap.handBack();
}

} // namespace olvane
