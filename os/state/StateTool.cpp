// StateTool: the tool start handed to the blocking pool, the outcome awaited where it was asked.
#include "os/state/StateTool.h"

#include "base/async/RunBlocking.h"

#include <chrono>

namespace olvane {

QCoro::Task<std::optional<ProcessRunner::Result>> runStateTool(ToolCommand command, Duration limit)
{
    ProcessRunner::Completion completion;
    const auto asked = std::chrono::steady_clock::now();
    const auto start = [completion, command, limit, asked] {
        const auto waited =
            std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked);
        if (waited >= limit) {
            // Already past its limit: the outcome of a run that timed out, and no process.
            ProcessRunner::Result late;
            late.status = -1;
            late.timedOut = true;
            completion.resume(std::move(late));
            return;
        }
        ProcessRunner::launch(completion, command.program, command.arguments, limit - waited,
                              CancellationToken());
    };
    co_await runBlocking(start);
    auto outcome = co_await completion;
    co_return outcome;
}

} // namespace olvane
