// The people screen over a real company store on the fake platform: the administrator's
// employees after a refresh made without them, states, filters, requests to open a person, the
// detail, and reference pictures.
#include "app/admin/EmployeesScreen.h"

#include "app/admin/EmployeeViews.h"
#include "app/admin/FilterDropdown.h"
#include "app/admin/GroupedListPage.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSearchField.h"
#include "tests/app/admin/CompanyScreenFixture.h"
#include "tests/support/Screenshots.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakeReply;

// Drives the people screen as a user would and reads back what its widgets show. A test sets the
// fake platform's answers, shows the screen and waits for the store to load; later refreshes come
// from moving the virtual clock. Rows exist only near the view, so one helper reads the rows that
// are made and another counts the people in the whole list. The tests then follow searches and
// filters, rows and an open page kept through refreshes, and requests that open a person, and end
// with text, layout and picture checks.
class EmployeesScreenTest : public test::ListScreenFixture<EmployeesScreen>
{
protected:
    QStringList rowIds()
    {
        // As before the next paint: a shorter list moves the view back over it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QStringList ids;
        for (EmployeeRow* row : screen->shownRows()) {
            ids.append(row->employee().id);
        }
        return ids;
    }
    /// The people the list shows, their rows made or not.
    int shownPeople()
    {
        int shown = 0;
        for (std::size_t i = 0; i < page().entryCount(); ++i) {
            // The sum covers the whole condition, since && binds tighter than ?:. Entries of kind
            // 0 are not people and are left out, as are entries the current filters hide.
            shown += page().isEntryShown(i) && page().entryKind(i) != 0 ? 1 : 0;
        }
        return shown;
    }
};

TEST_F(EmployeesScreenTest, ARefreshMadeBeforeTheProfileSaidAdministratorIsStale)
{
    serveDemo();
    // The window's first refresh ran before the profile loaded: no employees were asked for.
    test::finish(store.refresh(client(), false, 60, {}));
    // The case depends on this state: the store counts as loaded although it holds no employees,
    // so a loaded flag alone cannot tell the screen that its data is enough.
    ASSERT_TRUE(store.hasLoaded());
    EXPECT_TRUE(store.employees().empty());
    EXPECT_TRUE(platform.requests(u"GET"_s, u"/employees"_s).isEmpty());

    show();
    EXPECT_EQ(page().emptyLabel()->text(), u"No users yet."_s);
    // waitForLoad would not do here, because the store has already loaded once and could satisfy
    // it immediately. The arrival of employees is the sign that the screen's own refresh has
    // finished.
    ASSERT_TRUE(test::runEventsUntil([this] { return !store.employees().empty(); }));
    // Lets events already queued by the store's change run before the page's texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(platform.requests(u"GET"_s, u"/employees"_s).size(), 1);
    EXPECT_EQ(page().summaryLabel()->text(), u"40 people, 10 need attention"_s);
    EXPECT_FALSE(rowIds().isEmpty());

    // Once loaded as an administrator the store is fresh for a minute again.
    advance(30s);
    EXPECT_EQ(platform.requests(u"GET"_s, u"/employees"_s).size(), 1);
}

TEST_F(EmployeesScreenTest, SearchFiltersAndTheirMessages)
{
    serveDemo();
    show();
    ASSERT_TRUE(waitForLoad());
    // Spaces around the query and the accented capital must not matter: it has to find Lucía just
    // as her name in lower case would.
    page().searchField()->lineEdit()->setText(u"  LUC\u00CDA "_s);
    EXPECT_EQ(rowIds(), QStringList({u"emp-lucia"_s}));
    page().searchField()->lineEdit()->setText(u"nobody here"_s);
    EXPECT_TRUE(rowIds().isEmpty());
    EXPECT_EQ(page().emptyLabel()->text(), u"No users match your search."_s);
    QTest::mouseClick(page().clearFiltersButton(), Qt::LeftButton);
    EXPECT_TRUE(page().searchField()->text().isEmpty());
    // This counts list entries, not rows, because rowIds would give only the few rows in view.
    EXPECT_EQ(shownPeople(), 40) << "the rows out of view are not made, but are in the list";

    // Opening the second menu must close the first, so at most one of the two is open.
    screen->toggleMenu(EmployeesScreen::kGroup);
    screen->toggleMenu(EmployeesScreen::kMfa);
    EXPECT_FALSE(page().dropdown(EmployeesScreen::kGroup)->isOpen());
    EXPECT_TRUE(page().dropdown(EmployeesScreen::kMfa)->isOpen());
    screen->chooseOption(EmployeesScreen::kMfa, u"MFA off"_s);
    // The choices add up: of the people in Design, only Ines also has MFA off. Each choice closes
    // the menu as well.
    screen->chooseOption(EmployeesScreen::kGroup, u"Design"_s);
    EXPECT_FALSE(screen->openMenu());
    EXPECT_EQ(rowIds(), QStringList({u"emp-ines"_s}));
    QStringList bands;
    // The search for children also returns hidden bands, so only the visible ones are compared.
    for (GroupBand* band : screen->findChildren<GroupBand*>()) {
        if (band->isVisible()) {
            bands.append(band->name() + u": "_s + GroupBand::countText(band->count()));
        }
    }
    EXPECT_EQ(bands, QStringList({u"Design: 1 person"_s}));
    // Ines has one device, so asking for none on top of the other two filters leaves nobody. No
    // query is set, which is why the message speaks of filters and not of a search.
    screen->chooseOption(EmployeesScreen::kDevices, u"None"_s);
    EXPECT_EQ(page().emptyLabel()->text(), u"No users match these filters."_s);

    // Clearing leaves an open dropdown open.
    screen->toggleMenu(EmployeesScreen::kDevices);
    screen->clearFilters();
    EXPECT_EQ(screen->openMenu(), EmployeesScreen::kDevices);
    EXPECT_EQ(screen->filters(), EmployeeFilters());
}

TEST_F(EmployeesScreenTest, RowsShowCountsBadgesAndTheSignedInPicture)
{
    serveDemo();
    // The capitals check that the signed-in person is matched to an employee whatever the case of
    // the address.
    host.email = u"ALEX@harbourlane.test"_s;
    host.picture = u"https://pictures.example/alex.png"_s;
    show();
    ASSERT_TRUE(waitForLoad());
    struct Expected
    {
        const char* id;
        QString devices;
        QString badge;
        OVNTone tone;
    };
    const Expected expected[] = {
        {"emp-alex", u"2 devices"_s, u"Active"_s, OVNTone::ok},
        {"emp-ola", u"None"_s, u"Deactivated"_s, OVNTone::warn},
        {"emp-ines", u"1 device"_s, u"MFA is off"_s, OVNTone::warn},
        {"emp-kai", u"None"_s, u"No laptop"_s, OVNTone::warn},
    };
    for (const Expected& e : expected) {
        // The query set below is the id without its first four characters, so "emp-alex" searches
        // for "alex". Without it, a row far down the list would not have been made.
        SCOPED_TRACE(e.id);
        // Its row comes into view.
        screen->setQuery(QString::fromUtf8(e.id).mid(4));
        EmployeeRow* row = nullptr;
        // A query can match more than one person, so the row is picked by its exact id.
        for (EmployeeRow* candidate : screen->shownRows()) {
            if (candidate->employee().id == QString::fromUtf8(e.id)) {
                row = candidate;
            }
        }
        ASSERT_NE(row, nullptr);
        QStringList texts;
        for (OVNLabel* label : row->findChildren<OVNLabel*>()) {
            texts.append(label->text());
        }
        EXPECT_TRUE(texts.contains(e.devices)) << texts.join(u" | "_s).toStdString();
        EXPECT_EQ(row->badge()->label(), e.badge);
        EXPECT_EQ(row->badge()->tone(), e.tone);
        const OVNAvatar* avatar = row->findChild<OVNAvatar*>();
        if (QString::fromUtf8(e.id) == u"emp-alex"_s) {
            EXPECT_EQ(avatar->photoAddress(), QUrl(*host.picture));
        } else {
            // The signed-in user's picture must not appear on anyone else's avatar.
            EXPECT_FALSE(avatar->photoAddress());
        }
    }
}

TEST_F(EmployeesScreenTest, ARefreshKeepsThePeoplesRowsAndShowsWhatChanged)
{
    // One fixed time goes into every record, so between the two answers only the fields changed on
    // purpose differ.
    const QDateTime now = clock.wallNow();
    const auto person = [&](const QString& id, const QString& name) {
        PlatformEmployee made;
        made.id = id;
        made.name = name;
        made.email = id + u"@example.com"_s;
        made.orgUnit = u"/Design"_s;
        made.isActive = true;
        made.mfaEnrolled = true;
        made.createdAt = now;
        return made;
    };
    PlatformAsset laptop;
    laptop.id = u"a-1"_s;
    laptop.companyId = u"c"_s;
    laptop.employeeId = u"p-1"_s;
    laptop.serialNumber = u"S1"_s;
    laptop.assetType = u"mac"_s;
    laptop.status = u"active"_s;
    laptop.sourceCompanion = true;
    laptop.lastSeen = now;
    laptop.createdAt = now;
    std::vector<PlatformEmployee> people = {person(u"p-1"_s, u"Ana Lima"_s),
                                            person(u"p-2"_s, u"Bo Chen"_s),
                                            person(u"p-3"_s, u"Cy Dorn"_s)};
    serve(people, {laptop}, {});
    show();
    ASSERT_TRUE(waitForLoad());
    const auto rowOf = [this](const QString& id) -> EmployeeRow* {
        for (EmployeeRow* row : screen->shownRows()) {
            if (row->employee().id == id) {
                return row;
            }
        }
        return nullptr;
    };
    // A QPointer becomes null when its row is deleted. A raw pointer could instead match a new row
    // made at the same address and hide that the old one was replaced.
    const QPointer<EmployeeRow> first = rowOf(u"p-1"_s);
    const QPointer<EmployeeRow> second = rowOf(u"p-2"_s);
    const QPointer<EmployeeRow> third = rowOf(u"p-3"_s);
    ASSERT_TRUE(first && second && third);

    // The laptop changes hands and the second person's address and state change, the third
    // person's name and initials: their rows stay and show them.
    laptop.employeeId = u"p-2"_s;
    people[1].email = u"bo.chen@example.com"_s;
    people[1].isActive = false;
    people[2].name = u"Zed Dorn"_s;
    // This only replaces the platform's answers. The screen learns of them in refreshAgain, which
    // moves the clock to the next refresh and waits until that has ended.
    serve(people, {laptop}, {});
    refreshAgain();

    EXPECT_EQ(rowOf(u"p-1"_s), first.data());
    EXPECT_EQ(rowOf(u"p-2"_s), second.data());
    EXPECT_EQ(rowOf(u"p-3"_s), third.data());
    for (EmployeeRow* row : screen->shownRows()) {
        const PlatformEmployee& shown = row->employee();
        SCOPED_TRACE(shown.id.toStdString());
        // A kept row reads as a new one would.
        QStringList texts;
        for (OVNLabel* label : row->findChildren<OVNLabel*>()) {
            texts.append(label->text());
        }
        const int devices = screen->list().deviceCount(shown.id);
        // The whole list of labels is compared, in order, so a leftover or doubled label on a kept
        // row fails as well as an old text.
        EXPECT_EQ(texts, QStringList({shown.name, shown.email, u"Design"_s,
                                      EmployeeRow::devicesText(devices)}));
        const QList<OVNAvatar*> avatars = row->findChildren<OVNAvatar*>();
        ASSERT_EQ(avatars.size(), 1);
        EXPECT_EQ(avatars.first()->initials(), employeeInitials(shown));
        // The badge is worked out again from the current record and list, so a row that kept its
        // earlier badge would differ: the second person, for one, is now deactivated.
        const AssetStatus badge = employeeBadge(shown, screen->list().attention(shown));
        EXPECT_EQ(row->badge()->label(), badge.label);
        EXPECT_EQ(row->badge()->tone(), badge.tone);
    }
    EXPECT_EQ(rowOf(u"p-2"_s)->employee().email, u"bo.chen@example.com"_s);
    // The laptop now belongs to the second person, so the first must have lost it and not just
    // kept an old count.
    EXPECT_EQ(screen->list().deviceCount(u"p-1"_s), 0);

    // Clicking a kept row must open the person as last loaded, not the record the row was first
    // made with.
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(screen->selectedEmployee());
    EXPECT_FALSE(screen->selectedEmployee()->isActive);
}

// The open person's page stays, with its scroll position and focus, through refreshes that
// change nothing it shows; a change shows.
TEST_F(EmployeesScreenTest, AnOpenPersonsPageStaysUntilWhatItShowsChanges)
{
    // Taken once, so the laptops carry the same times in every answer even though the refreshes
    // move the clock.
    const QDateTime now = clock.wallNow();
    PlatformEmployee ana;
    ana.id = u"p-1"_s;
    ana.name = u"Ana Lima"_s;
    ana.email = u"ana@example.com"_s;
    ana.isActive = true;
    ana.createdAt = now.addDays(-90);
    const auto laptop = [&](const QString& id) {
        PlatformAsset made;
        made.id = id;
        made.companyId = u"c"_s;
        made.employeeId = u"p-1"_s;
        made.serialNumber = id.toUpper();
        made.assetType = u"mac"_s;
        made.status = u"active"_s;
        made.sourceCompanion = true;
        made.lastSeen = now.addDays(-3);
        made.createdAt = now.addDays(-90);
        return made;
    };
    serve({ana}, {laptop(u"as-1"_s)}, {});
    show();
    ASSERT_TRUE(waitForLoad());
    // The screen is already following requests, so this opens the person without a click on a row.
    host.people.post(ana);
    ASSERT_TRUE(test::runEventsUntil([&] { return screen->detail() != nullptr; }));
    // Goes null if the page is deleted, so the later comparison shows that the very same page
    // survived, not a copy of it.
    const QPointer<EmployeeDetailView> opened = screen->detail();

    refreshAgain();
    refreshAgain();
    EXPECT_EQ(screen->detail(), opened.data()) << "nothing changed: the same page stays";
    ASSERT_TRUE(opened);
    // The page must still be on screen too; a kept but hidden one would pass the comparison above.
    EXPECT_TRUE(opened->isVisible());

    serve({ana}, {laptop(u"as-1"_s), laptop(u"as-2"_s)}, {});
    refreshAgain();
    // The page is fetched again because a change in what it shows may put a new one in place of
    // the one held before.
    ASSERT_TRUE(screen->detail());
    QStringList devices;
    for (QWidget* row : screen->detail()->devicesCard()->findChildren<QWidget*>()) {
        // Device rows are found by object names that begin with "as-", like the asset ids here.
        // Hidden rows are left out, since they would raise the count without being seen.
        if (row->objectName().startsWith(u"as-"_s) && row->isVisibleTo(screen->detail())) {
            devices.append(row->objectName());
        }
    }
    EXPECT_EQ(devices.size(), 2) << "the second laptop shows";
}

TEST_F(EmployeesScreenTest, RequestsOpenAPersonWhileFilteredAndBackKeepsTheList)
{
    serveDemo();
    PlatformEmployee gone;
    gone.id = u"emp-gone"_s;
    gone.name = u"Former Person"_s;
    gone.email = u"gone@harbourlane.test"_s;
    gone.referenceNumber = 7;
    gone.role = u"it-support"_s;
    // Posted before the screen exists, so the request waits in the box and is delivered when the
    // new screen starts to follow it.
    host.people.post(gone);
    show();
    // No events have run since show(), so the person opens from the record in the request, before
    // the company's lists arrive.
    ASSERT_TRUE(screen->selectedEmployee());
    EXPECT_EQ(screen->selectedEmployee()->id, u"emp-gone"_s);
    ASSERT_TRUE(waitForLoad());
    ASSERT_NE(screen->detail(), nullptr);
    QStringList texts;
    for (OVNLabel* label : screen->detail()->findChildren<OVNLabel*>()) {
        texts.append(label->text());
    }
    // The number 7 is padded to four digits, and the role "it-support" is turned into words.
    EXPECT_TRUE(texts.contains(u"EMP-0007"_s));
    EXPECT_TRUE(texts.contains(u"It Support"_s));
    EXPECT_TRUE(texts.contains(u"No devices assigned."_s));
    EXPECT_EQ(screen->detail()->workspaceCard(), nullptr);
    EXPECT_EQ(screen->detail()->findChild<OVNBadge*>(u"personStatus"_s)->label(), u"Deactivated"_s);

    screen->goBack();
    screen->setQuery(u"maya"_s);
    // Held as a copy, so the record does not depend on the store's list staying as it is.
    const PlatformEmployee maya =
        *std::find_if(store.employees().begin(), store.employees().end(),
                      [](const PlatformEmployee& e) { return e.id == u"emp-maya"_s; });
    host.people.post(maya);
    // Checked without waiting, because a request posted to a following screen is delivered inside
    // the post itself.
    ASSERT_NE(screen->detail(), nullptr);
    EXPECT_NE(screen->detail()->workspaceCard(), nullptr);
    QStringList devices;
    for (QWidget* row : screen->detail()->devicesCard()->findChildren<QWidget*>()) {
        if (row->objectName().startsWith(u"as-"_s)) {
            devices.append(row->objectName());
        }
    }
    EXPECT_EQ(devices.size(), 2);
    QTest::mouseClick(screen->detail()->findChild<QPushButton*>(u"backButton"_s), Qt::LeftButton);
    // Opening a person and going back must leave the query and its single result as they were.
    EXPECT_EQ(page().searchField()->text(), u"maya"_s);
    EXPECT_EQ(rowIds(), QStringList({u"emp-maya"_s}));
}

TEST_F(EmployeesScreenTest, DetailTexts)
{
    struct Role
    {
        std::optional<QString> role;
        QString shown;
    };
    // A missing role shows a dash but an empty one stays empty. "company-admin" has a wording of
    // its own with a small "a"; the match is exact, so "Company-Admin" takes the general rule,
    // where hyphens become spaces and each word gets a capital.
    const Role roles[] = {
        {std::nullopt, u"\u2014"_s},
        {u"company-admin"_s, u"Company admin"_s},
        {u"user"_s, u"User"_s},
        {u"it-support"_s, u"It Support"_s},
        {u""_s, u""_s},
        {u"User"_s, u"User"_s},
        {u"Company-Admin"_s, u"Company Admin"_s},
    };
    for (const Role& r : roles) {
        EXPECT_EQ(EmployeeDetailView::roleText(r.role), r.shown);
    }
    EXPECT_EQ(EmployeeDetailView::referenceText(7), u"EMP-0007"_s);
    // Four digits are the least, not the most: a longer number is shown in full.
    EXPECT_EQ(EmployeeDetailView::referenceText(12345), u"EMP-12345"_s);
    // An unknown type falls back to "device", and an asset without a last-seen time reads "never".
    PlatformAsset odd;
    odd.assetType = u"toaster"_s;
    EXPECT_EQ(EmployeeDetailView::deviceLine(odd, clock.wallNow()),
              u"device \u00B7 last seen never"_s);
}

TEST_F(EmployeesScreenTest, NamesAndAddressesShowWholeFromTheSmallestWindowUp)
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
        SCOPED_TRACE(c.size.width());
        // Renders the screen at this size and requires at least five visible rows, so an empty
        // list cannot pass. Only names and addresses must fit whole; other row texts are not
        // checked for cutting.
        const QStringList labels =
            test::expectRowsWhole(*screen, c.size, c.compact, [](const EmployeeRow& row) {
                return QStringList{row.employee().name, row.employee().email};
            });
        // The group bands name the org unit, so the narrow table leaves its column out.
        const QStringList compact{u"PERSON"_s, u"DEVICES"_s, u"STATUS"_s};
        const QStringList wide{u"PERSON"_s, u"ORG UNIT"_s, u"DEVICES"_s, u"STATUS"_s};
        EXPECT_EQ(labels, c.compact ? compact : wide);
    }
}

TEST_F(EmployeesScreenTest, ReferencePictures)
{
    // The demo records are seeded from the fixture's fixed clock, so texts that depend on time are
    // the same on each run.
    serveDemo();
    show();
    // Loading once is enough: every shot makes a new screen over the same host, whose store
    // already holds the people.
    ASSERT_TRUE(waitForLoad());
    // Selects Maya straight from the loaded store, so the detail shots need no click and do not
    // depend on her row being in view.
    auto openMaya = [this](EmployeesScreen& s) {
        for (const PlatformEmployee& e : store.employees()) {
            if (e.id == u"emp-maya"_s) {
                s.select(e);
            }
        }
    };
    // The screen made by show() is replaced at the first shot, and each later one in turn. The
    // look is set before each screen is made, so a dark picture is built dark from the start; the
    // fixture's destructor puts the look back to the system's.
    test::expectReferencePictures<EmployeesScreen>(
        screen, host,
        {
            {"people-list-light", OVNAppearancePreference::light, {1100, 760}, [](auto&) {}},
            {"people-list-dark", OVNAppearancePreference::dark, {1100, 760}, [](auto&) {}},
            {"people-list-minimum",
             OVNAppearancePreference::light,
             {660, 600},
             [](EmployeesScreen& s) { s.toggleMenu(EmployeesScreen::kGroup); }},
            {"people-rows-minimum-light", OVNAppearancePreference::light, {660, 600}, [](auto&) {}},
            {"people-rows-minimum-dark", OVNAppearancePreference::dark, {660, 600}, [](auto&) {}},
            {"people-detail-light", OVNAppearancePreference::light, {1100, 760}, openMaya},
            {"people-detail-dark", OVNAppearancePreference::dark, {1100, 760}, openMaya},
        });
}

} // namespace
} // namespace olvane
