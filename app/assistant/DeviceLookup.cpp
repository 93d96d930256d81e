// The device lookup finding: redacted, labelled, and shortened until it fits beside the checks.
#include "app/assistant/DeviceLookup.h"

#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/text/TextUnits.h"

namespace olvane::DeviceLookup {
namespace {

using namespace Qt::StringLiterals;

// Turns an investigation's notes and tool outputs into one finding that survives being written out
// within a budget. finding() redacts the texts first, then builds candidate results with shorter
// and shorter evidence, and fits() checks each one by writing it out and decoding it again. The
// first candidate that passes is returned, so the longest form tried that fits wins. Tool outputs
// shrink first and are then dropped, and only after that do the notes shrink.
constexpr qsizetype kNotesLength = 500;
constexpr qsizetype kFirstOutputLength = 1500;
// Not a floor: the loop tests it after an attempt, so outputs are tried at 1500, 1125, 843, 632,
// 474, 355, 266, 199 and last at 149.
constexpr qsizetype kShortestOutputLength = 160;
constexpr qsizetype kShortestNotesLength = 80;
constexpr qsizetype kCheckAreaLabelLength = 20;
constexpr qsizetype kAppLabelLength = 40;

/// One distinct call whose output travels with the finding.
struct Carried
{
    // Already redacted, and also the key that holds the output in the evidence.
    QString label;
    QString output;
};

Finding lookupFinding(const FindingCatalogue& catalogue, Evidence evidence)
{
    Finding finding;
    finding.code = findingCode.toString();
    if (const auto entry = catalogue.entry(finding.code)) {
        finding.module = entry->module;
        finding.severity = entry->severity;
        finding.title = entry->title;
        finding.explanation = entry->explanation;
        finding.steps = entry->steps;
        finding.needsHuman = entry->needsHuman;
    } else {
        // Without a catalogue entry the finding still goes out, titled by its code and marked as
        // needing a person.
        finding.module = ModuleID::system;
        finding.severity = FindingSeverity::warning;
        finding.title = finding.code;
        finding.needsHuman = true;
    }
    finding.evidence = std::move(evidence);
    return finding;
}

// Writes the result as compact text and reads it back, so that fits() compares what is really left
// within the budget. Nothing when the text does not decode.
std::optional<FindingsEnvelope> document(const DiagnosticsResult& result, std::int64_t budget)
{
    const QString text =
        FindingsSerializer::compact(result.findings, result.modules, result.redactions,
                                    FindingCatalogue::main(), result.finishedAt, budget);
    Result<FindingsEnvelope> decoded = FindingsSerializer::decode(text);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

/// Whether the candidate's document holds the lookup's evidence whole and, beside a result,
/// leaves that result's document exactly as it was.
bool fits(const DiagnosticsResult& candidate, const Evidence& evidence, std::int64_t budget,
          bool hasAlongside, const std::optional<FindingsEnvelope>& reference)
{
    const std::optional<FindingsEnvelope> written = document(candidate, budget);
    if (!written) {
        return false;
    }
    QList<FindingsEnvelope::Item> others;
    bool carried = false;
    for (const FindingsEnvelope::Item& item : written->findings) {
        if (item.code == findingCode) {
            // Equality, not mere presence: evidence that came back shortened or missing fails
            // here, which makes finding() try a shorter form of its own.
            carried = carried || (item.evidence && *item.evidence == evidence);
        } else {
            others.append(item);
        }
    }
    if (!carried) {
        return false;
    }
    if (!hasAlongside) {
        return true;
    }
    // The other findings must match in content and in order. Without a decoded reference no
    // candidate can pass, and finding() ends with nothing.
    return reference && others == reference->findings && written->omitted == reference->omitted;
}

} // namespace

const QSet<QString>& nonRuleCodes()
{
    static const QSet<QString> codes = {findingCode.toString()};
    return codes;
}

QString lookedAsLabel(const QString& tool, const QString& argument)
{
    if (tool == u"runChecks"_s) {
        return u"checks ("_s + prefixGraphemes(argument, kCheckAreaLabelLength) + u')';
    }
    if (tool == u"systemInfo"_s) {
        return argument;
    }
    if (tool == u"crashReports"_s || tool == u"appLogs"_s) {
        return tool + u" ("_s + prefixGraphemes(argument, kAppLabelLength) + u')';
    }
    // Other tools go by their bare name, so two calls to one of them share a label and finding()
    // carries the output of the first only.
    return tool;
}

QString clipped(const QString& text, qsizetype length)
{
    if (graphemeCount(text) <= length) {
        return text;
    }
    QString cut = prefixGraphemes(text, length);
    const qsizetype lineBreak = cut.lastIndexOf(u'\n');
    // Drops the line the cut went through: "one\ntwo three" at length 7 is cut to "one\ntwo" and
    // ends as "one …". Without a line break the cut stays where it fell, and the mark comes on top
    // of the length.
    if (lineBreak >= 0) {
        cut.truncate(lineBreak);
    }
    return cut + u" \u2026"_s;
}

std::optional<DiagnosticsResult> finding(const InvestigationNotes& notes, const Redactor& redactor,
                                         std::int64_t budget,
                                         const std::optional<DiagnosticsResult>& alongside,
                                         const FindingCatalogue& catalogue, Clock* clock)
{
    if (notes.calls.isEmpty()) {
        return std::nullopt;
    }
    RedactionReport report;
    // Redacted whole, before any clipping, because a cut could split a text that the redactor
    // would have recognised.
    const QString redactedNotes = redactor.redact(notes.notes, report);

    QStringList labels;
    QList<Carried> carried;
    for (const InvestigationNotes::ToolCall& call : notes.calls) {
        const QString label = redactor.redact(lookedAsLabel(call.tool, call.argument), report);
        if (labels.contains(label)) {
            continue;
        }
        labels.append(label);
        // The checks' findings travel in the result itself.
        if (call.tool != u"runChecks"_s) {
            carried.append(Carried{label, redactor.redact(call.output, report)});
        }
    }
    const QString lookedAs = labels.join(u", "_s);

    std::optional<FindingsEnvelope> reference;
    if (alongside) {
        // Written under the same budget as the candidates, so that any difference comes from the
        // added finding.
        reference = document(*alongside, budget);
    }
    const QDateTime now = clock->wallNow();
    const auto candidate = [&](const Evidence& evidence) {
        const Finding lookup = lookupFinding(catalogue, evidence);
        if (!alongside) {
            return DiagnosticsResult{{lookup}, {}, report, now};
        }
        DiagnosticsResult result = alongside->adding(lookup);
        result.redactions.merge(report);
        return result;
    };
    // An output length of zero leaves the outputs out altogether, while looked_as still names what
    // was called.
    const auto attempt = [&](qsizetype notesLength,
                             qsizetype outputLength) -> std::optional<DiagnosticsResult> {
        Evidence evidence;
        evidence.insert(u"notes"_s, clipped(redactedNotes, notesLength));
        evidence.insert(u"looked_as"_s, lookedAs);
        for (const Carried& call : carried) {
            if (outputLength > 0) {
                evidence.insert(call.label, clipped(call.output, outputLength));
            }
        }
        DiagnosticsResult result = candidate(evidence);
        if (fits(result, evidence, budget, alongside.has_value(), reference)) {
            return result;
        }
        return std::nullopt;
    };

    for (qsizetype width = kFirstOutputLength;; width = width * 3 / 4) {
        if (auto fitting = attempt(kNotesLength, width)) {
            return fitting;
        }
        if (width < kShortestOutputLength) {
            break;
        }
    }
    // Reached only when no output length fitted. The notes are tried at 500, 375, 281, 210, 157,
    // 117, 87 and last at 65.
    for (qsizetype length = kNotesLength;; length = length * 3 / 4) {
        if (auto fitting = attempt(length, 0)) {
            return fitting;
        }
        if (length < kShortestNotesLength) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace olvane::DeviceLookup
