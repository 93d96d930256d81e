// Module ids, evidence values, results and their JSON forms.
#include "app/diagnostics/checks/CheckModel.h"

#include "base/json/JsonWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Joins the ids' raw names with commas, so one string comparison checks both the content and the
// order of a whole list, and a mismatch prints readably.
QString names(QList<ModuleID> ids)
{
    QStringList out;
    for (auto id : ids) {
        out.append(toString(id));
    }
    return out.join(u',');
}

// Two orders exist side by side: allModuleIDs() starts with network, while moduleLess sorts by raw
// name and puts audio first. Adding a module means updating both expected strings, each at its own
// position.
TEST(ModuleID, DeclarationOrderDiffersFromSortOrder)
{
    EXPECT_EQ(
        names(allModuleIDs()),
        u"network,print,audio,bluetooth,process,log,storage,system,notification,display,hardware"_s);
    auto sorted = allModuleIDs();
    std::sort(sorted.begin(), sorted.end(), moduleLess);
    EXPECT_EQ(
        names(sorted),
        u"audio,bluetooth,display,hardware,log,network,notification,print,process,storage,system"_s);
    // std::sort needs a strict ordering, so an id must not be less than itself.
    EXPECT_FALSE(moduleLess(ModuleID::log, ModuleID::log));
}

// Parsing is an exact match: another case, a trailing space, the empty string and a mere prefix
// such as "net" all give nullopt instead of a nearest guess.
TEST(ModuleID, OnlyExactRawValuesBuildAValue)
{
    EXPECT_EQ(moduleIDFromString(u"network"_s), ModuleID::network);
    for (const auto& raw : {u"Network"_s, u"network "_s, u""_s, u"net"_s}) {
        EXPECT_EQ(moduleIDFromString(raw), std::nullopt) << raw.toStdString();
    }
    EXPECT_EQ(checkStatusFromString(u"skipped"_s), CheckStatus::skipped);
    EXPECT_EQ(checkStatusFromString(u"Pass"_s), std::nullopt);
    EXPECT_EQ(checkRiskFromString(u"changesSystem"_s), CheckRisk::changesSystem);
}

// Builds a result with fixed filler: the network module, no detail, a duration of 5 and no
// timeout. Only id, status and evidence vary between the lookup tests.
CheckResult result(const QString& id, CheckStatus status, Evidence evidence = {})
{
    return CheckResult{id, ModuleID::network, status, std::move(evidence), std::nullopt, 5, false};
}

// require() gives nullopt when each listed id has a result that is pass or warn. Otherwise it
// gives a ready-made skipped outcome, so a check can return that instead of running.
TEST(CheckContext, RequireNamesTheFirstCheckThatDidNotPassOrWarn)
{
    const CheckResults results(
        {result(u"net.ip"_s, CheckStatus::warn), result(u"net.dns"_s, CheckStatus::fail),
         result(u"net.a"_s, CheckStatus::unknown), result(u"net.b"_s, CheckStatus::skipped),
         result(u"net.ok"_s, CheckStatus::pass)});
    const CheckContext context(results);
    struct Case
    {
        const char* name;
        QList<QString> ids;
        // nullopt means the requirement is met; otherwise this is the exact detail text of the
        // skipped outcome.
        std::optional<QString> skippedDetail;
    };
    // A missing result blocks just as fail, unknown and skipped do. In the last case net.ok
    // passes, net.gone is the first to block, and net.dns is never mentioned although it failed
    // too.
    const Case cases[] = {
        {"no ids", {}, std::nullopt},
        {"warn counts as success", {u"net.ip"_s, u"net.ok"_s}, std::nullopt},
        {"missing result", {u"net.gone"_s}, u"needs net.gone"_s},
        {"fail", {u"net.dns"_s}, u"needs net.dns"_s},
        {"unknown", {u"net.a"_s}, u"needs net.a"_s},
        {"skipped", {u"net.b"_s}, u"needs net.b"_s},
        {"only the first is named",
         {u"net.ok"_s, u"net.gone"_s, u"net.dns"_s},
         u"needs net.gone"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = context.require(c.ids);
        if (!c.skippedDetail) {
            EXPECT_EQ(outcome, std::nullopt);
            continue;
        }
        // The assertion stops the test here, since dereferencing an empty optional below would be
        // undefined.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, CheckOutcome(CheckStatus::skipped, {}, c.skippedDetail));
    }
}

TEST(CheckResults, LookupsAndOrder)
{
    // net.ip appears twice on purpose, first as fail and then as pass, so four inputs leave three
    // results.
    const CheckResults results({result(u"net.ip"_s, CheckStatus::fail),
                                result(u"net.dns"_s, CheckStatus::warn, {{u"ms"_s, 12}}),
                                result(u"net.internet"_s, CheckStatus::unknown),
                                result(u"net.ip"_s, CheckStatus::pass)});
    EXPECT_EQ(results.size(), 3);
    EXPECT_TRUE(results.passed(u"net.ip"_s)) << "the later result for an id replaces the earlier";
    EXPECT_FALSE(results.passed(u"net.dns"_s)) << "warn is not passed";
    // passed() and failed() are not opposites: an unknown result is not failed, and a warn is not
    // passed, even though require() accepts warn.
    EXPECT_FALSE(results.failed(u"net.internet"_s));
    EXPECT_EQ(results.evidence(u"net.dns"_s, u"ms"_s), EvidenceValue(12));
    // A missing evidence key and a missing check id both read as nullopt, so callers need no
    // existence test first.
    EXPECT_EQ(results.evidence(u"net.dns"_s, u"other"_s), std::nullopt);
    EXPECT_EQ(results.status(u"none"_s), std::nullopt);
    // net.ip came first in the input but is listed last; the expected order is also the
    // alphabetical one.
    QStringList ids;
    for (const auto& r : results.all()) {
        ids.append(r.checkId);
    }
    EXPECT_EQ(ids, (QStringList{u"net.dns"_s, u"net.internet"_s, u"net.ip"_s}));
}

// The stored type is part of the value. Doubles compare by IEEE rules, so 0.0 equals -0.0 and NaN
// differs even from itself.
TEST(EvidenceValue, EqualityAccessorsAndDisplay)
{
    EXPECT_NE(EvidenceValue(3), EvidenceValue(3.0)) << "an int never equals a double";
    EXPECT_EQ(EvidenceValue(0.0), EvidenceValue(-0.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(EvidenceValue(nan), EvidenceValue(nan));

    // Conversion to int cuts towards zero, so -7.9 gives -7 and not -8. NaN and values beyond the
    // integer range give nullopt, because casting those would be undefined in C++.
    EXPECT_EQ(EvidenceValue(7.9).intValue(), 7);
    EXPECT_EQ(EvidenceValue(-7.9).intValue(), -7);
    EXPECT_EQ(EvidenceValue(nan).intValue(), std::nullopt);
    EXPECT_EQ(EvidenceValue(1e300).intValue(), std::nullopt);
    EXPECT_EQ(EvidenceValue(u"7"_s).intValue(), std::nullopt);
    EXPECT_EQ(EvidenceValue(3).doubleValue(), 3.0);
    // Only numbers convert into one another: 1 is not read as true, the text "7" is not parsed,
    // and true has no string form.
    EXPECT_EQ(EvidenceValue(1).boolValue(), std::nullopt);
    EXPECT_EQ(EvidenceValue(true).stringValue(), std::nullopt);

    struct Case
    {
        EvidenceValue value;
        QString text;
    };
    // Doubles show two decimals and ints show none. 0.125 is an exact tie in binary and shows as
    // 0.12, whereas the JSON form of the same value is 0.13.
    const Case cases[] = {{u"as is "_s, u"as is "_s}, {-42, u"-42"_s},    {3.14159, u"3.14"_s},
                          {2.0, u"2.00"_s},           {0.125, u"0.12"_s}, {false, u"false"_s}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.displayString(), c.text);
    }
}

// Builds a German locale in a temporary directory, so the test does not rely on one being
// installed, then formats doubles while that locale is active.
TEST(EvidenceValue, NumbersNeverTakeTheLocalesDecimalComma)
{
    // The application object sets the C library's numeric locale from the person's settings.
    QTemporaryDir locales;
    QProcess compile;
    compile.start(u"localedef"_s,
                  {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, locales.path() + u"/de_DE.UTF-8"_s});
    compile.waitForFinished(60000);
    const QByteArray oldLocPath = qgetenv("LOCPATH");
    // LOCPATH tells the C library where to look for locales, so it must be set before the
    // setlocale call.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Both texts are taken while the comma locale is active and compared only after the locale and
    // LOCPATH are put back. An assertion that ended the test earlier would leave the changed state
    // to later tests.
    const QString twelve = EvidenceValue(12.5).displayString();
    const QString half = EvidenceValue(0.125).displayString();
    std::setlocale(LC_NUMERIC, "C");
    if (oldLocPath.isEmpty()) {
        qunsetenv("LOCPATH");
    } else {
        qputenv("LOCPATH", oldLocPath);
    }
    ASSERT_TRUE(comma) << "the comma locale could be made";
    EXPECT_EQ(twelve, u"12.50"_s);
    EXPECT_EQ(half, u"0.12"_s);
}

// A failed write becomes a text that matches no expected JSON, so it shows up in the comparison.
QString written(const EvidenceValue& value)
{
    auto text = JsonWriter().writeString(toJson(value));
    return text ? *text : u"<failed>"_s;
}

// Writing rounds to two places, so reading back gives the rounded value: 12.345 is written as
// 12.35 and returns as 12.35. A double that ends up whole loses its type too, as 2.0 is written as
// 2 and returns as the int 2.
TEST(EvidenceValue, JsonRoundsToTwoPlacesAndReadsIntegersAsInt)
{
    struct Case
    {
        const char* name;
        EvidenceValue value;
        QString json;
        EvidenceValue readBack;
    };
    const Case cases[] = {
        {"int", -67, u"-67"_s, -67},
        {"bool", true, u"true"_s, true},
        {"string that looks like a number", u"5"_s, u"\"5\""_s, u"5"_s},
        {"half rounds away from zero", 12.345, u"12.35"_s, 12.35},
        {"negative half", -0.125, u"-0.13"_s, -0.13},
        {"positive half", 0.125, u"0.13"_s, 0.13},
        {"pi", 3.14159, u"3.14"_s, 3.14},
        {"tiny becomes zero", 0.004, u"0"_s, 0},
        {"whole double reads back as int", 2.0, u"2"_s, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.value), c.json);
        // Parses the expected text, not the writer's output, so reader and writer are checked
        // independently.
        const auto parsed = nlohmann::json::parse(c.json.toStdString());
        const auto back = evidenceValueFromJson(parsed);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, c.readBack);
    }
    for (const char* bad : {"null", "{}", "[1]"}) {
        EXPECT_FALSE(evidenceValueFromJson(nlohmann::json::parse(bad)).ok()) << bad;
    }
    // A whole number is an integer however it is written, as the writer writes 2.0.
    const std::pair<const char*, EvidenceValue> numbers[] = {
        {"3.0", EvidenceValue(3)},
        {"1e2", EvidenceValue(100)},
        {"3.5", EvidenceValue(3.5)},
        {"1e300", EvidenceValue(1e300)},
    };
    for (const auto& [text, expected] : numbers) {
        SCOPED_TRACE(text);
        const auto back = evidenceValueFromJson(nlohmann::json::parse(text));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, expected);
    }
    // Too large to scale by a hundred: written as it is, not as an infinity no reader takes.
    for (const double huge : {1.7e308, -1.7e308}) {
        SCOPED_TRACE(huge);
        const auto back = evidenceValueFromJson(
            nlohmann::json::parse(written(EvidenceValue(huge)).toStdString()));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, EvidenceValue(huge));
    }
}

// Reading is strict about required keys and their types, but lenient about unknown keys and an
// absent or null detail.
TEST(CheckResult, JsonFormAndStrictReading)
{
    CheckResult r{u"net.dns"_s,
                  ModuleID::network,
                  CheckStatus::warn,
                  {{u"lookup_ms"_s, 250}, {u"ok"_s, true}},
                  std::nullopt,
                  12,
                  false};
    const auto json = toJson(r);
    EXPECT_FALSE(json.contains("detail")) << "an absent detail is left out";
    EXPECT_EQ(checkResultFromJson(json).toOptional(), r);

    r.detail = u"slow"_s;
    EXPECT_EQ(checkResultFromJson(toJson(r)).toOptional(), r);

    // Null replaces the detail "slow" set above, so reading nullopt proves that null counts as
    // absent; the extra key must not make the read fail.
    auto withNull = toJson(r);
    withNull["detail"] = nullptr;
    withNull["unknownKey"] = 1;
    auto read = checkResultFromJson(withNull);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->detail, std::nullopt);

    struct Bad
    {
        const char* name;
        const char* key;
        nlohmann::json value;
    };
    const Bad bads[] = {
        {"unknown module", "module", "Network"},
        {"status wrong type", "status", 1},
        {"duration as double", "durationMs", 1.5},
        {"timedOut as string", "timedOut", "false"},
        {"evidence null value", "evidence", nlohmann::json{{"k", nullptr}}},
        {"detail wrong type", "detail", 3},
    };
    for (const auto& b : bads) {
        SCOPED_TRACE(b.name);
        // Each case starts from a valid document and spoils a single key, so a rejection can only
        // come from that key.
        auto doc = toJson(r);
        doc[b.key] = b.value;
        EXPECT_FALSE(checkResultFromJson(doc).ok());
    }
    // detail is not in this list because it is the one optional key.
    for (const char* required :
         {"checkId", "module", "status", "evidence", "durationMs", "timedOut"}) {
        auto doc = toJson(r);
        doc.erase(required);
        EXPECT_FALSE(checkResultFromJson(doc).ok()) << required;
    }
}

} // namespace
} // namespace olvane
