// FrameMemory: keeping the heap's freed pages warm for the socket's large frames.
#pragma once

namespace olvane {

/// A large reply passes through several buffers of its size on each side. By default the
/// allocator maps each such buffer afresh and unmaps it when freed, so every reply pays a page
/// fault for each 4 KiB it touches; on a virtual machine that costs far more than the copies
/// themselves (filling a fresh 6 MB buffer took 64 ms here, a reused one 2.4 ms). Buffers up to
/// the frame cap are served from the heap, and up to the cap's worth of freed pages stays at its
/// top for the next frame. Call once at start, before any thread runs; the agent still hands
/// freed pages back when it settles (FreedMemory).
void keepFreedPagesForLargeFrames();

} // namespace olvane
