// AgentDaemon: the agent's start-up: its socket, then its long-lived services in a fixed order,
// wired together, all on the main thread.
#pragma once

#include "agent/core/AgentReporter.h"
#include "agent/core/AgentService.h"
#include "agent/core/AgentServices.h"
#include "agent/core/CheckInFactsReader.h"
#include "agent/core/ConsoleUser.h"
#include "agent/core/FreedMemory.h"
#include "base/core/Result.h"
#include "base/log/Logger.h"
#include "os/LogStore.h"
#include "shared/agentlink/AgentLinkServer.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

namespace olvane::agent {

class AgentDaemon : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        QString socketPath;
        QString stateFolder;
        QString configFile;
        Clock* clock = &Clock::system();
        /// Where logind answers: the system bus.
        QDBusConnection bus = QDBusConnection::systemBus();
        /// Makes the Level service once the reporter exists; without it, the stand-in.
        std::function<std::unique_ptr<LevelService>(AgentReporter* reporter, Clock* clock)>
            makeLevel;
        /// Makes the management surveyor, told who the administrators are; without it the
        /// stand-in answers.
        std::function<std::unique_ptr<ManagementSurveyService>(
            const Setup&, const ConsoleUser*, std::function<bool(std::uint32_t)> isAdministrator)>
            makeSurveyor;
        /// Makes the updater, the first service; without it, the stand-in.
        std::function<std::unique_ptr<AgentUpdater>(const ConsoleUser* console, Clock* clock,
                                                    const QString& stateFolder)>
            makeUpdater;

        /// The log the log services read; without it they find nothing.
        std::shared_ptr<const LogStore> logStore;

        /// The paths below $OLVANE_ROOT and the system bus.
        static Setup live();
    };

    explicit AgentDaemon(Setup setup, QObject* parent = nullptr);
    ~AgentDaemon() override;

    /// Opens the socket, builds and starts the services and logs the start-up line. Fails only
    /// when the socket cannot be opened.
    Result<void> start();
    /// Stops serving: the socket and the pid file's lock go; logs the stop line.
    void stop();

    AgentReporter* reporter() const { return m_reporter.get(); }

private:
    static QCoro::Task<> sendSurvey(QPointer<AgentReporter> reporter, QByteArray survey);

    Setup m_setup;
    Logger m_log;
    AgentServiceParts m_parts;
    AgentService m_service;
    AgentLinkServer m_server;
    std::unique_ptr<LogindConsoleUser> m_console;
    std::unique_ptr<AgentUpdater> m_updater;
    std::unique_ptr<CheckInFactsReader> m_facts;
    std::unique_ptr<AgentReporter> m_reporter;
    std::unique_ptr<LevelService> m_level;
    std::unique_ptr<LogServices> m_logs;
    std::unique_ptr<ManagementSurveyService> m_surveyor;
    std::unique_ptr<ComplianceEngine> m_compliance;
    std::shared_ptr<FreedMemory> m_freedMemory = std::make_shared<FreedMemory>();
};

} // namespace olvane::agent
