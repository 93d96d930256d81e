// The sentences of the platform client's failures.
#include "app/platform/PlatformAPIError.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Chooses the sentence for a failure by kind alone: three kinds return the text they were built
// with, serverError works its status into a sentence, and the others have fixed wording that
// ignores both fields.
QString PlatformAPIError::userText() const
{
    switch (kind) {
    case Kind::forbidden:
    case Kind::conversationArchived:
    case Kind::conflict:
        return text;
    case Kind::serverError:
        return u"olvane-platform returned HTTP "_s + QString::number(status) + u"."_s;
    case Kind::missingBaseURL:
        return u"APIBaseURL missing from config.plist."_s;
    case Kind::unauthorized:
        return u"Not authorized \u2014 token was rejected by the API."_s;
    case Kind::conversationNotFound:
        return u"That conversation is no longer available."_s;
    case Kind::agentUnavailable:
        return u"Kestrel is not available at the moment."_s;
    case Kind::agentTimedOut:
        return u"Kestrel took too long to answer. Nothing was lost \u2014 try again."_s;
    case Kind::decodingFailed:
        return u"Could not parse the API response."_s;
    }
    // Reached only if kind holds a value outside the enumeration. Without a default label,
    // compilers can warn when a new kind has no case here.
    return {};
}

} // namespace olvane
