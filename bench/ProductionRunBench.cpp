// One production diagnostics run over every routable module of this computer, for its peak
// resident memory: run it under `/usr/bin/time -v`. The outside addresses point at a loopback
// server and the router is not pinged, so nothing leaves the machine.
#include "app/diagnostics/engine/AppDefaults.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "base/defaults/Defaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <httplib.h>
#include <sys/resource.h>

#include <cstdio>
#include <optional>
#include <thread>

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

    httplib::Server web;
    web.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
        res.set_header("Date", QLocale::c()
                                   .toString(QDateTime::currentDateTimeUtc(),
                                             u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s)
                                   .toStdString());
    });
    web.Get("/hotspot-detect.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>",
                        "text/html");
    });
    const int port = web.bind_to_any_port("127.0.0.1");
    std::thread serving([&web] { web.listen_after_bind(); });
    const auto url = [port](const QString& path) {
        return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port).arg(path));
    };

    QTemporaryDir tools;
    const QString ping = tools.filePath(u"ping"_s);
    QFile script(ping);
    if (!script.open(QIODevice::WriteOnly)) {
        return 1;
    }
    script.write("#!/bin/sh\nfor target; do :; done\n"
                 "case \"$target\" in 127.*|::1) exec /bin/ping \"$@\";; esac\nexit 2\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ProductionSettings settings;
    settings.endpoints.dnsNames = {u"localhost"_s};
    settings.endpoints.internetURL = url(u"/ok"_s);
    settings.endpoints.webTimingURL = url(u"/ok"_s);
    settings.endpoints.captiveDetectionURL = url(u"/hotspot-detect.html"_s);
    settings.endpoints.internetPingHost = u"127.0.0.1"_s;
    settings.tools.ping = ping;

    const auto runner = InvestigationRunner::production(settings);
    DiagnosticsEngine engine(runner, runner->registry());
    const QList<ModuleID> modules(engine.routableModules().begin(), engine.routableModules().end());

    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = QCoro::waitFor(runOnce(&engine, modules));
    const qint64 took = elapsed.elapsed();

    web.stop();
    serving.join();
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
