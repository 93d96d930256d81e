/*
 * Answers for the login item of a development build, whose refusal carries the same word,
 * notFound, as the status it reports, and spells each status as text.
 */
#include "os/LoginItems.h"

using namespace Qt::StringLiterals;

namespace olvane {

LoginItems::~LoginItems() = default;

Result<void> AbsentLoginItems::registerItem()
{
    return Error{u"notFound"_s, u"A development build does not start at login."_s};
}

QString toString(LoginItems::Status status)
{
    switch (status) {
    case LoginItems::Status::notRegistered:
        return u"notRegistered"_s;
    case LoginItems::Status::enabled:
        return u"enabled"_s;
    case LoginItems::Status::requiresApproval:
        return u"requiresApproval"_s;
    case LoginItems::Status::notFound:
        return u"notFound"_s;
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace olvane
