// StandInServices: the agent's services whose own subsystems are not part of this build yet.
#include "agent/core/StandInServices.h"

namespace olvane::agent {

namespace {

bool atConsole(const ConsoleUser* console, std::uint32_t uid)
{
    const auto person = console ? console->consoleUserID() : std::nullopt;
    return person && *person == uid;
}

const QString kLevelUnavailable = QStringLiteral("Level isn't available for this computer.");

} // namespace

StatusPart::~StatusPart() = default;
ComplianceEngine::~ComplianceEngine() = default;
AgentUpdater::~AgentUpdater() = default;
LevelService::~LevelService() = default;
ManagementSurveyService::~ManagementSurveyService() = default;
LogServices::~LogServices() = default;

void AgentUpdater::addStatusPart(AgentStatus& status)
{
    status.update = this->status();
}

void LevelService::addStatusPart(AgentStatus& status)
{
    status.level = this->status();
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
                QStringLiteral("Only the person signed in at this computer can see this.")};
    }
    return {};
}

QCoro::Task<DataAnswer> StandInSurveyor::runSurvey(std::uint32_t uid, QDateTime)
{
    if (!atConsole(m_console, uid)) {
        co_return DataAnswer{
            std::nullopt,
            QStringLiteral("Only the person signed in at this computer can check it.")};
    }
    co_return DataAnswer{};
}

} // namespace olvane::agent
