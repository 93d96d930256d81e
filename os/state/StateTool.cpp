// StateTool: the tool start handed to the blocking pool, the outcome awaited where it was asked.
#include "os/state/StateTool.h"

#include "base/async/RunBlocking.h"

#include <algorithm>
#include <chrono>

namespace olvane {

QCoro::Task<std::optional<ProcessRunner::Result>> runStateTool(ToolCommand command, Duration limit)
{
    ProcessRunner::Completion completion;
    const auto asked = std::chrono::steady_clock::now();
    const auto start = [completion, command, limit, asked] {
        const auto waited =
            std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked);
        ProcessRunner::launch(completion, command.program, command.arguments,
                              std::max(limit - waited, Duration::zero()), CancellationToken());
    };
    co_await runBlocking(start);
    auto outcome = co_await completion;
    co_return outcome;
}

} // namespace olvane
