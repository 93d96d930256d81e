// The agent socket's round trip: a status call, and a recipe-log reply of about 6 MB, through the
// real server and the app's connection on one event loop.
#include "shared/agentlink/AgentLinkConnection.h"
#include "shared/agentlink/AgentLinkServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace olvane {
namespace {

/// Answers every call with fixed values.
class FixedAgent final : public AgentDispatcher
{
public:
    void dispatch(AgentCall call) override
    {
        call.replier.reply(call.request.operation == AgentOperation::getStatus ? status : logs);
    }
    QList<QCborValue> status;
    QList<QCborValue> logs;
};

/// A status reply of the usual size: every field present.
QByteArray statusBytes()
{
    return QByteArray(
        R"({"build":"310","level":{"installed":true,"lastResult":"Installed Level 2.4.1",)"
        R"("phase":"idle","running":true,"version":"2.4.1"},"pid":412,"reporting":)"
        R"({"complianceActive":true,"deviceID":"6d3c1e0a-8f4b-4c1e-9a57-2b7d9e4f1c33",)"
        R"("hasCredential":true,"lastCheckIn":756123456.25,"levelAvailable":true,)"
        R"("needsReenrollment":false},"startedAt":756120000.5,"uid":0,"update":)"
        R"({"lastChecked":756123000.75,"phase":"idle"},"version":"3.1.0"})");
}

struct Link
{
    QTemporaryDir root;
    FixedAgent agent;
    AgentLinkServer server{&agent};
    std::unique_ptr<AgentLinkConnection> connection;

    Link()
    {
        QDir().mkpath(root.path() + QStringLiteral("/run"));
        const QString path = root.path() + QStringLiteral("/run/agent.sock");
        if (!server.listen(path).ok()) {
            std::abort();
        }
        agent.status = {QCborValue(statusBytes())};
        QByteArray logs(6 * 1000 * 1000, 'l');
        for (qsizetype i = 0; i < logs.size(); i += 97) {
            logs[i] = '\n';
        }
        agent.logs = {QCborValue(logs), QCborValue(nullptr)};
        const quint32 me = ::getuid();
        connection = std::make_unique<AgentLinkConnection>(path, AgentPeerPolicy{me, me});
    }

    /// One call to its answer.
    bool roundTrip(AgentOperation operation, QList<QCborValue> arguments)
    {
        bool done = false;
        bool ok = false;
        connection->send(
            operation, std::move(arguments),
            [&](QList<QCborValue>) {
                ok = true;
                done = true;
            },
            [&](QString) { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return ok;
    }
};

void BM_StatusRoundTrip(benchmark::State& state)
{
    Link link;
    link.roundTrip(AgentOperation::getStatus, {});
    for (auto _ : state) {
        if (!link.roundTrip(AgentOperation::getStatus, {})) {
            state.SkipWithError("the call failed");
            break;
        }
    }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SixMegabyteReply(benchmark::State& state)
{
    Link link;
    const QList<QCborValue> recipe{QCborValue(QStringLiteral("mail"))};
    link.roundTrip(AgentOperation::collectRecipeLogs, recipe);
    for (auto _ : state) {
        if (!link.roundTrip(AgentOperation::collectRecipeLogs, recipe)) {
            state.SkipWithError("the call failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 6 * 1000 * 1000);
}
BENCHMARK(BM_SixMegabyteReply)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
