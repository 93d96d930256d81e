// The device lookup finding: labels, clipping, redaction, and shrinking to fit beside the checks.
#include "app/assistant/DeviceLookup.h"

#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/text/TextUnits.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::FakeClock;
using Call = InvestigationNotes::ToolCall;

// A budget far above what these documents need, for tests where the length must not matter.
constexpr std::int64_t kRoomy = 100'000;
const QString kFallbackNotes =
    u"The on-device assistant couldn't write a summary; this is what it read."_s;

QString stringAt(const DiagnosticsResult& result, const QString& key)
{
    // The lookup's finding comes after the checks' findings, so the last one is read. A missing
    // key gives a visible marker, which makes a failed comparison easy to read.
    return evidenceString(result.findings.last().evidence, key).value_or(u"<none>"_s);
}

// Builds a finding as a check would report it. The caller picks the explanation, and through it
// how much of the budget the finding uses.
Finding checked(const QString& code, ModuleID module, QString explanation)
{
    Finding f;
    f.code = code;
    f.module = module;
    f.severity = FindingSeverity::warning;
    f.title = code.toLower();
    f.explanation = std::move(explanation);
    f.evidence = {{u"detail"_s, u"value"_s}};
    return f;
}

struct DeviceLookupTest : ::testing::Test
{
    FakeClock clock;
    // Starts without any known values of the computer; a test that needs some assigns a new
    // redactor before calling lookup().
    Redactor redactor;
    // With no entry for the lookup's code, the finding falls back to its built-in texts.
    FindingCatalogue noEntries;

    std::optional<DiagnosticsResult> lookup(const InvestigationNotes& notes, std::int64_t budget,
                                            const std::optional<DiagnosticsResult>& alongside = {},
                                            const FindingCatalogue* catalogue = nullptr)
    {
        // The budget covers the whole document, the checks' findings included, and not just the
        // lookup's own part.
        return DeviceLookup::finding(notes, redactor, budget, alongside,
                                     catalogue ? *catalogue : noEntries, &clock);
    }
};

TEST(DeviceLookupLabels, NameEachToolCall)
{
    // The tool decides what becomes of the argument: runChecks puts it in brackets, cut to 20
    // characters (a to t of the alphabet), the two app tools cut it to 40, systemInfo uses it as
    // the whole label, and networkStatus drops it.
    const struct
    {
        const char* name;
        QString tool;
        QString argument;
        QString label;
    } cases[] = {
        {"checks area", u"runChecks"_s, u"network"_s, u"checks (network)"_s},
        {"checks area cut to 20", u"runChecks"_s, u"abcdefghijklmnopqrstuvwxyz"_s,
         u"checks (abcdefghijklmnopqrst)"_s},
        {"section alone", u"systemInfo"_s, u"displays"_s, u"displays"_s},
        {"every app", u"crashReports"_s, u"all apps"_s, u"crashReports (all apps)"_s},
        {"named app", u"appLogs"_s, u"Microsoft Outlook"_s, u"appLogs (Microsoft Outlook)"_s},
        {"app cut to 40", u"appLogs"_s, QString(45, u'a'),
         u"appLogs ("_s + QString(40, u'a') + u')'},
        {"network", u"networkStatus"_s, u"wifi drops"_s, u"networkStatus"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceLookup::lookedAsLabel(c.tool, c.argument), c.label);
    }
}

TEST(DeviceLookupClipping, CutsBackToTheLastLineBreakAndMarksTheCut)
{
    // 700 characters in all. A cut at 500 falls among the b's and goes back to the break at 480,
    // so no part of the second line is kept.
    const QString lineAt480 = QString(480, u'a') + u'\n' + QString(219, u'b');
    // The mark comes on top of the length: 500 characters kept make a text of 502. With ten a's
    // and a line break, a length of 10 drops only the break, yet the cut is still marked. Emoji
    // count as one each although they take two code units, so a length of 3 keeps three whole
    // ones.
    const struct
    {
        const char* name;
        QString text;
        qsizetype length;
        QString clipped;
    } cases[] = {
        {"short enough", QString(500, u'a'), 500, QString(500, u'a')},
        {"line break after 480", lineAt480, 500, QString(480, u'a') + u" \u2026"_s},
        {"no line break", QString(501, u'a'), 500, QString(500, u'a') + u" \u2026"_s},
        {"line break just past the cut", QString(10, u'a') + u'\n', 10,
         QString(10, u'a') + u" \u2026"_s},
        {"characters, not code units", u"\U0001F600"_s.repeated(4) + u"x"_s, 3,
         u"\U0001F600\U0001F600\U0001F600 \u2026"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceLookup::clipped(c.text, c.length), c.clipped);
    }
}

TEST_F(DeviceLookupTest, NoToolCallGivesNoFinding)
{
    // Notes alone are not enough: without a tool call nothing was looked at, so there is nothing
    // to report.
    EXPECT_FALSE(lookup(InvestigationNotes{u"Nothing to see."_s, {}, {}}, kRoomy));
}

TEST_F(DeviceLookupTest, CarriesEachDistinctCallOnceAndNeverTheChecksOutput)
{
    // The displays are read twice with different outputs. The first output, "Color LCD", is kept
    // and the second is dropped, as both have the same label and so the same evidence key.
    const InvestigationNotes notes{
        kFallbackNotes,
        {Call{u"runChecks"_s, u"network"_s, u"{\"findings\":[]}"_s},
         Call{u"systemInfo"_s, u"displays"_s, u"Color LCD"_s},
         Call{u"systemInfo"_s, u"displays"_s, u"Studio Display"_s},
         Call{u"systemInfo"_s, u"power"_s, u"battery charge: 80"_s},
         Call{u"crashReports"_s, u"all apps"_s, u"No app crashes in the last 168 hours."_s},
         Call{u"networkStatus"_s, u"slow wifi"_s, u"VPN: off"_s}},
        {}};

    const auto result = lookup(notes, kRoomy);

    ASSERT_TRUE(result);
    ASSERT_EQ(result->findings.size(), 1);
    const Finding& found = result->findings.first();
    EXPECT_EQ(found.code, u"DEVICE_LOOKUP"_s);
    // runChecks is named under looked_as but gets no entry of its own for its output. The other
    // labels appear twice: in that list, in the order of the calls, and as the key of their
    // output.
    const Evidence expected = {
        {u"notes"_s, kFallbackNotes},
        {u"looked_as"_s,
         u"checks (network), displays, power, crashReports (all apps), networkStatus"_s},
        {u"displays"_s, u"Color LCD"_s},
        {u"power"_s, u"battery charge: 80"_s},
        {u"crashReports (all apps)"_s, u"No app crashes in the last 168 hours."_s},
        {u"networkStatus"_s, u"VPN: off"_s},
    };
    EXPECT_EQ(found.evidence, expected);
    EXPECT_TRUE(found.checkIds.isEmpty());
    // The lookup ran no module's checks, so it must not claim to cover any.
    EXPECT_TRUE(result->modules.isEmpty());
    EXPECT_EQ(result->finishedAt, clock.wallNow());
}

TEST_F(DeviceLookupTest, TakesTheFindingTextsFromTheCatalogueOrItsDefaults)
{
    const InvestigationNotes notes{u"notes"_s, {Call{u"networkStatus"_s, u"x"_s, u"y"_s}}, {}};

    // With an empty catalogue the code doubles as the title, and the finding asks for a person.
    const auto plain = lookup(notes, kRoomy);
    ASSERT_TRUE(plain);
    const Finding& fallback = plain->findings.first();
    EXPECT_EQ(fallback.module, ModuleID::system);
    EXPECT_EQ(fallback.severity, FindingSeverity::warning);
    EXPECT_EQ(fallback.title, u"DEVICE_LOOKUP"_s);
    EXPECT_TRUE(fallback.explanation.isEmpty());
    EXPECT_TRUE(fallback.needsHuman);

    FindingCatalogue catalogue;
    // Each value checked below differs from its default, for instance hardware instead of system
    // and info instead of warning, so a field that isn't taken from the entry shows up.
    catalogue.findings.insert(u"DEVICE_LOOKUP"_s, FindingCatalogue::Entry{ModuleID::hardware,
                                                                          FindingSeverity::info,
                                                                          u"Looked up"_s,
                                                                          u"What was read."_s,
                                                                          {u"step"_s},
                                                                          false,
                                                                          std::nullopt});
    const auto listed = lookup(notes, kRoomy, std::nullopt, &catalogue);
    ASSERT_TRUE(listed);
    const Finding& entry = listed->findings.first();
    EXPECT_EQ(entry.module, ModuleID::hardware);
    EXPECT_EQ(entry.severity, FindingSeverity::info);
    EXPECT_EQ(entry.title, u"Looked up"_s);
    EXPECT_EQ(entry.explanation, u"What was read."_s);
    EXPECT_EQ(entry.steps, QStringList{u"step"_s});
    EXPECT_FALSE(entry.needsHuman);
}

TEST_F(DeviceLookupTest, RedactsNotesLabelsAndOutputsAndCountsEveryReplacement)
{
    // The first list holds the serial numbers to replace; the e-mail address is found without
    // being listed.
    redactor = Redactor(RedactionContext{{u"C02XK0ABJGH5"_s}, {}, {}, {}, {}, {}});
    const InvestigationNotes notes{
        u"Serial C02XK0ABJGH5 belongs to jane.doe@example.com."_s,
        {Call{u"systemInfo"_s, u"hardware"_s, u"serial: C02XK0ABJGH5"_s},
         Call{u"appLogs"_s, u"mail for jane.doe@example.com"_s, u"no errors"_s}},
        {}};

    const auto result = lookup(notes, kRoomy);

    ASSERT_TRUE(result);
    // The whole document is searched and not single entries, because a label is written both as a
    // key and inside looked_as.
    const QString everything = result->compactJSON(kRoomy);
    EXPECT_FALSE(everything.contains(u"C02XK0ABJGH5"_s)) << qPrintable(everything);
    EXPECT_FALSE(everything.contains(u"jane.doe"_s)) << qPrintable(everything);
    EXPECT_EQ(stringAt(*result, u"hardware"_s), u"serial: <serial>"_s);
    // One serial stands in the notes and one in the hardware output.
    EXPECT_EQ(result->redactions.counts.value(u"serial"_s), 2);
    // One address stands in the notes and one in the app's label. The label is used in two places,
    // but its replacement counts once.
    EXPECT_EQ(result->redactions.counts.value(u"email"_s), 2);
}

/// The document length of the result with one evidence entry replaced.
std::int64_t lengthWith(DiagnosticsResult result, const QString& key, std::optional<QString> value)
{
    // The result was passed by value, so this edits a copy and the caller's result can be measured
    // again with other texts.
    Finding& lookup = result.findings.last();
    if (value) {
        lookup.evidence.insert(key, *value);
    } else {
        lookup.evidence.remove(key);
    }
    // Counts Unicode scalars of the compact JSON, the same measure the budget uses, so the length
    // returned here is the smallest budget that fits.
    return unicodeScalarCount(result.compactJSON(kRoomy));
}

TEST_F(DeviceLookupTest, ShortensOutputsThenNotesStepByStepUntilTheDocumentFits)
{
    const QString output(3000, u'o');
    const QString written(800, u'n');
    const InvestigationNotes notes{written, {Call{u"systemInfo"_s, u"storage"_s, output}}, {}};
    const auto roomy = lookup(notes, kRoomy);
    ASSERT_TRUE(roomy);

    // The output clip lengths, then the notes clip lengths once outputs are dropped.
    const qsizetype widths[] = {1500, 1125, 843, 632, 474, 355, 266, 199, 149};
    // Both rows shrink to three quarters at each step, rounded down: 1500, 1125, 843 (from
    // 843.75), 632, and for the notes 500, 375, 281 (from 281.25), 210. The shortening has to use
    // the same rounding, or the budgets worked out below no longer match.
    const qsizetype noteLengths[] = {500, 375, 281, 210, 157, 117, 87, 65};

    std::vector<std::pair<std::int64_t, QString>> steps; // budget, notes and output carried
    // Each budget is the exact length of the document with the output cut to that width, which
    // makes it the point where this step just fits.
    for (qsizetype width : widths) {
        steps.emplace_back(lengthWith(*roomy, u"storage"_s, DeviceLookup::clipped(output, width)),
                           u"output "_s + QString::number(width));
    }
    // The notes are shortened only after the output is gone, so these budgets are measured on a
    // copy without it.
    DiagnosticsResult noOutput = *roomy;
    noOutput.findings.last().evidence.remove(u"storage"_s);
    for (qsizetype length : noteLengths) {
        steps.emplace_back(lengthWith(noOutput, u"notes"_s, DeviceLookup::clipped(written, length)),
                           u"notes "_s + QString::number(length));
    }
    // Puts what a result still carries into the words used in steps. The 2 taken off is the blank
    // and the ellipsis of the mark: a text of 1502 was cut to 1500.
    const auto carried = [](const std::optional<DiagnosticsResult>& result) {
        if (!result) {
            return u"nothing"_s;
        }
        const Evidence& evidence = result->findings.last().evidence;
        if (evidence.contains(u"storage"_s)) {
            return u"output "_s +
                   QString::number(evidenceString(evidence, u"storage"_s)->size() - 2);
        }
        return u"notes "_s + QString::number(evidenceString(evidence, u"notes"_s)->size() - 2);
    };

    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& [budget, expected] = steps[i];
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(carried(lookup(notes, budget)), expected);
        // One character less must lead to the very next step, with none skipped. Below the last
        // one, notes of 65, no finding is given at all.
        const QString next = i + 1 < steps.size() ? steps[i + 1].second : u"nothing"_s;
        EXPECT_EQ(carried(lookup(notes, budget - 1)), next);
    }
}

TEST_F(DeviceLookupTest, BesideChecksItOnlyUsesRoomTheirFindingsLeave)
{
    // Two findings with long explanations, one redaction already counted, and a finishing time of
    // their own that differs from the lookup's sources, so the merged result can be traced back to
    // them.
    const DiagnosticsResult checks{{checked(u"WIFI_WEAK"_s, ModuleID::network, QString(200, u'w')),
                                    checked(u"DNS_SLOW"_s, ModuleID::network, QString(200, u'd'))},
                                   {ModuleID::network},
                                   RedactionReport{{{u"ipv4"_s, 1}}},
                                   QDateTime(QDate(2025, 2, 28), QTime(8, 0), Qt::UTC)};
    // The address in the notes adds one redaction to the one the checks bring, which makes the 2
    // expected below.
    const InvestigationNotes notes{u"Router 192.0.2.1 answers."_s,
                                   {Call{u"networkStatus"_s, u"wifi"_s, QString(1200, u's')}},
                                   {}};
    const std::int64_t checksLength = unicodeScalarCount(checks.compactJSON(kRoomy));
    // The checks' document is decoded again so that its items can be compared with those of the
    // merged document in the same form.
    const auto reference = FindingsSerializer::decode(checks.compactJSON(kRoomy));
    ASSERT_TRUE(reference);

    const auto roomy = lookup(notes, kRoomy, checks);
    ASSERT_TRUE(roomy);
    // The checks' findings come first and unchanged, and the lookup follows them.
    EXPECT_EQ(roomy->findings.mid(0, 2), checks.findings);
    EXPECT_EQ(roomy->findings.last().code, u"DEVICE_LOOKUP"_s);
    EXPECT_EQ(roomy->modules, checks.modules);
    // Beside checks, the time is theirs and not the clock's, which is used when the lookup stands
    // alone.
    EXPECT_EQ(roomy->finishedAt, checks.finishedAt);
    EXPECT_EQ(roomy->redactions.counts.value(u"ipv4"_s), 2);

    // Some room: the lookup shrinks, and the checks' items stay exactly as they were.
    const auto tight = lookup(notes, checksLength + 400, checks);
    ASSERT_TRUE(tight);
    // The 400 left over must hold the whole finding with its notes, keys and texts, so the output
    // of 1200 has to come down below that.
    EXPECT_LT(stringAt(*tight, u"networkStatus"_s).size(), 400);
    // Written with the same budget the lookup was given, so this also shows that the finished
    // document fits it.
    const auto document = FindingsSerializer::decode(tight->compactJSON(checksLength + 400));
    ASSERT_TRUE(document);
    // Sets the lookup's item aside, so that the rest can be compared with the checks' own items.
    QList<FindingsEnvelope::Item> others;
    for (const auto& item : document->findings) {
        if (item.code != u"DEVICE_LOOKUP"_s) {
            others.append(item);
        }
    }
    EXPECT_EQ(others, reference->findings);
    // Writing the document may leave findings out to fit; none may be missing, or the lookup would
    // have pushed out a check.
    EXPECT_EQ(document->omitted, 0);

    // The checks fill the budget: no lookup rather than a trimmed or missing check.
    EXPECT_FALSE(lookup(notes, checksLength, checks));
}

} // namespace
} // namespace olvane
