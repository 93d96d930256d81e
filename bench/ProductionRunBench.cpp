// One production diagnostics run over every routable module of this computer, for its peak
// resident memory: run it under `/usr/bin/time -v`. The outside addresses point at a loopback
// server and the router is not pinged, so nothing leaves the machine.
#include "app/diagnostics/engine/AppDefaults.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "base/defaults/Defaults.h"
#include "tests/support/LoopbackOutside.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

/// waitFor needs a result it can make empty first.
QCoro::Task<std::optional<olvane::Result<olvane::DiagnosticsResult>>>
runOnce(olvane::DiagnosticsEngine* engine, QList<olvane::ModuleID> modules)
{
    auto result = co_await engine->run(std::move(modules), u"Everything is slow today"_s);
    co_return result;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace olvane;
    QCoreApplication app(argc, argv);
    AppDefaults::setShared(Defaults::inMemory());

    test::LoopbackOutside outside;
    if (!outside.isReady()) {
        return 1;
    }
    const auto runner = InvestigationRunner::production(outside.settings());
    DiagnosticsEngine engine(runner, runner->registry());
    const QList<ModuleID> modules(engine.routableModules().begin(), engine.routableModules().end());

    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = QCoro::waitFor(runOnce(&engine, modules));
    const qint64 took = elapsed.elapsed();

    if (!outcome || !*outcome) {
        std::fprintf(stderr, "run failed\n");
        return 1;
    }
    const auto& result = outcome->value();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const QString document = result.compactJSON(16000);
    std::printf("modules %lld, findings %lld, document %lld bytes, %lld ms, peak RSS %ld kB\n",
                static_cast<long long>(result.modules.size()),
                static_cast<long long>(result.findings.size()),
                static_cast<long long>(document.toUtf8().size()), static_cast<long long>(took),
                usage.ru_maxrss);
    return 0;
}
