// Tests of the sentences shown for the platform client's failures.
#include "app/platform/PlatformAPIError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Builds one error per row and compares its userText() with the exact sentence. Kinds that carry a
// text hand it back unchanged, serverError puts its status number in the sentence, and the
// remaining kinds have fixed wording.
TEST(PlatformAPIErrorTest, UserTexts)
{
    using Kind = PlatformAPIError::Kind;
    struct Case
    {
        const char* name;
        PlatformAPIError error;
        QString expected;
    };
    // The empty conflict text must come back empty, so no default sentence is filled in at this
    // level. The 204 row shows that serverError does not look at the number: a success status
    // still reads "HTTP 204".
    const Case cases[] = {
        {"forbidden", PlatformAPIError::forbidden(u"No access"_s), u"No access"_s},
        {"archived", PlatformAPIError::conversationArchived(u"Archived"_s), u"Archived"_s},
        {"conflict", PlatformAPIError::conflict(u""_s), u""_s},
        {"server", PlatformAPIError::serverError(503), u"olvane-platform returned HTTP 503."_s},
        {"server 204", PlatformAPIError::serverError(204), u"olvane-platform returned HTTP 204."_s},
        {"base", PlatformAPIError::of(Kind::missingBaseURL),
         u"APIBaseURL missing from config.plist."_s},
        {"unauthorized", PlatformAPIError::of(Kind::unauthorized),
         u"Not authorized \u2014 token was rejected by the API."_s},
        {"gone", PlatformAPIError::of(Kind::conversationNotFound),
         u"That conversation is no longer available."_s},
        {"unavailable", PlatformAPIError::of(Kind::agentUnavailable),
         u"Kestrel is not available at the moment."_s},
        {"slow", PlatformAPIError::of(Kind::agentTimedOut),
         u"Kestrel took too long to answer. Nothing was lost \u2014 try again."_s},
        {"decode", PlatformAPIError::of(Kind::decodingFailed),
         u"Could not parse the API response."_s},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the rows share one EXPECT_EQ.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.userText(), c.expected);
    }
}

} // namespace
} // namespace olvane
