// Tests for Regex: whole-input matching, ICU syntax, captures, replacement and the work limit.
#include "base/text/Regex.h"

#include <QString>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Option = Regex::Option;

// Prints QString values readably in failure messages.
std::string show(const QString& s)
{
    return s.toStdString();
}

// An attempt that finds a match but leaves input over must answer false, and false is still a
// successful Result. An error is kept for a search that could not be completed.
TEST(RegexTest, MatchesRequiresTheWholeInput)
{
    struct Case
    {
        const char* name;
        QString pattern;
        Regex::Options options;
        QString input;
        bool expected;
    };
    // The newline rows matter most: "abc\n" has four units and the pattern consumes three, so the
    // answer is false with or without anchors, although $ alone would hold before that last
    // newline.
    const Case cases[] = {
        {"anchored exact", u"^abc$"_s, Option::None, u"abc"_s, true},
        {"final newline is not ignored", u"^abc$"_s, Option::None, u"abc\n"_s, false},
        {"final newline without anchors", u"abc"_s, Option::None, u"abc\n"_s, false},
        {"prefix alone is not enough", u"\\d+"_s, Option::None, u"123a"_s, false},
        {"inner text is not enough", u"b"_s, Option::None, u"abc"_s, false},
        {"empty pattern, empty input", u""_s, Option::None, u""_s, true},
        {"letters in any script", u"\\p{L}+"_s, Option::None, u"héllo日本"_s, true},
        {"digit is not a letter", u"\\p{L}+"_s, Option::None, u"h3llo"_s, false},
        {"inline case-insensitive", u"(?i)abc"_s, Option::None, u"ABC"_s, true},
        {"case matters by default", u"abc"_s, Option::None, u"ABC"_s, false},
        {"case-insensitive option", u"abc"_s, Option::CaseInsensitive, u"aBc"_s, true},
        {"dot stops at a newline", u"a.b"_s, Option::None, u"a\nb"_s, false},
        {"dot-matches-all", u"a.b"_s, Option::DotMatchesAll, u"a\nb"_s, true},
        {"extended ignores space and comments", u"a b  # the rest\n c"_s, Option::Extended,
         u"abc"_s, true},
        {"space is literal without extended", u"a b"_s, Option::None, u"ab"_s, false},
        {"surrogate pair is one dot", u"a.b"_s, Option::None, u"a😀b"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Regex regex(c.pattern, c.options);
        // The assertion leaves the whole test, not just this row, so a pattern that does not
        // compile is reported with its own message and not as a wrong match result.
        ASSERT_TRUE(regex.isValid()) << show(regex.errorString());
        const Result<bool> matched = regex.matches(c.input);
        ASSERT_TRUE(matched.ok()) << show(matched.error().message);
        EXPECT_EQ(*matched, c.expected);
    }
}

// The reason validation uses matches(): find() with ^...$ accepts a trailing newline.
TEST(RegexTest, FindWithAnchorsAcceptsAFinalNewlineWhereMatchesDoesNot)
{
    const Regex regex(u"^abc$"_s);
    // The result has two layers: the Result says whether the search ran, and the optional inside
    // says whether it found something. No match is therefore an ok Result with an empty optional.
    const auto found = regex.find(u"abc\n"_s);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->has_value());
    EXPECT_FALSE(regex.matches(u"abc\n"_s).value());
}

// Positions count UTF-16 units, so they can index the QString directly. In "😀x" the x is the
// second character but starts at 2, because the emoji takes two units.
TEST(RegexTest, FindReportsPositionInUtf16Units)
{
    struct Case
    {
        const char* name;
        QString pattern;
        Regex::Options options;
        QString input;
        qsizetype from;
        std::optional<RegexCapture> expected;
    };
    // The rows with a nonzero offset show that it only moves where the search begins and does not
    // cut the text. With "aXa" and offset 2 the look-behind still sees the X at 1, and with "aa"
    // and offset 1 the caret fails because position 1 is not the start. Offset 1 in "😀😀" lies
    // inside a pair, so the search starts at 2.
    const Case cases[] = {
        {"look-behind", u"(?<=token=)\\w+"_s, Option::None, u"id=1 token=abc9 x"_s, 0,
         RegexCapture{11, 4, u"abc9"_s}},
        {"look-behind fails", u"(?<=token=)\\w+"_s, Option::None, u"id=1 tokens abc"_s, 0,
         std::nullopt},
        {"negative look-behind", u"(?<!\\d)\\d{2}\\b"_s, Option::None, u"123 45"_s, 0,
         RegexCapture{4, 2, u"45"_s}},
        {"word boundary", u"\\bcat\\b"_s, Option::None, u"concat cat"_s, 0,
         RegexCapture{7, 3, u"cat"_s}},
        {"possessive gives nothing back", u"a++a"_s, Option::None, u"aaaa"_s, 0, std::nullopt},
        {"greedy gives back", u"a+a"_s, Option::None, u"aaaa"_s, 0, RegexCapture{0, 4, u"aaaa"_s}},
        {"after a surrogate pair", u"x"_s, Option::None, u"😀x"_s, 0, RegexCapture{2, 1, u"x"_s}},
        {"letter outside the BMP", u"\\p{L}"_s, Option::None, u"1𝐀"_s, 0,
         RegexCapture{1, 2, u"𝐀"_s}},
        {"line start only with multiline", u"^b"_s, Option::None, u"a\nb"_s, 0, std::nullopt},
        {"multiline line start", u"^b"_s, Option::Multiline, u"a\nb"_s, 0,
         RegexCapture{2, 1, u"b"_s}},
        {"from skips earlier matches", u"a"_s, Option::None, u"aXa"_s, 1,
         RegexCapture{2, 1, u"a"_s}},
        {"look-behind sees before from", u"(?<=X)a"_s, Option::None, u"aXa"_s, 2,
         RegexCapture{2, 1, u"a"_s}},
        {"caret is the start of the text, not from", u"^a"_s, Option::None, u"aa"_s, 1,
         std::nullopt},
        {"from inside a pair moves past it", u"."_s, Option::None, u"😀😀"_s, 1,
         RegexCapture{2, 2, u"😀"_s}},
        {"from at the end finds an empty match", u"x*"_s, Option::None, u"ab"_s, 2,
         RegexCapture{2, 0, u""_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Regex regex(c.pattern, c.options);
        ASSERT_TRUE(regex.isValid()) << show(regex.errorString());
        const auto found = regex.find(c.input, c.from);
        ASSERT_TRUE(found.ok()) << show(found.error().message);
        // This must stop the test on a mismatch, because the block below dereferences the optional
        // whenever a match is expected.
        ASSERT_EQ(found->has_value(), c.expected.has_value());
        if (c.expected) {
            const RegexMatch& match = **found;
            EXPECT_EQ(match.start, c.expected->start);
            EXPECT_EQ(match.length, c.expected->length);
            EXPECT_EQ(match.text, c.expected->text);
            // Group 0 is the whole match, so its start, length and text must equal the fields just
            // compared.
            EXPECT_EQ(match.group(0), c.expected);
        }
    }
}

// An offset outside the text is an error, not a search without a match, so a caller's miscounted
// position does not pass for "nothing found".
TEST(RegexTest, FindRejectsAnOffsetOutsideTheText)
{
    const Regex regex(u"a"_s);
    // For the three units of "abc", 4 is the first offset too large. An offset equal to the length
    // is allowed, as the empty match at the end of "ab" shows above.
    for (const qsizetype from : {qsizetype(-1), qsizetype(4)}) {
        SCOPED_TRACE(from);
        const auto found = regex.find(u"abc"_s, from);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().code, Regex::kErrorBadOffset);
    }
}

// An absent group and an empty one are different answers. Code that must tell them apart has to
// use group(), since captured() gives text that compares equal in both cases.
TEST(RegexTest, GroupsThatTookNoPartAreAbsentNotEmpty)
{
    const Regex alternatives(u"(a)|(b)"_s);
    ASSERT_EQ(alternatives.groupCount(), 2);
    const RegexMatch b = alternatives.find(u"xb"_s).value().value();
    // The list holds the whole match in front of the two groups, so its size is one more than
    // groupCount().
    ASSERT_EQ(b.groups.size(), 3);
    EXPECT_EQ(b.group(1), std::nullopt);
    EXPECT_EQ(b.captured(1), QString());
    EXPECT_EQ(b.group(2), (RegexCapture{1, 1, u"b"_s}));
    EXPECT_EQ(b.group(3), std::nullopt) << "beyond the pattern's groups";
    EXPECT_EQ(b.group(-1), std::nullopt);

    // Here x? runs and matches nothing, so the group exists at position 0 with length 0, unlike
    // the first alternative above, which took no part.
    const Regex optional(u"(x?)y"_s);
    const RegexMatch y = optional.find(u"y"_s).value().value();
    EXPECT_EQ(y.group(1), (RegexCapture{0, 0, u""_s})) << "took part, matched nothing";

    const Regex named(u"(?<user>\\w+)@(?<host>[\\w.]+)"_s);
    ASSERT_EQ(named.groupNumber(u"host"_s), 2);
    EXPECT_EQ(named.groupNumber(u"missing"_s), std::nullopt);
    const RegexMatch mail = named.find(u"to: ana@example.org"_s).value().value();
    EXPECT_EQ(mail.captured(1), u"ana"_s);
    EXPECT_EQ(mail.group(2), (RegexCapture{8, 11, u"example.org"_s}));
}

// After an empty match the search has to move forward or it would find the same one for ever, and
// the move must cover a whole character. In "😀a" it goes from 0 to 2, never to 1, then to 3 at the
// end.
TEST(RegexTest, FindAllListsEveryMatchAndNeverSplitsASurrogatePair)
{
    struct Case
    {
        const char* name;
        QString pattern;
        QString input;
        QList<std::pair<qsizetype, qsizetype>> expected; // start, length
    };
    // In "baa" the pattern a* matches nothing at 0, takes both letters at 1, and matches nothing
    // again at 3, so the end of the text counts as a place to match.
    const Case cases[] = {
        {"numbers", u"\\d+"_s, u"a1b22c333"_s, {{1, 1}, {3, 2}, {6, 3}}},
        {"none", u"\\d+"_s, u"abc"_s, {}},
        {"empty matches advance", u"x*"_s, u"ab"_s, {{0, 0}, {1, 0}, {2, 0}}},
        {"empty matches step over a pair", u"x*"_s, u"😀a"_s, {{0, 0}, {2, 0}, {3, 0}}},
        {"empty and non-empty", u"a*"_s, u"baa"_s, {{0, 0}, {1, 2}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Regex is a temporary that is gone after this statement, while the matches are read
        // below, so they must not depend on the object that found them.
        const auto all = Regex(c.pattern).findAll(c.input);
        ASSERT_TRUE(all.ok()) << show(all.error().message);
        QList<std::pair<qsizetype, qsizetype>> ranges;
        for (const RegexMatch& m : *all) {
            ranges.append({m.start, m.length});
        }
        EXPECT_EQ(ranges, c.expected);
    }
}

// Text between matches must be copied unchanged, and the count must include empty matches. With
// (x*) on "ab" there are three, before a, before b and at the end, which gives "<|>a<|>b<|>".
TEST(RegexTest, ReplaceAllCountsAndBuildsTheText)
{
    struct Case
    {
        const char* name;
        QString pattern;
        QString input;
        QString expected;
        qsizetype count;
    };
    // The callback wraps each match and shows its first group, to prove both reach it.
    const auto wrap = [](const RegexMatch& m) {
        // For "12" matched by (\d)\d* this gives "<12|1>": the whole match first, then only its
        // first digit.
        return u"<"_s + m.text + u"|"_s + m.captured(1) + u">"_s;
    };
    const Case cases[] = {
        {"several", u"(\\d)\\d*"_s, u"a12b3"_s, u"a<12|1>b<3|3>"_s, 2},
        {"none leaves the text", u"\\d"_s, u"abc"_s, u"abc"_s, 0},
        {"whole text", u"(.+)"_s, u"abc"_s, u"<abc|abc>"_s, 1},
        {"empty matches", u"(x*)"_s, u"ab"_s, u"<|>a<|>b<|>"_s, 3},
        {"pairs kept whole", u"(b)"_s, u"😀b😀"_s, u"😀<b|b>😀"_s, 1},
        {"empty input", u"(a*)"_s, u""_s, u"<|>"_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto replaced = Regex(c.pattern).replaceAll(c.input, wrap);
        ASSERT_TRUE(replaced.ok()) << show(replaced.error().message);
        EXPECT_EQ(replaced->text, c.expected);
        EXPECT_EQ(replaced->count, c.count);
    }
}

// The overload that takes a string inserts it unchanged, so text from outside the program needs no
// escaping. A replacement that depends on the match goes through the callback overload instead.
TEST(RegexTest, LiteralReplacementTakesDollarAndBackslashAsIs)
{
    struct Case
    {
        const char* name;
        QString input;
        QString literal;
        QString expected;
        qsizetype count;
    };
    const Case cases[] = {
        {"dollar group", u"a1b2"_s, u"$1"_s, u"a$1b$1"_s, 2},
        {"dollar zero and backslash", u"x1"_s, u"\\$0\\"_s, u"x\\$0\\"_s, 1},
        {"named reference", u"9"_s, u"${n}"_s, u"${n}"_s, 1},
        {"empty literal removes", u"a1b22"_s, u""_s, u"ab"_s, 2},
        {"no match", u"abc"_s, u"#"_s, u"abc"_s, 0},
    };
    // The group is both numbered and named, so "$1" and "${n}" would be valid references if they
    // were expanded. Their staying as written therefore proves that no expansion takes place.
    const Regex regex(u"(?<n>\\d+)"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto replaced = regex.replaceAll(c.input, c.literal);
        ASSERT_TRUE(replaced.ok()) << show(replaced.error().message);
        EXPECT_EQ(replaced->text, c.expected);
        EXPECT_EQ(replaced->count, c.count);
    }
}

TEST(RegexTest, InvalidPatternsReportAndFailEveryOperation)
{
    // In order: an open group, an open set, a maximum below the minimum, a look-behind without a
    // length bound, a reference to an unknown group name, and a repeat with nothing before it.
    const QString patterns[] = {u"ab("_s,      u"[a"_s,        u"a{2,1}"_s,
                                u"(?<=a+)b"_s, u"\\k<nope>"_s, u"*a"_s};
    for (const QString& pattern : patterns) {
        SCOPED_TRACE(show(pattern));
        const Regex regex(pattern);
        EXPECT_FALSE(regex.isValid());
        EXPECT_TRUE(regex.errorString().startsWith(u"U_REGEX_"_s)) << show(regex.errorString());

        // The constructor keeps an invalid object that fails on use, whereas compile() returns the
        // error at once. Both routes must report the same code.
        const Result<Regex> compiled = Regex::compile(pattern);
        ASSERT_FALSE(compiled.ok());
        EXPECT_EQ(compiled.error().code, Regex::kErrorInvalidPattern);

        EXPECT_EQ(regex.matches(u"a"_s).error().code, Regex::kErrorInvalidPattern);
        EXPECT_EQ(regex.find(u"a"_s).error().code, Regex::kErrorInvalidPattern);
        EXPECT_EQ(regex.findAll(u"a"_s).error().code, Regex::kErrorInvalidPattern);
        EXPECT_EQ(regex.replaceAll(u"a"_s, u"b"_s).error().code, Regex::kErrorInvalidPattern);
    }
    // A default-constructed Regex has no pattern and behaves like an invalid one. It does not act
    // as the empty pattern, which is valid and matches empty input.
    const Regex none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.findAll(u"a"_s).error().code, Regex::kErrorInvalidPattern);
}

// A catastrophic pattern must end in an explicit failure from every operation, never a hang and
// never a text that looks complete. The input starts with a match that succeeds, so a replacement
// that ignored the error would hand back "#" plus the rest.
TEST(RegexTest, CatastrophicBacktrackingFailsEveryOperation)
{
    // Nested repeats can divide a run of n a's in 2^(n-1) ways, and with no b in the input all of
    // them fail. For 40 a's that is about 2^39 attempts, far beyond the budget.
    const QString input = u"x"_s + QString(40, u'a');
    const Regex regex(u"x|(a+)+b"_s);
    // The pattern itself is well formed, so the failures below come from running it and not from
    // compiling it.
    ASSERT_TRUE(regex.isValid());

    const auto expectTimeOut = [](const Error& error) {
        EXPECT_EQ(error.code, Regex::kErrorTimeOut);
        EXPECT_FALSE(error.message.contains(u"aaaa"_s)) << "the error must not carry the text";
    };
    // Whole-input matching tries only the start, where the a's begin.
    const auto matched = regex.matches(input.mid(1));
    // With the leading x kept, both alternatives would fail quickly on the whole input and the
    // answer would be a plain false, so the x is cut off first.
    ASSERT_FALSE(matched.ok());
    expectTimeOut(matched.error());

    // Starting at 0 would return the x at once, so the search begins behind it.
    const auto found = regex.find(input, 1);
    ASSERT_FALSE(found.ok());
    expectTimeOut(found.error());

    // The x is found before the a's use up the budget, yet the call returns an error and not a
    // list holding that one match.
    const auto all = regex.findAll(input);
    ASSERT_FALSE(all.ok());
    expectTimeOut(all.error());

    const auto literal = regex.replaceAll(input, u"#"_s);
    ASSERT_FALSE(literal.ok());
    expectTimeOut(literal.error());

    // The callback runs while the search is still going on, so its side effects for earlier
    // matches remain even though the caller gets no text.
    int calls = 0;
    const auto computed = regex.replaceAll(input, [&](const RegexMatch&) {
        ++calls;
        return u"#"_s;
    });
    ASSERT_FALSE(computed.ok());
    expectTimeOut(computed.error());
    EXPECT_EQ(calls, 1) << "the first match was replaced before the failure";
}

// The budget covers a whole operation, not each match: many cheap-enough matches add up.
TEST(RegexTest, TimeLimitCoversAllMatchesOfOneOperation)
{
    // Each segment costs about 2^14 backtracking steps, a couple of time units, before "x" matches.
    QString input;
    for (int i = 0; i < 40; ++i) {
        input += QString(14, u'a') + u"x"_s;
    }
    const QString pattern = u"(a+)+b|x"_s;

    // At about two units a segment, 40 segments need around 80 against a budget of 15, while the
    // first match alone needs about two. A limit applied anew to each match would let this call
    // succeed.
    const Regex tight(pattern, Option::None, RegexLimits{15, 0, 8 * 1024 * 1024});
    EXPECT_TRUE(tight.find(input).ok()) << "one match fits the budget";
    const auto all = tight.findAll(input);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().code, Regex::kErrorTimeOut);

    // Zero switches a limit off. The same pattern and input then complete, which shows that only
    // the budget stopped the call above. No b occurs, so the matches are the 40 x's.
    const Regex unlimited(pattern, Option::None, RegexLimits{0, 0, 0});
    const auto everything = unlimited.findAll(input);
    ASSERT_TRUE(everything.ok());
    EXPECT_EQ(everything->size(), 40);
}

TEST(RegexTest, StackLimitFailsExplicitly)
{
    // Each repetition of a group with alternatives leaves a backtracking frame behind.
    const QString input = u"ab"_s.repeated(50000);
    const QString pattern = u"(?:a|b)*$"_s;

    // The time limit is off, so only the stack can run out: the input has 100,000 characters, each
    // one a repetition, against a limit of 4096.
    const Regex small(pattern, Option::None, RegexLimits{0, 0, 4096});
    const auto found = small.find(input);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().code, Regex::kErrorStackOverflow);
    const auto replaced = small.replaceAll(input, u"#"_s);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().code, Regex::kErrorStackOverflow);

    // The default limits must leave room for the same search. The match then covers all 100,000
    // characters, since the repeat is greedy and $ holds at the end.
    const auto defaults = Regex(pattern).find(input);
    ASSERT_TRUE(defaults.ok()) << show(defaults.error().message);
    ASSERT_TRUE(defaults->has_value());
    EXPECT_EQ((*defaults)->length, input.size());
}

// The default budget grows with the input, so ordinary redaction patterns over a long log pass.
TEST(RegexTest, DefaultLimitsLetOrdinaryPatternsScanLongTexts)
{
    QString log;
    // A line has 63 characters, so the loop stops after 6350 lines with one address each, well
    // above the count of 5000 required below.
    while (log.size() < 400'000) {
        log += u"user ana@example.org signed in from 10.0.0.7 with token=abc123\n"_s;
    }
    const Regex email(u"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"_s);
    const auto replaced = email.replaceAll(log, u"<email>"_s);
    ASSERT_TRUE(replaced.ok()) << show(replaced.error().message);
    EXPECT_GT(replaced->count, 5000);
    EXPECT_FALSE(replaced->text.contains(u"@example.org"_s));
}

// The const operations on one Regex must keep their working state apart for each call. If calls
// shared it, threads searching different texts would mix up positions and counts.
TEST(RegexTest, OneInstanceServesSeveralThreadsAtOnce)
{
    const Regex regex(u"(?<=id=)(\\d+)"_s);
    constexpr int kThreads = 8;
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&regex, &failures, t] {
            QString text;
            for (int i = 0; i <= t; ++i) {
                // Thread t writes t + 1 numbers from t * 100 up to t * 101. For t = 3 they are 300
                // to 303, so a result from another thread's text shows in the count or in the last
                // number.
                text += u"id=%1;"_s.arg(t * 100 + i);
            }
            for (int round = 0; round < 200; ++round) {
                const auto all = regex.findAll(text);
                const auto replaced = regex.replaceAll(text, u"#"_s);
                // The order of the conditions matters: ok() comes before the result is used, and
                // the size is checked before last(), which needs a list that is not empty.
                if (!all.ok() || all->size() != t + 1 ||
                    all->last().captured(1).toInt() != t * 101 || !replaced.ok() ||
                    replaced->count != t + 1) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must be joined before the counters are read, and before the vector of
        // threads is destroyed, since destroying a joinable std::thread ends the program.
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace
} // namespace olvane
