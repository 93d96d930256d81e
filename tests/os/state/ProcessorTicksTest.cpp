// Tests of the processor-time readings, on tables of cases and this computer's own /proc/stat.
#include "os/state/ProcessorTicks.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace olvane {
namespace {

TEST(ProcessorTicksTest, BusyPercentFollowsTheWrapRule)
{
    // The counters advance by 100, 50, 800 and 50, which is 1000 ticks in all. The third one is
    // idle time, so 200 ticks were busy: 20.0 percent.
    const CPUTicks before{100, 50, 800, 50};
    const CPUTicks after{200, 100, 1600, 100};
    struct Case
    {
        const char* name;
        QList<CPUTicks> previous;
        QList<CPUTicks> current;
        std::optional<double> expected;
    };
    // From 4294967290 to 5 is 11 ticks modulo 2^32, against 11 idle ticks, hence 50. A fall from
    // 200 to 100 is not taken for a wrap and gives no value. The two processors add up to 200 busy
    // ticks of 2000.
    const Case cases[] = {
        {"one processor", {before}, {after}, 20.0},
        {"counter went back", {{200, 0, 0, 0}}, {{100, 0, 10, 0}}, std::nullopt},
        {"counter wrapped", {{4'294'967'290u, 0, 11, 0}}, {{5, 0, 22, 0}}, 50.0},
        {"no ticks", {before}, {before}, std::nullopt},
        {"empty readings", {}, {}, std::nullopt},
        {"different lengths", QList<CPUTicks>(8), QList<CPUTicks>(10), std::nullopt},
        {"two processors", {before, {0, 0, 0, 0}}, {after, {0, 0, 1000, 0}}, 200.0 / 2000 * 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CPUSampler::busyPercent(c.previous, c.current), c.expected);
    }
}

TEST(ProcessorTicksTest, SampleNeedsTwoReadingsInARow)
{
    // The failed third reading also drops the stored one, so the fourth starts afresh and the
    // fifth gives 100 busy ticks of 200. Each sample() call uses up one entry, so a further call
    // needs a further reading here.
    QList<std::optional<QList<CPUTicks>>> readings = {
        QList<CPUTicks>{{100, 50, 800, 50}}, QList<CPUTicks>{{200, 100, 1600, 100}}, std::nullopt,
        QList<CPUTicks>{{300, 100, 1600, 100}}, QList<CPUTicks>{{400, 100, 1700, 100}}};
    CPUSampler sampler;
    sampler.read = [&readings] { return readings.takeFirst(); };
    EXPECT_EQ(sampler.sample(), std::nullopt);
    EXPECT_EQ(sampler.sample(), 20.0);
    EXPECT_EQ(sampler.sample(), std::nullopt);
    EXPECT_FALSE(sampler.previous);
    EXPECT_EQ(sampler.sample(), std::nullopt);
    EXPECT_EQ(sampler.sample(), 50.0);
}

TEST(ProcessorTicksTest, ReadsProcStatCutTo32Bits)
{
    const QByteArray text = "cpu  4294967396 10 300 5000 20 7 3 0 0 0\n"
                            "cpu0 100 5 150 2500 10 4 1 0 0 0\n"
                            "cpu1 4294967296 5 150 2500 10 3 2 0 0 0\n"
                            "intr 12345 0 0\nctxt 999\n";
    const auto parsed = parseProcStat(text);
    ASSERT_TRUE(parsed);
    // The first value is 4294967396 - 2^32 = 100. Then come nice and system (10 + 300), idle and
    // iowait (5000 + 20), and the two interrupt counts (7 + 3).
    EXPECT_EQ(parsed->machine, (CPUTicks{100, 310, 5020, 10}));
    EXPECT_EQ(parsed->processors, (QList<CPUTicks>{{100, 155, 2510, 5}, {0, 155, 2510, 5}}));
    EXPECT_FALSE(parseProcStat("intr 1\n"));
    EXPECT_FALSE(parseProcStat("cpu 1 2 x 4\n"));

    const auto live = readProcStat();
    ASSERT_TRUE(live);
    EXPECT_GE(live->processors.size(), 1);
    CPUSampler sampler{CPUSampler::wholeMachine(), std::nullopt};
    sampler.sample();
    ::usleep(20'000);
    const auto busy = sampler.sample();
    // In 20 ms the kernel may not have counted a single tick, and then there is no percentage to
    // check.
    if (busy) {
        EXPECT_GE(*busy, 0.0);
        EXPECT_LE(*busy, 100.0);
    }
}

} // namespace
} // namespace olvane
