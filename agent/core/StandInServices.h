// StandInServices: the agent's services whose own subsystems are not part of this build yet,
// each answering the way that subsystem does when its facility is missing.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "base/log/Logger.h"

#include <functional>

namespace olvane::agent {

/// No update framework: updates are disabled, as outside an app bundle.
class StandInUpdater final : public AgentUpdater
{
public:
    void start() override;
    AgentUpdateStatus status() const override { return m_status; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdatesInBackground() override {}
    bool installNow() override { return false; }

private:
    AgentUpdateStatus m_status;
};

/// Level is not offered on this computer.
class StandInLevel final : public LevelService
{
public:
    LevelStatus status() const override { return m_status; }
    void refreshStatus() override {}
    QCoro::Task<std::optional<QString>> install(QString installKey) override;
    QCoro::Task<std::optional<QString>> uninstall() override;
    QCoro::Task<std::optional<QString>> installFromPlatform() override;
    bool installingFromPlatform() const override { return false; }

private:
    LevelStatus m_status;
};

/// No survey has been made; only the person at the console is answered.
class StandInSurveyor final : public ManagementSurveyService
{
public:
    /// Answers the person at the console, an administrator or root.
    StandInSurveyor(const ConsoleUser* console, std::function<bool(std::uint32_t)> isAdministrator);
    void setOnSurvey(SurveyHook hook) override { m_hook = std::move(hook); }
    void start() override {}
    QCoro::Task<> surveyNow() override;
    DataAnswer survey(std::uint32_t uid) override;
    QCoro::Task<DataAnswer> runSurvey(std::uint32_t uid, QDateTime now) override;

private:
    const ConsoleUser* m_console;
    std::function<bool(std::uint32_t)> m_isAdministrator;
    SurveyHook m_hook;
};

} // namespace olvane::agent
