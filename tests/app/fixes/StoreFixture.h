// A fix store on virtual time over a scripted fix service, with its app events in a file.
#pragma once

#include "app/fixes/ComplianceFixStore.h"
#include "app/platform/AppEventQueue.h"
#include "tests/app/fixes/ScriptedFixAPI.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace olvane::test {

/// Runs posted work and advances virtual time to each next wake until `condition` holds; false
/// when nothing is left to wake and it still does not, or `limit` of virtual time passed.
template <typename Condition>
bool runUntil(FakeClock& clock, Condition condition, Duration limit = std::chrono::hours(2))
{
    const Duration end = clock.continuousNow() + limit;
    for (int steps = 0; steps < 100000; ++steps) {
        settle();
        if (condition()) {
            return true;
        }
        const auto next = clock.timeUntilNextWake();
        if (!next || clock.continuousNow() + *next > end) {
            return false;
        }
        clock.advance(*next);
    }
    return false;
}

class StoreFixture : public ::testing::Test
{
protected:
    ComplianceFixStore::Parts parts()
    {
        ComplianceFixStore::Parts p;
        p.defaults = defaults;
        p.clock = &clock;
        p.events = [this] { return &events; };
        p.developmentBuild = false;
        return p;
    }
    std::unique_ptr<ComplianceFixStore> makeStore()
    {
        auto made = std::make_unique<ComplianceFixStore>(parts());
        made->apiOverride = api;
        made->deviceID = [] { return std::optional<QString>(QStringLiteral("d1")); };
        made->onSettled = [this]() -> QCoro::Task<> {
            ++settledCount;
            co_return;
        };
        made->recheck = [this](QString control) -> QCoro::Task<std::optional<QString>> {
            rechecked.append(control);
            co_await LaterTurn();
            std::optional<QString> answer = recheckAnswer;
            co_return answer;
        };
        return made;
    }

    FakeClock clock;
    TempDir dir;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    AppEventQueue events{dir.file(QStringLiteral("app-events.json")), &clock};
    std::shared_ptr<ScriptedFixAPI> api = std::make_shared<ScriptedFixAPI>(&clock);
    int settledCount = 0;
    QStringList rechecked;
    std::optional<QString> recheckAnswer;
    std::unique_ptr<ComplianceFixStore> store = makeStore();
};

} // namespace olvane::test
