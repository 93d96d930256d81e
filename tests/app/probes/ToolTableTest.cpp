// Tests of this machine's tool table: the argument forms, run against the installed tools.
#include "os/ToolTable.h"

#include "os/process/ProcessRunner.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

TEST(ToolTableTest, PingTakesTheReplyWaitInSeconds)
{
    struct Case
    {
        std::int64_t replyWaitMs;
        QString expected;
    };
    // Milliseconds become decimal seconds without trailing zeros: 3000 gives 3 and not 3.000, 1050
    // gives 1.05 with its inner zero kept, and 7 is padded to 0.007.
    const Case cases[] = {{2800, u"2.8"_s},   {200, u"0.2"_s},   {3000, u"3"_s},
                          {1234, u"1.234"_s}, {1050, u"1.05"_s}, {7, u"0.007"_s}};
    const ToolTable tools = ToolTable::thisMachine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyWaitMs);
        // Only the command is built here and nothing is run, so the address, which is reserved for
        // documentation, is never contacted.
        const ToolCommand command = tools.pingOnce(u"192.0.2.1"_s, c.replyWaitMs);
        EXPECT_EQ(command.program, u"/bin/ping"_s);
        EXPECT_EQ(command.arguments, (QStringList{u"-c"_s, u"1"_s, u"-n"_s, u"-q"_s, u"-W"_s,
                                                  c.expected, u"192.0.2.1"_s}));
    }
}

TEST(ToolTableTest, PingExitStatusesMeanReplyNoReplyOrUnknown)
{
    struct Case
    {
        int status;
        std::optional<bool> expected;
    };
    // Status 0 is a reply, and both 1 and 2 count as no reply. Any other status here says nothing
    // about the host, such as 127, which shells use for a command that was not found, so the
    // answer stays empty instead of false.
    const Case cases[] = {{0, true},          {1, false},          {2, false},
                          {68, std::nullopt}, {127, std::nullopt}, {-1, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ToolTable::pingReplied(c.status), c.expected);
    }
}

/// The argument forms must be the ones this machine's tools accept.
TEST(ToolTableTest, TheInstalledToolsAcceptTheirArgumentForms)
{
    const ToolTable tools = ToolTable::thisMachine();

    const auto processes =
        QCoro::waitFor(ProcessRunner::run(tools.processesByCpu(), 10s, CancellationToken()));
    // The outcome is dereferenced from here on, so the test must stop if the tool did not run.
    ASSERT_TRUE(processes.has_value());
    EXPECT_EQ(processes->status, 0);
    // Each line is parsed as a process below, so the command must print no header: a heading would
    // fail the first number check.
    const QStringList lines = processes->stdout.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    std::vector<double> shares;
    for (const QString& line : lines) {
        // pid, parent pid, share, name.
        const QStringList fields = line.simplified().split(u' ');
        // A process name may contain spaces, so there can be more than four fields: "12 1 0.3 Web
        // Content" splits into five. simplified() first removes the padding between columns, which
        // would otherwise yield empty fields.
        ASSERT_GE(fields.size(), 4) << line.toStdString();
        // Each conversion overwrites this flag, so it is checked after every one of them.
        bool ok = false;
        fields[0].toLongLong(&ok);
        ASSERT_TRUE(ok) << line.toStdString();
        fields[1].toLongLong(&ok);
        ASSERT_TRUE(ok) << line.toStdString();
        const double cpu = fields[2].toDouble(&ok);
        ASSERT_TRUE(ok) << line.toStdString();
        shares.push_back(cpu);
    }
    // procps sorts on the exact share and prints it rounded, so only the ends are compared.
    EXPECT_GE(shares.front(), shares.back()) << "not sorted busiest first";

    // The loopback address answers without any network, so two packets sent must mean two
    // received.
    const auto ping = QCoro::waitFor(
        ProcessRunner::run(tools.pingSeries(u"127.0.0.1"_s, 2, 3), 5s, CancellationToken()));
    // No outcome is taken to mean that ping is missing and skips the rest. The process checks
    // above have already run by then.
    if (!ping) {
        GTEST_SKIP() << "ping is not installed";
    }
    EXPECT_EQ(ping->status, 0);
    // These are the words of the iputils ping on Linux. Other versions of ping label the last
    // figure differently.
    EXPECT_TRUE(ping->stdout.contains(u"2 packets transmitted, 2 received"_s));
    EXPECT_TRUE(ping->stdout.contains(u"rtt min/avg/max/mdev = "_s));
}

TEST(ToolTableTest, AToolThatIsAbsentHereCannotStart)
{
    const auto outcome = QCoro::waitFor(ProcessRunner::run(
        ToolTable::thisMachine().networkQualityRun(10), 16s, CancellationToken()));
    // An absent tool shows as no outcome at all, not as an outcome with a failing status, so
    // callers can tell the two apart.
    EXPECT_FALSE(outcome.has_value());
}

} // namespace
} // namespace olvane
