// ManagementSurveyStore: the app's copy of the agent's management survey.
#pragma once

#include "shared/survey/ManagementSurvey.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

class AgentManager;

/// Holds the last survey the agent gave; asks for the stored one or runs a new one. At most one
/// run at a time; a survey is only ever replaced by one collected no earlier, so an answer that
/// arrives late never puts an older survey back. Main thread only.
class ManagementSurveyStore final : public QObject
{
    Q_OBJECT

public:
    explicit ManagementSurveyStore(AgentManager& agent,
                                   std::optional<ManagementSurvey> survey = std::nullopt,
                                   QObject* parent = nullptr);

    /// Made on first use over the shared agent client, without a survey; never freed.
    static ManagementSurveyStore& shared();

    const std::optional<ManagementSurvey>& survey() const { return m_survey; }
    bool isChecking() const { return m_isChecking; }
    /// The sentence of the last failed run; cleared by the next successful one.
    const std::optional<QString>& error() const { return m_error; }
    /// True once any request to the agent has finished.
    bool loaded() const { return m_loaded; }

    /// The survey the agent already holds, without starting one.
    QCoro::Task<> loadStored();
    /// Runs a new survey, then reads the agent's status again. Dropped while a run is going.
    QCoro::Task<> load();

Q_SIGNALS:
    void changed();

private:
    void offer(ManagementSurvey survey);

    std::optional<ManagementSurvey> m_survey;
    bool m_isChecking = false;
    std::optional<QString> m_error;
    bool m_loaded;
    AgentManager* m_agent;
};

} // namespace olvane
