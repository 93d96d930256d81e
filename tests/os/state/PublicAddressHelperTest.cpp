// The public-address lookup in its own process: the real helper program against a loopback
// service, stand-ins that fail or answer junk, and the helper's command line.
#include "os/state/LiveStateReaders.h"
#include "os/state/PublicAddress.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

const QString kHelper = QStringLiteral(OLVANE_PUBLIC_ADDRESS_PROGRAM);

/// A stand-in helper: a shell script with `body`.
QString standInHelper(const test::TempDir& dir, const QByteArray& body)
{
    const QString path = dir.file(u"helper"_s);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body + "\n");
    // Closing flushes the script and gives up the write handle; Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

class PublicAddressHelperTest : public ::testing::Test
{
protected:
    /// The live readers with `helper` and the fake service's `paths`.
    std::optional<QString> fetch(const QString& helper, const QStringList& paths)
    {
        LiveStateReaders::Sources sources;
        sources.root = dir.path();
        for (const QString& path : paths) {
            sources.publicAddress.services.append(QUrl(platform.url(path)));
        }
        sources.publicAddress.timeout = 10s;
        sources.publicAddressHelper = helper;
        LiveStateReaders readers(sources);
        // The outer optional says whether an answer came within 40 s, the inner one whether it
        // holds an address. The wait is longer than the 10 s time-out so that the lookup can give
        // up by itself first.
        const auto answer = test::finish(readers.fetchWANIPAddress(), 40s);
        EXPECT_TRUE(answer.has_value());
        // This folds "no answer in time" into "no address", so the expectation above is what tells
        // a hang from a proper empty result.
        return answer.value_or(std::nullopt);
    }

    test::TempDir dir;
    test::FakePlatform platform;
};

TEST_F(PublicAddressHelperTest, TheHelperAsksTheServicesInTurnAndHandsBackTheFirstAddress)
{
    platform.on(u"GET"_s, u"/portal"_s, test::FakeReply::text(200, "<html>Log in</html>"));
    platform.on(u"GET"_s, u"/plain"_s, test::FakeReply::text(200, " 2001:DB8::7\n"));
    platform.on(u"GET"_s, u"/unasked"_s, test::FakeReply::text(200, "198.51.100.1"));
    // The portal page arrives with status 200 but is no address, so the lookup goes on. The second
    // answer is trimmed and put in lower case, and the third service must see no request.
    EXPECT_EQ(fetch(kHelper, {u"/portal"_s, u"/plain"_s, u"/unasked"_s}), u"2001:db8::7"_s);
    EXPECT_EQ(platform.requests(u"GET"_s, u"/portal"_s).size(), 1);
    EXPECT_EQ(platform.requests(u"GET"_s, u"/unasked"_s).size(), 0);

    platform.clearRoutes();
    platform.clearRequests();
    platform.setFallback(test::FakeReply::text(404, "not here"));
    EXPECT_EQ(fetch(kHelper, {u"/a"_s, u"/b"_s}), std::nullopt);
    // Two requests show that the empty result came after both services were asked, not after the
    // first 404.
    EXPECT_EQ(platform.requestCount(), 2);
}

TEST_F(PublicAddressHelperTest, AHelperThatFailsOrAnswersAnythingButAnAddressGivesNothing)
{
    // Three rows print text that is not exactly one address. The other two print a good address
    // and then end badly, by exit code 1 or by the shell killing itself through $$, so the output
    // alone must not be believed.
    const struct
    {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"an address, but a failure", "echo 198.51.100.4; exit 1"},
        {"a page", "echo '<html>198.51.100.4</html>'"},
        {"two addresses", "echo 198.51.100.4; echo 198.51.100.5"},
        {"a host name", "echo example.com"},
        {"killed", "echo 198.51.100.4; kill -9 $$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(standInHelper(dir, c.body), {u"/unused"_s}), std::nullopt);
    }
    EXPECT_EQ(fetch(standInHelper(dir, "echo 198.51.100.4"), {u"/unused"_s}), u"198.51.100.4"_s);
    EXPECT_EQ(fetch(dir.file(u"missing"_s), {u"/unused"_s}), std::nullopt);
    // No service, nothing started.
    EXPECT_EQ(fetch(standInHelper(dir, "echo 198.51.100.4"), {}), std::nullopt);
}

TEST(PublicAddressHelperArguments, OnlyATimeOutAndAllowedServicesAreTaken)
{
    PublicAddressLookup::Setup setup;
    setup.services = {QUrl(u"https://api.ipify.org/"_s), QUrl(u"http://127.0.0.1:8080/ip"_s)};
    setup.timeout = 2500ms;
    const QStringList made = PublicAddressHelper::arguments(setup);
    // The time-out goes first, as a plain number of milliseconds, and the services follow in their
    // order. setupFrom() must turn this list back into an equal setup.
    EXPECT_EQ(made, (QStringList{u"--timeout-ms"_s, u"2500"_s, u"https://api.ipify.org/"_s,
                                 u"http://127.0.0.1:8080/ip"_s}));
    const std::optional<PublicAddressLookup::Setup> read = PublicAddressHelper::setupFrom(made);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->services, setup.services);
    EXPECT_EQ(read->timeout, setup.timeout);

    // One bad argument refuses the whole command line: the plain http row starts with an
    // acceptable https service and still gives nothing. 36000000 ms are ten hours, so the time-out
    // has an upper bound as well as a lower one.
    const struct
    {
        const char* name;
        QStringList arguments;
    } refused[] = {
        {"nothing", {}},
        {"no service", {u"--timeout-ms"_s, u"100"_s}},
        {"no time-out", {u"https://api.ipify.org/"_s}},
        {"a time-out of zero", {u"--timeout-ms"_s, u"0"_s, u"https://api.ipify.org/"_s}},
        {"a time-out of hours", {u"--timeout-ms"_s, u"36000000"_s, u"https://api.ipify.org/"_s}},
        {"a time-out in words", {u"--timeout-ms"_s, u"ten"_s, u"https://api.ipify.org/"_s}},
        {"a file", {u"--timeout-ms"_s, u"100"_s, u"file:///etc/passwd"_s}},
        {"plain http away from this computer",
         {u"--timeout-ms"_s, u"100"_s, u"https://api.ipify.org/"_s, u"http://example.com/"_s}},
        {"an option", {u"--timeout-ms"_s, u"100"_s, u"--verbose"_s}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PublicAddressHelper::setupFrom(c.arguments).has_value());
    }
}

} // namespace
} // namespace olvane
