// Tests of the streaming redaction: the same text and counts as redacting the whole text at once,
// however the bytes arrive, with bounded groups, a fixed number of threads, and secrets that run
// past a group's limit never passed on in clear.
#include "app/bundles/StreamRedactor.h"

#include "app/diagnostics/redaction/RedactorRules.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Collects what one run through the stream produced, so that runs with other piece sizes or thread
// counts can be compared field by field.
struct Streamed
{
    QByteArray text;
    RedactionReport report;
    // Size in output bytes of the biggest single group the sink was given. It shows that the text
    // came out in parts, which comparing the joined text could not.
    qsizetype largestGroup = 0;
};

// Runs the bytes through a fresh stream and joins the groups in the order the sink gets them. The
// piece size must be above zero, or the loop would never advance. The sink and the stream refer to
// the result, so it is declared before the stream and outlives it.
Streamed streamed(const Redactor& redactor, const QByteArray& bytes, qsizetype piece,
                  int threads = 0)
{
    Streamed out;
    StreamRedactor stream(
        redactor, out.report,
        [&out](QByteArrayView group) {
            out.text += group;
            out.largestGroup = std::max(out.largestGroup, group.size());
            return true;
        },
        threads);
    // The last slice is cut to what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2. Empty
    // input makes no append at all, only the finish.
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        EXPECT_TRUE(
            stream.append(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at))));
    }
    EXPECT_TRUE(stream.finish());
    return out;
}

/// Lines that are padded out so that groups end between them.
QByteArray padded(const QByteArray& interesting, int fillerLines)
{
    QByteArray text;
    for (int i = 0; i < fillerLines; ++i) {
        // Each filler line is 80 bytes plus the digits of its number, so 1400 of them put about
        // 117 KB in front of the interesting part.
        text += "2025-03-01 09:30:00.000 Df worker[42] step " + QByteArray::number(i) +
                " done, nothing to report here at all\n";
    }
    return text + interesting;
}

/// The piece sizes a text may arrive in: single bytes, odd sizes, the staging's 64 KiB reads and
/// the whole text at once.
constexpr qsizetype kPieces[] = {1, 7, 4096, 64 * 1024, 1 << 30};

TEST(StreamRedactorTest, EqualsWholeTextRedactionWhereverThePiecesAndGroupsFall)
{
    RedactionContext context;
    context.usernames = {u"jdoe"_s};
    context.hostnames = {u"jdoe-laptop"_s};
    const Redactor redactor(context);
    // Cross-line matches placed just past where a group would want to end.
    const QByteArray crossLine = "Authorization: Bearer\n\n   abcdefghijklmnop1234\n"
                                 "password =\n  \"hunter2\nstill secret\nend\" tail\n"
                                 "token:\n\n'one\ntwo'\nmail jane@example.com from 10.1.2.3\n"
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 bad \xff\xfe end\n"
                                 "/home/jdoe/file on jdoe-laptop.local\n";
    // The cross-line matches occur twice, each after a different amount of filler, so they meet
    // the group ends at different offsets. The tail without a line break checks that finishing
    // also passes on an unterminated line.
    const QByteArray text =
        padded(crossLine, 1400) + padded(crossLine, 1300) + "no final line break";
    // The reference result. Decoding first turns the invalid bytes into replacement characters, so
    // the streamed output is decoded as well before the two are compared.
    RedactionReport wholeReport;
    const QString whole = redactor.redact(QString::fromUtf8(text), wholeReport);

    for (const qsizetype piece : kPieces) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << piece << " bytes a piece, " << threads << " threads");
            const Streamed out = streamed(redactor, text, piece, threads);
            EXPECT_EQ(QString::fromUtf8(out.text), whole);
            EXPECT_EQ(out.report, wholeReport);
            // A stream that held back everything until the end would still pass the two equality
            // checks; this bound is what rules it out.
            EXPECT_LT(out.largestGroup, text.size() / 4);
        }
    }
    // Equality alone would also hold if both ways left a secret in, so the reference itself is
    // checked for the secrets.
    EXPECT_FALSE(whole.contains(u"hunter2"_s));
    EXPECT_FALSE(whole.contains(u"abcdefghijklmnop1234"_s));
    EXPECT_FALSE(whole.contains(u"two'"_s));
}

TEST(StreamRedactorTest, SecretsPastTheGroupLimitAreRedactedWholeHoweverThePiecesFall)
{
    const Redactor redactor;
    QByteArray quotedLines;
    while (quotedLines.size() < 210 * 1024) {
        quotedLines += "secret line " + QByteArray::number(quotedLines.size()) + " of the value\n";
    }
    QByteArray valuesOnOneLine;
    QByteArray valuesOnNextLines;
    // These entries add up to about 69 KB with no line break among them, so there is no line end
    // at which to part them.
    for (int i = 1; i <= 3501; ++i) {
        valuesOnOneLine += "password: value" + QByteArray::number(i) + ' ';
    }
    // An odd number, so that the last key word takes the value after them all.
    for (int i = 1; i <= 7001; ++i) {
        // Each key word can be taken as the value of the one before it, so they go in pairs: 7001
        // make 3500 pairs and leave one over, whose value is the text after them. With an even
        // count that text would follow a finished pair.
        valuesOnNextLines += "password:\n";
    }
    struct Case
    {
        const char* name;
        QByteArray text;
        /// Words that must not reach the output.
        QList<QByteArray> secret;
    };
    // Each case stretches one kind of match over a long distance. In the first, "glued" touches
    // the closing quote and must vanish with the value. The trailing space in "value1 " keeps it
    // from matching value10 and the like.
    const Case cases[] = {
        {"a quoted value over many lines",
         padded("password = \"" + quotedLines + "last words\"glued after\n", 600),
         {"secret line", "last words", "glued"}},
        {"a quoted value on one long line",
         "token: '" + QByteArray("abc def ").repeated(30'000) + "' then plain\n",
         {"abc def"}},
        {"many values on one long line", valuesOnOneLine + '\n', {"value3501 ", "value1 "}},
        {"each key word's value on the next line",
         padded(valuesOnNextLines + "hunter2\n", 10),
         {"hunter2"}},
        {"a value after a long blank stretch",
         "Authorization: Bearer" + QByteArray("    \n").repeated(20'000) + "abcdefgh12345678\n",
         {"abcdefgh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run with single bytes and the default thread count is the yardstick: every other
        // piece size and thread count must give the same bytes and the same report.
        const Streamed first = streamed(redactor, c.text, kPieces[0]);
        for (const QByteArray& secret : c.secret) {
            EXPECT_FALSE(first.text.contains(secret)) << secret.constData();
        }
        // The bound is on output bytes, as the sink sees them, and allows three times the group
        // limit.
        EXPECT_LE(first.largestGroup, StreamRedactor::kMaxGroup * 3);
        EXPECT_GT(first.report.total(), 0);
        for (const qsizetype piece : kPieces) {
            const int threads = piece < 4096 ? 1 : 3;
            SCOPED_TRACE(testing::Message() << piece << " bytes, " << threads << " threads");
            const Streamed out = streamed(redactor, c.text, piece, threads);
            EXPECT_EQ(out.text, first.text);
            EXPECT_EQ(out.report, first.report);
        }
    }
    // Where the value closes within reach of the whole text, the output is what redacting the
    // whole text gives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RedactionReport report;
        EXPECT_EQ(QString::fromUtf8(streamed(redactor, c.text, 64 * 1024).text),
                  redactor.redact(QString::fromUtf8(c.text), report));
    }
}

TEST(StreamRedactorTest, ASequenceCutShortAtTheEndIsOneReplacement)
{
    const Redactor redactor;
    struct Case
    {
        const char* name;
        QByteArray tail;
        QString expected;
    };
    // A cut sequence counts as one replacement as long as its bytes could still begin a valid
    // character, as e2 82 can. After e0 the byte 80 is not allowed, nor a0 after ed, so there each
    // byte is replaced on its own.
    const Case cases[] = {
        {"two of three bytes", "\xe2\x82", u"\uFFFD"_s},
        {"three of four bytes", "\xf0\x9f\x98", u"\uFFFD"_s},
        {"a lead byte alone", "\xc3", u"\uFFFD"_s},
        {"an overlong start is two", "\xe0\x80", u"\uFFFD\uFFFD"_s},
        {"a surrogate's start is two", "\xed\xa0", u"\uFFFD\uFFFD"_s},
        {"a whole sequence", "\xe2\x82\xac", u"\u20AC"_s},
    };
    for (const Case& c : cases) {
        // Pieces of two bytes split the whole sequence too: "end " fills two pieces, then e2 82
        // arrives in one and ac in the next.
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(1) << 20}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << piece << " bytes a piece");
            EXPECT_EQ(QString::fromUtf8(streamed(redactor, "end " + c.tail, piece).text),
                      u"end "_s + c.expected);
        }
    }
}

/// The threads of this process, from the kernel.
int threadCount()
{
    // Gives -1 when the file can't be opened or has no thread row.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Files under /proc report a size of zero, so everything is read in one go rather than relying
    // on the size to find the end.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:")) {
            // Skips the eight characters of "Threads:", so a row with a tab and 5 after it gives
            // 5.
            return line.mid(8).trimmed().toInt();
        }
    }
    return -1;
}

TEST(StreamRedactorTest, ALargeTextUsesNoMoreThreadsThanCores)
{
    const Redactor redactor;
    const QByteArray text = padded("", 60'000); // about 4 MB, some 250 groups
    // The process may already have threads of its own, so only the increase over this count is
    // judged.
    const int before = threadCount();
    int most = before;
    RedactionReport report;
    // The count is sampled inside the sink and after each append, while the stream is at work;
    // after the finish its threads could already be gone.
    StreamRedactor stream(redactor, report, [&most](QByteArrayView) {
        most = std::max(most, threadCount());
        return true;
    });
    for (qsizetype at = 0; at < text.size(); at += 64 * 1024) {
        ASSERT_TRUE(stream.append(
            QByteArrayView(text).sliced(at, std::min<qsizetype>(64 * 1024, text.size() - at))));
        most = std::max(most, threadCount());
    }
    ASSERT_TRUE(stream.finish());
    EXPECT_LE(most - before, StreamRedactor::coreCount());
}

TEST(StreamRedactorTest, GroupsEndOnlyWhereNoMatchCanCross)
{
    struct Case
    {
        const char* name;
        QString line;
        // What the lines before leave open, and then what must be open after this line. Both are
        // flags that can be combined.
        unsigned before;
        unsigned after;
    };
    using S = StreamRedactor;
    // In "token="abc" x="" the value of token is closed, and the last quote follows no key word,
    // so nothing stays open. In "mytoken'z" the quote follows the key word without a separator and
    // still opens a value.
    const Case cases[] = {
        {"plain line", u"nothing here"_s, S::none, S::none},
        {"bearer at the end", u"Authorization: Bearer  "_s, S::none, S::blankSpace},
        {"bearer with its token", u"Bearer abcdefgh12345678"_s, S::none, S::none},
        {"key word waits for its separator", u"password"_s, S::none, S::blankSpace},
        {"separator waits for its value", u"token ="_s, S::none, S::blankSpace},
        {"open double quote", u"secret: \"abc"_s, S::none, S::doubleQuote},
        {"closed double quote", u"secret: \"abc\" more"_s, S::none, S::none},
        {"open single quote", u"pwd='abc"_s, S::none, S::singleQuote},
        {"blank lines keep waiting", u"   \t"_s, S::blankSpace, S::blankSpace},
        {"a value ends the wait", u"  hunter2"_s, S::blankSpace, S::none},
        {"a quoted value on the next line", u"  \"hunter2"_s, S::blankSpace, S::doubleQuote},
        {"quote goes on", u"still hidden"_s, S::doubleQuote, S::doubleQuote},
        {"quote closes", u"end\" tail"_s, S::doubleQuote, S::none},
        {"a key word at the end of a quoted line", u"set 'a' token:"_s, S::none, S::blankSpace},
        {"bearer at the end of a quoted line", u"said \"hi\" Bearer  "_s, S::none, S::blankSpace},
        {"bearer takes no separator", u"said \"hi\" bearer:"_s, S::none, S::none},
        {"a value opening with the last quote", u"a=\"x\" password = \"y"_s, S::none,
         S::doubleQuote},
        {"a value opening with an earlier quote", u"token=\"abc\" x=\""_s, S::none, S::none},
        {"a key word glued to its quote", u"x 'y' mytoken'z"_s, S::none, S::singleQuote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StreamRedactor::scanLine(c.line, c.before), c.after);
    }
}

// What a line leaves open, from every key word in it forwards: the line scan reads it backwards
// from its end and its last quotes only, and must find the same.
unsigned openAfterEveryKeyWord(QStringView line)
{
    // Returns the first position from the given one that holds no white space, or the line's
    // length if only white space is left.
    const auto skipSpace = [line](qsizetype at) {
        while (at < line.size() && line.at(at).isSpace()) {
            ++at;
        }
        return at;
    };
    unsigned next = StreamRedactor::none;
    for (const qsizetype start : redaction::bearerStarts(line)) {
        // "Bearer" is six characters long. In "Bearer  " the skip from 6 reaches 8, the line's
        // length, so the token may still come on a later line. Any other character, even a colon,
        // ends the wait.
        if (skipSpace(start + 6) == line.size()) {
            next |= StreamRedactor::blankSpace;
        }
    }
    for (const qsizetype end : redaction::secretWordEnds(line)) {
        qsizetype at = skipSpace(end);
        // At most one separator is skipped, and it may be missing. For "pwd='abc" the word ends at
        // 3, the separator moves on to 4, and the quote there has no partner, so a single quote
        // stays open.
        if (at < line.size() && (line.at(at) == u':' || line.at(at) == u'=')) {
            at = skipSpace(at + 1);
        }
        // Covers a key word with nothing after it as well as one whose separator has no value yet.
        if (at == line.size()) {
            next |= StreamRedactor::blankSpace;
        } else if (line.at(at) == u'"' && line.indexOf(u'"', at + 1) < 0) {
            next |= StreamRedactor::doubleQuote;
        } else if (line.at(at) == u'\'' && line.indexOf(u'\'', at + 1) < 0) {
            next |= StreamRedactor::singleQuote;
        }
    }
    return next;
}

TEST(StreamRedactorTest, AQuotedLineLeavesOpenWhatItsKeyWordsDo)
{
    // Joined without gaps, the pieces also form glued words such as "xtoken", and put a non-ASCII
    // letter or a no-break space next to a key word.
    static const QStringList fragments = {
        u" "_s,
        u"\t"_s,
        u":"_s,
        u"="_s,
        u"\""_s,
        u"'"_s,
        u"x"_s,
        u"7"_s,
        u"Bearer"_s,
        u"bearer"_s,
        u"password"_s,
        u"PWD"_s,
        u"token"_s,
        u"mytoken"_s,
        u"secret"_s,
        u"api-key"_s,
        u"Authorization"_s,
        u"\u00e9"_s,
        u"\u00a0"_s,
        u"passwd "_s,
    };
    // The fixed seed and the plain remainder, rather than a library distribution, make the same
    // lines on every platform, so a failure can be repeated.
    std::mt19937 rng(20261217);
    for (int i = 0; i < 20000; ++i) {
        QString line = u"\""_s; // a quote, so that the key words are looked at
        // Between 0 and 11 pieces, so a line may also be the lone quote.
        const int count = int(rng() % 12);
        for (int k = 0; k < count; ++k) {
            line += fragments.at(qsizetype(rng() % std::size_t(fragments.size())));
        }
        const unsigned open = StreamRedactor::scanLine(line, StreamRedactor::none);
        const unsigned expected = openAfterEveryKeyWord(line);
        // A key word spelled through a fold-special character assumes more; none is made here.
        if (open != expected) {
            ADD_FAILURE() << "line: " << line.toStdString() << " open " << open << " expected "
                          << expected;
            return;
        }
    }
}

TEST(StreamRedactorTest, AGroupRefusedBySinkStopsTheStream)
{
    const Redactor redactor;
    RedactionReport report;
    int groups = 0;
    // Accepts the first group and refuses the second.
    StreamRedactor stream(
        redactor, report, [&groups](QByteArrayView) { return ++groups < 2; }, 4);
    const QByteArray text = padded("", 3000);
    bool ok = true;
    for (qsizetype at = 0; at < text.size() && ok; at += 4096) {
        ok = stream.append(
            QByteArrayView(text).sliced(at, std::min<qsizetype>(4096, text.size() - at)));
    }
    // The refusal may show in an append or only in the finish, and either will do. After a failed
    // append the finish is not called.
    EXPECT_FALSE(ok && stream.finish());
    // Exactly two calls: the sink is not called again once it has refused a group.
    EXPECT_EQ(groups, 2);
}

} // namespace
} // namespace olvane
