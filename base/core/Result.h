// Result<T>: a value or an Error, for operations that can fail below the user.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace olvane {

/// A failure that stays below the user: a stable code for callers, a message for logs.
struct Error
{
    QString code;
    QString message;

    friend bool operator==(const Error&, const Error&) = default;
};

// Holds one of two alternatives, and the variant index tells which: 0 is the value, 1 is the
// error. Both constructors are implicit, so a function can simply return a T or an Error.
template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {}

    static Result failure(QString code, QString message)
    {
        return Result(Error{std::move(code), std::move(message)});
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Call these only when ok() is true: on a failure std::get throws std::bad_variant_access. The
    // rvalue overload lets a caller move the value out of a temporary Result.
    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // Throws std::bad_variant_access on a success, as index 1 is not held then.
    const Error& error() const { return std::get<1>(m_state); }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }
    std::optional<T> toOptional() const& { return ok() ? std::optional<T>(value()) : std::nullopt; }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {}

    static Result failure(QString code, QString message)
    {
        return Result(Error{std::move(code), std::move(message)});
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // Precondition: ok() is false. The dereference is unchecked, unlike std::get in the general
    // template.
    const Error& error() const { return *m_error; }

private:
    // Empty means success, so a default-constructed Result<void> is ok.
    std::optional<Error> m_error;
};

} // namespace olvane
