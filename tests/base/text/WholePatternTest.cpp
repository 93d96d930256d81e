// Tests for WholePattern: the first check compiles it once, from whichever threads ask at once.
#include "base/text/WholePattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Eight threads share one new pattern and count wrong answers in an atomic. The pattern has to
// cover the whole text, so "host\n" fails on its last character and "-host" on its first.
TEST(WholePatternTest, FirstChecksFromManyThreadsAgree)
{
    const WholePattern pattern(u"[a-z0-9][a-z0-9.-]*");
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&pattern, &wrong] {
            if (!pattern.matches(u"host-1.example"_s) || pattern.matches(u"host\n"_s) ||
                pattern.matches(u"-host"_s)) {
                ++wrong;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WholePatternTest, APatternThatCannotRunMatchesNothing)
{
    // The character class is left open, so the expression is invalid; even the empty text must be
    // refused.
    const WholePattern broken(u"[a-");
    EXPECT_FALSE(broken.matches(u""_s));
    EXPECT_FALSE(broken.matches(u"[a-"_s));
}

} // namespace
} // namespace olvane
