// StandInServices: the agent's services whose own subsystems are not part of this build yet.
#include "agent/core/StandInServices.h"

#include "agent/core/AgentReporter.h"

#include <cstdio>

namespace olvane::agent {

namespace {

bool atConsole(const ConsoleUser* console, std::uint32_t uid)
{
    const auto person = console ? console->consoleUserID() : std::nullopt;
    return person && *person == uid;
}

const QString kLevelUnavailable = QStringLiteral("Level isn't available for this Mac.");

} // namespace

ComplianceEngine::~ComplianceEngine() = default;
AgentUpdater::~AgentUpdater() = default;
LevelService::~LevelService() = default;
ManagementSurveyService::~ManagementSurveyService() = default;
LogServices::~LogServices() = default;

StandInComplianceEngine::StandInComplianceEngine(AgentReporter* reporter,
                                                 const ConsoleUser* console)
    : m_reporter(reporter)
    , m_console(console)
    , m_log(QStringLiteral("com.olvane.agent"), QStringLiteral("compliance"))
{}

QCoro::Task<> StandInComplianceEngine::runChecks()
{
    if (!m_reporter->credential()) {
        m_log.info("compliance checks: not enrolled yet; waiting");
    } else if (!m_reporter->complianceActive().value_or(false)) {
        m_log.info("compliance checks: the company has no active framework; not running");
    }
    co_return;
}

QCoro::Task<> StandInComplianceEngine::consumeRecheckTriggers()
{
    co_return;
}

bool StandInComplianceEngine::checkInAndRunChecks(QDateTime)
{
    if (!m_reporter->credential()) {
        return false;
    }
    m_reporter->scheduleCheckIn(Duration::zero());
    return true;
}

QCoro::Task<std::optional<QString>> StandInComplianceEngine::recheck(QString, std::uint32_t uid,
                                                                     QDateTime)
{
    if (!atConsole(m_console, uid)) {
        co_return QStringLiteral("Only the person signed in at this Mac can ask for a re-check.");
    }
    co_return QStringLiteral("That isn't a check Olvane runs on this Mac.");
}

int standInCommand(const QStringList& arguments)
{
    if (arguments.size() == 2 && arguments[0] == QStringLiteral("recheck")) {
        std::fprintf(stderr, "Olvane: %s isn't a check in this Olvane's catalogue\n",
                     arguments[1].left(128).toLocal8Bit().constData());
        return 65;
    }
    std::fputs("Olvane: usage: olvane-agent recheck <control_id>\n", stderr);
    return 64;
}

void StandInUpdater::start()
{
    Logger(QStringLiteral("com.olvane.agent"), QStringLiteral("updates"))
        .info("No update framework in this agent; updates disabled");
}

QCoro::Task<std::optional<QString>> StandInLevel::install(QString)
{
    co_return kLevelUnavailable;
}

QCoro::Task<std::optional<QString>> StandInLevel::uninstall()
{
    co_return kLevelUnavailable;
}

QCoro::Task<std::optional<QString>> StandInLevel::installFromPlatform()
{
    co_return kLevelUnavailable;
}

StandInSurveyor::StandInSurveyor(const ConsoleUser* console)
    : m_console(console)
{}

QCoro::Task<> StandInSurveyor::surveyNow()
{
    co_return;
}

DataAnswer StandInSurveyor::survey(std::uint32_t uid)
{
    if (!atConsole(m_console, uid)) {
        return {std::nullopt,
                QStringLiteral("Only the person signed in at this Mac can see this.")};
    }
    return {};
}

QCoro::Task<DataAnswer> StandInSurveyor::runSurvey(std::uint32_t uid, QDateTime)
{
    if (!atConsole(m_console, uid)) {
        co_return DataAnswer{std::nullopt,
                             QStringLiteral("Only the person signed in at this Mac can check it.")};
    }
    co_return DataAnswer{};
}

StandInLogServices::StandInLogServices(const ConsoleUser* console)
    : m_console(console)
{}

QCoro::Task<DataAnswer> StandInLogServices::collectRecipeLogs(QString, std::uint32_t uid, QDateTime)
{
    if (!atConsole(m_console, uid)) {
        co_return DataAnswer{
            std::nullopt,
            QStringLiteral("Only the person signed in at this Mac can collect logs.")};
    }
    co_return DataAnswer{std::nullopt, QStringLiteral("Unknown recipe.")};
}

QCoro::Task<DataAnswer> StandInLogServices::searchAppLogs(QString, qint64, std::uint32_t uid,
                                                          QDateTime)
{
    if (!atConsole(m_console, uid)) {
        co_return DataAnswer{
            std::nullopt, QStringLiteral("Only the person signed in at this Mac can search logs.")};
    }
    co_return DataAnswer{};
}

} // namespace olvane::agent
