// Hypotheses, assessments and summaries, and their JSON forms.
#include "app/observation/InvestigationModel.h"

#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

} // namespace

// Converts hypotheses, their assessments and investigation summaries to and from JSON. Each
// decoder first wraps its input in an object reader labelled with the record's name, then reads
// the fields one by one and returns the first error, so callers get a complete record or none.
// Event ids pass through the same UUID text functions as the events themselves, which keeps an
// assessment's references comparable with event ids. Keys are spelled separately in encoder and
// decoder and must be changed together.
nlohmann::json toJson(const Hypothesis& hypothesis)
{
    return nlohmann::json{{"title", hypothesis.title.toStdString()},
                          {"relevantSources", jsonStringArray(hypothesis.relevantSources)}};
}

// The sources are checked in two steps: first that the key holds an array, then that its entries
// can be read as strings. An empty array is a valid list.
Result<Hypothesis> hypothesisFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"hypothesis"_s);
    if (!reader) {
        return reader.error();
    }
    auto title = reader->requiredString("title");
    if (!title) {
        return title.error();
    }
    auto sources = reader->requiredArray("relevantSources");
    if (!sources) {
        return sources.error();
    }
    auto list = sources->strings();
    if (!list) {
        return list.error();
    }
    return Hypothesis{*title, *list};
}

// Copies only the hypothesis title, so the title is what ties the assessment to its hypothesis.
// Confidence starts empty, and the encoder then leaves its key out.
HypothesisAssessment HypothesisAssessment::make(const Hypothesis& hypothesis, QString verdict,
                                                QStringList supportingFindingCodes,
                                                QList<QUuid> supportingEventIDs)
{
    return HypothesisAssessment{hypothesis.title, std::nullopt, std::move(verdict),
                                std::move(supportingFindingCodes), std::move(supportingEventIDs)};
}

nlohmann::json toJson(const HypothesisAssessment& assessment)
{
    // Created as an array up front so that an assessment without events writes [] and not null.
    auto ids = nlohmann::json::array();
    for (const auto& id : assessment.supportingEventIDs) {
        ids.push_back(uuidText(id));
    }
    nlohmann::json json{
        {"hypothesisTitle", assessment.hypothesisTitle.toStdString()},
        {"verdict", assessment.verdict.toStdString()},
        {"supportingFindingCodes", jsonStringArray(assessment.supportingFindingCodes)},
        {"supportingEventIDs", std::move(ids)}};
    if (assessment.confidence) {
        json["confidence"] = *assessment.confidence;
    }
    return json;
}

// Title and verdict are required. Confidence and both lists may be missing, which leaves them
// empty, but one that is present and malformed still fails the whole assessment.
Result<HypothesisAssessment> hypothesisAssessmentFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"assessment"_s);
    if (!reader) {
        return reader.error();
    }
    HypothesisAssessment a;
    auto title = reader->requiredString("hypothesisTitle");
    if (!title) {
        return title.error();
    }
    a.hypothesisTitle = *title;
    auto verdict = reader->requiredString("verdict");
    if (!verdict) {
        return verdict.error();
    }
    a.verdict = *verdict;
    auto confidence = reader->optionalDouble("confidence");
    if (!confidence) {
        return confidence.error();
    }
    a.confidence = *confidence;
    auto codes = reader->optionalArray("supportingFindingCodes");
    if (!codes) {
        return codes.error();
    }
    // The result was checked above; this tests the optional inside it, which is empty when the key
    // is absent.
    if (*codes) {
        auto list = (*codes)->strings();
        if (!list) {
            return list.error();
        }
        a.supportingFindingCodes = *list;
    }
    auto ids = reader->optionalArray("supportingEventIDs");
    if (!ids) {
        return ids.error();
    }
    if (*ids) {
        auto list = (*ids)->strings();
        if (!list) {
            return list.error();
        }
        for (const auto& text : *list) {
            const auto id = uuidFromText(text);
            if (!id) {
                // One bad id rejects the whole assessment instead of being skipped. The message
                // names the list but not the position of the entry.
                return Error{kJsonTypeError.toString(),
                             reader->pathOf("supportingEventIDs") + u": not a UUID"_s};
            }
            a.supportingEventIDs.append(*id);
        }
    }
    return a;
}

nlohmann::json toJson(const InvestigationSummary& summary)
{
    return nlohmann::json{{"totalEvents", summary.totalEvents},
                          {"criticalEvents", summary.criticalEvents},
                          {"warningEvents", summary.warningEvents},
                          {"deviceHostname", summary.deviceHostname.toStdString()},
                          {"deviceSerial", summary.deviceSerial.toStdString()},
                          {"osVersion", summary.osVersion.toStdString()}};
}

Result<InvestigationSummary> investigationSummaryFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"summary"_s);
    if (!reader) {
        return reader.error();
    }
    InvestigationSummary s;
    // Each key travels with a pointer to its target. The elements of a braced list must share one
    // type, so counts and texts need a loop each. Counts come first: if "totalEvents" and
    // "osVersion" are both missing, the error is about "totalEvents".
    for (auto [key, target] :
         {std::pair{"totalEvents", &s.totalEvents}, std::pair{"criticalEvents", &s.criticalEvents},
          std::pair{"warningEvents", &s.warningEvents}}) {
        auto value = reader->requiredInt(key);
        if (!value) {
            return value.error();
        }
        *target = *value;
    }
    for (auto [key, target] :
         {std::pair{"deviceHostname", &s.deviceHostname},
          std::pair{"deviceSerial", &s.deviceSerial}, std::pair{"osVersion", &s.osVersion}}) {
        auto value = reader->requiredString(key);
        if (!value) {
            return value.error();
        }
        *target = *value;
    }
    return s;
}

} // namespace olvane
