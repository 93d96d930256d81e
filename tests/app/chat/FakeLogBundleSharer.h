// FakeLogBundleSharer: a log-bundle sharer with one recipe, whose shares take a set time of the
// fake clock and end as the test says.
#pragma once

#include "app/chat/LogBundleSharing.h"
#include "tests/support/FakeClock.h"

#include <QList>

namespace olvane::test {

// Plays the part of log sharing in chat tests: it looks up recipes and acts out a share without
// collecting anything. A test sets the recipes, the duration and the failure beforehand and reads
// the recorded calls and the cancelled flag afterwards. A share with a duration ends when the test
// moves the fake clock or cancels it. The clock is borrowed and must outlive this object.
class FakeLogBundleSharer final : public ChatLogBundleSharing
{
public:
    explicit FakeLogBundleSharer(FakeClock* clock)
        : m_clock(clock)
    {}

    struct Call
    {
        ChatLogRecipe recipe;
        std::optional<QString> sessionId;
    };

    QList<ChatLogRecipe> recipes = {{QStringLiteral("slack"), QStringLiteral("Slack")}};
    std::optional<Error> failure;
    Duration takes{};
    QList<Call> calls;
    bool cancelled = false;

    std::optional<ChatLogRecipe> recipe(const QString& id) const override
    {
        for (const ChatLogRecipe& candidate : recipes) {
            if (candidate.id == id) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    std::optional<ChatLogRecipe> recipeMatching(const QString& text) const override
    {
        for (const ChatLogRecipe& candidate : recipes) {
            // Letter case is ignored and the first match in list order wins, so "my SLACK is slow"
            // finds "Slack".
            if (text.toLower().contains(candidate.title.toLower())) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    QCoro::Task<Result<ChatSharedLogBundle>>
    share(ChatLogRecipe recipe, std::optional<QString> sessionId, CancellationToken cancel) override
    {
        calls.append(Call{recipe, sessionId});
        if (takes > Duration::zero()) {
            // A cancelled sleep ends the share before the set failure is looked at. With a
            // duration of zero the token is not consulted.
            const bool slept = co_await m_clock->sleep(takes, cancel);
            if (!slept) {
                cancelled = true;
                co_return Error{QStringLiteral("cancelled"), QStringLiteral("stopped")};
            }
        }
        if (failure) {
            co_return Error(*failure);
        }
        // The number counts all calls so far, failed ones included: after one failure the next
        // share returns "b-2".
        co_return ChatSharedLogBundle{QStringLiteral("b-") + QString::number(calls.size()), recipe};
    }

    Finding finding(const ChatSharedLogBundle& bundle,
                    const FindingCatalogue& catalogue) const override
    {
        return catalogue.finding(
            FindingDraft(QStringLiteral("APP_LOGS_SHARED"),
                         Evidence{{QStringLiteral("bundle_id"), EvidenceValue(bundle.bundleId)}}),
            ModuleID::process);
    }

private:
    FakeClock* m_clock;
};

} // namespace olvane::test
