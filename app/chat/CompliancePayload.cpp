// The compliance request and fix-help texts and payloads.
#include "app/chat/CompliancePayload.h"

#include "app/chat/AttachmentBlock.h"
#include "base/json/JsonWriter.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Builds what the support assistant receives about a compliance scan or a failed fix: a readable
// text and a JSON document with the checks behind it. ComplianceRequest::message joins the two,
// asking payload for a document that fits the room left by the text and shortening the text if the
// sum is still too long. payload tries ever shorter forms of the same rows until one fits.
// FixHelpRequest builds its text and document separately and shares the header, the status names
// and the advisory test with the scan. Lengths are counted in Unicode scalars.
constexpr qsizetype kModelTextLimit = 900;
const QString kRequestOpening = u"This is a compliance request. "_s;

// Both parts are needed: a failing "platform:" check is not covered, nor is a warning with another
// id.
bool isPlatformWarning(const ComplianceCheck& check)
{
    return check.status == ComplianceStatus::warning && check.id.startsWith(u"platform:"_s);
}

// An id absent from the legacy table counts as not advisory.
bool legacyAdvisory(const ComplianceCheck& check, const LegacyControlEntries& legacy)
{
    const auto entry = legacy.constFind(check.id);
    return entry != legacy.cend() && entry->advisory;
}

// Sort rank, lowest first, so failures lead and passes come last; a value outside the enum ranks
// with the passes.
int statusKey(ComplianceStatus status)
{
    switch (status) {
    case ComplianceStatus::fail:
        return 0;
    case ComplianceStatus::warning:
        return 1;
    case ComplianceStatus::info:
        return 2;
    case ComplianceStatus::pass:
        return 3;
    }
    return 3;
}

std::string statusName(ComplianceStatus status)
{
    switch (status) {
    case ComplianceStatus::pass:
        return "pass";
    case ComplianceStatus::fail:
        return "fail";
    case ComplianceStatus::warning:
        return "warning";
    case ComplianceStatus::info:
        return "info";
    }
    return "info";
}

std::string categoryName(ComplianceCategory category)
{
    switch (category) {
    case ComplianceCategory::secureConfiguration:
        return "Secure Configuration";
    case ComplianceCategory::userAccessControl:
        return "User Access Control";
    case ComplianceCategory::malwareProtection:
        return "Malware Protection";
    case ComplianceCategory::updateManagement:
        return "Security Update Management";
    case ComplianceCategory::firewall:
        return "Firewall";
    }
    return "Secure Configuration";
}

std::string payloadUtf8(const QString& text)
{
    return text.toStdString();
}

// Converted to UTC first, so the text ends in "Z" and doesn't depend on the computer's time zone;
// fractions of a second are not written.
std::string isoTime(const QDateTime& time)
{
    return payloadUtf8(time.toUTC().toString(Qt::ISODate));
}

/// Sorted keys at every level, "/" raw, compact; "{}" when it cannot be written.
QString writeDocument(const nlohmann::json& document)
{
    JsonWriteOptions options;
    options.sortKeys = true;
    options.escapeSlashes = false;
    Result<QString> written = JsonWriter(options).writeString(document);
    return written ? *written : u"{}"_s;
}

// Starts both kinds of document, so a fix-help payload carries the same schema and request names
// as a scan.
nlohmann::json header(const QDateTime& generatedAt)
{
    return {{"schema", "olvane.compliance/1"},
            {"request", "compliance"},
            {"framework", "cyber_essentials"},
            {"generatedAt", isoTime(generatedAt)}};
}

// Which rows carry their detail text: nonPass covers fail, warning and info, failOnly just the
// failures, none leaves it out everywhere.
enum class DetailRule { nonPass, failOnly, none };

// One level of shortening for the scan document. The defaults describe the fullest form; turning
// off checks drops every row, whatever the other two fields say.
struct Candidate
{
    bool keepPass = true;
    DetailRule details = DetailRule::nonPass;
    bool checks = true;
};

// Writes one form of the document. The rows follow the order of sorted, and the summary is passed
// in, so the counts stay the same however many rows are left out.
QString encodedPayload(const QList<ComplianceCheck>& sorted, const Candidate& candidate,
                       const nlohmann::json& summary, const QDateTime& generatedAt,
                       const LegacyControlEntries& legacy)
{
    nlohmann::json rows = nlohmann::json::array();
    if (candidate.checks) {
        for (const ComplianceCheck& check : sorted) {
            if (!candidate.keepPass && check.status == ComplianceStatus::pass) {
                continue;
            }
            nlohmann::json row = {{"id", payloadUtf8(check.id)},
                                  {"title", payloadUtf8(check.title)},
                                  {"category", categoryName(check.category)},
                                  {"status", statusName(check.status)}};
            const bool withDetail = (candidate.details == DetailRule::nonPass &&
                                     check.status != ComplianceStatus::pass) ||
                                    (candidate.details == DetailRule::failOnly &&
                                     check.status == ComplianceStatus::fail);
            if (withDetail) {
                row["detail"] = payloadUtf8(check.detail);
            }
            if (isAdvisoryRow(check, legacy)) {
                row["advisory"] = true;
            }
            rows.push_back(std::move(row));
        }
    }
    nlohmann::json document = header(generatedAt);
    document["summary"] = summary;
    // Tells the reader how many checks have no row. With 10 checks of which 6 pass, a form without
    // passes writes 4 rows and omits 6; the form without rows omits all 10.
    document["omitted"] =
        static_cast<std::int64_t>(sorted.size()) - static_cast<std::int64_t>(rows.size());
    document["checks"] = std::move(rows);
    return writeDocument(document);
}

} // namespace

// Either reason is enough. This test sets the advisory mark in the documents, while the advice
// note in the texts depends on isAdviceOnlyRow.
bool isAdvisoryRow(const ComplianceCheck& check, const LegacyControlEntries& legacy)
{
    return legacyAdvisory(check, legacy) || isPlatformWarning(check);
}

// Returns the note itself instead of a yes or no; no value means the check isn't advice only.
std::optional<QString> isAdviceOnly(const ComplianceCheck& check,
                                    const LegacyControlEntries& legacy)
{
    if (!isAdviceOnlyRow(check, legacy)) {
        return std::nullopt;
    }
    return kAdviceNote;
}

// Only formats a digest that was already computed; 32 bytes give 64 lowercase characters.
QString sha256Hex(const QByteArray& digest)
{
    QString hex;
    for (const char byte : digest) {
        // The cast matters where char is signed: byte 0xAB would otherwise be widened as a
        // negative number and print as "ffffffab".
        hex += QString::asprintf("%02x", static_cast<unsigned char>(byte));
    }
    return hex;
}

namespace ComplianceRequest {

// The sort is stable, so checks of equal status keep their given order: pass A, fail B, warning C,
// fail D becomes B, D, C, A.
QList<ComplianceCheck> sortedChecks(const QList<ComplianceCheck>& checks)
{
    QList<ComplianceCheck> sorted = checks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ComplianceCheck& a, const ComplianceCheck& b) {
                         return statusKey(a.status) < statusKey(b.status);
                     });
    return sorted;
}

// Returns the fullest form whose escaped length is within maxLength. A zero or negative maxLength
// is allowed: no row form fits then, and the counts-only form is returned without being measured,
// so the result can exceed the limit.
QString payload(const QList<ComplianceCheck>& checks, const std::optional<QDateTime>& scannedAt,
                qsizetype maxLength, const LegacyControlEntries& legacy, const QDateTime& now)
{
    const QList<ComplianceCheck> sorted = sortedChecks(checks);
    const ComplianceTally tally(checks, legacy);
    // The total leaves out checks without a result and the advice count: 5 passing, 2 failing and
    // 1 warning give 8, even with 3 more in info.
    const nlohmann::json summary = {
        {"total", static_cast<std::int64_t>(tally.passing + tally.failing + tally.warnings)},
        {"passing", static_cast<std::int64_t>(tally.passing)},
        {"failing", static_cast<std::int64_t>(tally.failing)},
        {"warning", static_cast<std::int64_t>(tally.warnings)},
        {"info", static_cast<std::int64_t>(tally.noResult)},
        {"advice", static_cast<std::int64_t>(tally.advice)}};
    // The scan's own time is preferred; now stands in only when no scan time is known.
    const QDateTime generatedAt = scannedAt.value_or(now);
    // Ordered from most to least informative, since the first that fits wins: details of warnings
    // and info go first, then the passing rows, then the details of failures.
    static const Candidate kCandidates[] = {
        {true, DetailRule::nonPass, true},
        {true, DetailRule::failOnly, true},
        {false, DetailRule::failOnly, true},
        {false, DetailRule::none, true},
    };
    for (const Candidate& candidate : kCandidates) {
        QString encoded = encodedPayload(sorted, candidate, summary, generatedAt, legacy);
        // Measured as it travels: the block's escaping may lengthen it.
        if (unicodeScalarCount(escapeBlockPayload(encoded)) <= maxLength) {
            return encoded;
        }
    }
    // Even the shortest row list is too long: the counts alone still reach the reader whole.
    return encodedPayload(sorted, {false, DetailRule::none, false}, summary, generatedAt, legacy);
}

// Picks one of three wordings: no result yet, something to fix, or everything passing. The middle
// one lists checks that count apart from those that are advice only.
QString text(const QList<ComplianceCheck>& checks, const LegacyControlEntries& legacy)
{
    const ComplianceTally tally(checks, legacy);
    const qsizetype total = tally.passing + tally.failing + tally.warnings;
    if (total < 1) {
        return kRequestOpening +
               u"My computer's latest Cyber Essentials scan has no result yet. What should I do next?"_s;
    }
    QStringList counting;
    QStringList advice;
    for (const ComplianceCheck& check : checks) {
        if (check.status != ComplianceStatus::fail && check.status != ComplianceStatus::warning) {
            continue;
        }
        (isAdviceOnlyRow(check, legacy) ? advice : counting) << check.title;
    }
    const QString scan = kRequestOpening + u"My computer's latest Cyber Essentials scan shows "_s;
    if (!counting.isEmpty() || !advice.isEmpty()) {
        QString out = scan + tally.headline() + u"."_s;
        if (!counting.isEmpty()) {
            out += u" Fail: "_s + counting.join(u", "_s) + u"."_s;
        }
        if (!advice.isEmpty()) {
            out += u" Fail: "_s + advice.join(u", "_s) + u". "_s + kAdviceNote;
        }
        return out + u" What should I do next, most important first?"_s;
    }
    // Reached only when no check fails or warns. One result reads "its 1 check passes", seven read
    // "all 7 checks pass", and checks still without a result are added in brackets.
    QString phrase = total == 1 ? u"its 1 check passes"_s
                                : u"all "_s + QString::number(total) + u" checks pass"_s;
    if (tally.noResult > 0) {
        phrase += u" ("_s + *tally.noResultText() + u")"_s;
    }
    return scan + phrase + u". Is there anything else I should do to keep it compliant?"_s;
}

// One line for each check that isn't passing, worst first and with its detail, then all passing
// titles together on a single last line in their given order. Without passing checks that last
// line is missing.
QString scanSummary(const QList<ComplianceCheck>& checks, const LegacyControlEntries& legacy)
{
    QStringList lines;
    lines << u"Cyber Essentials scan: "_s + ComplianceTally(checks, legacy).headline() + u"."_s;
    for (const ComplianceCheck& check : sortedChecks(checks)) {
        if (check.status == ComplianceStatus::pass) {
            continue;
        }
        const QString word =
            check.status == ComplianceStatus::info ? u"No result yet"_s : u"Fail"_s;
        const QString advice = isAdviceOnlyRow(check, legacy) ? u" "_s + kAdviceNote : QString();
        lines << u"- "_s + check.title + u": "_s + word + u"."_s + advice + u" "_s + check.detail;
    }
    QStringList passing;
    for (const ComplianceCheck& check : checks) {
        if (check.status == ComplianceStatus::pass) {
            passing << check.title;
        }
    }
    if (!passing.isEmpty()) {
        lines << u"Pass: "_s + passing.join(u", "_s) + u"."_s;
    }
    return lines.join(u'\n');
}

// Returns the model's text trimmed, or no value when it can't be used, so the caller has to have
// another text at hand.
std::optional<QString> sanitizeModelText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    // Whitespace goes first, so that quotes behind it are at the ends and can be trimmed too. A
    // text of nothing but quotes becomes empty and is refused below.
    const QString cleaned =
        trimmedCharacters(trimmedWhitespaceAndNewlines(*text), u"\"\u201C\u201D");
    // Exactly 900 scalars still pass. A single "<" anywhere refuses the whole text; it isn't cut
    // out.
    if (cleaned.isEmpty() || unicodeScalarCount(cleaned) > kModelTextLimit ||
        cleaned.contains(u'<')) {
        return std::nullopt;
    }
    return cleaned;
}

// Fits text and document under the support limit together. The document adapts to the text first;
// only if its shortest form still doesn't fit is the text cut.
Message message(const QString& text, const QList<ComplianceCheck>& checks,
                const std::optional<QDateTime>& scannedAt, const LegacyControlEntries& legacy,
                const QDateTime& now)
{
    const QString schema = kComplianceSchema.toString();
    // Measured by wrapping an empty document, which gives the cost of the block's frame alone.
    const qsizetype wrapper =
        unicodeScalarCount(appendDiagnosticsBlock(QString(), QString(), schema));
    // Negative when the text alone is over the limit; payload then falls back to the counts.
    const qsizetype room = kSupportMessageLimit - wrapper - unicodeScalarCount(text);
    const QString document =
        payload(checks, scannedAt, std::min(kCompliancePayloadBudget, room), legacy, now);
    const qsizetype block = unicodeScalarCount(escapeBlockPayload(document));
    QString shown = text;
    if (unicodeScalarCount(shown) + wrapper + block > kSupportMessageLimit) {
        // The support call would cut the middle of the message, through the block: the visible
        // text gives way instead.
        const qsizetype keep = kSupportMessageLimit - wrapper - block - 1;
        shown = trimmedWhitespaceAndNewlines(prefixScalars(shown, std::max<qsizetype>(keep, 0))) +
                u"…"_s;
    }
    return {shown, appendDiagnosticsBlock(shown, document, schema)};
}

} // namespace ComplianceRequest

namespace FixHelpRequest {

// Words a failed fix as a question. A failure reason outranks the code, so a timed-out fix that
// also has a known reason is described by the reason.
QString text(const QString& title, const std::optional<QString>& failureCode,
             const std::optional<QString>& failureReason, const FixReasonWords& reasons)
{
    const QString prefix = u"This is a compliance request. Olvane tried to fix \""_s + title +
                           u"\" on my computer. "_s;
    QString sentence;
    if (failureReason || failureCode == u"script_failed"_s) {
        // A missing reason and one the table doesn't know both end at cend and give the same
        // general sentence.
        const auto words = failureReason ? reasons.constFind(*failureReason) : reasons.cend();
        sentence = words != reasons.cend() ? *words : u"This didn't finish."_s;
    } else if (failureCode == u"still_failing"_s) {
        sentence = u"The fix ran, but the check still fails."_s;
    } else if (failureCode == u"timed_out"_s) {
        sentence = u"This didn't finish: this computer didn't report back within 15 minutes."_s;
    } else if (failureCode == u"device_offline"_s) {
        sentence = u"Olvane couldn't reach my computer to run it."_s;
    } else if (failureCode == u"not_connected"_s) {
        sentence = u"My computer isn't set up for fixes yet."_s;
    } else {
        sentence = u"It didn't work."_s;
    }
    return prefix + sentence + u" What should I do next?"_s;
}

// Every value is a string here, so the advisory mark is the text "true", where the scan document
// writes a JSON boolean. The detail is included whatever the status.
QList<QMap<QString, QString>> checkRows(const ComplianceCheck& check,
                                        const LegacyControlEntries& legacy)
{
    QMap<QString, QString> row{{u"id"_s, check.id},
                               {u"title"_s, check.title},
                               {u"status"_s, QString::fromStdString(statusName(check.status))},
                               {u"detail"_s, check.detail}};
    if (isAdvisoryRow(check, legacy)) {
        row.insert(u"advisory"_s, u"true"_s);
    }
    return {row};
}

// Describes one fix attempt and, if given, the check it was for. Unlike the scan payload it has no
// length limit, and its time is now, not a scan time.
QString payload(const Fix& fix, const std::optional<ComplianceCheck>& check,
                const LegacyControlEntries& legacy, const QDateTime& now)
{
    nlohmann::json fixObject = {{"control_id", payloadUtf8(fix.controlId)},
                                {"fix_id", payloadUtf8(fix.fixId)}};
    // Optional values are left out entirely when unset, so a reader must expect missing keys, not
    // nulls.
    if (fix.requestId) {
        fixObject["request_id"] = payloadUtf8(*fix.requestId);
    }
    if (fix.failureCode) {
        fixObject["failure_code"] = payloadUtf8(*fix.failureCode);
    }
    if (fix.failureReason) {
        fixObject["failure_reason"] = payloadUtf8(*fix.failureReason);
    }
    // Stays an empty array without a check, so "checks" is present in the document either way.
    nlohmann::json rows = nlohmann::json::array();
    if (check) {
        for (const QMap<QString, QString>& row : checkRows(*check, legacy)) {
            nlohmann::json object = nlohmann::json::object();
            for (auto it = row.cbegin(); it != row.cend(); ++it) {
                object[payloadUtf8(it.key())] = payloadUtf8(it.value());
            }
            rows.push_back(std::move(object));
        }
    }
    nlohmann::json document = header(now);
    document["fix"] = std::move(fixObject);
    document["checks"] = std::move(rows);
    return writeDocument(document);
}

} // namespace FixHelpRequest

} // namespace olvane
