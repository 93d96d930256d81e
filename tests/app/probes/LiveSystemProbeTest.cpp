// Tests of LiveSystemProbe against this machine's own figures, property-list files, process
// listings, a private apt, and journal files and a crash folder written by the test.
#include "app/probes/LiveSystemProbe.h"

#include "app/probes/CrashReportParser.h"
#include "os/linux/JournalLogStore.h"
#include "os/state/LiveStateReaders.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Fixtures.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

/// The sample text of a captured fixture: what follows its "# " header.
QByteArray probeSample(const QString& name)
{
    const QByteArray bytes = test::fixture(name);
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    const qsizetype at = bytes.indexOf(marker);
    // A missing marker is recorded without ending the test here, because gtest's fatal ASSERT_
    // macros only work in functions that return void and this one returns the bytes.
    EXPECT_GE(at, 0) << "no sample marker in " << name.toStdString();
    return bytes.mid(at + marker.size());
}

// ---- Volume and uptime -----------------------------------------------------------------------

TEST(LiveSystemProbeTest, volumeFiguresAreThoseOfStatvfs)
{
    test::FakeClock clock;
    LiveSystemProbe probe;
    const auto volume = test::drive(clock, probe.bootVolume({}));
    struct statvfs info
    {};
    // This reading comes after the probe's own, so a figure that can change between the two calls
    // needs a tolerance, while the total can be compared exactly.
    ASSERT_EQ(statvfs("/", &info), 0);
    ASSERT_TRUE(volume);
    // statvfs counts blocks in units of f_frsize, not f_bsize. Both factors are widened to 64 bits
    // before the multiplication, so the product is not formed in a narrower type.
    EXPECT_EQ(volume->totalBytes, std::int64_t(info.f_blocks) * std::int64_t(info.f_frsize));
    // Other tests write while this one runs: the free space may move a little, never by much.
    const std::int64_t userFree = std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
    // f_bavail is what an unprivileged user may still fill. The tolerance is 256 MiB in either
    // direction, which leaves room for other writers but not for a wrong unit.
    EXPECT_NEAR(double(volume->availableBytes), double(userFree), 256.0 * 1024 * 1024);
    // The blocks reserved for root are not available to the user.
    EXPECT_LE(volume->availableBytes,
              std::int64_t(info.f_bfree) * std::int64_t(info.f_frsize) + 256 * 1024 * 1024);

    // Only the path differs from the standard settings. A volume that cannot be queried must come
    // back as no value, so that it is not mistaken for a full disk with 0 bytes free.
    LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
    settings.volumePath = u"/no/such/volume"_s;
    EXPECT_FALSE(test::drive(clock, LiveSystemProbe(settings).bootVolume({})));
}

// The probe's answer is bracketed by two readings of the same clock, so no tolerance is needed. On
// Linux CLOCK_BOOTTIME goes on counting during suspend and CLOCK_MONOTONIC does not, so after a
// suspend an uptime taken from the latter would fall below the first reading.
TEST(LiveSystemProbeTest, uptimeIsTheTimeSinceBootIncludingSuspension)
{
    test::FakeClock clock;
    LiveSystemProbe probe;
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_BOOTTIME, &before);
    const double uptime = test::drive(clock, probe.uptime({}));
    clock_gettime(CLOCK_BOOTTIME, &after);
    EXPECT_GE(uptime, double(before.tv_sec) + double(before.tv_nsec) / 1e9);
    EXPECT_LE(uptime, double(after.tv_sec) + double(after.tv_nsec) / 1e9);
}

// ---- Pending updates -------------------------------------------------------------------------

QByteArray plist(const QString& dictBody)
{
    // The body goes in as it stands, without escaping, so callers pass complete key and value
    // markup and may join several pieces.
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"_s +
            dictBody + u"</dict>\n</plist>\n"_s)
        .toUtf8();
}

// The zone is given explicitly, so the expected instants do not depend on the time zone of the
// machine that runs the tests.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The XML and the binary file must give the same answer, a count of 3 and the same check time. The
// parser is handed nothing but the bytes, so it has to tell the formats apart itself.
TEST(LiveSystemProbeTest, pendingUpdatesOfCapturedPreferences)
{
    struct Case
    {
        const char* file;
        std::optional<PendingUpdates> expected;
    };
    const Case cases[] = {
        {"softwareupdate-3-recommended-10.15.7.plist",
         PendingUpdates{3, utc(2021, 2, 23, 7, 52, 51)}},
        {"softwareupdate-3-recommended-10.15.7.binary.plist",
         PendingUpdates{3, utc(2021, 2, 23, 7, 52, 51)}},
        {"softwareupdate-no-updates-10.15.7.plist",
         PendingUpdates{0, utc(2020, 10, 10, 14, 14, 38)}},
        // One key's value read on its own is an array, not the preferences dictionary.
        {"softwareupdate-recommendedupdates-only-monterey.plist", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(LiveSystemProbe::pendingUpdatesFromPropertyList(
                      test::fixture(u"plist/"_s + QString::fromUtf8(c.file))),
                  c.expected);
    }
}

TEST(LiveSystemProbeTest, pendingUpdatesCountAndLastCheckRules)
{
    // The two dates lie a month apart, so the expected result shows which key was used. A case
    // that has both must yield the May date, and the April date appears only where
    // LastSuccessfulDate is absent or is not a date.
    const QString lastSuccessful =
        u"<key>LastSuccessfulDate</key><date>2024-05-01T10:00:00Z</date>\n"_s;
    const QString lastFull =
        u"<key>LastFullSuccessfulDate</key><date>2024-04-01T08:00:00Z</date>\n"_s;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::optional<PendingUpdates> expected;
    };
    // The length of the RecommendedUpdates array decides the count, even when it is 0 and the
    // separate number says 3. Without an array the number is used, and with neither there is no
    // result at all, whatever dates are present. A missing date only leaves the date empty: the
    // first case still gives a count of 0.
    const Case cases[] = {
        {"an empty list wins over the number",
         plist(u"<key>RecommendedUpdates</key><array/>"
               "<key>LastRecommendedUpdatesAvailable</key><integer>3</integer>"_s),
         PendingUpdates{0, std::nullopt}},
        {"the number without a list",
         plist(u"<key>LastRecommendedUpdatesAvailable</key><integer>2</integer>"_s + lastFull),
         PendingUpdates{2, utc(2024, 4, 1, 8, 0, 0)}},
        {"no count, only dates", plist(lastSuccessful + lastFull), std::nullopt},
        {"the last successful check first",
         plist(u"<key>RecommendedUpdates</key><array><dict/></array>"_s + lastSuccessful +
               lastFull),
         PendingUpdates{1, utc(2024, 5, 1, 10, 0, 0)}},
        {"a last check that is text is passed over",
         plist(u"<key>RecommendedUpdates</key><array/>"
               "<key>LastSuccessfulDate</key><string>2024-05-01 10:00:00 +0000</string>"_s +
               lastFull),
         PendingUpdates{0, utc(2024, 4, 1, 8, 0, 0)}},
        {"a list that is not an array, a number that is text",
         plist(u"<key>RecommendedUpdates</key><string>3</string>"
               "<key>LastRecommendedUpdatesAvailable</key><string>3</string>"_s),
         std::nullopt},
        {"not a property list", QByteArray("RecommendedUpdates = ();"), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveSystemProbe::pendingUpdatesFromPropertyList(c.bytes), c.expected);
    }
}

/// A private apt: a dpkg status with two installed packages and a local archive whose security
/// suite holds a newer version of one of them. apt reads it through APT_CONFIG.
class PrivateApt
{
public:
    // Builds the whole tree before apt is started. Failures here are recorded but do not stop the
    // constructor, because a fatal assertion inside write() returns from write() alone.
    PrivateApt()
    {
        const QString root = m_dir.path();
        // These folders must exist before the calls to write() below, since QFile creates a file
        // but not its missing parent folders.
        for (const char* folder :
             {"repo/dists/bookworm-security/main/binary-amd64", "var/lib/dpkg",
              "var/lib/apt/lists/partial", "var/lib/apt/periodic", "var/cache/apt/archives/partial",
              "etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d"}) {
            EXPECT_TRUE(QDir().mkpath(m_dir.file(QString::fromLatin1(folder))));
        }
        // Makes one control stanza. The blank line at its end closes it, so stanzas can simply be
        // joined. A non-empty `extra` must end with a newline, or its last field would run into
        // Architecture.
        const auto package = [](const char* name, const char* version, const char* extra) {
            return QByteArray("Package: ") + name + "\nVersion: " + version + "\n" + extra +
                   "Architecture: amd64\nMaintainer: Test <t@example.test>\nDescription: test\n\n";
        };
        const char* installed = "Status: install ok installed\n";
        // Both packages are installed at 1.0, while the archive below offers demo-tool 2.0 and
        // calm-tool 1.0. That leaves exactly one upgrade, and calm-tool shows that an equal
        // version is not counted.
        write(u"var/lib/dpkg/status"_s,
              package("demo-tool", "1.0", installed) + package("calm-tool", "1.0", installed));
        write(u"repo/dists/bookworm-security/main/binary-amd64/Packages"_s,
              package("demo-tool", "2.0", "Filename: pool/demo-tool_2.0_amd64.deb\nSize: 1\n") +
                  package("calm-tool", "1.0", "Filename: pool/calm-tool_1.0_amd64.deb\nSize: 1\n"));
        write(u"repo/dists/bookworm-security/Release"_s,
              "Suite: bookworm-security\nCodename: bookworm-security\n"
              "Date: Fri, 18 Dec 2026 10:00:00 UTC\nArchitectures: amd64\nComponents: main\n");
        // The archive carries no signature, so the option in brackets is needed for apt to accept
        // it. The suite and component named here must match the dists folder written above.
        write(u"etc/apt/sources.list"_s, "deb [trusted=yes] file:" + QFile::encodeName(root) +
                                             "/repo bookworm-security main\n");
        // Dir moves apt's own folders below the temporary root. The status path is also named
        // outright, so that versions are compared with the two packages above and not with those
        // installed on the machine. The fixed architecture lets the amd64 stanzas match on other
        // hardware too.
        write(u"apt.conf"_s, "Dir \"" + QFile::encodeName(root) + "/\";\nDir::State::status \"" +
                                 QFile::encodeName(root) +
                                 "/var/lib/dpkg/status\";\nAPT::Architecture \"amd64\";\n"
                                 "APT::Architectures { \"amd64\"; };\n");
        // The environment belongs to the whole process and is inherited by the tools it starts,
        // which is how both update() and the probe reach this configuration. Two objects of this
        // class must therefore not be alive at once.
        qputenv("APT_CONFIG", QFile::encodeName(m_dir.file(u"apt.conf"_s)));
    }
    ~PrivateApt() { qunsetenv("APT_CONFIG"); }
    // The destructor clears the shared environment variable, so a copy going out of scope would
    // take the configuration away from the object still in use.
    PrivateApt(const PrivateApt&) = delete;
    PrivateApt& operator=(const PrivateApt&) = delete;

    /// apt-get update, as a person or apt's daily job runs it.
    bool update() const
    {
        QProcess apt;
        // Errors are merged into the normal output so that the failure message below shows what
        // apt complained about.
        apt.setProcessChannelMode(QProcess::MergedChannels);
        apt.start(u"/usr/bin/apt-get"_s, {u"-q"_s, u"update"_s});
        const bool done = apt.waitForFinished(60'000);
        EXPECT_TRUE(done && apt.exitCode() == 0) << apt.readAll().toStdString();
        // The exit code means something only once the process has finished, hence the check of
        // `done` first. The result is returned as well as recorded, so the caller can stop the
        // test.
        return done && apt.exitCode() == 0;
    }

    /// The probe of this apt, with this machine's apt tool and the stamps below the root.
    LiveSystemProbe probe() const
    {
        LiveStateReaders::Sources sources;
        sources.root = m_dir.path();
        sources.tools.apt = u"/usr/bin/apt"_s;
        LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
        settings.state = std::make_shared<LiveStateReaders>(sources);
        // Two places can date the last refresh: the stamp of the daily job and the folder of
        // downloaded lists. The stamp does not exist until the test writes it, so at first the
        // folder alone supplies the date.
        settings.updateStamps = {file(u"var/lib/apt/periodic/update-success-stamp"_s),
                                 file(u"var/lib/apt/lists"_s)};
        return LiveSystemProbe(settings);
    }

    QString file(const QString& relative) const { return m_dir.file(relative); }

    // Replaces the whole file, which the test uses to change the installed versions and to break
    // the configuration between two runs of the probe.
    void write(const QString& relative, const QByteArray& bytes) const
    {
        QFile out(m_dir.file(relative));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }

private:
    test::TempDir m_dir;
};

void setModified(const QString& path, const QDateTime& at)
{
    const std::int64_t ms = at.toMSecsSinceEpoch();
    // The first entry is the access time and the second the modification time. Milliseconds are
    // split into seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns.
    const timespec times[2] = {{ms / 1000, long(ms % 1000) * 1'000'000},
                               {ms / 1000, long(ms % 1000) * 1'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST(LiveSystemProbeTest, pendingUpdatesAreAptsSecurityUpdatesSinceItsLastRefresh)
{
    if (!QFileInfo::exists(u"/usr/bin/apt"_s) || !QFileInfo::exists(u"/usr/bin/apt-get"_s)) {
        GTEST_SKIP() << "apt is not installed";
    }
    PrivateApt apt;
    // The lists folder is empty until this has run, so without it apt would know of no newer
    // version and the count below could not be 1.
    ASSERT_TRUE(apt.update());
    const LiveSystemProbe probe = apt.probe();
    // apt runs for real: waited for on the event loop, under a limit far above its run time.
    const auto drive = [](LiveSystemProbe p) {
        // There are two levels of optional. The outer one is empty when the time limit passed, the
        // inner one when the probe answered "unknown". Both leave this helper as an empty value,
        // so the expectation is what tells a timeout apart.
        auto updates = test::finish(p.pendingUpdates({}), 90s);
        EXPECT_TRUE(updates) << "apt never answered";
        return updates.value_or(std::nullopt);
    };

    // The refresh itself dates the check: apt renews its lists.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-120);
    auto updates = drive(probe);
    ASSERT_TRUE(updates);
    // Only demo-tool counts, going from 1.0 to 2.0.
    EXPECT_EQ(updates->count, 1);
    ASSERT_TRUE(updates->lastCheck);
    EXPECT_GE(*updates->lastCheck, before);

    // apt's daily job stamps each refresh that succeeded; the newer of the two counts.
    const QDateTime stamped = QDateTime::fromSecsSinceEpoch(1'797'000'000, Qt::UTC);
    // The folder is made five days older than the stamp, so a probe that used the folder would
    // give a different date. The stamp is written before its time is set, because writing would
    // move the time to now.
    setModified(apt.file(u"var/lib/apt/lists"_s), stamped.addDays(-5));
    apt.write(u"var/lib/apt/periodic/update-success-stamp"_s, {});
    setModified(apt.file(u"var/lib/apt/periodic/update-success-stamp"_s), stamped);
    updates = drive(probe);
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->lastCheck, stamped);

    // Nothing upgradable: a count of 0, still with the check's date.
    apt.write(u"var/lib/dpkg/status"_s,
              "Package: demo-tool\nStatus: install ok installed\nVersion: 2.0\n"
              "Architecture: amd64\nMaintainer: Test <t@example.test>\nDescription: test\n\n");
    // The installed version is now the archive's 2.0. Neither dated path was touched, so the check
    // must still carry the stamp's time.
    updates = drive(probe);
    ASSERT_TRUE(updates);
    EXPECT_EQ(*updates, (PendingUpdates{0, stamped}));

    // apt that cannot read its configuration gives no list: unknown, not up to date.
    apt.write(u"apt.conf"_s, "Dir \"unterminated;\n");
    // This step breaks the configuration for every later apt run of this object, so it has to
    // follow the steps that need a working apt.
    EXPECT_FALSE(drive(probe));

    // No reader of apt at all: unknown.
    LiveSystemProbe::Settings none = LiveSystemProbe::Settings::standard();
    none.state = nullptr;
    EXPECT_FALSE(drive(LiveSystemProbe(none)));
}

// ---- Busiest process -------------------------------------------------------------------------

TEST(LiveSystemProbeTest, busiestProcessFromTheListing)
{
    struct Case
    {
        const char* name;
        QString output;
        std::optional<TopProcess> expected;
    };
    // A line reads as "percent name" or as "pid parent percent name". In `900 1 7.5 Web Content`
    // three numbers precede the name, so the third is the percentage, while in `7.5 Google Chrome
    // Helper` the first one is. The inputs with several readable lines are already sorted busiest
    // first.
    const Case cases[] = {
        {"leading blanks, the first line wins", u"   12.5 WindowServer\n  3.0 Finder\n"_s,
         TopProcess{u"WindowServer"_s, 12.5}},
        {"a number that does not read is skipped", u"12,5 Mail\nabc Finder\n 4.0 Dock\n"_s,
         TopProcess{u"Dock"_s, 4.0}},
        {"a name with blanks is kept whole", u"7.5 Google Chrome Helper \n"_s,
         TopProcess{u"Google Chrome Helper"_s, 7.5}},
        {"a line without a name or a blank is skipped", u"\n 9.0\n9.0   \t\n1.0 cat"_s,
         TopProcess{u"cat"_s, 1.0}},
        {"tabs are trimmed, the first blank separates", u"\t2.0 \tkworker/0:1-events\t\n"_s,
         TopProcess{u"kworker/0:1-events"_s, 2.0}},
        {"empty output", QString(), std::nullopt},
        {"this machine's form with pids", u"  812     1 97.2 cc1plus\n  77 1  3.0 Xorg\n"_s,
         TopProcess{u"cc1plus"_s, 97.2}},
        {"pids and a name with blanks", u"900 1 7.5 Web Content\n"_s,
         TopProcess{u"Web Content"_s, 7.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveSystemProbe::topProcessFromListing(c.output), c.expected);
    }
}

TEST(LiveSystemProbeTest, busiestProcessFromCapturedListings)
{
    // This machine's procps form reads; the BSD `ps axu` table has no line of the asked form.
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(QString::fromUtf8(
                  probeSample(u"processes/linux-procps-ps-pcpu-comm-sorted.txt"_s))),
              (TopProcess{u"cc1plus"_s, 97.2}));
    // Lines of that table start with a user name instead of a number, so each is skipped and the
    // result is empty rather than a misread process.
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(QString::fromUtf8(
                  probeSample(u"processes/macos-ps-axu-cpu-sorted-trimmed.txt"_s))),
              std::nullopt);
}

/// A probe whose `ps` is a shell script in `dir` with `body`.
LiveSystemProbe probeWithPs(const test::TempDir& dir, const QByteArray& body)
{
    // The script has a fixed name in `dir`, so a second call with the same folder replaces it. A
    // probe made earlier there would then run the new body.
    const QString path = dir.file(u"ps"_s);
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + body);
    // Closing first writes out the buffered text and leaves no handle open for writing, which
    // Linux would answer by refusing to execute the file.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
    settings.tools.ps = path;
    return LiveSystemProbe(settings);
}

TEST(LiveSystemProbeTest, busiestProcessLeavesOutThisProgramAndWhatItRuns)
{
    // 500 is this program; 510 a tool it runs, 511 that tool's child; 600 is someone else's.
    const QString listing = u"  500   1 99.0 Olvane\n"
                            u"  511 510 80.0 sh\n"
                            u"  510 500 60.0 ps\n"
                            u"  600   1 40.0 firefox-esr\n"
                            u"    1   0  1.0 systemd\n"_s;
    // With 500 as the own process, 510 drops out through its parent 500, and 511 through 510. The
    // child 511 is listed before its parent, so the chain cannot be resolved by reading the lines
    // once from top to bottom. 600 has parent 1 and is the first one left.
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(listing, 500),
              (TopProcess{u"firefox-esr"_s, 40.0}));
    // Seen from 600, process 500 is no descendant, so the top line stands. The next call gives no
    // own process and therefore filters nothing.
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(listing, 600),
              (TopProcess{u"Olvane"_s, 99.0}));
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(listing), (TopProcess{u"Olvane"_s, 99.0}));
    // When the filter removes the only line, the answer is empty; it does not fall back to the
    // process left out.
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(u"500 1 99.0 Olvane\n"_s, 500), std::nullopt);

    // The probe itself: its ps reports the test program and the script as the busiest.
    test::TempDir dir;
    // In the script `$PPID` is the test program that started it and `$$` is the script's own
    // shell. The lines at 99.0 and 50.0 thus carry live process numbers that the probe has to
    // recognise as its own, leaving the 3.0 line.
    LiveSystemProbe probe = probeWithPs(
        dir, "printf '%s 1 99.0 tests\\n%s %s 50.0 ps\\n7 1 3.0 init\\n' $PPID $$ $PPID\n");
    EXPECT_EQ(QCoro::waitFor(probe.topCPUProcess({})), (TopProcess{u"init"_s, 3.0}));
}

TEST(LiveSystemProbeTest, busiestProcessOfThisMachine)
{
    LiveSystemProbe probe;
    // The tool runs in real time: wait for it on the event loop.
    const auto top = QCoro::waitFor(probe.topCPUProcess({}));
    ASSERT_TRUE(top) << "procps ps gave no line that reads";
    EXPECT_FALSE(top->name.isEmpty());
    // On an idle machine the busiest process may show 0.0, so only a negative figure would be
    // wrong.
    EXPECT_GE(top->cpuPercent, 0.0);
}

TEST(LiveSystemProbeTest, busiestProcessNeedsAToolThatRunsAndSucceeds)
{
    test::TempDir dir;
    struct Case
    {
        const char* name;
        QByteArray script;
        std::optional<TopProcess> expected;
    };
    // The failing run prints a line that would read perfectly well. It must still give no result,
    // because output counts only when the tool exits with 0.
    const Case cases[] = {
        {"the tool's own listing", "printf '  12.5 WindowServer\\n  3.0 Finder\\n'\n",
         TopProcess{u"WindowServer"_s, 12.5}},
        {"a failing run", "printf '12.5 WindowServer\\n'; exit 1\n", std::nullopt},
        {"no output", "exit 0\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSystemProbe probe = probeWithPs(dir, c.script);
        EXPECT_EQ(QCoro::waitFor(probe.topCPUProcess({})), c.expected);
    }

    LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
    // Nothing was written under this name, so here the process cannot even start, unlike the
    // script that starts and exits with 1.
    settings.tools.ps = dir.file(u"missing-ps"_s);
    LiveSystemProbe missing(settings);
    EXPECT_FALSE(QCoro::waitFor(missing.topCPUProcess({})));
}

// ---- Crash reports ---------------------------------------------------------------------------

TEST(LiveSystemProbeTest, appNameFromTheReportFileName)
{
    struct Case
    {
        QString file;
        std::optional<QString> expected;
    };
    // The name is what stands before the first "-date-time" group, so a second stamp after it
    // changes nothing: `Mail-2025-03-14-101500-2025-03-15-090000.crash` gives Mail. An empty name,
    // an underscore in place of the hyphen, or a date without a time gives no result.
    const Case cases[] = {
        {u"Safari-2025-03-14-101500.ips"_s, u"Safari"_s},
        {u"Photo Booth (Beta)-2025-03-14-101500.ips"_s, u"Photo Booth (Beta)"_s},
        {u"Mail-2025-03-14-101500-2025-03-15-090000.crash"_s, u"Mail"_s},
        {u"-2025-03-14-101500.ips"_s, std::nullopt},
        {u"Safari_2025-03-14-101500.ips"_s, std::nullopt},
        {u"Safari-2025-03-14.ips"_s, std::nullopt},
        {u"Safari.ips"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(LiveSystemProbe::appName(c.file), c.expected);
    }
}

/// A journal and a crash folder under test, with times relative to the clock.
class SystemProbeCrashesTest : public ::testing::Test
{
protected:
    // Passing false points the probe at a folder that was never created, which stands for a crash
    // folder that cannot be read.
    LiveSystemProbe probe(bool folder = true) const
    {
        LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
        settings.crashes = {std::make_shared<JournalLogStore>(m_journal.path()),
                            folder ? m_crash.path() : m_crash.file(u"missing"_s)};
        // The settings want a mutable clock, but this method is const, hence the cast. The probe
        // keeps a pointer into the fixture, so it must not outlive the test.
        settings.clock = const_cast<test::FakeClock*>(&m_clock);
        return LiveSystemProbe(settings);
    }

    // Gives microseconds since the epoch, the unit of the journal's times. The clock supplies
    // milliseconds, which are multiplied by 1000 before the age is taken off; an age of 1h
    // subtracts 3,600,000,000.
    std::int64_t ago(Duration age) const
    {
        return m_clock.wallNow().toMSecsSinceEpoch() * 1000 -
               std::chrono::duration_cast<std::chrono::microseconds>(age).count();
    }

    test::JournalRecord coredump(Duration age, const QByteArray& exe, int pid, int signal,
                                 const QByteArray& message = "dumped core")
    {
        // The record is dated one second after the crash, while COREDUMP_TIMESTAMP below holds the
        // crash itself, so the two times can be told apart.
        test::JournalRecord record{ago(age) + 1'000'000, {}};
        record.with("_TRANSPORT", "journal")
            .with("MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1")
            .with("COREDUMP_EXE", exe)
            .with("COREDUMP_COMM", exe.mid(exe.lastIndexOf('/') + 1).left(15))
            .with("COREDUMP_PID", QByteArray::number(pid))
            .with("COREDUMP_SIGNAL", QByteArray::number(signal))
            .with("COREDUMP_TIMESTAMP", QByteArray::number(ago(age)))
            .with("MESSAGE", message);
        return record;
    }

    // Unlike coredump(), this record has no separate fields for the program and its process
    // number; both have to be read out of the message text.
    test::JournalRecord segfault(Duration age, const QByteArray& line)
    {
        test::JournalRecord record{ago(age), {}};
        record.with("_TRANSPORT", "kernel")
            .with("SYSLOG_IDENTIFIER", "kernel")
            .with("MESSAGE", line);
        return record;
    }

    test::FakeClock m_clock;
    test::TempDir m_journal;
    test::TempDir m_crash;
};

TEST_F(SystemProbeCrashesTest, countsAndSummarisesTheJournalsCrashes)
{
    ASSERT_TRUE(QDir().mkpath(m_crash.path()));
    const QByteArray trace = "Process 4242 (frobnicator) of user 1000 dumped core.\n\n"
                             "Stack trace of thread 4242:\n"
                             "#0  0x00007f3c2b2a8e2c raise (libc.so.6 + 0x3bfb2)\n"
                             "#1  0x00005612a0b01131 frob_widget (/usr/bin/frobnicator + 0x1131)\n"
                             "#2  0x00007f3c2b7000aa n/a (libgizmo.so.2 + 0xaa)\n"
                             "#3  0x00007f3c2b7000bb gizmo_run (libgizmo.so.2 + 0xbb)\n";
    ASSERT_TRUE(test::writeJournal(
        m_journal.path(),
        {coredump(25h, "/usr/bin/frobnicator", 10, 11), coredump(3h, "/usr/bin/frobnicator", 20, 6),
         segfault(2h, "Web Content[777]: segfault at 8 ip 0 sp 0 error 4 in libxul.so[7f00+50]"),
         // As this computer's kernel wrote it for a program that read address 0.
         segfault(150min, "null-reader[27735]: segfault at 0 ip 000055b7e6479139 sp "
                          "00007ffc57a3f6d0 error 4 in null-reader[1139,55b7e6479000+1000] "
                          "likely on CPU 7 (core 7, socket 0)"),
         segfault(1h, "frobnicator[4242]: segfault at 0 ip 0 sp 0 error 6 in "
                      "frobnicator[5612a0b00000+2000]"),
         coredump(1h, "/usr/bin/frobnicator", 4242, 11, trace)}));

    LiveSystemProbe p = probe();
    const auto counts = test::drive(m_clock, p.recentCrashes(24h, {}));
    // The frobnicator crash 25 hours ago is outside the window. The one 3 hours ago counts, and
    // the segfault line and core dump of process 4242 describe a single crash, which makes 2 and
    // not 3. The other two programs appear only in kernel lines and count once each.
    EXPECT_EQ(counts, (QMap<QString, std::int64_t>{
                          {u"frobnicator"_s, 2}, {u"Web Content"_s, 1}, {u"null-reader"_s, 1}}));
    const auto latest = test::drive(m_clock, p.latestCrash(24h, {}));
    ASSERT_TRUE(latest);
    // Signal 11 becomes SIGSEGV. Of the four frames, `raise` from libc is left out, and the frame
    // whose function is "n/a" keeps only its library name.
    EXPECT_EQ(*latest, (CrashReportSummary{u"frobnicator"_s,
                                           std::nullopt,
                                           std::nullopt,
                                           u"SIGSEGV"_s,
                                           {u"frobnicator: frob_widget"_s, u"libgizmo.so.2"_s,
                                            u"libgizmo.so.2: gizmo_run"_s},
                                           {},
                                           std::nullopt}));
    // At 90 minutes the crashes of 2 hours, 150 minutes and 3 hours ago all drop out, and only
    // process 4242 remains.
    EXPECT_EQ(test::drive(m_clock, p.recentCrashes(90min, {})),
              (QMap<QString, std::int64_t>{{u"frobnicator"_s, 1}}));
}

TEST_F(SystemProbeCrashesTest, unreadableRecordsAreUnknownNotNoCrashes)
{
    // No journal file and no crash folder: nothing was measured.
    LiveSystemProbe unreadable = probe(/*folder=*/false);
    EXPECT_EQ(test::drive(m_clock, unreadable.recentCrashes(24h, {})), std::nullopt);
    EXPECT_FALSE(test::drive(m_clock, unreadable.latestCrash(24h, {})));

    // A crash folder that can be read and holds nothing: no crashes.
    ASSERT_TRUE(QDir().mkpath(m_crash.path()));
    LiveSystemProbe readable = probe();
    // The journal still has no file here, so one readable source is enough to turn "unknown" into
    // an empty map.
    EXPECT_EQ(test::drive(m_clock, readable.recentCrashes(24h, {})),
              (QMap<QString, std::int64_t>()));

    EXPECT_TRUE(
        LiveSystemProbe::Settings::standard().crashes.crashFolder.endsWith(u"/var/crash"_s));
}

} // namespace
} // namespace olvane
