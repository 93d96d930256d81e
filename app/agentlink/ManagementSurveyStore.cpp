// ManagementSurveyStore: the stored read, the run and the newest-wins rule.
#include "app/agentlink/ManagementSurveyStore.h"

#include "app/agentlink/AgentManager.h"

#include <QPointer>

#include <variant>

namespace olvane {

// Holds one survey and swaps it for answers awaited from the agent client. Both requests pass a
// survey they receive through offer(), which turns away an older one, and then emit changed(). The
// store may be destroyed while the agent is answering, so both take a QPointer first and test it
// after each co_await before touching a member. The agent is held by plain pointer and must
// outlive the store.
ManagementSurveyStore::ManagementSurveyStore(AgentManager& agent,
                                             std::optional<ManagementSurvey> survey,
                                             QObject* parent)
    : QObject(parent)
    , m_survey(std::move(survey))
    , m_loaded(m_survey.has_value())
    , m_agent(&agent)
{}

ManagementSurveyStore& ManagementSurveyStore::shared()
{
    static ManagementSurveyStore* const instance =
        new ManagementSurveyStore(AgentManager::shared());
    return *instance;
}

void ManagementSurveyStore::offer(ManagementSurvey survey)
{
    // A stored read and a run may overlap and answer in either order.
    if (m_survey && survey.collectedAt < m_survey->collectedAt) {
        return;
    }
    // Also reached when both collection times are equal, so the later answer wins a tie.
    m_survey = std::move(survey);
}

QCoro::Task<> ManagementSurveyStore::loadStored()
{
    QPointer<ManagementSurveyStore> self(this);
    std::optional<ManagementSurvey> stored = co_await m_agent->managementSurvey();
    if (!self) {
        co_return;
    }
    if (stored) {
        offer(std::move(*stored));
    }
    // Set even when no survey came back, so loaded() with an empty survey() is a valid state.
    m_loaded = true;
    Q_EMIT changed();
}

QCoro::Task<> ManagementSurveyStore::load()
{
    if (m_isChecking) {
        co_return;
    }
    // Set before the first co_await, so a second call made during the run already sees it and
    // returns.
    m_isChecking = true;
    Q_EMIT changed();
    QPointer<ManagementSurveyStore> self(this);
    std::variant<ManagementSurvey, AgentManager::SurveyError> answer =
        co_await m_agent->runManagementSurvey();
    if (!self) {
        co_return;
    }
    if (auto* survey = std::get_if<ManagementSurvey>(&answer)) {
        offer(std::move(*survey));
        m_error.reset();
    } else {
        // The earlier survey stays in place next to the error.
        m_error = std::get<AgentManager::SurveyError>(answer).message;
    }
    // Shows the outcome at once, while isChecking() stays true until the status read below ends.
    Q_EMIT changed();
    co_await m_agent->refreshNow();
    if (!self) {
        co_return;
    }
    m_loaded = true;
    m_isChecking = false;
    Q_EMIT changed();
}

} // namespace olvane
