// The system and peripheral checks over fake device data: statuses and evidence at the
// boundaries, the order of device calls, and what an unreadable device gives.
#include "app/diagnostics/checks/SystemChecks.h"

#include "app/diagnostics/checks/CheckID.h"
#include "app/diagnostics/checks/CheckRunner.h"
#include "tests/app/diagnostics/DeviceTestText.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSystemProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::describe;
using test::drive;
using test::FakeClock;

constexpr std::int64_t kGB = 1'000'000'000;

// Builds an expected outcome. Leaving the evidence out stands for a check that read nothing, which
// is how the unreadable cases expect unknown with no keys at all.
CheckOutcome outcome(CheckStatus status, Evidence evidence = {})
{
    return CheckOutcome(status, std::move(evidence));
}

/// Runs one check's body against the given earlier results, in virtual time.
struct SystemFixture
{
    // The updates check also gets a pointer to this clock, so the check and the loop that drives
    // it agree on the time.
    FakeClock clock;
    // The fakes are held by shared pointer because the factories take them that way. The test
    // keeps its own handle, so it can set readings before the run and look at the recorded calls
    // afterwards.
    std::shared_ptr<test::FakeSystemProbe> probe = std::make_shared<test::FakeSystemProbe>();
    std::shared_ptr<test::FakePrintCapabilities> print =
        std::make_shared<test::FakePrintCapabilities>();
    std::shared_ptr<test::FakeAudioCapabilities> audio =
        std::make_shared<test::FakeAudioCapabilities>();
    std::shared_ptr<test::FakeBluetoothCapabilities> bluetooth =
        std::make_shared<test::FakeBluetoothCapabilities>();

    // Calls the check's body directly, without CheckRunner, so dependsOn brings nothing in here: a
    // check that looks at another's result sees only what the test passes as earlier. The check is
    // a temporary in the callers and lives until the full expression ends, which covers the whole
    // drive.
    CheckOutcome run(const DiagnosticCheck& check, CheckResults earlier = {})
    {
        return drive(clock, check.body(CheckContext(std::move(earlier))));
    }
};

// Pins the metadata the factories attach to each check. Only print.queue names a dependency, and
// its string must equal the id of the printers check for the runner to order the two.
TEST(SystemChecks, FactoriesDescribeTheirChecks)
{
    // Declared before the table because one check is given the address of its clock. Locals are
    // destroyed in reverse order, so the clock outlives the checks.
    SystemFixture f;
    struct Case
    {
        DiagnosticCheck check;
        QString id;
        ModuleID module;
        Duration timeout;
        QList<QString> dependsOn;
        QString summary;
    };
    const Case cases[] = {
        {SystemChecks::storage(f.probe),
         u"storage.free_space"_s,
         ModuleID::storage,
         2s,
         {},
         u"Free space on the startup disk"_s},
        {SystemChecks::updates(f.probe, &f.clock),
         u"system.updates"_s,
         ModuleID::system,
         10s,
         {},
         u"Are system updates waiting to install?"_s},
        {SystemChecks::uptime(f.probe),
         u"system.uptime"_s,
         ModuleID::system,
         1s,
         {},
         u"How long since the computer was restarted"_s},
        {SystemChecks::topCPU(f.probe),
         u"process.top_cpu"_s,
         ModuleID::process,
         3s,
         {},
         u"Is one process using most of the CPU?"_s},
        {SystemChecks::crashReports(f.probe),
         u"process.crash_reports"_s,
         ModuleID::process,
         2s,
         {},
         u"Have apps crashed in the last day?"_s},
        {PeripheralChecks::printers(f.print),
         u"print.printers"_s,
         ModuleID::print,
         6s,
         {},
         u"Are the computer's printers ready?"_s},
        {PeripheralChecks::queue(f.print),
         u"print.queue"_s,
         ModuleID::print,
         6s,
         {u"print.printers"_s},
         u"Are print jobs stuck in the queue?"_s},
        {PeripheralChecks::audio(f.audio),
         u"audio.output"_s,
         ModuleID::audio,
         2s,
         {},
         u"Sound output device, mute and volume"_s},
        {PeripheralChecks::bluetooth(f.bluetooth),
         u"bluetooth.audio_devices"_s,
         ModuleID::bluetooth,
         3s,
         {},
         u"Paired Bluetooth audio devices and whether they're connected"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(c.check.id, c.id);
        EXPECT_EQ(c.check.module, c.module);
        // Risk is not a column of the table because the same value is required of each check here.
        // A new check with another risk would need its own column.
        EXPECT_EQ(c.check.risk, CheckRisk::readOnly);
        EXPECT_EQ(c.check.timeout, c.timeout);
        EXPECT_EQ(c.check.dependsOn, c.dependsOn);
        EXPECT_EQ(c.check.summary, c.summary);
    }
}

// Status depends on both bytes and percent, so the same free space can be judged differently: 5 GB
// of 500 is 1 percent and fails, while 5 GB of 100 is 5 percent and only warns. Passing needs at
// least 30 GiB free, and a large disk below a tenth still warns.
TEST(SystemChecks, StorageJudgesFreeSpaceInBytesAndPercent)
{
    struct Case
    {
        const char* name;
        // Holds the total first and the free bytes second. An empty optional means the volume
        // could not be read.
        std::optional<VolumeStatus> volume;
        CheckOutcome expected;
    };
    // Free gigabytes stay fractional while the total and the percentage are whole numbers. One
    // byte under 5 GB therefore shows as 4.999999999, but a total one byte under 1000 GB is cut to
    // 999.
    const auto measured = [](CheckStatus status, double freeGB, std::int64_t totalGB,
                             std::int64_t freePct) {
        return outcome(
            status, {{u"free_gb"_s, freeGB}, {u"total_gb"_s, totalGB}, {u"free_pct"_s, freePct}});
    };
    // The percentage is rounded to the nearest whole number, halves up: 150 of 2000 GB is 7.5 and
    // shows as 8. The failure limit lies between the last two percentage cases, 2.4 showing as 2
    // and failing, 2.5 showing as 3 and warning. A total of zero or less gives unknown, since no
    // percentage can be formed from it.
    const Case cases[] = {
        {"one byte below 5 GB fails", VolumeStatus{500 * kGB, 5 * kGB - 1},
         measured(CheckStatus::fail, 4.999999999, 500, 1)},
        {"exactly 5 GB still fails at 1 percent", VolumeStatus{500 * kGB, 5 * kGB},
         measured(CheckStatus::fail, 5.0, 500, 1)},
        {"5 GB of 100 warns below 30 GiB", VolumeStatus{100 * kGB, 5 * kGB},
         measured(CheckStatus::warn, 5.0, 100, 5)},
        {"one byte below 30 GiB warns", VolumeStatus{100 * kGB, SystemChecks::diskLowBytes - 1},
         measured(CheckStatus::warn, 32.212254719, 100, 32)},
        {"exactly 30 GiB passes", VolumeStatus{100 * kGB, SystemChecks::diskLowBytes},
         measured(CheckStatus::pass, 32.21225472, 100, 32)},
        {"below a tenth warns on a large disk; 7.5 percent rounds up",
         VolumeStatus{2000 * kGB, 150 * kGB}, measured(CheckStatus::warn, 150.0, 2000, 8)},
        {"2.4 percent fails however many bytes are free",
         VolumeStatus{1'000'000 * kGB, 24'000 * kGB},
         measured(CheckStatus::fail, 24000.0, 1'000'000, 2)},
        {"2.5 percent rounds to 3 and only warns", VolumeStatus{1'000'000 * kGB, 25'000 * kGB},
         measured(CheckStatus::warn, 25000.0, 1'000'000, 3)},
        {"total gigabytes are truncated", VolumeStatus{1000 * kGB - 1, 500 * kGB},
         measured(CheckStatus::pass, 500.0, 999, 50)},
        {"no volume", std::nullopt, outcome(CheckStatus::unknown)},
        {"a total of zero", VolumeStatus{0, 10 * kGB}, outcome(CheckStatus::unknown)},
        {"a negative total", VolumeStatus{-1, 10 * kGB}, outcome(CheckStatus::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps readings and recorded calls from carrying over into
        // the next one.
        SystemFixture f;
        f.probe->volume = c.volume;
        EXPECT_EQ(describe(f.run(SystemChecks::storage(f.probe))), describe(c.expected));
    }
}

// The status follows the number of waiting updates; the age of the last check is evidence only. If
// there never was a check, the days key is left out rather than written as 0, which would read as
// checked today.
TEST(SystemChecks, UpdatesCountWaitingUpdatesAndWholeDaysSinceTheLastCheck)
{
    struct Case
    {
        const char* name;
        std::optional<PendingUpdates> updates;
        CheckOutcome expected;
    };
    // Taken from a separate clock, so the ages hold only while a new FakeClock starts at the same
    // wall time and the run does not advance it before the check reads it. The case one second
    // short of two days is the tight one: 172,799 seconds is 1 day, and one second more would make
    // it 2.
    const QDateTime now = FakeClock().wallNow();
    // Ages are cut to whole days, not rounded: 36 hours is 1.5 days and counts as 1. A date an
    // hour ahead, as after a clock change, gives 0 and not a negative age.
    const Case cases[] = {
        {"none waiting, checked 36 hours ago", PendingUpdates{0, now.addSecs(-36 * 3600)},
         outcome(CheckStatus::pass, {{u"pending"_s, 0}, {u"days_since_check"_s, 1}})},
        {"one second short of two days", PendingUpdates{0, now.addSecs(-2 * 86400 + 1)},
         outcome(CheckStatus::pass, {{u"pending"_s, 0}, {u"days_since_check"_s, 1}})},
        {"two waiting, never checked", PendingUpdates{2, std::nullopt},
         outcome(CheckStatus::warn, {{u"pending"_s, 2}})},
        {"a check dated an hour ahead counts as today", PendingUpdates{1, now.addSecs(3600)},
         outcome(CheckStatus::warn, {{u"pending"_s, 1}, {u"days_since_check"_s, 0}})},
        {"unreadable", std::nullopt, outcome(CheckStatus::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.probe->updates = c.updates;
        EXPECT_EQ(describe(f.run(SystemChecks::updates(f.probe, &f.clock))), describe(c.expected));
    }
}

// The limit is compared with the raw seconds, not the rounded days. 345,600 seconds is exactly 4
// days and passes; 345,601 still shows as 4.0 but warns.
TEST(SystemChecks, UptimeWarnsOnlyAfterMoreThanFourDays)
{
    struct Case
    {
        double seconds;
        CheckOutcome expected;
    };
    // Days are shown to one decimal with halves rounded up: 194,400 / 86,400 is 2.25 and shows as
    // 2.3. Zero seconds is a valid reading for a machine just started, not an unreadable one.
    const Case cases[] = {
        {345'600, outcome(CheckStatus::pass, {{u"uptime_days"_s, 4.0}})},
        {345'601, outcome(CheckStatus::warn, {{u"uptime_days"_s, 4.0}})},
        {129'600, outcome(CheckStatus::pass, {{u"uptime_days"_s, 1.5}})},
        {0, outcome(CheckStatus::pass, {{u"uptime_days"_s, 0.0}})},
        {194'400, outcome(CheckStatus::pass, {{u"uptime_days"_s, 2.3}})},
        {30 * 86'400, outcome(CheckStatus::warn, {{u"uptime_days"_s, 30.0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        SystemFixture f;
        f.probe->uptimeSeconds = c.seconds;
        EXPECT_EQ(describe(f.run(SystemChecks::uptime(f.probe))), describe(c.expected));
    }
}

// The warning limit applies to the unrounded share, so 79.6 passes although its evidence says 80,
// the same number that 80.0 shows when it warns. Judging the rounded value would turn the first
// case into a warning.
TEST(SystemChecks, TopCPUWarnsFromEightyPercentExceptForTheKernel)
{
    struct Case
    {
        const char* name;
        std::optional<TopProcess> top;
        CheckOutcome expected;
    };
    // A share may exceed 100, as the 250 for kernel_task shows, so large values alone are not
    // rejected. NaN and 1e300 are, because neither can be turned into the 64-bit integer that
    // cpu_pct holds. The exemption for kernel_task compares the whole name, so kernel_task2 warns
    // at 90.
    const Case cases[] = {
        {"kernel_task never warns", TopProcess{u"kernel_task"_s, 250.0},
         outcome(CheckStatus::pass, {{u"process"_s, u"kernel_task"_s}, {u"cpu_pct"_s, 250}})},
        {"79.6 shows as 80 but passes", TopProcess{u"Safari"_s, 79.6},
         outcome(CheckStatus::pass, {{u"process"_s, u"Safari"_s}, {u"cpu_pct"_s, 80}})},
        {"80.0 warns", TopProcess{u"Safari"_s, 80.0},
         outcome(CheckStatus::warn, {{u"process"_s, u"Safari"_s}, {u"cpu_pct"_s, 80}})},
        {"halves round away from zero", TopProcess{u"mds"_s, 12.5},
         outcome(CheckStatus::pass, {{u"process"_s, u"mds"_s}, {u"cpu_pct"_s, 13}})},
        {"a name that only resembles the kernel's warns", TopProcess{u"kernel_task2"_s, 90.0},
         outcome(CheckStatus::warn, {{u"process"_s, u"kernel_task2"_s}, {u"cpu_pct"_s, 90}})},
        {"unreadable", std::nullopt, outcome(CheckStatus::unknown)},
        {"a share that is no number", TopProcess{u"Safari"_s, std::nan("")},
         outcome(CheckStatus::unknown)},
        {"a share too large to count", TopProcess{u"Safari"_s, 1e300},
         outcome(CheckStatus::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.probe->topProcess = c.top;
        EXPECT_EQ(describe(f.run(SystemChecks::topCPU(f.probe))), describe(c.expected));
    }
}

// A report with each field filled, differing only in the app name. The initializers go by
// position: app, version, system, exception, frames, plugins, suspect. Reordering the struct's
// fields would put these values under the wrong evidence keys.
CrashReportSummary fullReport(const QString& app)
{
    return CrashReportSummary{app,
                              u"17.4"_s,
                              u"macOS 14.5 (23F79)"_s,
                              u"EXC_BAD_ACCESS (SIGSEGV)"_s,
                              {u"Grammarly: hook"_s, u"libsystem_kernel.dylib: __pthread_kill"_s},
                              {u"Grammarly"_s, u"1Password"_s},
                              u"Grammarly"_s};
}

// The check reads two sources in turn: the counts per app decide the status, and the newest report
// only adds evidence. A missing report therefore still warns when there are crashes, while missing
// counts give unknown whatever the report says.
TEST(SystemChecks, CrashReportsRankAppsAndAddTheNewestReport)
{
    struct Case
    {
        const char* name;
        std::optional<QMap<QString, std::int64_t>> counts;
        // Also filled in the cases where the check must not ask for it, so that a needless read
        // would show up in the call list.
        std::optional<CrashReportSummary> latest;
        CheckOutcome expected;
        QStringList calls;
    };
    // The total covers all four apps, 2 + 2 + 5 + 1 = 10, though just three are named. Safari
    // leads with 5, Mail and Notes tie at 2 and go by name, and Zoom drops off the end.
    const QMap<QString, std::int64_t> four = {
        {u"Mail"_s, 2}, {u"Notes"_s, 2}, {u"Safari"_s, 5}, {u"Zoom"_s, 1}};
    const QStringList both = {u"recentCrashes"_s, u"latestCrash"_s};
    // latest_app_crashes is looked up in the counts by the report's app: Safari gives 5. Finder
    // has a report but no entry in the counts, so the key is left out instead of being written as
    // 0.
    const Case cases[] = {
        {"most crashes first, ties by name, three at most", four, std::nullopt,
         outcome(CheckStatus::warn,
                 {{u"crashes"_s, 10}, {u"processes"_s, u"Safari, Mail, Notes"_s}}),
         both},
        {"no crashes pass without asking for the newest report",
         QMap<QString, std::int64_t>(),
         fullReport(u"Mail"_s),
         outcome(CheckStatus::pass, {{u"crashes"_s, 0}}),
         {u"recentCrashes"_s}},
        {"the newest report adds its evidence and its app's count", four, fullReport(u"Safari"_s),
         outcome(
             CheckStatus::warn,
             {{u"crashes"_s, 10},
              {u"processes"_s, u"Safari, Mail, Notes"_s},
              {u"latest_app"_s, u"Safari"_s},
              {u"latest_app_crashes"_s, 5},
              {u"latest_version"_s, u"17.4"_s},
              {u"latest_os"_s, u"macOS 14.5 (23F79)"_s},
              {u"latest_exception"_s, u"EXC_BAD_ACCESS (SIGSEGV)"_s},
              {u"latest_frames"_s, u"Grammarly: hook | libsystem_kernel.dylib: __pthread_kill"_s},
              {u"latest_plugins"_s, u"Grammarly, 1Password"_s},
              {u"latest_suspect"_s, u"Grammarly"_s}}),
         both},
        {"unreadable crash records are unknown, never no crashes",
         std::nullopt,
         fullReport(u"Mail"_s),
         outcome(CheckStatus::unknown),
         {u"recentCrashes"_s}},
        {"a newest report of an app not counted has no app count",
         QMap<QString, std::int64_t>{{u"Mail"_s, 1}},
         CrashReportSummary{u"Finder"_s, {}, {}, {}, {}, {}, {}},
         outcome(CheckStatus::warn,
                 {{u"crashes"_s, 1}, {u"processes"_s, u"Mail"_s}, {u"latest_app"_s, u"Finder"_s}}),
         both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.probe->crashCounts = c.counts;
        f.probe->latest = c.latest;
        EXPECT_EQ(describe(f.run(SystemChecks::crashReports(f.probe))), describe(c.expected));
        // The order matters as well as the set: the counts come first, and the second call is made
        // only when they hold at least one crash.
        EXPECT_EQ(f.probe->calls, c.calls);
        // Each recorded look-back must be 86,400 seconds, one day, which keeps the readings in
        // step with the "last day" in the check's summary.
        for (const auto window : f.probe->windows) {
            EXPECT_EQ(window, 86'400s);
        }
    }
}

// Tests the evidence builder apart from the check. An empty field writes no key, so a reader can
// tell a missing value from an empty one. The app count is absent here because the builder gets
// just the report; the check adds it from the counts.
TEST(SystemChecks, CrashEvidenceWritesOnlyWhatTheReportHas)
{
    const CrashReportSummary bare{u"Mail"_s, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(describe(SystemChecks::crashEvidence(bare)),
              describe(Evidence{{u"latest_app"_s, u"Mail"_s}}));

    // One frame must come out without the " | " separator, which belongs between frames and not
    // after them.
    const CrashReportSummary oneFrame{u"Mail"_s, {}, {}, u"EXC_CRASH"_s, {u"Mail"_s}, {}, {}};
    EXPECT_EQ(describe(SystemChecks::crashEvidence(oneFrame)),
              describe(Evidence{{u"latest_app"_s, u"Mail"_s},
                                {u"latest_exception"_s, u"EXC_CRASH"_s},
                                {u"latest_frames"_s, u"Mail"_s}}));

    // The crash rule copies exactly these keys, in this order.
    EXPECT_EQ(SystemChecks::crashEvidenceKeys(),
              (QStringList{u"latest_app"_s, u"latest_app_crashes"_s, u"latest_version"_s,
                           u"latest_os"_s, u"latest_exception"_s, u"latest_frames"_s,
                           u"latest_plugins"_s, u"latest_suspect"_s}));
}

// The defaults describe a printer that accepts jobs, is not the default and gives no reason, so
// each case spells out only what it changes.
PrinterInfo printer(const QString& name, PrinterInfo::Status status, bool isDefault = false,
                    bool accepting = true, std::optional<QString> reason = std::nullopt)
{
    return PrinterInfo{name, status, isDefault, {}, {}, accepting, 0, std::move(reason)};
}

// A printer that is stopped or offline makes the check fail even when it is not the default.
// Counters that would be zero are left out, and default_affected appears only if some printer is
// marked as default, so its absence differs from false.
TEST(PeripheralChecks, PrintersCountProblemsAndTheDefaultPrinter)
{
    using S = PrinterInfo::Status;
    struct Case
    {
        const char* name;
        // An Error stands for a failed read and gives unknown; an empty list is a successful read
        // that found no printers and gives a warning with a count of 0.
        Result<QList<PrinterInfo>> printers;
        CheckOutcome expected;
    };
    // One printer can add to several counters: Lobby, offline and refusing jobs, counts in both.
    // The reason comes from the first stopped printer whose text is a plain keyword, so "Out Of
    // Paper" is skipped, media-empty is taken and media-jam is not reached. The 65-character text
    // is one over the limit, and media-low is ignored because its printer is idle. With two
    // defaults, the first, healthy one decides default_affected.
    const Case cases[] = {
        {"unreadable", Error{u"x"_s, u"lpstat"_s}, outcome(CheckStatus::unknown)},
        {"no printers warn", QList<PrinterInfo>{}, outcome(CheckStatus::warn, {{u"count"_s, 0}})},
        {"default offline and not accepting",
         QList<PrinterInfo>{printer(u"Office"_s, S::idle),
                            printer(u"Lobby"_s, S::offline, true, false)},
         outcome(CheckStatus::fail, {{u"count"_s, 2},
                                     {u"offline"_s, 1},
                                     {u"not_accepting"_s, 1},
                                     {u"default_affected"_s, true}})},
        {"the first keyword reason of a stopped printer; free text is passed over",
         QList<PrinterInfo>{printer(u"A"_s, S::stopped, false, true, u"Out Of Paper"_s),
                            printer(u"B"_s, S::stopped, false, true, u"media-empty"_s),
                            printer(u"C"_s, S::stopped, false, true, u"media-jam"_s)},
         outcome(CheckStatus::fail,
                 {{u"count"_s, 3}, {u"stopped"_s, 3}, {u"reason"_s, u"media-empty"_s}})},
        {"a reason must match whole: no final newline, at most 64 characters",
         QList<PrinterInfo>{printer(u"A"_s, S::stopped, false, true, u"media-jam\n"_s),
                            printer(u"B"_s, S::stopped, false, true, QString(65, u'a')),
                            printer(u"C"_s, S::idle, false, true, u"media-low"_s)},
         outcome(CheckStatus::fail, {{u"count"_s, 3}, {u"stopped"_s, 2}})},
        {"a healthy default", QList<PrinterInfo>{printer(u"Office"_s, S::idle, true)},
         outcome(CheckStatus::pass, {{u"count"_s, 1}, {u"default_affected"_s, false}})},
        {"trouble elsewhere does not affect the default",
         QList<PrinterInfo>{printer(u"Office"_s, S::printing, true),
                            printer(u"Lobby"_s, S::stopped)},
         outcome(CheckStatus::fail,
                 {{u"count"_s, 2}, {u"stopped"_s, 1}, {u"default_affected"_s, false}})},
        {"only the first default counts",
         QList<PrinterInfo>{printer(u"Office"_s, S::idle, true),
                            printer(u"Lobby"_s, S::offline, true)},
         outcome(CheckStatus::fail,
                 {{u"count"_s, 2}, {u"offline"_s, 1}, {u"default_affected"_s, false}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.print->printers = c.printers;
        EXPECT_EQ(describe(f.run(PeripheralChecks::printers(f.print))), describe(c.expected));
    }
}

// Jobs differ only in their state, so the cases below vary nothing but the states, the number of
// jobs and the printers result.
PrintJob job(PrintJob::State state)
{
    return PrintJob{u"1"_s, u"Office"_s, u"Office-1"_s, u"alice"_s, state, std::nullopt};
}

// Pending and processing jobs count as waiting, held and aborted ones as held. A held job or five
// waiting ones warn on their own; a shorter queue warns only when the printers check failed.
TEST(PeripheralChecks, QueueWarnsOnHeldJobsLongQueuesAndJobsForFailedPrinters)
{
    using S = PrintJob::State;
    struct Case
    {
        const char* name;
        Result<QList<PrintJob>> jobs;
        // The status the printers check is said to have ended with. Empty means it left no result,
        // which must not be taken for a failure.
        std::optional<CheckStatus> printers;
        CheckOutcome expected;
    };
    const auto counted = [](CheckStatus status, std::int64_t waiting, std::int64_t held) {
        return outcome(status, {{u"waiting"_s, waiting}, {u"held"_s, held}});
    };
    // The parentheses select the constructor that takes a count and a value, giving five copies of
    // one job.
    const QList<PrintJob> fivePending(5, job(S::pending));
    const QList<PrintJob> fourWaiting = {job(S::pending), job(S::processing), job(S::pending),
                                         job(S::processing)};
    // Four waiting jobs pass and five warn, which fixes the limit. One waiting job warns after a
    // printers failure but not after a printers warning. Six jobs of unknown state give 0 waiting,
    // so even failed printers leave the queue passing.
    const Case cases[] = {
        {"five waiting", fivePending, CheckStatus::pass, counted(CheckStatus::warn, 5, 0)},
        {"four waiting", fourWaiting, CheckStatus::pass, counted(CheckStatus::pass, 4, 0)},
        {"one waiting for a failed printer", QList<PrintJob>{job(S::pending)}, CheckStatus::fail,
         counted(CheckStatus::warn, 1, 0)},
        {"one waiting, printers only warned", QList<PrintJob>{job(S::pending)}, CheckStatus::warn,
         counted(CheckStatus::pass, 1, 0)},
        {"one waiting, no printers result", QList<PrintJob>{job(S::pending)}, std::nullopt,
         counted(CheckStatus::pass, 1, 0)},
        {"held and aborted jobs", QList<PrintJob>{job(S::held), job(S::aborted)}, CheckStatus::pass,
         counted(CheckStatus::warn, 0, 2)},
        {"jobs of unknown state count nowhere", QList<PrintJob>(6, job(S::unknown)),
         CheckStatus::fail, counted(CheckStatus::pass, 0, 0)},
        {"unreadable", Error{u"x"_s, u"lpstat"_s}, CheckStatus::fail,
         outcome(CheckStatus::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.print->jobs = c.jobs;
        CheckResults earlier;
        // Adds the earlier result by hand, as run does not execute the check that the queue
        // depends on. The cases vary nothing in it but the status.
        if (c.printers) {
            earlier.insert(CheckResult{
                CheckID::printPrinters, ModuleID::print, *c.printers, {}, {}, 0, false});
        }
        EXPECT_EQ(describe(f.run(PeripheralChecks::queue(f.print), earlier)), describe(c.expected));
    }
}

// Covers what the table above bypasses: the runner's ordering and the handing over of results
// between checks.
TEST(PeripheralChecks, QueueRunsAfterThePrintersAndSeesTheirFailure)
{
    SystemFixture f;
    f.print->printers = QList<PrinterInfo>{printer(u"Office"_s, PrinterInfo::Status::offline)};
    f.print->jobs = QList<PrintJob>{job(PrintJob::State::pending)};
    // The queue is listed first on purpose, so the expected call order can come only from its
    // dependency on print.printers and not from the order of the list.
    const auto results = drive(f.clock, CheckRunner::run({PeripheralChecks::queue(f.print),
                                                          PeripheralChecks::printers(f.print)},
                                                         {CheckRisk::readOnly}, {}, {}, &f.clock));
    EXPECT_EQ(f.print->calls, (QStringList{u"getPrinters"_s, u"getQueuedJobs"_s}));
    EXPECT_EQ(results.status(CheckID::printPrinters), CheckStatus::fail);
    // A single pending job passes by itself, so this warning shows that the printers' failure
    // reached the queue check.
    EXPECT_EQ(results.status(CheckID::printQueue), CheckStatus::warn);
}

// Only the transport varies, since it is the one device field that the audio evidence repeats.
AudioDevice device(const QString& transport)
{
    return AudioDevice{u"73"_s, u"Speakers"_s, true, transport};
}

// The three readings fail differently. Without an output device the check fails and stops; an
// unreadable mute state counts as not muted; an unreadable volume is dropped from the evidence and
// does not cause a warning by itself.
TEST(PeripheralChecks, AudioReadsDeviceThenMuteThenVolumeInSinglePrecision)
{
    struct Case
    {
        const char* name;
        Result<AudioDevice> output;
        Result<bool> muted;
        Result<float> volume;
        CheckOutcome expected;
    };
    const Error unreadable{u"observer.apiUnavailable"_s, u"API unavailable: Cannot read volume"_s};
    // Expected outcome once an output device was found. An empty volumePct leaves volume_pct out
    // altogether, because any number there would pass for a real reading.
    const auto read = [](CheckStatus status, const QString& transport, bool muted,
                         std::optional<std::int64_t> volumePct) {
        Evidence evidence{
            {u"has_output"_s, true}, {u"transport"_s, transport}, {u"muted"_s, muted}};
        if (volumePct) {
            evidence.insert(u"volume_pct"_s, *volumePct);
        }
        return outcome(status, evidence);
    };
    // The warning limit of 5 percent applies before rounding: 0.045 shows as 5 but warns, while
    // 0.05 passes. The 0.285 case needs float arithmetic: the stored value is slightly below
    // 0.285, but times 100 in single precision it becomes 28.5 and rounds to 29. Widening it to
    // double first would give about 28.4999996 and show 28.
    const Case cases[] = {
        {"no output device fails", unreadable, true, 0.5f,
         outcome(CheckStatus::fail, {{u"has_output"_s, false}})},
        {"mute unreadable counts as not muted; 4 percent warns", device(u"built-in"_s), unreadable,
         0.04f, read(CheckStatus::warn, u"built-in"_s, false, 4)},
        {"5 percent passes", device(u"built-in"_s), false, 0.05f,
         read(CheckStatus::pass, u"built-in"_s, false, 5)},
        {"4.5 percent shows as 5 but warns", device(u"usb"_s), false, 0.045f,
         read(CheckStatus::warn, u"usb"_s, false, 5)},
        {"28.5 percent in single precision rounds up", device(u"hdmi"_s), false, 0.285f,
         read(CheckStatus::pass, u"hdmi"_s, false, 29)},
        {"muted warns at any volume", device(u"bluetooth"_s), true, 0.8f,
         read(CheckStatus::warn, u"bluetooth"_s, true, 80)},
        {"an unreadable volume is left out, not reported as 100", device(u"built-in"_s), false,
         unreadable, read(CheckStatus::pass, u"built-in"_s, false, std::nullopt)},
        {"an unreadable volume while muted still warns", device(u"built-in"_s), true, unreadable,
         read(CheckStatus::warn, u"built-in"_s, true, std::nullopt)},
        {"a volume that is no number is left out", device(u"built-in"_s), false, std::nanf(""),
         read(CheckStatus::pass, u"built-in"_s, false, std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.audio->outputDevice = c.output;
        f.audio->muted = c.muted;
        f.audio->volume = c.volume;
        EXPECT_EQ(describe(f.run(PeripheralChecks::audio(f.audio))), describe(c.expected));
        const QStringList allThree = {u"getOutputDevice"_s, u"getMuteState"_s,
                                      u"getSystemVolume"_s};
        // With no output device, mute and volume must not be asked for. The first case sets usable
        // values for both, so reading them anyway would be seen here.
        EXPECT_EQ(f.audio->calls, c.output.ok() ? allThree : QStringList{u"getOutputDevice"_s});
    }
}

// The class is used for the device name too, so a case names its device by class alone.
BluetoothDevice paired(const QString& deviceClass, bool connected)
{
    return BluetoothDevice{u"aa-bb"_s, deviceClass, deviceClass, connected, true, std::nullopt};
}

// Devices are first narrowed to audio classes, and only those count as paired or connected. If
// none is left the check is skipped, as there is nothing to judge, while a failed read gives
// unknown.
TEST(PeripheralChecks, BluetoothCountsPairedAudioDevicesAndWhichAreConnected)
{
    struct Case
    {
        const char* name;
        Result<QList<BluetoothDevice>> devices;
        CheckOutcome expected;
    };
    // Headset, speaker and headphones count as audio; the connected phone and computer add
    // nothing. One connected audio device out of two is enough to pass, and none out of one warns.
    // The capitalised "Headset" is not matched, so that list ends up skipped.
    const Case cases[] = {
        {"unreadable", Error{u"x"_s, u"y"_s}, outcome(CheckStatus::unknown)},
        {"only a mouse and a keyboard",
         QList<BluetoothDevice>{paired(u"peripheral"_s, true), paired(u"peripheral"_s, false)},
         CheckOutcome::skipped(u"no paired audio devices"_s)},
        {"device classes compare exactly", QList<BluetoothDevice>{paired(u"Headset"_s, true)},
         CheckOutcome::skipped(u"no paired audio devices"_s)},
        {"one of two audio devices connected",
         QList<BluetoothDevice>{paired(u"headset"_s, true), paired(u"speaker"_s, false),
                                paired(u"phone"_s, true)},
         outcome(CheckStatus::pass, {{u"paired_audio"_s, 2}, {u"connected_audio"_s, 1}})},
        {"headphones paired but not connected",
         QList<BluetoothDevice>{paired(u"headphones"_s, false), paired(u"computer"_s, true)},
         outcome(CheckStatus::warn, {{u"paired_audio"_s, 1}, {u"connected_audio"_s, 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture f;
        f.bluetooth->paired = c.devices;
        EXPECT_EQ(describe(f.run(PeripheralChecks::bluetooth(f.bluetooth))), describe(c.expected));
    }
}

} // namespace
} // namespace olvane
