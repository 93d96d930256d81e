// The value types in which the diagnostics engine describes a check and its result.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/core/Result.h"
#include "base/json/JsonReader.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <variant>

namespace olvane {

// ---- ModuleID --------------------------------------------------------------------------------

/// The eleven diagnostic areas, in declaration order. Compared by raw value, not declaration order.
enum class ModuleID {
    network,
    print,
    audio,
    bluetooth,
    process,
    log,
    storage,
    system,
    notification,
    display,
    hardware
};

QString toString(ModuleID id);
std::optional<ModuleID> moduleIDFromString(const QString& raw);
const QList<ModuleID>& allModuleIDs();
/// Ascending by raw value: audio, bluetooth, display, hardware, log, network, ...
bool moduleLess(ModuleID a, ModuleID b);
struct ModuleIDLess
{
    bool operator()(ModuleID a, ModuleID b) const { return moduleLess(a, b); }
};
using ModuleIDSet = std::set<ModuleID, ModuleIDLess>;

/// Raw names in list order.
nlohmann::json toJson(const QList<ModuleID>& modules);
/// A raw name; any other string, or another type, fails with the value's path.
Result<ModuleID> moduleIDFromJson(const JsonValue& value);
Result<QList<ModuleID>> moduleIDsFromJson(const JsonArrayReader& array);

// ---- CheckRisk and CheckStatus ---------------------------------------------------------------

enum class CheckRisk { readOnly, changesSystem };
QString toString(CheckRisk risk);
std::optional<CheckRisk> checkRiskFromString(const QString& raw);
using CheckRiskSet = std::set<CheckRisk>;

enum class CheckStatus { pass, warn, fail, unknown, skipped };
QString toString(CheckStatus status);
std::optional<CheckStatus> checkStatusFromString(const QString& raw);

// ---- EvidenceValue ---------------------------------------------------------------------------

/// `value` rounded half away from zero; nothing when it is NaN, infinite or outside 64 bits.
std::optional<std::int64_t> roundedWhole(double value);

/// One typed evidence value. An int never equals a double; NaN equals nothing.
class EvidenceValue
{
public:
    using Payload = std::variant<QString, std::int64_t, double, bool>;

    // No default value: a key that is not there must read as missing, never as "".
    EvidenceValue() = delete;
    EvidenceValue(QString s)
        : m_value(std::move(s))
    {}
    EvidenceValue(const char16_t* s)
        : m_value(QString::fromUtf16(s))
    {}
    EvidenceValue(std::int64_t i)
        : m_value(i)
    {}
    EvidenceValue(int i)
        : m_value(std::int64_t(i))
    {}
    EvidenceValue(double d)
        : m_value(d)
    {}
    EvidenceValue(bool b)
        : m_value(b)
    {}
    // A narrow string literal would otherwise become a bool.
    EvidenceValue(const char*) = delete;

    const Payload& payload() const { return m_value; }
    bool isString() const { return std::holds_alternative<QString>(m_value); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isDouble() const { return std::holds_alternative<double>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }

    std::optional<QString> stringValue() const;
    /// For a double: truncated toward zero; nothing when not finite or outside the 64-bit range.
    std::optional<std::int64_t> intValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    /// As people read it: doubles with "%.2f", booleans as "true"/"false".
    QString displayString() const;

    friend bool operator==(const EvidenceValue& a, const EvidenceValue& b);

private:
    Payload m_value;
};

using Evidence = QMap<QString, EvidenceValue>;

/// The value under `key`; nothing when the key is missing.
std::optional<EvidenceValue> evidenceAt(const Evidence& evidence, const QString& key);
/// The value under `key` read as EvidenceValue reads it; nothing when missing or of another type.
std::optional<std::int64_t> evidenceInt(const Evidence& evidence, const QString& key);
std::optional<bool> evidenceBool(const Evidence& evidence, const QString& key);
std::optional<QString> evidenceString(const Evidence& evidence, const QString& key);

/// The bare JSON value; doubles rounded to two places, halves away from zero.
nlohmann::json toJson(const EvidenceValue& value);
/// Bool, then integer, then other number, then string; null, objects and arrays fail.
Result<EvidenceValue> evidenceValueFromJson(const nlohmann::json& json);
nlohmann::json toJson(const Evidence& evidence);
Result<Evidence> evidenceFromJson(const nlohmann::json& json);

// ---- Checks, outcomes and results ------------------------------------------------------------

class CheckResults;

struct CheckOutcome
{
    CheckStatus status = CheckStatus::unknown;
    Evidence evidence;
    std::optional<QString> detail;

    CheckOutcome() = default;
    CheckOutcome(CheckStatus s, Evidence e = {}, std::optional<QString> d = std::nullopt)
        : status(s)
        , evidence(std::move(e))
        , detail(std::move(d))
    {}

    /// Status skipped, no evidence, the reason as detail.
    static CheckOutcome skipped(QString reason);

    friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

struct CheckResult
{
    QString checkId;
    ModuleID module = ModuleID::network;
    CheckStatus status = CheckStatus::unknown;
    Evidence evidence;
    std::optional<QString> detail;
    std::int64_t durationMs = 0;
    bool timedOut = false;

    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

nlohmann::json toJson(const CheckResult& result);
Result<CheckResult> checkResultFromJson(const nlohmann::json& json);

/// The results of one run, keyed by check id; at most one result per id.
class CheckResults
{
public:
    CheckResults() = default;
    /// Later results replace earlier ones with the same id.
    explicit CheckResults(const QList<CheckResult>& results);

    const QHash<QString, CheckResult>& byId() const { return m_byId; }
    std::optional<CheckResult> operator[](const QString& checkId) const;
    const CheckResult* find(const QString& checkId) const;
    bool contains(const QString& checkId) const { return m_byId.contains(checkId); }
    std::optional<CheckStatus> status(const QString& checkId) const;
    std::optional<EvidenceValue> evidence(const QString& checkId, const QString& key) const;
    bool passed(const QString& checkId) const;
    bool failed(const QString& checkId) const;
    void insert(CheckResult result);
    /// Ordered by check id in plain string order.
    QList<CheckResult> all() const;
    qsizetype size() const { return m_byId.size(); }
    bool isEmpty() const { return m_byId.isEmpty(); }

    friend bool operator==(const CheckResults&, const CheckResults&) = default;

private:
    QHash<QString, CheckResult> m_byId;
};

/// What a running body sees: the results collected before its wave, and its cancellation.
struct CheckContext
{
    CheckResults results;
    /// Cancelled when the body should stop: its time limit passed or its run was cancelled.
    CancellationToken cancellation;

    explicit CheckContext(CheckResults r, CancellationToken c = {})
        : results(std::move(r))
        , cancellation(std::move(c))
    {}

    /// Nothing when every named check passed or warned; else the skipped outcome naming the first
    /// that did not ("needs <id>").
    std::optional<CheckOutcome> require(std::initializer_list<QString> checkIds) const;
    std::optional<CheckOutcome> require(const QList<QString>& checkIds) const;
};

/// One read-only check. The body never fails; whatever goes wrong is its outcome.
/// A check's time limit. It has no default: a check left without one would time out at once.
class CheckTimeout
{
public:
    template <typename Rep, typename Period>
    constexpr CheckTimeout(std::chrono::duration<Rep, Period> limit)
        : m_limit(limit)
    {}

    constexpr operator Duration() const { return m_limit; }

    friend constexpr bool operator==(const CheckTimeout&, const CheckTimeout&) = default;

private:
    Duration m_limit;
};

struct DiagnosticCheck
{
    using Body = std::function<QCoro::Task<CheckOutcome>(CheckContext)>;

    QString id;
    ModuleID module = ModuleID::network;
    CheckRisk risk = CheckRisk::readOnly;
    CheckTimeout timeout;
    QList<QString> dependsOn;
    QString summary;
    Body body;

    /// A check that only reads the computer's state.
    static DiagnosticCheck readOnly(QString id, ModuleID module, Duration timeout,
                                    QList<QString> dependsOn, QString summary, Body body);
};

struct CheckProgress
{
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::optional<QString> lastCheckId;

    friend bool operator==(const CheckProgress&, const CheckProgress&) = default;
};

} // namespace olvane
