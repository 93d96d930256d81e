// The application-log search through the agent: the agent's answer is final, the search on this
// computer runs only when the agent is silent.
#include "app/chat/AgentAppLogSearcher.h"

#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks who answers an app-log search by running AgentAppLogSearcher over two fakes that record
// their use. The agent fake returns a scripted summary, refusal text or nothing, and the local
// fake counts its runs and returns an error naming the app. Each table row builds a fresh pair,
// awaits one search to its end, then compares the result and the number of local runs.
class FakeAgentLogSearch final : public AgentLogSearch
{
public:
    // Two layers: an empty optional is silence, while a value is an answer, either a summary or a
    // refusal text.
    std::optional<std::variant<AppLogSummary, QString>> answer;
    QList<std::pair<QString, qint64>> asked;

    QCoro::Task<std::optional<std::variant<AppLogSummary, QString>>>
    searchAppLogs(QString app, qint64 minutes) override
    {
        asked.append({app, minutes});
        co_return answer;
    }
};

class FakeLocalSearch final : public AppLogSearching
{
public:
    int searches = 0;

    QCoro::Task<AppLogSearchResult> search(QString app, std::int64_t, CancellationToken) override
    {
        ++searches;
        // The prefix marks the origin, so "local: Slack" cannot be mistaken for a text the agent
        // sent.
        co_return AppLogSearchError{u"local: "_s + app};
    }
};

TEST(AgentAppLogSearcher, TheAgentAnswersFirstAndTheLocalSearchOnlyWhenItIsSilent)
{
    AppLogSummary summary;
    summary.app = u"Slack"_s;
    struct Case
    {
        const char* name;
        std::optional<std::variant<AppLogSummary, QString>> agent;
        AppLogSearchResult expected;
        int localSearches;
    };
    // An empty refusal text still counts as an answer: the expected error becomes kCouldNotSearch,
    // with 0 local searches.
    const Case cases[] = {
        {"agent answers", std::variant<AppLogSummary, QString>(summary), summary, 0},
        {"agent refuses", std::variant<AppLogSummary, QString>(u"No app called Slak."_s),
         AppLogSearchError{u"No app called Slak."_s}, 0},
        {"agent reply without a sentence", std::variant<AppLogSummary, QString>(u""_s),
         AppLogSearchError{AgentAppLogSearcher::kCouldNotSearch}, 0},
        {"agent absent", std::nullopt, AppLogSearchError{u"local: Slack"_s}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto agent = std::make_shared<FakeAgentLogSearch>();
        agent->answer = c.agent;
        auto local = std::make_shared<FakeLocalSearch>();
        AgentAppLogSearcher searcher(agent, local);
        std::optional<AppLogSearchResult> result =
            test::finish(searcher.search(u"Slack"_s, 30, CancellationToken()));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected);
        // Stops here on a wrong count, because the next line indexes the first entry.
        ASSERT_EQ(agent->asked.size(), 1);
        EXPECT_EQ(agent->asked[0], (std::pair<QString, qint64>{u"Slack"_s, 30}));
        EXPECT_EQ(local->searches, c.localSearches);
    }
}

} // namespace
} // namespace olvane
