// Conversation titles: cleaning the assistant's answer, cutting one from the message, the race.
#include "app/assistant/ConversationTitle.h"

#include "tests/app/assistant/FakeAssistant.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::drive;
using test::FakeAssistant;
using test::FakeClock;

// Repeats a whole piece, which may be several code units long, so a case can count characters as a
// reader sees them.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Three emoji held together by two joiners: eight UTF-16 code units that count as one character.
// Sixty of them are 480 code units and still fit a limit of sixty.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
// A plain e followed by a combining accent: two code points that count as one character.
const QString kAccentedE = u"e\u0301"_s;

TEST(ConversationTitle, SanitizesTheAssistantsAnswer)
{
    struct Case
    {
        const char* name;
        QString answer;
        std::optional<QString> title;
    };
    // An answer is either cleaned into a title or refused whole; it is never shortened, so seven
    // words or sixty-one characters give no title. In the first case the full stop is the last
    // character, which shields the closing quote: the stop goes and the quote stays. An answer of
    // nothing but quotes and punctuation ends up empty and is refused too.
    const Case cases[] = {
        {"label and opening quote go, the closing quote stays behind the full stop",
         u"Title: \u201CPrinter Not Printing\u201D."_s, u"Printer Not Printing\u201D"_s},
        {"curly quotes", u"\u201CWi-Fi Keeps Dropping\u201D"_s, u"Wi-Fi Keeps Dropping"_s},
        {"hash and exclamation mark", u"# New Software Request!"_s, u"New Software Request"_s},
        {"asterisks and a run of blanks", u"**Printer   Not Printing**"_s,
         u"Printer Not Printing"_s},
        {"the label in any case, with blanks", u"  TITLE :  Slow Mac"_s, u"Slow Mac"_s},
        {"only the first non-empty line", u"\n\nVPN Keeps Dropping\nSecond line"_s,
         u"VPN Keeps Dropping"_s},
        {"six words", u"One Two Three Four Five Six"_s, u"One Two Three Four Five Six"_s},
        {"seven words", u"One Two Three Four Five Six Seven"_s, std::nullopt},
        {"sixty characters", QString(60, u'x'), QString(60, u'x')},
        {"sixty-one characters", QString(61, u'x'), std::nullopt},
        {"sixty emoji are sixty characters", repeated(kFamily, 60), repeated(kFamily, 60)},
        {"sixty-one accented letters", repeated(kAccentedE, 61), std::nullopt},
        {"markup", u"<b>Bold</b>"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"quotes and punctuation only", u"\"\u2018!.\u2019\""_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationTitle::sanitize(c.answer), c.title);
    }
}

TEST(ConversationTitle, FallsBackToTheMessagesFirstLine)
{
    const QString fifty = u"My printer in the second floor office is jammed ok"_s;
    // The cases below sit right at the limit, so an edit to this text that changes its length must
    // stop the test here.
    ASSERT_EQ(fifty.size(), 50);
    struct Case
    {
        const char* name;
        QString message;
        QString title;
    };
    // Unlike an answer, a message that is too long is cut and gets an ellipsis. With "!" added the
    // text has 51 characters, so it goes back to the space before "ok". With 49 x and ",yyyy"
    // there is no space: the first fifty characters end in the comma, which is dropped, leaving 49
    // x and the ellipsis.
    const Case cases[] = {
        {"fifty characters are their own title", fifty, fifty},
        {"fifty-one are cut at the last space", fifty + u"!"_s,
         u"My printer in the second floor office is jammed\u2026"_s},
        {"no space: fifty characters less trailing punctuation", QString(49, u'x') + u",yyyy"_s,
         QString(49, u'x') + u"\u2026"_s},
        {"a cut never splits an emoji", repeated(kFamily, 51), repeated(kFamily, 50) + u"\u2026"_s},
        {"nor a combining mark", repeated(kAccentedE, 51), repeated(kAccentedE, 50) + u"\u2026"_s},
        {"the first line alone, punctuation kept when not cut",
         u"Hi,\nMy laptop has been very slow since this morning and I cannot work at all"_s,
         u"Hi,"_s},
        {"blank lines and blanks around", u"\r\n\n  Printer broken \t\n"_s, u"Printer broken"_s},
        {"an empty message", u""_s, u"Conversation"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationTitle::fallback(c.message), c.title);
    }
}

TEST(ConversationTitle, MakeTakesACleanAnswerInTimeAndFallsBackOtherwise)
{
    const QString message = u"The printer on floor two shows an error"_s;
    // Taken from the tested class itself, because this test asks only which source wins; the
    // fallback's wording is checked in the test above.
    const QString fallback = ConversationTitle::fallback(message);
    struct Case
    {
        const char* name;
        std::optional<QString> answer;
        Duration takes;
        QString title;
        Duration waited;
        bool callCancelled;
    };
    // The limit is 4s. An answer after 1s ends the wait at 1s, even if it is empty, while one that
    // needs 5s is given up at 4s. Only that last call is cancelled, as the others have already
    // finished.
    const Case cases[] = {
        {"a clean answer in time", u"Title: Printer Error"_s, 1s, u"Printer Error"_s, 1s, false},
        {"answered nothing", std::nullopt, 1s, fallback, 1s, false},
        {"an answer that is no title", u"<script>"_s, 0s, fallback, 0s, false},
        {"timed out: the call is cancelled", u"Printer Error"_s, 5s, fallback, 4s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        // A new assistant for each case, so the call count below starts from zero.
        auto assistant = std::make_shared<FakeAssistant>(&clock);
        assistant->title = c.answer;
        assistant->titleTakes = c.takes;
        const Duration start = clock.continuousNow();
        EXPECT_EQ(drive(clock, ConversationTitle::make(message, assistant, 4s, {}, &clock)),
                  c.title);
        // Measured on the fake clock, so the wait can be compared exactly.
        EXPECT_EQ(clock.continuousNow() - start, c.waited);
        // A timed-out make() can return before the call it gave up on has noted its cancellation,
        // so pending work is settled before the flags are read.
        test::settle();
        EXPECT_EQ(assistant->titleCalls, 1);
        EXPECT_EQ(assistant->titleCancelled, c.callCancelled);
    }
}

} // namespace
} // namespace olvane
