// The findings document: trimmed stage by stage on exact measurements, then written once.
#include "app/diagnostics/report/FindingsSerializer.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"
#include "base/log/Logger.h"

#include <charconv>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const Logger& serializerLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"runner"_s);
    return logger;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

const JsonWriter& writer()
{
    static const JsonWriter compactWriter(
        JsonWriteOptions{.sortKeys = true, .escapeSlashes = false, .pretty = false});
    return compactWriter;
}

bool isWritableNumber(const nlohmann::json& value)
{
    return !value.is_number_float() || std::isfinite(value.get<double>());
}

// An evidence key as written. UTF-8 has no form for a lone surrogate, so the writer would turn
// every one into U+FFFD and two keys that differ only there would become one member. Such a key
// writes each lone surrogate, and each U+FFFD, as U+FFFD and its four hex digits: distinct keys
// stay distinct. Other keys are written as they are.
QString evidenceKey(const QString& key)
{
    const auto needsEncoding = [&key](qsizetype i, bool& paired) {
        const char16_t c = key.at(i).unicode();
        paired = QChar::isHighSurrogate(c) && i + 1 < key.size() && key.at(i + 1).isLowSurrogate();
        return c == 0xFFFD || (QChar::isSurrogate(c) && !paired);
    };
    bool paired = false;
    bool any = false;
    for (qsizetype i = 0; i < key.size() && !any; i += paired ? 2 : 1) {
        any = needsEncoding(i, paired);
    }
    if (!any) {
        return key;
    }
    QString encoded;
    for (qsizetype i = 0; i < key.size(); i += paired ? 2 : 1) {
        if (needsEncoding(i, paired)) {
            encoded += QChar(0xFFFD) +
                       QString::number(key.at(i).unicode(), 16).toUpper().rightJustified(4, u'0');
        } else {
            encoded += key.mid(i, paired ? 2 : 1);
        }
    }
    return encoded;
}

// Evidence as bare JSON values, without the numbers JSON cannot hold; counts what it drops.
nlohmann::json evidenceJson(const Evidence& evidence, int& dropped)
{
    nlohmann::json object = nlohmann::json::object();
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        nlohmann::json value = toJson(it.value());
        if (!isWritableNumber(value)) {
            ++dropped;
            continue;
        }
        object[utf8(evidenceKey(it.key()))] = std::move(value);
    }
    return object;
}

nlohmann::json itemJson(const FindingsEnvelope::Item& item, int& dropped)
{
    nlohmann::json json = nlohmann::json::object();
    json["code"] = utf8(item.code);
    json["severity"] = utf8(toString(item.severity));
    json["title"] = utf8(item.title);
    if (item.explanation) {
        json["explanation"] = utf8(*item.explanation);
    }
    if (item.steps) {
        nlohmann::json steps = nlohmann::json::array();
        for (const QString& step : *item.steps) {
            steps.push_back(utf8(step));
        }
        json["steps"] = std::move(steps);
    }
    json["needsHuman"] = item.needsHuman;
    if (item.evidence) {
        json["evidence"] = evidenceJson(*item.evidence, dropped);
    }
    return json;
}

// The envelope's members after "findings", in key order: everything but the items.
nlohmann::json tailJson(const FindingsEnvelope& envelope)
{
    nlohmann::json redactions = nlohmann::json::object();
    for (auto it = envelope.redactions.cbegin(); it != envelope.redactions.cend(); ++it) {
        redactions[utf8(it.key())] = it.value();
    }
    return nlohmann::json{{"generatedAt", utf8(envelope.generatedAt)},
                          {"modules", toJson(envelope.modules)},
                          {"omitted", envelope.omitted},
                          {"redactions", std::move(redactions)},
                          {"schema", utf8(envelope.schema)}};
}

bool isProtected(const QString& code)
{
    return FindingsSerializer::pinnedCodes().contains(code) ||
           FindingsSerializer::factCodes().contains(code);
}

// Unicode scalars in UTF-8: every byte that does not continue a sequence starts one.
std::int64_t scalarCount(const QByteArray& utf8)
{
    std::int64_t count = 0;
    for (const char byte : utf8) {
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

// The scalars the writer gives a string: its quotes, two for each two-character escape, six for
// a \u00xx escape, one for every other scalar ("/" is written raw, everything else as UTF-8).
std::int64_t stringLength(const QString& text)
{
    std::int64_t length = 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'"' || c == u'\\' || c == u'\b' || c == u'\f' || c == u'\n' || c == u'\r' ||
            c == u'\t') {
            length += 2;
        } else if (c < 0x20) {
            length += 6;
        } else {
            length += 1;
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                text.at(i + 1).isLowSurrogate()) {
                ++i;
            }
        }
    }
    return length;
}

std::int64_t decimalLength(std::int64_t value)
{
    char buffer[24];
    return std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer;
}

// The length of one member `"key":value` after the comma that precedes it.
std::int64_t memberLength(std::int64_t keyLength, std::int64_t valueLength)
{
    return keyLength + 3 + valueLength;
}

/// One finding while the document is trimmed: its current members and the length in scalars
/// of each optional member with the comma before it, so that every stage is measured without
/// writing anything again. The lengths follow the writer's own rules exactly, and the finished
/// text is checked against them.
struct DraftItem
{
    FindingsEnvelope::Item item;
    std::int64_t requiredLength = 0; // braces, code, needsHuman, severity, title, their commas
    std::int64_t explanationLength = 0;
    std::int64_t stepsLength = 0;
    std::int64_t evidenceLength = 0;

    std::int64_t length() const
    {
        return requiredLength + (item.explanation ? explanationLength : 0) +
               (item.steps ? stepsLength : 0) + (item.evidence ? evidenceLength : 0);
    }
};

// Evidence as the writer gives it: sorted keys, each value as its bare JSON value. Fails only
// when the writer cannot write a number.
std::optional<std::int64_t> evidenceLength(const Evidence& evidence)
{
    std::int64_t length = 2 + std::max<qsizetype>(evidence.size() - 1, 0);
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        std::int64_t value = 0;
        const EvidenceValue::Payload& payload = it.value().payload();
        if (const QString* text = std::get_if<QString>(&payload)) {
            value = stringLength(*text);
        } else if (const std::int64_t* integer = std::get_if<std::int64_t>(&payload)) {
            value = decimalLength(*integer);
        } else if (const bool* flag = std::get_if<bool>(&payload)) {
            value = *flag ? 4 : 5;
        } else {
            const Result<QByteArray> number = writer().write(toJson(it.value()));
            if (!number) {
                return std::nullopt;
            }
            value = number->size(); // ASCII
        }
        length += memberLength(stringLength(evidenceKey(it.key())) - 2, value);
    }
    return length;
}

/// The envelope during trimming: the items and the lengths of the fixed parts. The text is
/// `{"findings":[` + the items joined by "," + `],` + the other members, which the writer puts
/// after "findings" since their keys sort after it.
class Draft
{
public:
    Draft(FindingsEnvelope envelope, const QList<Finding>& sorted)
        : m_envelope(std::move(envelope))
    {
        m_items.reserve(sorted.size());
        for (const Finding& finding : sorted) {
            DraftItem draft;
            FindingsEnvelope::Item& item = draft.item;
            item = FindingsEnvelope::Item{
                finding.code, finding.severity, finding.title, {}, {}, finding.needsHuman, {}};
            draft.requiredLength = 2 + memberLength(4, stringLength(item.code)) + 1 +
                                   memberLength(10, item.needsHuman ? 4 : 5) + 1 +
                                   memberLength(8, stringLength(toString(item.severity))) + 1 +
                                   memberLength(5, stringLength(item.title));
            if (!finding.explanation.isEmpty()) {
                item.explanation = finding.explanation;
                draft.explanationLength = 1 + memberLength(11, stringLength(finding.explanation));
            }
            if (!finding.steps.isEmpty()) {
                item.steps = finding.steps;
                std::int64_t steps = 2 + finding.steps.size() - 1;
                for (const QString& step : finding.steps) {
                    steps += stringLength(step);
                }
                draft.stepsLength = 1 + memberLength(5, steps);
            }
            Evidence evidence;
            for (auto it = finding.evidence.cbegin(); it != finding.evidence.cend(); ++it) {
                // A number JSON cannot hold is left out, and its key with it.
                if (isWritableNumber(toJson(it.value()))) {
                    evidence.insert(it.key(), it.value());
                } else {
                    ++m_droppedValues;
                }
            }
            if (!evidence.isEmpty()) {
                const std::optional<std::int64_t> length = evidenceLength(evidence);
                m_failed = m_failed || !length;
                item.evidence = std::move(evidence);
                draft.evidenceLength = 1 + memberLength(8, length.value_or(0));
            }
            m_items.append(std::move(draft));
        }
        FindingsEnvelope tail = m_envelope;
        tail.omitted = 0;
        const Result<QByteArray> tailText = writer().write(tailJson(tail));
        m_failed = m_failed || !tailText;
        m_tailLengthAtZero = tailText ? scalarCount(*tailText) : 0;
    }

    bool failed() const { return m_failed; }
    int droppedValues() const { return m_droppedValues; }
    qsizetype itemCount() const { return m_items.size(); }
    const FindingsEnvelope::Item& item(qsizetype i) const { return m_items.at(i).item; }
    FindingsEnvelope::Item& item(qsizetype i) { return m_items[i].item; }

    /// Keeps only the "bundle_id" entry of the item's evidence.
    void keepBundleIdOnly(qsizetype i)
    {
        DraftItem& draft = m_items[i];
        Evidence kept;
        if (const auto bundle = draft.item.evidence->constFind(u"bundle_id"_s);
            bundle != draft.item.evidence->cend()) {
            kept.insert(bundle.key(), bundle.value());
        }
        const std::optional<std::int64_t> length = evidenceLength(kept);
        m_failed = m_failed || !length;
        draft.item.evidence = std::move(kept);
        draft.evidenceLength = 1 + memberLength(8, length.value_or(0));
    }

    void remove(qsizetype i)
    {
        m_items.removeAt(i);
        ++m_envelope.omitted;
    }

    bool fits(std::int64_t budget) const { return length() <= budget; }

    std::int64_t length() const
    {
        // `{"findings":[`, the items and their commas, `],` and the tail without its "{", whose
        // omitted count is written in plain decimal.
        std::int64_t length =
            13 + 2 + m_tailLengthAtZero - 1 - 1 + decimalLength(m_envelope.omitted);
        for (const DraftItem& draft : m_items) {
            length += draft.length();
        }
        return length + std::max<qsizetype>(m_items.size() - 1, 0);
    }

    /// The envelope as it stands now.
    FindingsEnvelope envelope() const
    {
        FindingsEnvelope envelope = m_envelope;
        for (const DraftItem& draft : m_items) {
            envelope.findings.append(draft.item);
        }
        return envelope;
    }

private:
    FindingsEnvelope m_envelope;
    QList<DraftItem> m_items;
    std::int64_t m_tailLengthAtZero = 0;
    int m_droppedValues = 0;
    bool m_failed = false;
};

// Stages 1 to 7, each ending the moment the text fits.
void trim(Draft& draft, std::int64_t budget)
{
    const auto stage = [&draft](auto&& change) {
        for (qsizetype i = 0; i < draft.itemCount(); ++i) {
            change(draft.item(i));
        }
    };
    if (draft.fits(budget)) {
        return;
    }
    stage([](FindingsEnvelope::Item& item) { item.steps.reset(); });
    if (draft.fits(budget)) {
        return;
    }
    stage([](FindingsEnvelope::Item& item) {
        if (!isProtected(item.code)) {
            item.evidence.reset();
        }
    });
    if (draft.fits(budget)) {
        return;
    }
    stage([](FindingsEnvelope::Item& item) { item.explanation.reset(); });
    if (draft.fits(budget)) {
        return;
    }
    for (qsizetype i = draft.itemCount() - 1; i >= 0; --i) {
        if (draft.item(i).severity == FindingSeverity::info && !isProtected(draft.item(i).code)) {
            draft.remove(i);
        }
    }
    while (!draft.fits(budget) && draft.itemCount() > 0) {
        qsizetype last = draft.itemCount() - 1;
        while (last >= 0 && FindingsSerializer::pinnedCodes().contains(draft.item(last).code)) {
            --last;
        }
        if (last < 0) {
            break; // only pinned items remain
        }
        draft.remove(last);
    }
    if (!draft.fits(budget)) {
        for (qsizetype i = 0; i < draft.itemCount(); ++i) {
            if (draft.item(i).evidence) {
                draft.keepBundleIdOnly(i);
            }
        }
    }
    while (!draft.fits(budget) && draft.itemCount() > 0) {
        draft.remove(draft.itemCount() - 1);
    }
}

Result<FindingsEnvelope::Item> itemFromJson(const JsonObjectReader& object)
{
    FindingsEnvelope::Item item;
    const Result<QString> code = object.requiredString("code");
    if (!code) {
        return code.error();
    }
    item.code = *code;
    const Result<JsonValue> severityValue = object.requiredValue("severity");
    if (!severityValue) {
        return severityValue.error();
    }
    const Result<QString> severityText = severityValue->asString();
    if (!severityText) {
        return severityText.error();
    }
    const std::optional<FindingSeverity> severity = findingSeverityFromString(*severityText);
    if (!severity) {
        return severityValue->error(kJsonTypeError, u"unknown severity"_s);
    }
    item.severity = *severity;
    const Result<QString> title = object.requiredString("title");
    if (!title) {
        return title.error();
    }
    item.title = *title;
    const Result<std::optional<QString>> explanation = object.optionalString("explanation");
    if (!explanation) {
        return explanation.error();
    }
    item.explanation = *explanation;
    const Result<std::optional<JsonArrayReader>> steps = object.optionalArray("steps");
    if (!steps) {
        return steps.error();
    }
    if (*steps) {
        Result<QStringList> list = (*steps)->strings();
        if (!list) {
            return list.error();
        }
        item.steps = *list;
    }
    const Result<bool> needsHuman = object.requiredBool("needsHuman");
    if (!needsHuman) {
        return needsHuman.error();
    }
    item.needsHuman = *needsHuman;
    const Result<std::optional<JsonObjectReader>> evidence = object.optionalObject("evidence");
    if (!evidence) {
        return evidence.error();
    }
    if (*evidence) {
        Result<Evidence> decoded = evidenceFromJson((*evidence)->json());
        if (!decoded) {
            return decoded.error();
        }
        item.evidence = *decoded;
    }
    return item;
}

} // namespace

nlohmann::json toJson(const FindingsEnvelope::Item& item)
{
    int dropped = 0;
    nlohmann::json json = itemJson(item, dropped);
    if (dropped > 0) {
        serializerLog().notice("findings document: %1 evidence numbers that are not finite were "
                               "left out",
                               dropped);
    }
    return json;
}

nlohmann::json toJson(const FindingsEnvelope& envelope)
{
    nlohmann::json json = tailJson(envelope);
    nlohmann::json items = nlohmann::json::array();
    for (const FindingsEnvelope::Item& item : envelope.findings) {
        items.push_back(toJson(item));
    }
    json["findings"] = std::move(items);
    return json;
}

Result<FindingsEnvelope> findingsEnvelopeFromJson(const nlohmann::json& json)
{
    const Result<JsonObjectReader> root = JsonObjectReader::from(json);
    if (!root) {
        return root.error();
    }
    FindingsEnvelope envelope;
    const Result<QString> schema = root->requiredString("schema");
    if (!schema) {
        return schema.error();
    }
    envelope.schema = *schema;
    const Result<QString> generatedAt = root->requiredString("generatedAt");
    if (!generatedAt) {
        return generatedAt.error();
    }
    envelope.generatedAt = *generatedAt;

    const Result<JsonArrayReader> modules = root->requiredArray("modules");
    if (!modules) {
        return modules.error();
    }
    Result<QList<ModuleID>> moduleIds = moduleIDsFromJson(*modules);
    if (!moduleIds) {
        return moduleIds.error();
    }
    envelope.modules = *moduleIds;

    const Result<JsonArrayReader> findings = root->requiredArray("findings");
    if (!findings) {
        return findings.error();
    }
    Result<std::vector<FindingsEnvelope::Item>> items =
        findings->mapObjects<FindingsEnvelope::Item>(itemFromJson);
    if (!items) {
        return items.error();
    }
    envelope.findings = QList<FindingsEnvelope::Item>(items->begin(), items->end());

    const Result<qint64> omitted = root->requiredInt("omitted");
    if (!omitted) {
        return omitted.error();
    }
    envelope.omitted = *omitted;
    const Result<JsonObjectReader> redactions = root->requiredObject("redactions");
    if (!redactions) {
        return redactions.error();
    }
    Result<QMap<QString, qint64>> counts =
        redactions->mapValues<qint64>([](const JsonValue& value) { return value.asInt(); });
    if (!counts) {
        return counts.error();
    }
    for (auto it = counts->cbegin(); it != counts->cend(); ++it) {
        envelope.redactions.insert(it.key(), it.value());
    }
    return envelope;
}

namespace FindingsSerializer {

const QSet<QString>& pinnedCodes()
{
    static const QSet<QString> codes = {u"APP_LOGS_SHARED"_s};
    return codes;
}

const QSet<QString>& factCodes()
{
    static const QSet<QString> codes = {u"DISPLAYS_CONNECTED"_s, u"HARDWARE_SUMMARY"_s,
                                        u"DEVICE_LOOKUP"_s};
    return codes;
}

QString compact(const QList<Finding>& findings, const QList<ModuleID>& modules,
                const RedactionReport& redactions, const FindingCatalogue& catalogue,
                const QDateTime& generatedAt, std::int64_t budget)
{
    QList<Finding> sorted = findings;
    catalogue.sortByPriority(sorted);

    FindingsEnvelope envelope;
    envelope.schema = FindingsEnvelope::schemaId.toString();
    envelope.generatedAt = iso8601(generatedAt);
    const ModuleIDSet unique(modules.cbegin(), modules.cend());
    envelope.modules = QList<ModuleID>(unique.cbegin(), unique.cend());
    envelope.redactions = redactions.counts;

    Draft draft(std::move(envelope), sorted);
    if (draft.droppedValues() > 0) {
        serializerLog().notice("findings document: %1 evidence numbers that are not finite were "
                               "left out",
                               draft.droppedValues());
    }
    trim(draft, budget);
    const Result<QByteArray> text =
        draft.failed() ? Result<QByteArray>(Error{}) : writer().write(toJson(draft.envelope()));
    if (!text) {
        serializerLog().error("findings document could not be written");
        return u"{}"_s;
    }
    const std::int64_t written = scalarCount(*text);
    if (written != draft.length()) {
        // The measurements mirror the writer; a difference is a fault to mend. The trimming went
        // by the wrong length, so the text may be over its budget: nothing of it goes out.
        serializerLog().fault("findings document measured %1 scalars but wrote %2; it was withheld",
                              draft.length(), written);
        return u"{}"_s;
    }
    return QString::fromUtf8(*text);
}

Result<FindingsEnvelope> decode(const QByteArray& utf8)
{
    const Result<nlohmann::json> json = parseJson(utf8);
    if (!json) {
        return json.error();
    }
    return findingsEnvelopeFromJson(*json);
}

Result<FindingsEnvelope> decode(const QString& text)
{
    return decode(text.toUtf8());
}

} // namespace FindingsSerializer

} // namespace olvane
