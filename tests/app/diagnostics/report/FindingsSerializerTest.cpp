// The findings document: its exact text, every trimming stage, scalar counting and reading back.
#include "app/diagnostics/report/FindingsSerializer.h"

#include "base/json/JsonWriter.h"
#include "base/text/TextUnits.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// The severity decides the needsHuman value: info findings get false, warning and critical ones
// get true. Expected items must follow the same rule, so a W_A item is written with true. The
// module and the closing check entry are fixed and never show up in an expected item's text.
Finding makeFinding(const QString& code, FindingSeverity severity, const QString& title,
                    const QString& explanation, const QStringList& steps, Evidence evidence)
{
    return Finding{code,
                   ModuleID::network,
                   severity,
                   title,
                   explanation,
                   steps,
                   severity != FindingSeverity::info,
                   std::move(evidence),
                   {u"check"_s}};
}

// The 750 milliseconds are there to be lost: the expected text has 09:00:00Z, so the fraction is
// dropped, neither written nor rounded up to the next second.
const QDateTime kAt = QDateTime(QDate(2024, 6, 11), QTime(9, 0, 0, 750), Qt::UTC);

// GoogleTest builds a fresh fixture for each test, so a test may replace findings without
// affecting the others. The catalogue, redactions and modules stay as set here, which is why
// document() can hard-code them.
class FindingsSerializerTest : public ::testing::Test
{
protected:
    FindingsSerializerTest()
    {
        // W_A precedes W_B here while the findings list has them the other way round, so the
        // expected order A, B has to come from the catalogue. C_DISK and INFO_X are not listed at
        // all, yet the first is expected at the front and the second at the end.
        catalogue.order = {u"W_A"_s, u"W_B"_s, u"APP_LOGS_SHARED"_s, u"DISPLAYS_CONNECTED"_s};
        redactions.record(RedactionKind::email, 1);
        // Given out of order: the document orders them.
        findings = {
            makeFinding(u"INFO_X"_s, FindingSeverity::info, u"I"_s, u"ei"_s, {u"si"_s},
                        {{u"n"_s, 1}}),
            makeFinding(u"DISPLAYS_CONNECTED"_s, FindingSeverity::info, u"Displays"_s, u"ed"_s,
                        {u"sd"_s}, {{u"count"_s, 2}}),
            makeFinding(u"W_B"_s, FindingSeverity::warning, u"B"_s, u""_s, {}, {}),
            makeFinding(u"APP_LOGS_SHARED"_s, FindingSeverity::info, u"Logs"_s, u"el"_s, {u"sl"_s},
                        {{u"bundle_id"_s, u"com.x"_s}, {u"files"_s, 3}}),
            makeFinding(u"W_A"_s, FindingSeverity::warning, u"A"_s, u"ea"_s, {u"sa"_s},
                        {{u"k"_s, u"v/w"_s}}),
            makeFinding(u"C_DISK"_s, FindingSeverity::critical, u"Disk"_s, u"Full"_s, {u"Free"_s},
                        {{u"free_pct"_s, 2}}),
        };
    }

    // Reads the fixture's current members on every call, so a test changes its input by assigning
    // to findings first and then calling this again.
    QString compact(std::int64_t budget) const
    {
        return FindingsSerializer::compact(findings, modules, redactions, catalogue, kAt, budget);
    }

    // Builds the expected envelope by hand instead of through the serializer, with keys in
    // alphabetical order. The items must already be in document order. The omitted count is passed
    // in separately because it can't be derived from the items that remain.
    static QString document(const QStringList& items, int omitted)
    {
        return uR"({"findings":[)"_s + items.join(u',') +
               uR"(],"generatedAt":"2024-06-11T09:00:00Z","modules":["audio","network"],"omitted":)"_s +
               QString::number(omitted) +
               uR"(,"redactions":{"email":1},"schema":"olvane.findings/1"})"_s;
    }

    FindingCatalogue catalogue;
    RedactionReport redactions;
    QList<Finding> findings;
    // Out of order and with network twice on purpose: the document is expected to list audio,
    // network, each once.
    QList<ModuleID> modules = {ModuleID::network, ModuleID::audio, ModuleID::network};
};

// One item's text with its keys in order; an empty optional part is left out.
QString item(const QString& code, const QString& evidence, const QString& explanation,
             bool needsHuman, const QString& severity, const QString& steps, const QString& title)
{
    // Values are pasted in without escaping, so this only suits plain text. Evidence and steps
    // must arrive as finished JSON.
    QString text = uR"({"code":")"_s + code + u'"';
    // The test is on the string, not on the JSON in it: an empty string leaves the key out, while
    // the text {} is not empty and gives "evidence":{}. The pinned evidence test relies on that
    // difference.
    if (!evidence.isEmpty()) {
        text += uR"(,"evidence":)"_s + evidence;
    }
    if (!explanation.isEmpty()) {
        text += uR"(,"explanation":")"_s + explanation + u'"';
    }
    text += uR"(,"needsHuman":)"_s + (needsHuman ? u"true"_s : u"false"_s);
    text += uR"(,"severity":")"_s + severity + u'"';
    if (!steps.isEmpty()) {
        text += uR"(,"steps":)"_s + steps;
    }
    return text + uR"(,"title":")"_s + title + u"\"}"_s;
}

// Each budget is exactly the scalar count of the text expected at that stage. The stage before it
// is longer and doesn't fit, so the serializer has to go on to this one and stop there.
TEST_F(FindingsSerializerTest, EachStageAtTheBudgetThatReachesIt)
{
    // Every item at each stage: full; without steps; evidence only on the pinned and fact items;
    // without explanations.
    struct Variants
    {
        QString full, noSteps, noEvidence, noExplanation;
    };
    // Each variant keeps the cuts of the one before it, as trimming is cumulative: noExplanation
    // also lacks steps, and lacks evidence unless keepsEvidence is set.
    const auto variants = [](const QString& code, const QString& evidence, bool keepsEvidence,
                             const QString& explanation, bool needsHuman, const QString& severity,
                             const QString& steps, const QString& title) {
        const QString kept = keepsEvidence ? evidence : u""_s;
        return Variants{item(code, evidence, explanation, needsHuman, severity, steps, title),
                        item(code, evidence, explanation, needsHuman, severity, {}, title),
                        item(code, kept, explanation, needsHuman, severity, {}, title),
                        item(code, kept, {}, needsHuman, severity, {}, title)};
    };
    const Variants disk = variants(u"C_DISK"_s, uR"({"free_pct":2})"_s, false, u"Full"_s, true,
                                   u"critical"_s, uR"(["Free"])"_s, u"Disk"_s);
    const Variants a = variants(u"W_A"_s, uR"({"k":"v/w"})"_s, false, u"ea"_s, true, u"warning"_s,
                                uR"(["sa"])"_s, u"A"_s);
    // W_B has no evidence, explanation or steps, so its four variants are the same text. It shows
    // that a stage leaves an item alone when there is nothing to take from it.
    const Variants b = variants(u"W_B"_s, {}, false, {}, true, u"warning"_s, {}, u"B"_s);
    const Variants logs = variants(u"APP_LOGS_SHARED"_s, uR"({"bundle_id":"com.x","files":3})"_s,
                                   true, u"el"_s, false, u"info"_s, uR"(["sl"])"_s, u"Logs"_s);
    const Variants displays = variants(u"DISPLAYS_CONNECTED"_s, uR"({"count":2})"_s, true, u"ed"_s,
                                       false, u"info"_s, uR"(["sd"])"_s, u"Displays"_s);
    const Variants info = variants(u"INFO_X"_s, uR"({"n":1})"_s, false, u"ei"_s, false, u"info"_s,
                                   uR"(["si"])"_s, u"I"_s);
    // Only the logs item needs a further form: files is dropped from its evidence and bundle_id
    // stays.
    const QString logsStage6 = item(u"APP_LOGS_SHARED"_s, uR"({"bundle_id":"com.x"})"_s, {}, false,
                                    u"info"_s, {}, u"Logs"_s);

    struct Case
    {
        const char* name;
        QString expected;
    };
    // The rows run from longest to shortest, and the check after the loop uses the first two by
    // index, so their order matters. Within stage 5 the items go one at a time from the end:
    // displays makes omitted 2, W_B makes it 3, then W_A and even the critical C_DISK bring it to
    // 5. The omitted count stays a single digit throughout, so it never changes the length.
    const Case cases[] = {
        {"fits whole, in priority order, raw slash",
         document({disk.full, a.full, b.full, logs.full, displays.full, info.full}, 0)},
        {"stage 1: no steps, explanations and evidence stay",
         document(
             {disk.noSteps, a.noSteps, b.noSteps, logs.noSteps, displays.noSteps, info.noSteps},
             0)},
        {"stage 2: evidence only on pinned and fact items",
         document({disk.noEvidence, a.noEvidence, b.noEvidence, logs.noEvidence,
                   displays.noEvidence, info.noEvidence},
                  0)},
        {"stage 3: no explanations, pinned and fact items included",
         document({disk.noExplanation, a.noExplanation, b.noExplanation, logs.noExplanation,
                   displays.noExplanation, info.noExplanation},
                  0)},
        {"stage 4: the plain info item goes, the fact item stays",
         document({disk.noExplanation, a.noExplanation, b.noExplanation, logs.noExplanation,
                   displays.noExplanation},
                  1)},
        {"stage 5: the last unpinned item goes first, fact or not",
         document({disk.noExplanation, a.noExplanation, b.noExplanation, logs.noExplanation}, 2)},
        {"stage 5: then B before A",
         document({disk.noExplanation, a.noExplanation, logs.noExplanation}, 3)},
        {"stage 5: the pinned item is left alone", document({logs.noExplanation}, 5)},
        {"stage 6: pinned evidence shrinks to bundle_id", document({logsStage6}, 5)},
        {"stage 7: even the pinned item goes", document({}, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The budget is counted in the same unit the serializer is expected to use. Taking the
        // QString's size instead would differ as soon as a text held characters outside the basic
        // plane.
        EXPECT_EQ(compact(unicodeScalarCount(c.expected)), c.expected);
    }
    // Too small for anything: the empty envelope, longer than the budget.
    EXPECT_EQ(compact(0), document({}, 6));
    // A negative budget gives the same result as zero. A caller therefore can't assume that the
    // returned text always fits the budget it passed.
    EXPECT_EQ(compact(-5), document({}, 6));
    // One short of a stage goes on to the next.
    EXPECT_EQ(compact(unicodeScalarCount(cases[0].expected) - 1), cases[1].expected);
}

TEST_F(FindingsSerializerTest, TheTextIsTheWritersTextOfTheEnvelope)
{
    // The budget is far above what the six small findings need, so nothing is trimmed and the
    // decoded envelope can be checked for every item.
    const QString text = compact(FindingsSerializer::defaultBudget * 100);
    const Result<FindingsEnvelope> decoded = FindingsSerializer::decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    // These options have to match how compact() writes. With escaped slashes, for example, the
    // evidence value v/w would come back as v\/w and the texts would differ although the data is
    // equal.
    const JsonWriter writer(JsonWriteOptions{.sortKeys = true, .escapeSlashes = false});
    const Result<QString> rewritten = writer.writeString(toJson(*decoded));
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(*rewritten, text);
    // The decoded findings are in document order, not in the order the fixture gave them: index 0
    // is C_DISK, 1 is W_A and 2 is W_B.
    EXPECT_EQ(decoded->schema, FindingsEnvelope::schemaId.toString());
    EXPECT_EQ(decoded->modules, (QList<ModuleID>{ModuleID::audio, ModuleID::network}));
    EXPECT_EQ(decoded->findings.size(), 6);
    EXPECT_EQ(decoded->findings[2].explanation, std::nullopt); // empty explanation: no key
    EXPECT_EQ(decoded->findings[2].steps, std::nullopt);
    EXPECT_EQ(decoded->findings[2].evidence, std::nullopt);
    EXPECT_EQ(decoded->findings[1].evidence, (Evidence{{u"k"_s, EvidenceValue(u"v/w"_s)}}));
}

TEST_F(FindingsSerializerTest, PinnedEvidenceWithoutBundleIdBecomesEmpty)
{
    // With no steps and no explanation, and evidence that is kept for a pinned item, the earlier
    // stages have nothing to shorten. Only cutting the evidence down to bundle_id can reach the
    // budget.
    findings = {makeFinding(u"APP_LOGS_SHARED"_s, FindingSeverity::info, u"Logs"_s, u""_s, {},
                            {{u"files"_s, 3}, {u"size_kb"_s, 10}})};
    // The evidence key stays with an empty object and omitted stays 0, because the item itself
    // survives.
    const QString expected =
        document({item(u"APP_LOGS_SHARED"_s, u"{}"_s, {}, false, u"info"_s, {}, u"Logs"_s)}, 0);
    EXPECT_EQ(compact(unicodeScalarCount(expected)), expected);
}

// A title of one ASCII letter gives a base length, from which the exact budget for every other
// title is worked out. The emoji case tells the units apart: it is 3 scalars but 5 UTF-16 units
// and 11 UTF-8 bytes.
TEST_F(FindingsSerializerTest, CountsUnicodeScalars)
{
    struct Case
    {
        const char* name;
        QString title;
        qsizetype scalars;
    };
    const Case cases[] = {
        {"ASCII", u"x"_s, 1},
        {"precomposed e acute", u"\u00E9"_s, 1},
        {"e and a combining acute", u"e\u0301"_s, 2},
        {"emoji of three code points", u"\U0001F468\u200D\U0001F4BB"_s, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        findings = {makeFinding(u"W_A"_s, FindingSeverity::warning, c.title, u"e"_s, {u"s"_s}, {})};
        const QString full = compact(1 << 20);
        EXPECT_TRUE(full.contains(c.title)); // raw UTF-8, not \u escapes
        // The title is swapped only to measure the base text. It must be put back before the
        // budget checks, which compare against full.
        findings[0].title = u"x"_s;
        const std::int64_t ascii = unicodeScalarCount(compact(1 << 20));
        findings[0].title = c.title;
        // Takes away the one scalar of x and adds those of the real title. For the emoji case that
        // is the base length plus 2.
        const std::int64_t budget = ascii - 1 + c.scalars;
        EXPECT_EQ(compact(budget), full);
        EXPECT_NE(compact(budget - 1), full);
    }
}

TEST_F(FindingsSerializerTest, MeasuresEveryTextAsItIsWritten)
{
    // Escapes, raw slashes, non-ASCII keys and values, and numbers in every written form: the
    // budget that just holds the whole text keeps it whole, one less trims it.
    test::LogCapture logs;
    // Half of a surrogate pair, which a QString can hold although it is not a Unicode scalar and
    // has no valid UTF-8 form.
    const QString lone = QString(QChar(0xD800));
    // The numbers are picked for forms whose length is easy to get wrong. The smallest 64-bit
    // integer takes 20 characters with its sign, and its magnitude doesn't fit the same type, so
    // it can't simply be negated to count digits. 0.1 + 0.2 is stored as slightly more than 0.3.
    findings = {
        makeFinding(u"W_A"_s, FindingSeverity::warning, u"q\"b\\s/t\tn\nc\u0001\u001F"_s,
                    u"\u00E9\U0001F600"_s + lone, {u"\r\b\f"_s, u""_s},
                    {{u"sl/ash"_s, u"\"\u0007"_s},
                     {u"cl\u00E9"_s, 0.1 + 0.2},
                     {u"\U0001F600key"_s, 1e-7},
                     {u"big"_s, 1e20},
                     {u"neg"_s, -0.0},
                     {u"min"_s, std::numeric_limits<std::int64_t>::min()},
                     {u"yes"_s, true},
                     {u"no"_s, false},
                     {u"half"_s, 2.675}}),
    };
    const QString full = compact(1 << 20);
    const qsizetype length = unicodeScalarCount(full);
    EXPECT_EQ(compact(length), full);
    EXPECT_NE(compact(length - 1), full);
    // The budget checks alone are not enough: a captured log message containing this word fails
    // the test too, and the captured messages are printed to show why.
    EXPECT_TRUE(logs.messages().filter(u"measured"_s).isEmpty())
        << logs.messages().join(u'\n').toStdString();
}

TEST_F(FindingsSerializerTest, KeysWithLoneSurrogatesStayDistinct)
{
    test::LogCapture logs;
    const QString high = QString(QChar(0xD800));
    const QString low = QString(QChar(0xDC00));
    const QString replacement = QString(QChar(0xFFFD));
    // A lone surrogate is written as U+FFFD followed by its four hex digits, so the first key
    // becomes U+FFFD and D800. The third key already consists of exactly those characters. It
    // stays distinct because a real U+FFFD is spelled out as well, giving U+FFFD, FFFD, D800. The
    // last key has its halves in low, high order, which is not a pair, so each is replaced
    // separately.
    findings = {
        makeFinding(u"W_A"_s, FindingSeverity::warning, u"A"_s, u""_s, {},
                    {{high, 1},
                     {low, 2},
                     {replacement + u"D800"_s, 3},
                     {u"pair😀"_s, 4},
                     {u"x"_s + low + high, 5}}),
    };
    const QString text = compact(FindingsSerializer::defaultBudget);
    // A bare {} would hold none of the keys, so the test stops here and prints the log instead of
    // failing on every check below.
    ASSERT_NE(text, u"{}"_s) << logs.messages().join(u'\n').toStdString();
    const QString r = replacement;
    EXPECT_TRUE(text.contains(u"\""_s + r + u"D800\":1"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\""_s + r + u"DC00\":2"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\""_s + r + u"FFFDD800\":3"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\"pair😀\":4"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\"x"_s + r + u"DC00"_s + r + u"D800\":5"_s)) << text.toStdString();
    EXPECT_TRUE(FindingsSerializer::decode(text).ok());
}

TEST_F(FindingsSerializerTest, NumbersWithoutJsonFormAreLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // W_A mixes writable and unwritable numbers, so only the bad entries should go. W_B has
    // nothing but a NaN, and once that is gone its evidence key is expected to be missing
    // altogether, not left as an empty object.
    findings = {
        makeFinding(u"W_A"_s, FindingSeverity::warning, u"A"_s, u""_s, {},
                    {{u"nan"_s, nan}, {u"inf"_s, -inf}, {u"huge"_s, 1e308}, {u"ok"_s, 1.5}}),
        makeFinding(u"W_B"_s, FindingSeverity::warning, u"B"_s, u""_s, {}, {{u"nan"_s, nan}}),
    };
    const QString text = compact(FindingsSerializer::defaultBudget);
    EXPECT_EQ(text,
              // Too large to round to hundredths, 1e308 is kept as it is.
              document({item(u"W_A"_s, uR"({"huge":1e+308,"ok":1.5})"_s, {}, true, u"warning"_s, {},
                             u"A"_s),
                        item(u"W_B"_s, {}, {}, true, u"warning"_s, {}, u"B"_s)},
                       0));
    EXPECT_TRUE(FindingsSerializer::decode(text).ok());
}

TEST(FindingsSerializerDecode, AcceptsAndRejects)
{
    // Tolerated here: another schema number, a generatedAt that is no date, unknown keys in both
    // the item and the envelope, and an item without evidence, explanation or steps.
    const QString minimal =
        uR"({"schema":"olvane.findings/9","generatedAt":"x","modules":["audio"],"findings":[{"code":"A","severity":"info","title":"t","needsHuman":false,"extra":1}],"omitted":2,"redactions":{"ipv4":3},"more":true})"_s;
    const Result<FindingsEnvelope> decoded = FindingsSerializer::decode(minimal);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    FindingsEnvelope expected;
    expected.schema = u"olvane.findings/9"_s;
    expected.generatedAt = u"x"_s;
    expected.modules = {ModuleID::audio};
    expected.findings = {
        FindingsEnvelope::Item{u"A"_s, FindingSeverity::info, u"t"_s, {}, {}, false, {}}};
    expected.omitted = 2;
    expected.redactions = {{u"ipv4"_s, 3}};
    // Comparing whole envelopes also shows that the unknown keys leave no trace and the absent
    // optional parts stay unset.
    EXPECT_EQ(*decoded, expected);

    struct Case
    {
        const char* name;
        QString from;
        QString to;
    };
    // Each row makes one change to the accepted text. Where a key is removed, its comma goes too,
    // so the rest is still well-formed JSON and the rejection must come from the missing key.
    // Steps may be absent, but when present they must be strings. The last row alone breaks the
    // syntax, by dropping the closing brace.
    const Case broken[] = {
        {"no omitted", uR"("omitted":2,)"_s, u""_s},
        {"unknown severity", uR"("severity":"info")"_s, uR"("severity":"fatal")"_s},
        {"unknown module", uR"(["audio"])"_s, uR"(["speakers"])"_s},
        {"no redactions", uR"("redactions":{"ipv4":3},)"_s, u""_s},
        {"needsHuman missing", uR"("needsHuman":false,)"_s, u""_s},
        {"title of the wrong type", uR"("title":"t")"_s, uR"("title":1)"_s},
        {"steps not strings", uR"("needsHuman":false)"_s, uR"("needsHuman":false,"steps":[1])"_s},
        {"malformed", uR"("more":true})"_s, uR"("more":true)"_s},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        QString text = minimal;
        // If minimal is edited and a fragment no longer occurs, the replacement would do nothing
        // and the failure would look like the decoder accepting bad input. This stops the test at
        // the real cause.
        ASSERT_TRUE(text.contains(c.from));
        text.replace(c.from, c.to);
        EXPECT_FALSE(FindingsSerializer::decode(text).ok());
    }
}

} // namespace
} // namespace olvane
