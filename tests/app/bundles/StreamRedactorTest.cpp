// Tests of the streaming redaction: the same text and counts as redacting the whole text at once,
// however the bytes arrive, with bounded groups.
#include "app/bundles/StreamRedactor.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

struct Streamed
{
    QByteArray text;
    RedactionReport report;
    qsizetype largestGroup = 0;
};

Streamed streamed(const Redactor& redactor, const QByteArray& bytes, qsizetype piece)
{
    Streamed out;
    StreamRedactor stream(redactor, out.report, [&out](QByteArrayView group) {
        out.text += group;
        out.largestGroup = std::max(out.largestGroup, group.size());
        return true;
    });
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
        text += "2025-03-01 09:30:00.000 Df worker[42] step " + QByteArray::number(i) +
                " done, nothing to report here at all\n";
    }
    return text + interesting;
}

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
    const QByteArray text =
        padded(crossLine, 1400) + padded(crossLine, 1300) + "no final line break \xe2\x82";
    RedactionReport wholeReport;
    const QString whole = redactor.redact(QString::fromUtf8(text), wholeReport);

    for (const qsizetype piece : {1, 7, 4096, 1 << 20}) {
        SCOPED_TRACE(piece);
        const Streamed out = streamed(redactor, text, piece);
        EXPECT_EQ(QString::fromUtf8(out.text), whole);
        EXPECT_EQ(out.report, wholeReport);
        EXPECT_LT(out.largestGroup, text.size());
    }
    EXPECT_FALSE(whole.contains(u"hunter2"_s));
    EXPECT_FALSE(whole.contains(u"abcdefghijklmnop1234"_s));
    EXPECT_FALSE(whole.contains(u"two'"_s));
}

TEST(StreamRedactorTest, GroupsEndOnlyWhereNoMatchCanCross)
{
    struct Case
    {
        const char* name;
        QString line;
        unsigned before;
        unsigned after;
    };
    using S = StreamRedactor;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StreamRedactor::scanLine(c.line, c.before), c.after);
    }
}

TEST(StreamRedactorTest, TextWithoutSafeBreaksIsCutAtTheLimit)
{
    const Redactor redactor;
    // One unclosed quote after a key word keeps every later break unsafe; one long line has none.
    const QByteArray open = "password: \"" + QByteArray("a b c d\n").repeated(400'000);
    const QByteArray line = QByteArray("word ").repeated(500'000);
    for (const QByteArray& text : {open, line}) {
        const Streamed out = streamed(redactor, text, 64 * 1024);
        EXPECT_LE(out.largestGroup, StreamRedactor::kMaxGroup * 3);
        EXPECT_GT(out.text.size(), text.size() / 2);
    }
}

} // namespace
} // namespace olvane
