// FakeDiagnosticsEngine: a diagnostics engine whose runs yield set findings, on virtual time.
#pragma once

#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "tests/support/FakeClock.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <map>

namespace olvane::test {

/// Each run yields the findings set for its modules, in the order the modules were asked for, and
/// records what it was asked. A run takes `takes` of the fake clock, fails when it names a module
/// in `failing`, and fails as cancelled when its token is cancelled while it runs.
class FakeDiagnosticsEngine final : public DiagnosticsRunning
{
public:
    struct Call
    {
        QList<ModuleID> modules;
        QString issue;
        bool hadProgress = false;
    };

    explicit FakeDiagnosticsEngine(FakeClock* clock)
        : m_clock(clock)
    {
        for (ModuleID id : allModuleIDs()) {
            if (id != ModuleID::notification) {
                routable.insert(id);
            }
        }
    }

    ModuleIDSet routable;
    std::map<ModuleID, QList<Finding>, ModuleIDLess> findings;
    RedactionReport redactionsPerRun;
    Duration takes{};
    /// Per-module run times, over `takes`.
    std::map<ModuleID, Duration, ModuleIDLess> takesFor;
    QSet<ModuleID> failing;
    QList<Call> calls;

    const ModuleIDSet& routableModules() const override { return routable; }

    QCoro::Task<Result<DiagnosticsResult>> run(QList<ModuleID> modules, QString issue,
                                               CheckRunner::ProgressCallback progress = {},
                                               CancellationToken cancellation = {}) override
    {
        calls.append(Call{modules, issue, bool(progress)});
        QList<ModuleID> ran;
        Duration duration = takes;
        for (ModuleID id : modules) {
            if (routable.contains(id) && !ran.contains(id)) {
                ran.append(id);
                if (auto it = takesFor.find(id); it != takesFor.end()) {
                    duration = std::max(duration, it->second);
                }
            }
        }
        bool failed = false;
        for (ModuleID id : ran) {
            failed = failed || failing.contains(id);
        }
        // Copies: the fake may be reconfigured while the run sleeps.
        std::map<ModuleID, QList<Finding>, ModuleIDLess> produced = findings;
        const RedactionReport redactions = redactionsPerRun;
        if (duration > Duration::zero()) {
            co_await m_clock->sleep(duration, cancellation);
        }
        if (cancellation.isCancelled()) {
            co_return Error{QStringLiteral("cancelled"), QStringLiteral("The run was cancelled.")};
        }
        if (failed) {
            co_return Error{QStringLiteral("test.failed"), QStringLiteral("the run failed")};
        }
        DiagnosticsResult result;
        for (qsizetype i = 0; i < ran.size(); ++i) {
            result.findings.append(produced[ran[i]]);
            if (progress) {
                progress(CheckProgress{i + 1, ran.size(), toString(ran[i])});
            }
        }
        result.modules = ran;
        result.redactions = redactions;
        result.finishedAt = m_clock->wallNow();
        co_return result;
    }

private:
    FakeClock* m_clock;
};

} // namespace olvane::test
