// Running checks in dependency waves.
#include "app/diagnostics/checks/CheckRunner.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "base/async/AwaitAll.h"
#include "base/async/Deadline.h"
#include "base/log/Logger.h"

#include <QSet>
#include <QStringList>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Being a function-local static, the logger is built on first use, so it doesn't depend on the
// initialization order of statics in other source files.
const Logger& checksLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"checks"_s);
    return logger;
}

CheckResult runnerResult(const DiagnosticCheck& check, CheckStatus status, QString detail,
                         std::int64_t durationMs = 0, bool timedOut = false)
{
    return CheckResult{check.id, check.module, status, {}, std::move(detail), durationMs, timedOut};
}

/// Whole milliseconds, any remainder dropped.
std::int64_t wholeMilliseconds(Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The parameters are taken by value so that the coroutine frame owns the body, the results and the
// token until the body finishes. The lambda in runOne only forwards to this function; were it a
// coroutine itself, its captures would be lost if the closure were destroyed while the body was
// suspended.
QCoro::Task<CheckOutcome> callBody(DiagnosticCheck::Body body, CheckResults results,
                                   CancellationToken token)
{
    co_return co_await body(CheckContext(std::move(results), std::move(token)));
}

} // namespace

QCoro::Task<CheckResult> CheckRunner::runOne(DiagnosticCheck check, CheckContext context,
                                             CancellationToken cancellation, Clock* clock)
{
    const auto start = clock->continuousNow();
    // Only the results are taken from the context. The body gets the token passed to this
    // operation, not context.cancellation.
    auto operation = [body = check.body, results = context.results](CancellationToken token) {
        return callBody(body, results, std::move(token));
    };
    const auto outcome =
        co_await Deadline::run(check.timeout, std::move(operation), cancellation, *clock);
    const std::int64_t elapsed = wholeMilliseconds(clock->continuousNow() - start);

    // An empty outcome means the body delivered nothing, through its time limit or a cancelled
    // run; the code below tells the two apart.
    if (outcome) {
        checksLog().debug("check %1 → %2 in %3ms", pub(check.id), pub(toString(outcome->status)),
                          elapsed);
        co_return CheckResult{
            check.id, check.module, outcome->status, outcome->evidence, outcome->detail,
            elapsed,  false};
    }
    checksLog().notice("check %1 timed out after %2ms", pub(check.id), elapsed);
    // Cancellation is tested before the time limit is blamed, so a check stopped by the user's
    // cancel never carries timedOut, even if both happened.
    if (cancellation.isCancelled()) {
        co_return runnerResult(check, CheckStatus::unknown, u"cancelled"_s, elapsed);
    }
    co_return runnerResult(check, CheckStatus::unknown, u"timed out"_s, elapsed, true);
}

QCoro::Task<CheckResults> CheckRunner::run(QList<DiagnosticCheck> checks, CheckRiskSet allowing,
                                           ProgressCallback progress,
                                           CancellationToken cancellation, Clock* clock)
{
    CheckResults results;
    QList<DiagnosticCheck> remaining;
    for (const auto& check : checks) {
        if (allowing.contains(check.risk)) {
            remaining.append(check);
        } else {
            // A check that isn't allowed gets its result before the first wave. Checks depending
            // on it therefore count as unblocked and can find the skipped status in their context.
            results.insert(runnerResult(check, CheckStatus::skipped,
                                        u"not permitted: "_s + toString(check.risk)));
        }
    }

    // Checks that aren't allowed are left out, so progress counts only those that may run.
    const std::int64_t total = remaining.size();
    std::int64_t completed = 0;

    while (!remaining.isEmpty()) {
        // Cancellation is looked at here only between waves; checks already running learn of it
        // through the token given to runOne.
        if (cancellation.isCancelled()) {
            for (const auto& check : remaining) {
                if (!results.contains(check.id)) {
                    results.insert(runnerResult(check, CheckStatus::unknown, u"cancelled"_s));
                }
            }
            break;
        }

        QSet<QString> pending;
        for (const auto& check : remaining) {
            pending.insert(check.id);
        }
        QList<DiagnosticCheck> ready;
        for (const auto& check : remaining) {
            // A dependency blocks only while it is still waiting here without a result; an id that
            // isn't in this run blocks nothing. If B depends on A and C on B, the waves are A,
            // then B, then C.
            const bool unblocked = std::all_of(
                check.dependsOn.cbegin(), check.dependsOn.cend(), [&](const QString& dependency) {
                    return results.contains(dependency) || !pending.contains(dependency);
                });
            if (unblocked) {
                ready.append(check);
            }
        }
        if (ready.isEmpty()) {
            QStringList ids;
            for (const auto& check : remaining) {
                ids.append(check.id);
            }
            checksLog().error("dependency cycle among %1", pub(ids.join(u',')));
            // Running everything left keeps the loop from spinning forever. This includes checks
            // that merely wait on the cycle, and each may start without its dependencies' results.
            ready = remaining;
        }

        QSet<QString> started;
        for (const auto& check : ready) {
            started.insert(check.id);
        }
        remaining.removeIf([&](const DiagnosticCheck& c) { return started.contains(c.id); });

        // The snapshot is taken before the wave starts, so checks in the same wave can't see each
        // other's results.
        const CheckContext context(results);
        std::vector<QCoro::Task<CheckResult>> wave;
        wave.reserve(std::size_t(ready.size()));
        for (const auto& check : ready) {
            // A QCoro task starts running as soon as it is created, so the checks of a wave
            // overlap instead of running one after another.
            wave.push_back(runOne(check, context, cancellation, clock));
        }
        const auto finished = co_await awaitAllInCompletionOrder(std::move(wave));
        // The whole wave has ended by now, so its progress calls come in one burst, in completion
        // order. With three checks, two of them in the first wave, the calls report 1 and 2 of 3
        // together, then 3 of 3 after the second wave.
        for (const auto& result : finished) {
            results.insert(result);
            ++completed;
            if (progress) {
                progress(CheckProgress{completed, total, result.checkId});
            }
        }
    }
    co_return results;
}

} // namespace olvane
