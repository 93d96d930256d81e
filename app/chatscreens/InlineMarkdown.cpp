// InlineMarkdown: a small inline parser after CommonMark's delimiter and bracket rules, linear
// in the text's length, that produces runs and never markup.
#include "app/chatscreens/InlineMarkdown.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QUrlQuery>

#include <array>
#include <optional>
#include <vector>

namespace olvane {

// Turns text with inline markers into runs of text, format bits and links, and writes such runs
// into a text document. One pass from left to right cuts the text into pieces and notes delimiters
// and open brackets. Emphasis is paired when a bracket pair becomes a link or image and once more
// at the end, and is stored as ranges of piece indices. The last step lays those ranges over the
// pieces and joins equal neighbours. Delimiters, brackets and ranges all refer to pieces by index,
// so pieces are added or emptied but not erased or reordered.
QString InlineText::plainText() const
{
    QString text;
    for (const InlineRun& run : runs) {
        text += run.text;
    }
    return text;
}

InlineText InlineText::plain(const QString& text)
{
    InlineText result;
    // Empty text gives no runs rather than one empty run, just as the parser drops empty pieces.
    if (!text.isEmpty()) {
        result.runs.append(InlineRun{text, 0, {}});
    }
    return result;
}

// Works as an allow-list: a scheme not named here is refused, http and file included. An https
// address needs a host and a mailto address needs a recipient, so "mailto:?subject=x" fails on its
// empty path.
bool isOpenableLink(const QUrl& url)
{
    if (!url.isValid() || url.isRelative()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") {
        return !url.host().isEmpty();
    }
    if (scheme == u"mailto") {
        return !url.path().isEmpty();
    }
    return false;
}

// Strips a mailto link down to its subject and body, so fields such as cc, bcc or attachments do
// not reach the mail program. Links of other schemes come back unchanged.
QUrl openableLink(const QUrl& url)
{
    if (url.scheme().compare(u"mailto", Qt::CaseInsensitive) != 0 || !url.hasQuery()) {
        return url;
    }
    const QUrlQuery query(url);
    QUrlQuery kept;
    // Names are decoded and lowercased for the comparison only, so "%63c" is seen as "cc" and
    // "Subject" is kept. Key and value are added back still encoded; a decoded "&" inside a body
    // would otherwise split it into two fields.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyEncoded)) {
        const QString name = QUrl::fromPercentEncoding(key.toUtf8()).toLower();
        if (name == u"subject" || name == u"body") {
            kept.addQueryItem(key, value);
        }
    }
    QUrl result = url;
    if (kept.isEmpty()) {
        // A null string removes the query together with its question mark.
        result.setQuery(QString());
    } else {
        result.setQuery(kept);
    }
    return result;
}

namespace {

// These four ranges are also the characters a backslash can escape: "\*" gives a bare "*", while
// "\a" keeps its backslash.
bool isAsciiPunctuation(char16_t c)
{
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') ||
           (c >= u'{' && c <= u'~');
}

bool isAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlnum(char16_t c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c);
}

// Plain text in parse() runs up to the next of these characters, so each character with its own
// case there has to be listed here. One left out would be swallowed whenever it follows plain
// text.
bool isSpecial(char16_t c)
{
    switch (c) {
    case u'\\':
    case u'`':
    case u'*':
    case u'_':
    case u'~':
    case u'[':
    case u']':
    case u'!':
    case u'<':
    case u'&':
        return true;
    default:
        return false;
    }
}

/// What stands on one side of a delimiter run: nothing (the text's edge counts as white space),
/// white space, punctuation or anything else.
enum class Side { space, punctuation, other };

// Takes whole code points, so an emoji stored as a surrogate pair is judged as the symbol it is
// and not by one half of it.
Side sideOf(char32_t c)
{
    if (QChar::isSpace(c)) {
        return Side::space;
    }
    if (QChar::isPunct(c) || QChar::isSymbol(c)) {
        return Side::punctuation;
    }
    return Side::other;
}

/// A short list of character references; any other name stays literal.
std::optional<char32_t> namedReference(QStringView name)
{
    static const std::array<std::pair<const char16_t*, char32_t>, 16> table{{
        {u"amp", U'&'},
        {u"lt", U'<'},
        {u"gt", U'>'},
        {u"quot", U'"'},
        {u"apos", U'\''},
        {u"nbsp", U'\u00A0'},
        {u"copy", U'\u00A9'},
        {u"reg", U'\u00AE'},
        {u"trade", U'\u2122'},
        {u"hellip", U'\u2026'},
        {u"mdash", U'\u2014'},
        {u"ndash", U'\u2013'},
        {u"lsquo", U'\u2018'},
        {u"rsquo", U'\u2019'},
        {u"ldquo", U'\u201C'},
        {u"rdquo", U'\u201D'},
    }};
    // The comparison is case-sensitive, so "&AMP;" finds nothing and stays as written.
    for (const auto& [key, value] : table) {
        if (name == QStringView(key)) {
            return value;
        }
    }
    return std::nullopt;
}

// Reads one text once: nothing resets the position, the pieces or the stacks, so a second text
// needs a new parser.
class Parser
{
public:
    explicit Parser(const QString& text)
        : m_s(text)
        , m_n(text.size())
    {}

    InlineText parse();

private:
    // A stretch of text with one link at most. `formats` holds only what is fixed at creation,
    // which is code; emphasis arrives later through FormatRange. `link` is an index into m_links,
    // or -1.
    struct Piece
    {
        QString text;
        unsigned formats = 0;
        int link = -1;
    };
    // A marker run that may open or close emphasis. Entries are chained by index through `prev`
    // and `next`, so one can be taken out of the chain without moving the others. `length` shrinks
    // as markers are used up, while `original` keeps the first length for the rule of three.
    struct Delimiter
    {
        int piece;
        char16_t ch;
        int length;
        int original;
        bool canOpen;
        bool canClose;
        int prev;
        int next;
    };
    struct Bracket
    {
        int piece;
        bool image;
        /// Order of opening: links made later deactivate every "[" opened before them.
        int serial;
        // The number of delimiters when the bracket opened, so those from this index on lie inside
        // it.
        int delimiterBottom;
    };
    // Both ends are piece indices and both are included.
    struct FormatRange
    {
        int first;
        int last;
        unsigned format;
    };
    struct LinkTail
    {
        QString destination;
        // Index just past the closing parenthesis, where parsing goes on.
        qsizetype end;
    };

    char32_t codePointBefore(qsizetype i) const;
    char32_t codePointAt(qsizetype i) const;
    void appendText(QStringView text);
    void appendText(char32_t c);
    int addClosedPiece(QString text, unsigned formats = 0);

    void codeSpan();
    void delimiterRun();
    void openBracket(bool image);
    void closeBracket();
    bool autolink();
    bool characterReference();
    std::optional<LinkTail> linkTail(qsizetype at) const;
    void processEmphasis(int bottom);
    void unlinkDelimiter(int index);
    InlineText buildRuns() const;

    // Held by reference, so the caller's string has to outlive the parser.
    const QString& m_s;
    const qsizetype m_n;
    qsizetype m_i = 0;
    std::vector<Piece> m_pieces;
    /// Whether the last piece is plain text that may grow.
    bool m_lastPieceOpen = false;
    std::vector<Delimiter> m_delimiters;
    /// The last delimiter still on the stack, or -1.
    int m_topDelimiter = -1;
    std::vector<Bracket> m_brackets;
    int m_bracketSerial = 0;
    /// "[" brackets opened before this serial can no longer start a link.
    int m_linkSerial = 0;
    std::vector<FormatRange> m_ranges;
    std::vector<QUrl> m_links;
    /// Lengths of backtick runs known to have no closing run further on.
    std::vector<bool> m_noCloser;
};

// Beyond the start, as beyond the end in codePointAt, a line feed stands in and sideOf sees white
// space. That lets the first star of "*a*" open and the last one close.
char32_t Parser::codePointBefore(qsizetype i) const
{
    if (i <= 0) {
        return U'\n';
    }
    const QChar low = m_s[i - 1];
    if (low.isLowSurrogate() && i >= 2 && m_s[i - 2].isHighSurrogate()) {
        return QChar::surrogateToUcs4(m_s[i - 2], low);
    }
    return low.unicode();
}

char32_t Parser::codePointAt(qsizetype i) const
{
    if (i >= m_n) {
        return U'\n';
    }
    const QChar high = m_s[i];
    if (high.isHighSurrogate() && i + 1 < m_n && m_s[i + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(high, m_s[i + 1]);
    }
    return high.unicode();
}

// Grows the last piece while it is open for plain text, else starts a new one.
void Parser::appendText(QStringView text)
{
    if (!m_lastPieceOpen) {
        m_pieces.push_back(Piece{});
        m_lastPieceOpen = true;
    }
    m_pieces.back().text += text;
}

void Parser::appendText(char32_t c)
{
    const auto units = QChar::fromUcs4(c);
    appendText(QStringView(units.chars, units.size()));
}

// Later text starts a new piece instead of growing this one. A marker needs a piece of its own,
// because processEmphasis cuts used markers off that piece and formats the pieces strictly between
// two of them.
int Parser::addClosedPiece(QString text, unsigned formats)
{
    m_pieces.push_back(Piece{std::move(text), formats, -1});
    m_lastPieceOpen = false;
    return static_cast<int>(m_pieces.size()) - 1;
}

InlineText Parser::parse()
{
    // Each case has to move m_i forward or the loop would not end. autolink() and
    // characterReference() leave m_i alone when they return false, so the character is then
    // written out here as text.
    while (m_i < m_n) {
        const char16_t c = m_s[m_i].unicode();
        switch (c) {
        case u'\\':
            if (m_i + 1 < m_n && isAsciiPunctuation(m_s[m_i + 1].unicode())) {
                appendText(QStringView(m_s).mid(m_i + 1, 1));
                m_i += 2;
            } else {
                appendText(u"\\");
                ++m_i;
            }
            break;
        case u'`':
            codeSpan();
            break;
        case u'*':
        case u'_':
        case u'~':
            delimiterRun();
            break;
        case u'[':
            openBracket(false);
            break;
        case u'!':
            if (m_i + 1 < m_n && m_s[m_i + 1] == u'[') {
                openBracket(true);
            } else {
                appendText(u"!");
                ++m_i;
            }
            break;
        case u']':
            closeBracket();
            break;
        case u'<':
            if (!autolink()) {
                appendText(u"<");
                ++m_i;
            }
            break;
        case u'&':
            if (!characterReference()) {
                appendText(u"&");
                ++m_i;
            }
            break;
        default: {
            qsizetype end = m_i + 1;
            while (end < m_n && !isSpecial(m_s[end].unicode())) {
                ++end;
            }
            appendText(QStringView(m_s).mid(m_i, end - m_i));
            m_i = end;
        }
        }
    }
    // Pairs what is still on the stack, including markers behind a "[" that did not become a link.
    processEmphasis(0);
    return buildRuns();
}

// A span closes only at a backtick run of the same length, so "``a`b``" holds "a`b". The content
// is copied raw, which keeps backslashes and markers inside it as text.
void Parser::codeSpan()
{
    qsizetype length = 0;
    while (m_i + length < m_n && m_s[m_i + length] == u'`') {
        ++length;
    }
    const auto literal = [&] {
        appendText(QStringView(m_s).mid(m_i, length));
        m_i += length;
    };
    // An earlier search for this length reached the end of the text in vain, so a search from
    // further on would fail too.
    if (static_cast<size_t>(length) < m_noCloser.size() && m_noCloser[length]) {
        literal();
        return;
    }
    qsizetype j = m_i + length;
    while (j < m_n) {
        if (m_s[j] != u'`') {
            ++j;
            continue;
        }
        qsizetype run = 0;
        while (j + run < m_n && m_s[j + run] == u'`') {
            ++run;
        }
        if (run == length) {
            QString content = m_s.mid(m_i + length, j - m_i - length);
            // One space on each side is padding, so that a span can start or end with a backtick.
            if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                !content.trimmed().isEmpty()) {
                // Takes off one space a side only, so two leave one. Content made of white space
                // alone is left as it is.
                content = content.mid(1, content.size() - 2);
            }
            addClosedPiece(std::move(content), InlineRun::code);
            m_i = j + run;
            return;
        }
        j += run;
    }
    if (m_noCloser.size() <= static_cast<size_t>(length)) {
        m_noCloser.resize(length + 1, false);
    }
    m_noCloser[length] = true;
    literal();
}

// Stores the run as a piece of text first and as a delimiter only if it can open or close.
// Whatever pairing does not use up therefore stays visible as typed.
void Parser::delimiterRun()
{
    const char16_t ch = m_s[m_i].unicode();
    qsizetype length = 0;
    while (m_i + length < m_n && m_s[m_i + length] == ch) {
        ++length;
    }
    const QString run = m_s.mid(m_i, length);
    // Only a pair of tildes strikes through, so "~5 minutes" stays as written.
    if (ch == u'~' && length != 2) {
        appendText(run);
        m_i += length;
        return;
    }
    const Side before = sideOf(codePointBefore(m_i));
    const Side after = sideOf(codePointAt(m_i + length));
    // A run can open when text follows it; if punctuation follows, white space or punctuation must
    // also stand before it. The star in "2 * 3" has spaces on both sides, so it neither opens nor
    // closes.
    const bool leftFlanking =
        after != Side::space && (after != Side::punctuation || before != Side::other);
    const bool rightFlanking =
        before != Side::space && (before != Side::punctuation || after != Side::other);
    bool canOpen = leftFlanking;
    bool canClose = rightFlanking;
    // Underscores are stricter, because they occur inside names: in "snake_case" the run has
    // letters on both sides and may neither open nor close. Stars in the same place may do both,
    // so "a*b*c" stresses the b.
    if (ch == u'_') {
        canOpen = leftFlanking && (!rightFlanking || before == Side::punctuation);
        canClose = rightFlanking && (!leftFlanking || after == Side::punctuation);
    }
    const int piece = addClosedPiece(run);
    m_i += length;
    if (!canOpen && !canClose) {
        return;
    }
    const int index = static_cast<int>(m_delimiters.size());
    m_delimiters.push_back(Delimiter{piece, ch, static_cast<int>(length), static_cast<int>(length),
                                     canOpen, canClose, m_topDelimiter, -1});
    if (m_topDelimiter >= 0) {
        m_delimiters[m_topDelimiter].next = index;
    }
    m_topDelimiter = index;
}

// The piece holds the bracket as typed and stays that way unless closeBracket finds a link or
// image and empties it.
void Parser::openBracket(bool image)
{
    const qsizetype length = image ? 2 : 1;
    const int piece = addClosedPiece(m_s.mid(m_i, length));
    m_brackets.push_back(
        Bracket{piece, image, m_bracketSerial++, static_cast<int>(m_delimiters.size())});
    m_i += length;
}

void Parser::closeBracket()
{
    const auto literal = [&] {
        appendText(u"]");
        ++m_i;
    };
    if (m_brackets.empty()) {
        literal();
        return;
    }
    const Bracket bracket = m_brackets.back();
    // Each "]" uses up the nearest "[" even if no link comes of it, so brackets pair from the
    // inside out.
    m_brackets.pop_back();
    // In "[a [b](u) c](v)" the inner link raises m_linkSerial past the outer bracket, whose "]"
    // and "(v)" then stay as text. Images are exempt, since an image description may contain a
    // link.
    if (!bracket.image && bracket.serial < m_linkSerial) {
        literal();
        return;
    }
    const std::optional<LinkTail> tail = linkTail(m_i + 1);
    if (!tail) {
        literal();
        return;
    }
    // Settles the emphasis inside the brackets on its own and clears its leftover markers from the
    // stack, so none can pair across the bracket. In "*[a*](u)" both stars stay as text.
    processEmphasis(bracket.delimiterBottom);
    m_pieces[bracket.piece].text.clear();
    const int last = static_cast<int>(m_pieces.size()) - 1;
    const QUrl url(tail->destination, QUrl::TolerantMode);
    // An image loads nothing: its description stays as text. A link that may not be opened
    // keeps its words and loses its address.
    if (!bracket.image && isOpenableLink(url)) {
        const int link = static_cast<int>(m_links.size());
        m_links.push_back(openableLink(url));
        for (int p = bracket.piece + 1; p <= last; ++p) {
            // An autolink between the brackets already has its own address and keeps it.
            if (m_pieces[p].link < 0) {
                m_pieces[p].link = link;
            }
        }
    }
    // Applies to a refused address too, so an outer bracket cannot turn those words into a link
    // either.
    if (!bracket.image) {
        // Links do not nest: an earlier "[" can no longer start one.
        m_linkSerial = m_bracketSerial;
    }
    // Without this, text after the link could grow the link's last piece and become part of the
    // link.
    m_lastPieceOpen = false;
    m_i = tail->end;
}

// Reads the "(destination "title")" that has to follow "]" directly, without changing the parser's
// state. The title is checked for form and then dropped. An empty "()" is accepted and gives an
// empty destination, which closeBracket refuses as an address while keeping the words.
std::optional<Parser::LinkTail> Parser::linkTail(qsizetype at) const
{
    if (at >= m_n || m_s[at] != u'(') {
        return std::nullopt;
    }
    qsizetype q = at + 1;
    // Allows one line feed per gap; a second one makes the whole tail fail.
    const auto skipSpace = [&] {
        int newlines = 0;
        while (q < m_n && (m_s[q] == u' ' || m_s[q] == u'\t' || m_s[q] == u'\n')) {
            if (m_s[q] == u'\n' && ++newlines > 1) {
                return false;
            }
            ++q;
        }
        return true;
    };
    if (!skipSpace()) {
        return std::nullopt;
    }
    // Bounded, so that many unfinished links cannot each read to the end of the text.
    constexpr qsizetype kMaxDestination = 4096;
    constexpr qsizetype kMaxTitle = 1024;
    QString destination;
    if (q < m_n && m_s[q] == u'<') {
        ++q;
        // The form in angle brackets may contain spaces, but a line feed or another unescaped "<"
        // ends the attempt.
        while (true) {
            if (q >= m_n || m_s[q] == u'\n' || m_s[q] == u'<' ||
                destination.size() > kMaxDestination) {
                return std::nullopt;
            }
            if (m_s[q] == u'>') {
                ++q;
                break;
            }
            if (m_s[q] == u'\\' && q + 1 < m_n && isAsciiPunctuation(m_s[q + 1].unicode())) {
                ++q;
            }
            destination += m_s[q++];
        }
    } else {
        // Balanced parentheses belong to the destination, so "(a(b)c)" gives "a(b)c", and the
        // first ")" at depth 0 ends it. Escaped parentheses are not counted.
        int depth = 0;
        while (q < m_n) {
            const QChar c = m_s[q];
            if (c.unicode() <= 0x20 || c.unicode() == 0x7F) {
                break;
            }
            if (destination.size() > kMaxDestination) {
                return std::nullopt;
            }
            if (c == u'\\' && q + 1 < m_n && isAsciiPunctuation(m_s[q + 1].unicode())) {
                destination += m_s[q + 1];
                q += 2;
                continue;
            }
            if (c == u'(') {
                if (++depth > 32) {
                    return std::nullopt;
                }
            } else if (c == u')') {
                if (depth == 0) {
                    break;
                }
                --depth;
            }
            destination += c;
            ++q;
        }
        if (depth != 0) {
            return std::nullopt;
        }
    }
    const qsizetype beforeSpace = q;
    if (!skipSpace()) {
        return std::nullopt;
    }
    // A title needs white space before it. In "(<u>"t")" the quote follows directly, so this block
    // is skipped and the check for ")" fails the tail.
    if (q < m_n && q > beforeSpace && (m_s[q] == u'"' || m_s[q] == u'\'' || m_s[q] == u'(')) {
        const QChar close = m_s[q] == u'(' ? QChar(u')') : m_s[q];
        ++q;
        const qsizetype titleStart = q;
        while (q < m_n && m_s[q] != close) {
            if (q - titleStart > kMaxTitle) {
                return std::nullopt;
            }
            if (m_s[q] == u'\\' && q + 1 < m_n) {
                ++q;
            }
            ++q;
        }
        if (q >= m_n) {
            return std::nullopt;
        }
        ++q;
        if (!skipSpace()) {
            return std::nullopt;
        }
    }
    if (q >= m_n || m_s[q] != u')') {
        return std::nullopt;
    }
    return LinkTail{destination, q + 1};
}

// Tries a scheme first, then a mail address, and moves m_i only on success. An address with a
// refused scheme still succeeds: "<ftp:x>" loses its angle brackets and becomes the plain text
// "ftp:x".
bool Parser::autolink()
{
    qsizetype q = m_i + 1;
    // <scheme:address>
    if (q < m_n && isAsciiAlpha(m_s[q].unicode())) {
        qsizetype s = q + 1;
        while (s < m_n && s - q < 32 &&
               (isAsciiAlnum(m_s[s].unicode()) || m_s[s] == u'+' || m_s[s] == u'.' ||
                m_s[s] == u'-')) {
            ++s;
        }
        // The scheme has 2 to 32 characters, so a single letter and a colon, as in a drive path,
        // is not taken for one.
        if (s < m_n && s - q >= 2 && m_s[s] == u':') {
            qsizetype e = s + 1;
            while (e < m_n && m_s[e].unicode() > 0x20 && m_s[e] != u'<' && m_s[e] != u'>') {
                ++e;
            }
            if (e < m_n && m_s[e] == u'>') {
                const QString address = m_s.mid(q, e - q);
                const int piece = addClosedPiece(address);
                const QUrl url(address, QUrl::TolerantMode);
                if (isOpenableLink(url)) {
                    m_pieces[piece].link = static_cast<int>(m_links.size());
                    m_links.push_back(openableLink(url));
                }
                m_i = e + 1;
                return true;
            }
        }
    }
    // <local@domain>
    static const QStringView localSpecials = u".!#$%&'*+/=?^_`{|}~-";
    qsizetype e = q;
    while (e < m_n && (isAsciiAlnum(m_s[e].unicode()) || localSpecials.contains(m_s[e]))) {
        ++e;
    }
    if (e == q || e >= m_n || m_s[e] != u'@') {
        return false;
    }
    qsizetype d = e + 1;
    int labels = 0;
    // Each label has 1 to 63 letters, digits or hyphens, with no hyphen at either end. A 64th
    // character stops the scan and then fails the test for ">". A trailing dot fails as well,
    // because the label after it is empty.
    while (true) {
        const qsizetype start = d;
        while (d < m_n && d - start < 63 && (isAsciiAlnum(m_s[d].unicode()) || m_s[d] == u'-')) {
            ++d;
        }
        if (d == start || m_s[start] == u'-' || m_s[d - 1] == u'-') {
            return false;
        }
        ++labels;
        if (d < m_n && m_s[d] == u'.') {
            ++d;
            continue;
        }
        break;
    }
    if (d >= m_n || m_s[d] != u'>' || labels < 1) {
        return false;
    }
    const QString address = m_s.mid(q, d - q);
    const int piece = addClosedPiece(address);
    const QUrl url(QStringLiteral("mailto:") + address, QUrl::StrictMode);
    if (isOpenableLink(url)) {
        m_pieces[piece].link = static_cast<int>(m_links.size());
        m_links.push_back(openableLink(url));
    }
    m_i = d + 1;
    return true;
}

// Reads "&#65;", "&#x41;" or a known name up to its semicolon. On false nothing has been added or
// moved.
bool Parser::characterReference()
{
    qsizetype q = m_i + 1;
    std::optional<char32_t> value;
    if (q < m_n && m_s[q] == u'#') {
        ++q;
        const bool hex = q < m_n && (m_s[q] == u'x' || m_s[q] == u'X');
        if (hex) {
            ++q;
        }
        const qsizetype start = q;
        char32_t number = 0;
        // At most 7 decimal or 6 hexadecimal digits are read, so the number cannot overflow its 32
        // bits.
        while (q < m_n && q - start < (hex ? 6 : 7)) {
            const char16_t c = m_s[q].unicode();
            int digit = -1;
            if (isAsciiDigit(c)) {
                digit = c - u'0';
            } else if (hex && c >= u'a' && c <= u'f') {
                digit = c - u'a' + 10;
            } else if (hex && c >= u'A' && c <= u'F') {
                digit = c - u'A' + 10;
            }
            if (digit < 0) {
                break;
            }
            number = number * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            ++q;
        }
        if (q == start || q >= m_n || m_s[q] != u';') {
            return false;
        }
        // Zero, surrogates and values beyond Unicode become the replacement character; a lone
        // surrogate would make the output invalid UTF-16.
        const bool usable =
            number != 0 && number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF);
        value = usable ? number : U'\uFFFD';
    } else {
        const qsizetype start = q;
        while (q < m_n && q - start < 32 && isAsciiAlnum(m_s[q].unicode())) {
            ++q;
        }
        if (q == start || q >= m_n || m_s[q] != u';') {
            return false;
        }
        value = namedReference(QStringView(m_s).mid(start, q - start));
        if (!value) {
            return false;
        }
    }
    // Goes in as plain text and is not read again, so "&#42;" shows a star that cannot start
    // emphasis.
    appendText(*value);
    m_i = q + 1;
    return true;
}

// Takes the entry out of the chain only. Its piece keeps its text, which is how unmatched markers
// stay visible.
void Parser::unlinkDelimiter(int index)
{
    Delimiter& d = m_delimiters[index];
    if (d.prev >= 0) {
        m_delimiters[d.prev].next = d.next;
    }
    if (d.next >= 0) {
        m_delimiters[d.next].prev = d.prev;
    }
    if (m_topDelimiter == index) {
        m_topDelimiter = d.prev;
    }
}

// Goes through the closers from left to right and pairs each with the nearest opener that fits,
// down to index `bottom`. Delimiters below that belong to the text outside the bracket and are not
// paired. On return none at or above it are left.
void Parser::processEmphasis(int bottom)
{
    // Where the search for an opener stops, by kind of closer: character, length modulo 3 and
    // whether the closer could also open. Keeps the whole pass linear.
    std::array<int, 18> openersBottom;
    openersBottom.fill(bottom);
    // Gives 0 to 17: a "**" that cannot open has 0 * 6 + 2 * 2 + 0 = 4, and a "~~" that can has 2
    // * 6 + 2 * 2 + 1 = 17.
    const auto keyOf = [](const Delimiter& d) {
        const int ch = d.ch == u'*' ? 0 : d.ch == u'_' ? 1 : 2;
        return ch * 6 + (d.original % 3) * 2 + (d.canOpen ? 1 : 0);
    };
    // The first delimiter at or above the bottom.
    int closer = -1;
    for (int d = m_topDelimiter; d >= bottom; d = m_delimiters[d].prev) {
        closer = d;
    }
    while (closer >= 0) {
        Delimiter& c = m_delimiters[closer];
        if (!c.canClose) {
            closer = c.next;
            continue;
        }
        const int key = keyOf(c);
        bool found = false;
        for (int o = c.prev; o >= bottom && o >= openersBottom[key]; o = m_delimiters[o].prev) {
            Delimiter& opener = m_delimiters[o];
            if (!opener.canOpen || opener.ch != c.ch) {
                continue;
            }
            // The second branch is the rule of three: if either run could both open and close,
            // lengths that add up to a multiple of three do not pair unless both are such
            // multiples. In "*foo**bar*" the middle run is passed over because 1 + 2 = 3, so the
            // outer stars pair and "**" stays as text.
            if (c.ch == u'~') {
                if (opener.length != c.length) {
                    continue;
                }
            } else if ((opener.canClose || c.canOpen) && (opener.original + c.original) % 3 == 0 &&
                       !(opener.original % 3 == 0 && c.original % 3 == 0)) {
                continue;
            }
            found = true;
            // Takes two markers where both runs have them, else one. "***a***" pairs twice, first
            // as strong with 2, then as emphasis with the 1 left on each side.
            const int use = c.ch == u'~' ? 2 : (opener.length >= 2 && c.length >= 2 ? 2 : 1);
            const unsigned format = c.ch == u'~' ? InlineRun::strikethrough
                                    : use == 2   ? InlineRun::strong
                                                 : InlineRun::emphasis;
            if (opener.piece + 1 <= c.piece - 1) {
                m_ranges.push_back(FormatRange{opener.piece + 1, c.piece - 1, format});
            }
            // Markers are used from the side facing the text: the opener loses its end and the
            // closer its start. "**a*" thus keeps one literal star in front of the stressed a.
            opener.length -= use;
            m_pieces[opener.piece].text.chop(use);
            c.length -= use;
            m_pieces[c.piece].text.remove(0, use);
            // Delimiters between the pair can no longer match anything.
            for (int between = opener.next; between != closer;) {
                const int next = m_delimiters[between].next;
                unlinkDelimiter(between);
                between = next;
            }
            // An opener with markers left stays for a later closer: in "***a* b**" one star goes
            // to the emphasis and the other two to the strong text.
            if (opener.length == 0) {
                unlinkDelimiter(o);
            }
            break;
        }
        if (!found) {
            // A later closer of the same kind would turn down the same openers, so its search may
            // stop here. This delimiter itself is still tried, as it may be able to open.
            openersBottom[key] = closer;
            const int next = c.next;
            // One that can also open stays on the stack for closers further on.
            if (!c.canOpen) {
                unlinkDelimiter(closer);
            }
            closer = next;
            continue;
        }
        // With markers left, the same closer goes round again and looks for another opener.
        if (c.length == 0) {
            const int next = c.next;
            unlinkDelimiter(closer);
            closer = next;
        }
    }
    // Nothing at or above the bottom can match any more.
    while (m_topDelimiter >= bottom) {
        unlinkDelimiter(m_topDelimiter);
    }
    // Indices start again at `bottom`, which keeps the positions stored in outer brackets right.
    m_delimiters.resize(bottom);
}

InlineText Parser::buildRuns() const
{
    // Each range adds its format to a span of pieces; counting starts and ends per format bit
    // keeps this linear however deeply the markers nest.
    constexpr int kBits = 4;
    // One slot more than there are pieces, because a range ending at the last piece is closed at
    // the index after it. A range from 1 to 3 adds one at 1 and takes it off at 4.
    std::vector<std::array<int, kBits>> depth(m_pieces.size() + 1, std::array<int, kBits>{});
    for (const FormatRange& range : m_ranges) {
        for (int bit = 0; bit < kBits; ++bit) {
            if (range.format & (1u << bit)) {
                ++depth[range.first][bit];
                --depth[range.last + 1][bit];
            }
        }
    }
    InlineText result;
    std::array<int, kBits> open{};
    for (size_t p = 0; p < m_pieces.size(); ++p) {
        unsigned formats = m_pieces[p].formats;
        for (int bit = 0; bit < kBits; ++bit) {
            // A count and not a flag, since a format can nest in itself: in "**a **b** c**" the
            // inner pair ends after b, yet c stays strong.
            open[bit] += depth[p][bit];
            if (open[bit] > 0) {
                formats |= 1u << bit;
            }
        }
        const Piece& piece = m_pieces[p];
        // Used-up markers and the brackets of links leave empty pieces behind.
        if (piece.text.isEmpty()) {
            continue;
        }
        const QUrl link = piece.link >= 0 ? m_links[piece.link] : QUrl();
        // Joins pieces that were split only by parsing, so "a[b" comes out as one run and not
        // three.
        if (!result.runs.isEmpty() && result.runs.back().formats == formats &&
            result.runs.back().link == link) {
            result.runs.back().text += piece.text;
        } else {
            result.runs.append(InlineRun{piece.text, formats, link});
        }
    }
    return result;
}

} // namespace

// Refuses text it cannot take instead of cutting or repairing it. Length is counted in UTF-16
// units, so a character outside the basic plane counts as two.
Result<InlineText> parseInlineMarkdown(const QString& text)
{
    if (text.size() > kInlineMarkdownMaxLength) {
        return Result<InlineText>::failure(QStringLiteral("markdown.unreadable"),
                                           QStringLiteral("text too long to read as Markdown"));
    }
    if (!QStringView(text).isValidUtf16()) {
        return Result<InlineText>::failure(QStringLiteral("markdown.unreadable"),
                                           QStringLiteral("text is not valid UTF-16"));
    }
    return Parser(text).parse();
}

// On failure the whole text is shown as typed, markers included.
InlineText inlineMarkdownOrPlain(const QString& text)
{
    Result<InlineText> parsed = parseInlineMarkdown(text);
    if (!parsed) {
        return InlineText::plain(text);
    }
    return std::move(parsed).value();
}

void insertInlineText(QTextCursor& cursor, const InlineText& text, const QTextCharFormat& base,
                      const QColor& linkColor)
{
    // One edit for all the runs: outside an edit, every insertion reads its whole paragraph
    // again to place the cursor, which makes a text of many runs cost their count squared.
    cursor.beginEditBlock();
    for (const InlineRun& run : text.runs) {
        // Each run starts again from the base format, so nothing carries over from the run before.
        QTextCharFormat format = base;
        if (run.formats & InlineRun::strong) {
            format.setFontWeight(QFont::Bold);
        }
        if (run.formats & InlineRun::emphasis) {
            format.setFontItalic(true);
        }
        if (run.formats & InlineRun::strikethrough) {
            format.setFontStrikeOut(true);
        }
        if (run.formats & InlineRun::code) {
            // Only the font families and the style hint are taken from this copy, so code inside
            // strong text stays bold.
            QFont mono = base.font();
            mono.setFamilies({QStringLiteral("Courier New")});
            mono.setStyleHint(QFont::Monospace);
            format.setFontFamilies(mono.families());
            format.setFontStyleHint(QFont::Monospace);
        }
        // Checked again here because runs are plain data and need not come from the parser.
        if (!run.link.isEmpty() && isOpenableLink(run.link)) {
            format.setAnchor(true);
            format.setAnchorHref(run.link.toString(QUrl::FullyEncoded));
            format.setForeground(linkColor);
            format.setFontUnderline(true);
            // The address a link opens is shown on hover, whatever its words say.
            format.setToolTip(run.link.toDisplayString());
        }
        // Inserted as plain text, so a tag such as "<b>" in a run appears literally and is not
        // read as HTML.
        cursor.insertText(run.text, format);
    }
    cursor.endEditBlock();
}

} // namespace olvane
