// ObserverError: constructors, the texts people read and the round trip through olvane::Error.
#include "app/observation/ObserverError.h"

#include "base/core/EnumNames.h"

#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Builds observer errors, words them for people and carries them through the general Error type.
// On the way out, toError puts the kind into the code and the wording into the message; on the way
// back, from reads the kind from the code and cuts the wording apart again. Both directions share
// the prefixes and the separator below, so a change to one of them alters what is written and what
// is recognised. The kind names stand in enumerator order.
constexpr std::array kErrorKindNames = {u"permissionDenied", u"apiUnavailable", u"underlyingError",
                                        u"timeout",          u"alreadyRunning", u"notRunning"};
constexpr QStringView kCodePrefix = u"observer.";
constexpr QStringView kPermissionPrefix = u"Permission denied: ";
constexpr QStringView kUnavailablePrefix = u"API unavailable: ";
constexpr QStringView kContextSeparator = u": ";

// Leaves the three texts empty. Equality compares them too, so a factory fills only those its kind
// uses.
ObserverError make(ObserverError::Kind kind)
{
    ObserverError error;
    error.kind = kind;
    return error;
}

} // namespace

QString toString(ObserverError::Kind kind)
{
    return enumName(kErrorKindNames, kind);
}

std::optional<ObserverError::Kind> observerErrorKindFromString(const QString& raw)
{
    return enumFromName<ObserverError::Kind>(kErrorKindNames, raw);
}

ObserverError ObserverError::permissionDenied(QString message)
{
    auto error = make(Kind::permissionDenied);
    error.message = std::move(message);
    return error;
}

ObserverError ObserverError::apiUnavailable(QString message)
{
    auto error = make(Kind::apiUnavailable);
    error.message = std::move(message);
    return error;
}

ObserverError ObserverError::underlyingError(QString context, QString description)
{
    auto error = make(Kind::underlyingError);
    error.context = std::move(context);
    error.description = std::move(description);
    return error;
}

ObserverError ObserverError::timeout()
{
    return make(Kind::timeout);
}

ObserverError ObserverError::alreadyRunning()
{
    return make(Kind::alreadyRunning);
}

ObserverError ObserverError::notRunning()
{
    return make(Kind::notRunning);
}

QString ObserverError::text() const
{
    switch (kind) {
    case Kind::permissionDenied:
        return kPermissionPrefix.toString() + message;
    case Kind::apiUnavailable:
        return kUnavailablePrefix.toString() + message;
    case Kind::underlyingError:
        return context + kContextSeparator.toString() + description;
    case Kind::timeout:
        return u"Observer timed out"_s;
    case Kind::alreadyRunning:
        return u"Observer is already running"_s;
    case Kind::notRunning:
        return u"Observer is not running"_s;
    }
    // Reached only by a value outside the enumerators, which yields an empty text.
    return {};
}

bool ObserverError::isRecoverable() const
{
    return kind == Kind::underlyingError || kind == Kind::timeout;
}

Error ObserverError::toError() const
{
    // A timeout becomes code "observer.timeout" with message "Observer timed out".
    return Error{kCodePrefix.toString() + toString(kind), text()};
}

std::optional<ObserverError> ObserverError::from(const Error& error)
{
    if (!error.code.startsWith(kCodePrefix)) {
        return std::nullopt;
    }
    // The rest of the code after "observer." must be an exact kind name; with "observer.other" the
    // result is empty, just as for a foreign code.
    const auto kind = observerErrorKindFromString(error.code.mid(kCodePrefix.size()));
    if (!kind) {
        return std::nullopt;
    }
    const QString& text = error.message;
    switch (*kind) {
    case Kind::permissionDenied:
        // Strips the prefix that text() added, so another toError does not double it. A message
        // without the prefix is kept whole.
        return permissionDenied(
            text.startsWith(kPermissionPrefix) ? text.mid(kPermissionPrefix.size()) : text);
    case Kind::apiUnavailable:
        return apiUnavailable(
            text.startsWith(kUnavailablePrefix) ? text.mid(kUnavailablePrefix.size()) : text);
    case Kind::underlyingError: {
        // Contexts are fixed names such as "OSLogStore.fetchLogs"; the first separator ends it.
        const auto at = text.indexOf(kContextSeparator);
        // text() always writes the separator, so this is for messages worded elsewhere: the whole
        // text becomes the context. Otherwise "OSLogStore.fetchLogs: read: denied" splits into
        // "OSLogStore.fetchLogs" and "read: denied".
        if (at < 0) {
            return underlyingError(text, QString());
        }
        return underlyingError(text.left(at), text.mid(at + kContextSeparator.size()));
    }
    // These kinds have fixed wording, so the incoming message is ignored.
    case Kind::timeout:
    case Kind::alreadyRunning:
    case Kind::notRunning:
        return make(*kind);
    }
    return std::nullopt;
}

ObserverError ObserverError::wrap(const Error& error, QString context)
{
    // Only the message survives; the original code, and with it the kind of a wrapped observer
    // error, is dropped.
    return underlyingError(std::move(context), error.message);
}

} // namespace olvane
