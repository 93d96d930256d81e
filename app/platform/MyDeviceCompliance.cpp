// The platform's compliance verdicts on the person's devices and the rows built from them.
#include "app/platform/MyDeviceCompliance.h"

#include "base/text/Normalize.h"
#include "base/text/TextUnits.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

// Turns the platform's compliance results into rows and merges them into an existing list. Decoded
// results go through platformChecks(), which filters, words and sorts them;
// replacingPlatformChecks() then swaps them in for the earlier platform rows. The two steps are
// tied together by the id prefix, which marks the rows to be replaced. The rule categories and the
// due date formatter are built once on first use and shared.
const QHash<QString, ComplianceCategory>& platformRuleCategories()
{
    static const QHash<QString, ComplianceCategory> categories = {
        {u"olvane_macos_os_current"_s, ComplianceCategory::updateManagement},
    };
    return categories;
}

const DateFormatter& dueDateFormatter()
{
    static const DateFormatter formatter =
        DateFormatter::pattern(u"d MMMM yyyy"_s, u"en_GB"_s, u"UTC"_s);
    return formatter;
}

std::optional<QDateTime> parseDueBy(const QString& text)
{
    // A fresh parser per value: parsing changes a formatter's state.
    const DateFormatter parser =
        DateFormatter::pattern(u"yyyy-MM-dd"_s, u"en_GB_POSIX"_s, u"UTC"_s);
    // Cutting before parsing drops the time and offset without converting them:
    // "2031-03-09T23:30:00-05:00" becomes "2031-03-09" and gives 9 March at 00:00 UTC, not 10
    // March.
    return parser.parse(prefixGraphemes(text, 10));
}

QString PlatformMyResult::detailText() const
{
    // An exception replaces the whole text, so neither the reason nor a due date is shown with it.
    if (exception) {
        return u"Exception: formally excused."_s;
    }
    QStringList parts;
    // The parts add up: status "error" with the reason "Disk is locked." reads "The check couldn't
    // run. Disk is locked."
    if (status == u"error"_s) {
        parts.append(u"The check couldn't run."_s);
    }
    if (reason && !reason->isEmpty()) {
        parts.append(*reason);
    }
    // The due date is worded only for a pass; on other statuses it stays in the record but doesn't
    // appear in the text.
    if (status == u"pass"_s && dueBy) {
        parts.append(u"Due by "_s + dueDateFormatter().format(*dueBy) + u'.');
    }
    if (parts.isEmpty()) {
        return status == u"pass"_s ? u"Olvane checked this for you."_s : u"Olvane found this."_s;
    }
    return parts.join(u' ');
}

namespace {

std::optional<ComplianceStatus> rowStatus(const PlatformMyResult& result)
{
    // Tested before the status, so an excused rule passes even if its status is "fail" or a text
    // not listed below.
    if (result.exception) {
        return ComplianceStatus::pass;
    }
    if (result.status == u"pass"_s) {
        return ComplianceStatus::pass;
    }
    // A check that couldn't run counts as failed; detailText() tells the two apart.
    if (result.status == u"fail"_s || result.status == u"error"_s) {
        return ComplianceStatus::fail;
    }
    if (result.status == u"warning"_s) {
        return ComplianceStatus::warning;
    }
    return std::nullopt;
}

} // namespace

QList<ComplianceCheck> platformChecks(const std::vector<PlatformMyResult>& results,
                                      const QSet<QString>& excluding)
{
    struct Keyed
    {
        QString sortKey;
        ComplianceCheck check;
    };
    std::vector<Keyed> rows;
    for (const PlatformMyResult& result : results) {
        // The set holds bare rule ids, without the platform prefix added to the row ids below.
        if (excluding.contains(result.ruleId)) {
            continue;
        }
        const std::optional<ComplianceStatus> status = rowStatus(result);
        if (!status) {
            continue;
        }
        ComplianceCheck check;
        check.id = kPlatformCheckPrefix.toString() + result.ruleId;
        check.category =
            platformRuleCategories().value(result.ruleId, ComplianceCategory::secureConfiguration);
        check.title = result.title;
        check.detail = result.detailText();
        check.status = *status;
        // The sort key is computed once per row instead of in every comparison. NFC gives a
        // composed and a decomposed "é" the same key, while the row keeps the title as received.
        rows.push_back({normalizedNFC(result.title), std::move(check)});
    }
    // Stability matters for equal titles: they keep the order in which the platform sent them.
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        return scalarLess(a.sortKey, b.sortKey);
    });
    QList<ComplianceCheck> checks;
    checks.reserve(qsizetype(rows.size()));
    for (Keyed& row : rows) {
        checks.append(std::move(row.check));
    }
    return checks;
}

QList<ComplianceCheck> replacingPlatformChecks(const QList<ComplianceCheck>& current,
                                               const QList<ComplianceCheck>& platformJudged)
{
    QList<ComplianceCheck> merged;
    for (const ComplianceCheck& check : current) {
        // Only current rows are filtered by prefix; the new ones are appended as given. They need
        // the prefix too, or the next replacement would keep them beside their successors.
        if (!check.id.startsWith(kPlatformCheckPrefix)) {
            merged.append(check);
        }
    }
    merged.append(platformJudged);
    return merged;
}

Result<PlatformMyResult> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformMyResult>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformMyResult result;
    reader->required("rule_id", result.ruleId);
    reader->required("title", result.title);
    reader->required("status", result.status);
    reader->optional("reason", result.reason);
    // The record holds a plain bool, so the optional is read apart and a missing value means not
    // excused.
    std::optional<bool> exception;
    reader->optional("exception", exception);
    result.exception = exception.value_or(false);
    // Read by its own day rule, never by the platform's date rule.
    std::optional<QString> dueBy;
    reader->optional("due_by", dueBy);
    // A text that names no day leaves dueBy empty without failing the result.
    result.dueBy = dueBy ? parseDueBy(*dueBy) : std::nullopt;
    return reader->finish(std::move(result));
}

Result<PlatformMyDevice> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformMyDevice>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformMyDevice device;
    reader->required("asset_id", device.assetId);
    reader->required("results", device.results);
    return reader->finish(std::move(device));
}

} // namespace olvane
