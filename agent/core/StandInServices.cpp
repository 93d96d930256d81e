// StandInServices: the agent's services whose own subsystems are not part of this build yet.
#include "agent/core/StandInServices.h"

namespace olvane::agent {

namespace {

// Gives fixed answers in place of services that aren't there: updates are off, Level requests get
// one sentence, and surveys are empty. Survey requests first pass a shared check that lets root
// and administrators through before it looks at the console user; without an administrator
// function or a console object, that way in is closed. The interfaces' own destructors and status
// methods are defined here as well.
bool mayAsk(const ConsoleUser* console, const std::function<bool(std::uint32_t)>& administrator,
            std::uint32_t uid)
{
    if (uid == 0 || (administrator && administrator(uid))) {
        return true;
    }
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
    // `this->` is needed because the parameter hides the method; the call is virtual, so the
    // concrete updater supplies the value.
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
    // The key is ignored and the text returned at once, without waiting on anything.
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

StandInSurveyor::StandInSurveyor(const ConsoleUser* console,
                                 std::function<bool(std::uint32_t)> isAdministrator)
    : m_console(console)
    , m_isAdministrator(std::move(isAdministrator))
{}

QCoro::Task<> StandInSurveyor::surveyNow()
{
    co_return;
}

DataAnswer StandInSurveyor::survey(std::uint32_t uid)
{
    if (!mayAsk(m_console, m_isAdministrator, uid)) {
        return {std::nullopt,
                QStringLiteral("Only the person signed in at this computer can see this.")};
    }
    // An empty answer, with neither data nor a sentence, tells a permitted caller that there is no
    // survey, as opposed to a refusal.
    return {};
}

QCoro::Task<DataAnswer> StandInSurveyor::runSurvey(std::uint32_t uid, QDateTime)
{
    if (!mayAsk(m_console, m_isAdministrator, uid)) {
        co_return DataAnswer{
            std::nullopt,
            QStringLiteral("Only the person signed in at this computer can check it.")};
    }
    co_return DataAnswer{};
}

} // namespace olvane::agent
