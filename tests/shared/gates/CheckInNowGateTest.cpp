// Tests of the check-in-now gate: its decision table and a burst of requests driven to the end.
#include "shared/gates/CheckInNowGate.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using Kind = CheckInNowGate::Decision::Kind;

// Drives the gate with made-up times counted from one fixed start, so no test has to wait. A
// request is answered from the time of the last run, the running and queued flags and the spacing,
// and it updates the flags as it answers. A queued run then goes through runEnded, which tells
// whether one is waiting, and startQueuedRun, which begins it.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

// Converts to whole milliseconds and cuts off the rest, so times in the cases should need no finer
// step.
QDateTime at(double seconds)
{
    return kStart.addMSecs(qint64(seconds * 1000));
}

TEST(CheckInNowGateTest, AnswersInTheOrderOfItsTests)
{
    struct Case
    {
        const char* name;
        std::optional<double> lastRun;
        bool running;
        bool queued;
        double now;
        CheckInNowGate::Decision expected;
        bool runningAfter;
        bool queuedAfter;
    };
    // The queued flag is tested first, then running, then the spacing. The wait is the spacing
    // less the time since the last run: at 25 after a run at 10 it is 30 - 15 = 15. A clock that
    // went back to 5 gives 30 + 5 = 35, and exactly 30 seconds later runs at once.
    const Case cases[] = {
        {"first request", std::nullopt, false, false, 0, {Kind::runNow, 0}, true, false},
        {"queued wins over running", 0, true, true, 100, {Kind::alreadyQueued, 0}, true, true},
        {"during a run", std::nullopt, true, false, 0, {Kind::queuedBehindRun, 0}, true, true},
        {"too soon", 10, false, false, 25, {Kind::waitThenRun, 15}, false, true},
        {"just inside", 10, false, false, 39.999, {Kind::waitThenRun, 0.001}, false, true},
        {"exactly spacing later", 10, false, false, 40, {Kind::runNow, 0}, true, false},
        {"long after", 10, false, false, 400, {Kind::runNow, 0}, true, false},
        {"clock went back", 10, false, false, 5, {Kind::waitThenRun, 35}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckInNowGate gate(30);
        if (c.lastRun) {
            gate.lastRun = at(*c.lastRun);
        }
        gate.running = c.running;
        gate.queued = c.queued;
        const auto decision = gate.request(at(c.now));
        EXPECT_EQ(decision.kind, c.expected.kind);
        // The waits come from floating-point arithmetic, so they are compared within a tolerance.
        EXPECT_NEAR(decision.seconds, c.expected.seconds, 1e-9);
        EXPECT_EQ(gate.running, c.runningAfter);
        EXPECT_EQ(gate.queued, c.queuedAfter);
    }
}

TEST(CheckInNowGateTest, FirstRequestRunsWhateverTheSpacing)
{
    for (double spacing : {0.0, 30.0, 1e9}) {
        CheckInNowGate gate(spacing);
        EXPECT_EQ(gate.request(kStart).kind, Kind::runNow);
    }
}

// Spacing 30 s, runs of 5 s: a request at 0 runs, 2 queues, 3 is absorbed, the queued run starts
// at 35 and ends at 40; 50 waits 20 s and runs at 70; 60 is absorbed.
TEST(CheckInNowGateTest, ABurstYieldsExactlyOneMoreRun)
{
    CheckInNowGate gate(30);
    std::vector<double> runStarts;

    EXPECT_EQ(gate.request(at(0)).kind, Kind::runNow);
    runStarts.push_back(0);
    EXPECT_EQ(gate.request(at(2)).kind, Kind::queuedBehindRun);
    EXPECT_EQ(gate.request(at(3)).kind, Kind::alreadyQueued);
    EXPECT_EQ(gate.request(at(4)).kind, Kind::alreadyQueued);

    // True means a run is queued. The gate starts no timer: the caller waits out the spacing and
    // then calls startQueuedRun.
    ASSERT_TRUE(gate.runEnded(at(5)));
    gate.startQueuedRun();
    runStarts.push_back(5 + gate.spacing);
    EXPECT_FALSE(gate.runEnded(at(40)));

    // Spacing counts from the end of the last run, not its start: 30 - (50 - 40) leaves 20
    // seconds.
    const auto wait = gate.request(at(50));
    EXPECT_EQ(wait.kind, Kind::waitThenRun);
    EXPECT_DOUBLE_EQ(wait.seconds, 20);
    EXPECT_EQ(gate.request(at(60)).kind, Kind::alreadyQueued);
    gate.startQueuedRun();
    runStarts.push_back(50 + wait.seconds);
    EXPECT_EQ(gate.request(at(72)).kind, Kind::queuedBehindRun);
    EXPECT_TRUE(gate.runEnded(at(75)));

    EXPECT_EQ(runStarts, (std::vector<double>{0, 35, 70}));
}

} // namespace
} // namespace olvane
