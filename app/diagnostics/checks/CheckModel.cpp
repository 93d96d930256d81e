// The check model: identifiers, evidence values, results and their JSON forms.
#include "app/diagnostics/checks/CheckModel.h"

#include "base/core/EnumNames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Position is meaning here: allModuleIDs casts an index to a ModuleID, and moduleLess indexes the
// table by enumerator. The names must therefore follow the enum's order without gaps. They are
// also the stored JSON form, so changing one makes older documents fail to decode.
constexpr std::array kModuleNames = {u"network",      u"print",   u"audio",   u"bluetooth",
                                     u"process",      u"log",     u"storage", u"system",
                                     u"notification", u"display", u"hardware"};
constexpr std::array kRiskNames = {u"readOnly", u"changesSystem"};
// Goes through the same enum helpers as the module names, so a new status needs its name at the
// matching place. The names are written to JSON as "status".
constexpr std::array kStatusNames = {u"pass", u"warn", u"fail", u"unknown", u"skipped"};

// Passes the length explicitly, so a zero character inside a JSON string does not cut the text
// short.
QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string toUtf8(const QString& s)
{
    return s.toStdString();
}

// Gives the errors raised directly in this part of the model one common code, so only the message
// tells them apart.
Error decodeError(const QString& message)
{
    return Error{u"decoding"_s, message};
}

} // namespace

QString toString(ModuleID id)
{
    return enumName(kModuleNames, id);
}

std::optional<ModuleID> moduleIDFromString(const QString& raw)
{
    return enumFromName<ModuleID>(kModuleNames, raw);
}

// Derived from the name table, so a module added to the table appears here without further work.
// The list is built once and follows the table's order, not the alphabetical order of moduleLess.
const QList<ModuleID>& allModuleIDs()
{
    static const QList<ModuleID> all = [] {
        QList<ModuleID> ids;
        for (std::size_t i = 0; i < kModuleNames.size(); ++i) {
            ids.append(static_cast<ModuleID>(i));
        }
        return ids;
    }();
    return all;
}

// Orders by name, not by enum value: audio comes before network, although network is first in the
// table. The value must be a real enumerator, since the table is indexed without a range check.
bool moduleLess(ModuleID a, ModuleID b)
{
    return QStringView(kModuleNames[std::size_t(a)]) < QStringView(kModuleNames[std::size_t(b)]);
}

nlohmann::json toJson(const QList<ModuleID>& modules)
{
    auto array = nlohmann::json::array();
    for (const auto id : modules) {
        array.push_back(toString(id).toStdString());
    }
    return array;
}

// Has the signature that JsonArrayReader::map expects, which is how moduleIDsFromJson applies it
// to each element.
Result<ModuleID> moduleIDFromJson(const JsonValue& value)
{
    auto name = value.asString();
    if (!name) {
        return name.error();
    }
    const auto id = moduleIDFromString(*name);
    if (!id) {
        return value.error(kJsonTypeError, u"unknown module"_s);
    }
    return *id;
}

// All or nothing: one element that is not a string or not a known module fails the list. An empty
// array succeeds with an empty list, which recheckModules in the finding catalogue relies on.
Result<QList<ModuleID>> moduleIDsFromJson(const JsonArrayReader& array)
{
    auto ids = array.map<ModuleID>(moduleIDFromJson);
    if (!ids) {
        return ids.error();
    }
    return QList<ModuleID>(ids->begin(), ids->end());
}

QString toString(CheckRisk risk)
{
    return enumName(kRiskNames, risk);
}

std::optional<CheckRisk> checkRiskFromString(const QString& raw)
{
    return enumFromName<CheckRisk>(kRiskNames, raw);
}

QString toString(CheckStatus status)
{
    return enumName(kStatusNames, status);
}

std::optional<CheckStatus> checkStatusFromString(const QString& raw)
{
    return enumFromName<CheckStatus>(kStatusNames, raw);
}

// ---- EvidenceValue ---------------------------------------------------------------------------

std::optional<QString> EvidenceValue::stringValue() const
{
    // No conversion takes place: a number or a bool gives nothing here. Use displayString to get
    // text for any kind of value.
    if (const auto* s = std::get_if<QString>(&m_value)) {
        return *s;
    }
    return std::nullopt;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN, infinities and values outside the
// 64-bit range give nothing. That test has to come before the cast, because converting a double
// that does not fit is undefined behaviour.
std::optional<std::int64_t> roundedWhole(double value)
{
    const double r = std::round(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(r);
}

std::optional<std::int64_t> EvidenceValue::intValue() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&m_value)) {
        // Drops the fraction towards zero, unlike roundedWhole: 2.9 gives 2 and -2.9 gives -2.
        // Strings and bools are not converted.
        const double t = std::trunc(*d);
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(t);
    }
    return std::nullopt;
}

// Accepts integers as well, so a reader need not care which of the two was stored. Integers beyond
// 2^53 in size may lose their last digits in the conversion.
std::optional<double> EvidenceValue::doubleValue() const
{
    if (const auto* d = std::get_if<double>(&m_value)) {
        return *d;
    }
    if (const auto* i = std::get_if<std::int64_t>(&m_value)) {
        return static_cast<double>(*i);
    }
    return std::nullopt;
}

// Only a stored bool counts; the integers 0 and 1 are not taken as false and true.
std::optional<bool> EvidenceValue::boolValue() const
{
    if (const auto* b = std::get_if<bool>(&m_value)) {
        return *b;
    }
    return std::nullopt;
}

QString EvidenceValue::displayString() const
{
    return std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>) {
                return v;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<V, double>) {
                // Rounds as printf does in the C locale (an exact binary half to even: 0.125
                // gives 0.12) whatever locale the application set: never a decimal comma.
                char buffer[64];
                const auto written =
                    std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
                return QString::fromLatin1(buffer, written.ptr - buffer);
            } else {
                // The remaining case is bool, shown as a fixed English word. A new alternative in
                // the variant would also land in this branch and needs one of its own.
                return v ? u"true"_s : u"false"_s;
            }
        },
        m_value);
}

// Values of different kinds are never equal, as the variant compares the held alternative first:
// the integer 1 differs from the double 1.0.
bool operator==(const EvidenceValue& a, const EvidenceValue& b)
{
    // std::variant's == compares doubles with ==, so NaN != NaN and 0.0 == -0.0, as wanted.
    return a.m_value == b.m_value;
}

// Nothing is returned for a missing key, so callers can tell it from a stored value. The three
// typed helpers below build on this one.
std::optional<EvidenceValue> evidenceAt(const Evidence& evidence, const QString& key)
{
    const auto it = evidence.constFind(key);
    if (it == evidence.cend()) {
        return std::nullopt;
    }
    return *it;
}

// A missing key and a value of an unsuitable kind both give nothing. The conversion is that of
// intValue, so a stored 12.7 is returned as 12.
std::optional<std::int64_t> evidenceInt(const Evidence& evidence, const QString& key)
{
    const std::optional<EvidenceValue> value = evidenceAt(evidence, key);
    return value ? value->intValue() : std::nullopt;
}

std::optional<bool> evidenceBool(const Evidence& evidence, const QString& key)
{
    const std::optional<EvidenceValue> value = evidenceAt(evidence, key);
    return value ? value->boolValue() : std::nullopt;
}

std::optional<QString> evidenceString(const Evidence& evidence, const QString& key)
{
    const std::optional<EvidenceValue> value = evidenceAt(evidence, key);
    return value ? value->stringValue() : std::nullopt;
}

// Doubles are written with at most two decimals, so writing is not lossless: 3.14159 becomes 3.14.
// Halves go up in size here, so 0.125 is written as 0.13 although displayString shows 0.12.
nlohmann::json toJson(const EvidenceValue& value)
{
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>) {
                return toUtf8(v);
            } else if constexpr (std::is_same_v<V, double>) {
                // std::round rounds halves away from zero. A value too large to scale has no
                // hundredths to round and is written as it is.
                const double hundredths = std::round(v * 100.0) / 100.0;
                return std::isfinite(hundredths) ? hundredths : v;
            } else {
                return v;
            }
        },
        value.payload());
}

// The kind may change on the way through JSON: a double 2.0 is read back as the integer 2. Use
// doubleValue for a measured quantity, as it accepts both. Null, arrays and objects end in the
// error at the bottom.
Result<EvidenceValue> evidenceValueFromJson(const nlohmann::json& json)
{
    if (json.is_boolean()) {
        return EvidenceValue(json.get<bool>());
    }
    // A whole number is an integer however it is written, as the writer writes one.
    if (const std::optional<qint64> whole = wholeNumber(json)) {
        return EvidenceValue(std::int64_t(*whole));
    }
    if (json.is_number()) {
        return EvidenceValue(json.get<double>());
    }
    if (json.is_string()) {
        return EvidenceValue(fromUtf8(json.get<std::string>()));
    }
    return decodeError(u"expected a string evidence value"_s);
}

nlohmann::json toJson(const Evidence& evidence)
{
    // Starting from an explicit object makes empty evidence {} and not null, which
    // evidenceFromJson would reject.
    auto object = nlohmann::json::object();
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        object[toUtf8(it.key())] = toJson(it.value());
    }
    return object;
}

Result<Evidence> evidenceFromJson(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return decodeError(u"evidence: expected an object"_s);
    }
    Evidence evidence;
    for (const auto& [key, raw] : json.items()) {
        auto value = evidenceValueFromJson(raw);
        if (!value) {
            // The inner error does not know its key, so it is added here, as in "evidence.speed:
            // expected a string evidence value". One bad member fails the whole map.
            return decodeError(u"evidence."_s + fromUtf8(key) + u": "_s + value.error().message);
        }
        evidence.insert(fromUtf8(key), *value);
    }
    return evidence;
}

// ---- Outcomes and results ----------------------------------------------------------------------

DiagnosticCheck DiagnosticCheck::readOnly(QString id, ModuleID module, Duration timeout,
                                          QList<QString> dependsOn, QString summary, Body body)
{
    // The values are positional and must follow the member order of DiagnosticCheck. The risk is
    // fixed here, so a check that changes the system must not be built through this function.
    return DiagnosticCheck{
        std::move(id),      module,         CheckRisk::readOnly, timeout, std::move(dependsOn),
        std::move(summary), std::move(body)};
}

CheckOutcome CheckOutcome::skipped(QString reason)
{
    return CheckOutcome(CheckStatus::skipped, {}, std::move(reason));
}

nlohmann::json toJson(const CheckResult& result)
{
    nlohmann::json json = {
        {"checkId", toUtf8(result.checkId)},         {"module", toUtf8(toString(result.module))},
        {"status", toUtf8(toString(result.status))}, {"evidence", toJson(result.evidence)},
        {"durationMs", result.durationMs},           {"timedOut", result.timedOut},
    };
    // An unset detail leaves the key out, while a detail that is set but empty is written as "".
    // Both read back as they were.
    if (result.detail) {
        json["detail"] = toUtf8(*result.detail);
    }
    return json;
}

// Strict apart from "detail", which may be absent. It stops at the first bad key and ignores keys
// it does not know.
Result<CheckResult> checkResultFromJson(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return decodeError(u"check result: expected an object"_s);
    }
    // Returns a pointer into the document, without copying. It is valid only as long as json is
    // alive and unchanged, which holds for this call.
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    auto requiredString = [&](const char* key) -> std::optional<QString> {
        const auto* v = member(key);
        if (!v || !v->is_string()) {
            return std::nullopt;
        }
        return fromUtf8(v->get<std::string>());
    };
    // One message serves several causes: a missing key, a wrong type and, for module and status, a
    // name that is not in the table.
    auto missing = [](const char* key) {
        return decodeError(u"check result: \""_s + QString::fromUtf8(key) +
                           u"\" is missing or has the wrong type"_s);
    };

    CheckResult result;
    const auto checkId = requiredString("checkId");
    if (!checkId) {
        return missing("checkId");
    }
    result.checkId = *checkId;
    const auto module = requiredString("module");
    const auto moduleId = module ? moduleIDFromString(*module) : std::nullopt;
    if (!moduleId) {
        return missing("module");
    }
    result.module = *moduleId;
    const auto status = requiredString("status");
    const auto statusValue = status ? checkStatusFromString(*status) : std::nullopt;
    if (!statusValue) {
        return missing("status");
    }
    result.status = *statusValue;
    const auto* evidence = member("evidence");
    if (!evidence) {
        return missing("evidence");
    }
    auto decodedEvidence = evidenceFromJson(*evidence);
    if (!decodedEvidence) {
        return decodedEvidence.error();
    }
    result.evidence = *decodedEvidence;
    // Null counts as absent for this key alone. A null "evidence", by contrast, fails in
    // evidenceFromJson because it is not an object.
    if (const auto* detail = member("detail"); detail && !detail->is_null()) {
        if (!detail->is_string()) {
            return missing("detail");
        }
        result.detail = fromUtf8(detail->get<std::string>());
    }
    const auto* duration = member("durationMs");
    const std::optional<qint64> durationMs = duration ? wholeNumber(*duration) : std::nullopt;
    if (!durationMs) {
        return missing("durationMs");
    }
    result.durationMs = *durationMs;
    const auto* timedOut = member("timedOut");
    if (!timedOut || !timedOut->is_boolean()) {
        return missing("timedOut");
    }
    result.timedOut = timedOut->get<bool>();
    return result;
}

// Goes through insert, so if two results share a check id the later one in the list replaces the
// earlier.
CheckResults::CheckResults(const QList<CheckResult>& results)
{
    for (const auto& r : results) {
        insert(r);
    }
}

std::optional<CheckResult> CheckResults::operator[](const QString& checkId) const
{
    if (const auto* r = find(checkId)) {
        return *r;
    }
    return std::nullopt;
}

// The pointer refers to the stored result and must not be kept across an insert. operator[]
// returns a copy for callers that hold on to it.
const CheckResult* CheckResults::find(const QString& checkId) const
{
    auto it = m_byId.constFind(checkId);
    return it == m_byId.cend() ? nullptr : &*it;
}

// Nothing means that no result is stored for the check, which is different from a stored result
// whose status is CheckStatus::unknown.
std::optional<CheckStatus> CheckResults::status(const QString& checkId) const
{
    if (const auto* r = find(checkId)) {
        return r->status;
    }
    return std::nullopt;
}

// A missing check and a missing key give the same answer. Use find or status if the difference
// matters.
std::optional<EvidenceValue> CheckResults::evidence(const QString& checkId,
                                                    const QString& key) const
{
    if (const auto* r = find(checkId)) {
        auto it = r->evidence.constFind(key);
        if (it != r->evidence.cend()) {
            return *it;
        }
    }
    return std::nullopt;
}

// An empty optional equals no status, so a check without a result has neither passed nor failed.
// The same goes for warn, unknown and skipped: !passed() does not mean failed().
bool CheckResults::passed(const QString& checkId) const
{
    return status(checkId) == CheckStatus::pass;
}

bool CheckResults::failed(const QString& checkId) const
{
    return status(checkId) == CheckStatus::fail;
}

void CheckResults::insert(CheckResult result)
{
    // The id is copied out first, because the result is moved from in the next call and its own
    // checkId should not be read as the key there.
    const QString id = result.checkId;
    m_byId.insert(id, std::move(result));
}

QList<CheckResult> CheckResults::all() const
{
    QList<CheckResult> list = m_byId.values();
    // QString's operator< compares UTF-16 code units; check ids are ASCII, so this is code point
    // order.
    std::sort(list.begin(), list.end(),
              [](const CheckResult& a, const CheckResult& b) { return a.checkId < b.checkId; });
    return list;
}

std::optional<CheckOutcome> CheckContext::require(std::initializer_list<QString> checkIds) const
{
    return require(QList<QString>(checkIds));
}

// Meant to be called at the start of a check: nothing means go on, an outcome is to be returned as
// it is. The first unmet id in the list is the one named, so put the most basic requirement first.
std::optional<CheckOutcome> CheckContext::require(const QList<QString>& checkIds) const
{
    for (const auto& id : checkIds) {
        const auto s = results.status(id);
        // A warning is good enough to go on. A check with no result compares unequal to both
        // values and so counts as unmet: if net.ip passed and net.gateway has not run, the reason
        // is "needs net.gateway".
        if (s != CheckStatus::pass && s != CheckStatus::warn) {
            return CheckOutcome::skipped(u"needs "_s + id);
        }
    }
    return std::nullopt;
}

} // namespace olvane
