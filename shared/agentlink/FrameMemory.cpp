// FrameMemory: keeping the heap's freed pages warm for the socket's large frames.
#include "shared/agentlink/FrameMemory.h"

#include "shared/agentlink/AgentFrame.h"

#include <malloc.h>

namespace olvane {

void keepFreedPagesForLargeFrames()
{
    // Setting either turns off glibc's own adjustment of both, so both are set.
    ::mallopt(M_MMAP_THRESHOLD, int(kMaxAgentFrameBytes));
    ::mallopt(M_TRIM_THRESHOLD, int(kMaxAgentFrameBytes));
}

} // namespace olvane
