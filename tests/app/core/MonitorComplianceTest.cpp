// The compliance rows' journey in the app: from the compliance service to the device monitor and
// the console, the fix store's reading of them under the catalogue's rule ids, its scan watch,
// and the sync a settled fix asks for. Real service, monitor, store and catalogue; the platform
// on loopback.
#include "app/core/MonitorCompliance.h"

#include "app/fixes/FixRecords.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/CatalogueFile.h"
#include "app/monitoring/ComplianceRowsLog.h"
#include "app/monitoring/LegacyControlMap.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakeReply;
using test::finish;
using test::runEventsUntil;

ComplianceCheck row(const QString& id, ComplianceStatus status)
{
    return {id,     ComplianceCategory::secureConfiguration, id, u"detail"_s,
            status, {ComplianceStandard::cyberEssentials}};
}

/// The shipped catalogue's legacy map: the test program runs outside a bundle.
QHash<QString, QString> shippedRules()
{
    QFile file(QStringLiteral(OLVANE_SOURCE_DIR "/resources/catalogue.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QHash<QString, QString> rules;
    const LegacyControlEntries entries =
        LegacyControlMap::parse(file.readAll(), pinnedCatalogueDigest());
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        rules.insert(entry.key(), entry->rule);
    }
    return rules;
}

/// One fix of the platform's list, passing or failing, with no request open.
nlohmann::json listedFix(const QString& control, const QString& status)
{
    ComplianceFix fix;
    fix.fix_id = u"fix_"_s + control;
    fix.control_id = control;
    fix.os = u"linux"_s;
    fix.mode = u"auto_fix"_s;
    fix.user_summary = u"Turn it on"_s;
    fix.control_status = status;
    return toJson(fix);
}

/// The app's compliance parts, joined as the signed-in start-up joins them.
struct Joined
{
    test::FakeClock clock;
    test::TempDir dir;
    test::ConsoleCapture console;
    test::FakePlatform platform;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    AppEventQueue events{dir.file(u"app-events.json"_s), &clock};
    EnrollmentNotice notice;
    std::unique_ptr<SystemMonitor> monitor;
    std::unique_ptr<ComplianceService> service;
    std::shared_ptr<MonitorCompliance> rows;
    std::unique_ptr<ComplianceFixStore> fixes;

    /// What the checks find on the next scan, and whether the monitor showed a scan running
    /// while they ran.
    QList<ComplianceCheck> found;
    int scans = 0;
    bool loadingSeenByMonitor = false;
    QStringList rechecked;

    Joined()
    {
        SystemMonitor::Setup m;
        m.readers = std::make_shared<test::FakeStateReaders>();
        m.clock = &clock;
        m.hostName = [] { return u"studio-7"_s; };
        m.notice = &notice;
        m.autoStart = false;
        monitor = std::make_unique<SystemMonitor>(m);

        ComplianceService::Setup s;
        s.defaults = defaults;
        s.clock = &clock;
        s.complianceActive = [] { return true; };
        s.runChecks =
            [this](
                std::optional<QList<ComplianceStandard>>) -> QCoro::Task<QList<ComplianceCheck>> {
            ++scans;
            loadingSeenByMonitor = monitor->isComplianceLoading();
            QList<ComplianceCheck> copy = found;
            co_return copy;
        };
        s.upload = [](QList<ComplianceCheck>, QList<ComplianceStandard>)
            -> QCoro::Task<std::optional<ComplianceUploadFailure>> { co_return std::nullopt; };
        service = std::make_unique<ComplianceService>(s);
        rows = std::make_shared<MonitorCompliance>(monitor.get(),
                                                   std::make_shared<ComplianceRowsLog>());

        ComplianceFixStore::Parts p;
        p.defaults = defaults;
        p.clock = &clock;
        p.events = [this] { return &events; };
        p.developmentBuild = false;
        fixes = std::make_unique<ComplianceFixStore>(p);
        fixes->deviceID = [] { return std::optional<QString>(u"dev-1"_s); };
        fixes->recheck = [this](QString control) -> QCoro::Task<std::optional<QString>> {
            rechecked.append(control);
            co_return std::nullopt;
        };
        const PlatformAPIClient client(
            std::make_shared<test::FakeTokenSource>(),
            {platform.baseURL(), {}, std::make_shared<NetworkTransport>()});
        joinFixStore(*fixes, client, rows, QPointer<ComplianceService>(service.get()),
                     shippedRules);
    }

    void scan(QList<ComplianceCheck> checks)
    {
        found = std::move(checks);
        ASSERT_TRUE(finish(service->sync(rows)).has_value());
    }
};

const QString kEncryptionRow = u"ce-sc-02"_s;
const QString kEncryptionRule = u"disk_encryption_enabled"_s;

TEST(MonitorComplianceTest, TheRowsOfAScanReachTheMonitorTheConsoleAndTheFixStore)
{
    ASSERT_EQ(shippedRules().value(kEncryptionRow), kEncryptionRule);
    Joined j;
    const QList<ComplianceCheck> checks = {row(kEncryptionRow, ComplianceStatus::fail),
                                           row(u"ce-sc-01"_s, ComplianceStatus::pass),
                                           row(u"ce-fw-01"_s, ComplianceStatus::pass)};
    int announced = 0;
    QObject::connect(j.monitor.get(), &SystemMonitor::changed, [&] { ++announced; });
    j.scan(checks);

    EXPECT_TRUE(j.loadingSeenByMonitor);
    EXPECT_FALSE(j.monitor->isComplianceLoading());
    EXPECT_EQ(j.monitor->complianceChecks(), checks);
    EXPECT_GT(announced, 0);
    const QStringList lines = j.console.lines();
    EXPECT_TRUE(lines.contains(u"\U0001F6E1\uFE0F Compliance rows: 3"_s))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(ComplianceRowsLog::line(checks[0])));
    // The store reads the monitor's rows under the platform's rule ids; rows without a rule
    // are left out.
    EXPECT_EQ(j.fixes->localStatus(),
              (QHash<QString, QString>{{kEncryptionRule, u"fail"_s},
                                       {u"os_version_supported"_s, u"pass"_s}}));
}

TEST(MonitorComplianceTest, AScanFailingAControlThePlatformPassesListsItsFixesAgain)
{
    Joined j;
    j.platform.on(u"GET"_s, u"/compliance/devices/dev-1/fixes"_s,
                  FakeReply::json(200, {{"device_id", "dev-1"},
                                        {"fixes", {listedFix(kEncryptionRule, u"pass"_s)}}}));
    ASSERT_TRUE(finish(j.fixes->refresh()).has_value());
    ASSERT_TRUE(j.fixes->fixes.contains(kEncryptionRule));

    // A scan that finds the rule passing changes nothing; one that finds it failing asks the
    // agent to check it again and lists the fixes until the platform agrees.
    j.scan({row(kEncryptionRow, ComplianceStatus::pass)});
    test::settleEvents(200ms);
    EXPECT_TRUE(j.rechecked.isEmpty());
    j.scan({row(kEncryptionRow, ComplianceStatus::fail)});
    ASSERT_TRUE(runEventsUntil([&] { return !j.rechecked.isEmpty(); }, 5s));
    EXPECT_EQ(j.rechecked, QStringList{kEncryptionRule});
    EXPECT_TRUE(j.fixes->relists.contains(kEncryptionRule));
    const auto lists = [&] {
        return j.platform.requests(u"GET"_s, u"/compliance/devices/dev-1/fixes"_s).size();
    };
    const qsizetype before = lists();
    j.clock.advance(5s);
    EXPECT_TRUE(runEventsUntil([&] { return lists() > before; }, 5s));
}

TEST(MonitorComplianceTest, ASettledFixSyncsTheRowsTheMonitorShows)
{
    Joined j;
    j.scan({row(kEncryptionRow, ComplianceStatus::fail)});
    ASSERT_EQ(j.scans, 1);
    ASSERT_TRUE(j.fixes->onSettled);
    const QList<ComplianceCheck> fixed = {row(kEncryptionRow, ComplianceStatus::pass)};
    j.found = fixed;
    ASSERT_TRUE(finish(j.fixes->onSettled()).has_value());
    EXPECT_EQ(j.scans, 2);
    EXPECT_EQ(j.monitor->complianceChecks(), fixed);
    EXPECT_EQ(j.fixes->localStatus().value(kEncryptionRule), u"pass"_s);
}

} // namespace
} // namespace olvane
