// Tests for the person's device verdicts, their due dates, detail texts, rows and merging.
#include "app/platform/MyDeviceCompliance.h"

#include "tests/app/platform/RecordDecoding.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::decodeJson;
using test::sweepKeys;

// Midnight UTC on the given day, the form in which parseDueBy returns a due date.
QDateTime day(int y, int mo, int d)
{
    return QDateTime(QDate(y, mo, d), QTime(0, 0), Qt::UTC);
}

// Valid result that isn't excused and has both a reason and a due date. Tests that need an excused
// one set the exception on their own copy.
json validResult()
{
    return {{"rule_id", "olvane_macos_os_current"},
            {"title", "macOS is current"},
            {"status", "pass"},
            {"reason", "Update waiting"},
            {"exception", false},
            {"due_by", "2025-03-14"}};
}

TEST(MyDeviceRecords, Keys)
{
    // True differs from the false that a missing exception gives, so the swept object doesn't
    // start out with the default.
    json excused = validResult();
    excused["exception"] = true;
    // The due date is listed as text and not as a date: a value that isn't text is an error, but
    // text that can't be read as a day is accepted and gives no due date.
    sweepKeys<PlatformMyResult>(
        excused,
        {{"rule_id", test::kNotText}, {"title", test::kNotText}, {"status", test::kNotText}},
        {{"reason", test::kNotText}, {"exception", test::kNotBool}, {"due_by", test::kNotText}});
    const json device = {{"asset_id", "a-1"}, {"results", {validResult()}}};
    sweepKeys<PlatformMyDevice>(device, {{"asset_id", test::kNotText}, {"results", test::kNotList}},
                                {});

    // The second device has an empty result list, which is valid. The list itself can't be left
    // out, as the sweep above shows.
    const auto decoded = decodeJson<std::vector<PlatformMyDevice>>(
        json{device, {{"asset_id", "a-2"}, {"results", json::array()}}});
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].results.front(),
              (PlatformMyResult{u"olvane_macos_os_current"_s, u"macOS is current"_s, u"pass"_s,
                                u"Update waiting"_s, false, day(2025, 3, 14)}));
    EXPECT_TRUE((*decoded)[1].results.empty());

    json badResult = device;
    // A single result without a title fails the whole list of devices, not just that result or its
    // device.
    badResult["results"][0].erase("title");
    EXPECT_FALSE(decodeJson<std::vector<PlatformMyDevice>>(json{badResult}).ok());

    // A missing or null exception reads as false.
    json noException = validResult();
    noException.erase("exception");
    EXPECT_FALSE(decodeJson<PlatformMyResult>(noException)->exception);
}

TEST(MyDeviceRecords, DueDayFromTheFirstTenCharacters)
{
    struct Case
    {
        const char* text;
        std::optional<QDateTime> due;
    };
    // Only the first ten characters count, so time and offset are ignored.
    // "2025-03-14T23:30:00-05:00" stays on 14 March, although in UTC it is already 04:30 on 15
    // March. Days that don't exist, such as 30 February, and texts that are too short give no
    // date; 29 February 2024 is valid because 2024 is a leap year.
    const Case cases[] = {
        {"2025-03-14", day(2025, 3, 14)},
        {"2025-03-14T09:30:00Z", day(2025, 3, 14)},
        {"2025-03-14T00:00:00Z", day(2025, 3, 14)},
        {"2025-03-14T23:30:00-05:00", day(2025, 3, 14)},
        {"2024-02-29", day(2024, 2, 29)},
        {"14/03/2025", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-03", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDueBy(QString::fromUtf8(c.text)), c.due);
        json result = validResult();
        // Runs the same text through the decoder too, so that parseDueBy and the decoded field
        // can't drift apart.
        result["due_by"] = c.text;
        const auto decoded = decodeJson<PlatformMyResult>(result);
        ASSERT_TRUE(decoded.ok()) << "an unreadable due date is not an error";
        EXPECT_EQ(decoded->dueBy, c.due);
    }
}

// The rules apply in order. An exception hides everything else, including the reason and the due
// date. An error starts with its fixed sentence and adds the reason if there is one. Otherwise the
// reason and the due date make up the text, with a general sentence when there is nothing to show.
TEST(MyDeviceRecords, DetailTexts)
{
    struct Case
    {
        const char* name;
        QString status;
        std::optional<QString> reason;
        bool exception;
        std::optional<QDateTime> dueBy;
        QString detail;
    };
    const auto due = day(2025, 3, 14);
    // The due date appears for a pass but not for a failure or a warning, which fall back to
    // "Olvane found this." A reason and a due date are joined by one space, with no full stop
    // added after the reason. The day has no leading zero: 5 January, not 05.
    const Case cases[] = {
        {"excused failure", u"fail"_s, u"Disk full"_s, true, due,
         u"Exception: formally excused."_s},
        {"error with reason", u"error"_s, u"Disk not readable"_s, false, std::nullopt,
         u"The check couldn't run. Disk not readable"_s},
        {"error alone", u"error"_s, std::nullopt, false, std::nullopt,
         u"The check couldn't run."_s},
        {"pass with due date", u"pass"_s, std::nullopt, false, due, u"Due by 14 March 2025."_s},
        {"pass with reason and due date", u"pass"_s, u"Update waiting"_s, false, due,
         u"Update waiting Due by 14 March 2025."_s},
        {"fail with due date", u"fail"_s, std::nullopt, false, due, u"Olvane found this."_s},
        {"warning with due date", u"warning"_s, std::nullopt, false, due, u"Olvane found this."_s},
        {"pass alone", u"pass"_s, std::nullopt, false, std::nullopt,
         u"Olvane checked this for you."_s},
        {"empty reason counts as absent", u"pass"_s, u""_s, false, std::nullopt,
         u"Olvane checked this for you."_s},
        {"fail with reason", u"fail"_s, u"FileVault is off"_s, false, std::nullopt,
         u"FileVault is off"_s},
        {"single-digit day", u"pass"_s, std::nullopt, false, day(2025, 1, 5),
         u"Due by 5 January 2025."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatformMyResult result{u"r"_s, u"t"_s, c.status, c.reason, c.exception, c.dueBy};
        EXPECT_EQ(result.detailText(), c.detail);
    }
}

// Leaves reason and due date empty, so the detail text of a row follows from its status and
// exception alone.
PlatformMyResult result(QString ruleId, QString title, QString status, bool exception = false)
{
    return PlatformMyResult{std::move(ruleId), std::move(title), std::move(status),
                            std::nullopt,      exception,        std::nullopt};
}

TEST(PlatformChecks, StatusCategoryAndLeftOutResults)
{
    // Titles start with A to M in input order, so sorting by title leaves the order unchanged and
    // the rows can be compared by index. Keep that when adding a result.
    const std::vector<PlatformMyResult> results = {
        result(u"r-pass"_s, u"A pass"_s, u"pass"_s),
        result(u"r-fail"_s, u"B fail"_s, u"fail"_s),
        result(u"r-error"_s, u"C error"_s, u"error"_s),
        result(u"r-warning"_s, u"D warning"_s, u"warning"_s),
        result(u"r-excused"_s, u"E excused"_s, u"fail"_s, true),
        result(u"r-excused-odd"_s, u"F excused odd"_s, u"skipped"_s, true),
        result(u"r-Pass"_s, u"G Pass"_s, u"Pass"_s),
        result(u"r-other"_s, u"H other"_s, u"unknown"_s),
        result(u"r-empty"_s, u"I empty"_s, u""_s),
        result(u"r-left-out"_s, u"J left out"_s, u"fail"_s),
        result(u"r-left-out-excused"_s, u"K left out"_s, u"fail"_s, true),
        result(u"olvane_macos_os_current"_s, u"L current"_s, u"warning"_s),
        result(u"r-pass"_s, u"M pass again"_s, u"pass"_s),
    };
    // The ids to leave out are plain rule ids, without the "platform:" prefix that the rows carry.
    // An exception doesn't bring such a rule back.
    const QList<ComplianceCheck> rows =
        platformChecks(results, {u"r-left-out"_s, u"r-left-out-excused"_s});

    struct Expected
    {
        QString id;
        ComplianceStatus status;
        ComplianceCategory category;
    };
    using S = ComplianceStatus;
    using C = ComplianceCategory;
    // Thirteen results give eight rows. Two are left out by id, and "Pass", "unknown" and the
    // empty status make no row. An excused result becomes a pass whatever its status, even
    // "skipped". An error shows as a failure. The repeated r-pass keeps both of its rows, so row
    // ids aren't unique.
    const Expected expected[] = {
        {u"platform:r-pass"_s, S::pass, C::secureConfiguration},
        {u"platform:r-fail"_s, S::fail, C::secureConfiguration},
        {u"platform:r-error"_s, S::fail, C::secureConfiguration},
        {u"platform:r-warning"_s, S::warning, C::secureConfiguration},
        {u"platform:r-excused"_s, S::pass, C::secureConfiguration},
        {u"platform:r-excused-odd"_s, S::pass, C::secureConfiguration},
        {u"platform:olvane_macos_os_current"_s, S::warning, C::updateManagement},
        {u"platform:r-pass"_s, S::pass, C::secureConfiguration},
    };
    // Must hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(rows.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].title.toStdString());
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].status, expected[i].status);
        EXPECT_EQ(rows[i].category, expected[i].category);
        EXPECT_TRUE(rows[i].standards.isEmpty());
    }
    // Row 4 is the excused failure and row 2 the error; the detail comes from the result's own
    // text, not from the status shown in the row.
    EXPECT_EQ(rows[4].detail, u"Exception: formally excused."_s);
    EXPECT_EQ(rows[2].detail, u"The check couldn't run."_s);
    EXPECT_TRUE(platformChecks({}, {}).isEmpty());
}

TEST(PlatformChecks, SortedByCodePointsAfterComposition)
{
    // Both spellings look the same on screen. Without composition the second would sort by its
    // plain E, before Zebra, and away from the first.
    const QString composed = u"\u00C9clair"_s;    // É as one character
    const QString decomposed = u"E\u0301clair"_s; // E and a combining acute
    // U+1D400 is stored in UTF-16 as a pair starting with 0xD835, which is below 0xFFFD. Comparing
    // units would put it before the next title; comparing code points puts it after.
    const QString beyondBasicPlane = u"\U0001D400 bold"_s;
    const QString lastOfBasicPlane = u"\uFFFD replaced"_s;
    const std::vector<PlatformMyResult> results = {
        result(u"1"_s, beyondBasicPlane, u"pass"_s), result(u"2"_s, decomposed, u"pass"_s),
        result(u"3"_s, u"apple"_s, u"pass"_s),       result(u"4"_s, lastOfBasicPlane, u"pass"_s),
        result(u"5"_s, composed, u"fail"_s),         result(u"6"_s, u"Zebra"_s, u"pass"_s),
        result(u"7"_s, u"apple"_s, u"fail"_s),
    };
    QStringList ids;
    QStringList titles;
    for (const ComplianceCheck& row : platformChecks(results, {})) {
        // Cuts off "platform:", which is nine characters long, and leaves the rule id.
        ids.append(row.id.mid(9));
        titles.append(row.title);
    }
    // Zebra before apple; É composed or not sorts after ASCII, equal titles keep their order; a
    // character beyond the basic plane sorts after U+FFFD although its UTF-16 units are lower.
    EXPECT_EQ(ids, (QStringList{u"6"_s, u"3"_s, u"7"_s, u"2"_s, u"5"_s, u"4"_s, u"1"_s}));
    EXPECT_EQ(titles[3], decomposed) << "the title itself is kept as sent";
}

// Merging drops the old platform rows, keeps the others in their order and adds the new rows at
// the end.
TEST(PlatformChecks, MergingReplacesOnlyPlatformRows)
{
    // Only the id is set, since it alone decides which rows are replaced.
    const auto row = [](QString id) {
        ComplianceCheck check;
        check.id = std::move(id);
        return check;
    };
    // The prefix is matched with its letter case, so "Platform:case" counts as a local row and
    // stays.
    const QList<ComplianceCheck> current = {row(u"firewall"_s), row(u"platform:old"_s),
                                            row(u"filevault"_s), row(u"platform:older"_s),
                                            row(u"Platform:case"_s)};
    // Out of order and with a repeated id on purpose: merging neither sorts the new rows nor
    // removes duplicates.
    const QList<ComplianceCheck> judged = {row(u"platform:b"_s), row(u"platform:a"_s),
                                           row(u"platform:b"_s)};
    const auto ids = [](const QList<ComplianceCheck>& checks) {
        QStringList out;
        for (const auto& check : checks) {
            out.append(check.id);
        }
        return out;
    };
    EXPECT_EQ(ids(replacingPlatformChecks(current, judged)),
              (QStringList{u"firewall"_s, u"filevault"_s, u"Platform:case"_s, u"platform:b"_s,
                           u"platform:a"_s, u"platform:b"_s}));
    // An empty new list still clears the old platform rows, so passing one means that there are no
    // verdicts, not that the old ones should stay.
    EXPECT_EQ(ids(replacingPlatformChecks(current, {})),
              (QStringList{u"firewall"_s, u"filevault"_s, u"Platform:case"_s}));
}

} // namespace
} // namespace olvane
