// ManagementSection: the card "How this computer is managed" with its overview sentence, tools,
// badges, details, the Level-link warning and the Level row.
#pragma once

#include "app/devicescreens/ManagementRules.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QVBoxLayout;

namespace olvane {

class AgentManager;
class Clock;
class ManagementSurveyStore;
class ThisDeviceHost;

/// Shows the agent's management survey and Level's state, and runs "Check again", Level's
/// install, removal and start-up wait through the agent. Its view state (details open, the Level
/// row's state) lives as long as the card. The Level work it starts runs to its end even when the
/// card goes away. Main thread only.
class ManagementSection final : public QWidget
{
    Q_OBJECT

public:
    /// How often and how long the row looks for Level after an install.
    static constexpr std::chrono::seconds kStartPoll{5};
    static constexpr std::chrono::seconds kStartLimit{120};

    ManagementSection(ThisDeviceHost& host, bool olvaneConnected, QWidget* parent = nullptr);

    void setOlvaneConnected(bool connected);
    void setLevelLink(std::optional<LevelLink> link);

    const LevelRowState& levelInstall() const { return m_levelInstall; }
    bool showsDetails() const { return m_showDetails; }
    LevelFacts facts() const;

    /// The row's actions, as its buttons run them.
    void beginLevelAction(LevelRowState::Kind kind);
    void checkLevelAgain();
    void askUninstall();
    void toggleDetails();
    void checkSurveyAgain();

Q_SIGNALS:
    /// After the card was drawn anew.
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void scheduleRebuild();
    void agentChanged();
    void setLevelInstall(LevelRowState state);
    QWidget* levelRow();
    /// What Level's work uses: objects that outlive the card, so the work can run on after it.
    struct LevelWork
    {
        AgentManager* agent;
        ManagementSurveyStore* surveys;
        Clock* clock;
    };
    LevelWork levelWork() const;
    static QCoro::Task<> loadStoredIfNone(QPointer<ManagementSection> self);
    static QCoro::Task<> install(QPointer<ManagementSection> self, LevelWork work);
    static QCoro::Task<> uninstall(QPointer<ManagementSection> self, LevelWork work);
    static QCoro::Task<> waitForLevelStart(QPointer<ManagementSection> self, LevelWork work);

    ThisDeviceHost& m_host;
    bool m_olvaneConnected;
    std::optional<LevelLink> m_levelLink;
    bool m_showDetails = false;
    /// "What do these mean?" unfolded; only its button changes it.
    bool m_termsOpen = false;
    LevelRowState m_levelInstall;
    bool m_lastAgentRunning;
    bool m_lastLevelUp;
    bool m_lastLevelInstalled;
    bool m_rebuildPending = false;
    QVBoxLayout* m_body;
};

} // namespace olvane
