// This computer's state readers against real tools (gsettings with a private settings file, apt),
// stand-in tools that hang, fail or write garbage, and files under a temporary root.
#include "os/state/LiveStateReaders.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// Creates the parent directories first, so a test can name a path such as proc/4242/comm under an
// empty root. An existing file is truncated, which lets a test change a file between two readings.
// The assertion returns from this helper only: the calling test is marked as failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable) {
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
}

/// A stand-in tool: a shell script that counts its runs in `<path>.runs`.
QString standInTool(const test::TempDir& dir, const QString& name, const QByteArray& body)
{
    // The count line comes before the body, so a run is counted even when the body fails or hangs.
    // The path stands in single quotes inside the script and must not contain one. Reusing a name
    // in the same directory replaces the script but leaves its count file, so the counts would add
    // up.
    const QString path = dir.file(name);
    writeFile(path, "#!/bin/sh\necho run >> '" + QFile::encodeName(path) + ".runs'\n" + body + "\n",
              true);
    return path;
}

// Each run appends one line, so the number of newlines is the number of runs. A missing count file
// means the tool never ran, which is zero and not an error.
int runsOf(const QString& tool)
{
    QFile file(tool + u".runs"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return static_cast<int>(file.readAll().count('\n'));
}

// The clock is passed on as a bare pointer, so it has to outlive the readers built from the
// result; the tests declare it before the readers for that reason.
LiveStateReaders::Sources sourcesIn(const test::TempDir& root, Clock* clock)
{
    LiveStateReaders::Sources sources;
    sources.root = root.path();
    sources.clock = clock;
    // Nothing of this computer's unless a test points a tool at it.
    const QString absent = root.file(u"absent-tool"_s);
    // No test creates this path, so these tools look uninstalled until a test replaces one. A tool
    // added to the table needs a line here too, or it would keep whatever default it has.
    sources.tools.ufw = absent;
    sources.tools.firewallCmd = absent;
    sources.tools.nft = absent;
    sources.tools.gsettings = absent;
    sources.tools.apt = absent;
    sources.tools.aptConfig = absent;
    // A GNOME session unless a test says otherwise.
    sources.currentDesktop = u"GNOME"_s;
    return sources;
}

/// Environment for gsettings to read and write a private key file instead of the desktop's.
class PrivateSettings
{
public:
    // The old values are taken in the initialiser list, before the body overwrites the variables.
    // The environment belongs to the whole process and is inherited by the tools it starts, which
    // is how both set() and the readers' gsettings reach the same private file.
    explicit PrivateSettings(const test::TempDir& dir)
        : m_oldBackend(qgetenv("GSETTINGS_BACKEND"))
        , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file(u"config"_s)));
    }
    // Runs as well when a failed assertion or a skip leaves the test early, so later tests in the
    // same process get the former environment back.
    ~PrivateSettings()
    {
        restore("GSETTINGS_BACKEND", m_oldBackend);
        restore("XDG_CONFIG_HOME", m_oldConfig);
    }
    // A copy would put the old environment back when it is destroyed, while the first object is
    // still in use.
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    // Writes wherever the environment points at that moment, so call it only while a
    // PrivateSettings object is alive; otherwise it changes the settings of the person running the
    // tests. A tool that does not start, takes more than ten seconds or exits with a failure gives
    // false.
    static bool set(const QString& schema, const QString& key, const QString& value)
    {
        QProcess run;
        run.start(u"/usr/bin/gsettings"_s, {u"set"_s, schema, key, value});
        return run.waitForFinished(10000) && run.exitCode() == 0;
    }

private:
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing. Testing for null keeps the two apart, so an unset variable is removed again
    // and not left behind empty.
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    QByteArray m_oldBackend;
    QByteArray m_oldConfig;
};

// Writes both keys with the real tool and reads them back through the readers, so the output
// format being parsed is the one gsettings really prints.
TEST(LiveStateReadersTest, ScreenLockFromTheRealSettingsTool)
{
    if (!QFileInfo::exists(u"/usr/bin/gsettings"_s)) {
        GTEST_SKIP() << "gsettings is not installed";
    }
    test::TempDir dir;
    const PrivateSettings settings(dir);
    test::FakeClock clock;
    LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
    sources.tools.gsettings = u"/usr/bin/gsettings"_s;
    LiveStateReaders readers(sources);

    struct Case
    {
        const char* name;
        QString delay;
        QString lock;
        ScreenLockSettings expected;
    };
    // The delay is stored in seconds and expected in minutes: 120 gives 2, and 45 gives 1, not 0.
    // A delay of 0 means the session never goes idle, so it gives the default settings even with
    // locking turned on.
    const Case cases[] = {
        {"two minutes, locking", u"120"_s, u"true"_s, {true, 2}},
        {"under a minute", u"45"_s, u"true"_s, {true, 1}},
        {"blanks without locking", u"300"_s, u"false"_s, {}},
        {"never idles", u"0"_s, u"true"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test if a write fails, as the reading would then be compared with the values
        // of the case before.
        ASSERT_TRUE(PrivateSettings::set(u"org.gnome.desktop.session"_s, u"idle-delay"_s, c.delay));
        ASSERT_TRUE(
            PrivateSettings::set(u"org.gnome.desktop.screensaver"_s, u"lock-enabled"_s, c.lock));
        // One reader serves all cases and the clock is not moved, so this also shows that a screen
        // lock reading is taken afresh and not kept like the firewall answer.
        EXPECT_EQ(test::finish(readers.readScreenLockSettings()), c.expected);
    }
}

// The stored settings say "lock after two minutes" in every case. Only the desktop variable and
// the process list differ, so a different result can come only from deciding whether GNOME runs
// the session.
TEST(LiveStateReadersTest, ScreenLockIsReadOnlyWhereGnomeDrawsTheDesktop)
{
    if (!QFileInfo::exists(u"/usr/bin/gsettings"_s)) {
        GTEST_SKIP() << "gsettings is not installed";
    }
    test::TempDir dir;
    const PrivateSettings settings(dir);
    ASSERT_TRUE(PrivateSettings::set(u"org.gnome.desktop.session"_s, u"idle-delay"_s, u"120"_s));
    ASSERT_TRUE(
        PrivateSettings::set(u"org.gnome.desktop.screensaver"_s, u"lock-enabled"_s, u"true"_s));
    struct Case
    {
        const char* name;
        QString desktop;
        /// The command name of a process of this user in the root's /proc.
        QByteArray process;
        ScreenLockSettings expected;
    };
    const ScreenLockSettings unknown{false, 0, false};
    // The variable is a list parted by colons, so "ubuntu:GNOME" contains the entry GNOME. Entries
    // and command names have to match whole: "GNOME-Flashback-ish" and "gnome-shell-calendar" only
    // begin like the real ones and must not count.
    const Case cases[] = {
        {"GNOME's session", u"ubuntu:GNOME"_s, QByteArray(), {true, 2}},
        {"a gnome-shell without the variable", QString(), "gnome-shell\n", {true, 2}},
        // GNOME's stored settings lock nothing here: they are not the locker's.
        {"another desktop", u"KDE"_s, QByteArray(), unknown},
        {"a desktop named like it", u"GNOME-Flashback-ish"_s, "gnome-shell-calendar\n", unknown},
        {"no desktop at all", QString(), "Xvfb\n", unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, apart from the directory that holds the settings. With a
        // shared one, the gnome-shell process of the second case would still be listed when the
        // KDE case runs.
        test::TempDir root;
        test::FakeClock clock;
        if (!c.process.isEmpty()) {
            writeFile(root.file(u"proc/4242/comm"_s), c.process);
        }
        LiveStateReaders::Sources sources = sourcesIn(root, &clock);
        sources.tools.gsettings = u"/usr/bin/gsettings"_s;
        sources.currentDesktop = c.desktop;
        LiveStateReaders readers(sources);
        EXPECT_EQ(test::finish(readers.readScreenLockSettings()), c.expected);
    }
}

TEST(LiveStateReadersTest, FirewallFrontEndsThatAreInstalled)
{
    struct Case
    {
        const char* name;
        bool ufw;
        bool firewalld;
        bool nft;
        QStringList expected;
    };
    // The lists are compared in order, so ufw, firewalld, nftables is a fixed order that the
    // reader has to keep.
    const Case cases[] = {
        {"none", false, false, false, {}},
        {"nftables alone", false, false, true, {u"nftables"_s}},
        {"all three", true, true, true, {u"ufw"_s, u"firewalld"_s, u"nftables"_s}},
        {"firewalld", false, true, false, {u"firewalld"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock;
        LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
        if (c.ufw) {
            sources.tools.ufw = standInTool(dir, u"ufw"_s, "true");
        }
        if (c.firewalld) {
            sources.tools.firewallCmd = standInTool(dir, u"firewall-cmd"_s, "true");
        }
        if (c.nft) {
            sources.tools.nft = standInTool(dir, u"nft"_s, "true");
        }
        LiveStateReaders readers(sources);
        EXPECT_EQ(test::finish(readers.readFirewallFrontEnds()), c.expected);
    }
}

// The same broken tool stands in for gsettings, apt and ufw at once, so each kind of failure is
// tried on three readings. The session counts as GNOME here, as sourcesIn() sets it, so the screen
// lock reading does get as far as the tool.
TEST(LiveStateReadersTest, ToolsThatFailHangOrWriteGarbageGiveTheFallback)
{
    test::TempDir dir;
    test::FakeClock clock;
    struct Case
    {
        const char* name;
        QByteArray body;
        /// A front end that answered says off; one that did not answer leaves it unknown.
        std::optional<bool> firewall;
    };
    // The failing case prints a well-formed value and the last one prints it before hanging, so
    // output must be thrown away when the exit status is bad or the time runs out. "exec" puts
    // sleep in the place of the shell: ending the tool then ends the sleep too, with no child left
    // holding the output open.
    const Case cases[] = {
        {"not UTF-8", "printf 'uint32 \\377\\376\\n'", false},
        {"garbage", "echo '<html>nope</html>'", false},
        {"empty", "true", false},
        {"fails", "echo 'uint32 300'; exit 1", std::nullopt},
        {"hangs", "exec sleep 30", std::nullopt},
        {"hangs after writing", "echo 'uint32 300'; exec sleep 30", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
        // All cases share one directory, so each script gets its own file name from the case:
        // "hangs after writing" becomes "hangs-after-writing".
        const QString tool =
            standInTool(dir, QString::fromLatin1(c.name).replace(u' ', u'-'), c.body);
        sources.tools.gsettings = tool;
        sources.tools.apt = tool;
        sources.tools.ufw = tool;
        sources.toolLimit = 400ms;
        LiveStateReaders readers(sources);

        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(test::finish(readers.readScreenLockSettings()), ScreenLockSettings{});
        // The outer optional says that the reading finished, the inner one that it has an answer.
        // Plain nullopt would make the outer one empty and mean something else, so std::in_place
        // is used to get "finished, but unknown".
        EXPECT_EQ(test::finish(readers.getPendingUpdates(400ms)),
                  std::optional<std::optional<QStringList>>(std::in_place, std::nullopt));
        // Wrapping c.firewall this way fills the outer optional even when c.firewall is empty, so
        // nullopt in the table stands for a finished reading without an answer.
        EXPECT_EQ(test::finish(readers.readFirewallEnabled()),
                  std::optional<std::optional<bool>>(c.firewall));
        // Each tool ran at most once per reading and was ended at its limit.
        EXPECT_LT(elapsed.elapsed(), 8000);
    }
}

// Uses the system clock and a real limit, as the point is how long the thread is really held.
TEST(LiveStateReadersTest, AHungToolNeverHoldsTheCallingThread)
{
    test::TempDir dir;
    LiveStateReaders::Sources sources = sourcesIn(dir, &Clock::system());
    sources.tools.ufw = standInTool(dir, u"ufw"_s, "exec sleep 30");
    sources.toolLimit = 1500ms;
    LiveStateReaders readers(sources);

    // The event loop keeps turning while the reader waits for the tool.
    QElapsedTimer since;
    since.start();
    // The longest time between two ticks of the 10 ms timer. A reader that blocked until the
    // tool's limit would show up here as a gap of about 1500 ms.
    qint64 longestGap = 0;
    qint64 last = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, since.elapsed() - last);
        last = since.elapsed();
    });
    tick.start(10);
    const auto answer = test::finish(readers.readFirewallEnabled(), 10s);
    tick.stop();
    EXPECT_EQ(answer, std::optional<std::optional<bool>>(std::in_place, std::nullopt));
    // Shows that the reader did wait for the tool and did not give up at once; 1400 leaves 100 ms
    // of slack below the limit of 1500 ms.
    EXPECT_GE(since.elapsed(), 1400);
    EXPECT_LT(longestGap, 200) << "the thread stopped turning for " << longestGap << " ms";
}

// The run count tells a kept answer from a new one, since the answer itself is true each time. At
// 59 seconds the count is still 1; one second more makes 60, and the tool runs again.
TEST(LiveStateReadersTest, TheFirewallAnswerIsKeptForAMinute)
{
    test::TempDir dir;
    test::FakeClock clock;
    LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
    sources.tools.ufw = standInTool(dir, u"ufw"_s, "echo 'Status: active'");
    LiveStateReaders readers(sources);

    EXPECT_EQ(test::finish(readers.readFirewallEnabled()), true);
    EXPECT_EQ(runsOf(sources.tools.ufw), 1);
    clock.advance(59s);
    EXPECT_EQ(test::finish(readers.readFirewallEnabled()), true);
    EXPECT_EQ(runsOf(sources.tools.ufw), 1);
    clock.advance(1s);
    EXPECT_EQ(test::finish(readers.readFirewallEnabled()), true);
    EXPECT_EQ(runsOf(sources.tools.ufw), 2);
}

// ufw and nft refuse a person, and go on refusing for the life of the process: a reading a minute
// need not run them again. Root is asked each time, as a failure there may pass.
TEST(LiveStateReadersTest, FrontEndsThatRefuseAPersonAreNotAskedAgain)
{
    struct Case
    {
        const char* name;
        bool runsAsRoot;
        int runsAfterTwoReadings;
    };
    // The role is given through Sources and not taken from the user running the tests, so both
    // cases give the same result whether or not the suite runs as root.
    for (const Case& c : {Case{"a person", false, 1}, Case{"root", true, 2}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock;
        LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
        sources.runsAsRoot = c.runsAsRoot;
        sources.tools.ufw = standInTool(
            dir, u"ufw"_s, "echo 'ERROR: You need to be root to run this script' >&2; exit 1");
        sources.tools.nft =
            standInTool(dir, u"nft"_s, "echo 'Operation not permitted' >&2; exit 1");
        sources.tools.firewallCmd =
            standInTool(dir, u"firewall-cmd"_s, "echo 'not running'; exit 252");
        LiveStateReaders readers(sources);

        // Both readings use the same readers object, so what the first one learned about a refusal
        // is there for the second. The answer is unknown although firewalld says it is not
        // running, because ufw and nft have not answered.
        for (int reading = 0; reading < 2; ++reading) {
            EXPECT_EQ(test::finish(readers.readFirewallEnabled()),
                      std::optional<std::optional<bool>>(std::in_place, std::nullopt));
            // Goes past the minute for which an answer is kept. Otherwise the second reading would
            // be served from the first, and a count of 1 would prove nothing about refusals.
            clock.advance(61s);
        }
        EXPECT_EQ(runsOf(sources.tools.ufw), c.runsAfterTwoReadings);
        EXPECT_EQ(runsOf(sources.tools.nft), c.runsAfterTwoReadings);
        // firewalld answers over the bus with polkit's leave: a person may read it.
        EXPECT_EQ(runsOf(sources.tools.firewallCmd), 2);
    }
}

// The files form the chain from the root mount to its encryption: mountinfo gives the device
// number 254:1, sys/dev/block/254:1 links to the device's directory, and dm/uuid there begins with
// CRYPT for an encrypted mapping.
TEST(LiveStateReadersTest, DiskEncryptionIsTheRootMappingAndIsKept)
{
    test::TempDir dir;
    test::FakeClock clock;
    // "/" on 254:1, a dm device whose uuid says dm-crypt.
    writeFile(dir.file(u"proc/self/mountinfo"_s),
              "25 1 254:1 / / rw,relatime shared:1 - ext4 /dev/mapper/root rw\n");
    const QString device = dir.file(u"sys/devices/virtual/block/dm-1"_s);
    writeFile(device + u"/dm/uuid"_s, "CRYPT-LUKS2-0123456789abcdef-root\n");
    // QFile::link does not create directories, so the one that holds the link has to exist first.
    QDir().mkpath(dir.file(u"sys/dev/block"_s));
    ASSERT_TRUE(QFile::link(device, dir.file(u"sys/dev/block/254:1"_s)));
    LiveStateReaders readers(sourcesIn(dir, &clock));

    EXPECT_EQ(test::finish(readers.readFileVaultEnabled()), true);
    // A mapping that is not dm-crypt (here: the answer changes on disk) is seen only after the
    // kept answer ages out.
    writeFile(device + u"/dm/uuid"_s, "LVM-abcdef\n");
    EXPECT_EQ(test::finish(readers.readFileVaultEnabled()), true);
    // The clock stood still until now, so this brings the kept answer to exactly 60 seconds, the
    // age at which it is read anew.
    clock.advance(60s);
    EXPECT_EQ(test::finish(readers.readFileVaultEnabled()), false);
}

// The content depends on the computer, so only the shape is checked: the reading finishes and
// apt's output is understood. An empty list passes too.
TEST(LiveStateReadersTest, PendingUpdatesFromTheRealApt)
{
    if (!QFileInfo::exists(u"/usr/bin/apt"_s)) {
        GTEST_SKIP() << "apt is not installed";
    }
    test::TempDir dir;
    LiveStateReaders::Sources sources = sourcesIn(dir, &Clock::system());
    sources.tools.apt = u"/usr/bin/apt"_s;
    LiveStateReaders readers(sources);
    // The wait is longer than the tool's own limit, so a slow apt is ended by the reader and
    // reported as unknown before the test gives up waiting.
    const auto updates = test::finish(readers.getPendingUpdates(30s), 40s);
    ASSERT_TRUE(updates.has_value());
    // Whatever this computer has to upgrade, apt's own listing reads as a list.
    EXPECT_TRUE(updates->has_value());
}

// Adds one file at a time and reads after each, so every step shows what that file changes. The
// same reader sees each change with the clock standing still, so this answer is not kept between
// readings.
TEST(LiveStateReadersTest, GuestSettingAcrossTheDisplayManagersFiles)
{
    test::TempDir dir;
    test::FakeClock clock;
    LiveStateReaders readers(sourcesIn(dir, &clock));
    // With no display manager files at all, the guest account counts as off, not as unknown.
    EXPECT_EQ(test::finish(readers.readGuestAccountEnabled()), false);

    writeFile(dir.file(u"usr/share/lightdm/lightdm.conf.d/50-guest.conf"_s),
              "[Seat:*]\nallow-guest=true\n");
    EXPECT_EQ(test::finish(readers.readGuestAccountEnabled()), true);
    // The administrator's own file comes last and wins.
    writeFile(dir.file(u"etc/lightdm/lightdm.conf"_s), "[Seat:*]\nallow-guest=false\n");
    EXPECT_EQ(test::finish(readers.readGuestAccountEnabled()), false);
    // A file that is not text changes nothing.
    writeFile(dir.file(u"etc/lightdm/lightdm.conf.d/90-bad.conf"_s), "\xff\xfe\x00\x01");
    EXPECT_EQ(test::finish(readers.readGuestAccountEnabled()), false);
}

TEST(LiveStateReadersTest, AdministratorsFromTheGroupDatabase)
{
    test::TempDir dir;
    test::FakeClock clock;
    LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
    sources.adminGroup = u"no-such-group-olvane"_s;
    // A group that does not exist gives an empty list. The readers object is a temporary that
    // lives until the end of the whole expression, so it is still there while finish() waits for
    // the answer.
    EXPECT_EQ(test::finish(LiveStateReaders(sources).readAdminGroupMembers()), QStringList());

    sources.adminGroup = u"sudo"_s;
    QStringList expected;
    // The entry lies in storage that a later group lookup may overwrite, so the names are copied
    // out before the reader runs. Without a sudo group the expected list stays empty, and the test
    // still holds.
    if (const group* entry = ::getgrnam("sudo"); entry != nullptr) {
        for (char** member = entry->gr_mem; *member != nullptr; ++member) {
            // The reader leaves root out of the list, so the expected names do the same.
            if (QString::fromUtf8(*member) != u"root") {
                expected.append(QString::fromUtf8(*member));
            }
        }
    }
    EXPECT_EQ(test::finish(LiveStateReaders(sources).readAdminGroupMembers()), expected);
}

// These readings return their values directly, so there is no finish() around them. A missing or
// malformed file gives nullopt, or a fixed text where the result is a string.
TEST(LiveStateReadersTest, FactsFromFilesUnderTheRoot)
{
    test::TempDir dir;
    test::FakeClock clock;
    // 6000000000 is above 4294967295, the largest 32-bit value, so a counter cut to 32 bits would
    // fail here.
    writeFile(dir.file(u"sys/class/net/eth0/statistics/rx_bytes"_s), "6000000000\n");
    writeFile(dir.file(u"sys/class/net/eth0/statistics/tx_bytes"_s), "1234\n");
    writeFile(dir.file(u"sys/class/net/bad0/statistics/rx_bytes"_s), "lots\n");
    writeFile(dir.file(u"sys/class/net/bad0/statistics/tx_bytes"_s), "1\n");
    writeFile(dir.file(u"etc/os-release"_s), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    writeFile(dir.file(u"sys/class/dmi/id/product_name"_s), "20XW0055GE\n");
    // The first line is the sum over all processors and must not be counted as one, so two entries
    // are expected and index 1 is cpu1. Its columns are 6 0 3 50, of which the first, third and
    // fourth become the leading values of CPUTicks: 6, 3, 50.
    writeFile(dir.file(u"proc/stat"_s), "cpu  10 0 5 100 0 0 0\ncpu0 4 0 2 50 0 0 0\n"
                                        "cpu1 6 0 3 50 0 0 0\n");
    LiveStateReaders readers(sourcesIn(dir, &clock));

    EXPECT_EQ(readers.readInterfaceByteCounters(u"eth0"_s),
              (InterfaceByteCounters{6000000000ULL, 1234}));
    EXPECT_EQ(readers.readInterfaceByteCounters(u"bad0"_s), std::nullopt);
    EXPECT_EQ(readers.readInterfaceByteCounters(u"wlan9"_s), std::nullopt);
    EXPECT_EQ(readers.readInterfaceByteCounters(u"../../../etc"_s), std::nullopt);
    EXPECT_EQ(readers.readOSVersion(), u"Debian GNU/Linux 12"_s);
    EXPECT_EQ(readers.readModelIdentifier(), u"20XW0055GE"_s);
    // product_serial is missing (only root may read it).
    EXPECT_EQ(readers.readSerialNumber(), u"Unknown"_s);
    const auto ticks = readers.readCPUTicks();
    ASSERT_TRUE(ticks.has_value());
    EXPECT_EQ(ticks->size(), 2);
    EXPECT_EQ(ticks->at(1), (CPUTicks{6, 3, 50, 0}));

    // An empty root shows what is left when no file can be read: the system version falls back to
    // a text beginning with "Linux ", and the others are unknown.
    test::TempDir bare;
    LiveStateReaders nothing(sourcesIn(bare, &clock));
    EXPECT_TRUE(nothing.readOSVersion().startsWith(u"Linux "_s));
    EXPECT_EQ(nothing.readCPUTicks(), std::nullopt);
    EXPECT_EQ(nothing.readMemory(), std::nullopt);
    EXPECT_EQ(nothing.readLANIPAddress(), std::nullopt);
    EXPECT_EQ(nothing.readPrimaryInterface(), std::nullopt);
    EXPECT_EQ(nothing.readWiFi(), std::nullopt);
}

TEST(LiveStateReadersTest, AFirewallReadingTheToolsRefuseIsNotKnownNeverOff)
{
    // Outputs and statuses of ufw and nft as they answered here, root and not.
    struct Case
    {
        const char* name;
        QByteArray ufw;
        QByteArray nft;
        std::optional<bool> enabled;
        std::optional<bool> dropsUnasked;
    };
    // One front end that filters is enough for "on", but "off" needs both to have answered. With
    // ufw denying, a refused nft changes nothing. Rejecting tells the sender, so it is not
    // dropping; nft might still drop but gave no answer, so that value stays unknown. firewalld is
    // absent here and does not count as a refusal.
    const Case cases[] = {
        {"a person who is not root",
         "cat '" + test::fixturePath(u"state/ufw-not-root.txt"_s).toUtf8() + "'; exit 1",
         "cat '" + test::fixturePath(u"state/nft-not-root.txt"_s).toUtf8() + "' >&2; exit 1",
         std::nullopt, std::nullopt},
        {"ufw denying incoming",
         "cat '" + test::fixturePath(u"state/ufw-verbose-deny-incoming.txt"_s).toUtf8() + "'",
         "exit 1", true, true},
        {"ufw rejecting, nft refused",
         "cat '" + test::fixturePath(u"state/ufw-verbose-reject-incoming.txt"_s).toUtf8() + "'",
         "exit 1", true, std::nullopt},
        {"ufw inactive, nft dropping by policy",
         "cat '" + test::fixturePath(u"state/ufw-verbose-inactive.txt"_s).toUtf8() + "'",
         "cat '" +
             test::fixturePath(u"state/nft-input-policy-drop-with-log-prefix.txt"_s).toUtf8() + "'",
         true, true},
        {"both read, nothing filtering",
         "cat '" + test::fixturePath(u"state/ufw-verbose-inactive.txt"_s).toUtf8() + "'",
         "cat '" +
             test::fixturePath(u"state/nft-input-accepts-with-comment-and-log-prefix.txt"_s)
                 .toUtf8() +
             "'",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock;
        LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
        sources.tools.ufw = standInTool(dir, u"ufw"_s, c.ufw);
        sources.tools.nft = standInTool(dir, u"nft"_s, c.nft);
        LiveStateReaders readers(sources);
        EXPECT_EQ(test::finish(readers.readFirewallEnabled()),
                  std::optional<std::optional<bool>>(c.enabled));
        // Read with the clock unmoved, so it is served from the reading that the line above
        // started.
        EXPECT_EQ(test::finish(readers.readStealthModeEnabled()),
                  std::optional<std::optional<bool>>(c.dropsUnasked));
        // Both answers come from one reading.
        EXPECT_EQ(runsOf(sources.tools.ufw), 1);
    }
}

TEST(LiveStateReadersTest, OnlySignedPackagesFromTheRealAptConfigAndTheSources)
{
    // apt-config reads the file APT_CONFIG names instead of this computer's configuration.
    const QByteArray oldConfig = qgetenv("APT_CONFIG");
    struct Case
    {
        const char* name;
        QByteArray config;
        QByteArray listFile;
        QByteArray sourcesFile;
        GatekeeperStatus expected;
    };
    const QByteArray debian = test::fixture(u"state/apt-sources-debian12.sources"_s);
    // The second expected value names what breaks the rule: the apt option in its full form, so
    // the nested "Acquire { ... }" comes back as Acquire::AllowInsecureRepositories, or else the
    // address of the source. Both "yes" and "true" turn an option on. Added stanzas start with a
    // newline, because a blank line parts them in this format.
    const Case cases[] = {
        {"Debian's signed archives", "", "", debian, {true, QString()}},
        {"unauthenticated packages allowed",
         "APT::Get::AllowUnauthenticated \"true\";\n",
         "",
         debian,
         {false, u"APT::Get::AllowUnauthenticated \"true\""_s}},
        {"insecure repositories allowed",
         "Acquire { AllowInsecureRepositories \"yes\"; };\n",
         "",
         debian,
         {false, u"Acquire::AllowInsecureRepositories \"yes\""_s}},
        {"a trusted one-line source",
         "",
         "deb [arch=amd64 trusted=yes] http://repo.test/debian stable main\n",
         debian,
         {false, u"http://repo.test/debian"_s}},
        {"a trusted source that is turned off",
         "",
         "",
         debian + "\nTypes: deb\nURIs: http://repo.test/x\nSuites: x\nComponents: main\n"
                  "Trusted: yes\nEnabled: no\n",
         {true, QString()}},
        {"a trusted source",
         "",
         "",
         debian + "\nTypes: deb\nURIs: http://repo.test/x\nSuites: x\nComponents: main\n"
                  "Trusted: yes\n",
         {false, u"http://repo.test/x"_s}},
        {"an insecure one-line source",
         "",
         "deb [allow-insecure=yes] http://repo.test/y stable main\n",
         debian,
         {false, u"http://repo.test/y"_s}},
        // apt 2.6 takes this option only in the one-line form.
        {"an insecure field apt does not read",
         "",
         "",
         debian + "\nTypes: deb\nURIs: http://repo.test/x\nSuites: x\nComponents: main\n"
                  "Allow-Insecure: yes\n",
         {true, QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock;
        writeFile(dir.file(u"apt.conf"_s), c.config);
        // Set before the reader starts apt-config, which inherits it. The file is written even
        // when the case has no options, so the variable always names an existing file.
        qputenv("APT_CONFIG", QFile::encodeName(dir.file(u"apt.conf"_s)));
        if (!c.listFile.isEmpty()) {
            writeFile(dir.file(u"etc/apt/sources.list.d/extra.list"_s), c.listFile);
        }
        writeFile(dir.file(u"etc/apt/sources.list.d/debian.sources"_s), c.sourcesFile);
        LiveStateReaders::Sources sources = sourcesIn(dir, &clock);
        // Only apt-config is the real tool; the source lists still come from the temporary root,
        // so this computer's own sources play no part.
        sources.tools.aptConfig = ToolTable::thisMachine().aptConfig;
        LiveStateReaders readers(sources);
        EXPECT_EQ(test::finish(readers.readGatekeeperEnabled()), c.expected);
    }
    qputenv("APT_CONFIG", oldConfig);

    // Without apt's configuration nothing is known.
    test::TempDir dir;
    test::FakeClock clock;
    LiveStateReaders readers(sourcesIn(dir, &clock));
    EXPECT_EQ(test::finish(readers.readGatekeeperEnabled()), GatekeeperStatus{});
}

TEST(LiveStateReadersTest, MalwareSignaturesFromClamAVsDatabase)
{
    // A database header as freshclam writes it: fields parted by ":", padded to 512 bytes.
    const QByteArray header = QByteArray("ClamAV-VDB:17 Dec 2026 08-32 +0000:27855:2071466:90:"
                                         "4c2ea5d5c43d5e8f1b3b0d4c1a6e9d11:sig:raynman:1734424320")
                                  .leftJustified(512, ' ');
    struct Case
    {
        const char* name;
        QString file;
        QByteArray bytes;
        bool freshclam;
        XProtectStatus expected;
    };
    // The version is the third field between colons, 27855, and is kept as text. Both file endings
    // are accepted, but a file without the header counts as no database. The updater is judged
    // separately, so it is reported even when the database is unusable.
    const Case cases[] = {
        {"incremental database with its updater",
         u"daily.cld"_s,
         header,
         true,
         {true, u"27855"_s, true}},
        {"downloaded database without an updater",
         u"daily.cvd"_s,
         header,
         false,
         {true, u"27855"_s, false}},
        {"not a database", u"daily.cvd"_s, "<html>", true, {false, u"Not found"_s, true}},
        {"nothing", QString(), QByteArray(), false, {false, u"Not found"_s, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock;
        if (!c.file.isEmpty()) {
            writeFile(dir.file(u"var/lib/clamav/"_s + c.file), c.bytes);
        }
        // The updater is found by its file under the root, so an executable with no real content
        // is enough.
        if (c.freshclam) {
            writeFile(dir.file(u"usr/bin/freshclam"_s), "#!/bin/sh\n", true);
        }
        LiveStateReaders readers(sourcesIn(dir, &clock));
        EXPECT_EQ(test::finish(readers.readXProtectStatus()), c.expected);
    }
}

} // namespace
} // namespace olvane
