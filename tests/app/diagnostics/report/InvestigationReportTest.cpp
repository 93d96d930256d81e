// The investigation report's JSON: exact pretty text, round trips, defaults, failures, and the
// compact findings form.
#include "app/diagnostics/report/InvestigationReport.h"

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/json/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Builds a UTC time on one fixed day, 1 March 2025. The golden text and the expected `generatedAt`
// spell that day out, so a change here must be made there too.
QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, minute, second, ms), Qt::UTC);
}

/// A small report touching every member; its dates are whole seconds but for `endedAt`.
InvestigationReport sampleReport()
{
    // The event and the assessment share this id, so the golden text must show it twice. It is
    // given in lower case here and expected in upper case in the JSON.
    const QUuid eventId = QUuid::fromString(u"abcdef01-2345-6789-abcd-ef0123456789"_s);

    // The members are filled so that no list is empty. Tests that erase a key can then tell a
    // default from the sample's own value, and tests that index element 0 find one.
    InvestigationReport report;
    report.investigationId = QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    report.issue = u"VPN/Wi-Fi drops"_s;
    report.startedAt = at(9, 30, 0);
    // 09:30:07.500 must come out as 09:30:07Z in the golden text: the fraction is cut off, not
    // rounded up to 8.
    report.endedAt = at(9, 30, 7, 500);
    // The metadata holds an integer and a null, which the JSON writes with a type tag; a null has
    // the tag and no `value`. The slash in the summary exercises escaping.
    report.events = {InvestigationEvent{eventId,
                                        at(9, 30, 1),
                                        u"NetworkObserver"_s,
                                        EventSeverity::warning,
                                        u"link_change"_s,
                                        u"Moved to 10.0.0.0/8"_s,
                                        {{u"rssi"_s, -70}, {u"gone"_s, MetadataValue::null()}}}};
    // An assessment made this way carries no confidence, so the golden text has no `confidence`
    // key. The last two arguments are the finding codes, empty here, and the supporting event ids.
    report.assessments = {HypothesisAssessment::make(Hypothesis{u"Wi-Fi"_s, {u"NetworkObserver"_s}},
                                                     u"No findings support this."_s, {},
                                                     {eventId})};
    // The counts are positional. The golden text shows 0 for `criticalEvents` alone, so the middle
    // number is that one, and swapping it with a neighbour breaks the exact comparison.
    report.summary = InvestigationSummary{1, 0, 1, u"<hostname>"_s, u"<serial>"_s, u"14.5.0"_s};
    report.modules = {ModuleID::network};
    // The `std::nullopt` detail leaves the key out of the JSON altogether; 12 and false become
    // `durationMs` and `timedOut`.
    report.checks = {CheckResult{u"net.link"_s,
                                 ModuleID::network,
                                 CheckStatus::warn,
                                 {{u"signal_dbm"_s, -70}},
                                 std::nullopt,
                                 12,
                                 false}};
    // Evidence is written as bare JSON values, `1.5` here, without the type tags that event
    // metadata gets.
    report.findings = {Finding{u"NET_SLOW"_s,
                               ModuleID::network,
                               FindingSeverity::warning,
                               u"Proxy/VPN slows the link"_s,
                               u"Slow."_s,
                               {u"Move closer"_s},
                               false,
                               {{u"speed_mbps"_s, 1.5}},
                               {u"net.link"_s}}};
    report.redactions.record(RedactionKind::email, 1);
    return report;
}

// The text is compared character by character: keys in alphabetical order, two blanks per level, a
// blank on both sides of each colon, and no line break at the end. In this raw string `\/` is two
// real characters, the escaped slash the writer must produce.
const char* const kGoldenPretty = R"({
  "assessments" : [
    {
      "hypothesisTitle" : "Wi-Fi",
      "supportingEventIDs" : [
        "ABCDEF01-2345-6789-ABCD-EF0123456789"
      ],
      "supportingFindingCodes" : [],
      "verdict" : "No findings support this."
    }
  ],
  "checks" : [
    {
      "checkId" : "net.link",
      "durationMs" : 12,
      "evidence" : {
        "signal_dbm" : -70
      },
      "module" : "network",
      "status" : "warn",
      "timedOut" : false
    }
  ],
  "endedAt" : "2025-03-01T09:30:07Z",
  "events" : [
    {
      "category" : "link_change",
      "id" : "ABCDEF01-2345-6789-ABCD-EF0123456789",
      "metadata" : {
        "gone" : {
          "type" : "null"
        },
        "rssi" : {
          "type" : "int",
          "value" : -70
        }
      },
      "observer" : "NetworkObserver",
      "severity" : "warning",
      "summary" : "Moved to 10.0.0.0\/8",
      "timestamp" : "2025-03-01T09:30:01Z"
    }
  ],
  "findings" : [
    {
      "checkIds" : [
        "net.link"
      ],
      "code" : "NET_SLOW",
      "evidence" : {
        "speed_mbps" : 1.5
      },
      "explanation" : "Slow.",
      "module" : "network",
      "needsHuman" : false,
      "severity" : "warning",
      "steps" : [
        "Move closer"
      ],
      "title" : "Proxy\/VPN slows the link"
    }
  ],
  "investigationId" : "0F8FAD5B-D9CB-469F-A165-70867728950E",
  "issue" : "VPN\/Wi-Fi drops",
  "modules" : [
    "network"
  ],
  "redactions" : {
    "counts" : {
      "email" : 1
    }
  },
  "startedAt" : "2025-03-01T09:30:00Z",
  "summary" : {
    "criticalEvents" : 0,
    "deviceHostname" : "<hostname>",
    "deviceSerial" : "<serial>",
    "osVersion" : "14.5.0",
    "totalEvents" : 1,
    "warningEvents" : 1
  }
})";

/// The text with every blank and line break outside strings removed.
QString withoutLayout(const QString& text)
{
    QString out;
    bool inString = false;
    // True right after a backslash inside a string, so that the quote in `\"` does not count as
    // the end of the string.
    bool escaped = false;
    for (const QChar c : text) {
        if (inString) {
            out.append(c);
            // The escaped character is used up here whatever it is. In `"a\\"` the second
            // backslash clears the flag, so the quote after it does close the string.
            if (escaped) {
                escaped = false;
            } else if (c == u'\\') {
                escaped = true;
            } else if (c == u'"') {
                inString = false;
            }
            // Skips the layout test below, which keeps the blanks inside strings, such as those in
            // "Move closer".
            continue;
        }
        // An opening quote sets the flag and is still appended below, since it is neither a blank
        // nor a line feed.
        inString = c == u'"';
        // Only blanks and line feeds count as layout. A tab or carriage return from the writer
        // would stay in and show up as a difference.
        if (c != u' ' && c != u'\n') {
            out.append(c);
        }
    }
    return out;
}

// Reads in two steps, first the JSON syntax and then the report's members. An error from either
// step is handed on, so the caller can print its message.
Result<InvestigationReport> readBack(const QByteArray& bytes)
{
    auto json = parseJson(bytes);
    if (!json) {
        return json.error();
    }
    return investigationReportFromJson(*json);
}

TEST(InvestigationReportTest, PrettyTextIsExact)
{
    const auto text = sampleReport().jsonString(true);
    ASSERT_TRUE(text.ok()) << text.error().message.toStdString();
    EXPECT_EQ(text->toStdString(), kGoldenPretty);
}

TEST(InvestigationReportTest, CompactTextDiffersFromPrettyOnlyInLayout)
{
    const auto report = sampleReport();
    const auto compact = report.jsonString(false);
    const auto pretty = report.jsonString(true);
    ASSERT_TRUE(compact.ok());
    ASSERT_TRUE(pretty.ok());
    EXPECT_FALSE(compact->contains(u'\n'));
    // No string in the sample contains a colon between blanks, so a match could only come from the
    // pretty layout.
    EXPECT_FALSE(compact->contains(u" : "_s));
    // Equality after removing layout means both forms have the same key order, the same escaping
    // and the same number format.
    EXPECT_EQ(*compact, withoutLayout(*pretty));
    EXPECT_EQ(report.jsonData(false)->toStdString(), compact->toStdString());
}

TEST(InvestigationReportTest, RoundTripsInBothForms)
{
    auto report = sampleReport();
    // The document keeps whole seconds only.
    report.endedAt = at(9, 30, 7);
    // This assessment has a confidence while the sample's has none, so both states go through the
    // round trip. 0.25 is exact in binary, which keeps the equality free of rounding.
    report.assessments.append(
        HypothesisAssessment{u"Printer"_s, 0.25, u"Supported by: X"_s, {u"X"_s}, {}});
    // The metadata nests an object and a boolean in an array, so the reader has to recurse.
    // `pages` is a double with a whole value, and "a/b" needs its slash unescaped again.
    report.events.append(InvestigationEvent{
        QUuid::createUuid(),
        at(9, 30, 2),
        u"PrintObserver"_s,
        EventSeverity::critical,
        u"queue"_s,
        u"stuck"_s,
        {{u"jobs"_s,
          MetadataValue::Array{MetadataValue::Object{{u"name"_s, u"a/b"_s}, {u"pages"_s, 3.0}},
                               MetadataValue(true)}}}});
    // Sets what the sample's check leaves out or false: a detail text and `timedOut`, with string
    // and boolean evidence beside the number.
    report.checks.append(CheckResult{u"print.queue"_s,
                                     ModuleID::print,
                                     CheckStatus::fail,
                                     {{u"printer"_s, u"Office"_s}, {u"ok"_s, false}},
                                     u"queue stuck"_s,
                                     40,
                                     true});
    report.modules.append(ModuleID::print);

    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const auto data = report.jsonData(pretty);
        ASSERT_TRUE(data.ok());
        const auto back = readBack(*data);
        ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
        // Compares whole reports. With the sample's 500 ms still in `endedAt` this would fail,
        // because the text holds 09:30:07 only.
        EXPECT_EQ(*back, report);
    }
}

TEST(InvestigationReportTest, OptionalMembersAreLeftOutWhenAbsent)
{
    auto report = sampleReport();
    report.checks.append(
        CheckResult{u"b"_s, ModuleID::network, CheckStatus::pass, {}, u"with detail"_s, 0, false});
    report.assessments.append(HypothesisAssessment{u"T"_s, 0.5, u"V"_s, {}, {}});
    // The tree is inspected instead of the text because `contains` is true for a key holding null;
    // the test therefore demands that the key is absent, not merely null. Index 0 is the sample's
    // entry and index 1 the one added above.
    const auto json = toJson(report);

    EXPECT_FALSE(json["assessments"][0].contains("confidence"));
    EXPECT_EQ(json["assessments"][1]["confidence"], 0.5);
    EXPECT_FALSE(json["checks"][0].contains("detail"));
    EXPECT_EQ(json["checks"][1]["detail"], "with detail");
}

TEST(InvestigationReportTest, ListsAndRedactionsDefaultWhenAbsent)
{
    auto json = toJson(sampleReport());
    // These four keys and the seven of the next test make up the eleven top-level members of the
    // golden text. A new member belongs in one of the two lists.
    for (const char* key : {"modules", "checks", "findings", "redactions"}) {
        json.erase(key);
    }
    const auto back = investigationReportFromJson(json);
    ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
    EXPECT_TRUE(back->modules.isEmpty());
    EXPECT_TRUE(back->checks.isEmpty());
    EXPECT_TRUE(back->findings.isEmpty());
    EXPECT_TRUE(back->redactions.isEmpty());
    EXPECT_EQ(back->issue, u"VPN/Wi-Fi drops"_s);
    EXPECT_EQ(back->events.size(), 1);
}

TEST(InvestigationReportTest, EachOfTheFirstSevenMembersIsRequired)
{
    for (const char* key :
         {"investigationId", "issue", "startedAt", "endedAt", "events", "assessments", "summary"}) {
        SCOPED_TRACE(key);
        // The tree is rebuilt on each pass, so exactly one key is missing at a time and the error
        // can come from no other.
        auto json = toJson(sampleReport());
        json.erase(key);
        const auto back = investigationReportFromJson(json);
        ASSERT_FALSE(back.ok());
        EXPECT_EQ(back.error().code, kJsonMissingError.toString());
    }
}

TEST(InvestigationReportTest, MalformedValuesFailTheWholeReport)
{
    struct Case
    {
        const char* name;
        // Changes one value in an otherwise valid tree, so a failure is due to that value.
        std::function<void(nlohmann::json&)> spoil;
    };
    const Case cases[] = {
        {"id that is no UUID", [](auto& j) { j["investigationId"] = "0F8FAD5B-D9CB"; }},
        {"date with a fraction", [](auto& j) { j["startedAt"] = "2025-03-01T09:30:00.500Z"; }},
        {"unknown module",
         [](auto& j) {
             // One known name stands beside the unknown one: the reader must refuse the report and
             // not just drop "teleport" from the list.
             j["modules"] = {"network", "teleport"};
         }},
        {"severity in another case", [](auto& j) { j["events"][0]["severity"] = "Warning"; }},
        {"unknown metadata type",
         [](auto& j) { j["events"][0]["metadata"]["rssi"]["type"] = "float"; }},
        {"counts that are not integers", [](auto& j) { j["redactions"]["counts"]["email"] = "1"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = toJson(sampleReport());
        c.spoil(json);
        // Only the failure is checked, not its code, so these cases do not fix which error a
        // malformed value gives.
        EXPECT_FALSE(investigationReportFromJson(json).ok());
    }
}

TEST(InvestigationReportTest, NonFiniteNumbersFailTheEncoding)
{
    // Static constants can be used in the lambdas below without a capture, even where they are
    // bound to a reference.
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::function<void(InvestigationReport&)> spoil;
    };
    const Case cases[] = {
        {"NaN metadata", [](auto& r) { r.events[0].metadata[u"level"_s] = nan; }},
        {"NaN check evidence", [](auto& r) { r.checks[0].evidence.insert(u"loss_pct"_s, nan); }},
        {"infinite finding evidence", [](auto& r) { r.findings[0].evidence.insert(u"x"_s, -inf); }},
        {"NaN confidence", [](auto& r) { r.assessments[0].confidence = nan; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = sampleReport();
        c.spoil(report);
        // JSON has no notation for NaN or infinity, so the encoding must fail in both layouts and
        // not write null or a bad token.
        for (const bool pretty : {false, true}) {
            const auto data = report.jsonData(pretty);
            ASSERT_FALSE(data.ok());
            EXPECT_EQ(data.error().code, kJsonUnwritableError.toString());
            EXPECT_FALSE(report.jsonString(pretty).ok());
        }
    }
}

TEST(InvestigationReportTest, CompactFindingsKeepPlainSlashesAndUseTheEndTime)
{
    auto report = sampleReport();
    // Moved away from the sample's end time, and different from the start, so that `generatedAt`
    // below can only match if it comes from `endedAt`.
    report.endedAt = at(9, 31, 0);
    FindingCatalogue catalogue;

    // The limit is the first argument here and the last one of `FindingsSerializer::compact`. At
    // 100000 the single finding is kept, as the size check below shows.
    const QString compact = report.compactFindings(100000, catalogue);
    EXPECT_EQ(compact,
              FindingsSerializer::compact(report.findings, report.modules, report.redactions,
                                          catalogue, report.endedAt, 100000));
    EXPECT_TRUE(compact.contains(u"Proxy/VPN slows the link"_s));
    // In the C++ literal `\\/` stands for `\/`. The same title thus has an escaped slash in the
    // report's JSON and a plain one in the compact form.
    EXPECT_TRUE(report.jsonString(false)->contains(u"Proxy\\/VPN slows the link"_s));

    const auto envelope = FindingsSerializer::decode(compact);
    ASSERT_TRUE(envelope.ok());
    EXPECT_EQ(envelope->generatedAt, u"2025-03-01T09:31:00Z"_s);
    EXPECT_EQ(envelope->findings.size(), 1);
    // The sample recorded one email redaction, and the envelope keys its counts by the kind's
    // name.
    EXPECT_EQ(envelope->redactions.value(u"email"_s), 1);
}

} // namespace
} // namespace olvane
