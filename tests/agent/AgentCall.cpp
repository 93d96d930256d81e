// Makes one call on an agent's socket as the app does (the same peer checks) and prints the
// reply: `olvane-test-agent-call SOCKET SELECTOR [STRING...]`, e.g. "getStatusWithReply:". A
// reply of bytes (the status) is printed as it came, anything else as CBOR diagnostic text.
// Exits 1 when the call failed. The self-update test runs it against the agent in its systemd box.
#include "shared/agentlink/AgentLinkConnection.h"
#include "shared/agentlink/AgentProtocol.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const std::optional<olvane::AgentOperation> operation =
        arguments.size() >= 3 ? olvane::operationFromSelector(arguments[2]) : std::nullopt;
    if (!operation) {
        std::fputs("usage: olvane-test-agent-call SOCKET SELECTOR [STRING...]\n", stderr);
        return 2;
    }
    QList<QCborValue> values;
    for (const QString& value : arguments.mid(3)) {
        values.append(QCborValue(value));
    }
    olvane::AgentLinkConnection link(arguments[1], olvane::AgentPeerPolicy{});
    int status = 1;
    link.send(
        *operation, values,
        [&](const QList<QCborValue>& reply) {
            for (const QCborValue& value : reply) {
                const QByteArray text = value.isByteArray() ? value.toByteArray()
                                                            : value.toDiagnosticNotation().toUtf8();
                std::printf("%s\n", text.constData());
            }
            std::fflush(stdout);
            status = 0;
            QCoreApplication::quit();
        },
        [&](const QString& error) {
            std::fprintf(stderr, "olvane-test-agent-call: %s\n", error.toLocal8Bit().constData());
            QCoreApplication::quit();
        });
    QTimer::singleShot(30000, &application, [] {
        std::fputs("olvane-test-agent-call: no reply in 30 s\n", stderr);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return status;
}
