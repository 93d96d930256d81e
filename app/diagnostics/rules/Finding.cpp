// Findings and rule evaluation.
#include "app/diagnostics/rules/Finding.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"

#include <QSet>

#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// In the same order as the FindingSeverity enumerators. One table serves writing and reading, so a
// new severity needs its name here, in the matching place, for both directions.
constexpr std::array kSeverityNames = {u"info", u"warning", u"critical"};

// Can fail because of the member itself or because of its elements; the outcome of strings() is
// returned unchanged.
Result<QStringList> readStringList(const JsonObjectReader& reader, std::string_view key)
{
    auto array = reader.requiredArray(key);
    if (!array) {
        return array.error();
    }
    return array->strings();
}

} // namespace

QString toString(FindingSeverity severity)
{
    return enumName(kSeverityNames, severity);
}

// A name outside the table gives no value, which findingFromJson reports as a type error.
std::optional<FindingSeverity> findingSeverityFromString(const QString& raw)
{
    return enumFromName<FindingSeverity>(kSeverityNames, raw);
}

const QList<FindingSeverity>& allFindingSeverities()
{
    static const QList<FindingSeverity> all{FindingSeverity::info, FindingSeverity::warning,
                                            FindingSeverity::critical};
    return all;
}

// Takes the evidence by value so it can be moved into the copy. The original is untouched, and the
// code, texts and check ids stay as they were.
Finding Finding::with(Evidence newEvidence) const
{
    Finding copy = *this;
    copy.evidence = std::move(newEvidence);
    return copy;
}

// Module and severity are written as names, not numbers, so reordering the enumerators does not
// change the meaning of stored findings as long as the names stay matched.
nlohmann::json toJson(const Finding& finding)
{
    return nlohmann::json{
        {"code", finding.code.toStdString()},
        {"module", toString(finding.module).toStdString()},
        {"severity", toString(finding.severity).toStdString()},
        {"title", finding.title.toStdString()},
        {"explanation", finding.explanation.toStdString()},
        {"steps", jsonStringArray(finding.steps)},
        {"needsHuman", finding.needsHuman},
        {"evidence", toJson(finding.evidence)},
        {"checkIds", jsonStringArray(finding.checkIds)},
    };
}

// Fills a local finding member by member and returns at the first failure, so a partly read one
// never leaves this function.
Result<Finding> findingFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"finding"_s);
    if (!reader) {
        return reader.error();
    }
    Finding f;
    auto code = reader->requiredString("code");
    if (!code) {
        return code.error();
    }
    f.code = *code;
    // Read as a raw value, since moduleIDFromJson checks and converts it itself.
    auto module = reader->requiredValue("module");
    if (!module) {
        return module.error();
    }
    auto moduleId = moduleIDFromJson(*module);
    if (!moduleId) {
        return moduleId.error();
    }
    f.module = *moduleId;
    auto severity = reader->requiredString("severity");
    if (!severity) {
        return severity.error();
    }
    const auto severityValue = findingSeverityFromString(*severity);
    if (!severityValue) {
        return Error{kJsonTypeError.toString(),
                     reader->pathOf("severity") + u": unknown severity"_s};
    }
    f.severity = *severityValue;
    auto title = reader->requiredString("title");
    if (!title) {
        return title.error();
    }
    f.title = *title;
    auto explanation = reader->requiredString("explanation");
    if (!explanation) {
        return explanation.error();
    }
    f.explanation = *explanation;
    auto steps = readStringList(*reader, "steps");
    if (!steps) {
        return steps.error();
    }
    f.steps = *steps;
    auto needsHuman = reader->requiredBool("needsHuman");
    if (!needsHuman) {
        return needsHuman.error();
    }
    f.needsHuman = *needsHuman;
    auto evidenceJson = reader->requiredObject("evidence");
    if (!evidenceJson) {
        return evidenceJson.error();
    }
    // The reader confirms that the member is an object; its contents can still be refused here.
    auto evidence = evidenceFromJson(evidenceJson->json());
    if (!evidence) {
        return evidence.error();
    }
    f.evidence = *evidence;
    auto checkIds = readStringList(*reader, "checkIds");
    if (!checkIds) {
        return checkIds.error();
    }
    f.checkIds = *checkIds;
    return f;
}

// The order of the rules is a priority: if two rules emit the same code, the draft of the earlier
// one is kept with its evidence, and the later one is dropped, not merged.
QList<FindingDraft> DiagnosticRule::evaluateAll(const QList<DiagnosticRule>& rules,
                                                const CheckResults& results,
                                                const QList<InvestigationEvent>& events)
{
    QSet<QString> emitted;
    QList<FindingDraft> output;
    for (const auto& rule : rules) {
        // Calling an empty std::function would throw, so a rule without an evaluation is passed
        // over.
        if (!rule.evaluate) {
            continue;
        }
        for (auto& draft : rule.evaluate(results, events)) {
            // The set covers all rules, so this also removes a code that a single rule emits
            // twice.
            if (!rule.emits.contains(draft.code) || emitted.contains(draft.code)) {
                continue;
            }
            // The code must be recorded before the draft is moved into the output, as its text may
            // be gone afterwards.
            emitted.insert(draft.code);
            output.append(std::move(draft));
        }
    }
    return output;
}

Evidence DiagnosticRule::evidence(const QString& checkId, const QStringList& keys,
                                  const CheckResults& results)
{
    Evidence out;
    const auto* result = results.find(checkId);
    if (!result) {
        return out;
    }
    for (const auto& key : keys) {
        // Looking the key up first keeps absent keys out of the result, so a caller can use
        // contains() to tell whether the check recorded them.
        auto it = result->evidence.constFind(key);
        if (it != result->evidence.cend()) {
            out.insert(key, *it);
        }
    }
    return out;
}

QHash<QString, QList<InvestigationEvent>>
DiagnosticRule::eventsByProcess(const QList<InvestigationEvent>& events)
{
    QHash<QString, QList<InvestigationEvent>> groups;
    for (const auto& event : events) {
        // Also used when the metadata holds a process value that is not a string. Such events
        // share a group with any process really named "unknown".
        QString process = u"unknown"_s;
        auto it = event.metadata.constFind(u"process"_s);
        if (it != event.metadata.cend()) {
            if (const auto* name = it->stringValue()) {
                process = *name;
            }
        }
        // The first event of a process creates its group, so no group is ever empty. The order of
        // the groups is not defined, and a caller that needs a stable choice must compare the keys
        // itself.
        groups[process].append(event);
    }
    return groups;
}

} // namespace olvane
