// Tests of the enrolment re-check gate: admission, spacing after success only, and no queueing.
#include "shared/gates/EnrolmentRecheckGate.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Checks a gate that either admits an attempt or refuses it, with times counted from a fixed
// start. An admitted tryEnter marks the gate as running, and finished must follow before another
// attempt can enter. Only a successful finish records the time from which the spacing counts.
const QDateTime kGateStart = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

QDateTime gateAt(double seconds)
{
    return kGateStart.addMSecs(qint64(seconds * 1000));
}

TEST(EnrolmentRecheckGateTest, AdmitsByRunningAndSpacing)
{
    struct Case
    {
        const char* name;
        std::optional<double> lastRun;
        bool running;
        double now;
        bool admitted;
    };
    const Case cases[] = {
        {"new gate", std::nullopt, false, 0, true},
        {"while running", std::nullopt, true, 0, false},
        {"running even after spacing", 0, true, 100, false},
        {"one second early", 0, false, 9, false},
        {"exactly spacing later", 0, false, 10, true},
        {"long after", 0, false, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnrolmentRecheckGate gate(10);
        if (c.lastRun) {
            gate.lastRun = gateAt(*c.lastRun);
        }
        gate.running = c.running;
        const auto lastBefore = gate.lastRun;
        EXPECT_EQ(gate.tryEnter(gateAt(c.now)), c.admitted);
        // Admission sets running and a refusal leaves it as it was. In both cases lastRun stays
        // untouched, because only finished may change it.
        EXPECT_EQ(gate.running, c.running || c.admitted);
        EXPECT_EQ(gate.lastRun, lastBefore);
    }
}

TEST(EnrolmentRecheckGateTest, OnlyASuccessDelaysTheNextAttempt)
{
    EnrolmentRecheckGate gate(10);
    ASSERT_TRUE(gate.tryEnter(gateAt(0)));
    EXPECT_FALSE(gate.tryEnter(gateAt(1)));
    // A failure frees the gate but records no time, so the attempt at 3 enters only one second
    // later.
    gate.finished(gateAt(2), false);
    EXPECT_FALSE(gate.lastRun);
    ASSERT_TRUE(gate.tryEnter(gateAt(3)));
    gate.finished(gateAt(4), true);
    EXPECT_EQ(gate.lastRun, gateAt(4));
    // The success at 4 blocks entry until 14: 13.999 is 9.999 seconds later and refused, while 14
    // is exactly 10 and admitted.
    EXPECT_FALSE(gate.tryEnter(gateAt(13.999)));
    EXPECT_TRUE(gate.tryEnter(gateAt(14)));
}

} // namespace
} // namespace olvane
