// olvane-agent: the root daemon (no arguments) or its command-line verbs (any arguments).
#include "agent/compliance/RecheckCommand.h"
#include "agent/core/AgentDaemon.h"
#include "agent/core/FreedMemory.h"
#include "agent/level/LevelManager.h"
#include "agent/survey/LiveSurveyor.h"
#include "agent/updates/AgentUpdater.h"
#include "base/log/LogSink.h"
#include "os/MachineFacts.h"
#include "os/linux/JournalLogStore.h"
#include "shared/agentlink/FrameMemory.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

int stopPipe[2] = {-1, -1};

void noteStop(int)
{
    const char byte = 1;
    (void)!::write(stopPipe[1], &byte, 1);
}

} // namespace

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
    olvane::keepFreedPagesForLargeFrames();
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
    setup.makeSurveyor = olvane::agent::makeLiveSurveyor;
    // This computer's journal, or below $OLVANE_ROOT the journal files in its /var/log/journal.
    const QString root = olvane::systemRoot();
    setup.logStore =
        root.isEmpty()
            ? std::make_shared<olvane::JournalLogStore>()
            : std::make_shared<olvane::JournalLogStore>(root + QStringLiteral("/var/log/journal"));
    setup.makeUpdater = [](const olvane::agent::ConsoleUser* console, olvane::Clock* clock,
                           const QString& stateFolder) {
        return std::make_unique<olvane::agent::updates::AgentUpdater>(
            olvane::agent::updates::AgentUpdater::Setup::live(console, clock, stateFolder));
    };
    olvane::agent::AgentDaemon daemon(std::move(setup));
    const olvane::Result<void> started = daemon.start();
    if (!started) {
        if (started.error().code == QStringLiteral("locked")) {
            std::fprintf(stderr, "olvane-agent: not starting: %s\n",
                         started.error().message.toLocal8Bit().constData());
            return 1;
        }
        // The service manager restarts the agent.
        std::fprintf(stderr, "olvane-agent: couldn't open the agent socket: %s\n",
                     started.error().message.toLocal8Bit().constData());
        return 1;
    }
    // TERM and INT take the socket and the pid file away before the process ends, so that the
    // app sees at once that nobody serves. A handler (not a blocked mask) keeps children's
    // signals as they were.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action = {};
        action.sa_handler = noteStop;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    QSocketNotifier stopping(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopping, &QSocketNotifier::activated, &app, [&daemon] {
        daemon.stop();
        // As promptly as the signal's own default: state files are always written whole.
        ::_exit(0);
    });
    return app.exec();
}
