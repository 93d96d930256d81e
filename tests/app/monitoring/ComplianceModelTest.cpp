// Tests of the compliance row model: the cache form, the browser list rebuilt from rows, and the
// tally, texts and headline row of a list.
#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceTally.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Covers the compliance rows as plain data: their encoding for the cache, the browsers recovered
// from their texts, and the summary texts and headline row worked out from a list. The row helper
// fills in a fixed category and standard, so a test states only the id, status and texts that
// matter to it. The legacy map enters only the last test, where it marks which row is advisory.
// The summary counts and the headline row are checked side by side on the same list, since both
// must agree on what counts as advice.
ComplianceCheck row(const QString& id, ComplianceStatus status, const QString& title = u"T"_s,
                    const QString& detail = u"D"_s)
{
    return {id,     ComplianceCategory::firewall,         title, detail,
            status, {ComplianceStandard::cyberEssentials}};
}

TEST(ComplianceModelTest, CacheKeepsEveryFieldAndRefusesUnknownNames)
{
    // The first row carries a dash outside ASCII, quotes and a slash, which have to survive the
    // JSON escaping. The second has an empty detail and no standards, which must come back empty
    // and not be taken for missing.
    const QList<ComplianceCheck> rows = {
        {u"ce-sc-02"_s,
         ComplianceCategory::secureConfiguration,
         u"Disk"_s,
         u"on — \"x\"/y"_s,
         ComplianceStatus::pass,
         {ComplianceStandard::cyberEssentials, ComplianceStandard::soc2}},
        {u"ce-sum-02"_s,
         ComplianceCategory::updateManagement,
         u"U"_s,
         u""_s,
         ComplianceStatus::info,
         {}},
    };
    const QByteArray bytes = encodeComplianceChecks(rows);
    EXPECT_EQ(decodeComplianceChecks(bytes), rows);
    // Categories and standards are stored under their display names. Changing such a name
    // therefore makes the caches already saved undecodable.
    EXPECT_TRUE(bytes.contains(R"("category":"Secure Configuration")"));
    EXPECT_TRUE(bytes.contains(R"("standards":["Cyber Essentials","SOC 2"])"));

    // Each text differs from the valid one below in a single point: the case of the category, the
    // case of the status, the short "soc2" for "SOC 2", a missing detail, an object where the
    // array belongs, or no JSON at all. Any of these refuses the whole cache, so a list is never
    // returned with a row missing.
    const char* broken[] = {
        R"([{"id":"a","category":"firewall","title":"t","detail":"d","status":"pass","standards":[]}])",
        R"([{"id":"a","category":"Firewall","title":"t","detail":"d","status":"Pass","standards":[]}])",
        R"([{"id":"a","category":"Firewall","title":"t","detail":"d","status":"pass","standards":["soc2"]}])",
        R"([{"id":"a","category":"Firewall","title":"t","status":"pass","standards":[]}])",
        R"({"id":"a"})",
        "not json",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decodeComplianceChecks(QByteArray(text)), std::nullopt);
    }
    // This is the valid counterpart of the broken rows above. It proves that they fail for their
    // one altered field and not for something they all share.
    const QByteArray good =
        R"([{"id":"a","category":"Firewall","title":"t","detail":"d","status":"pass","standards":[]}])";
    ASSERT_TRUE(decodeComplianceChecks(good));
    EXPECT_EQ(decodeComplianceChecks(good)->front().category, ComplianceCategory::firewall);
}

TEST(ComplianceModelTest, BrowsersComeFromTheBrowserRowsAlone)
{
    const QString chrome = u"ce-sum-browser-com.google.Chrome"_s;
    // A row gives a browser only if its id has the browser prefix and its detail has a version
    // after "Installed version:". The name is the title without a trailing "Version" or a leading
    // "Browser Up To Date:", and "Bare" stays whole because it has neither. The Firefox detail
    // comes down to "115.6esr", without the tabs and the part after the dash. The firewall row has
    // fitting texts but the wrong id.
    const QList<ComplianceCheck> rows = {
        row(u"ce-sc-02"_s, ComplianceStatus::pass),
        row(chrome, ComplianceStatus::info, u"Google Chrome Version"_s,
            u"Installed version: 120.0.1"_s),
        row(u"ce-sum-browser-org.mozilla.firefox"_s, ComplianceStatus::info,
            u"Browser Up To Date: Mozilla Firefox"_s, u"Installed version: \t115.6esr — old \t"_s),
        row(u"ce-sum-browser-blank"_s, ComplianceStatus::info, u"Blank Version"_s,
            u"Installed version:  \t "_s),
        row(u"ce-sum-browser-other"_s, ComplianceStatus::info, u"Plain"_s, u"Version 3"_s),
        row(u"ce-sum-browser-bare"_s, ComplianceStatus::info, u"Bare"_s, u"Installed version: 7"_s),
        row(u"ce-fw-01"_s, ComplianceStatus::fail, u"Looks Version"_s, u"Installed version: 9"_s),
    };
    EXPECT_EQ(installedBrowsers(rows),
              (QList<InstalledBrowser>{{u"Google Chrome"_s, u"120.0.1"_s},
                                       {u"Mozilla Firefox"_s, u"115.6esr"_s},
                                       {u"Bare"_s, u"7"_s}}));
    // Rows are removed by id alone, so the two browser rows that gave no browser go as well: seven
    // rows less five leave two.
    const QList<ComplianceCheck> kept = withoutBrowserRows(rows);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].id, u"ce-sc-02"_s);
    EXPECT_EQ(kept[1].id, u"ce-fw-01"_s);
}

TEST(ComplianceModelTest, TallyTextsAndHeadlineRow)
{
    // The last value makes a failure of this id count as advice. The ids starting with "platform:"
    // need no entry here, since their warnings count as advice by the prefix.
    const LegacyControlEntries legacy = {
        {u"advisory"_s, {u"rule_a"_s, std::nullopt, std::nullopt, false, true}},
    };
    const auto pass = ComplianceStatus::pass;
    const auto fail = ComplianceStatus::fail;
    const auto warning = ComplianceStatus::warning;
    const auto info = ComplianceStatus::info;
    struct Case
    {
        const char* name;
        QList<ComplianceCheck> rows;
        QString headline;
        QString passCount;
        std::optional<QString> noResult;
        std::optional<QString> allClear;
        std::optional<QString> headlineRow;
    };
    // Info rows are left out of the total and counted as "no result yet", so a pass, an advisory
    // failure, a warning and an info row give "1 of 3". Advice stays in the total, but doesn't
    // prevent the all-clear text, while a real warning or failure leaves that text without a
    // value. The singular "check passes" follows the total, not the number of passes. For the
    // headline row, the first real problem in list order wins whatever its severity, and advice is
    // chosen only when there is no real problem.
    const Case cases[] = {
        {"empty",
         {},
         u"No checks"_s,
         u"0 of 0"_s,
         std::nullopt,
         u"All checks pass"_s,
         std::nullopt},
        {"only info rows",
         {row(u"a"_s, info), row(u"b"_s, info)},
         u"2 no result yet"_s,
         u"0 of 0"_s,
         u"2 no result yet"_s,
         u"All checks pass"_s,
         std::nullopt},
        {"a platform warning alone",
         {row(u"platform:x"_s, warning)},
         u"0 of 1 check passes · 1 advice only"_s,
         u"0 of 1"_s,
         std::nullopt,
         u"1 advice only"_s,
         u"platform:x"_s},
        {"advisory fail passed over for a later warning",
         {row(u"advisory"_s, fail), row(u"p"_s, pass), row(u"w"_s, warning), row(u"i"_s, info)},
         u"1 of 3 checks pass · 1 advice only · 1 no result yet"_s,
         u"1 of 3"_s,
         u"1 no result yet"_s,
         std::nullopt,
         u"w"_s},
        {"an earlier warning heads a later fail",
         {row(u"w"_s, warning), row(u"f"_s, fail)},
         u"0 of 2 checks pass"_s,
         u"0 of 2"_s,
         std::nullopt,
         std::nullopt,
         u"w"_s},
        {"a platform fail is never advice",
         {row(u"platform:y"_s, fail), row(u"p"_s, pass)},
         u"1 of 2 checks pass"_s,
         u"1 of 2"_s,
         std::nullopt,
         std::nullopt,
         u"platform:y"_s},
        {"advice beside passes",
         {row(u"p"_s, pass), row(u"q"_s, pass), row(u"advisory"_s, fail)},
         u"2 of 3 checks pass · 1 advice only"_s,
         u"2 of 3"_s,
         std::nullopt,
         u"2 checks pass · 1 advice only"_s,
         u"advisory"_s},
        {"one pass",
         {row(u"p"_s, pass)},
         u"1 of 1 check passes"_s,
         u"1 of 1"_s,
         std::nullopt,
         u"All checks pass"_s,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComplianceTally tally(c.rows, legacy);
        EXPECT_EQ(tally.headline(), c.headline);
        EXPECT_EQ(tally.passCountText(), c.passCount);
        EXPECT_EQ(tally.noResultText(), c.noResult);
        EXPECT_EQ(tally.allClearText(), c.allClear);
        const auto headline = headlineComplianceCheck(c.rows, legacy);
        // The rows are compared by id, with no value standing for a list that has nothing to head
        // it.
        EXPECT_EQ(headline ? std::optional<QString>(headline->id) : std::nullopt, c.headlineRow);
    }
}

} // namespace
} // namespace olvane
