// The all-devices screen over a real company store on the fake platform: its states, the
// dropdowns and filters, requests to open a device before and after the lists load, the detail,
// and reference pictures of the screen.
#include "app/admin/AllDevicesScreen.h"

#include "app/admin/DeviceInfoCards.h"
#include "app/admin/FilterDropdown.h"
#include "app/admin/FleetDeviceRow.h"
#include "app/admin/GroupedListPage.h"
#include "app/chatscreens/DeviceMarks.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSearchField.h"
#include "tests/app/admin/CompanyScreenFixture.h"
#include "tests/support/Screenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakeReply;

PlatformEmployee staff(const QString& id, const QString& name, const QString& unit)
{
    PlatformEmployee made;
    made.id = id;
    made.name = name;
    made.email = id + u"@example.com"_s;
    made.orgUnit = unit;
    made.isActive = true;
    made.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    return made;
}

// Builds a device that counts as healthy: seen two minutes before `now`, with firewall and disk
// encryption on. A test that wants one needing attention switches a flag off afterwards. An
// `owner` that is no served employee's id gives an unassigned device.
PlatformAsset mac(const QString& id, const QString& owner, const QString& serial,
                  const QDateTime& now)
{
    PlatformAsset made;
    made.id = id;
    made.companyId = u"c"_s;
    made.employeeId = owner;
    made.serialNumber = serial;
    made.hostname = id + u"-mac"_s;
    made.assetType = u"mac"_s;
    made.status = u"active"_s;
    made.sourceCompanion = true;
    // Taken from the caller's `now`, which the tests read from the fixture's clock, so the age of
    // the check-in does not depend on when the test runs.
    made.lastSeen = now.addSecs(-120);
    made.firewallEnabled = true;
    made.filevaultEnabled = true;
    made.createdAt = now.addDays(-10);
    return made;
}

class AllDevicesScreenTest : public test::ListScreenFixture<AllDevicesScreen>
{
protected:
    QString summary() { return page().summaryLabel()->text(); }
    // Reads the ids from the row widgets, not from the filtered list behind them. With a long list
    // this covers only the rows made so far, so its size is no count of matching devices.
    QStringList rowIds()
    {
        QStringList ids;
        for (FleetDeviceRow* row : screen->shownRows()) {
            ids.append(row->device().id);
        }
        return ids;
    }
};

TEST_F(AllDevicesScreenTest, LoadingThenTableAndFilteringThroughTheControls)
{
    const QDateTime now = clock.wallNow();
    // The firewall switched off here is what makes a-2 the single device behind "1 needs
    // attention" in the summary.
    PlatformAsset off = mac(u"a-2"_s, u"e-2"_s, u"S2"_s, now);
    off.firewallEnabled = false;
    // No employee has the id "zz", so a-3 has no known owner. It supplies the "Unassigned" entry
    // among the departments further down.
    serve({staff(u"e-1"_s, u"Ana Lima"_s, u"/Design"_s), staff(u"e-2"_s, u"Bo Chen"_s, u"/Ops"_s)},
          {mac(u"a-1"_s, u"e-1"_s, u"S1"_s, now), off, mac(u"a-3"_s, u"zz"_s, u"S3"_s, now)}, {});
    // Answers the assets request again, 300 ms late, so that the loading state lasts long enough
    // to be observed. It has to come after serve(), which sets up the same path with a prompt
    // answer.
    platform.on(u"GET"_s, u"/assets"_s,
                FakeReply::json(200, devplatform::toJsonArray(std::vector<PlatformAsset>{
                                         mac(u"a-1"_s, u"e-1"_s, u"S1"_s, now), off,
                                         mac(u"a-3"_s, u"zz"_s, u"S3"_s, now)}))
                    .after(300ms));
    show();
    // Waits for the store to start loading, then runs the pending events so that the screen has
    // caught up before its body is read.
    ASSERT_TRUE(test::runEventsUntil([this] { return store.isLoading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(page().body(), GroupedListPage::Body::loading);
    EXPECT_EQ(summary(), u"All devices"_s);

    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(page().body(), GroupedListPage::Body::table);
    // The missing owner of a-3 does not count as needing attention; only a-2 does.
    EXPECT_EQ(summary(), u"3 devices, 1 needs attention"_s);
    EXPECT_EQ(rowIds(), QStringList({u"a-1"_s, u"a-2"_s, u"a-3"_s}));
    EXPECT_TRUE(page().clearButton()->isHidden());

    // Typing into the field filters at once; the summary stays.
    page().searchField()->lineEdit()->setText(u"BO"_s);
    // "BO" finds a-2 through its owner Bo Chen, whatever the case of the letters; neither its id,
    // host name nor serial contains them.
    EXPECT_EQ(rowIds(), QStringList({u"a-2"_s}));
    EXPECT_FALSE(page().clearButton()->isHidden());
    EXPECT_EQ(summary(), u"3 devices, 1 needs attention"_s);

    // One dropdown open at a time; choosing closes it and sets the value.
    FilterDropdown* dept = page().dropdown(AllDevicesScreen::kDept);
    FilterDropdown* assign = page().dropdown(AllDevicesScreen::kAssign);
    QTest::mouseClick(dept, Qt::LeftButton);
    EXPECT_TRUE(dept->isOpen());
    // The entry that filters nothing comes first, then the departments in use, then "Unassigned"
    // because a-3 has no owner.
    EXPECT_EQ(dept->options(),
              QStringList({u"All departments"_s, u"Design"_s, u"Ops"_s, u"Unassigned"_s}));
    QTest::mouseClick(assign, Qt::LeftButton);
    EXPECT_FALSE(dept->isOpen());
    ASSERT_TRUE(assign->isOpen());
    // Rows count from zero, so this is the third option. The checks after the click confirm that
    // it is the "Unassigned" one.
    DropdownOption* unassigned = assign->list()->rows().at(2);
    QTest::mouseClick(unassigned, Qt::LeftButton);
    EXPECT_FALSE(assign->isOpen());
    EXPECT_EQ(screen->filters().assignFilter, u"Unassigned"_s);
    EXPECT_EQ(assign->shownText(), u"Unassigned"_s);
    EXPECT_TRUE(assign->isSet());
    // The typed "BO" still applies, and filters combine: the search leaves a-2, which has an
    // owner, while "Unassigned" would leave a-3, so no device passes both.
    EXPECT_TRUE(rowIds().isEmpty());
    EXPECT_EQ(page().emptyLabel()->text(), u"No devices match these filters."_s);
    EXPECT_FALSE(page().clearFiltersButton()->isHidden());

    // A press on the header closes an open list and changes no filter.
    QTest::mouseClick(dept, Qt::LeftButton);
    QTest::mouseClick(page().summaryLabel(), Qt::LeftButton);
    EXPECT_FALSE(screen->openMenu());
    EXPECT_EQ(screen->filters().assignFilter, u"Unassigned"_s);

    QTest::mouseClick(page().clearFiltersButton(), Qt::LeftButton);
    // Comparing with a default-made value checks that the filters are back at their starting
    // values. The text of the field is checked separately because the widget holds its own copy.
    EXPECT_EQ(screen->filters(), FleetFilters());
    EXPECT_TRUE(page().searchField()->text().isEmpty());
    EXPECT_EQ(rowIds().size(), 3);
}

TEST_F(AllDevicesScreenTest, EmptyCompanyAndASearchOfSpaces)
{
    serve({}, {}, {});
    show();
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(summary(), u"All devices"_s);
    // Without devices a dropdown offers just its entry that filters nothing; even "Unassigned" is
    // absent, as there is no device it could select.
    EXPECT_EQ(page().dropdown(AllDevicesScreen::kDept)->options(),
              QStringList({u"All departments"_s}));
    EXPECT_EQ(page().dropdown(AllDevicesScreen::kStatus)->options(),
              QStringList({u"Any status"_s}));
    const QString noDevices =
        u"No devices yet. Devices appear here once people enrol their computers."_s;
    EXPECT_EQ(page().emptyLabel()->text(), noDevices);
    EXPECT_TRUE(page().clearFiltersButton()->isHidden());
    // Spaces count as text but not as a search term. The message therefore stays the one for a
    // company without devices, while both controls for clearing appear because the field is not
    // empty.
    screen->setQuery(u"  "_s);
    EXPECT_EQ(page().emptyLabel()->text(), noDevices);
    EXPECT_FALSE(page().clearFiltersButton()->isHidden());
    EXPECT_FALSE(page().clearButton()->isHidden());
}

TEST_F(AllDevicesScreenTest, AFirstLoadThatFailsShowsTheErrorUntilTheNextRefresh)
{
    // Only the assets request fails; the other two lists arrive. One failed list is enough to put
    // the whole screen in its error state.
    platform.on(u"GET"_s, u"/assets"_s, FakeReply::json(500, {{"detail", "down"}}));
    platform.on(u"GET"_s, u"/registered-devices"_s, FakeReply::json(200, nlohmann::json::array()));
    platform.on(u"GET"_s, u"/employees"_s, FakeReply::json(200, nlohmann::json::array()));
    show();
    // Waits for the error itself, since this load does not end with lists to show. The assertion
    // also guarantees a value for the dereference of loadError() below.
    ASSERT_TRUE(test::runEventsUntil([this] { return store.loadError().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(page().body(), GroupedListPage::Body::error);
    EXPECT_FALSE(page().errorText()->text().isEmpty());
    EXPECT_EQ(page().errorText()->text(), *store.loadError());

    // Swaps the failing answer for a good one before the clock moves, so the refresh that falls
    // due within the next 60 seconds succeeds and replaces the error with the table.
    serve({}, {mac(u"a-1"_s, u"e-1"_s, u"S1"_s, clock.wallNow())}, {});
    advance(60s);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(page().body(), GroupedListPage::Body::table);
    EXPECT_EQ(rowIds(), QStringList({u"a-1"_s}));

    // Leaving the screen ends its refreshes.
    screen.reset();
    // Counted after the screen is destroyed, so that requests it made while alive are not held
    // against it. The 120 seconds that follow are twice the span that brought a refresh above.
    const qsizetype asked = platform.requests(u"GET"_s, u"/assets"_s).size();
    advance(120s);
    EXPECT_EQ(platform.requests(u"GET"_s, u"/assets"_s).size(), asked);
}

TEST_F(AllDevicesScreenTest, RequestsOpenADeviceBeforeAndAfterTheListsLoad)
{
    const QDateTime now = clock.wallNow();
    const PlatformEmployee ana = staff(u"e-1"_s, u"Ana Lima"_s, u"/Design"_s);
    const PlatformAsset listed = mac(u"a-1"_s, u"e-1"_s, u"S1"_s, now);
    serve({ana}, {listed}, {});
    // The late answer opens a gap between show() and the end of the load, in which the request has
    // to be handled without the lists.
    platform.on(u"GET"_s, u"/assets"_s,
                FakeReply::json(200, devplatform::toJsonArray(std::vector<PlatformAsset>{listed}))
                    .after(300ms));

    // Posted before the screen exists, taken as it appears: the owner is not known yet.
    host.fleet.post(FleetRequest(listed));
    show();
    EXPECT_FALSE(host.fleet.waiting());
    ASSERT_TRUE(screen->selectedItem());
    // A request carries the device but not its owner's name. Until the employee list is there to
    // resolve "e-1", the item built from it reads "Unassigned".
    EXPECT_EQ(screen->selectedItem()->ownerName, u"Unassigned"_s);
    ASSERT_NE(screen->detail(), nullptr);

    ASSERT_TRUE(waitForLoad());
    // The detail keeps its copy; back and a new request show the listed item with its owner.
    EXPECT_EQ(screen->selectedItem()->ownerName, u"Unassigned"_s);
    QTest::mouseClick(screen->detail()->findChild<QPushButton*>(u"backButton"_s), Qt::LeftButton);
    EXPECT_FALSE(screen->selectedItem());
    // Set while the list is showing, so that going back later can prove the search survived two
    // further requests. Lower case "s1" also has to find the serial "S1".
    screen->setQuery(u"s1"_s);
    host.fleet.post(FleetRequest(listed));
    // No events run between the post and this check: with the screen present, a request is taken
    // at once, inside post().
    EXPECT_EQ(screen->selectedItem()->ownerName, u"Ana Lima"_s);

    // A registration whose address differs in case names its owner; it replaces the detail.
    PlatformRegisteredDevice pending;
    pending.id = u"r-1"_s;
    pending.employeeEmail = u"E-1@EXAMPLE.COM"_s;
    pending.platform = u"windows"_s;
    pending.requestedAt = now.addSecs(-600);
    host.fleet.post(FleetRequest(pending));
    ASSERT_TRUE(screen->selectedItem());
    EXPECT_EQ(screen->selectedItem()->id, u"r-1"_s);
    EXPECT_EQ(screen->selectedItem()->ownerName, u"Ana Lima"_s);
    auto* banner = screen->detail()->findChild<QWidget*>(u"pendingBanner"_s);
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->findChild<OVNLabel*>()->text().startsWith(u"This PC has asked"_s));
    // A computer still waiting for approval gets the banner and no metrics card.
    EXPECT_EQ(screen->detail()->cards()->metricsCard(), nullptr);

    // Back restores the list as it was.
    screen->goBack();
    EXPECT_EQ(page().searchField()->text(), u"s1"_s);
    // r-1 does not appear here: opening a device by request adds nothing to the list.
    EXPECT_EQ(rowIds(), QStringList({u"a-1"_s}));

    // Clicking a row opens it.
    QTest::mouseClick(screen->shownRows().first(), Qt::LeftButton);
    ASSERT_TRUE(screen->selectedItem());
    EXPECT_EQ(screen->selectedItem()->id, u"a-1"_s);
}

TEST_F(AllDevicesScreenTest, ALongListMakesRowsOnlyAsTheyComeIntoView)
{
    const QDateTime now = clock.wallNow();
    std::vector<PlatformEmployee> people;
    std::vector<PlatformAsset> assets;
    for (int i = 0; i < 4; ++i) {
        // Four people in four units share the 240 devices by `i % 4`, which gives each unit
        // exactly 60.
        people.push_back(staff(u"e-%1"_s.arg(i), u"Person %1"_s.arg(i), u"/Unit %1"_s.arg(i)));
    }
    for (int i = 0; i < 240; ++i) {
        // The number is padded to three digits so that text order equals number order: a-000 comes
        // first and a-239 last. As 239 % 4 is 3, the last device also falls in the last band,
        // "Unit 3".
        assets.push_back(
            mac(u"a-%1"_s.arg(i, 3, 10, QChar(u'0')), u"e-%1"_s.arg(i % 4), u"S%1"_s.arg(i), now));
    }
    serve(people, assets, {});
    show();
    ASSERT_TRUE(waitForLoad());
    // Counts every row widget under the screen, hidden ones included, so rows kept aside for later
    // use cannot escape the limit.
    const auto madeRows = [this] { return screen->findChildren<FleetDeviceRow*>().size(); };
    const qsizetype firstMade = madeRows();
    EXPECT_GT(firstMade, 0);
    EXPECT_LT(firstMade, 60) << "rows far below the view are not made";
    EXPECT_EQ(rowIds().first(), u"a-000"_s);

    // Scrolling to the end makes the last rows, in their places; a click opens the right one.
    QScrollBar* bar = page().scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Lets the screen place the rows for the new scroll position before they are looked up.
    QCoreApplication::processEvents();
    FleetDeviceRow* last = nullptr;
    for (FleetDeviceRow* row : screen->shownRows()) {
        if (row->device().id == u"a-239"_s) {
            last = row;
        }
    }
    ASSERT_NE(last, nullptr);
    // The click below goes to the centre of the row, so that point must lie inside the viewport
    // and not merely within the scrolled content.
    EXPECT_TRUE(page().scrollArea()->viewport()->rect().contains(
        last->mapTo(page().scrollArea()->viewport(), last->rect().center())));
    QTest::mouseClick(last, Qt::LeftButton);
    ASSERT_TRUE(screen->selectedItem());
    EXPECT_EQ(screen->selectedItem()->id, u"a-239"_s);
    screen->goBack();

    // Filtering counts every matching device, made or not, in each band.
    screen->setQuery(u"Person 3"_s);
    // The view was left at the end of the long list; returning to the top brings the band of the
    // filtered list into view.
    bar->setValue(0);
    // Band widgets can exist without being shown, so the first visible one is taken. With the
    // search for "Person 3" just one unit has matches.
    const auto shownBand = [this]() -> GroupBand* {
        for (GroupBand* made : screen->findChildren<GroupBand*>()) {
            if (made->isVisible()) {
                return made;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(test::runEventsUntil([&] { return shownBand() != nullptr; }));
    EXPECT_EQ(shownBand()->name(), u"Unit 3"_s);
    // 60 is the unit's full share of the 240 devices, more than the number of rows allowed to
    // exist, so it cannot come from counting widgets.
    EXPECT_EQ(shownBand()->trailing(), std::optional<QString>(u"60 devices"_s));

    // Scrolling through the whole list shows each device, in the rows and bands of those that
    // left the view, under its own band; new lists from the store keep no more rows than the
    // view needs.
    screen->setQuery(QString());
    QSet<QString> seen;
    // Steps of half a page make neighbouring views overlap. The bar must already be laid out: with
    // a page step below 2 the position would not advance and the loop would not end.
    for (int at = 0; at <= bar->maximum(); at += bar->pageStep() / 2) {
        bar->setValue(at);
        QCoreApplication::processEvents();
        for (FleetDeviceRow* row : screen->shownRows()) {
            if (!row->isVisible()) {
                continue;
            }
            const FleetItem& shown = row->device();
            QStringList texts;
            for (OVNLabel* label : row->findChildren<OVNLabel*>()) {
                texts.append(label->text());
            }
            // Compares what the labels display with the device the row says it holds. A reused row
            // that took the new device but kept an old text fails here.
            EXPECT_TRUE(texts.contains(shown.name) && texts.contains(shown.serial))
                << texts.join(u" | "_s).toStdString();
            const QList<OVNAvatar*> avatars = row->findChildren<OVNAvatar*>();
            ASSERT_EQ(avatars.size(), 1);
            EXPECT_EQ(avatars.first()->initials(), shown.ownerInitials);
            // Finds the nearest visible band above the row, the one with the greatest y below the
            // row's own. With bands at 0 and 800, a row at 900 belongs to the second. The
            // comparison holds because bands and rows are placed in the same coordinates.
            GroupBand* above = nullptr;
            for (GroupBand* band : screen->findChildren<GroupBand*>()) {
                if (band->isVisible() && band->y() < row->y() &&
                    (!above || band->y() > above->y())) {
                    above = band;
                }
            }
            // When the view starts in the middle of a group there may be no band widget above the
            // row, and then there is nothing to compare.
            if (above) {
                EXPECT_EQ(above->name(), shown.department) << shown.id.toStdString();
            }
            seen.insert(shown.id);
        }
    }
    // The set drops repeats from overlapping views, so 240 means that each device was shown at
    // least once.
    EXPECT_EQ(seen.size(), 240);
    // After a walk through all 240 devices the limit of the first view still holds, which is
    // possible only if rows are reused or removed along the way.
    EXPECT_LT(madeRows(), 60);
    bar->setValue(0);
    refreshAgain();
    EXPECT_LT(madeRows(), 60);
    EXPECT_EQ(rowIds().first(), u"a-000"_s);
}

TEST_F(AllDevicesScreenTest, ARefreshKeepsTheRowsOfDevicesStillListedAndShowsWhatChanged)
{
    const QDateTime now = clock.wallNow();
    const std::vector<PlatformEmployee> people = {staff(u"e-1"_s, u"Ana Lima"_s, u"/Design"_s),
                                                  staff(u"e-2"_s, u"Bo Chen"_s, u"/Ops"_s)};
    const PlatformAsset same = mac(u"a-1"_s, u"e-1"_s, u"S1"_s, now);
    PlatformAsset changed = mac(u"a-2"_s, u"e-1"_s, u"S2"_s, now);
    const PlatformAsset moved = mac(u"a-3"_s, u"e-1"_s, u"S3"_s, now);
    const PlatformAsset gone = mac(u"a-4"_s, u"e-2"_s, u"S4"_s, now);
    serve(people, {same, changed, moved, gone}, {});
    show();
    ASSERT_TRUE(waitForLoad());
    // Finds the row of an asset by id. The test for `asset` matters after the refresh, when a
    // registration also has the id "a-1" and its row must not be taken for the asset's.
    const auto rowOf = [this](const QString& id) -> FleetDeviceRow* {
        for (FleetDeviceRow* row : screen->shownRows()) {
            if (row->device().asset && row->device().id == id) {
                return row;
            }
        }
        return nullptr;
    };
    // QPointer turns null when its widget is deleted, so these can be examined after the refresh
    // even if a row did not survive; a plain pointer would dangle.
    const QPointer<FleetDeviceRow> sameRow = rowOf(u"a-1"_s);
    const QPointer<FleetDeviceRow> changedRow = rowOf(u"a-2"_s);
    const QPointer<FleetDeviceRow> movedRow = rowOf(u"a-3"_s);
    const QPointer<FleetDeviceRow> goneRow = rowOf(u"a-4"_s);
    ASSERT_TRUE(sameRow && changedRow && movedRow && goneRow);

    // A new name and a status; another owner (another avatar); one device gone, one new. A
    // registration may carry the id of an asset and is a device of its own.
    changed.hostname = u"renamed"_s;
    changed.firewallEnabled = false;
    PlatformAsset reassigned = moved;
    reassigned.employeeId = u"e-2"_s;
    PlatformRegisteredDevice sharesAnId;
    sharesAnId.id = u"a-1"_s;
    sharesAnId.employeeEmail = u"e-1@example.com"_s;
    sharesAnId.platform = u"windows"_s;
    sharesAnId.serial = u"NEW1"_s;
    sharesAnId.requestedAt = now;
    serve(people, {same, changed, reassigned, mac(u"a-5"_s, u"e-2"_s, u"S5"_s, now)}, {sharesAnId});
    refreshAgain();

    // Rows follow their departments: both a-1 entries and a-2 under Design, then a-3, now with Bo
    // Chen, and a-5 under Ops.
    EXPECT_EQ(rowIds(), QStringList({u"a-1"_s, u"a-1"_s, u"a-2"_s, u"a-3"_s, u"a-5"_s}));
    EXPECT_EQ(rowOf(u"a-1"_s), sameRow.data()) << "an unchanged device keeps its row";
    // An assertion, since the lines below read through `changedRow` and must not run if the row
    // was replaced.
    ASSERT_EQ(rowOf(u"a-2"_s), changedRow.data()) << "a changed text is shown in the same row";
    QStringList texts;
    for (OVNLabel* label : changedRow->findChildren<OVNLabel*>()) {
        texts.append(label->text());
    }
    EXPECT_TRUE(texts.contains(u"renamed"_s)) << texts.join(u" | "_s).toStdString();
    EXPECT_EQ(changedRow->badge()->label(), u"Needs attention"_s);
    EXPECT_EQ(changedRow->badge()->tone(), OVNTone::warn);
    EXPECT_FALSE(changedRow->badge()->toolTip().isEmpty());
    EXPECT_EQ(rowOf(u"a-3"_s)->device().ownerName, u"Bo Chen"_s);
    // Three outcomes are allowed: the widget was deleted, hidden or given another device. The null
    // test comes first because the other two read through the pointer.
    EXPECT_TRUE(goneRow.isNull() || goneRow->isHidden() || goneRow->device().id != u"a-4"_s)
        << "the row of a device gone shows another one or none";
    // A row refilled for another owner, another device or other marks shows them alone.
    for (FleetDeviceRow* row : screen->shownRows()) {
        const FleetItem& shown = row->device();
        SCOPED_TRACE(shown.id.toStdString());
        const QList<OVNAvatar*> avatars = row->findChildren<OVNAvatar*>();
        // Exactly one avatar, frame and set of marks per row shows that refilling replaces the old
        // parts instead of adding new ones beside them.
        ASSERT_EQ(avatars.size(), 1);
        EXPECT_EQ(avatars.first()->initials(), shown.ownerInitials);
        EXPECT_EQ(row->findChildren<OVNDeviceFrame*>().size(), 1);
        const QList<OVNManagementTriplet*> marks = row->findChildren<OVNManagementTriplet*>();
        ASSERT_EQ(marks.size(), 1);
        EXPECT_EQ(marks.first()->accessibleName(),
                  OVNManagementTriplet::accessibleText(shown.ovnEnrolled, shown.mdmEnrolled,
                                                       shown.rmmEnrolled));
    }
    // Gives no value when no visible band has the name, so a missing band fails the comparison
    // instead of passing as an empty text.
    const auto bandCount = [this](const QString& name) -> std::optional<QString> {
        for (GroupBand* band : screen->findChildren<GroupBand*>()) {
            if (band->isVisible() && band->name() == name) {
                return band->trailing();
            }
        }
        return std::nullopt;
    };
    // Design holds the asset a-1, the registration with the same id and a-2. Ops holds a-3, moved
    // there with its new owner, and a-5.
    EXPECT_EQ(bandCount(u"Design"_s), u"3 devices"_s);
    EXPECT_EQ(bandCount(u"Ops"_s), u"2 devices"_s);

    // A kept row opens what it shows now.
    QTest::mouseClick(changedRow, Qt::LeftButton);
    ASSERT_TRUE(screen->selectedItem());
    EXPECT_EQ(screen->selectedItem()->name, u"renamed"_s);
    EXPECT_EQ(screen->selectedItem()->statusLabel, u"Needs attention"_s);
}

TEST_F(AllDevicesScreenTest, TheDropdownListIsCappedAndScrolls)
{
    std::vector<PlatformEmployee> people;
    std::vector<PlatformAsset> assets;
    for (int i = 0; i < 30; ++i) {
        // Padded to two digits so that the units sort in number order, which makes "Unit e-29" the
        // last option.
        const QString id = u"e-%1"_s.arg(i, 2, 10, QChar(u'0'));
        people.push_back(staff(id, u"Person "_s + id, u"/Unit "_s + id));
        assets.push_back(mac(u"a-"_s + id, id, u"S"_s + id, clock.wallNow()));
    }
    serve(people, assets, {});
    show();
    ASSERT_TRUE(waitForLoad());
    screen->toggleMenu(AllDevicesScreen::kDept);
    DropdownList* list = page().dropdown(AllDevicesScreen::kDept)->list();
    ASSERT_NE(list, nullptr);
    // Thirty units plus "All departments". There is no "Unassigned" entry because each device here
    // has an owner.
    EXPECT_EQ(list->rows().size(), 31);
    EXPECT_LE(list->panelRect().height(), DropdownList::kMaxHeight);
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    // A range above zero proves that the options do not fit under the height limit, so the last
    // one can be reached only by scrolling.
    EXPECT_GT(bar->maximum(), 0);
    // The last option is reachable by scrolling and still chooses.
    bar->setValue(bar->maximum());
    DropdownOption* last = list->rows().last();
    EXPECT_TRUE(list->scrollArea()->viewport()->rect().contains(
        last->mapTo(list->scrollArea()->viewport(), last->rect().center())));
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_EQ(screen->filters().deptFilter, u"Unit e-29"_s);
}

TEST_F(AllDevicesScreenTest, NamesAndOwnersShowWholeFromTheSmallestWindowUp)
{
    serveDemo();
    show();
    ASSERT_TRUE(waitForLoad());
    struct Case
    {
        QSize size;
        bool compact;
    };
    // The pane beside the sidebar in the smallest window, and in a roomy one.
    for (const Case& c : {Case{{660, 600}, true}, Case{{1100, 760}, false}}) {
        // Adds the width to failure messages, which tells the two window sizes apart.
        SCOPED_TRACE(c.size.width());
        // The helper sizes the screen, checks that the texts given by the callback are shown whole
        // in each row, and returns the column labels. The narrow layout has no check-in column, so
        // the relative check-in time is expected in the row there as well.
        const QStringList labels =
            test::expectRowsWhole(*screen, c.size, c.compact, [&c](const FleetDeviceRow& row) {
                const FleetItem& item = row.device();
                QStringList texts{item.name, item.ownerName};
                if (c.compact) {
                    texts.append(item.checkInRelative);
                }
                return texts;
            });
        // The column labels show only over the cells shown.
        const QStringList compact{u"DEVICE"_s, u"ASSIGNED TO"_s, u"STATUS"_s};
        const QStringList wide{u"DEVICE"_s, u"ASSIGNED TO"_s, u"CHECK-IN"_s, u"MANAGEMENT"_s,
                               u"STATUS"_s};
        EXPECT_EQ(labels, c.compact ? compact : wide);
    }
}

TEST_F(AllDevicesScreenTest, ReferencePictures)
{
    serveDemo();
    show();
    ASSERT_TRUE(waitForLoad());
    // Each entry names a picture, an appearance, a size and a step that brings the screen into the
    // state to compare. The three entries called "fleet-list-light" share one picture, so a
    // refresh or a filter set and cleared must leave no visible trace. The detail entries need at
    // least eleven demo devices, as `at(10)` has to exist.
    test::expectReferencePictures<AllDevicesScreen>(
        screen, host,
        {
            {"fleet-list-light", OVNAppearancePreference::light, {1100, 760}, [](auto&) {}},
            {"fleet-list-dark", OVNAppearancePreference::dark, {1100, 760}, [](auto&) {}},
            // New lists of the same records look as the first did, the rows in view kept.
            {"fleet-list-light",
             OVNAppearancePreference::light,
             {1100, 760},
             [this](AllDevicesScreen& s) {
                 // Drawn once first so that the rows exist when the change is announced; otherwise
                 // the refresh would have none to keep.
                 test::renderWidget(s, {1100, 760});
                 Q_EMIT store.assetsChanged();
                 // Delivers calls queued by the signal now, so that the picture is taken after the
                 // update and not before it.
                 QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
             }},
            // Rows shown again in the widgets of others look as when first made.
            {"fleet-list-light",
             OVNAppearancePreference::light,
             {1100, 760},
             [](AllDevicesScreen& s) {
                 // Narrows the list to the last department and draws it, so that row widgets get
                 // filled with other devices. Clearing the filters then makes them show the
                 // original ones again; without the drawing in between, the reuse might not take
                 // place.
                 s.chooseOption(AllDevicesScreen::kDept, s.list().departmentOptions().last());
                 test::renderWidget(s, {1100, 760});
                 s.clearFilters();
             }},
            {"fleet-list-minimum", OVNAppearancePreference::light, {660, 600}, [](auto&) {}},
            {"fleet-list-minimum-dark", OVNAppearancePreference::dark, {660, 600}, [](auto&) {}},
            {"fleet-dropdown-light",
             OVNAppearancePreference::light,
             {1100, 760},
             [](AllDevicesScreen& s) { s.toggleMenu(AllDevicesScreen::kStatus); }},
            {"fleet-detail-light",
             OVNAppearancePreference::light,
             {1100, 760},
             [](AllDevicesScreen& s) { s.select(s.list().items().at(10)); }},
            {"fleet-detail-dark",
             OVNAppearancePreference::dark,
             {1100, 760},
             [](AllDevicesScreen& s) { s.select(s.list().items().at(10)); }},
            {"fleet-pending-light",
             OVNAppearancePreference::light,
             {1100, 760},
             [](AllDevicesScreen& s) { s.select(s.list().items().at(0)); }},
        });
}

} // namespace
} // namespace olvane
