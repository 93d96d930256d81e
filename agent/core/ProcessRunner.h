// ProcessRunner: runs a system tool as the agent's child with a time limit and an optional output
// cap, and answers once with its output text or with nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace olvane::agent {

struct ToolRun
{
    /// An absolute path; no shell and no search path.
    QString executable;
    QStringList arguments;
    std::chrono::milliseconds timeout{30000};
    /// Collecting stops, and the tool is asked to end, once the output holds this many bytes.
    std::optional<qint64> maxBytes;
    /// How long a tool asked to end may take before it is killed.
    std::chrono::milliseconds grace{2000};
};

/// The tool's standard output as UTF-8 (invalid sequences replaced) when it exits with status 0
/// or reached the cap (cut to the cap); nothing when it cannot start, exits otherwise, or runs
/// past the time limit. At the limit or the cap the tool's whole process group gets SIGTERM, then
/// SIGKILL after the grace; the answer comes once the tool has ended. Standard error goes to
/// /dev/null; the agent's environment and working folder are kept. Waits on a pool thread.
QCoro::Task<std::optional<QString>> runTool(ToolRun run);

} // namespace olvane::agent
