// The investigation report's JSON document and its compact findings form.
#include "app/diagnostics/report/InvestigationReport.h"

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Gives text that was read correctly but does not parse the same error code as a JSON type error,
// with the member's path in the message.
Error typeError(const QString& message)
{
    return Error{kJsonTypeError.toString(), message};
}

// Fails in two ways: a member the reader rejects passes on the reader's own error, while a string
// that parseIso8601 refuses becomes a type error naming the path.
Result<QDateTime> readDate(const JsonObjectReader& reader, std::string_view key)
{
    auto text = reader.requiredString(key);
    if (!text) {
        return text.error();
    }
    const auto date = parseIso8601(*text);
    if (!date) {
        return typeError(reader.pathOf(key) + u": not an ISO 8601 date"_s);
    }
    return *date;
}

/// Decodes the elements of an array member. An optional one that is absent or null gives an
/// empty list.
template <typename T, typename Decode>
Result<QList<T>> readList(const JsonObjectReader& reader, std::string_view key, bool required,
                          Decode decode)
{
    // Stays empty only when an optional member has no array to read; the required branch either
    // fills it or returns an error.
    std::optional<JsonArrayReader> array;
    if (required) {
        auto member = reader.requiredArray(key);
        if (!member) {
            return member.error();
        }
        array = *member;
    } else {
        auto member = reader.optionalArray(key);
        if (!member) {
            return member.error();
        }
        array = *member;
    }
    QList<T> list;
    if (!array) {
        return list;
    }
    // Stops at the first element that fails to decode and returns that element's error, so a
    // caller gets the whole list or no list.
    for (std::size_t i = 0; i < array->size(); ++i) {
        Result<T> item = decode(array->at(i));
        if (!item) {
            return item.error();
        }
        list.append(std::move(item).value());
    }
    return list;
}

} // namespace

// The keys written here must stay the same as those investigationReportFromJson asks for; renaming
// one on this side alone makes a saved report fail to load or, for the optional members, load
// without its data.
nlohmann::json toJson(const InvestigationReport& report)
{
    // Starting from array() writes an empty list as []; a default-constructed json value would be
    // null instead.
    auto events = nlohmann::json::array();
    for (const auto& event : report.events) {
        events.push_back(toJson(event));
    }
    auto assessments = nlohmann::json::array();
    for (const auto& assessment : report.assessments) {
        assessments.push_back(toJson(assessment));
    }
    auto checks = nlohmann::json::array();
    for (const auto& check : report.checks) {
        checks.push_back(toJson(check));
    }
    auto findings = nlohmann::json::array();
    for (const auto& finding : report.findings) {
        findings.push_back(toJson(finding));
    }
    return nlohmann::json{
        {"investigationId", uuidText(report.investigationId)},
        {"issue", report.issue.toStdString()},
        {"startedAt", iso8601(report.startedAt).toStdString()},
        {"endedAt", iso8601(report.endedAt).toStdString()},
        {"events", std::move(events)},
        {"assessments", std::move(assessments)},
        {"summary", toJson(report.summary)},
        {"modules", toJson(report.modules)},
        {"checks", std::move(checks)},
        {"findings", std::move(findings)},
        {"redactions", toJson(report.redactions)},
    };
}

// Reads the members one after another and returns at the first error, so a caller sees one problem
// at a time and never a half-filled report.
Result<InvestigationReport> investigationReportFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"report"_s);
    if (!reader) {
        return reader.error();
    }
    InvestigationReport report;

    auto idText = reader->requiredString("investigationId");
    if (!idText) {
        return idText.error();
    }
    // The string was present, so a failure here concerns its content and is reported as a type
    // error at the member's path.
    const auto id = uuidFromText(*idText);
    if (!id) {
        return typeError(reader->pathOf("investigationId") + u": not a UUID"_s);
    }
    report.investigationId = *id;

    auto issue = reader->requiredString("issue");
    if (!issue) {
        return issue.error();
    }
    report.issue = *issue;

    auto startedAt = readDate(*reader, "startedAt");
    if (!startedAt) {
        return startedAt.error();
    }
    report.startedAt = *startedAt;
    auto endedAt = readDate(*reader, "endedAt");
    if (!endedAt) {
        return endedAt.error();
    }
    report.endedAt = *endedAt;

    // The decoders for events, assessments, checks and findings take plain JSON, so a small lambda
    // unwraps each element with json(). The module decoder accepts the element as it is and is
    // passed to readList directly.
    auto events = readList<InvestigationEvent>(*reader, "events", true, [](const JsonValue& v) {
        return investigationEventFromJson(v.json());
    });
    if (!events) {
        return events.error();
    }
    report.events = *events;

    auto assessments =
        readList<HypothesisAssessment>(*reader, "assessments", true, [](const JsonValue& v) {
            return hypothesisAssessmentFromJson(v.json());
        });
    if (!assessments) {
        return assessments.error();
    }
    report.assessments = *assessments;

    // Two errors are possible: the member is not a usable object, or the object does not decode as
    // a summary.
    auto summary = reader->requiredObject("summary");
    if (!summary) {
        return summary.error();
    }
    auto decodedSummary = investigationSummaryFromJson(summary->json());
    if (!decodedSummary) {
        return decodedSummary.error();
    }
    report.summary = *decodedSummary;

    auto modules = readList<ModuleID>(*reader, "modules", false, moduleIDFromJson);
    if (!modules) {
        return modules.error();
    }
    report.modules = *modules;

    auto checks = readList<CheckResult>(
        *reader, "checks", false, [](const JsonValue& v) { return checkResultFromJson(v.json()); });
    if (!checks) {
        return checks.error();
    }
    report.checks = *checks;

    auto findings = readList<Finding>(*reader, "findings", false,
                                      [](const JsonValue& v) { return findingFromJson(v.json()); });
    if (!findings) {
        return findings.error();
    }
    report.findings = *findings;

    // Two layers are unwrapped here: the outer result tells whether reading worked, the inner
    // optional whether there was an object. Without one, report.redactions keeps its default
    // value.
    auto redactions = reader->optionalObject("redactions");
    if (!redactions) {
        return redactions.error();
    }
    if (*redactions) {
        auto decoded = redactionReportFromJson((*redactions)->json());
        if (!decoded) {
            return decoded.error();
        }
        report.redactions = *decoded;
    }
    return report;
}

// Only pretty is left to the caller. Key sorting and slash escaping are fixed, so every document
// made through this method follows the same conventions.
Result<QByteArray> InvestigationReport::jsonData(bool pretty) const
{
    JsonWriteOptions options;
    options.sortKeys = true;
    options.escapeSlashes = true;
    options.pretty = pretty;
    return JsonWriter(options).write(toJson(*this));
}

// Goes through jsonData, so both forms share the same options and the same failures; the bytes are
// then read as UTF-8.
Result<QString> InvestigationReport::jsonString(bool pretty) const
{
    auto data = jsonData(pretty);
    if (!data) {
        return data.error();
    }
    return QString::fromUtf8(*data);
}

// Uses the main catalogue; call the other overload to supply a different one.
QString InvestigationReport::compactFindings(std::int64_t budget) const
{
    return compactFindings(budget, FindingCatalogue::main());
}

// Passes on only the findings, modules, redactions and end time. The issue text, events,
// assessments, summary and check results do not reach the compact form.
QString InvestigationReport::compactFindings(std::int64_t budget,
                                             const FindingCatalogue& catalogue) const
{
    return FindingsSerializer::compact(findings, modules, redactions, catalogue, endedAt, budget);
}

} // namespace olvane
