// Tests of LiveSystemProbe against this machine's own figures, property-list files, process
// listings and a planted crash-report folder.
#include "app/probes/LiveSystemProbe.h"

#include "app/probes/CrashReportParser.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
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
    ASSERT_EQ(statvfs("/", &info), 0);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->totalBytes, std::int64_t(info.f_blocks) * std::int64_t(info.f_frsize));
    // Other tests write while this one runs: the free space may move a little, never by much.
    const std::int64_t userFree = std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
    EXPECT_NEAR(double(volume->availableBytes), double(userFree), 256.0 * 1024 * 1024);
    // The blocks reserved for root are not available to the user.
    EXPECT_LE(volume->availableBytes,
              std::int64_t(info.f_bfree) * std::int64_t(info.f_frsize) + 256 * 1024 * 1024);

    LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
    settings.volumePath = u"/no/such/volume"_s;
    EXPECT_FALSE(test::drive(clock, LiveSystemProbe(settings).bootVolume({})));
}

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
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"_s +
            dictBody + u"</dict>\n</plist>\n"_s)
        .toUtf8();
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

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

TEST(LiveSystemProbeTest, pendingUpdatesReadTheSettingsFile)
{
    test::FakeClock clock;
    test::TempDir dir;
    LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
    settings.updatePreferencesPath = dir.file(u"com.apple.SoftwareUpdate.plist"_s);
    LiveSystemProbe probe(settings);
    // This machine has no such file: the "unknown" answer.
    EXPECT_FALSE(test::drive(clock, probe.pendingUpdates({})));

    QFile file(settings.updatePreferencesPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::fixture(u"plist/softwareupdate-3-recommended-10.15.7.binary.plist"_s));
    file.close();
    const auto updates = test::drive(clock, probe.pendingUpdates({}));
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->count, 3);

    EXPECT_TRUE(LiveSystemProbe::Settings::standard().updatePreferencesPath.endsWith(
        u"/Library/Preferences/com.apple.SoftwareUpdate.plist"_s));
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
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(QString::fromUtf8(
                  probeSample(u"processes/macos-ps-axu-cpu-sorted-trimmed.txt"_s))),
              std::nullopt);
}

/// A probe whose `ps` is a shell script in `dir` with `body`.
LiveSystemProbe probeWithPs(const test::TempDir& dir, const QByteArray& body)
{
    const QString path = dir.file(u"ps"_s);
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + body);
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
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(listing, 500),
              (TopProcess{u"firefox-esr"_s, 40.0}));
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(listing, 600),
              (TopProcess{u"Olvane"_s, 99.0}));
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(listing), (TopProcess{u"Olvane"_s, 99.0}));
    EXPECT_EQ(LiveSystemProbe::topProcessFromListing(u"500 1 99.0 Olvane\n"_s, 500), std::nullopt);

    // The probe itself: its ps reports the test program and the script as the busiest.
    test::TempDir dir;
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

/// A plain-text report of `app` that the parser reads, at least `size` bytes when given.
QByteArray textReport(const QString& app, qsizetype size = 0)
{
    QByteArray report =
        "Process:               " + app.toUtf8() +
        " [4242]\n"
        "Path:                  /Applications/" +
        app.toUtf8() + ".app/Contents/MacOS/" + app.toUtf8() +
        "\n"
        "Version:               1.0 (1)\n"
        "OS Version:            macOS 14.5 (23F79)\n"
        "Exception Type:        EXC_CRASH (SIGABRT)\n\n"
        "Thread 0 Crashed:\n"
        "0   libsystem_kernel.dylib        0x00007ff80c0a61e2 __pthread_kill + 10\n";
    if (size > report.size()) {
        report.append(QByteArray(size - report.size(), '\n'));
    }
    return report;
}

/// A JSON report of `app`, padded with blanks after the body to exactly `size` bytes when given.
QByteArray ipsReport(const QString& app, qsizetype size = 0)
{
    QByteArray report = "{\"app_name\":\"" + app.toUtf8() +
                        "\",\"bug_type\":\"309\"}\n"
                        "{\"procName\":\"" +
                        app.toUtf8() + "\",\"exception\":{\"type\":\"EXC_CRASH\"}}";
    if (size > report.size()) {
        report.append(QByteArray(size - report.size(), ' '));
    }
    return report;
}

/// A crash folder under test: report files with modification times relative to the clock.
class CrashFolderTest : public ::testing::Test
{
protected:
    LiveSystemProbe probe() const
    {
        LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
        settings.crashReportsFolder = m_dir.path();
        settings.clock = const_cast<test::FakeClock*>(&m_clock);
        return LiveSystemProbe(settings);
    }

    /// Writes `bytes` as `name`, modified `age` before the clock's now.
    void write(const QString& name, const QByteArray& bytes, Duration age)
    {
        const QString path = m_dir.file(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        setAge(path, age);
    }

    void setAge(const QString& path, Duration age, int flags = 0)
    {
        const std::int64_t ns = m_clock.wallNow().toMSecsSinceEpoch() * 1'000'000 - age.count();
        const timespec times[2] = {{ns / 1'000'000'000, long(ns % 1'000'000'000)},
                                   {ns / 1'000'000'000, long(ns % 1'000'000'000)}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, flags), 0);
    }

    QMap<QString, std::int64_t> recent(Duration within)
    {
        auto p = probe();
        return test::drive(m_clock, p.recentCrashes(within, {}));
    }

    std::optional<CrashReportSummary> latest(Duration within)
    {
        auto p = probe();
        return test::drive(m_clock, p.latestCrash(within, {}));
    }

    test::TempDir m_dir;
    test::FakeClock m_clock;
};

TEST_F(CrashFolderTest, countsReportsInTheWindowByApp)
{
    write(u"Mail-2025-03-01-090000.ips"_s, "x", 10min);
    write(u"Mail-2025-03-01-091000.crash"_s, "x", 20min);
    write(u"Safari-2025-03-01-092000.ips"_s, "x", 1h);
    // Exactly at the cut-off counts; one second older does not.
    write(u"Notes-2025-02-28-092000.ips"_s, "x", 24h);
    write(u"Maps-2025-02-28-091959.ips"_s, "x", 24h + 1s);
    // Extensions are compared exactly; hidden files and unnamed reports do not count.
    write(u"Xcode-2025-03-01-090000.IPS"_s, "x", 1min);
    write(u"Xcode-2025-03-01-090000.txt"_s, "x", 1min);
    write(u".Xcode-2025-03-01-090000.ips"_s, "x", 1min);
    write(u"Xcode.ips"_s, "x", 1min);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"Folder-2025-03-01-090000.ips"_s));

    const QMap<QString, std::int64_t> expected{{u"Mail"_s, 2}, {u"Safari"_s, 1}, {u"Notes"_s, 1}};
    EXPECT_EQ(recent(24h), expected);
    EXPECT_EQ(recent(30min), (QMap<QString, std::int64_t>{{u"Mail"_s, 2}}));
}

TEST_F(CrashFolderTest, latestIsTheNewestReportThatParses)
{
    write(u"Mail-2025-03-01-090000.crash"_s, textReport(u"Mail"_s), 2h);
    write(u"Safari-2025-03-01-091000.crash"_s, textReport(u"Safari"_s), 1h);
    write(u"Notes-2025-03-01-092000.crash"_s, "not a report", 10min);
    write(u"Maps-2025-03-01-092500.crash"_s, textReport(u"Maps"_s), 5h);

    const auto summary = latest(3h);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->app, u"Safari"_s);
    EXPECT_EQ(summary->exceptionType, u"EXC_CRASH (SIGABRT)"_s);
    EXPECT_FALSE(latest(30min));
}

TEST_F(CrashFolderTest, latestTriesOnlyTheFiveNewest)
{
    const qsizetype tooLarge = CrashReportParser::maxFileBytes + 1;
    write(u"A-2025-03-01-090000.ips"_s, ipsReport(u"A"_s, tooLarge), 1min);
    write(u"B-2025-03-01-090000.crash"_s, "garbage", 2min);
    write(u"C-2025-03-01-090000.ips"_s, ipsReport(u"C"_s, tooLarge), 3min);
    write(u"D-2025-03-01-090000.crash"_s, "garbage", 4min);
    write(u"E-2025-03-01-090000.crash"_s, "garbage", 5min);
    write(u"F-2025-03-01-090000.crash"_s, textReport(u"F"_s), 6min);
    EXPECT_FALSE(latest(1h));
}

TEST_F(CrashFolderTest, sizeCapAndEncoding)
{
    // Exactly the cap is read; a byte more is skipped, as is text that is not UTF-8.
    write(u"Exact-2025-03-01-090000.ips"_s, ipsReport(u"Exact"_s, CrashReportParser::maxFileBytes),
          3min);
    QByteArray invalid = textReport(u"Broken"_s);
    invalid.insert(30, "\xC3\x28");
    write(u"Broken-2025-03-01-090000.crash"_s, invalid, 2min);
    write(u"Large-2025-03-01-090000.ips"_s,
          ipsReport(u"Large"_s, CrashReportParser::maxFileBytes + 1), 1min);

    const auto summary = latest(1h);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->app, u"Exact"_s);
    EXPECT_EQ(summary->exceptionType, u"EXC_CRASH"_s);
}

TEST_F(CrashFolderTest, plantedLinksAndFifosAreNeitherFollowedNorOpened)
{
    test::TempDir elsewhere;
    const QString outside = elsewhere.file(u"report.crash"_s);
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(textReport(u"Outside"_s));
    }
    write(u"Inside-2025-03-01-090000.crash"_s, textReport(u"Inside"_s), 30min);

    const QString link = m_dir.file(u"Outside-2025-03-01-090000.crash"_s);
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()),
              0);
    setAge(link, 1min, AT_SYMLINK_NOFOLLOW);
    setAge(outside, 1min);
    const QString fifo = m_dir.file(u"Fifo-2025-03-01-090000.crash"_s);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    setAge(fifo, 1min);

    EXPECT_EQ(recent(1h), (QMap<QString, std::int64_t>{{u"Inside"_s, 1}}));
    const auto summary = latest(1h);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->app, u"Inside"_s);
}

TEST_F(CrashFolderTest, aMissingFolderHasNoReports)
{
    LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
    settings.crashReportsFolder = m_dir.file(u"missing"_s);
    settings.clock = &m_clock;
    LiveSystemProbe missing(settings);
    EXPECT_TRUE(test::drive(m_clock, missing.recentCrashes(24h, {})).isEmpty());
    EXPECT_FALSE(test::drive(m_clock, missing.latestCrash(24h, {})));
    EXPECT_TRUE(LiveSystemProbe::Settings::standard().crashReportsFolder.endsWith(
        u"/Library/Logs/DiagnosticReports"_s));
}

} // namespace
} // namespace olvane
