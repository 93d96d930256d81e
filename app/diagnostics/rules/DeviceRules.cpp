// The device rules: disk, updates, uptime, CPU, crashes, log errors, printing, sound, Bluetooth.
#include "app/diagnostics/rules/DeviceRules.h"

#include "app/diagnostics/checks/CheckID.h"
#include "app/diagnostics/checks/SystemChecks.h"
#include "base/text/TextUnits.h"

#include <algorithm>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

using Drafts = QList<FindingDraft>;
using Events = QList<InvestigationEvent>;

// Limits the names listed from crash events, not the crash count: crashes of five different apps
// give a count of 5 and three names.
constexpr qsizetype kRuleListedCrashApps = 3;

/// One draft with a subset of the check's evidence when the check's status is `when`.
Drafts draftOn(const CheckResults& results, const QString& checkId, CheckStatus when,
               const QString& code, const QStringList& keys)
{
    if (results.status(checkId) != when) {
        return {};
    }
    // Keys the check did not record are left out, and the draft is still emitted even if none of
    // them is present.
    return {FindingDraft(code, DiagnosticRule::evidence(checkId, keys, results), {checkId})};
}

// Reads the check's status and compares no sizes itself; the free space figures are only carried
// along as evidence. A failed check gives DISK_CRITICAL, a warning makes the first attempt come
// back empty and gives DISK_LOW, and a pass gives nothing.
Drafts evaluateDisk(const CheckResults& results, const Events&)
{
    const QStringList keys = {u"free_gb"_s, u"free_pct"_s};
    if (auto critical =
            draftOn(results, CheckID::storageFree, CheckStatus::fail, u"DISK_CRITICAL"_s, keys);
        !critical.isEmpty()) {
        return critical;
    }
    return draftOn(results, CheckID::storageFree, CheckStatus::warn, u"DISK_LOW"_s, keys);
}

Drafts evaluateUpdates(const CheckResults& results, const Events&)
{
    return draftOn(results, CheckID::systemUpdates, CheckStatus::warn, u"SYS_UPDATES_PENDING"_s,
                   {u"pending"_s});
}

Drafts evaluateUptime(const CheckResults& results, const Events&)
{
    return draftOn(results, CheckID::systemUptime, CheckStatus::warn, u"SYS_LONG_UPTIME"_s,
                   {u"uptime_days"_s});
}

// The CPU limit is not applied here: a warning from the check is enough, and cpu_pct is only shown
// as evidence.
Drafts evaluateHighCPU(const CheckResults& results, const Events&)
{
    return draftOn(results, CheckID::processTopCPU, CheckStatus::warn, u"PROCESS_HIGH_CPU"_s,
                   {u"process"_s, u"cpu_pct"_s});
}

// Uses one of two sources and gives at most one draft. A warning from the crash-report check
// returns early, so crash events are not reported a second time beside it.
Drafts evaluateCrashes(const CheckResults& results, const Events& events)
{
    if (!results.isEmpty() && results.status(CheckID::processCrashes) == CheckStatus::warn) {
        const QStringList keys =
            QStringList{u"crashes"_s, u"processes"_s} + SystemChecks::crashEvidenceKeys();
        // The tests below look at this filtered copy, not at the check's full evidence, so a key
        // missing from the list above cannot influence which code is chosen.
        Evidence evidence = DiagnosticRule::evidence(CheckID::processCrashes, keys, results);
        QString code = u"PROCESS_CRASHED"_s;
        // A suspect outranks repetition. With latest_suspect present and latest_app_crashes at 5
        // the code is APP_CRASH_PLUGIN; without a suspect, 3 gives APP_CRASH_REPEATED and 2 leaves
        // PROCESS_CRASHED.
        if (evidence.contains(u"latest_suspect"_s)) {
            code = u"APP_CRASH_PLUGIN"_s;
        } else if (evidenceInt(evidence, u"latest_app_crashes"_s) >=
                   DeviceRules::repeatedCrashThreshold) {
            code = u"APP_CRASH_REPEATED"_s;
        }
        return {FindingDraft(code, evidence, {CheckID::processCrashes})};
    }

    // Without a crash-report warning, the process observer's crash events speak.
    std::int64_t crashCount = 0;
    QStringList names;
    for (const auto& event : events) {
        if (event.category != u"process_crashed") {
            continue;
        }
        // Counted before the name is examined, so a crash without a usable name still counts. Two
        // events naming one app and one without a name give a count of 3 and a single listed name.
        ++crashCount;
        const auto name = event.metadata.value(u"process_name"_s);
        if (const QString* text = name.stringValue(); text && !names.contains(*text)) {
            names.append(*text);
        }
    }
    if (crashCount == 0) {
        return {};
    }
    // Sorting comes before the cut to three names, so which names are kept does not depend on the
    // order of the events.
    std::sort(names.begin(), names.end(), scalarLess);
    Evidence evidence;
    evidence.insert(u"crashes"_s, crashCount);
    // With no names at all the "processes" key is left out instead of being stored as empty text.
    if (!names.isEmpty()) {
        evidence.insert(u"processes"_s,
                        names.first(std::min(names.size(), kRuleListedCrashApps)).join(u", "_s));
    }
    return {FindingDraft(u"PROCESS_CRASHED"_s, evidence, {})};
}

Drafts evaluateRepeatedLogErrors(const CheckResults&, const Events& events)
{
    Events errors;
    for (const auto& event : events) {
        // Warnings count as well as errors; the comparison relies on the EventSeverity values
        // being declared in rising order.
        if (event.category == u"log_entry" && event.severity >= EventSeverity::warning) {
            errors.append(event);
        }
    }
    // busiest will point at a key inside this hash, so groups must stay alive and unchanged until
    // the evidence has been filled.
    const auto groups = DiagnosticRule::eventsByProcess(errors);
    // Ties go to the smallest process name, so the same events always give the same finding.
    const QString* busiest = nullptr;
    qsizetype most = 0;
    // QHash has no defined iteration order, which is why equal sizes need the name comparison. If
    // "b" with 6 entries is met before "a" with 6, the choice moves to "a"; met the other way
    // round, it stays there.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const auto size = it.value().size();
        if (size > most || (size == most && busiest && scalarLess(it.key(), *busiest))) {
            busiest = &it.key();
            most = size;
        }
    }
    // Four entries of one process give nothing, five give a finding. Events without a process name
    // are grouped as "unknown", and that group can be the busiest too.
    if (!busiest || most < DeviceRules::repeatedErrorThreshold) {
        return {};
    }
    Evidence evidence;
    evidence.insert(u"process"_s, *busiest);
    evidence.insert(u"count"_s, std::int64_t(most));
    return {FindingDraft(u"LOG_REPEATED_ERRORS"_s, evidence, {})};
}

// Either reports that there are no printers and stops, or gives one draft for each kind of problem
// found, so a single check result can lead to three findings.
Drafts evaluatePrinters(const CheckResults& results, const Events&)
{
    const CheckResult* result = results.find(CheckID::printPrinters);
    if (!result) {
        return {};
    }
    const Evidence& found = result->evidence;
    const QStringList checkIds = {CheckID::printPrinters};
    const std::optional<EvidenceValue> count = evidenceAt(found, u"count"_s);
    // Needs a warning and a count stored as the integer 0. A missing count, or one of another
    // type, is not taken as zero and falls through to the problem keys.
    if (result->status == CheckStatus::warn && !found.isEmpty() && count && count->isInt() &&
        count->intValue() == 0) {
        return {FindingDraft(u"PRINT_NO_PRINTERS"_s, {}, checkIds)};
    }

    Drafts drafts;
    // The order of this table is the order of the drafts.
    const std::pair<QString, QString> problems[] = {
        {u"offline"_s, u"PRINT_OFFLINE"_s},
        {u"stopped"_s, u"PRINT_STOPPED"_s},
        {u"not_accepting"_s, u"PRINT_NOT_ACCEPTING"_s},
    };
    for (const auto& [key, code] : problems) {
        // The presence of the key decides, whatever the check's status. Its value is stored under
        // the common key "printers", so all three findings have the same evidence layout.
        const std::optional<EvidenceValue> printers = evidenceAt(found, key);
        if (!printers) {
            continue;
        }
        Evidence evidence;
        evidence.insert(u"printers"_s, *printers);
        const std::optional<EvidenceValue> reason = evidenceAt(found, u"reason"_s);
        // The reason is attached to the stopped finding alone, even if offline printers are
        // reported from the same result.
        if (key == u"stopped" && reason) {
            evidence.insert(u"reason"_s, *reason);
        }
        drafts.append(FindingDraft(code, evidence, checkIds));
    }
    return drafts;
}

Drafts evaluatePrintQueue(const CheckResults& results, const Events&)
{
    return draftOn(results, CheckID::printQueue, CheckStatus::warn, u"PRINT_QUEUE_STUCK"_s,
                   {u"waiting"_s, u"held"_s});
}

Drafts evaluatePrintOK(const CheckResults& results, const Events&)
{
    // A queue that timed out, was skipped or failed to read says nothing against the printers.
    if (results.status(CheckID::printPrinters) != CheckStatus::pass ||
        results.status(CheckID::printQueue) == CheckStatus::warn) {
        return {};
    }
    // Names both checks because both statuses were consulted, although the count comes from the
    // printer check alone.
    return {FindingDraft(u"PRINT_OK"_s,
                         DiagnosticRule::evidence(CheckID::printPrinters, {u"count"_s}, results),
                         {CheckID::printPrinters, CheckID::printQueue})};
}

// Collects the codes first and then gives every one of them the same evidence. A pass with
// transport "usb" and no mute gives AUDIO_OUTPUT_EXTERNAL followed by AUDIO_OK.
Drafts evaluateAudio(const CheckResults& results, const Events&)
{
    const CheckResult* result = results.find(CheckID::audioOutput);
    if (!result) {
        return {};
    }
    const QStringList checkIds = {CheckID::audioOutput};
    // Each status is listed and there is no default, so compilers can warn when a new CheckStatus
    // value is not handled here.
    switch (result->status) {
    case CheckStatus::fail:
        return {FindingDraft(u"AUDIO_NO_OUTPUT"_s, {}, checkIds)};
    case CheckStatus::unknown:
    case CheckStatus::skipped:
        return {};
    case CheckStatus::pass:
    case CheckStatus::warn:
        break;
    }

    const Evidence evidence =
        DiagnosticRule::evidence(CheckID::audioOutput, {u"transport"_s, u"volume_pct"_s}, results);
    QStringList codes;
    // Mute comes before volume: a muted output that also warns gives AUDIO_MUTED only. A warning
    // without mute is taken as zero volume, without reading volume_pct.
    if (evidenceBool(result->evidence, u"muted"_s) == true) {
        codes.append(u"AUDIO_MUTED"_s);
    } else if (result->status == CheckStatus::warn) {
        codes.append(u"AUDIO_VOLUME_ZERO"_s);
    }
    const auto transport = evidenceString(result->evidence, u"transport"_s);
    // An output whose transport is not known is not called external.
    if (transport && *transport != u"built-in") {
        codes.append(u"AUDIO_OUTPUT_EXTERNAL"_s);
    }
    if (result->status == CheckStatus::pass) {
        codes.append(u"AUDIO_OK"_s);
    }
    Drafts drafts;
    for (const auto& code : codes) {
        drafts.append(FindingDraft(code, evidence, checkIds));
    }
    return drafts;
}

// Gives at most one draft. On a warning the Bluetooth check is enough; on a pass the transport
// from the audio output check is compared as well.
Drafts evaluateBluetoothAudio(const CheckResults& results, const Events&)
{
    const auto status = results.status(CheckID::bluetoothAudio);
    if (status == CheckStatus::warn) {
        return {FindingDraft(
            u"BT_AUDIO_NOT_CONNECTED"_s,
            DiagnosticRule::evidence(CheckID::bluetoothAudio, {u"paired_audio"_s}, results),
            {CheckID::bluetoothAudio})};
    }
    if (status != CheckStatus::pass) {
        return {};
    }
    const auto transport = results.evidence(CheckID::audioOutput, u"transport"_s);
    const auto output = transport ? transport->stringValue() : std::nullopt;
    // Without a known output there is nothing to compare, and sound already going to Bluetooth
    // needs no finding. A transport of "built-in" passes this test and becomes current_output.
    if (!output || *output == u"bluetooth") {
        return {};
    }
    Evidence evidence =
        DiagnosticRule::evidence(CheckID::bluetoothAudio, {u"connected_audio"_s}, results);
    evidence.insert(u"current_output"_s, *output);
    return {FindingDraft(u"BT_AUDIO_CONNECTED_NOT_OUTPUT"_s, evidence,
                         {CheckID::bluetoothAudio, CheckID::audioOutput})};
}

} // namespace

const DiagnosticRule& DeviceRules::disk()
{
    // The listed codes must include each code the evaluate function can return, because
    // evaluateAll drops a draft whose code its rule does not declare. The same holds for every
    // rule below.
    static const DiagnosticRule rule{
        u"storage.disk"_s, {u"DISK_CRITICAL"_s, u"DISK_LOW"_s}, evaluateDisk};
    return rule;
}

const DiagnosticRule& DeviceRules::updates()
{
    static const DiagnosticRule rule{
        u"system.updates"_s, {u"SYS_UPDATES_PENDING"_s}, evaluateUpdates};
    return rule;
}

const DiagnosticRule& DeviceRules::uptime()
{
    static const DiagnosticRule rule{u"system.uptime"_s, {u"SYS_LONG_UPTIME"_s}, evaluateUptime};
    return rule;
}

const DiagnosticRule& DeviceRules::highCPU()
{
    static const DiagnosticRule rule{u"process.cpu"_s, {u"PROCESS_HIGH_CPU"_s}, evaluateHighCPU};
    return rule;
}

const DiagnosticRule& DeviceRules::crashes()
{
    static const DiagnosticRule rule{
        u"process.crashes"_s,
        {u"APP_CRASH_PLUGIN"_s, u"APP_CRASH_REPEATED"_s, u"PROCESS_CRASHED"_s},
        evaluateCrashes};
    return rule;
}

// Its evaluate function ignores the check results, so the drafts name no checks.
const DiagnosticRule& DeviceRules::repeatedLogErrors()
{
    static const DiagnosticRule rule{
        u"log.repeated"_s, {u"LOG_REPEATED_ERRORS"_s}, evaluateRepeatedLogErrors};
    return rule;
}

const DiagnosticRule& DeviceRules::printers()
{
    static const DiagnosticRule rule{
        u"print.printers"_s,
        {u"PRINT_NO_PRINTERS"_s, u"PRINT_OFFLINE"_s, u"PRINT_STOPPED"_s, u"PRINT_NOT_ACCEPTING"_s},
        evaluatePrinters};
    return rule;
}

const DiagnosticRule& DeviceRules::printQueue()
{
    static const DiagnosticRule rule{
        u"print.queue"_s, {u"PRINT_QUEUE_STUCK"_s}, evaluatePrintQueue};
    return rule;
}

// Depends on the same two checks as printers() and printQueue(), but reads their results directly
// and not the drafts of those rules.
const DiagnosticRule& DeviceRules::printOK()
{
    static const DiagnosticRule rule{u"print.ok"_s, {u"PRINT_OK"_s}, evaluatePrintOK};
    return rule;
}

const DiagnosticRule& DeviceRules::audio()
{
    // The order of codes here has no effect on the output; drafts keep the order in which
    // evaluateAudio appends them.
    static const DiagnosticRule rule{u"audio.output"_s,
                                     {u"AUDIO_NO_OUTPUT"_s, u"AUDIO_MUTED"_s,
                                      u"AUDIO_VOLUME_ZERO"_s, u"AUDIO_OUTPUT_EXTERNAL"_s,
                                      u"AUDIO_OK"_s},
                                     evaluateAudio};
    return rule;
}

const DiagnosticRule& DeviceRules::bluetoothAudio()
{
    static const DiagnosticRule rule{
        u"bluetooth.audio"_s,
        {u"BT_AUDIO_NOT_CONNECTED"_s, u"BT_AUDIO_CONNECTED_NOT_OUTPUT"_s},
        evaluateBluetoothAudio};
    return rule;
}

} // namespace olvane
