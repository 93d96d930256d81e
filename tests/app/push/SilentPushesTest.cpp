// Tests of the silent pushes on virtual time: which pushes name this computer, and how bursts are
// spaced and coalesced, also when the calendar clock is set back.
#include "app/push/SilentPushes.h"

#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

const QString kThisDevice = u"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"_s;

// The two kinds of push name the computer under different keys: `device_id` here,
// `registered_device_id` in a decided push.
QVariantMap checkInPush(const QString& id = kThisDevice)
{
    return {{u"olvane_action"_s, u"check_in"_s}, {u"device_id"_s, id}};
}

QVariantMap decidedPush(const QString& id = kThisDevice)
{
    return {{u"olvane_action"_s, u"enrolment_decided"_s}, {u"registered_device_id"_s, id}};
}

class CheckInNowHandlerTest : public ::testing::Test
{
protected:
    /// Each run takes 2 s of virtual time.
    CheckInNowHandler handler{{30.0, [this] { return ownId; },
                               [this]() -> QCoro::Task<> {
                                   // Noted before the sleep, so the list holds the times at which
                                   // runs began. The 2 s that follow make the begin and the end of
                                   // a run tell apart.
                                   starts.append(clock.continuousNow());
                                   co_await clock.sleep(2s);
                               },
                               &clock}};
    test::FakeClock clock;
    // No value stands for a computer that has not been given an id.
    std::optional<QString> ownId = kThisDevice;
    QList<Duration> starts;
};

// The ignored pushes must leave the gate untouched as well: had one of them counted as a run, the
// last push would give `scheduled` instead of `started`.
TEST_F(CheckInNowHandlerTest, OnlyAPushNamingThisComputerRuns)
{
    using R = CheckInNowHandler::Result;
    // In turn: a push without an action, an id that is no UUID, and a valid UUID of another
    // computer.
    EXPECT_EQ(handler.handle({{u"device_id"_s, kThisDevice}}), R::ignored);
    EXPECT_EQ(handler.handle(checkInPush(u"not-a-uuid"_s)), R::ignored);
    EXPECT_EQ(handler.handle(checkInPush(u"11111111-2222-4333-8444-555555555555"_s)), R::ignored);
    ownId.reset();
    EXPECT_EQ(handler.handle(checkInPush()), R::ignored) << "this computer has no id yet";
    ownId = kThisDevice;
    EXPECT_EQ(handler.handle(checkInPush(kThisDevice.toUpper())), R::started);
    test::settle();
    EXPECT_EQ(starts.size(), 1);
}

TEST_F(CheckInNowHandlerTest, ABurstGivesOneRunAndOneMoreAfterTheSpacing)
{
    using R = CheckInNowHandler::Result;
    const Duration start = clock.continuousNow();
    EXPECT_EQ(handler.handle(checkInPush()), R::started);
    test::settle();
    // One second in, the first run is still in its 2 s sleep, so the next two pushes arrive during
    // a run.
    clock.advance(1s);
    EXPECT_EQ(handler.handle(checkInPush()), R::scheduled);
    EXPECT_EQ(handler.handle(checkInPush()), R::coalesced);
    clock.advance(60s);
    ASSERT_EQ(starts.size(), 2);
    EXPECT_EQ(starts.at(0) - start, 0s);
    // The first run lasts from 0 s to 2 s, and 2 + 30 gives 32. Counting from its start would give
    // 30.
    EXPECT_EQ(starts.at(1) - start, 32s) << "30 s after the first run ended";

    // 10 s after the second run ended: a run about 20 s later.
    clock.advance(40s - clock.continuousNow() + start + 4s);
    EXPECT_EQ(handler.handle(checkInPush()), R::scheduled);
    // The second run lasted from 32 s to 34 s, so the third may begin at 64 s, which the last
    // single second reaches.
    clock.advance(19s);
    EXPECT_EQ(starts.size(), 2);
    clock.advance(1s);
    EXPECT_EQ(starts.size(), 3);
}

/// Virtual time whose calendar clock can be set back, as a person or a time server may.
class SettableWallClock final : public Clock
{
public:
    explicit SettableWallClock(test::FakeClock& base)
        : m_base(base)
    {}
    Duration monotonicNow() const override { return m_base.monotonicNow(); }
    Duration continuousNow() const override { return m_base.continuousNow(); }
    // The shift touches the calendar time alone. The monotonic and continuous clocks pass through
    // unchanged, so code that measures spans on them does not notice a clock set back.
    QDateTime wallNow() const override { return m_base.wallNow().addSecs(m_shiftSeconds); }
    QCoro::Task<bool> sleep(Duration duration, CancellationToken token, ClockKind kind) override
    {
        // Sleeps wait on the base clock, so advancing the base wakes them.
        return m_base.sleep(duration, std::move(token), kind);
    }
    void setBack(qint64 bySeconds) { m_shiftSeconds -= bySeconds; }

private:
    test::FakeClock& m_base;
    qint64 m_shiftSeconds = 0;
};

// Time passes here in two ways that mislead other clocks. The calendar would show too little time
// after being set back, and a clock that stops during sleep would miss the hour the computer was
// suspended.
TEST(CheckInNowSpacingTest, NeitherAClockSetBackNorSleepStretchesTheSpacing)
{
    using R = CheckInNowHandler::Result;
    test::FakeClock base;
    SettableWallClock clock(base);
    int runs = 0;
    // The run ends in the moment it starts, so the spacing counts from the time of the push
    // itself.
    CheckInNowHandler handler({30.0, [] { return std::optional<QString>(kThisDevice); },
                               [&]() -> QCoro::Task<> {
                                   ++runs;
                                   co_return;
                               },
                               &clock});
    EXPECT_EQ(handler.handle(checkInPush()), R::started);
    test::settle();
    clock.setBack(3600);
    // The calendar now reads 3569 s before the first run (31 - 3600). Spacing measured on it would
    // hold this push back for about an hour.
    base.advance(31s);
    EXPECT_EQ(handler.handle(checkInPush()), R::started) << "the calendar went back an hour";
    test::settle();
    // The computer sleeps for an hour: the continuous clock counts it, the spacing has passed.
    base.suspend(1h);
    EXPECT_EQ(handler.handle(checkInPush()), R::started);
    test::settle();
    EXPECT_EQ(runs, 3);
}

class EnrolmentDecidedHandlerTest : public ::testing::Test
{
protected:
    EnrolmentDecidedHandler handler{{10.0, [this] { return waitingId; },
                                     [this] { return signedIn; },
                                     [this]() -> QCoro::Task<bool> {
                                         // Counted before the sleep, so a re-check still under way
                                         // is in the count. `succeeds` is read after the sleep,
                                         // when the re-check ends.
                                         ++runs;
                                         co_await clock.sleep(1s);
                                         co_return succeeds;
                                     },
                                     &clock}};
    test::FakeClock clock;
    std::optional<QString> waitingId = kThisDevice;
    bool signedIn = true;
    bool succeeds = true;
    int runs = 0;
};

// Breaks one condition at a time while the others hold: the sign-in, a waiting registration, the
// action and the id. The last push meets all of them.
TEST_F(EnrolmentDecidedHandlerTest, RunsOnlyForThisComputersWaitingRegistrationWhileSignedIn)
{
    using R = EnrolmentDecidedHandler::Result;
    signedIn = false;
    EXPECT_EQ(handler.handle(decidedPush()), R::ignored);
    signedIn = true;
    waitingId.reset();
    EXPECT_EQ(handler.handle(decidedPush()), R::ignored) << "nothing waits for a decision";
    waitingId = kThisDevice;
    EXPECT_EQ(handler.handle(checkInPush()), R::ignored);
    EXPECT_EQ(handler.handle(decidedPush(u"11111111-2222-4333-8444-555555555555"_s)), R::ignored);
    EXPECT_EQ(handler.handle(decidedPush(kThisDevice.toUpper())), R::started);
    // A push during a re-check is dropped, where the check-in handler would schedule one more run
    // for it.
    EXPECT_EQ(handler.handle(decidedPush()), R::skipped) << "a re-check is running";
    clock.advance(1s);
    EXPECT_EQ(runs, 1);
}

// On the virtual clock the first re-check ends at 1 s. The push at 6 s falls inside the 10 s
// spacing and is skipped; the one at 11 s runs. That second re-check fails at 12 s, so the push at
// the same moment runs at once.
TEST_F(EnrolmentDecidedHandlerTest, OnlyASuccessfulRecheckSpacesTheNext)
{
    using R = EnrolmentDecidedHandler::Result;
    EXPECT_EQ(handler.handle(decidedPush()), R::started);
    clock.advance(1s);
    clock.advance(5s);
    EXPECT_EQ(handler.handle(decidedPush()), R::skipped);
    clock.advance(5s);
    // Set before the second re-check begins, so that one and the third both end in failure.
    succeeds = false;
    EXPECT_EQ(handler.handle(decidedPush()), R::started);
    clock.advance(1s);
    EXPECT_EQ(handler.handle(decidedPush()), R::started) << "a re-check that did not run";
    clock.advance(1s);
    // Three of the four pushes ran; the one at 6 s left no run behind for later.
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace olvane
