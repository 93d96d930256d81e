// OlvaneAuthFailure and AuthResult: how the enrolment service's operations fail.
#pragma once

#include "app/platform/URLError.h"
#include "base/core/Result.h"

#include <QString>

#include <utility>
#include <variant>

namespace olvane {

/// Why an enrolment or device-report operation failed: the service's own error of the domain
/// "OlvaneAuth" (a code and one sentence), a failed transfer passed on unchanged, a body the JSON
/// writer refused, or the caller's cancellation.
class OlvaneAuthFailure
{
public:
    enum class Kind { olvaneAuth, network, encoding, cancelled };

    static constexpr const char* domain = "OlvaneAuth";

    /// An error of the domain "OlvaneAuth".
    static OlvaneAuthFailure auth(int code, QString description)
    {
        return OlvaneAuthFailure(Kind::olvaneAuth, code, std::move(description));
    }
    static OlvaneAuthFailure encoding(const Error& error)
    {
        return OlvaneAuthFailure(Kind::encoding, 0, error.message);
    }
    static OlvaneAuthFailure cancelled()
    {
        return OlvaneAuthFailure(Kind::cancelled, 0, QStringLiteral("cancelled"));
    }
    OlvaneAuthFailure(URLError error)
        : m_kind(Kind::network)
        , m_code(error.value())
        , m_description(error.description)
        , m_network(std::move(error))
    {}

    Kind kind() const { return m_kind; }
    bool isAuth() const { return m_kind == Kind::olvaneAuth; }
    bool isAuth(int code) const { return m_kind == Kind::olvaneAuth && m_code == code; }
    /// The "OlvaneAuth" code (an HTTP status, a secret-store status or 1 to 5), or the URL error's
    /// code for a failed transfer.
    int code() const { return m_code; }
    /// The one sentence that describes the failure; never holds a token.
    const QString& description() const { return m_description; }
    /// Valid for Kind::network only.
    const URLError& network() const { return m_network; }

    friend bool operator==(const OlvaneAuthFailure&, const OlvaneAuthFailure&) = default;

private:
    OlvaneAuthFailure(Kind kind, int code, QString description)
        : m_kind(kind)
        , m_code(code)
        , m_description(std::move(description))
    {}

    Kind m_kind;
    int m_code;
    QString m_description;
    URLError m_network;
};

/// A value or the OlvaneAuthFailure that prevented it.
template <typename T>
class [[nodiscard]] AuthResult
{
public:
    AuthResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    AuthResult(OlvaneAuthFailure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {}
    AuthResult(URLError error)
        : AuthResult(OlvaneAuthFailure(std::move(error)))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const OlvaneAuthFailure& failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, OlvaneAuthFailure> m_state;
};

/// Success without a value.
struct AuthDone
{
    friend bool operator==(const AuthDone&, const AuthDone&) = default;
};

/// Whether a failed device report is worth another attempt: an "OlvaneAuth" error with the
/// status 408, 429 or 500 to 599, or a transient network error. 401 and 403 never are.
bool isRetryableReportError(const OlvaneAuthFailure& failure);

/// The numeric status under which a secret-store error is reported, as keychain statuses are.
int secretStoreStatus(const Error& error);

} // namespace olvane
