// FrameMemory: keeping the heap's freed pages warm for the socket's large frames.
#pragma once

#include <QTimer>

#include <chrono>

namespace olvane {

/// A large reply passes through several buffers of its size on each side. By default the
/// allocator maps each such buffer afresh and unmaps it when freed, so every reply pays a page
/// fault for each 4 KiB it touches; on a virtual machine that costs far more than the copies
/// themselves (filling a fresh 6 MB buffer took 64 ms here, a reused one 2.4 ms). Buffers up to
/// the frame cap are served from the heap, and up to the cap's worth of freed pages stays at its
/// top for the next frame. Call once at start, before any thread runs; the agent still hands
/// freed pages back when it settles (FreedMemory). Settles the matter for the whole process:
/// `FramePagesWhileBusy` then leaves the heap alone.
void keepFreedPagesForLargeFrames();

/// The app's side of the same trade: its resident size at rest counts more than the agent's, so
/// the heap keeps its freed pages only while large frames come one after another, and hands them
/// back, and large buffers to their own mappings again, once none has come for the settle time.
/// The first large frame of a burst still pays for fresh pages; the next ones reuse them. Used
/// on one thread; several may be alive at once, and the heap settles when the last one does.
class FramePagesWhileBusy
{
public:
    /// What is done to the heap: the allocator's settings, unless a test watches instead.
    struct Heap
    {
        void (*keep)();
        void (*handBack)();
    };
    static Heap allocator();

    explicit FramePagesWhileBusy(std::chrono::milliseconds settleTime = std::chrono::seconds(2),
                                 Heap heap = allocator());
    ~FramePagesWhileBusy();
    FramePagesWhileBusy(const FramePagesWhileBusy&) = delete;
    FramePagesWhileBusy& operator=(const FramePagesWhileBusy&) = delete;

    /// A large frame arrived: keep freed pages from now until the frames settle.
    void keep();
    bool keeping() const { return m_keeping; }

private:
    void settle();

    Heap m_heap;
    QTimer m_timer;
    bool m_keeping = false;
};

} // namespace olvane
