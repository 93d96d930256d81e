// Tests of the fleet's items and list: the two builders, owners, serial matching, options,
// matching, groups, counts, the summary and the items that requests open.
#include "app/admin/FleetList.h"

#include "app/admin/DeviceInfoCards.h"
#include "app/admin/FleetDeviceRow.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Every list and item in these tests is built against this fixed time, so ages such as "requested
// 2 hrs ago" come out the same whenever the tests run. UTC keeps the machine's own time zone out
// of it.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);

// An active employee. The unit is a slash-separated path whose last part becomes the department,
// so "/Studio/Design" gives "Design". The address keeps the case it is given, which the owner
// tests rely on.
PlatformEmployee person(const QString& id, const QString& name, const QString& email,
                        std::optional<QString> unit = std::nullopt)
{
    PlatformEmployee made;
    made.id = id;
    made.name = name;
    made.email = email;
    made.orgUnit = std::move(unit);
    made.isActive = true;
    return made;
}

// The baseline is a device in good order: it has the app, reported 60 seconds before kNow, and has
// firewall and disk encryption on, so it reads as "Reporting". Tests change one or two fields from
// there, and a change to this baseline shifts the expected status, counts and summary texts. The
// owner is an employee id, not an address.
PlatformAsset device(const QString& id, std::optional<QString> owner, std::optional<QString> serial,
                     const QString& type = u"mac"_s)
{
    PlatformAsset made;
    made.id = id;
    made.employeeId = std::move(owner);
    made.serialNumber = std::move(serial);
    made.assetType = type;
    made.status = u"active"_s;
    made.sourceCompanion = true;
    made.lastSeen = kNow.addSecs(-60);
    made.firewallEnabled = true;
    made.filevaultEnabled = true;
    return made;
}

// Unlike an asset, a registration names its owner by address. It was requested 2 * 3600 = 7200
// seconds before kNow, which is where "requested 2 hrs ago" comes from. Passing std::nullopt as
// the platform is different from leaving the argument out, which gives "macos".
PlatformRegisteredDevice waiting(const QString& id, const QString& email,
                                 std::optional<QString> serial,
                                 std::optional<QString> platform = u"macos"_s)
{
    PlatformRegisteredDevice made;
    made.id = id;
    made.employeeEmail = email;
    made.serial = std::move(serial);
    made.platform = std::move(platform);
    made.status = u"pending"_s;
    made.requestedAt = kNow.addSecs(-2 * 3600);
    return made;
}

// Keeps the order of the items, so comparing the result checks the sequence as well as the
// selection. The pointers are followed here, so the list that owns the items must still exist.
QStringList ids(const std::vector<const FleetItem*>& items)
{
    QStringList out;
    for (const FleetItem* item : items) {
        out.append(item->id);
    }
    return out;
}

// The same for items held by value, as in items().
QStringList ids(const std::vector<FleetItem>& items)
{
    QStringList out;
    for (const FleetItem& item : items) {
        out.append(item.id);
    }
    return out;
}

// A registration whose serial equals that of an asset is the same device and is left out of the
// items. The comparison is exact, so another case or a trailing space keeps both entries. An empty
// serial or the word "Unknown" identifies no device, and two such devices must not be merged.
TEST(FleetListTest, PlaceholderAndEmptySerialsNeverMatchARegistration)
{
    struct Case
    {
        const char* name;
        std::optional<QString> assetSerial;
        std::optional<QString> pendingSerial;
        bool pendingListed;
    };
    const Case cases[] = {
        {"same real serial", u"C02X"_s, u"C02X"_s, false},
        {"serial differing in case", u"C02X"_s, u"c02x"_s, true},
        {"serial differing by a space", u"C02X"_s, u"C02X "_s, true},
        {"both the placeholder", u"Unknown"_s, u"Unknown"_s, true},
        {"both empty", u""_s, u""_s, true},
        {"registration without serial", u"C02X"_s, std::nullopt, true},
        {"asset without serial", std::nullopt, u"C02X"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One asset against one registration, with no employees, so the pair of serials alone
        // decides the outcome.
        const FleetList list({}, {device(u"a-1"_s, std::nullopt, c.assetSerial)},
                             {waiting(u"r-1"_s, u"x@example.com"_s, c.pendingSerial)}, kNow);
        // When both are shown, the registration stands before the asset, although it is passed
        // after it.
        EXPECT_EQ(ids(list.items()),
                  c.pendingListed ? QStringList({u"r-1"_s, u"a-1"_s}) : QStringList({u"a-1"_s}));
    }
}

TEST(FleetListTest, OwnersComeFromIdsAndAddressesTheFirstRecordWinning)
{
    // Two records share the id e-1. The expected owner of a-1 is "Ana Lima", so a later record
    // with the same id must not replace the first.
    const std::vector<PlatformEmployee> people = {
        person(u"e-1"_s, u"Ana Lima"_s, u"Ana@Example.com"_s, u"/Studio/Design"_s),
        person(u"e-1"_s, u"Second Ana"_s, u"other@example.com"_s),
        person(u"e-2"_s, u"Bo"_s, u"bo@example.com"_s),
    };
    const FleetList list(people,
                         {device(u"a-1"_s, u"e-1"_s, u"S1"_s),
                          device(u"a-2"_s, u"nobody"_s, u"S2"_s),
                          device(u"a-3"_s, std::nullopt, u"S3"_s)},
                         {waiting(u"r-1"_s, u"ana@EXAMPLE.com"_s, std::nullopt),
                          waiting(u"r-2"_s, u"stranger@example.com"_s, std::nullopt)},
                         kNow);
    struct Expected
    {
        const char* id;
        const char* owner;
        std::optional<QString> email;
        const char* initials;
        const char* department;
    };
    // An owner that cannot be resolved is treated differently on the two sides. The registration
    // r-2 still has an address, which then serves as the name too, while the asset a-2 has only an
    // id that matches nobody and reads like a-3, which has no owner at all.
    const Expected expected[] = {
        {"r-1", "Ana Lima", u"Ana@Example.com"_s, "AL", "Design"},
        {"r-2", "stranger@example.com", u"stranger@example.com"_s, "\u2014", "Unassigned"},
        {"a-1", "Ana Lima", u"Ana@Example.com"_s, "AL", "Design"},
        {"a-2", "Unassigned", std::nullopt, "\u2014", "Unassigned"},
        {"a-3", "Unassigned", std::nullopt, "\u2014", "Unassigned"},
    };
    // This has to stop the test on a mismatch, because the loop below indexes the items by the
    // position of the expected rows.
    ASSERT_EQ(list.items().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const FleetItem& item = list.items()[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(item.id, QString::fromUtf8(expected[i].id));
        EXPECT_EQ(item.ownerName, QString::fromUtf8(expected[i].owner));
        EXPECT_EQ(item.ownerEmail, expected[i].email);
        EXPECT_EQ(item.ownerInitials, QString::fromUtf8(expected[i].initials));
        EXPECT_EQ(item.department, QString::fromUtf8(expected[i].department));
    }
    FleetFilters filters;
    filters.assignFilter = FleetFilters::kUnassigned;
    // An id that matches no employee counts as unassigned, so a-2 is found here together with a-3.
    // Below, r-2 counts as assigned, since its address is known even though it belongs to no
    // listed employee.
    EXPECT_EQ(ids(list.filtered(filters)), QStringList({u"a-2"_s, u"a-3"_s}));
    filters.assignFilter = FleetFilters::kAssigned;
    EXPECT_EQ(ids(list.filtered(filters)), QStringList({u"r-1"_s, u"r-2"_s, u"a-1"_s}));
}

// A host name wins over the other names. Without one, phones and tablets are named by their kind,
// followed by the model if there is one. A Mac is named by its model alone, and a device with
// neither gets a "New ..." name made from its platform.
TEST(FleetListTest, NamesAndKindsOfRegistrations)
{
    struct Case
    {
        const char* name;
        std::optional<QString> platform;
        std::optional<QString> hostname;
        std::optional<QString> model;
        QString expectedName;
        DeviceKind kind;
    };
    const Case cases[] = {
        {"host name first", u"macos"_s, u"studio-mac"_s, u"Mac14,2"_s, u"studio-mac"_s,
         DeviceKind::mac},
        {"a Mac by its model", u"macos"_s, std::nullopt, u"Mac14,2"_s, u"Mac14,2"_s,
         DeviceKind::mac},
        {"a Mac without model", u"macos"_s, std::nullopt, std::nullopt, u"New Mac"_s,
         DeviceKind::mac},
        {"an iPad by kind and model", u"ipados"_s, std::nullopt, u"iPad13,18"_s,
         u"iPad \u00B7 iPad13,18"_s, DeviceKind::iPad},
        {"an iPhone without model", u"ios"_s, std::nullopt, std::nullopt, u"iPhone"_s,
         DeviceKind::iPhone},
        {"a PC", u"windows"_s, std::nullopt, std::nullopt, u"New PC"_s, DeviceKind::windows},
        {"no platform is no Mac", std::nullopt, std::nullopt, std::nullopt, u"New device"_s,
         DeviceKind::other},
        {"an unknown platform by its word", u"linux"_s, std::nullopt, std::nullopt,
         u"New linux device"_s, DeviceKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The platform is always passed on, even when it is absent, so that the row without a
        // platform does not fall back to the helper's "macos".
        PlatformRegisteredDevice pending =
            waiting(u"r"_s, u"x@example.com"_s, std::nullopt, c.platform);
        pending.hostname = c.hostname;
        pending.model = c.model;
        const FleetItem item = FleetItem::fromPending(pending, nullptr, kNow);
        EXPECT_EQ(item.name, c.expectedName);
        EXPECT_EQ(item.kind, c.kind);
        // The kind of device has no influence on these values: a registration waits for approval
        // whatever it is. The serial was given as absent, which shows as a dash.
        EXPECT_EQ(item.statusLabel, u"Awaiting approval"_s);
        EXPECT_EQ(item.statusTone, OVNTone::warn);
        EXPECT_EQ(item.checkInRelative, u"requested 2 hrs ago"_s);
        EXPECT_EQ(item.serial, u"\u2014"_s);
        // A device of unknown kind never reads as this system's or a Mac's.
        if (c.kind == DeviceKind::other) {
            EXPECT_EQ(osLabel(item.kind), u"System"_s);
            // "This device " is exactly 12 characters long, so the noun is checked and the rest of
            // the sentence may change freely.
            EXPECT_EQ(AssetDetailView::pendingNotice(item)->left(12), u"This device "_s);
        }
    }
}

// The status label weighs several facts against each other, while the reporting label looks only
// at the app and its last report. That is why a retired device can still read "Reporting" in the
// second, and why a device without the app but with disk encryption off reads "Needs attention" in
// the first.
TEST(FleetListTest, StatusOfAssetsAndTheAttentionTheyCount)
{
    struct Case
    {
        const char* name;
        // Changes the healthy baseline of device(), so a row states just what differs from a
        // device in good order.
        std::function<void(PlatformAsset&)> change;
        QString label;
        OVNTone tone;
        QString reporting;
    };
    const Case cases[] = {
        {"reporting", [](PlatformAsset&) {}, u"Reporting"_s, OVNTone::ok, u"Reporting"_s},
        {"retired, whatever else",
         [](PlatformAsset& a) {
             a.status = u"retired"_s;
             a.firewallEnabled = false;
         },
         u"Retired"_s, OVNTone::neutral, u"Reporting"_s},
        {"stale within the week", [](PlatformAsset& a) { a.lastSeen = kNow.addSecs(-900); },
         u"Not reporting"_s, OVNTone::warn, u"Not reporting"_s},
        {"stale for longer", [](PlatformAsset& a) { a.lastSeen = kNow.addSecs(-604801); },
         u"Not reporting"_s, OVNTone::err, u"Not reporting"_s},
        {"a phone stays fresh for hours",
         [](PlatformAsset& a) {
             a.assetType = u"iphone"_s;
             // 64799 seconds is one second short of 18 hours, and the phone still counts as
             // reporting, while a Mac is already stale after 900 seconds. For a Mac the tone turns
             // from warning to error past a week: 604801 is 7 * 86400 + 1.
             a.lastSeen = kNow.addSecs(-64799);
         },
         u"Reporting"_s, OVNTone::ok, u"Reporting"_s},
        {"never reported", [](PlatformAsset& a) { a.lastSeen.reset(); }, u"Never reported"_s,
         OVNTone::neutral, u"Never reported"_s},
        {"firewall off", [](PlatformAsset& a) { a.firewallEnabled = false; }, u"Needs attention"_s,
         OVNTone::warn, u"Reporting"_s},
        {"unknown states are no gap",
         [](PlatformAsset& a) {
             // An absent value means that the state is not known. Only an explicit false is a gap,
             // otherwise devices that cannot report a setting would ask for attention.
             a.firewallEnabled.reset();
             a.filevaultEnabled.reset();
         },
         u"Reporting"_s, OVNTone::ok, u"Reporting"_s},
        {"a tablet without passcode",
         [](PlatformAsset& a) {
             a.assetType = u"ipad"_s;
             a.passcodeSet = false;
             a.firewallEnabled = false;
         },
         u"Needs attention"_s, OVNTone::warn, u"Reporting"_s},
        {"no app",
         [](PlatformAsset& a) {
             a.sourceCompanion = false;
             // There is no last report either, yet the label is "No Olvane app" and not "Never
             // reported": the missing app is looked at first.
             a.lastSeen.reset();
         },
         u"No Olvane app"_s, OVNTone::neutral, u"Not installed"_s},
        {"no app with a gap",
         [](PlatformAsset& a) {
             // The baseline's recent last report stays in place, and the reporting label is "Not
             // installed" all the same.
             a.sourceCompanion = false;
             a.filevaultEnabled = false;
         },
         u"Needs attention"_s, OVNTone::warn, u"Not installed"_s},
    };
    std::vector<PlatformAsset> assets;
    int attention = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name serves as the asset's id, which keeps the ids distinct in the list built
        // below. No serial is given, so the registration added there cannot be merged with one of
        // these assets.
        PlatformAsset asset = device(QString::fromUtf8(c.name), std::nullopt, std::nullopt);
        c.change(asset);
        const FleetItem item = FleetItem::fromAsset(asset, nullptr, kNow);
        EXPECT_EQ(item.statusLabel, c.label);
        EXPECT_EQ(item.statusTone, c.tone);
        EXPECT_EQ(item.reportingLabel, c.reporting);
        assets.push_back(asset);
        // Adds up the expected count from the table itself. The rows with a warning or error tone
        // are the two stale ones, the firewall, the tablet and the gap without the app, which
        // makes 5.
        attention += c.tone == OVNTone::warn || c.tone == OVNTone::err ? 1 : 0;
    }
    const FleetList list({}, assets, {waiting(u"r"_s, u"x@example.com"_s, std::nullopt)}, kNow);
    FleetFilters hideAll;
    hideAll.query = u"nothing like this"_s;
    EXPECT_TRUE(list.filtered(hideAll).empty());
    // The registration waiting for approval adds one, so the list counts 6. The filter above hid
    // the whole list, and the count still covers all its items.
    EXPECT_EQ(list.attentionCount(), attention + 1);
    // The entry for no filter comes first, then the labels that occur in the list, sorted and
    // without repeats.
    EXPECT_EQ(list.statusOptions(),
              QStringList({u"Any status"_s, u"Awaiting approval"_s, u"Needs attention"_s,
                           u"Never reported"_s, u"No Olvane app"_s, u"Not reporting"_s,
                           u"Reporting"_s, u"Retired"_s}));
}

// Query and item text are both case-folded and brought to one Unicode form before they are
// compared, so spelling variants of the same text match. An accent remains part of its letter.
TEST(FleetListTest, SearchFoldsCaseAndNormalisesButKeepsAccents)
{
    PlatformAsset strasse = device(u"a-1"_s, u"e-1"_s, u"C02ABC"_s);
    strasse.hostname = u"STRASSE-MAC"_s;
    PlatformAsset cafe = device(u"a-2"_s, std::nullopt, u"XYZ"_s);
    // Here the accent is a separate character after the e, while the query below uses the single
    // character U+00E9. The query "cafe-" must find nothing, as the accent sits between the e and
    // the hyphen in either form.
    cafe.hostname = u"cafe\u0301-pc"_s; // decomposed é
    const FleetList list({person(u"e-1"_s, u"Zoë Quinn"_s, u"zoe@example.com"_s)}, {strasse, cafe},
                         {}, kNow);
    struct Case
    {
        const char* name;
        QString query;
        QStringList found;
    };
    const Case cases[] = {
        {"serial in any case", u"c02a"_s, {u"a-1"_s}},
        {"sharp s folds to ss", u"stra\u00DFe"_s, {u"a-1"_s}},
        {"composed é finds decomposed", u"caf\u00E9"_s, {u"a-2"_s}},
        {"accents are not ignored", u"cafe-"_s, {}},
        {"owner name", u"ZOË"_s, {u"a-1"_s}},
        {"not the owner's address", u"zoe@"_s, {}},
        {"not trimmed", u"xyz "_s, {}},
        {"unassigned owners are searched by that word", u"unassig"_s, {u"a-2"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FleetFilters filters;
        filters.query = c.query;
        EXPECT_EQ(ids(list.filtered(filters)), c.found);
        // Whether a filter is active depends on the query being set, not on what it finds.
        EXPECT_TRUE(filters.hasActiveFilters());
    }
}

// The department is the last non-empty part of the unit path, so the trailing slash in
// "/Ops/Design/" changes nothing. A path of slashes only gives "No org unit", which is kept apart
// from "Unassigned" for devices without an owner.
TEST(FleetListTest, GroupsOptionsAndSummary)
{
    const std::vector<PlatformEmployee> people = {
        person(u"e-1"_s, u"Ana"_s, u"ana@example.com"_s, u"/Studio/design"_s),
        person(u"e-2"_s, u"Bo"_s, u"bo@example.com"_s, u"/Ops/Design/"_s),
        person(u"e-3"_s, u"Cy"_s, u"cy@example.com"_s, u"///"_s),
    };
    const FleetList list(people,
                         {device(u"a-1"_s, u"e-1"_s, u"S1"_s), device(u"a-2"_s, u"e-2"_s, u"S2"_s),
                          device(u"a-3"_s, u"e-3"_s, u"S3"_s),
                          device(u"a-4"_s, std::nullopt, u"S4"_s),
                          device(u"a-5"_s, u"e-2"_s, u"S5"_s)},
                         {}, kNow);
    // Names are compared with their case, so "Design" and "design" are two departments. Capitals
    // sort before small letters, which puts "design" after "Unassigned".
    EXPECT_EQ(list.departmentOptions(),
              QStringList({u"All departments"_s, u"Design"_s, u"No org unit"_s, u"Unassigned"_s,
                           u"design"_s}));
    const std::vector<FleetList::Group> groups = list.groups({});
    QStringList shape;
    for (const auto& [name, items] : groups) {
        // Flattens each group to one text, so a single comparison covers the order of the groups
        // and that of the items within them.
        shape.append(name + u":"_s + ids(items).join(u","_s));
    }
    EXPECT_EQ(shape, QStringList({u"Design:a-2,a-5"_s, u"No org unit:a-3"_s, u"Unassigned:a-4"_s,
                                  u"design:a-1"_s}));
    EXPECT_EQ(list.summaryText(), u"5 devices, all in order"_s);

    FleetFilters filters;
    filters.deptFilter = u"Design"_s;
    EXPECT_EQ(ids(list.filtered(filters)), QStringList({u"a-2"_s, u"a-5"_s}));
    filters.clear();
    EXPECT_FALSE(filters.hasActiveFilters());
    // A single blank is a query like any other, in line with the search, which does not trim its
    // text.
    filters.query = u" "_s;
    EXPECT_TRUE(filters.hasActiveFilters());

    struct Summary
    {
        int devices;
        int needing;
        QString text;
    };
    // The wording changes twice with the number: "1 device" against "5 devices", and "1 needs"
    // against "2 need". A list without devices has a text of its own and not "0 devices".
    const Summary summaries[] = {
        {0, 0, u"All devices"_s},
        {1, 0, u"1 device, all in order"_s},
        {5, 1, u"5 devices, 1 needs attention"_s},
        {5, 2, u"5 devices, 2 need attention"_s},
    };
    for (const Summary& s : summaries) {
        std::vector<PlatformAsset> assets;
        for (int i = 0; i < s.devices; ++i) {
            PlatformAsset a = device(QString::number(i), std::nullopt, std::nullopt);
            // Turns the firewall off on the first devices only. With 5 devices and 2 needing
            // attention, the devices 0 and 1 get false and the other three true.
            a.firewallEnabled = i >= s.needing;
            assets.push_back(a);
        }
        EXPECT_EQ(FleetList({}, assets, {}, kNow).summaryText(), s.text);
    }
}

// A request carries its own copy of a device. The item in the list is preferred when the id is
// known there; otherwise an item is built from the copy, with the owner looked up among the list's
// employees.
TEST(FleetListTest, RequestsOpenTheListedItemOrOneBuiltWithItsOwner)
{
    const std::vector<PlatformEmployee> people = {
        person(u"e-1"_s, u"Ana Lima"_s, u"ana@example.com"_s, u"/Design"_s)};
    PlatformAsset listed = device(u"a-1"_s, u"e-1"_s, u"S1"_s);
    const FleetList list(people, {listed}, {}, kNow);

    // Same id as the listed asset but with another host name. The name must come from the listed
    // one, so an outdated copy in a request does not show old data.
    PlatformAsset stale = listed;
    stale.hostname = u"old copy"_s;
    EXPECT_EQ(list.item(FleetRequest(stale)).name, assetDisplayName(listed));
    EXPECT_EQ(list.item(FleetRequest(stale)).ownerName, u"Ana Lima"_s);

    PlatformAsset missing = device(u"a-9"_s, u"e-1"_s, u"S9"_s);
    EXPECT_EQ(list.item(FleetRequest(missing)).ownerName, u"Ana Lima"_s);
    EXPECT_EQ(list.item(FleetRequest(missing)).id, u"a-9"_s);

    // The serial S1 also belongs to the listed asset a-1. A request for the registration still
    // opens the registration, so the item carries no asset: matching by serial shapes the list but
    // does not redirect requests.
    const FleetItem pending =
        list.item(FleetRequest(waiting(u"r-1"_s, u"ANA@example.com"_s, u"S1"_s)));
    EXPECT_EQ(pending.ownerName, u"Ana Lima"_s);
    EXPECT_FALSE(pending.asset);

    // The asset names e-1 as its owner, but this list has no employees to look that id up in.
    const FleetList empty({}, {}, {}, kNow);
    EXPECT_EQ(empty.item(FleetRequest(missing)).ownerName, u"Unassigned"_s);
}

// The name falls back from host name to model to serial. Phones and tablets stop at their kind, so
// the tablet reads "iPad" although it has a serial.
TEST(FleetListTest, AssetNamesAndBadgeHelp)
{
    struct Case
    {
        const char* name;
        QString type;
        std::optional<QString> hostname;
        std::optional<QString> model;
        std::optional<QString> serial;
        QString expected;
    };
    const Case cases[] = {
        {"host name", u"mac"_s, u"h"_s, u"m"_s, u"s"_s, u"h"_s},
        {"phone by kind and model", u"iphone"_s, std::nullopt, u"iPhone15,2"_s, u"s"_s,
         u"iPhone \u00B7 iPhone15,2"_s},
        {"tablet without model", u"ipad"_s, std::nullopt, std::nullopt, u"s"_s, u"iPad"_s},
        {"model", u"windows"_s, std::nullopt, u"X1"_s, u"s"_s, u"X1"_s},
        {"serial", u"windows"_s, std::nullopt, std::nullopt, u"s"_s, u"s"_s},
        {"nothing", u"toaster"_s, std::nullopt, std::nullopt, std::nullopt, u"Unknown device"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformAsset asset = device(u"a"_s, std::nullopt, c.serial, c.type);
        asset.hostname = c.hostname;
        asset.modelIdentifier = c.model;
        EXPECT_EQ(assetDisplayName(asset), c.expected);
    }
    // The same badge has a different cause by kind: a missing passcode on an iPad, the firewall or
    // disk encryption on a Mac. A badge without such an explanation gives an empty text.
    EXPECT_EQ(FleetDeviceRow::badgeHelp(u"Needs attention"_s, DeviceKind::iPad),
              u"This iPad has no passcode. Open it for details."_s);
    EXPECT_TRUE(FleetDeviceRow::badgeHelp(u"Needs attention"_s, DeviceKind::mac)
                    .startsWith(u"Firewall or disk encryption is disabled"_s));
    EXPECT_TRUE(FleetDeviceRow::badgeHelp(u"Not reporting"_s, DeviceKind::mac).isEmpty());
}

TEST(FleetListTest, DeviceCardsRowsAndMetrics)
{
    using Row = DeviceInfoCards::Row;
    PlatformAsset phone = device(u"p"_s, std::nullopt, std::nullopt, u"iphone"_s);
    // The value is compared with its case. "PERSONAL" is not recognised and reads as "Company",
    // while the PC below with "personal" reads as "Personal".
    phone.ownership = u"PERSONAL"_s;
    phone.biometricsEnrolled = false;
    const FleetItem phoneItem = FleetItem::fromAsset(phone, nullptr, kNow);
    EXPECT_EQ(DeviceInfoCards::detailRows(phoneItem),
              (std::vector<Row>{{u"Model"_s, u"\u2014"_s, true, {}},
                                {u"iOS"_s, u"\u2014"_s, true, {}},
                                {u"Ownership"_s, u"Company"_s, false, {}},
                                {u"Serial"_s, u"Not recorded"_s, false, {}},
                                {u"Asset tag"_s, u"Not set"_s, true, {}}}));
    // An absent value and an explicit false must look different: the passcode was left unset and
    // is "Unknown" in a neutral tone, while biometrics were set to false and are "Not set up" with
    // a warning.
    EXPECT_EQ(DeviceInfoCards::securityRows(phoneItem),
              (std::vector<Row>{
                  {u"Passcode"_s, QString(), false, AssetStatus{u"Unknown"_s, OVNTone::neutral}},
                  {u"Face ID or Touch ID"_s, QString(), false,
                   AssetStatus{u"Not set up"_s, OVNTone::warn}},
                  {u"Olvane app"_s, u"Reporting"_s, false, {}}}));

    PlatformAsset pc = device(u"w"_s, std::nullopt, std::nullopt, u"windows"_s);
    pc.ownership = u"personal"_s;
    pc.filevaultEnabled = false;
    pc.firewallEnabled.reset();
    const FleetItem pcItem = FleetItem::fromAsset(pc, nullptr, kNow);
    const std::vector<Row> pcDetails = DeviceInfoCards::detailRows(pcItem);
    // The rows are read by index up to 5 below, so another size has to end the test here.
    ASSERT_EQ(pcDetails.size(), 6u);
    EXPECT_EQ(pcDetails[0], (Row{u"Serial"_s, u"\u2014"_s, true, {}}));
    EXPECT_EQ(pcDetails[2].label, u"Windows"_s);
    EXPECT_EQ(pcDetails[5], (Row{u"Ownership"_s, u"Personal"_s, false, {}}));
    // Disk encryption was set to false and gives "Off" as an error. The firewall was reset and
    // gives "Unknown", so a missing report is not shown as a problem.
    EXPECT_EQ(DeviceInfoCards::securityRows(pcItem)[0].badge,
              (AssetStatus{u"Off"_s, OVNTone::err}));
    EXPECT_EQ(DeviceInfoCards::securityRows(pcItem)[1].badge,
              (AssetStatus{u"Unknown"_s, OVNTone::neutral}));

    // A computer's system is labelled by what it reports: a Mac's version is a number, a text
    // naming its system is that system's.
    const struct
    {
        const char* reported;
        QString label;
    } systems[] = {{"14.5", u"macOS"_s}, {"Debian GNU/Linux 12", u"System"_s}, {"", u"macOS"_s}};
    // An empty text names no other system, so the device keeps the label of a Mac.
    for (const auto& system : systems) {
        SCOPED_TRACE(system.reported);
        PlatformAsset computer = device(u"m"_s, std::nullopt, std::nullopt, u"mac"_s);
        computer.macosVersion = QString::fromUtf8(system.reported);
        const std::vector<Row> rows =
            DeviceInfoCards::detailRows(FleetItem::fromAsset(computer, nullptr, kNow));
        ASSERT_EQ(rows.size(), 6u);
        EXPECT_EQ(rows[2].label, system.label);
    }

    struct Metrics
    {
        const char* name;
        std::function<void(PlatformAsset&)> set;
        // Whether the card is shown is a separate question from its rows: a memory total without
        // the used amount shows the card but yields no row.
        bool card;
        QStringList rows;
    };
    const Metrics metrics[] = {
        {"none", [](PlatformAsset&) {}, false, {}},
        {"cpu with cores",
         [](PlatformAsset& a) {
             a.cpuPercent = 37.2;
             a.cpuCores = 8;
         },
         true,
         {u"CPU 37% of 8 cores"_s}},
        {"cpu alone", [](PlatformAsset& a) { a.cpuPercent = 37.2; }, true, {u"CPU 37%"_s}},
        {"memory and disk",
         [](PlatformAsset& a) {
             // Memory is rounded to one decimal and disk sizes to whole gigabytes: 7.26 becomes
             // 7.3, while 211.6 becomes 212 and 494.4 becomes 494. A whole total such as 16 is
             // written without decimals.
             a.memoryUsedGb = 7.26;
             a.memoryTotalGb = 16;
             a.diskUsedGb = 211.6;
             a.diskTotalGb = 494.4;
         },
         true,
         {u"Memory 7.3 of 16 GB"_s, u"Disk 212 of 494 GB"_s}},
        {"a total without use", [](PlatformAsset& a) { a.memoryTotalGb = 16; }, true, {}},
    };
    for (const Metrics& m : metrics) {
        SCOPED_TRACE(m.name);
        PlatformAsset mac = device(u"m"_s, std::nullopt, u"S"_s);
        m.set(mac);
        const FleetItem item = FleetItem::fromAsset(mac, nullptr, kNow);
        EXPECT_EQ(DeviceInfoCards::hasMetrics(item), m.card);
        QStringList rows;
        for (const Row& row : DeviceInfoCards::metricRows(item)) {
            rows.append(row.label + u" "_s + row.value);
        }
        EXPECT_EQ(rows, m.rows);
    }
    // A registration never has metrics, whatever it carries.
    EXPECT_FALSE(DeviceInfoCards::hasMetrics(
        FleetItem::fromPending(waiting(u"r"_s, u"x@example.com"_s, std::nullopt), nullptr, kNow)));
    // The line joins kind, owner and last report. The baseline's report is 60 seconds old, which
    // still reads as "just now".
    EXPECT_EQ(AssetDetailView::subline(
                  FleetItem::fromAsset(device(u"m"_s, std::nullopt, u"S"_s), nullptr, kNow)),
              u"Mac \u00B7 Unassigned \u00B7 just now"_s);
}

} // namespace
} // namespace olvane
