// ProcessRunner: runs one tool with an argument list under a time limit and collects its output.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/OneShot.h"
#include "os/ToolTable.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace olvane {

/// Runs a tool directly (never through a shell) with its standard output drained into memory while
/// it runs, standard error on the null device, no other descriptor of this process, the caller's
/// environment plus `LC_ALL=C`, and the tool in a process group of its own. Every run ends in
/// exactly one of four outcomes:
/// - nothing: the tool cannot be started;
/// - a timed-out result (status -1, empty output, `timedOut` true): the limit passed or the caller
///   cancelled;
/// - a capped result (status -1, the first `kMaxOutputBytes` of output, `outputCapped` true): the
///   tool wrote more than that;
/// - the tool's own result: its exit status (or the number of the signal that ended it) and its
///   whole output, once it has exited and its output has ended.
/// A timed-out or capped run's process group gets SIGTERM, and SIGKILL after `kKillGrace`.
/// No thread waits for a tool: one background thread watches every run. Every child is reaped.
class ProcessRunner
{
public:
    struct Result
    {
        /// -1 when the run timed out or its output was capped.
        std::int32_t status = 0;
        /// UTF-8, each invalid sequence replaced by U+FFFD; empty when the run timed out.
        QString stdout;
        bool timedOut = false;
        /// The output was all well-formed UTF-8 (nothing was replaced), for callers that must
        /// refuse mangled text.
        bool validUtf8 = true;
        /// The tool wrote more than `kMaxOutputBytes`; `stdout` holds the first of them.
        bool outputCapped = false;

        friend bool operator==(const Result&, const Result&) = default;
    };

    /// The one-shot hand-over a run resumes exactly once.
    using Completion = OneShot<std::optional<Result>>;

    /// How long the process group has between SIGTERM and SIGKILL.
    static constexpr Duration kKillGrace = std::chrono::milliseconds(500);
    /// The most output kept of one run; no tool this program reads writes nearly as much.
    static constexpr qsizetype kMaxOutputBytes = 32 * 1024 * 1024;

    ProcessRunner() = delete;

    /// Runs `path` (absolute) with `arguments` under `timeout` and yields the outcome; the awaiting
    /// coroutine continues on its own thread.
    static QCoro::Task<std::optional<Result>> run(QString path, QStringList arguments,
                                                  Duration timeout, CancellationToken cancel);
    static QCoro::Task<std::optional<Result>> run(ToolCommand tool, Duration timeout,
                                                  CancellationToken cancel);

    /// Starts the tool and returns at once; `completion` is resumed exactly once, later, with the
    /// outcome (at once with nothing when the tool cannot be started). The limit counts in whole
    /// milliseconds, truncated. A caller already cancelled gets the timed-out result and nothing
    /// is started.
    static void launch(Completion completion, const QString& path, const QStringList& arguments,
                       Duration timeout, CancellationToken cancel);
};

} // namespace olvane
