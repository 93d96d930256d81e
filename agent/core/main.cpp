// olvane-agent: the root daemon (no arguments) or its command-line verbs (any arguments).
#include "agent/compliance/RecheckCommand.h"
#include "agent/core/AgentDaemon.h"
#include "agent/core/FreedMemory.h"
#include "agent/level/LevelManager.h"
#include "agent/updates/AgentUpdater.h"
#include "base/log/LogSink.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc >= 2) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i) {
            arguments.append(QString::fromLocal8Bit(argv[i]));
        }
        return olvane::agent::runRecheckCommand(arguments,
                                                olvane::agent::RecheckCommandContext::live());
    }
    olvane::agent::FreedMemory::limitArenas();
    QCoreApplication app(argc, argv);
    olvane::LogSinks::installDefault();
    // Extra roots for the platform's certificate, named the way OpenSSL's own tools take them.
    if (const QString roots = qEnvironmentVariable("SSL_CERT_FILE"); !roots.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(roots);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    olvane::agent::AgentDaemon::Setup setup = olvane::agent::AgentDaemon::Setup::live();
    setup.makeLevel = [](olvane::agent::AgentReporter* reporter, olvane::Clock* clock) {
        return std::make_unique<olvane::agent::LevelManager>(
            olvane::agent::LevelManager::Setup::live(reporter, clock));
    };
    setup.makeUpdater = [](const olvane::agent::ConsoleUser* console, olvane::Clock* clock,
                           const QString& stateFolder) {
        return std::make_unique<olvane::agent::updates::AgentUpdater>(
            olvane::agent::updates::AgentUpdater::Setup::live(console, clock, stateFolder));
    };
    olvane::agent::AgentDaemon daemon(std::move(setup));
    const olvane::Result<void> started = daemon.start();
    if (!started) {
        // The service manager restarts the agent.
        std::fprintf(stderr, "olvane-agent: couldn't open the agent socket: %s\n",
                     started.error().message.toLocal8Bit().constData());
        return 1;
    }
    return app.exec();
}
