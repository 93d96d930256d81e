// The compliance page over a real fix store on virtual time, the development platform's fix
// courses on a loopback HTTPS server, and a real compliance service.
#pragma once

#include "app/compliancescreens/ComplianceDetailPage.h"
#include "app/design/OVNAppearance.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/TempDir.h"
#include "tools/devplatform/DevPlatformFixes.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace olvane::test {

/// Where the compliance service puts its rows; the page reads them back.
class RowsMonitor final : public ComplianceMonitor
{
public:
    // Public so that a test can replace the rows directly. Doing so does not call changed; only
    // the setters do.
    QList<ComplianceCheck> checks;
    bool loading = false;
    // There is room for one listener. The page's followMonitor input assigns it, so a page shown
    // later takes over from the earlier one.
    std::function<void()> changed;

    QList<ComplianceCheck> complianceChecks() const override { return checks; }
    void setComplianceChecks(QList<ComplianceCheck> rows) override
    {
        checks = std::move(rows);
        tell();
    }
    void setInstalledBrowsers(QList<InstalledBrowser>) override {}
    void setComplianceLoading(bool on) override
    {
        loading = on;
        tell();
    }

private:
    // The callback is empty until a page follows the monitor, and calling an empty std::function
    // would throw.
    void tell()
    {
        if (changed) {
            changed();
        }
    }
};

inline ComplianceCheck checkRow(const QString& id, ComplianceStatus status, const QString& title,
                                const QString& detail)
{
    ComplianceCheck check;
    check.id = id;
    check.status = status;
    check.title = title;
    check.detail = detail;
    return check;
}

// SetUp starts the server, then builds the store, the monitor and the service; the page is made
// only when a test calls showPage(). A test can therefore change the rows, judged or the flags
// first. Afterwards stepUntil() moves real replies and virtual time forward together.
class PageFixture : public ::testing::Test
{
protected:
    static inline const QString kFirewallRow = QStringLiteral("ce-firewall");
    static inline const QString kUpdatesRow = QStringLiteral("ce-updates");

    void SetUp() override
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
        // The routes are registered before the server starts. The callback runs ahead of a route's
        // answer: it returns false after setting 401 when signedOut is set or the request has no
        // Authorization header, and true otherwise.
        devplatform::registerFixRoutes(
            server.routes(), courses, [this](const httplib::Request& req, httplib::Response& res) {
                if (signedOut || req.get_header_value("Authorization").empty()) {
                    res.status = 401;
                    return false;
                }
                return true;
            });
        ASSERT_TRUE(server.start());
        // This default applies to the whole process. It is set after the server has started and
        // before the store gets its client, so the first connection already uses it.
        QSslConfiguration::setDefaultConfiguration(server.tls());

        ComplianceFixStore::Parts parts;
        parts.defaults = Defaults::inMemory();
        parts.clock = &clock;
        parts.events = [this] { return &events; };
        parts.developmentBuild = false;
        store = std::make_unique<ComplianceFixStore>(parts);
        // client() reads the server's address, so this can only come after the server has started.
        store->configure(client(), nullptr, nullptr);
        store->deviceID = [] { return std::optional<QString>(QStringLiteral("dev-1")); };
        // Answers at once with no value, so no real re-check runs and the store's waiting depends
        // only on the platform's replies and the clock.
        store->recheck = [](QString) -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        };

        monitor = std::make_shared<RowsMonitor>();
        monitor->checks = {
            checkRow(kFirewallRow, ComplianceStatus::fail, QStringLiteral("Firewall"),
                     QStringLiteral("The firewall is off.")),
            checkRow(kUpdatesRow, ComplianceStatus::fail, QStringLiteral("Security updates"),
                     QStringLiteral("Updates are not installed automatically.")),
            checkRow(QStringLiteral("ce-lock"), ComplianceStatus::pass,
                     QStringLiteral("Screen lock"), QStringLiteral("Locks after 5 minutes.")),
        };
        ComplianceService::Setup setup;
        setup.defaults = Defaults::inMemory();
        setup.clock = &clock;
        setup.complianceActive = [] { return true; };
        // Counts the scan when it is called, not when it ends, and returns the rows the monitor
        // held at that moment.
        setup.runChecks = [this](std::optional<QList<ComplianceStandard>>) {
            ++scans;
            return scanRows(&clock, monitor->checks);
        };
        setup.upload = [](QList<ComplianceCheck>, QList<ComplianceStandard>) {
            return delivered();
        };
        service = std::make_unique<ComplianceService>(setup);
    }

    void TearDown() override
    {
        // The page is destroyed first, so none is alive to react when the shared appearance goes
        // back to the system's. The appearance outlives the test, and a preference left behind
        // would reach the next one.
        page.reset();
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

    // A static function taking its values as parameters, because a coroutine copies those into its
    // own frame. A lambda coroutine's captures would be lost if the lambda object went away during
    // the sleep. The three seconds are virtual and pass only when the test moves the clock.
    static QCoro::Task<QList<ComplianceCheck>> scanRows(FakeClock* clock,
                                                        QList<ComplianceCheck> rows)
    {
        co_await clock->sleep(std::chrono::seconds(3));
        co_return rows;
    }
    static QCoro::Task<std::optional<ComplianceUploadFailure>> delivered()
    {
        co_return std::nullopt;
    }

    PlatformAPIClient client() const
    {
        // The trailing slash is stripped so that joining the base address with a path does not
        // give two slashes.
        return PlatformAPIClient(tokens, {server.url(QString()).toString(QUrl::StripTrailingSlash),
                                          QStringLiteral("1.0"), transport});
    }

    // Nearly all the inputs read the fixture's members when they are called, so a test can change
    // judged or agentRunning after the page is built. The rest are counters that show what the
    // page asked for.
    ComplianceDetailInputs inputs()
    {
        ComplianceDetailInputs made;
        made.localChecks = [this] { return monitor->checks; };
        made.platformJudged = [this] { return judged; };
        made.isComplianceLoading = [this] { return monitor->loading; };
        made.followMonitor = [this](QObject*, std::function<void()> changed) {
            monitor->changed = std::move(changed);
        };
        made.complianceService = service.get();
        made.rows = monitor;
        made.fixStore = store.get();
        made.showChat = [this] { ++chatShown; };
        made.makeClient = [this] { return client(); };
        made.agentRunning = [this] { return agentRunning; };
        // Not itself a coroutine: the counter goes up as soon as it is called, even if the
        // returned task is never awaited.
        made.checkInAndRunChecks = [this]() -> QCoro::Task<bool> {
            ++checkIns;
            return accepted();
        };
        made.refreshAgent = [this] { ++agentRefreshes; };
        made.clock = &clock;
        // Connects the two failing rows to the controls the development platform can fix. The
        // screen lock row has no entry, so it leads to no control.
        made.ruleByCheckID = {{kFirewallRow, devplatform::FixCourses::kFixableControl},
                              {kUpdatesRow, devplatform::FixCourses::kRestartControl}};
        made.reasons = {};
        made.panels = SettingsPanels(QStringLiteral("/nonexistent/settings"));
        return made;
    }
    static QCoro::Task<bool> accepted() { co_return true; }

    ComplianceDetailPage& showPage()
    {
        page = std::make_unique<ComplianceDetailPage>(inputs());
        page->resize(900, 900);
        page->show();
        return *page;
    }

    /// Real replies take real time while the store waits in virtual time: the course's clock
    /// follows the test's, replies are let in, then the clock moves to the next wake.
    template <typename Condition>
    bool stepUntil(Condition condition, int steps = 600)
    {
        // Each step waits up to 150 ms, so the default of 600 steps gives up after about 90
        // seconds of real time. The clock moves only when the wait ended without the condition,
        // and stays put if nothing is sleeping on it.
        for (int i = 0; i < steps; ++i) {
            syncCourseClock();
            // Long enough for a loopback reply under the sanitizers: moving the clock while one
            // is on its way would skip the course ahead of the store.
            if (runEventsUntil(condition, std::chrono::milliseconds(150))) {
                return true;
            }
            if (const auto next = clock.timeUntilNextWake()) {
                clock.advance(*next);
            }
        }
        // Checks once more, because the last step may have moved the clock after its own wait.
        return condition();
    }
    void syncCourseClock()
    {
        // The course reads this time through a callback that may run on the server's thread, so
        // both sides take the lock.
        std::lock_guard lock(courseMutex);
        courseNow = clock.wallNow();
    }

    FixPhase phaseOf(const QString& control) const { return store->phase(control); }

    // First because the event queue, the store and the service hold its address, and courseNow
    // starts from its time. Members declared later are destroyed earlier.
    FakeClock clock;
    TempDir dir;
    AppEventQueue events{dir.file(QStringLiteral("app-events.json")), &clock};
    std::mutex courseMutex;
    QDateTime courseNow = clock.wallNow();
    // Declared after the mutex and the time its callback reads, and before the server that uses
    // it, so the server is gone before any of them are.
    std::shared_ptr<devplatform::FixCourses> courses =
        std::make_shared<devplatform::FixCourses>([this] {
            std::lock_guard lock(courseMutex);
            return courseNow;
        });
    // Atomic because the test sets it while the server's request handler may be reading it.
    std::atomic<bool> signedOut = false;
    LoopbackHttps server;
    std::shared_ptr<FakeTokenSource> tokens = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    std::unique_ptr<ComplianceFixStore> store;
    std::shared_ptr<RowsMonitor> monitor;
    QList<ComplianceCheck> judged;
    std::unique_ptr<ComplianceService> service;
    // Last, so it is destroyed before the store, the service and the monitor that its inputs refer
    // to.
    std::unique_ptr<ComplianceDetailPage> page;
    int chatShown = 0;
    int scans = 0;
    bool agentRunning = false;
    int checkIns = 0;
    int agentRefreshes = 0;
};

} // namespace olvane::test
