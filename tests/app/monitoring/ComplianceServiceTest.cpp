// Tests of the compliance service on virtual time: the daily loop, the compliance switch follower,
// the cache, the upload errors and a switch-off while a sync runs.
#include "app/monitoring/ComplianceService.h"

#include "app/monitoring/ComplianceRowsLog.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

ComplianceCheck serviceRow(const QString& id, ComplianceStatus status)
{
    return {id,     ComplianceCategory::firewall,         id, u"detail"_s,
            status, {ComplianceStandard::cyberEssentials}};
}

// One ordinary row and one browser row, so that a single sync fills both halves of the monitor:
// the list without browser rows and the list of installed browsers.
const QList<ComplianceCheck> kRows = {
    serviceRow(u"ce-fw-01"_s, ComplianceStatus::pass),
    {u"ce-sum-browser-org.mozilla.firefox"_s,
     ComplianceCategory::updateManagement,
     u"Mozilla Firefox Version"_s,
     u"Installed version: 115.6.0esr"_s,
     ComplianceStatus::info,
     {ComplianceStandard::cyberEssentials}},
};

/// What the stand-in checks and upload answer and saw; shared with the service's callables,
/// which may outlive the test's locals.
struct ServiceScript
{
    bool active = true;
    QList<ComplianceCheck> rows = kRows;
    std::optional<ComplianceUploadFailure> failure;
    // With these defaults a sync takes 6 seconds, 5 for the checks and 1 for the upload. The tests
    // that advance by 10 seconds rely on that.
    Duration runTime = 5s;
    Duration uploadTime = 1s;
    int runs = 0;
    // The outer optional is empty until the checks have run. The inner one is what they were
    // given, where no value means no limit to particular standards.
    std::optional<std::optional<QList<ComplianceStandard>>> askedStandards;
    // Holds the rows of each upload that reached its end, including those answered with a failure.
    QList<QList<ComplianceCheck>> uploads;
};

/// The service with counting checks and upload; each takes `runTime` / `uploadTime` of virtual
/// time.
struct ServiceFixture
{
    explicit ServiceFixture(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC),
                            QTimeZone zone = QTimeZone::utc())
        : clock(start)
    {
        // The constructor's body runs after all members are initialised, so defaults and script
        // exist here although they are declared below clock.
        setup.defaults = defaults;
        setup.clock = &clock;
        setup.timeZone = zone;
        std::shared_ptr<ServiceScript> s = script;
        test::FakeClock* virtualClock = &clock;
        setup.complianceActive = [s] { return s->active; };
        setup.runChecks = [s, virtualClock](std::optional<QList<ComplianceStandard>> standards)
            -> QCoro::Task<QList<ComplianceCheck>> {
            // Counted before the sleep, so a run whose result is later dropped still shows.
            ++s->runs;
            s->askedStandards = standards;
            co_await virtualClock->sleep(s->runTime);
            co_return s->rows;
        };
        // The rows are taken by value, so the suspended coroutine holds its own copy while the
        // virtual time passes.
        setup.upload = [s, virtualClock](QList<ComplianceCheck> sent, QList<ComplianceStandard>)
            -> QCoro::Task<std::optional<ComplianceUploadFailure>> {
            co_await virtualClock->sleep(s->uploadTime);
            s->uploads.append(sent);
            co_return s->failure;
        };
    }

    // The service is built from setup at this point, so a test has to change setup before the
    // call. The script is shared and can still be changed afterwards.
    ComplianceService& make()
    {
        service = std::make_unique<ComplianceService>(setup);
        return *service;
    }

    test::FakeClock clock;
    std::shared_ptr<ServiceScript> script = std::make_shared<ServiceScript>();
    ServiceScript& f = *script;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    ComplianceService::Setup setup;
    std::shared_ptr<ComplianceRowsLog> monitor = std::make_shared<ComplianceRowsLog>();
    // Declared last, so it is destroyed first, while the clock and the defaults it uses still
    // exist.
    std::unique_ptr<ComplianceService> service;
};

TEST(ComplianceServiceTest, SyncsOncePerLocalDayAndAgainAfterMidnight)
{
    // 23:30 in Berlin (UTC+1): the next sync comes at the first hourly wake after local midnight.
    const QTimeZone berlin("Europe/Berlin");
    ServiceFixture fx(QDateTime(QDate(2026, 3, 2), QTime(23, 30), berlin), berlin);
    // Without any run time the whole sync finishes at the starting instant. That lets settle()
    // complete it and makes the sync date equal to the clock's present time.
    fx.f.runTime = 0s;
    fx.f.uploadTime = 0s;
    ComplianceService& service = fx.make();
    service.start(fx.monitor);
    test::settle();
    ASSERT_EQ(fx.f.uploads.size(), 1);
    EXPECT_EQ(fx.f.uploads[0], kRows);
    EXPECT_EQ(service.lastSyncDate(), fx.clock.wallNow());
    EXPECT_EQ(fx.monitor->complianceChecks(), withoutBrowserRows(kRows));
    EXPECT_EQ(fx.monitor->installedBrowsers(),
              (QList<InstalledBrowser>{{u"Mozilla Firefox"_s, u"115.6.0esr"_s}}));
    // The cache keeps the browser rows that the monitor's list leaves out, since the browsers are
    // rebuilt from them.
    EXPECT_EQ(fx.defaults->dataValue(ComplianceService::checksCacheKey),
              encodeComplianceChecks(kRows));

    fx.clock.advance(1h); // 00:30 local, still 23:30 UTC
    EXPECT_EQ(fx.f.uploads.size(), 2);
    // The 23 steps go from 00:30 to 23:30 local time. The loop wakes during them but must not
    // upload, as the day has already had its sync. The next hour crosses midnight and brings the
    // third upload.
    for (int hour = 0; hour < 23; ++hour) {
        fx.clock.advance(1h);
    }
    EXPECT_EQ(fx.f.uploads.size(), 2); // up to 23:30 local of the same day
    fx.clock.advance(1h);
    EXPECT_EQ(fx.f.uploads.size(), 3);
}

TEST(ComplianceServiceTest, AFailedUploadRetriesWithinTheHour)
{
    ServiceFixture fx;
    fx.f.failure = ComplianceUploadFailure{u"The platform said no."_s, false};
    ComplianceService& service = fx.make();
    test::ConsoleCapture console;
    service.start(fx.monitor);
    fx.clock.advance(10s);
    EXPECT_EQ(service.syncError(), u"Results not sent yet. Olvane will retry automatically"_s);
    EXPECT_TRUE(
        console.lines().contains(u"⚠️ Compliance upload failed: The platform said no."_s));
    // A failed upload records neither a date nor a cache, and the missing date is what lets the
    // next hourly wake try again on the same day.
    EXPECT_EQ(service.lastSyncDate(), std::nullopt);
    EXPECT_FALSE(fx.defaults->contains(ComplianceService::checksCacheKey));
    // The rows stay on show although the upload failed.
    EXPECT_EQ(fx.monitor->complianceChecks(), withoutBrowserRows(kRows));
    EXPECT_FALSE(service.isSyncing());

    fx.f.failure.reset();
    // The extra 10 seconds leave room for the 6 seconds that the second sync takes after the
    // hourly wake.
    fx.clock.advance(1h + 10s);
    EXPECT_EQ(fx.f.uploads.size(), 2);
    EXPECT_EQ(service.syncError(), std::nullopt);
    EXPECT_TRUE(service.lastSyncDate());
}

TEST(ComplianceServiceTest, UploadErrorTexts)
{
    const struct
    {
        const char* name;
        std::optional<ComplianceUploadFailure> failure;
        bool showErrors;
        bool enrolled;
        std::optional<QString> expected;
    } cases[] = {
        {"no credential", ComplianceUploadFailure{u"No device credential."_s, true}, false, true,
         u"No device credential."_s},
        {"other failure", ComplianceUploadFailure{u"HTTP 500"_s, false}, false, true,
         u"Results not sent yet. Olvane will retry automatically"_s},
        {"other failure shown", ComplianceUploadFailure{u"HTTP 500"_s, false}, true, true,
         u"HTTP 500"_s},
        {"no enrolment service", std::nullopt, false, false,
         u"Device not enrolled. Enrol in Settings to enable compliance syncing."_s},
        {"delivered", std::nullopt, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture fx;
        fx.f.failure = c.failure;
        fx.defaults->setBool(ComplianceService::showUploadErrorsKey, c.showErrors);
        if (!c.enrolled) {
            // Having no upload function is how the service learns that the device isn't enrolled.
            fx.setup.upload = nullptr;
        }
        ComplianceService& service = fx.make();
        // Runs a single sync to its end without starting the daily loop, so each case sees exactly
        // one attempt.
        test::drive(fx.clock, service.sync(fx.monitor));
        EXPECT_EQ(service.syncError(), c.expected);
        // Without enrolment the checks aren't even run, since there would be nowhere to send their
        // result.
        EXPECT_EQ(fx.f.runs, c.enrolled ? 1 : 0);
    }
}

TEST(ComplianceServiceTest, FollowsTheComplianceSwitch)
{
    ServiceFixture fx;
    fx.f.active = false;
    ComplianceService& service = fx.make();
    service.start(fx.monitor);
    // Two hours include wakes of the loop, none of which may start the checks while compliance is
    // off.
    fx.clock.advance(2h);
    EXPECT_EQ(fx.f.runs, 0);

    // The value current at start and repeats of a value are no change.
    service.complianceActiveChanged();
    fx.clock.advance(10s);
    EXPECT_EQ(fx.f.runs, 0);

    fx.f.active = true;
    // Switching on starts a sync at once: 10 seconds are enough, with no wait for the next hourly
    // wake.
    service.complianceActiveChanged();
    fx.clock.advance(10s);
    EXPECT_EQ(fx.f.runs, 1);
    EXPECT_EQ(fx.f.uploads.size(), 1);
    service.complianceActiveChanged();
    fx.clock.advance(10s);
    EXPECT_EQ(fx.f.runs, 1);

    fx.f.active = false;
    service.complianceActiveChanged();
    // The clock hasn't moved since the switch, so the rows, the date and the cache must be cleared
    // within the call itself.
    EXPECT_TRUE(fx.monitor->complianceChecks().isEmpty());
    EXPECT_TRUE(fx.monitor->installedBrowsers().isEmpty());
    EXPECT_EQ(service.lastSyncDate(), std::nullopt);
    EXPECT_FALSE(fx.defaults->contains(ComplianceService::checksCacheKey));
    EXPECT_FALSE(fx.defaults->contains(ComplianceService::lastSyncKey));
    // The loop keeps waking and does nothing while compliance stays off.
    fx.clock.advance(3h);
    EXPECT_EQ(fx.f.runs, 1);
}

TEST(ComplianceServiceTest, ASwitchOffDuringASyncDropsItsResult)
{
    // Off while the checks run, and off while the upload is under way.
    for (const Duration offAt : {Duration(2s), Duration(6s)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(offAt).count());
        ServiceFixture fx;
        // With the default of 1 second the upload would end exactly at the 6 second mark, and the
        // second case would no longer interrupt it.
        fx.f.uploadTime = 3s;
        ComplianceService& service = fx.make();
        service.start(fx.monitor);
        fx.clock.advance(offAt);
        ASSERT_TRUE(service.isSyncing());
        fx.f.active = false;
        service.complianceActiveChanged();
        fx.clock.advance(10s);
        EXPECT_FALSE(service.isSyncing());
        EXPECT_FALSE(fx.monitor->isComplianceLoading());
        EXPECT_TRUE(fx.monitor->complianceChecks().isEmpty());
        EXPECT_TRUE(fx.monitor->installedBrowsers().isEmpty());
        EXPECT_EQ(service.lastSyncDate(), std::nullopt);
        EXPECT_FALSE(fx.defaults->contains(ComplianceService::checksCacheKey));
        EXPECT_FALSE(fx.defaults->contains(ComplianceService::lastSyncKey));
        // Switched off at 2 seconds, the sync never gets to its upload. At 6 seconds the upload is
        // already under way and still finishes, but its success must not bring back the rows, the
        // date or the cache.
        EXPECT_EQ(fx.f.uploads.size(), offAt < fx.f.runTime ? 0 : 1);
    }
}

TEST(ComplianceServiceTest, ConcurrentSyncsCollapse)
{
    ServiceFixture fx;
    ComplianceService& service = fx.make();
    // The first sync is waiting in its checks when the second begins. The second has to give way,
    // or two runs would be counted.
    test::start(service.sync(fx.monitor));
    test::start(service.sync(fx.monitor));
    fx.clock.advance(10s);
    EXPECT_EQ(fx.f.runs, 1);
    EXPECT_EQ(fx.f.uploads.size(), 1);
}

TEST(ComplianceServiceTest, TheCacheSeedsTheMonitorAndLimitsTheStandards)
{
    ServiceFixture fx;
    fx.defaults->setData(ComplianceService::checksCacheKey, encodeComplianceChecks(kRows));
    // One minute before the fixture's 09:30 is still the same day, so the loop sees today's sync
    // as done.
    fx.defaults->setDate(ComplianceService::lastSyncKey, fx.clock.wallNow().addSecs(-60));
    // An unknown standard is skipped and the known one kept, unlike the cached rows, where one
    // unknown name refuses the whole list.
    fx.defaults->setData(ComplianceService::standardsCacheKey, R"(["soc2","unknown"])");
    ComplianceService& service = fx.make();
    // The cache is already loaded when the service has been created, before start() is called.
    EXPECT_EQ(service.cachedChecks(), kRows);
    EXPECT_EQ(service.activeStandards(), QList<ComplianceStandard>{ComplianceStandard::soc2});

    service.start(fx.monitor);
    // Shown at once from the cache; today's sync already succeeded, so nothing runs.
    EXPECT_EQ(fx.monitor->complianceChecks(), withoutBrowserRows(kRows));
    EXPECT_EQ(fx.monitor->installedBrowsers().size(), 1);
    fx.clock.advance(2h);
    EXPECT_EQ(fx.f.runs, 0);

    // A sync asked for directly runs although today's is done: the limit of one per day belongs to
    // the loop.
    test::drive(fx.clock, service.sync(fx.monitor));
    EXPECT_EQ(fx.f.askedStandards, std::optional<QList<ComplianceStandard>>(
                                       QList<ComplianceStandard>{ComplianceStandard::soc2}));

    // A cache that no longer decodes keeps the rows already loaded.
    fx.defaults->setData(ComplianceService::checksCacheKey, "[{}]");
    service.loadCache();
    EXPECT_EQ(service.cachedChecks(), kRows);
}

TEST(ComplianceServiceTest, AChangeOfTheGroupsStartsANewRun)
{
    // The rows come from a private group file; an account tool replaces it by a rename.
    test::TempDir dir;
    const QString groups = dir.file(u"group"_s);
    // The new text goes to a second file that is closed and then renamed over the first, so a
    // reader sees either the old or the complete new content. ::rename() is used because
    // QFile::rename() refuses to replace an existing file. The path then leads to a different
    // file, which a watch on the old one alone would lose.
    const auto writeGroups = [&](const QByteArray& text) {
        QFile file(groups + u".new"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(),
                           QFile::encodeName(groups).constData()),
                  0);
    };
    writeGroups("root:x:0:\nsudo:x:27:sam\nusers:x:100:sam\n");

    ServiceFixture fx;
    // Set before make(), while the group file already exists. The second path is never created, so
    // the service has to cope with a watched path that is missing.
    fx.setup.watchedPaths = {groups, dir.file(u"sources.list.d"_s)};
    std::shared_ptr<ServiceScript> s = fx.script;
    // These checks read the file on every run and don't sleep. Together with the zero upload time,
    // a sync can finish without the clock being advanced.
    fx.setup.runChecks =
        [s,
         groups](std::optional<QList<ComplianceStandard>>) -> QCoro::Task<QList<ComplianceCheck>> {
        ++s->runs;
        QFile file(groups);
        const bool admin =
            file.open(QIODevice::ReadOnly) && file.readAll().contains("sudo:x:27:sam");
        co_return QList<ComplianceCheck>{
            serviceRow(u"ce-uac-01"_s, admin ? ComplianceStatus::fail : ComplianceStatus::pass)};
    };
    fx.f.uploadTime = 0s;
    ComplianceService& service = fx.make();
    service.start(fx.monitor);
    test::settle();
    ASSERT_EQ(fx.f.runs, 1);
    ASSERT_EQ(fx.monitor->complianceChecks().value(0).status, ComplianceStatus::fail);

    // sam leaves the administrators: the page follows without "Scan again".
    writeGroups("root:x:0:\nsudo:x:27:\nusers:x:100:sam\n");
    // File changes arrive through the event loop and not through the virtual clock, so events are
    // run until the row turns. value(0) gives a default row if the list is empty, which keeps the
    // condition valid at any moment.
    EXPECT_TRUE(test::runEventsUntil(
        [&] { return fx.monitor->complianceChecks().value(0).status == ComplianceStatus::pass; }));
    // One replacement must cause exactly one more run and upload, even though the day's sync has
    // already succeeded.
    EXPECT_EQ(fx.f.runs, 2);
    EXPECT_EQ(fx.f.uploads.size(), 2);

    // And the replaced file is still followed.
    writeGroups("root:x:0:\nsudo:x:27:sam\nusers:x:100:sam\n");
    EXPECT_TRUE(test::runEventsUntil(
        [&] { return fx.monitor->complianceChecks().value(0).status == ComplianceStatus::fail; }));
    EXPECT_EQ(fx.f.runs, 3);
}

TEST(ComplianceServiceTest, TheDailyLoopEndsWithTheService)
{
    ServiceFixture fx;
    ComplianceService& service = fx.make();
    service.start(fx.monitor);
    fx.clock.advance(10s);
    // The sync is over after 10 seconds, so what still sleeps is the loop waiting for its next
    // wake.
    EXPECT_GE(fx.clock.sleeperCount(), 1u);
    // From here on the reference named service refers to a destroyed object and must not be used
    // for a call.
    fx.service.reset();
    fx.clock.advance(2h);
    // Two hours are enough for the pending sleep to run out. A loop that had gone round again
    // would have left a new sleeper behind.
    EXPECT_EQ(fx.clock.sleeperCount(), 0u);
    EXPECT_EQ(fx.f.runs, 1);
    Q_UNUSED(service);
}

} // namespace
} // namespace olvane
