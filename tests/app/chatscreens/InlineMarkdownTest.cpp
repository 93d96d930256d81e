// Tests of the inline Markdown reader of incoming bubbles: what it formats, what it leaves as
// written, and what it refuses to link or load.
#include "app/chatscreens/InlineMarkdown.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Parses short Markdown strings and compares the flat list of runs that comes back, each run being
// text with format bits and perhaps a link. Both the expected and the parsed runs go through
// describe, so a mismatch prints as readable text. Separate tests cover ordinary syntax, hostile
// input, text the parser refuses, and long marker sequences under a time limit. The last tests
// insert runs into a QTextDocument and read its fragments back, which checks the way from parsed
// text to formatted text. The constants here are single bits that can be combined, as in B | I.
constexpr unsigned B = InlineRun::strong;
constexpr unsigned I = InlineRun::emphasis;
constexpr unsigned C = InlineRun::code;
constexpr unsigned S = InlineRun::strikethrough;

// Without a link the URL stays empty, which is how a run says that it isn't a link.
InlineRun run(const char* text, unsigned formats = 0, const char* link = nullptr)
{
    return InlineRun{QString::fromUtf8(text), formats,
                     link ? QUrl(QString::fromUtf8(link)) : QUrl()};
}

std::string describe(const InlineText& text)
{
    std::string out;
    for (const InlineRun& r : text.runs) {
        out += "[" + r.text.toStdString() + "|" + std::to_string(r.formats);
        if (!r.link.isEmpty()) {
            out += "|" + r.link.toString().toStdString();
        }
        out += "]";
    }
    return out;
}

struct Case
{
    const char* name;
    const char* input;
    // Runs must come in reading order and already joined, because describe compares the boundaries
    // too.
    QList<InlineRun> expected;
};

TEST(InlineMarkdownTest, ReadsTheInlineSyntaxAndLeavesTheRestAsWritten)
{
    // Some pairs look alike but differ. Stars work inside a word and underscores do not, so
    // "5*3*2" formats the 3 while "snake_case_name" stays whole. One tilde is text and two strike
    // through. A mail link keeps only its subject and body, with field names matched in any case,
    // so "Subject" stays while "attach" and "cc" go.
    const Case cases[] = {
        {"plain", "Restart the router.", {run("Restart the router.")}},
        {"strong", "Try **this** first", {run("Try "), run("this", B), run(" first")}},
        {"strong underscores", "__bold__", {run("bold", B)}},
        {"emphasis", "an *important* step", {run("an "), run("important", I), run(" step")}},
        {"emphasis underscores", "_quiet_ please", {run("quiet", I), run(" please")}},
        {"strong and emphasis", "***both***", {run("both", B | I)}},
        {"nested",
         "**bold *and italic* here**",
         {run("bold ", B), run("and italic", B | I), run(" here", B)}},
        {"strikethrough", "~~old~~ new", {run("old", S), run(" new")}},
        {"single tilde stays", "about ~5 minutes~", {run("about ~5 minutes~")}},
        {"code span",
         "run `ipconfig /all` now",
         {run("run "), run("ipconfig /all", C), run(" now")}},
        {"code keeps markers", "`**not bold**`", {run("**not bold**", C)}},
        {"double backtick code", "``a ` b``", {run("a ` b", C)}},
        {"code padding", "`` `x` ``", {run("`x`", C)}},
        {"escape", "\\*not emphasis\\*", {run("*not emphasis*")}},
        {"backslash before letter", "C:\\Users\\me", {run("C:\\Users\\me")}},
        {"intraword underscore", "snake_case_name", {run("snake_case_name")}},
        {"intraword star", "5*3*2", {run("5"), run("3", I), run("2")}},
        {"https link",
         "see [the guide](https://example.com/help)",
         {run("see "), run("the guide", 0, "https://example.com/help")}},
        {"link with title",
         "[a](https://example.com \"Title\")",
         {run("a", 0, "https://example.com")}},
        {"link with angle address",
         "[a](<https://example.com/x y>)",
         {run("a", 0, "https://example.com/x%20y")}},
        {"bold link text", "[**go**](https://example.com)", {run("go", B, "https://example.com")}},
        {"mailto link",
         "[mail IT](mailto:it@example.com)",
         {run("mail IT", 0, "mailto:it@example.com")}},
        {"mailto link keeps only its subject and body",
         "[mail "
         "IT](mailto:it@example.com?attach=/home/me/.ssh/id_rsa&Subject=Hi&cc=x@y.z&body=A%20b)",
         {run("mail IT", 0, "mailto:it@example.com?Subject=Hi&body=A%20b")}},
        {"mailto autolink with only other fields",
         "<mailto:it@example.com?attach=%2Fetc%2Fpasswd>",
         {run("mailto:it@example.com?attach=%2Fetc%2Fpasswd", 0, "mailto:it@example.com")}},
        {"autolink",
         "<https://example.com>",
         {run("https://example.com", 0, "https://example.com")}},
        {"email autolink",
         "write to <it@example.com>",
         {run("write to "), run("it@example.com", 0, "mailto:it@example.com")}},
        {"character references",
         "Tom &amp; Jerry &lt;3 &#8212; &#x41; &bogus;",
         {run("Tom & Jerry <3 \u2014 A &bogus;")}},
        {"null reference", "&#0;", {run("\uFFFD")}},
        {"line breaks and spaces kept",
         "line one\n\n  indented   words\nlast",
         {run("line one\n\n  indented   words\nlast")}},
        {"block syntax is text",
         "# Heading\n- item\n> quote\n1. one",
         {run("# Heading\n- item\n> quote\n1. one")}},
        {"emphasis across a line break", "*one\ntwo*", {run("one\ntwo", I)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<InlineText> parsed = parseInlineMarkdown(QString::fromUtf8(c.input));
        // Checked with ASSERT because the next line reads the value, which a failed parse does not
        // have.
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(describe(*parsed), describe(InlineText{c.expected}));
    }
}

TEST(InlineMarkdownTest, HostileInputStaysTextAndLinksOnlyOpenOverHttpsOrMail)
{
    // Two outcomes must not be mixed up. A complete link with a refused address loses the address
    // and keeps its label, so "[click](javascript:alert(1))" gives "click". Incomplete syntax
    // stays exactly as typed, so "[text]" keeps its brackets. With uneven markers the nearest ones
    // pair: "**a*" leaves one star as text and puts "a" in emphasis. Of nested links the inner one
    // wins, and the outer brackets become text.
    const Case cases[] = {
        {"html tags",
         "<b>bold</b> <script>alert(1)</script>",
         {run("<b>bold</b> <script>alert(1)</script>")}},
        {"html comment", "<!-- hidden -->", {run("<!-- hidden -->")}},
        {"image shows its description only",
         "![logo](https://example.com/track.png)",
         {run("logo")}},
        {"image inside a link",
         "[![x](https://e.com/i.png)](https://example.com)",
         {run("x", 0, "https://example.com")}},
        {"javascript link", "[click](javascript:alert(1))", {run("click")}},
        {"data link", "[click](data:text/html;base64,PHNjcmlwdD4=)", {run("click")}},
        {"http link", "[plain](http://example.com)", {run("plain")}},
        {"file link", "[f](file:///etc/passwd)", {run("f")}},
        {"relative link", "[r](/settings)", {run("r")}},
        {"https without host", "[h](https:///path)", {run("h")}},
        {"javascript autolink", "<javascript:alert(1)>", {run("javascript:alert(1)")}},
        {"upper-case scheme", "[x](JavaScript:alert(1))", {run("x")}},
        {"link without address", "[text]", {run("[text]")}},
        {"unclosed link", "[text](https://example.com", {run("[text](https://example.com")}},
        {"links do not nest",
         "[a [b](https://b.com) c](https://a.com)",
         {run("[a "), run("b", 0, "https://b.com"), run(" c](https://a.com)")}},
        {"unclosed strong", "**never closed", {run("**never closed")}},
        {"unclosed emphasis", "a *b", {run("a *b")}},
        {"unclosed code", "`open code", {run("`open code")}},
        {"stray closer", "closed** here", {run("closed** here")}},
        {"mismatched", "**a*", {run("*"), run("a", I)}},
        {"lone brackets", "] [ ( ) !", {run("] [ ( ) !")}},
        {"trailing backslash", "end\\", {run("end\\")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<InlineText> parsed = parseInlineMarkdown(QString::fromUtf8(c.input));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(describe(*parsed), describe(InlineText{c.expected}));
        // Tests each link that was kept against the rule itself, on top of the expected table, so
        // a wrong row can't hide an address that must not open.
        for (const InlineRun& r : parsed->runs) {
            EXPECT_TRUE(r.link.isEmpty() || isOpenableLink(r.link))
                << r.link.toString().toStdString();
        }
    }
}

TEST(InlineMarkdownTest, UnreadableTextFallsBackToThePlainText)
{
    QString lone = QStringLiteral("bad ");
    // The first half of a surrogate pair with a space after it, which is not valid UTF-16.
    lone.append(QChar(0xD800));
    lone.append(QStringLiteral(" **x**"));
    // One character over the limit, the shortest length that is refused for its size.
    const QString huge = QString(kInlineMarkdownMaxLength + 1, u'a');
    for (const QString& text : {lone, huge}) {
        const Result<InlineText> parsed = parseInlineMarkdown(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, QStringLiteral("markdown.unreadable"));
        // The fallback keeps each character as typed, so the stars around "x" show and nothing is
        // formatted.
        EXPECT_EQ(inlineMarkdownOrPlain(text), InlineText::plain(text));
    }
}

TEST(InlineMarkdownTest, DeepAndLongMarkersStayLinear)
{
    // Each of these would take quadratic time in a naive reader; all must finish quickly and
    // keep every character that is not a matched marker.
    const int n = 20000;
    // Each input aims at one search that could start over at each marker: openers that never
    // close, brackets that all wait for one address, backtick runs of lengths that don't match,
    // and titles or angle addresses left open. They must stay within the parser's length limit, or
    // the parse would be refused and the check in the loop would fail.
    const QList<QString> inputs = {
        QString(n, u'*'),
        QStringLiteral("*a ").repeated(n / 3),
        QStringLiteral("**a ").repeated(n / 4) + QStringLiteral(" b**").repeated(n / 4),
        QStringLiteral("[").repeated(n) + QStringLiteral("](https://e.com)"),
        QStringLiteral("`").repeated(n / 2) + QStringLiteral(" ``").repeated(n / 6),
        QStringLiteral("*_").repeated(n / 2),
        QStringLiteral("<a").repeated(n / 2),
        QStringLiteral("[").repeated(n / 2) + QStringLiteral("[a](https://e.com)").repeated(n / 20),
        QStringLiteral("[a](u (").repeated(n / 7),
        QStringLiteral("[a](<u ").repeated(n / 7),
    };
    QElapsedTimer timer;
    // One clock covers all the inputs together, so a single slow one is enough to fail the limit.
    timer.start();
    for (const QString& input : inputs) {
        const Result<InlineText> parsed = parseInlineMarkdown(input);
        ASSERT_TRUE(parsed.ok());
        EXPECT_FALSE(parsed->plainText().isEmpty());
    }
    // Generous for a sanitised debug build; a quadratic reader takes minutes here.
    EXPECT_LT(timer.elapsed(), 20000);

    // 500 strong openers around one "x" with 500 closers, so the pairing has to work at depth as
    // well as at length.
    const Result<InlineText> nested =
        parseInlineMarkdown(QStringLiteral("**a ").repeated(500) + QStringLiteral("x") +
                            QStringLiteral(" b**").repeated(500));
    ASSERT_TRUE(nested.ok());
    // The innermost word is bold; the markers all paired up.
    EXPECT_FALSE(nested->plainText().contains(u'*'));
    for (const InlineRun& r : nested->runs) {
        // Strong text inside strong text sets the same bit again, so the value stays B however
        // deep the nesting goes.
        EXPECT_EQ(r.formats, B);
    }
}

TEST(InlineMarkdownTest, ADocumentOfManyRunsIsBuiltInLinearTime)
{
    // A bubble is rebuilt on every change of scheme: a reply of many formatted runs must not
    // cost their count squared (each run placed with the whole paragraph read again).
    InlineText text;
    const int runs = 5000;
    for (int i = 0; i < runs; ++i) {
        // Bold and plain alternate, because neighbours with equal formats would join into one
        // fragment and the document would hold fewer than 5000. "w0 " is plain, "w1 " is bold, and
        // so on.
        text.runs.append(InlineRun{QStringLiteral("w%1 ").arg(i), i % 2 ? B : 0u, {}});
    }
    QElapsedTimer timer;
    timer.start();
    QTextDocument document;
    // Keeps the document from recording undo steps, so the time measured is that of the insertion.
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    insertInlineText(cursor, text, QTextCharFormat(), Qt::red);
    // Generous for a sanitised debug build on a busy machine; run by run it takes 20 s here.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(document.toPlainText(), text.plainText());
    int bold = 0;
    // Walks the fragments of the first block only. That covers the whole text, since no run
    // contains a line break.
    for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
        bold += it.fragment().charFormat().fontWeight() == QFont::Bold ? 1 : 0;
    }
    // Each odd index is bold, so 5000 runs give 2500 bold fragments. An exact match shows that
    // none were joined or lost.
    EXPECT_EQ(bold, runs / 2);
}

TEST(InlineMarkdownTest, InsertedTextIsNeverReadAsMarkup)
{
    const InlineText text = *parseInlineMarkdown(
        QStringLiteral("<img src=x onerror=alert(1)> **bold** [link](https://example.com)"));
    QTextDocument document;
    QTextCursor cursor(&document);
    insertInlineText(cursor, text, QTextCharFormat(), Qt::red);
    // The tag appears letter for letter, while the stars and the link syntax are gone because the
    // parser had already used them up.
    EXPECT_EQ(document.toPlainText(), QStringLiteral("<img src=x onerror=alert(1)> bold link"));
    // No image object, and the one anchor is the https address.
    QStringList anchors;
    // Looks through each block, so an image or anchor is found wherever the insertion put it.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_FALSE(format.isImageFormat());
            if (format.isAnchor()) {
                anchors.append(format.anchorHref());
            }
        }
    }
    // Comparing the whole list checks the number of anchors as well as the address.
    EXPECT_EQ(anchors, QStringList{QStringLiteral("https://example.com")});
}

} // namespace
} // namespace olvane
