// ProblemChecks: the planned diagnostics run of one problem message, and extra runs on request.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// Starts the planned run in its constructor; answers one module group at a time, from the
/// planned run where it covers the module, else from one extra run per group, shared by every
/// request for that group. A run that fails or is cancelled yields nothing to all its waiters and
/// is never retried. Runs go on in the background until they end or `cancel()`; the engine must
/// outlive them. Use from one thread.
class ProblemChecks
{
public:
    ProblemChecks(DiagnosticsRunning* engine, QString issue, QList<ModuleID> planned,
                  CheckRunner::ProgressCallback progress = {});
    ProblemChecks(const ProblemChecks&) = delete;
    ProblemChecks& operator=(const ProblemChecks&) = delete;

    const QList<ModuleID>& planned() const { return m_planned; }

    /// The planned run's whole result, or nothing when it failed.
    QCoro::Task<std::optional<DiagnosticsResult>> plannedResult() const;
    /// The findings of the module's group (audio and bluetooth together), or nothing when the
    /// module is not routable or its run failed.
    QCoro::Task<std::optional<DiagnosticsResult>> result(ModuleID module);
    /// The extra runs that have finished, merged; nothing when none has.
    std::optional<DiagnosticsResult> extras() const;
    void cancel();

    struct State;

private:
    QList<ModuleID> m_planned;
    std::shared_ptr<State> m_state;
};

/// The planned result with as many of `other`'s new findings, most important first, as fit in
/// `room` without leaving out or shortening any finding of the planned document; stops at the
/// first that does not fit. `catalogue` orders the candidates; the documents are written over the
/// app-wide catalogue.
DiagnosticsResult adding(const DiagnosticsResult& planned, const DiagnosticsResult& other,
                         std::int64_t room, const FindingCatalogue& catalogue);

} // namespace olvane
