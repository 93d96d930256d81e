// Tests of the loopback host rule every plain-http exception relies on.
#include "os/LoopbackHost.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Runs a table of host texts through isLoopbackHost, pairing accepted spellings with hosts that
// merely resemble them.
TEST(LoopbackHostTest, OnlyLiteralLoopbackNamesCount)
{
    const std::pair<QString, bool> cases[] = {
        {u"localhost"_s, true},
        {u"LocalHost"_s, true},
        {u"127.0.0.1"_s, true},
        {u"127.9.8.7"_s, true},
        {u"::1"_s, true},
        {u"localhost.evil.test"_s, false},
        {u"evil-localhost"_s, false},
        {u"128.0.0.1"_s, false},
        {u"0.0.0.0"_s, false},
        {u"::"_s, false},
        {u"10.0.0.1"_s, false},
        {QString(), false},
    };
    for (const auto& [host, loopback] : cases) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(isLoopbackHost(host), loopback);
    }
}

} // namespace
} // namespace olvane
