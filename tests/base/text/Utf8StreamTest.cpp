// Tests for decoding UTF-8 that arrives in pieces.
#include "base/text/Utf8Stream.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Decoding all the bytes at once: what the pieces must add up to.
QString wholeAtOnce(const QByteArray& bytes)
{
    // Stateless turns an incomplete tail into replacement characters instead of holding it back
    // for a next call. ConvertInitialBom keeps a leading U+FEFF, which the decoder would otherwise
    // drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// The cuts are offsets into the whole bytes, not lengths, so they must ascend and stay within the
// size. For five bytes, {1, 3} appends bytes 0, then 1 to 2, then 3 to 4; a repeated offset
// appends an empty piece.
QString inPieces(const QByteArray& bytes, std::initializer_list<qsizetype> cuts)
{
    Utf8Stream stream;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        stream.append(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    stream.append(QByteArrayView(bytes).sliced(from));
    return stream.finish();
}

TEST(Utf8StreamTest, AnyCutGivesTheTextOfTheWholeBytes)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // Every byte of a malformed sequence gives its own U+FFFD: the three bytes of an encoded
    // surrogate give three. Some literals are split because a \x escape takes in all the hex
    // digits after it, so "\xFFb" would read as a single escape.
    const Case cases[] = {
        {"two, three and four byte characters", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         u"aé€😀z"_s},
        {"a byte that starts nothing",
         "a\xFF"
         "b",
         u"a\uFFFDb"_s},
        {"stray continuation bytes",
         "\x80\xBF"
         "a",
         u"\uFFFD\uFFFDa"_s},
        {"a sequence cut short by the next character",
         "\xE2\x82"
         "a\xE2\x82\xAC",
         u"\uFFFD\uFFFDa€"_s},
        {"an incomplete sequence at the very end", "ab\xF0\x9F\x98", u"ab\uFFFD\uFFFD\uFFFD"_s},
        {"an encoded surrogate",
         "\xED\xA0\x80"
         "a",
         u"\uFFFD\uFFFD\uFFFDa"_s},
        {"an overlong form",
         "\xE0\x80\xAF"
         "a",
         u"\uFFFD\uFFFD\uFFFDa"_s},
        {"above U+10FFFF", "\xF4\x90\x80\x80\xF4\x8F\xBF\xBF",
         u"\uFFFD\uFFFD\uFFFD\uFFFD\U0010FFFF"_s},
        {"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", u"\uFFFE\uFFFF"_s},
        {"byte-order marks are kept", "\xEF\xBB\xBFx\xEF\xBB\xBF", u"\uFEFFx\uFEFF"_s},
        {"no ASCII at all", "\xE2\x82\xAC\xE2\x82\xAC\x80\xE2\x82", u"€€\uFFFD\uFFFD\uFFFD"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checking the reference decoder against the table first separates a wrong expectation
        // from a fault in the stream.
        ASSERT_EQ(wholeAtOnce(c.bytes), c.expected);
        const qsizetype size = c.bytes.size();
        for (qsizetype first = 0; first <= size; ++first) {
            // Starting at the first cut keeps the offsets ascending and includes the empty middle
            // piece. Four bytes give 15 pairs of cuts.
            for (qsizetype second = first; second <= size; ++second) {
                SCOPED_TRACE(testing::Message() << "cut at " << first << " and " << second);
                ASSERT_EQ(inPieces(c.bytes, {first, second}), c.expected);
            }
        }
    }
}

TEST(Utf8StreamTest, SaysWhetherEveryByteWasWellFormed)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool valid;
    };
    // Twice the largest piece used below, so even that size needs more than one append.
    const QByteArray large(2 * 1024 * 1024, 'a');
    const Case cases[] = {
        {"plain text", "printer-1 accepting", true},
        {"empty", "", true},
        {"characters of every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"a byte that starts nothing", "queue\xFF", false},
        {"a sequence cut short at the end", "queue\xE2\x82", false},
        {"an encoded surrogate", "\xED\xA0\x80", false},
        {"large and well-formed", large, true},
        {"large with one bad byte at the end", large + "\xFF", false},
        {"large with one bad byte at the start", "\xFF" + large, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(1 << 20)}) {
            // Inputs over 100 bytes come only in the largest piece; byte by byte, this one would
            // take more than two million appends.
            if (piece < (1 << 20) && c.bytes.size() > 100) {
                continue;
            }
            Utf8Stream stream;
            // For empty input the loop makes no append at all, and finish() must still report
            // valid bytes.
            for (qsizetype at = 0; at < c.bytes.size(); at += piece) {
                stream.append(
                    QByteArrayView(c.bytes).sliced(at).first(std::min(piece, c.bytes.size() - at)));
            }
            // Starts as the opposite of the expected answer, so a finish() that left the flag
            // unwritten would fail.
            bool valid = !c.valid;
            stream.finish(&valid);
            EXPECT_EQ(valid, c.valid) << "pieces of " << piece;
            // The next stream starts clean.
            stream.append("fine");
            stream.finish(&valid);
            EXPECT_TRUE(valid);
        }
    }
}

TEST(Utf8StreamTest, ByteByByteAndLargePiecesGiveTheWholeText)
{
    // Multi-byte characters fall across every kind of boundary, and large streams pass the size
    // from which the text is decoded as the bytes come.
    QByteArray unit = "line \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\n";
    QByteArray bytes;
    while (bytes.size() < 3 * 1024 * 1024) {
        bytes += unit;
    }
    const QString expected = wholeAtOnce(bytes);

    struct Case
    {
        const char* name;
        qsizetype piece;
        qsizetype total;
    };
    // The unit is 17 bytes long and 65,537 leaves a remainder of 2, so each cut falls two bytes
    // further into the unit and, over 17 cuts, reaches every position in it, inside the characters
    // too.
    const Case cases[] = {
        {"one byte at a time", 1, 100'003},
        {"odd pieces", 65'537, bytes.size()},
        {"pieces of a pipe's size", 1 << 20, bytes.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Stream stream;
        for (qsizetype from = 0; from < c.total; from += c.piece) {
            stream.append(QByteArrayView(bytes).sliced(from, std::min(c.piece, c.total - from)));
        }
        const QString text = stream.finish();
        // The reference decodes the same prefix, so the total need not end on a character
        // boundary.
        EXPECT_TRUE(text == wholeAtOnce(bytes.first(c.total)));
        // The room reserved ahead for a large stream is given back.
        EXPECT_LE(text.capacity(), c.total + 1);
    }
}

TEST(Utf8StreamTest, FinishAndClearLeaveAnEmptyStream)
{
    Utf8Stream stream;
    stream.append("ab\xE2\x82");
    EXPECT_EQ(stream.finish(), u"ab\uFFFD\uFFFD"_s);
    // This byte would complete the euro sign if finish() had left E2 82 behind; alone it is a
    // stray byte and gives one U+FFFD.
    stream.append("\xAC"
                  "c");
    EXPECT_EQ(stream.finish(), u"\uFFFDc"_s);

    stream.append("dropped\xE2\x82");
    // Clearing must drop both the text so far and the two bytes still waiting for their third.
    stream.clear();
    stream.append("\xAC");
    EXPECT_EQ(stream.finish(), u"\uFFFD"_s);
    EXPECT_EQ(stream.finish(), QString());
}

} // namespace
} // namespace olvane
