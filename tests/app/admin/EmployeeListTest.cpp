// Tests of the people list: initials, org-unit names, options, device counts, search, filters,
// groups, attention texts and the summary.
#include "app/admin/EmployeeList.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks the list model behind the people screen without any widgets. Two builders make people and
// assets with just the fields the rules read, and most tests run a table of named cases, so a
// failing row reports its own name while the rest still run. The free text helpers are tested
// first, because the list's groups, options and search show the same rules again. The later tests
// build one list from people and assets and read counts, attention texts, filters, groups and
// messages from it, comparing people by id and order.
PlatformEmployee someone(const QString& id, const QString& name, std::optional<QString> unit,
                         std::optional<bool> mfa = true, bool active = true)
{
    PlatformEmployee made;
    made.id = id;
    made.name = name;
    made.email = id + u"@example.com"_s;
    made.orgUnit = std::move(unit);
    made.mfaEnrolled = mfa;
    made.isActive = active;
    return made;
}

// The id joins owner and serial, with "-" for no serial, so ana's two assets become "anaSER-ANA"
// and "ana-". Two assets of one owner without serials would share an id.
PlatformAsset owned(const QString& owner, const QString& status,
                    std::optional<QString> serial = std::nullopt)
{
    PlatformAsset made;
    made.id = owner + serial.value_or(u"-"_s);
    made.employeeId = owner;
    made.status = status;
    made.assetType = u"mac"_s;
    made.serialNumber = std::move(serial);
    return made;
}

// Keeps the order of the pointers, so comparing its result checks the order of the people as well
// as who was found.
QStringList idsOf(const std::vector<const PlatformEmployee*>& people)
{
    QStringList out;
    for (const PlatformEmployee* p : people) {
        out.append(p->id);
    }
    return out;
}

TEST(EmployeeListTest, InitialsByGrapheme)
{
    struct Case
    {
        const char* name;
        QString input;
        QString expected;
    };
    // Words are split at spaces only, and two or more give the first character of the first and
    // last word. A single word gives its first two characters, so " bo" yields the space and "B",
    // and "ada\tlove" counts as one word. Upper-casing may lengthen the text: sharp s becomes
    // "SS", which makes "SST" from two characters.
    const Case cases[] = {
        {"two words", u"Ada Lovelace"_s, u"AL"_s},
        {"three words take first and last", u"Mary Ann Evans"_s, u"ME"_s},
        {"extra spaces change nothing", u"  Mary   Evans  "_s, u"ME"_s},
        {"one word: its first two", u"cher"_s, u"CH"_s},
        {"one character", u"x"_s, u"X"_s},
        {"empty", u""_s, u""_s},
        {"leading space of one word is kept", u" bo"_s, u" B"_s},
        {"combining marks stay with their letter", u"e\u0301mile zola"_s, u"E\u0301Z"_s},
        {"full upper-case mapping", u"\u00DFtefan"_s, u"SST"_s},
        {"an emoji sequence is one character", u"\U0001F469\u200D\U0001F4BB dev"_s,
         u"\U0001F469\u200D\U0001F4BBD"_s},
        {"a tab is not a separator", u"ada\tlove"_s, u"AD"_s},
        {"latin-1 letters", u"\u00C9mile \u00D6zt\u00FCrk"_s, u"\u00C9\u00D6"_s},
        {"a mark on the second letter of one word", u"ae\u0301"_s, u"AE\u0301"_s},
        {"a mark after the first letter of the last word", u"ana e\u0301z"_s, u"AE\u0301"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(initialsOf(c.input), c.expected);
    }
}

TEST(EmployeeListTest, SortedDistinctNames)
{
    struct Case
    {
        const char* name;
        QStringList input;
        QStringList expected;
    };
    // In the composed and decomposed case the spelling met first is kept, but it sorts by its
    // composed form: U+00E9 comes after "f", while a plain "e" followed by a mark would come
    // before it.
    const Case cases[] = {
        {"repeats count once", {u"b"_s, u"a"_s, u"b"_s, u"a"_s}, {u"a"_s, u"b"_s}},
        {"by scalar, not by locale",
         {u"b"_s, u"Z"_s, u"\u00E9"_s, u"a"_s},
         {u"Z"_s, u"a"_s, u"b"_s, u"\u00E9"_s}},
        {"composed and decomposed are one name",
         {u"e\u0301"_s, u"f"_s, u"\u00E9"_s, u"e"_s},
         {u"e"_s, u"f"_s, u"e\u0301"_s}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QString compares code units without normalizing, so this also pins which spelling of a
        // repeated name survives.
        EXPECT_EQ(sortedDistinct(c.input), c.expected);
    }
}

TEST(EmployeeListTest, SearchKeys)
{
    struct Case
    {
        const char* name;
        QString input;
        QString expected;
    };
    // Keys are compared as plain text, so composing has to happen as well as folding: without it,
    // "e" plus a mark would never equal the single letter U+00E9.
    const Case cases[] = {
        {"ascii lowers", u"MacBook-Pro 14@X"_s, u"macbook-pro 14@x"_s},
        {"sharp s folds to two letters", u"STRA\u00DFE"_s, u"strasse"_s},
        {"decomposed composes then folds", u"CAFE\u0301"_s, u"caf\u00E9"_s},
        {"greek final sigma folds", u"\u039F\u03C3\u03C2"_s, u"\u03BF\u03C3\u03C3"_s},
        {"empty", u""_s, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchKey(c.input), c.expected);
    }
}

TEST(EmployeeListTest, OrgUnitNames)
{
    struct Case
    {
        std::optional<QString> path;
        QString expected;
    };
    // The name is the last part of the path that is not empty, with its spaces kept. A path of
    // slashes alone has no such part and reads like a missing one.
    const Case cases[] = {
        {std::nullopt, u"No org unit"_s},    {u""_s, u"No org unit"_s},
        {u"/"_s, u"No org unit"_s},          {u"///"_s, u"No org unit"_s},
        {u"/Studio/Design/"_s, u"Design"_s}, {u"Design"_s, u"Design"_s},
        {u"/a/ spaced "_s, u" spaced "_s},   {u"a//b"_s, u"b"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(orgUnitName(c.path), c.expected);
    }
}

TEST(EmployeeListTest, CountsAttentionAndFilters)
{
    // Ana and Bo have different paths with the same last part, so they share one org unit. Cy's
    // MFA state is unknown, and Di is both deactivated and without MFA, which shows the attention
    // text that wins.
    const std::vector<PlatformEmployee> people = {
        someone(u"ana"_s, u"Ana"_s, u"/Studio/Design"_s),
        someone(u"bo"_s, u"Bo"_s, u"/Ops/Design"_s, false),
        someone(u"cy"_s, u"Cy"_s, std::nullopt, std::nullopt),
        someone(u"di"_s, u"Di"_s, u"/Sales"_s, false, false),
        someone(u"ed"_s, u"Ed"_s, u"/Sales"_s),
    };
    // Only the exact status "active" counts as a device: ed's "Active" and "retired" leave him
    // with 0, while ana's asset without a serial still counts and gives her 2.
    const std::vector<PlatformAsset> assets = {
        owned(u"ana"_s, u"active"_s, u"SER-ANA"_s),
        owned(u"ana"_s, u"active"_s),
        owned(u"bo"_s, u"active"_s),
        owned(u"ed"_s, u"Active"_s, u"SER-ED"_s),
        owned(u"ed"_s, u"retired"_s),
    };
    const EmployeeList list(people, assets);

    struct Row
    {
        const char* id;
        int devices;
        std::optional<QString> attention;
    };
    const Row rows[] = {
        {"ana", 2, std::nullopt},    {"bo", 1, u"MFA is off"_s}, {"cy", 0, u"No laptop"_s},
        {"di", 0, u"Deactivated"_s}, {"ed", 0, u"No laptop"_s},
    };
    // Rows and people are paired by index, so both tables must keep the same order; the row's id
    // only labels a failure.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(list.deviceCount(people[i].id), rows[i].devices);
        EXPECT_EQ(list.attention(people[i]), rows[i].attention);
    }
    EXPECT_EQ(list.attentionCount(), 4);
    EXPECT_EQ(list.summaryText(), u"5 people, 4 need attention"_s);
    // The option for everyone leads, then the names in order. "Design" appears once for two paths,
    // and "No org unit" is sorted among the names, not put last.
    EXPECT_EQ(list.groupOptions(),
              QStringList({u"All org units"_s, u"Design"_s, u"No org unit"_s, u"Sales"_s}));

    struct Filter
    {
        const char* name;
        EmployeeFilters filters;
        QStringList found;
    };
    // The default arguments are the values that restrict nothing, so each case below names just
    // the filters it tests.
    auto with = [](QString query, QString group = EmployeeFilters::kAllOrgUnits,
                   QString mfa = EmployeeFilters::kAnyMfa,
                   QString devices = EmployeeFilters::kAnyDevices) {
        return EmployeeFilters{std::move(query), std::move(group), std::move(mfa),
                               std::move(devices)};
    };
    // Cy is in neither MFA result, because an unknown state is not the same as off. The serial
    // search finds ed through the "Active" asset that his device count leaves out, so search
    // covers more assets than the count does.
    const Filter filters[] = {
        {"everyone", with(u""_s), {u"ana"_s, u"bo"_s, u"cy"_s, u"di"_s, u"ed"_s}},
        {"spaces restrict nothing",
         with(u"  \t"_s),
         {u"ana"_s, u"bo"_s, u"cy"_s, u"di"_s, u"ed"_s}},
        {"address in upper case", with(u" BO@EXAMPLE "_s), {u"bo"_s}},
        {"org-unit name", with(u"design"_s), {u"ana"_s, u"bo"_s}},
        {"serial of an asset not active", with(u"ser-ed"_s), {u"ed"_s}},
        {"one org unit", with(u""_s, u"Design"_s), {u"ana"_s, u"bo"_s}},
        {"MFA on",
         with(u""_s, EmployeeFilters::kAllOrgUnits, EmployeeFilters::kMfaOn),
         {u"ana"_s, u"ed"_s}},
        {"MFA off",
         with(u""_s, EmployeeFilters::kAllOrgUnits, EmployeeFilters::kMfaOff),
         {u"bo"_s, u"di"_s}},
        {"has devices",
         with(u""_s, EmployeeFilters::kAllOrgUnits, EmployeeFilters::kAnyMfa,
              EmployeeFilters::kHasDevices),
         {u"ana"_s, u"bo"_s}},
        {"no devices",
         with(u""_s, EmployeeFilters::kAllOrgUnits, EmployeeFilters::kAnyMfa,
              EmployeeFilters::kNoDevices),
         {u"cy"_s, u"di"_s, u"ed"_s}},
    };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(idsOf(list.filtered(f.filters)), f.found);
    }
    EXPECT_EQ(list.attentionCount(), 4) << "filters never change the count";
}

TEST(EmployeeListTest, GroupsAndEmptyMessages)
{
    // "/b" and "/x/B" end in names that differ by case alone and must stay two groups.
    const std::vector<PlatformEmployee> people = {
        someone(u"zed"_s, u"Zed"_s, u"/b"_s),           someone(u"amy"_s, u"Amy"_s, u"/A"_s),
        someone(u"bob"_s, u"Bob"_s, u"/x/B"_s),         someone(u"cal"_s, u"Cal"_s, u"/A"_s),
        someone(u"eve"_s, u"Éve"_s, u"/\u00C9tudes"_s),
    };
    const EmployeeList list(people, {});
    // Each group is flattened to "name:id,id", so one comparison covers group order, names and
    // members.
    QStringList shape;
    for (const auto& [name, members] : list.groups({})) {
        shape.append(name + u":"_s + idsOf(members).join(u","_s));
    }
    // Upper case before lower case, accented letters after both.
    EXPECT_EQ(shape, QStringList({u"A:amy,cal"_s, u"B:bob"_s, u"b:zed"_s, u"\u00C9tudes:eve"_s}));

    // The query is lower case and the name starts with a capital, so a match needs folding beyond
    // ASCII.
    EmployeeFilters search;
    search.query = u"\u00E9ve"_s;
    EXPECT_EQ(idsOf(list.filtered(search)), QStringList({u"eve"_s}));
    search.query = u"nobody"_s;
    EXPECT_EQ(list.emptyMessage(search), u"No users match your search."_s);
    EmployeeFilters filtered;
    // Everyone here has MFA on by default, so this filter leaves nobody, and a group without
    // members must not remain.
    filtered.mfaFilter = EmployeeFilters::kMfaOff;
    EXPECT_TRUE(list.groups(filtered).empty());
    EXPECT_EQ(list.emptyMessage(filtered), u"No users match these filters."_s);
    // The search still holds "nobody", yet a company without people gets its own message ahead of
    // the search one.
    EXPECT_EQ(EmployeeList({}, {}).emptyMessage(search), u"No users yet."_s);
    EXPECT_EQ(EmployeeList({}, {}).summaryText(), u"Users"_s);
    // Amy has MFA on and one active asset, so nothing needs attention; a single person also takes
    // the singular word.
    EXPECT_EQ(EmployeeList({people[1]}, {owned(u"amy"_s, u"active"_s)}).summaryText(),
              u"1 person, all in order"_s);
}

} // namespace
} // namespace olvane
