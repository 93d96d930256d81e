/*
 * Runs the fix store against a fake platform over the real network transport and checks where each
 * course of replies ends. A request is posted, its status is read again and again until it
 * settles, and settling makes the store call onSettled and list the fixes anew. The replies arrive
 * in real time while the pauses between reads pass on the fake clock, so the tests alternate
 * between the two.
 */
#include "app/platform/NetworkTransport.h"
#include "tests/app/fixes/StoreFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

// The delay of 2 in each reply asks the store to wait between reads, which stepUntil then skips
// over. A failure is added only when given, since the member must be absent otherwise.
nlohmann::json courseJson(const char* status, std::optional<nlohmann::json> failure = {})
{
    nlohmann::json request = {{"request_id", "fr-1"},   {"device_id", "dev-1"},
                              {"fix_id", "fix_fw"},     {"control_id", "fw"},
                              {"status", status},       {"requires_reboot", false},
                              {"poll_after_seconds", 2}};
    if (failure) {
        request["failure"] = *failure;
    }
    return request;
}

/// Real replies take real time while the store waits in virtual time: let each reply arrive,
/// then move the clock to the store's next wake.
template <typename Condition>
bool stepUntil(FakeClock& clock, Condition condition, int steps = 400)
{
    // Each round gives real replies up to 60 milliseconds before the clock jumps, so 400 rounds
    // end after about 24 seconds if the condition is never met. When nothing waits on the clock it
    // stays where it is.
    for (int i = 0; i < steps; ++i) {
        if (runEventsUntil(condition, std::chrono::milliseconds(60))) {
            return true;
        }
        if (const auto next = clock.timeUntilNextWake()) {
            clock.advance(*next);
        }
    }
    return false;
}

class FixCoursesOverPlatform : public StoreFixture
{
protected:
    FakePlatform platform;
    std::shared_ptr<FakeTokenSource> tokens = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
};

TEST_F(FixCoursesOverPlatform, EveryCourseOfARequestEndsWhereThePlatformSays)
{
    struct Case
    {
        const char* name;
        FakeReply requestReply;
        QList<FakeReply> reads;
        FixPhase phase;
        std::optional<double> giveUpAfter;
    };
    // An answer that rejects the request and a lost connection both end as refused, with nothing
    // to read afterwards. The slow course has no final status among its reads, so it ends only
    // through the limit of 30.
    const Case cases[] = {
        {"verified",
         FakeReply::json(201, courseJson("requested")),
         {FakeReply::json(200, courseJson("running")),
          FakeReply::json(200, courseJson("verified"))},
         FixPhase::fixed(),
         {}},
        {"needs a restart",
         FakeReply::json(201, courseJson("requested")),
         {FakeReply::json(200, courseJson("script_done")),
          FakeReply::json(200, courseJson("pending_reboot"))},
         FixPhase::needsRestart(false),
         {}},
        {"failed by code",
         FakeReply::json(201, courseJson("requested")),
         {FakeReply::json(200, courseJson("failed", nlohmann::json{{"code", "still_failing"}}))},
         FixPhase::failed(u"still_failing"_s),
         {}},
        {"computer offline",
         FakeReply::json(409, {{"code", "device_offline"}}),
         {},
         FixPhase::refused(u"device_offline"_s),
         {}},
        {"platform out of reach",
         FakeReply::dropped(),
         {},
         FixPhase::refused(u"unreachable"_s),
         {}},
        {"slow",
         FakeReply::json(201, courseJson("requested")),
         {FakeReply::json(200, courseJson("running"))},
         FixPhase::slow(),
         30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.clearRoutes();
        platform.clearRequests();
        // The course that needs a restart leaves an entry behind, which would otherwise be counted
        // in the courses after it.
        defaults->remove(ComplianceFixStore::kPendingRestartsKey);
        ComplianceFixStore s(parts());
        s.configure(PlatformAPIClient(tokens, {platform.baseURL(), {}, transport}), nullptr,
                    nullptr);
        s.deviceID = [] { return std::optional<QString>(u"dev-1"_s); };
        s.giveUpAfterOverride = c.giveUpAfter;
        int settled = 0;
        s.onSettled = [&settled]() -> QCoro::Task<> {
            ++settled;
            co_return;
        };
        platform.on(u"POST"_s, u"/compliance/devices/dev-1/fix-requests"_s, c.requestReply);
        platform.onSequence(u"GET"_s, u"/compliance/fix-requests/fr-1"_s, c.reads);
        platform.on(
            u"GET"_s, u"/compliance/devices/dev-1/fixes"_s,
            FakeReply::json(200, {{"device_id", "dev-1"}, {"fixes", nlohmann::json::array()}}));
        ComplianceFix fix;
        fix.fix_id = u"fix_fw"_s;
        fix.control_id = u"fw"_s;
        s.request(fix);
        ASSERT_TRUE(stepUntil(clock, [&] { return s.phase(u"fw"_s) == c.phase; }));
        // Courses without reads never got a request to follow, so they must not cause a sync. A
        // slow one must not either, as it has not settled; waiting for a restart does count as
        // settled here.
        const bool followed = !c.reads.isEmpty();
        if (followed && c.phase != FixPhase::slow()) {
            // A settled request makes the compliance results sync and the fixes be listed.
            ASSERT_TRUE(stepUntil(clock, [&] {
                return !platform.requests(u"GET"_s, u"/compliance/devices/dev-1/fixes"_s).isEmpty();
            }));
            EXPECT_EQ(settled, 1);
        } else {
            // Leaves real time for an unwanted sync to show before the count is checked.
            runEventsUntil([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_EQ(settled, 0);
        }
        EXPECT_EQ(s.loadPending().size(), c.phase == FixPhase::needsRestart(false) ? 1 : 0);
        // The body names only the fix, because the device is already in the path.
        EXPECT_EQ(platform.requests(u"POST"_s, u"/compliance/devices/dev-1/fix-requests"_s)
                      .value(0)
                      .json(),
                  (nlohmann::json{{"fix_id", "fix_fw"}}));
    }
}

} // namespace
