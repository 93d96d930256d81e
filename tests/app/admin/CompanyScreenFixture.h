// The company screens over a real company store on the fake platform, with virtual time and a
// window host whose requests the test writes.
#pragma once

#include "app/admin/FleetScreenHost.h"
#include "app/admin/GroupedListPage.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNLabel.h"
#include "app/platform/CompanyStore.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/Screenshots.h"
#include "tools/devplatform/DemoCompany.h"
#include "tools/devplatform/RecordJson.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace olvane::test {

/// A request box like the router's: a request waiting before anyone follows is taken first.
template <typename T>
class RequestBox
{
public:
    void post(T request)
    {
        m_waiting = std::move(request);
        deliver();
    }
    void follow(QObject* context, std::function<void(T)> open)
    {
        m_context = context;
        m_open = std::move(open);
        deliver();
    }
    bool waiting() const { return m_waiting.has_value(); }

private:
    void deliver()
    {
        if (m_waiting && m_context && m_open) {
            T request = std::move(*m_waiting);
            m_waiting.reset();
            m_open(std::move(request));
        }
    }
    std::optional<T> m_waiting;
    QPointer<QObject> m_context;
    std::function<void(T)> m_open;
};

class TestFleetHost final : public FleetScreenHost
{
public:
    TestFleetHost(CompanyStore& store, FakeClock& clock, std::function<PlatformAPIClient()> client)
        : m_store(store)
        , m_clock(clock)
        , m_client(std::move(client))
    {}

    CompanyStore& companyStore() override { return m_store; }
    PlatformAPIClient makeClient() override { return m_client(); }
    Clock& clock() override { return m_clock; }
    std::optional<QString> userEmail() const override { return email; }
    std::optional<QString> userProfilePicture() const override { return picture; }
    void followFleetRequests(QObject* context, std::function<void(FleetRequest)> open) override
    {
        fleet.follow(context, std::move(open));
    }
    void followPersonRequests(QObject* context, std::function<void(PlatformEmployee)> open) override
    {
        people.follow(context, std::move(open));
    }

    std::optional<QString> email;
    std::optional<QString> picture;
    RequestBox<FleetRequest> fleet;
    RequestBox<PlatformEmployee> people;

private:
    CompanyStore& m_store;
    FakeClock& m_clock;
    std::function<PlatformAPIClient()> m_client;
};

/// The texts of `texts` that `row` does not show whole: no label of the row that is shown
/// holds the text with room for all of it.
inline QStringList cutTexts(const QWidget& row, const QStringList& texts)
{
    QStringList cut;
    for (const QString& text : texts) {
        bool whole = false;
        for (const OVNLabel* label : row.findChildren<OVNLabel*>()) {
            whole = whole ||
                    (label->isVisibleTo(&row) && label->text() == text &&
                     label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(text));
        }
        if (!whole) {
            cut.append(text);
        }
    }
    return cut;
}

/// Lays `screen` out at `size` and checks each row in view: the texts `texts(row)` names show
/// whole, and the row takes the compact layout exactly when `compact`; five rows at least are in
/// view. Returns the column labels shown over the rows, each checked to show whole.
template <typename Screen, typename Texts>
QStringList expectRowsWhole(Screen& screen, QSize size, bool compact, Texts texts)
{
    renderWidget(screen, size);
    int rows = 0;
    for (const auto* row : screen.shownRows()) {
        if (!row->isVisible()) {
            continue;
        }
        ++rows;
        const QStringList shown = texts(*row);
        EXPECT_EQ(cutTexts(*row, shown), QStringList()) << shown.join(u'|').toStdString();
        EXPECT_EQ(row->isCompact(), compact) << shown.join(u'|').toStdString();
    }
    EXPECT_GE(rows, 5);
    QStringList labels;
    for (const OVNLabel* label : screen.listPage()->columnLabels()) {
        if (label->isVisible()) {
            EXPECT_GE(label->contentsRect().width(),
                      label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
            labels.append(label->text());
        }
    }
    return labels;
}

/// A reference picture of a company screen: its name in tests/fixtures/screens, the look and
/// size it is taken in, and what is done to a new screen before it is shown.
template <typename Screen>
struct ScreenShot
{
    const char* name;
    OVNAppearancePreference look;
    QSize size;
    std::function<void(Screen&)> prepare;
};

/// Makes `screen` anew over `host` for each shot, prepares and shows it, and compares it with
/// the shot's picture.
template <typename Screen>
void expectReferencePictures(std::unique_ptr<Screen>& screen, FleetScreenHost& host,
                             const std::vector<ScreenShot<Screen>>& shots)
{
    for (const ScreenShot<Screen>& shot : shots) {
        SCOPED_TRACE(shot.name);
        OVNAppearance::shared().setPreference(shot.look);
        screen = std::make_unique<Screen>(host);
        shot.prepare(*screen);
        screen->show();
        EXPECT_TRUE(
            matchesScreenshot(renderWidget(*screen, shot.size), QString::fromUtf8(shot.name)));
    }
}

class CompanyScreenFixture : public ::testing::Test
{
protected:
    CompanyScreenFixture()
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    }
    ~CompanyScreenFixture() override
    {
        settleEvents();
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

    PlatformAPIClient client() const
    {
        return PlatformAPIClient(
            m_token,
            PlatformAPIClient::Setup{platform.baseURL(), QStringLiteral("1.0"), m_transport});
    }

    /// Answers the company's lists with these records.
    void serve(const std::vector<PlatformEmployee>& employees,
               const std::vector<PlatformAsset>& assets,
               const std::vector<PlatformRegisteredDevice>& pending)
    {
        platform.on(QStringLiteral("GET"), QStringLiteral("/employees"),
                    FakeReply::json(200, devplatform::toJsonArray(employees)));
        platform.on(QStringLiteral("GET"), QStringLiteral("/assets"),
                    FakeReply::json(200, devplatform::toJsonArray(assets)));
        platform.on(QStringLiteral("GET"), QStringLiteral("/registered-devices"),
                    FakeReply::json(200, devplatform::toJsonArray(pending)));
        platform.on(QStringLiteral("GET"), QStringLiteral("/compliance/my-devices"),
                    FakeReply::json(200, nlohmann::json::array()));
    }
    void serveDemo()
    {
        const devplatform::DemoCompany demo = devplatform::DemoCompany::seeded(clock.wallNow());
        serve(demo.employees, demo.assets, demo.registrations);
    }
    /// Runs until the store has loaded once more than `before` times... or the lists arrived.
    bool waitForLoad()
    {
        const bool loaded =
            runEventsUntil([this] { return store.hasLoaded() && !store.isLoading(); });
        settleEvents(std::chrono::milliseconds(200));
        return loaded;
    }
    void advance(Duration by)
    {
        clock.advance(by);
        settleEvents(std::chrono::milliseconds(200));
    }
    /// The shown screen's next keep-fresh refresh, run to its end: the store marks no loading
    /// once it has loaded, so the end is when it waits again.
    void refreshAgain()
    {
        const auto waiting = [this] { return clock.timeUntilNextWake().has_value(); };
        ASSERT_TRUE(runEventsUntil(waiting));
        advance(*clock.timeUntilNextWake());
        ASSERT_TRUE(runEventsUntil(waiting));
        settleEvents(std::chrono::milliseconds(200));
    }

    FakePlatform platform;
    FakeClock clock{QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC)};
    CompanyStore store{nullptr, &clock};
    TestFleetHost host{store, clock, [this] { return client(); }};

private:
    std::shared_ptr<FakeTokenSource> m_token = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> m_transport = std::make_shared<NetworkTransport>();
};

/// One of the grouped list screens over the company store; `show` makes it at a roomy size.
template <typename Screen>
class ListScreenFixture : public CompanyScreenFixture
{
protected:
    ~ListScreenFixture() override { screen.reset(); }

    void show()
    {
        screen = std::make_unique<Screen>(host);
        screen->resize(1100, 760);
        screen->show();
    }
    GroupedListPage& page() { return *screen->listPage(); }

    std::unique_ptr<Screen> screen;
};

} // namespace olvane::test
