// AgentDaemon: the agent's start-up in its fixed order.
#include "agent/core/AgentDaemon.h"

#include "agent/core/AdministratorCache.h"
#include "agent/core/AgentConfig.h"
#include "agent/core/AgentLogServices.h"
#include "agent/core/AgentPaths.h"
#include "agent/core/CheckInFactsReader.h"
#include "agent/core/ComplianceEngineAdapter.h"
#include "agent/core/StandInServices.h"
#include "base/files/Files.h"
#include "os/Administrators.h"
#include "os/MachineFacts.h"
#include "os/MainBundle.h"
#include "shared/agentlink/AgentProtocol.h"
#include "shared/device/DeviceHelpers.h"

#include <unistd.h>

namespace olvane::agent {

// Brings the agent up on one thread and ties its services together. start() opens the socket, then
// makes the console watcher, settings, updater, reporter, Level service, log services, surveyor
// and compliance engine, and puts a pointer to each service that serves callers into m_parts,
// which m_service reads. The order follows the wiring: a service is made after the ones whose
// pointers it is given. Hooks between services hold raw pointers where the member order in the
// class keeps the target alive, and weak ones where a coroutine may outlast the daemon.
AgentDaemon::Setup AgentDaemon::Setup::live()
{
    Setup setup;
    setup.socketPath = agentSocketPath();
    setup.stateFolder = agentSupportDirectory();
    setup.configFile = agentConfigFile();
    return setup;
}

// m_service and m_server are given the addresses of members declared before them, so the order of
// the members in the class matters here. m_parts has no services yet; start() fills it in.
AgentDaemon::AgentDaemon(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_log(QStringLiteral("com.olvane.agent"), QStringLiteral("agent"))
    , m_service(&m_parts)
    , m_server(&m_service)
{
    // The person at the console, administrators and root keep room that strangers cannot fill.
    m_server.setPrivileged([this](quint32 uid) { return m_service.mayChangeState(uid); });
}

// Members go in the reverse of their declaration: the compliance engine, surveyor, log services
// and Level service first, then the reporter, the facts reader, the updater and the console
// watcher. Moving a member in the class can leave one service holding a pointer to another that is
// already gone.
AgentDaemon::~AgentDaemon() = default;

Result<void> AgentDaemon::start()
{
    m_parts.startedAt = m_setup.clock->wallNow();
    // Only root reads the firmware's serial: the app enrols this computer under the one read here.
    m_parts.serialNumber = deviceSerialNumber();
    m_parts.clock = m_setup.clock;

    // A write cut short by kill -9 leaves a temporary copy that may hold the credential.
    if (const Result<int> removed = removeLeftoverTemporariesIn(m_setup.stateFolder);
        removed && *removed > 0) {
        m_log.info("removed %1 unfinished state files", *removed);
    }

    // Calls are read by this thread's event loop, so none is served before the services exist.
    const Result<void> listening = m_server.listen(m_setup.socketPath);
    // When the socket can't be opened, start-up ends with m_console and the services after it
    // still null.
    if (!listening) {
        return listening;
    }

    m_console =
        std::make_unique<LogindConsoleUser>(m_setup.bus, LogindConsoleUser::processPerson());
    m_parts.console = m_console.get();
    const QString configFile = m_setup.configFile;
    // One settings object is shared by the administrator lookup and the reporter's lambdas, so it
    // lives as long as the last of them.
    auto settings = std::make_shared<AgentSettings>(configFile);
    auto administrators = std::make_shared<AdministratorCache>(
        AdministratorCache::liveAccountFiles(),
        [settings] { return settings->current().administratorsGroup; },
        [](std::uint32_t uid, const QString& group) { return olvane::isAdministrator(uid, group); },
        m_setup.clock);
    // The lambda owns a share of the cache. The surveyor is handed a copy of this function further
    // down, so it must be set before the surveyor is made.
    m_parts.isAdministrator = [administrators](std::uint32_t uid) {
        return administrators->isAdministrator(uid);
    };

    if (m_setup.makeUpdater) {
        m_updater = m_setup.makeUpdater(m_console.get(), m_setup.clock, m_setup.stateFolder);
    } else {
        m_updater = std::make_unique<StandInUpdater>();
    }
    m_updater->start();
    m_parts.updater = m_updater.get();

    AgentReporter::Setup reporting;
    reporting.stateFolder = m_setup.stateFolder;
    reporting.clock = m_setup.clock;
    reporting.console = m_console.get();
    reporting.apiBaseURL = [settings] { return settings->current().apiBaseURL; };
    reporting.settingsProblem = [settings] {
        return settings->current().problem.value_or(QString());
    };
    // A fresh install has no settings yet: say once, at start, what to write where.
    if (const auto problem = settings->current().problem) {
        m_log.error("%1", pub(*problem));
    }
    CheckInFactsReader::Sources factSources = CheckInFactsReader::Sources::live(m_setup.clock);
    // Without a list in the settings, the sources keep the services that live() gave them.
    if (const auto services = settings->current().publicIPServices) {
        factSources.publicAddress.services = *services;
    }
    m_facts = std::make_unique<CheckInFactsReader>(std::move(factSources));
    // A raw pointer is enough: m_facts is declared before m_reporter and so is destroyed after it.
    CheckInFactsReader* facts = m_facts.get();
    reporting.facts = [facts] { return facts->read(); };
    reporting.appVersion = appShortVersion();
    m_reporter = std::make_unique<AgentReporter>(std::move(reporting));
    m_parts.reporter = m_reporter.get();

    if (m_setup.makeLevel) {
        // The real service probes the computer as it is made.
        m_level = m_setup.makeLevel(m_reporter.get(), m_setup.clock);
    } else {
        m_level = std::make_unique<StandInLevel>();
        m_level->refreshStatus();
    }
    m_parts.level = m_level.get();
    LevelService* level = m_level.get();
    // While this holds, the reporter's removal report ends but keeps its stored record, so a later
    // check-in can take it up again.
    m_reporter->levelBusy = [level] {
        return level->status().phase != LevelStatus::Phase::idle || level->installingFromPlatform();
    };
    // The status is refreshed only while Level is idle, so work in progress keeps the phase it has
    // reported. A true answer makes the reporter drop its pending removal record.
    m_reporter->levelBack = [level] {
        if (level->status().phase == LevelStatus::Phase::idle) {
            level->refreshStatus();
        }
        return levelIsBack(level->status(), level->onlyApplicationLeft(),
                           level->installingFromPlatform());
    };
    m_reporter->start();

    m_logs = std::make_unique<AgentLogServices>(
        AgentLogServices::Setup::live(m_console.get(), m_setup.clock, m_setup.logStore));
    m_parts.logs = m_logs.get();

    if (m_setup.makeSurveyor) {
        m_surveyor = m_setup.makeSurveyor(m_setup, m_console.get(), m_parts.isAdministrator);
    } else {
        m_surveyor = std::make_unique<StandInSurveyor>(m_console.get(), m_parts.isAdministrator);
    }
    // A survey delivered after the reporter has gone finds a null pointer in sendSurvey() and is
    // dropped.
    QPointer<AgentReporter> reporter(m_reporter.get());
    m_surveyor->setOnSurvey(
        [reporter](QByteArray survey) { return sendSurvey(reporter, std::move(survey)); });
    m_surveyor->start();
    m_parts.surveyor = m_surveyor.get();

    const LogindConsoleUser* console = m_console.get();
    ComplianceObserverSettings checking =
        ComplianceObserverSettings::live(MainBundle::path(), [console]() -> std::optional<uid_t> {
            return console->consoleUserID();
        });
    checking.stateFolder = m_setup.stateFolder;
    checking.clock = m_setup.clock;
    m_compliance = std::make_unique<ComplianceEngineAdapter>(m_reporter.get(), std::move(checking));
    m_parts.compliance = m_compliance.get();
    ComplianceEngine* compliance = m_compliance.get();
    // Set before the engine starts. The reporter's own start() has already run, so this hook hears
    // of changes from check-ins and credential changes, not of a reset made during that start.
    m_reporter->onComplianceChange = [compliance](bool on) {
        compliance->applyComplianceSwitch(on);
    };
    m_compliance->start();
    // A check-in's coroutine may end after the daemon is gone.
    m_reporter->onCheckInEnded = [freed = std::weak_ptr<FreedMemory>(m_freedMemory)] {
        if (const auto memory = freed.lock()) {
            memory->releaseSoon();
        }
    };
    m_freedMemory->releaseSoon();
    // A large reply leaves its buffers' pages freed but kept for the next one; once its caller
    // has gone they are handed back too.
    QObject::connect(&m_server, &AgentLinkServer::connectionEnded, this,
                     [freed = std::weak_ptr<FreedMemory>(m_freedMemory)] {
                         if (const auto memory = freed.lock()) {
                             memory->releaseSoon();
                         }
                     });

    m_log.info("olvane-agent started (pid %1, uid %2)", static_cast<int>(::getpid()),
               static_cast<std::uint32_t>(::getuid()));
    return {};
}

void AgentDaemon::stop()
{
    m_server.close();
    m_log.info("olvane-agent stopping (pid %1)", static_cast<int>(::getpid()));
}

// Static, with the reporter behind a QPointer, so the coroutine never touches the daemon. A survey
// that can't be decoded is logged and dropped. An empty answer from submitSurvey() means there is
// nothing to report, which includes a survey that needed no sending.
QCoro::Task<> AgentDaemon::sendSurvey(QPointer<AgentReporter> reporter, QByteArray survey)
{
    const Logger log(QStringLiteral("com.olvane.agent"), QStringLiteral("survey"));
    const Result<ManagementSurvey> decoded = ManagementSurvey::decode(survey);
    if (!decoded) {
        log.info("survey not sent: %1", pub("Survey couldn't be read"));
        co_return;
    }
    if (!reporter) {
        co_return;
    }
    const std::optional<QString> answer = co_await reporter->submitSurvey(*decoded);
    if (answer) {
        log.info("survey not sent: %1", pub(*answer));
    }
}

} // namespace olvane::agent
