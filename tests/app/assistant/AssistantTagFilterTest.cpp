// The reply tag filter: tags removed, investigation tags read, blank space tidied.
#include "app/assistant/AssistantTagFilter.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using enum ModuleID;

TEST(AssistantTagFilter, RemovesTagsAndReadsInvestigationTags)
{
    struct Case
    {
        const char* name;
        QString reply;
        // The modules a reply may suggest. A name outside this set is dropped even when it is a
        // real module, as "print" is in the quoted cases.
        ModuleIDSet allowed;
        FilteredReply expected;
    };
    // Tidying happens only once a tag has been removed: the first reply keeps its trailing blanks
    // and four line breaks, while "Hello" with four breaks and a NOTE tag comes back with two. In
    // "network, Audio , bogus,,print" the names are trimmed and matched in any case, and the
    // unknown and empty ones are skipped. For "a [NOTE: x [INNER: y] z] b" the tag ends at the
    // bracket after y, so " z] b" stays and INNER is not recorded.
    const Case cases[] = {
        {"a reply without tags comes back byte for byte",
         u"  Hello [note: lower case]  \n\n\n\n"_s,
         {network},
         {u"  Hello [note: lower case]  \n\n\n\n"_s, {}, {}}},
        {"curly quotes around the capabilities",
         u"Your Wi-Fi looks fine. [INVESTIGATE: capabilities=\u201Cnetwork, Audio , bogus,,print\u201D]"_s,
         {network, audio},
         {u"Your Wi-Fi looks fine."_s, {audio, network}, {u"INVESTIGATE"_s}}},
        {"straight quotes and the key in any case",
         u"Your Wi-Fi looks fine. [INVESTIGATE: CAPABILITIES = \"network, Audio , bogus,,print\"]"_s,
         {network, audio},
         {u"Your Wi-Fi looks fine."_s, {audio, network}, {u"INVESTIGATE"_s}}},
        {"an unclosed tag runs to the end of its line",
         u"[NOTE: internal remark\nTry restarting."_s,
         {},
         {u"Try restarting."_s, {}, {u"NOTE"_s}}},
        {"backslashed brackets count like plain ones",
         u"Done. \\[HANDOFF: reason\\]"_s,
         {},
         {u"Done."_s, {}, {u"HANDOFF"_s}}},
        {"lower case and two-letter names are no tags",
         u"[Ok: fine] [AB: x] [SHIP_IT: now]"_s,
         {},
         {u"[Ok: fine] [AB: x]"_s, {}, {u"SHIP_IT"_s}}},
        {"nothing allowed: the tag still goes",
         u"Checking. [INVESTIGATE: capabilities=\"network\"]"_s,
         {},
         {u"Checking."_s, {}, {u"INVESTIGATE"_s}}},
        {"repeats are recorded in order",
         u"[A_B: 1] one [NOTE: 2] two [A_B: 3]"_s,
         {},
         {u"one two"_s, {}, {u"A_B"_s, u"NOTE"_s, u"A_B"_s}}},
        {"blank space is tidied",
         u"Hello   \n\n\n\nworld[NOTE: x]"_s,
         {},
         {u"Hello\n\nworld"_s, {}, {u"NOTE"_s}}},
        {"a tag inside a tag ends at the first closing bracket",
         u"a [NOTE: x [INNER: y] z] b"_s,
         {},
         {u"a z] b"_s, {}, {u"NOTE"_s}}},
        {"multiline replies keep their lines",
         u"Line one\n[INVESTIGATE: capabilities=\u201Cprint\u201D]\nLine two\t\t end"_s,
         {print},
         {u"Line one\n\nLine two end"_s, {print}, {u"INVESTIGATE"_s}}},
        {"only the investigation tag suggests modules",
         u"[NOTE: capabilities=\"network\"] ok"_s,
         {network},
         {u"ok"_s, {}, {u"NOTE"_s}}},
    };
    for (const Case& c : cases) {
        // Names the failing case, since every case shares the same three checks.
        SCOPED_TRACE(c.name);
        const FilteredReply filtered = AssistantTagFilter::filter(c.reply, c.allowed);
        EXPECT_EQ(filtered.text, c.expected.text);
        // Stays empty when nothing is allowed, although the investigation tag itself is still
        // removed and recorded.
        EXPECT_EQ(filtered.suggestedModules, c.expected.suggestedModules);
        // A list and not a set: A_B, NOTE, A_B keeps both the repeat and the order.
        EXPECT_EQ(filtered.removedTags, c.expected.removedTags);
    }
}

} // namespace
} // namespace olvane
