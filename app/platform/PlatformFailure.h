// PlatformFailure and PlatformResult: what a platform call ends with when it does not succeed.
#pragma once

#include "app/platform/PlatformAPIError.h"
#include "app/platform/URLError.h"
#include "base/core/Result.h"
#include "base/log/Logger.h"

#include <QString>

#include <utility>
#include <variant>

namespace olvane {

/// Why a platform call failed, keeping apart what callers tell apart: the client's own error, a
/// failed transfer, the sign-in service's error (passed on unchanged), a body the JSON writer
/// refused, and a bundle upload the platform did not accept.
class PlatformFailure
{
public:
    enum class Kind {
        platform,
        network,
        signIn,
        encoding,
        uploadFailed,
    };

    PlatformFailure(PlatformAPIError error)
        : m_kind(Kind::platform)
        , m_platform(std::move(error))
    {}
    PlatformFailure(URLError error)
        : m_kind(Kind::network)
        , m_network(std::move(error))
    {}
    static PlatformFailure signIn(Error error) { return {Kind::signIn, std::move(error)}; }
    static PlatformFailure encoding(Error error) { return {Kind::encoding, std::move(error)}; }
    /// The log-bundle error `uploadFailed`: the upload was answered, but not with 200 to 299.
    static PlatformFailure uploadFailed(int status)
    {
        return {Kind::uploadFailed, Error{QStringLiteral("uploadFailed"),
                                          QStringLiteral("HTTP ") + QString::number(status)}};
    }

    Kind kind() const { return m_kind; }
    bool isPlatform() const { return m_kind == Kind::platform; }
    bool isNetwork() const { return m_kind == Kind::network; }
    bool isPlatform(PlatformAPIError::Kind kind) const
    {
        return m_kind == Kind::platform && m_platform.kind == kind;
    }
    bool isNetwork(URLError::Code code) const
    {
        return m_kind == Kind::network && m_network.code == code;
    }

    /// Valid for Kind::platform only.
    const PlatformAPIError& platform() const { return m_platform; }
    /// Valid for Kind::network only.
    const URLError& network() const { return m_network; }
    /// The sign-in service's, the writer's or the upload's error, for the other kinds.
    const Error& other() const { return m_other; }

    /// The sentence for the person: the client's texts, or the wrapped error's message.
    QString userText() const;
    /// One line for logs: the kind and the code, never a token or a body.
    QString logText() const;
    /// The sentence for logs: public when it is the client's own words, private when the
    /// platform wrote it.
    LogArg logDescription() const;

    friend bool operator==(const PlatformFailure&, const PlatformFailure&) = default;

private:
    PlatformFailure(Kind kind, Error other)
        : m_kind(kind)
        , m_other(std::move(other))
    {}

    Kind m_kind;
    PlatformAPIError m_platform;
    URLError m_network;
    Error m_other;
};

/// A value or the PlatformFailure that prevented it.
template <typename T>
class [[nodiscard]] PlatformResult
{
public:
    PlatformResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    PlatformResult(PlatformFailure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {}
    PlatformResult(PlatformAPIError error)
        : PlatformResult(PlatformFailure(std::move(error)))
    {}
    PlatformResult(URLError error)
        : PlatformResult(PlatformFailure(std::move(error)))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    const PlatformFailure& failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, PlatformFailure> m_state;
};

/// Success without a value (the bundle upload).
struct PlatformDone
{
    friend bool operator==(const PlatformDone&, const PlatformDone&) = default;
};

/// True exactly for the URL-loading errors that mean the computer has no usable connection.
/// Cancellation, HTTP statuses turned into errors, decoding errors and errors of other kinds that
/// wrap a URL error are not offline errors.
bool isOfflineError(const PlatformFailure& failure);

/// True for the URL-loading errors that a short retry may get past (a dropped or slow connection,
/// a host not found, a bad or unavailable server answer).
bool isTransientNetworkError(const PlatformFailure& failure);

} // namespace olvane
