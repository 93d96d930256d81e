// The display and hardware fact checks, the display description and the two fact rules.
#include "app/diagnostics/checks/FactChecks.h"

#include "app/diagnostics/checks/CheckID.h"
#include "base/text/TextUnits.h"

#include <algorithm>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Fact checks have no dependencies, so the runner can put them in its first wave, and they share a
// two-second limit.
DiagnosticCheck makeFactCheck(const QString& id, ModuleID module, QString summary,
                              DiagnosticCheck::Body body)
{
    return DiagnosticCheck::readOnly(id, module, 2s, {}, std::move(summary), std::move(body));
}

/// Main display first, then built-in before external, then by name (no name sorts as "").
bool listedBefore(const DisplayInfo& a, const DisplayInfo& b)
{
    if (a.isMain != b.isMain) {
        return a.isMain;
    }
    if (a.isBuiltIn != b.isBuiltIn) {
        return a.isBuiltIn;
    }
    return scalarLess(a.name.value_or(QString()), b.name.value_or(QString()));
}

// A missing list and an empty one differ: without a list the status is unknown and there is no
// evidence, while an empty list passes with all three counts at zero.
CheckOutcome displaysOutcome(const std::optional<QList<DisplayInfo>>& read)
{
    if (!read) {
        return CheckOutcome(CheckStatus::unknown);
    }
    QList<DisplayInfo> displays = *read;
    // Counting covers the full list, before the cap on described displays. External is the
    // remainder: three displays with one built-in give count 3, built_in 1 and external 2.
    const auto builtIn = std::count_if(displays.cbegin(), displays.cend(),
                                       [](const DisplayInfo& d) { return d.isBuiltIn; });
    Evidence evidence;
    // The casts pick the integer constructor of EvidenceValue. Where the size type isn't the same
    // type as std::int64_t, passing it directly would be ambiguous between the numeric and bool
    // constructors.
    evidence.insert(u"count"_s, std::int64_t(displays.size()));
    evidence.insert(u"built_in"_s, std::int64_t(builtIn));
    evidence.insert(u"external"_s, std::int64_t(displays.size() - builtIn));

    // Stable sorting keeps displays that tie on all three criteria in the order they were read, so
    // their numbering doesn't shift between equal reads.
    std::stable_sort(displays.begin(), displays.end(), listedBefore);
    const auto listed = std::min<qsizetype>(displays.size(), FactChecks::maxListedDisplays);
    for (qsizetype i = 0; i < listed; ++i) {
        // Keys count from 1, so display_1 is the main display whenever one is marked as main.
        evidence.insert(u"display_"_s + QString::number(i + 1),
                        FactChecks::displayDescription(displays[i]));
    }
    return CheckOutcome(CheckStatus::pass, evidence);
}

CheckOutcome hardwareOutcome(const std::optional<HardwareInfo>& hardware)
{
    if (!hardware) {
        return CheckOutcome(CheckStatus::unknown);
    }
    Evidence evidence;
    // The table points into the caller's hardware value instead of copying the strings. In the
    // loop, one dereference gives the optional and two give the text.
    const std::pair<QString, const std::optional<QString>*> texts[] = {
        {u"model"_s, &hardware->modelName},
        {u"model_id"_s, &hardware->modelId},
        {u"chip"_s, &hardware->chip},
        {u"macos"_s, &hardware->macOSVersion},
    };
    for (const auto& [key, value] : texts) {
        // An absent fact leaves its key out altogether, so a reader sees it as missing and not as
        // an empty string.
        if (*value) {
            evidence.insert(key, **value);
        }
    }
    if (hardware->memoryGB) {
        evidence.insert(u"memory_gb"_s, *hardware->memoryGB);
    }
    // A hardware value in which every fact is absent is treated like a failed read. A pass
    // therefore always carries at least one fact, which evaluateHardware relies on for a finding
    // with content.
    if (evidence.isEmpty()) {
        return CheckOutcome(CheckStatus::unknown);
    }
    return CheckOutcome(CheckStatus::pass, evidence);
}

// Facts and the token are coroutine parameters taken by value, so the frame keeps its own copies
// alive across the await, even after the lambda that called it has returned.
QCoro::Task<CheckOutcome> displaysBody(FactChecks::Facts facts, CancellationToken cancel)
{
    const auto displays = co_await facts->displays(cancel);
    co_return displaysOutcome(displays);
}

QCoro::Task<CheckOutcome> hardwareBody(FactChecks::Facts facts, CancellationToken cancel)
{
    const auto hardware = co_await facts->hardware(cancel);
    co_return hardwareOutcome(hardware);
}

// Only a passed check yields findings; a missing, unknown or skipped result gives an empty list.
// The first draft carries the check's whole evidence.
QList<FindingDraft> evaluateDisplays(const CheckResults& results, const QList<InvestigationEvent>&)
{
    const CheckResult* result = results.find(CheckID::displayConnected);
    if (!result || result->status != CheckStatus::pass) {
        return {};
    }
    const QStringList checkIds = {CheckID::displayConnected};
    QList<FindingDraft> drafts = {
        FindingDraft(u"DISPLAYS_CONNECTED"_s, result->evidence, checkIds)};
    // With external 0 and built_in 1, both findings are drafted. With no displays at all both
    // counts are 0, so the second is left out: it is meant for a computer running on its built-in
    // screen alone.
    const auto external = evidenceInt(result->evidence, u"external"_s);
    const auto builtIn = evidenceInt(result->evidence, u"built_in"_s);
    // Missing or non-numeric counts read as nothing, and nothing compares as neither.
    if (external == 0 && builtIn > 0) {
        drafts.append(FindingDraft(u"NO_EXTERNAL_DISPLAY"_s, {}, checkIds));
    }
    return drafts;
}

QList<FindingDraft> evaluateHardware(const CheckResults& results, const QList<InvestigationEvent>&)
{
    const CheckResult* result = results.find(CheckID::hardwareSummary);
    if (!result || result->status != CheckStatus::pass) {
        return {};
    }
    return {FindingDraft(u"HARDWARE_SUMMARY"_s, result->evidence, {CheckID::hardwareSummary})};
}

} // namespace

// The lambda captures its own copy of facts, so the check can outlive this call. It isn't a
// coroutine: it hands copies to displaysBody, whose frame then holds them.
DiagnosticCheck FactChecks::displays(Facts facts)
{
    return makeFactCheck(
        CheckID::displayConnected, ModuleID::display, u"Which displays are connected?"_s,
        [facts](CheckContext context) { return displaysBody(facts, context.cancellation); });
}

DiagnosticCheck FactChecks::hardware(Facts facts)
{
    return makeFactCheck(
        CheckID::hardwareSummary, ModuleID::hardware,
        u"This computer's model, chip, memory and system version"_s,
        [facts](CheckContext context) { return hardwareBody(facts, context.cancellation); });
}

// Name, kind and pixel size are always present; the rest appears only when known or true. An
// unnamed built-in main display of 2560 by 1600 at 60 Hz reads "Built-in display · built-in ·
// 2560×1600 · 60 Hz · main display".
QString FactChecks::displayDescription(const DisplayInfo& display)
{
    QStringList parts;
    parts.append(
        display.name.value_or(display.isBuiltIn ? u"Built-in display"_s : u"External display"_s));
    parts.append(display.isBuiltIn ? u"built-in"_s : u"external"_s);
    parts.append(QString::number(display.widthPx) + u'\u00D7' + QString::number(display.heightPx));
    if (display.refreshHz) {
        parts.append(QString::number(*display.refreshHz) + u" Hz"_s);
    }
    if (display.isMain) {
        parts.append(u"main display"_s);
    }
    if (display.isMirrored) {
        parts.append(u"mirroring"_s);
    }
    if (display.isAsleep) {
        parts.append(u"asleep"_s);
    }
    return parts.join(u" \u00B7 "_s);
}

// The rule is built once and returned by reference, which stays valid until the program's statics
// are destroyed. Its codes match those evaluateDisplays can draft.
const DiagnosticRule& FactRules::displays()
{
    static const DiagnosticRule rule{u"display.connected"_s,
                                     {u"DISPLAYS_CONNECTED"_s, u"NO_EXTERNAL_DISPLAY"_s},
                                     evaluateDisplays};
    return rule;
}

// Same lifetime as the displays rule; the single code is the one evaluateHardware drafts.
const DiagnosticRule& FactRules::hardware()
{
    static const DiagnosticRule rule{
        u"hardware.summary"_s, {u"HARDWARE_SUMMARY"_s}, evaluateHardware};
    return rule;
}

} // namespace olvane
