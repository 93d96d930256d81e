// CheckRunner: runs checks in dependency waves, each under its own time limit.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace olvane {

namespace CheckRunner {

using ProgressCallback = std::function<void(const CheckProgress&)>;

/// Runs the checks whose risk is allowed, in waves that follow their dependencies, and returns one
/// result per distinct check id. Never fails; a cancelled run still returns its results.
QCoro::Task<CheckResults> run(QList<DiagnosticCheck> checks, CheckRiskSet allowing,
                              ProgressCallback progress = {}, CancellationToken cancellation = {},
                              Clock* clock = &Clock::system());

/// Runs one check's body under its time limit against the given context.
QCoro::Task<CheckResult> runOne(DiagnosticCheck check, CheckContext context,
                                CancellationToken cancellation = {},
                                Clock* clock = &Clock::system());

} // namespace CheckRunner

} // namespace olvane
