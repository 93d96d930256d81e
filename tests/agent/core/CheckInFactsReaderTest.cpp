// Tests of the check-in's device facts: on fixtures (files, tool outputs, a block-device tree),
// on this computer, and the public-address lookup against a loopback server in virtual time.
#include "agent/core/CheckInFactsReader.h"

#include "os/MachineFacts.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeNetworkState.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <memory>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using olvane::test::FakeClock;
using olvane::test::FakePlatform;
using olvane::test::FakeReply;
using olvane::test::fixture;
using olvane::test::runEventsUntil;

// Runs the readers of a device's facts on input the tests control: saved tool outputs, a temporary
// folder used as the filesystem root, shell scripts in place of firewall tools, and loopback
// servers. Readings that wait are held by a FakeClock: a test runs the event loop until a sleeper
// is registered, advances the clock, then runs the loop until the reading is done. Advancing
// before the sleeper exists would leave the reading waiting. The last test instead reads this
// computer with the system clock and compares the disk figure with df.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The target is stored as given, so a relative one is resolved from the folder that holds the
// link: "../../dm-0" in dm-1/slaves leads to the dm-0 beside dm-1. It fails if `path` already
// exists.
bool link(const QString& target, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    return QFile::link(target, path);
}

/// A tool that prints `output` and exits with `status`.
QString tool(const olvane::test::TempDir& dir, const QString& name, const QByteArray& output,
             int status = 0)
{
    // The output goes into a file that the script prints with cat, so quotes, dollar signs and
    // newlines in it need no escaping for the shell.
    const QString data = dir.file(name + u".out"_s);
    EXPECT_TRUE(writeFile(data, output));
    const QString path = dir.file(name);
    EXPECT_TRUE(writeFile(path, "#!/bin/sh\ncat '" + data.toUtf8() + "'\nexit " +
                                    QByteArray::number(status) + "\n"));
    // A newly written file is not executable, and the script could not be started without this.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

/// Every firewall tool of the table missing.
ToolTable noTools(const olvane::test::TempDir& dir)
{
    // Paths inside the test's folder, where nothing exists, keep the firewall of the machine
    // running the tests out of the result. A test then replaces the one tool it is about.
    ToolTable tools;
    tools.ufw = dir.file(u"missing-ufw"_s);
    tools.nft = dir.file(u"missing-nft"_s);
    tools.firewallCmd = dir.file(u"missing-firewall-cmd"_s);
    return tools;
}

TEST(CheckInFactsReaderTest, MemoryCountsWhatTheKernelCannotHandOutAsUsed)
{
    const auto modern = parseMeminfo(fixture(u"agent-facts/meminfo-debian12"_s));
    ASSERT_TRUE(modern.has_value());
    EXPECT_DOUBLE_EQ(modern->total, 24682120.0 * 1024);
    // Total less available, from kB to bytes: 24682120 - 16182932 = 8499188 kB, which is
    // 8703168512 bytes.
    EXPECT_DOUBLE_EQ(modern->used, (24682120.0 - 16182932.0) * 1024);

    // Without MemAvailable: free, buffers, page cache and reclaimable slab count as available.
    const auto old = parseMeminfo(fixture(u"agent-facts/meminfo-without-available"_s));
    ASSERT_TRUE(old.has_value());
    // 2048000 less the four parts that count as available leaves 972800 kB used.
    EXPECT_DOUBLE_EQ(old->used, (2048000.0 - 512000 - 102400 - 409600 - 51200) * 1024);

    // No total, a total that is not a number, and no text at all each give no value, rather than a
    // zero that would look like a reading.
    EXPECT_FALSE(parseMeminfo("MemFree: 100 kB\n").has_value());
    EXPECT_FALSE(parseMeminfo("MemTotal: lots kB\n").has_value());
    EXPECT_FALSE(parseMeminfo("").has_value());

    // An unreadable file still gives the physical memory as the total.
    olvane::test::TempDir empty;
    // The folder has no proc/meminfo. The used figure then stays 0, which goes with a total that
    // did not come from that file.
    const UsedAndTotal fallback = memoryBytes(empty.path());
    EXPECT_EQ(fallback.used, 0);
    EXPECT_GT(fallback.total, 0);
}

TEST(CheckInFactsReaderTest, DiskUsedLeavesTheBlocksReservedForRootOut)
{
    // Used is blocks less free blocks, not blocks less available ones. With 1000 blocks, 600 free
    // and 400 available, 400 are used; counting from the available ones would give 600 and include
    // the 200 held back for root. The last two rows are refused because 10 - 11 would wrap around
    // in unsigned arithmetic and 2^40 * 2^30 does not fit in 64 bits.
    const struct
    {
        const char* name;
        std::uint64_t blockSize, blocks, freeBlocks, availableBlocks;
        std::optional<UsedAndTotal> expected;
    } cases[] = {
        {"a fifth reserved", 4096, 1000, 600, 400, UsedAndTotal{400.0 * 4096, 1000.0 * 4096}},
        {"nothing reserved", 512, 100, 30, 30, UsedAndTotal{70.0 * 512, 100.0 * 512}},
        {"full, all reserved blocks free", 4096, 1000, 50, 0, UsedAndTotal{950.0 * 4096, 4096000}},
        {"an empty volume", 4096, 0, 0, 0, UsedAndTotal{}},
        {"more free than there is", 4096, 10, 11, 0, std::nullopt},
        {"past 64 bits", std::uint64_t(1) << 40, std::uint64_t(1) << 30, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<VolumeCapacity> capacity =
            volumeCapacityOfBlocks(c.blockSize, c.blocks, c.freeBlocks, c.availableBlocks);
        ASSERT_EQ(capacity.has_value(), c.expected.has_value());
        if (capacity) {
            EXPECT_EQ(capacity->availableBytes, std::int64_t(c.availableBlocks * c.blockSize));
        }
        // A capacity that could not be worked out becomes zero used of zero total, the same as an
        // empty volume.
        EXPECT_EQ(volumeBytes(capacity), c.expected.value_or(UsedAndTotal{}));
    }
}

TEST(CheckInFactsReaderTest, VersionTextIsNameAndVersionElseTheKernelNumbers)
{
    EXPECT_EQ(osReleaseVersionText(fixture(u"agent-facts/os-release-debian12"_s)),
              std::optional<QString>(u"Debian GNU/Linux 12"_s));
    // Values may stand without quotes, and the single quotes in the next case are accepted as
    // well. An empty VERSION_ID counts as no version, so the name alone is never returned.
    EXPECT_EQ(osReleaseVersionText("NAME=Fedora\nVERSION_ID=40\n"),
              std::optional<QString>(u"Fedora 40"_s));
    EXPECT_EQ(osReleaseVersionText("NAME='Arch Linux'\nVERSION_ID=''\n"), std::nullopt);
    EXPECT_EQ(osReleaseVersionText(fixture(u"agent-facts/os-release-sid"_s)), std::nullopt);

    olvane::test::TempDir root;
    ASSERT_TRUE(writeFile(root.path() + u"/usr/lib/os-release"_s,
                          fixture(u"agent-facts/os-release-debian12"_s)));
    EXPECT_EQ(osVersionText(root.path()), u"Debian GNU/Linux 12"_s);
    ASSERT_TRUE(
        writeFile(root.path() + u"/etc/os-release"_s, fixture(u"agent-facts/os-release-sid"_s)));
    // A file without a version falls through to the next one.
    EXPECT_EQ(osVersionText(root.path()), u"Debian GNU/Linux 12"_s);

    olvane::test::TempDir bare;
    // A root without any os-release file falls back to the running kernel's version.
    const QString kernel = osVersionText(bare.path());
    const QStringList numbers = kernel.split(u'.');
    // A release such as 6.1.0-13-amd64 has to be cut to 6.1.0: its last part would otherwise not
    // read as a number, and some releases would split into more than three.
    ASSERT_EQ(numbers.size(), 3) << kernel.toStdString();
    for (const QString& number : numbers) {
        bool ok = false;
        number.toInt(&ok);
        EXPECT_TRUE(ok) << kernel.toStdString();
    }
}

TEST(CheckInFactsReaderTest, NftablesCountsOnlyAFilterOnIncomingTraffic)
{
    // Dropping forwarded packets does not count, because those are on their way to other machines
    // and the rule leaves this computer's own ports open.
    const struct
    {
        const char* file;
        bool filters;
    } cases[] = {
        {"nft-debian-default", false},
        {"nft-input-drop", true},
        {"nft-input-reject-rule", true},
        {"nft-forward-drop-only", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(nftRulesetFilters(
                      QString::fromUtf8(fixture(u"agent-facts/"_s + QLatin1StringView(c.file)))),
                  c.filters);
    }
    EXPECT_FALSE(nftRulesetFilters(u""_s));
}

TEST(CheckInFactsReaderTest, FirewallIsOnWhenAnyFrontEndReportsItAndMissingToolsCountAsOff)
{
    olvane::test::TempDir dir;
    // Runs a whole firewall reading with a limit of 10 s for the tools. Should no answer come in
    // 30 s, the expectation has already failed, and the default reading just lets the test go on.
    const auto state = [](ToolTable tools) {
        const auto answer = olvane::test::finish(firewallReading(std::move(tools), 10s), 30s);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(FirewallReading{}).enabled;
    };
    // With no front end installed the answer is a definite off, which is different from the empty
    // answer given when one is there but fails.
    EXPECT_EQ(state(noTools(dir)), false);

    const struct
    {
        const char* name;
        // A pointer to the member that this case fills in, so one loop can test the three tools.
        QString ToolTable::*tool;
        QByteArray output;
        // A failing status alone does not decide. ufw printing "active" with status 1 leaves the
        // answer unknown, while firewalld's "not running" with status 252 is a clear off.
        int status;
        /// Nothing: a front end that is there did not answer (not root), so nobody knows.
        std::optional<bool> on;
    } cases[] = {
        {"ufw active", &ToolTable::ufw, fixture(u"agent-facts/ufw-active"_s), 0, true},
        {"ufw inactive", &ToolTable::ufw, fixture(u"agent-facts/ufw-inactive"_s), 0, false},
        {"ufw failing", &ToolTable::ufw, fixture(u"agent-facts/ufw-active"_s), 1, std::nullopt},
        {"firewalld running", &ToolTable::firewallCmd, "running\n", 0, true},
        {"firewalld stopped", &ToolTable::firewallCmd, "not running\n", 252, false},
        {"nft dropping", &ToolTable::nft, fixture(u"agent-facts/nft-input-drop"_s), 0, true},
        {"nft default", &ToolTable::nft, fixture(u"agent-facts/nft-debian-default"_s), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the empty table each time, so the answer comes from the case's one tool and
        // not from one left by the case before.
        ToolTable tools = noTools(dir);
        tools.*c.tool =
            tool(dir, QString::fromLatin1(c.name).replace(u' ', u'-'), c.output, c.status);
        EXPECT_EQ(state(tools), c.on);
    }
}

TEST(CheckInFactsReaderTest, AHungToolIsEndedByItsLimitAndTheFactsStillCome)
{
    olvane::test::TempDir dir;
    const QString pidFile = dir.file(u"hung.pid"_s);
    ToolTable tools = noTools(dir);
    tools.ufw = dir.file(u"hung-ufw"_s);
    // The script records its own pid and then uses exec, so the sleep takes over that same pid.
    // The test can later look for that one process instead of a child of the shell.
    ASSERT_TRUE(writeFile(tools.ufw, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() +
                                         "'\necho 'Status: active'\nexec sleep 600\n"));
    QFile::setPermissions(tools.ufw, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    FakeClock clock;
    CheckInFactsReader::Sources sources;
    sources.root = dir.path();
    sources.clock = &clock;
    sources.tools = tools;
    // The firewall reading is given no clock, so this limit passes in real time and is kept short.
    sources.toolLimit = 300ms;
    sources.network = std::make_shared<olvane::test::FakeNetworkState>();
    sources.publicAddress.clock = &clock;
    CheckInFactsReader reader(sources);

    QElapsedTimer elapsed;
    elapsed.start();
    auto running = olvane::test::start(reader.read());
    ASSERT_TRUE(runEventsUntil([&] { return running.done() || clock.sleeperCount() > 0; }, 20s));
    // The reading may also finish without waiting on the fake clock, since the folder has no
    // proc/stat to sample. The clock is moved on just when something still sleeps on it.
    if (!running.done()) {
        clock.advance(1s);
    }
    ASSERT_TRUE(runEventsUntil([&] { return running.done(); }, 20s));
    // Measured in real time: far more than the 300 ms limit, for slow machines, and far less than
    // the 600 s the tool would sleep.
    EXPECT_LT(elapsed.elapsed(), 15000);
    const CheckInFacts facts = **running.result;
    // Its "active" came before the limit, but a tool that never finished tells nothing.
    EXPECT_EQ(facts.firewallEnabled, std::nullopt);

    bool ok = false;
    QFile written(pidFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Needed for the check below: kill with signal 0 sends nothing and fails once no such process
    // exists. A process that has ended but was not yet waited for still counts as existing, so the
    // check also shows that it was reaped.
    const pid_t pid = QString::fromUtf8(written.readAll().trimmed()).toInt(&ok);
    ASSERT_TRUE(ok);
    // The answer comes at the limit; the tool's group is ended and reaped just after.
    EXPECT_TRUE(runEventsUntil([&] { return ::kill(pid, 0) != 0; }, 3s))
        << "the hung tool is still running";
}

TEST(CheckInFactsReaderTest, DiskEncryptionFollowsTheRootDeviceDownToDmCrypt)
{
    olvane::test::TempDir dir;
    const QString root = dir.path();
    // Builds a small copy of the kernel's device tree: dm-0 is dm-crypt, dm-1 is LVM on top of
    // dm-0, dm-2 is LVM on the partition sda2, and dm-3 points to itself. The start of the uuid,
    // CRYPT- or LVM-, tells the kinds apart.
    const QString devices = root + u"/sys/devices/virtual/block"_s;
    ASSERT_TRUE(writeFile(devices + u"/dm-0/dm/uuid"_s, "CRYPT-LUKS2-0f3c9a-sda3_crypt\n"));
    ASSERT_TRUE(writeFile(devices + u"/dm-1/dm/uuid"_s, "LVM-Q2tvYy1yb290\n"));
    ASSERT_TRUE(link(u"../../dm-0"_s, devices + u"/dm-1/slaves/dm-0"_s));
    ASSERT_TRUE(writeFile(devices + u"/dm-2/dm/uuid"_s, "LVM-cGxhaW4\n"));
    ASSERT_TRUE(writeFile(root + u"/sys/devices/pci0000:00/block/sda/sda2/dev"_s, "8:2\n"));
    ASSERT_TRUE(link(u"../../../../pci0000:00/block/sda/sda2"_s, devices + u"/dm-2/slaves/sda2"_s));
    // A mapping that names itself as its own slave must not loop.
    ASSERT_TRUE(writeFile(devices + u"/dm-3/dm/uuid"_s, "LVM-bG9vcA\n"));
    ASSERT_TRUE(link(u"../../dm-3"_s, devices + u"/dm-3/slaves/dm-3"_s));
    // Like the kernel's own links from a device number to its folder. The reading starts from the
    // number in the mount table, not from the device name beside it.
    for (const auto& [number, name] :
         {std::pair{u"254:0"_s, u"dm-0"_s}, std::pair{u"254:1"_s, u"dm-1"_s},
          std::pair{u"254:2"_s, u"dm-2"_s}, std::pair{u"254:3"_s, u"dm-3"_s}}) {
        ASSERT_TRUE(
            link(u"../../devices/virtual/block/"_s + name, root + u"/sys/dev/block/"_s + number));
    }
    ASSERT_TRUE(link(u"../../devices/pci0000:00/block/sda/sda2"_s, root + u"/sys/dev/block/8:2"_s));

    const struct
    {
        const char* name;
        // For 254:1 the way goes to dm-1, whose uuid starts with LVM-, then through its slaves to
        // dm-0, whose uuid starts with CRYPT-, so the answer is true. For 254:2 it ends at sda2,
        // which has neither a uuid nor slaves, so the answer is false.
        QByteArray mountinfo;
        bool encrypted;
    } cases[] = {
        {"LUKS directly", "25 1 254:0 / / rw,relatime - ext4 /dev/mapper/sda3_crypt rw\n", true},
        {"LVM on LUKS", "25 1 254:1 / / rw,relatime - ext4 /dev/mapper/vg-root rw\n", true},
        {"LVM on a plain partition", "25 1 254:2 / / rw - ext4 /dev/mapper/vg-plain rw\n", false},
        {"a plain partition", "25 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n", false},
        {"a loop of slaves", "25 1 254:3 / / rw - ext4 /dev/mapper/loop rw\n", false},
        {"the last mount on / counts",
         "25 1 8:2 / / rw - ext4 /dev/sda2 rw\n26 25 254:1 / / rw - ext4 /dev/mapper/vg-root rw\n",
         true},
        {"an encrypted home only",
         "25 1 8:2 / / rw - ext4 /dev/sda2 rw\n30 25 254:0 / /home rw - ext4 /dev/dm-0 rw\n",
         false},
        {"no mount table", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the mount table and leaves the device tree alone, so the cases differ by
        // nothing but what is mounted where.
        ASSERT_TRUE(writeFile(root + u"/proc/self/mountinfo"_s, c.mountinfo));
        EXPECT_EQ(rootFilesystemEncrypted(root), c.encrypted);
    }
}

TEST(CheckInFactsReaderTest, ProcessorLoadIsTheBusyShareOverTheWaitAndSuspendsTheCaller)
{
    olvane::test::TempDir dir;
    const QString stat = dir.path() + u"/proc/stat"_s;
    ASSERT_TRUE(writeFile(stat, fixture(u"agent-facts/stat-first"_s)));
    FakeClock clock;
    auto running = olvane::test::start(cpuPercent(&clock, dir.path(), 1s));
    // A registered sleeper means that the first sample has been taken. Replacing the file before
    // this point could make both samples read the same numbers.
    ASSERT_TRUE(runEventsUntil([&] { return clock.sleeperCount() == 1; }));
    EXPECT_FALSE(running.done());
    ASSERT_TRUE(writeFile(stat, fixture(u"agent-facts/stat-second"_s)));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return running.done(); }));
    // Two dereferences: the outer value says that the reading finished, the inner one is its
    // result, which may itself be empty.
    EXPECT_EQ(**running.result, std::optional<double>(20.0));

    // The file gone by the second reading, or never there: no value.
    auto vanishing = olvane::test::start(cpuPercent(&clock, dir.path(), 1s));
    // The first sample succeeds here, as the second fixture is still in place; the file goes away
    // during the wait.
    ASSERT_TRUE(runEventsUntil([&] { return clock.sleeperCount() == 1; }));
    ASSERT_TRUE(QFile::remove(stat));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return vanishing.done(); }));
    EXPECT_EQ(**vanishing.result, std::nullopt);
    EXPECT_EQ(hostCPULoadTicks(dir.path()), std::nullopt);
}

TEST(CheckInFactsReaderTest, LocalAddressIsThePrimaryInterfacesFirstIPv4)
{
    using olvane::test::FakeNetworkState;
    FakeNetworkState network;
    // The order matters. The first entry is on the right interface but is IPv6, the second is IPv4
    // but on docker0, and the third is the first to match both, so .23 is expected and not .24.
    network.addressList = {{u"wlp2s0"_s, AF_INET6, u"fe80::1%wlp2s0"_s},
                           {u"docker0"_s, AF_INET, u"172.17.0.1"_s},
                           {u"wlp2s0"_s, AF_INET, u"192.168.1.23"_s},
                           {u"wlp2s0"_s, AF_INET, u"192.168.1.24"_s}};
    // wlp2s0 has the lower metric, 600 against 700, which makes its route the preferred one.
    network.routes = QList<DefaultRoute>{{u"wlp2s0"_s, u"192.168.1.1"_s, 600},
                                         {u"enp3s0"_s, u"10.0.0.1"_s, 700}};
    EXPECT_EQ(localIPv4Address(network), std::optional<QString>(u"192.168.1.23"_s));

    // The preferred route's interface without an IPv4 address: none, not another interface's.
    network.routes = QList<DefaultRoute>{{u"enp3s0"_s, u"10.0.0.1"_s, 100}};
    EXPECT_EQ(localIPv4Address(network), std::nullopt);
    network.routes = QList<DefaultRoute>{};
    EXPECT_EQ(localIPv4Address(network), std::nullopt);
    // Routes that could not be read, as opposed to a list known to be empty. Both give no address.
    network.routes.reset();
    EXPECT_EQ(localIPv4Address(network), std::nullopt);
}

TEST(CheckInFactsReaderTest, AddressRepliesMustBeAWholeNumericAddress)
{
    const struct
    {
        QByteArray body;
        std::optional<QString> address;
    } cases[] = {
        {"203.0.113.7\n", u"203.0.113.7"_s},
        {"  2001:db8::7 \r\n", u"2001:db8::7"_s},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"<html><body>Sign in to the Wi-Fi</body></html>", std::nullopt},
        {"203.0.113.7 extra", std::nullopt},
        {"example.com", std::nullopt},
        {"999.1.1.1", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"12345", std::nullopt},
        {"10.1", std::nullopt},
        {"192.168.1", std::nullopt},
        {"010.1.1.1", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"::ffff:203.0.113.7", u"::ffff:203.0.113.7"_s},
        {"0.0.0.0", u"0.0.0.0"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(addressFromReply(c.body), c.address);
    }
}

// Gives the tests lookups that ask a loopback server in place of outside services, with the
// time-outs on a fake clock.
class PublicAddressTest : public ::testing::Test
{
protected:
    // The services are asked in the order of `paths`, so a test decides which one comes first and
    // which one is the fallback.
    PublicAddressLookup::Setup setup(const QStringList& paths)
    {
        PublicAddressLookup::Setup made;
        for (const QString& path : paths) {
            made.services.append(QUrl(platform.url(path)));
        }
        made.clock = &clock;
        made.timeout = 10s;
        return made;
    }

    // Joins two kinds of nothing: a lookup that did not finish in 20 s, which also fails the test,
    // and one that finished without finding an address.
    std::optional<QString> lookUp(PublicAddressLookup& lookup)
    {
        const auto answer = olvane::test::finish(lookup.lookup(), 20s);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(std::nullopt);
    }

    FakeClock clock;
    FakePlatform platform;
};

TEST_F(PublicAddressTest, OnlyAnAddressWithStatus200IsTakenAndOtherRepliesPassTheTurn)
{
    // A row without an address means that the first service's reply must be turned down and the
    // second one's taken. In the long body, 12 characters of address are followed by 400 spaces:
    // trimmed it would be valid, so turning it down shows that the size is judged before trimming.
    const struct
    {
        const char* name;
        FakeReply reply;
        std::optional<QString> address;
    } cases[] = {
        {"an address", FakeReply::text(200, "198.51.100.4\n"), u"198.51.100.4"_s},
        {"a captive portal", FakeReply::text(200, "<html>Log in</html>", "text/html"),
         std::nullopt},
        {"a server error with an address", FakeReply::text(500, "198.51.100.4"), std::nullopt},
        {"a redirect", FakeReply::redirect(302, u"http://127.0.0.1:1/"_s), std::nullopt},
        {"an empty body", FakeReply::text(200, " \n"), std::nullopt},
        {"nothing at all", FakeReply::dropped(), std::nullopt},
        {"junk", FakeReply::junk(), std::nullopt},
        {"an address in a long body", FakeReply::text(200, "198.51.100.4" + QByteArray(400, ' ')),
         std::nullopt},
        {"a huge body", FakeReply::huge(20 * 1024 * 1024, true), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.clearRoutes();
        platform.clearRequests();
        platform.on(u"GET"_s, u"/first"_s, c.reply);
        platform.on(u"GET"_s, u"/second"_s, FakeReply::text(200, "203.0.113.9"));
        PublicAddressLookup lookup(setup({u"/first"_s, u"/second"_s}));
        EXPECT_EQ(lookUp(lookup), c.address ? c.address : u"203.0.113.9"_s);
        // Qt sends a GET again once over a connection that closed without an answer.
        EXPECT_EQ(platform.requests(u"GET"_s, u"/second"_s).size(), c.address ? 0 : 1);
    }

    platform.clearRoutes();
    PublicAddressLookup none(setup({u"/a"_s, u"/b"_s, u"/c"_s}));
    // With the routes cleared, the three paths all end here. The count of 3 below shows that each
    // was asked once and that the lookup then gave up instead of starting over.
    platform.setFallback(FakeReply::text(404, "not here"));
    platform.clearRequests();
    EXPECT_EQ(lookUp(none), std::nullopt);
    EXPECT_EQ(platform.requestCount(), 3);
}

TEST_F(PublicAddressTest, AServiceThatNeverAnswersIsLeftAfterItsTimeOut)
{
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    platform.on(u"GET"_s, u"/fast"_s, FakeReply::text(200, "203.0.113.9"));
    PublicAddressLookup lookup(setup({u"/slow"_s, u"/fast"_s}));
    auto running = olvane::test::start(lookup.lookup());
    ASSERT_TRUE(platform.waitForRequests(1));
    // The request having arrived does not yet mean that the time-out is running. The clock may
    // move only once its sleeper is there, or the 9 s would not count.
    ASSERT_TRUE(runEventsUntil([&] { return clock.sleeperCount() == 1; }));
    // One second short of the 10 s limit: the lookup must still be waiting, and the second service
    // must not have been asked. The next second ends the wait.
    clock.advance(9s);
    olvane::test::settleEvents(100ms);
    EXPECT_FALSE(running.done());
    EXPECT_EQ(platform.requestCount(), 1);
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return running.done(); }));
    EXPECT_EQ(**running.result, std::optional<QString>(u"203.0.113.9"_s));
    platform.releaseHeldReplies();

    // Only https, or http to this computer, is asked.
    PublicAddressLookup::Setup outside = setup({});
    // Neither address may be asked: one is plain http to another computer, the other is a local
    // file. With nothing left to ask, the lookup ends without an address.
    outside.services = {QUrl(u"http://198.51.100.1/"_s), QUrl(u"file:///etc/hostname"_s)};
    PublicAddressLookup refused(outside);
    platform.clearRequests();
    EXPECT_EQ(lookUp(refused), std::nullopt);
}

TEST_F(PublicAddressTest, DestroyingTheLookupEndsItWithoutAskingTheNextService)
{
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    platform.on(u"GET"_s, u"/fast"_s, FakeReply::text(200, "203.0.113.9"));
    // Held by a pointer so that the test can destroy it while its request is still open.
    auto lookup = std::make_unique<PublicAddressLookup>(setup({u"/slow"_s, u"/fast"_s}));
    auto running = olvane::test::start(lookup->lookup());
    ASSERT_TRUE(platform.waitForRequests(1));
    lookup.reset();
    // The waiting caller must be released with an empty result, not left suspended on an object
    // that is gone. A destroyed lookup must not treat this as a failed service and move on to
    // /fast either.
    ASSERT_TRUE(runEventsUntil([&] { return running.done(); }));
    EXPECT_EQ(**running.result, std::nullopt);
    EXPECT_EQ(platform.requests(u"GET"_s, u"/fast"_s).size(), 0);
}

TEST_F(PublicAddressTest, TheReaderKeepsTheAddressFoundOrNotForAnHour)
{
    olvane::test::TempDir dir;
    // The first answer is a failure and the second an address, so the result itself shows whether
    // the service was asked again.
    platform.onSequence(u"GET"_s, u"/ip"_s,
                        {FakeReply::text(503, "busy"), FakeReply::text(200, "203.0.113.9")});
    CheckInFactsReader::Sources sources;
    sources.root = dir.path();
    sources.clock = &clock;
    sources.tools = noTools(dir);
    sources.network = std::make_shared<olvane::test::FakeNetworkState>();
    sources.publicAddress = setup({u"/ip"_s});
    sources.cpuInterval = 1s;
    CheckInFactsReader reader(sources);
    // Reads the facts once while moving the fake clock as little as possible, because the hour
    // under test is measured on that same clock.
    const auto read = [&] {
        auto running = olvane::test::start(reader.read());
        // The processor sample is the one wait short enough to pass; the lookup's time-out is not.
        while (!running.done()) {
            if (!runEventsUntil([&] { return running.done() || clock.sleeperCount() > 0; }, 20s)) {
                ADD_FAILURE() << "the facts never came";
                return CheckInFacts{};
            }
            const auto next = clock.timeUntilNextWake();
            // A wait of up to 1 s can be the processor sample and is passed by advancing. A longer
            // one is the lookup's 10 s time-out: passing it would cut the lookup off, so the
            // branch below waits for the reply to remove it.
            if (!running.done() && next && *next <= 1s) {
                clock.advance(*next);
            } else if (!running.done()) {
                runEventsUntil([&] { return running.done() || clock.sleeperCount() == 0; }, 20s);
            }
        }
        return **running.result;
    };

    EXPECT_EQ(read().publicIP, std::nullopt);
    EXPECT_EQ(platform.requestCount(), 1);
    // Still within the hour, so even the failed lookup is remembered and no second request is
    // made. Ten more seconds bring the total to 3609, past 3600, and the service is asked again.
    clock.advance(3599s);
    EXPECT_EQ(read().publicIP, std::nullopt);
    EXPECT_EQ(platform.requestCount(), 1);
    clock.advance(10s);
    EXPECT_EQ(read().publicIP, std::optional<QString>(u"203.0.113.9"_s));
    EXPECT_EQ(platform.requestCount(), 2);
    // The address found is now kept as well: 60 s later it comes back without a third request.
    clock.advance(60s);
    EXPECT_EQ(read().publicIP, std::optional<QString>(u"203.0.113.9"_s));
    EXPECT_EQ(platform.requestCount(), 2);
}

TEST(CheckInFactsReaderTest, ThePublicAddressComesOverHttps)
{
    olvane::test::LoopbackHttps server;
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("2001:db8::42\n", "text/plain");
    });
    ASSERT_TRUE(server.start());
    FakeClock clock;
    PublicAddressLookup::Setup setup;
    setup.services = {server.url(u"/"_s)};
    setup.clock = &clock;
    // Uses the TLS settings the test server hands out, so that the lookup can accept its
    // certificate.
    setup.tls = server.tls();
    PublicAddressLookup lookup(setup);
    EXPECT_EQ(olvane::test::finish(lookup.lookup(), 20s).value_or(std::nullopt),
              std::optional<QString>(u"2001:db8::42"_s));
}

TEST(CheckInFactsReaderTest, ThisComputersFactsAreInSaneRanges)
{
    FakePlatform platform;
    platform.on(u"GET"_s, u"/ip"_s, FakeReply::text(200, "203.0.113.9\n"));
    // The sources used on a real computer, with the system clock, so the ranges below have to hold
    // on whatever machine runs the tests.
    CheckInFactsReader::Sources sources = CheckInFactsReader::Sources::live(&Clock::system());
    // No outside service is asked; the processor sample is shortened.
    sources.publicAddress.services = {QUrl(platform.url(u"/ip"_s))};
    sources.cpuInterval = 300ms;
    CheckInFactsReader reader(sources);
    const auto read = olvane::test::finish(reader.read(), 60s);
    ASSERT_TRUE(read.has_value());
    const CheckInFacts& facts = *read;

    EXPECT_FALSE(facts.hostname.isEmpty());
    EXPECT_FALSE(facts.osVersion.isEmpty());
    EXPECT_GE(facts.cpuCores, 1);
    EXPECT_GT(facts.memoryTotalGB, 0.01);
    // Above 65536 GB the unit is more likely wrong than the machine that big: 16 GB given in kB
    // would be 16777216. The lower bound catches a slip the other way.
    EXPECT_LT(facts.memoryTotalGB, 1 << 16);
    EXPECT_GT(facts.memoryUsedGB, 0);
    EXPECT_LE(facts.memoryUsedGB, facts.memoryTotalGB);
    EXPECT_GT(facts.diskTotalGB, 0);
    EXPECT_GT(facts.diskUsedGB, 0);
    EXPECT_LE(facts.diskUsedGB, facts.diskTotalGB);
    // Used as df counts it; other programs may write meanwhile, never a hundredth of the disk.
    QProcess df;
    // Asks for the used column alone, in units of one byte, so the output is a heading and one
    // number, the two lines checked below.
    df.start(u"df"_s, {u"-B1"_s, u"--output=used"_s, u"/"_s});
    ASSERT_TRUE(df.waitForFinished(30000));
    const QList<QByteArray> dfLines = df.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(dfLines.size(), 2);
    bool numeric = false;
    // Divides by 1024 three times over, since the facts count a GB as 2^30 bytes.
    const double dfUsedGB = dfLines[1].trimmed().toDouble(&numeric) / 1073741824.0;
    ASSERT_TRUE(numeric);
    // Allows a hundredth of the whole disk: 5 GB on a disk of 500 GB.
    EXPECT_NEAR(facts.diskUsedGB, dfUsedGB, facts.diskTotalGB / 100);
    ASSERT_TRUE(facts.cpuPercent.has_value());
    EXPECT_GE(*facts.cpuPercent, 0);
    EXPECT_LE(*facts.cpuPercent, 100);
    // A machine without an IPv4 address on its main interface is valid, so the form is checked
    // just when there is a value.
    if (facts.localIP) {
        EXPECT_EQ(QHostAddress(*facts.localIP).protocol(), QAbstractSocket::IPv4Protocol)
            << facts.localIP->toStdString();
    }
    EXPECT_EQ(facts.publicIP, std::optional<QString>(u"203.0.113.9"_s));
    // Whatever the tools say, the encryption reading agrees with the one made directly.
    EXPECT_EQ(facts.fileVaultEnabled, rootFilesystemEncrypted(systemRoot()));
}

} // namespace
} // namespace olvane::agent
