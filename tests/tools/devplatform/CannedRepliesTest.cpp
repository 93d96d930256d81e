// The development platform's answers follow what arrived: the attached findings, else the words.
#include "tools/devplatform/CannedReplies.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane::devplatform {
namespace {

// Builds a message as the platform receives it: the question, a blank line and the findings in
// their tagged block. The JSON goes in unchecked, so a case can pass a block that does not parse.
QString withFindings(const QString& question, const QString& json)
{
    return question + u"\n\n<olvane-diagnostics schema=\"olvane.findings/1\">\n"_s + json +
           u"\n</olvane-diagnostics>"_s;
}

TEST(CannedRepliesTest, TheAnswerFollowsTheFindingsOrTheQuestion)
{
    // Each part in "contains" must appear in the reply and none in "absent" may. The second list
    // catches advice from the wrong topic, which a test for wanted parts alone would let through.
    struct Case
    {
        const char* name;
        QString message;
        QStringList contains;
        QStringList absent;
    };
    // The cases fall into three groups: findings that decide the answer, an empty findings list
    // where the question's words decide, and no block at all. "Review" and "blueprint" contain
    // letters of a topic's word without being about it, so they must get the fallback.
    const Case cases[] = {
        {"a printer question with the printing checks' finding",
         withFindings(
             u"my printer won't print"_s,
             uR"({"findings":[{"code":"PRN_NONE","severity":"warning","title":"No printers are set up","explanation":"This computer has no printer.","steps":["Add the printer in Settings."]}],"modules":["printing"],"omitted":0,"redactions":{},"schema":"olvane.findings/1"})"_s),
         {u"(printing) point to: No printers are set up."_s, u"This computer has no printer."_s,
          u"Try this first: Add the printer in Settings."_s},
         {u"router"_s, u"Wi-Fi"_s}},
        {"checks that found nothing: the question's words decide",
         withFindings(
             u"printing is stuck"_s,
             uR"({"findings":[],"modules":["printing"],"omitted":0,"redactions":{},"schema":"olvane.findings/1"})"_s),
         {u"(printing) found nothing wrong"_s, u"For printing"_s},
         {u"router"_s}},
        {"a network question without checks",
         u"the internet is down"_s,
         {u"For the network"_s},
         {u"printing"_s, u"closer to the router"_s}},
        {"an equipment request",
         u"I need a new laptop"_s,
         {u"For new equipment"_s},
         {u"router"_s, u"Wi-Fi"_s}},
        {"nothing known", u"hello there"_s, {u"I don't have a canned answer"_s}, {u"router"_s}},
        {"a compliance review is no printing question",
         withFindings(
             u"Can you review my computer's compliance scan?"_s,
             uR"({"findings":[],"modules":["compliance"],"omitted":0,"redactions":{},"schema":"olvane.findings/1"})"_s),
         {u"I don't have a canned answer"_s},
         {u"printer"_s, u"new equipment"_s}},
        {"a word that only contains a topic's word",
         u"where is the blueprint of the office?"_s,
         {u"I don't have a canned answer"_s},
         {u"printer"_s}},
        {"the internet, not Wi-Fi: no Wi-Fi steps",
         withFindings(
             u"the internet is slow today"_s,
             uR"({"findings":[],"modules":["network"],"omitted":0,"redactions":{},"schema":"olvane.findings/1"})"_s),
         {u"(network) found nothing wrong"_s, u"cable"_s},
         {u"closer to the router"_s}},
        {"a Wi-Fi question",
         u"the Wi-Fi keeps dropping"_s,
         {u"closer to the router"_s},
         {u"cable"_s}},
        {"a scanner", u"the scanner won't start"_s, {u"For printing"_s}, {u"router"_s}},
        {"a block that is not JSON",
         withFindings(u"printer jam"_s, u"{not json"_s),
         {u"For printing"_s},
         {u"point to"_s}},
    };
    // Whatever the topic, the reply must also say that it comes from the development platform. The
    // trace puts the case's name into each failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reply = cannedReply(c.message);
        EXPECT_TRUE(reply.contains(u"This is the development platform"_s)) << reply.toStdString();
        for (const QString& part : c.contains) {
            EXPECT_TRUE(reply.contains(part))
                << part.toStdString() << " in " << reply.toStdString();
        }
        for (const QString& part : c.absent) {
            EXPECT_FALSE(reply.contains(part))
                << part.toStdString() << " in " << reply.toStdString();
        }
    }
}

// The first argument counts the engineer's lines from 0, the second is what the person just wrote.
TEST(CannedRepliesTest, TheScriptedEngineerAnswersWhatWasSaid)
{
    EXPECT_TRUE(engineerLine(0, u"hi"_s).contains(u"Give me a moment to look"_s));
    // Only the first line of the message is quoted back: the expected closing quote follows
    // "starter" directly, so "thanks" after the line break is left out.
    const QString second = engineerLine(1, u"I need a new laptop for the new starter\nthanks"_s);
    EXPECT_TRUE(second.contains(u"\u201CI need a new laptop for the new starter\u201D"_s))
        << second.toStdString();
    // A laptop request must not be answered with network advice.
    EXPECT_FALSE(second.contains(u"Wi-Fi"_s));
    EXPECT_EQ(engineerLine(5, u"x"_s), engineerLine(2, u"y"_s)) << "the last line repeats";
}

} // namespace
} // namespace olvane::devplatform
