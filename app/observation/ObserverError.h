// ObserverError: the error of every device capability and observer, carried inside olvane::Error.
#pragma once

#include "base/core/Result.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace olvane {

/// The code of the error an operation fails with when its caller was cancelled.
inline constexpr QStringView kCancelledErrorCode = u"cancelled";

/// What went wrong in a capability or an observer. Capabilities return it as an `Error` (see
/// `toError`) so that it travels in an ordinary `Result`; `from` reads it back.
struct ObserverError
{
    enum class Kind {
        permissionDenied,
        apiUnavailable,
        underlyingError,
        timeout,
        alreadyRunning,
        notRunning
    };

    Kind kind = Kind::apiUnavailable;
    /// The message of permissionDenied and apiUnavailable.
    QString message;
    /// The two texts of underlyingError.
    QString context;
    QString description;

    static ObserverError permissionDenied(QString message);
    static ObserverError apiUnavailable(QString message);
    static ObserverError underlyingError(QString context, QString description);
    static ObserverError timeout();
    static ObserverError alreadyRunning();
    static ObserverError notRunning();

    /// The sentence for people: "API unavailable: Cannot read volume", "Observer timed out" ...
    QString text() const;
    /// Only underlyingError and timeout are worth retrying.
    bool isRecoverable() const;

    /// Code "observer.<kind>", message `text()`.
    Error toError() const;
    /// The observer error an `Error` carries; nothing when it carries another error.
    static std::optional<ObserverError> from(const Error& error);
    /// The observer error an `Error` carries, or any other error as underlyingError with the
    /// Any error, an observer error included, as underlyingError with the given context and the
    /// error's own text as description.
    static ObserverError wrap(const Error& error, QString context);

    friend bool operator==(const ObserverError&, const ObserverError&) = default;
};

QString toString(ObserverError::Kind kind);
std::optional<ObserverError::Kind> observerErrorKindFromString(const QString& raw);

} // namespace olvane
