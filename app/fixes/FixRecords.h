// The platform's compliance-fix records: fix offers, fix requests, their status and failure, the
// steps of a guided fix, and the one error of the fix operations.
#pragma once

#include "app/platform/PlatformDecoder.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace olvane {

/// Where a fix request stands. Raw values are the wire words.
enum class FixStatus {
    requested,
    sent,
    running,
    script_done,
    verified,
    failed,
    pending_reboot,
    deferred,
    unknown,
};

QString toString(FixStatus status);
/// The case whose wire word matches exactly; nothing for any other word ("unknown" included only
/// as its own word).
std::optional<FixStatus> fixStatusFromString(const QString& raw);
/// Verified, failed, pending_reboot and deferred: nothing more to follow.
bool isSettled(FixStatus status);
/// pending_reboot and deferred.
bool awaitsRestart(FixStatus status);

struct FixGuide
{
    std::optional<QString> settings_url;
    QStringList steps;

    friend bool operator==(const FixGuide&, const FixGuide&) = default;
};

struct FixFailure
{
    QString code;
    std::optional<QString> message;
    /// Keys the failure sentences of the compliance catalogue.
    std::optional<QString> reason;

    friend bool operator==(const FixFailure&, const FixFailure&) = default;
};

struct FixRequest
{
    QString request_id;
    QString device_id;
    QString fix_id;
    QString control_id;
    std::optional<QString> origin;
    FixStatus status = FixStatus::unknown;
    bool requires_reboot = false;
    std::optional<QDateTime> requested_at;
    std::optional<QDateTime> updated_at;
    std::optional<FixFailure> failure;
    std::optional<double> poll_after_seconds;

    friend bool operator==(const FixRequest&, const FixRequest&) = default;
};

/// One fix the platform offers for one control; identified by `fix_id`.
struct ComplianceFix
{
    QString fix_id;
    QString control_id;
    QString os;
    bool requires_reboot = false;
    bool needs_user = false;
    QString user_summary;
    std::optional<FixGuide> guide;
    /// "auto_fix" or "self_serve"; any other word is kept as received.
    QString mode;
    QString control_status;
    std::optional<FixRequest> open_request;

    const QString& id() const { return fix_id; }

    friend bool operator==(const ComplianceFix&, const ComplianceFix&) = default;
};

struct ComplianceFixList
{
    QString device_id;
    std::optional<QString> catalogue_version;
    std::vector<ComplianceFix> fixes;

    friend bool operator==(const ComplianceFixList&, const ComplianceFixList&) = default;
};

/// The error every fix operation fails with.
struct FixAPIError
{
    /// The reply's HTTP status; 0 without one; 401 also when no sign-in was at hand.
    int status = 0;
    QString code;
    std::optional<double> retryAfter;

    friend bool operator==(const FixAPIError&, const FixAPIError&) = default;
};

/// The operation was cancelled by its caller.
struct FixCancelled
{
    friend bool operator==(const FixCancelled&, const FixCancelled&) = default;
};

/// A fix operation's record, or why it failed.
template <typename T>
class [[nodiscard]] FixResult
{
public:
    /// No answer at all, as when the caller cancelled.
    FixResult()
        : m_state(std::in_place_index<2>, FixCancelled{})
    {}
    FixResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    FixResult(FixAPIError error)
        : m_state(std::in_place_index<1>, std::move(error))
    {}
    FixResult(FixCancelled cancelled)
        : m_state(std::in_place_index<2>, cancelled)
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    bool isCancelled() const { return m_state.index() == 2; }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    /// The fix error, when the failure is one.
    const FixAPIError* error() const { return std::get_if<1>(&m_state); }

private:
    std::variant<T, FixAPIError, FixCancelled> m_state;
};

/// A description of the error for console lines.
QString describe(const FixAPIError& error);

// Strict decoding (the platform's date rule; unknown members ignored). Only `status` is lenient:
// an unknown word reads as `unknown`, a value that is not text fails.
Result<FixStatus> decodePlatformValue(const JsonValue& value, std::type_identity<FixStatus>);
Result<FixGuide> decodePlatformValue(const JsonValue& value, std::type_identity<FixGuide>);
Result<FixFailure> decodePlatformValue(const JsonValue& value, std::type_identity<FixFailure>);
Result<FixRequest> decodePlatformValue(const JsonValue& value, std::type_identity<FixRequest>);
Result<ComplianceFix> decodePlatformValue(const JsonValue& value,
                                          std::type_identity<ComplianceFix>);
Result<ComplianceFixList> decodePlatformValue(const JsonValue& value,
                                              std::type_identity<ComplianceFixList>);

// The same keys; optional members only when present; dates in the internet form with "Z".
nlohmann::json toJson(const FixGuide& guide);
nlohmann::json toJson(const FixFailure& failure);
nlohmann::json toJson(const FixRequest& request);
nlohmann::json toJson(const ComplianceFix& fix);
nlohmann::json toJson(const ComplianceFixList& list);

} // namespace olvane
