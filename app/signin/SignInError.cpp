// SignInError: the failures of the OpenID Connect client, its credentials store and transfers.
#include "app/signin/SignInError.h"

#include "app/platform/PlatformFailure.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// A struct can't hold an optional of its own type, so the cause moves to the heap here. No cause
// becomes a null pointer, which is what ends the walks in fullDescription() and offlineError().
// The pointee is const because copies of an error share it.
std::shared_ptr<const SignInError> wrap(std::optional<SignInError> cause)
{
    return cause ? std::make_shared<const SignInError>(std::move(*cause)) : nullptr;
}

QString webAuthKindName(SignInError::WebAuthKind kind)
{
    switch (kind) {
    case SignInError::WebAuthKind::userCancelled:
        return u"userCancelled"_s;
    case SignInError::WebAuthKind::unknown:
        return u"unknown"_s;
    case SignInError::WebAuthKind::invalidCallback:
        return u"invalidCallback"_s;
    case SignInError::WebAuthKind::noAuthorizationCode:
        return u"noAuthorizationCode"_s;
    case SignInError::WebAuthKind::idTokenValidationFailed:
        return u"idTokenValidationFailed"_s;
    case SignInError::WebAuthKind::other:
        return u"other"_s;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return u"other"_s;
}

QString credentialsKindName(SignInError::CredentialsKind kind)
{
    switch (kind) {
    case SignInError::CredentialsKind::noCredentials:
        return u"noCredentials"_s;
    case SignInError::CredentialsKind::noRefreshToken:
        return u"noRefreshToken"_s;
    case SignInError::CredentialsKind::renewFailed:
        return u"renewFailed"_s;
    case SignInError::CredentialsKind::storeFailed:
        return u"storeFailed"_s;
    case SignInError::CredentialsKind::clearFailed:
        return u"clearFailed"_s;
    }
    return u"renewFailed"_s;
}

} // namespace

// Fills only the fields that belong to this type; the others keep their defaults, so readers must
// look at `type` before `webAuthKind`.
SignInError SignInError::webAuth(WebAuthKind kind, QString description,
                                 std::optional<SignInError> cause)
{
    SignInError error;
    error.type = Type::webAuth;
    error.webAuthKind = kind;
    // An empty description is replaced by the kind's name, so the log text is never blank:
    // userCancelled gives "WebAuthError.userCancelled". The prefix is the same text typeName()
    // returns and has to be changed together with it.
    error.debugDescription =
        description.isEmpty() ? u"WebAuthError."_s + webAuthKindName(kind) : std::move(description);
    error.cause = wrap(std::move(cause));
    return error;
}

SignInError SignInError::authentication(QString code, std::optional<QString> errorDescription,
                                        int httpStatus, QString description)
{
    SignInError error;
    error.type = Type::authentication;
    error.code = std::move(code);
    // The entry is left out when the reply had no description. errorDescription() then returns
    // nothing, and localizedDescription() falls back to the code.
    if (errorDescription) {
        error.info.insert(u"error_description"_s, *errorDescription);
    }
    error.httpStatus = httpStatus;
    error.debugDescription = std::move(description);
    return error;
}

SignInError SignInError::credentials(CredentialsKind kind, QString description,
                                     std::optional<SignInError> cause)
{
    SignInError error;
    error.type = Type::credentials;
    error.credentialsKind = kind;
    // Same fallback as in webAuth(): renewFailed without a description becomes
    // "CredentialsManagerError.renewFailed".
    error.debugDescription = description.isEmpty()
                                 ? u"CredentialsManagerError."_s + credentialsKindName(kind)
                                 : std::move(description);
    error.cause = wrap(std::move(cause));
    return error;
}

SignInError SignInError::transfer(URLError network)
{
    SignInError error;
    error.type = Type::network;
    error.network = std::move(network);
    // Read from `error.network`, since the parameter was moved from on the line before.
    error.debugDescription = u"URLError "_s + QString::number(error.network.value()) + u": "_s +
                             error.network.description;
    return error;
}

std::optional<QString> SignInError::errorDescription() const
{
    const auto found = info.constFind(u"error_description"_s);
    // An entry that is missing or of another type counts as no description; the value isn't
    // converted to text. An empty string still comes back as present, so callers that need words
    // must test for it.
    if (found == info.constEnd() || found->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return found->toString();
}

QString SignInError::localizedDescription() const
{
    switch (type) {
    case Type::webAuth:
        switch (webAuthKind) {
        case WebAuthKind::userCancelled:
            return u"The sign-in was cancelled."_s;
        case WebAuthKind::unknown:
            return u"The browser sign-in couldn't start or came back empty."_s;
        case WebAuthKind::invalidCallback:
            return u"The sign-in callback wasn't the one expected."_s;
        case WebAuthKind::noAuthorizationCode:
            return u"The sign-in callback carried no authorization code."_s;
        case WebAuthKind::idTokenValidationFailed:
            return u"The identity service's ID token couldn't be verified."_s;
        case WebAuthKind::other:
            // Leaves only the inner switch, so `other` ends at the general sentence below it.
            break;
        }
        return u"The browser sign-in failed."_s;
    case Type::authentication:
        // An absent and an empty description are treated alike. With the code "access_denied" and
        // neither text, the result is "The identity service refused the request (access_denied)."
        if (const auto description = errorDescription(); description && !description->isEmpty()) {
            return *description;
        }
        return u"The identity service refused the request ("_s + code + u")."_s;
    case Type::credentials:
        switch (credentialsKind) {
        case CredentialsKind::noCredentials:
            return u"No credentials are stored."_s;
        case CredentialsKind::noRefreshToken:
            return u"The stored credentials can't be renewed."_s;
        case CredentialsKind::renewFailed:
            return u"The credentials couldn't be renewed."_s;
        case CredentialsKind::storeFailed:
            return u"The credentials couldn't be stored."_s;
        case CredentialsKind::clearFailed:
            return u"The stored credentials couldn't be cleared."_s;
        }
        break;
    case Type::network:
        return network.description.isEmpty() ? u"The network connection failed."_s
                                             : network.description;
    }
    return debugDescription;
}

QString SignInError::typeName() const
{
    switch (type) {
    case Type::webAuth:
        return u"WebAuthError"_s;
    case Type::authentication:
        return u"AuthenticationError"_s;
    case Type::credentials:
        return u"CredentialsManagerError"_s;
    case Type::network:
        return u"URLError"_s;
    }
    return u"SignInError"_s;
}

// Recurses through the causes, each nested in the parentheses of the one it explains: A caused by
// B caused by C reads "A (cause: B (cause: C))".
QString SignInError::fullDescription() const
{
    QString text = debugDescription;
    if (cause) {
        text += u" (cause: "_s + cause->fullDescription() + u')';
    }
    return text;
}

std::optional<URLError> offlineError(const SignInError& error)
{
    // Starts at the error itself and goes inwards. A renewFailed credentials error caused by an
    // offline transfer therefore yields that transfer's URLError. A network error of another kind
    // doesn't stop the search.
    for (const SignInError* link = &error; link != nullptr; link = link->cause.get()) {
        if (link->type == SignInError::Type::network &&
            isOfflineError(PlatformFailure(link->network))) {
            return link->network;
        }
    }
    return std::nullopt;
}

} // namespace olvane
