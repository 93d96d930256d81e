// The redactor's fixed pattern rules, their transforms and the line scan.
#include "app/diagnostics/redaction/RedactorRules.h"

#include "base/text/CharSet.h"

#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace olvane::redaction {
namespace {

// ---- ASCII character classes -----------------------------------------------------------------

enum : quint8 {
    cDigit = 1 << 0,
    cUpper = 1 << 1,
    cLowerLetter = 1 << 2,
    cHexLetter = 1 << 3,
    cBase64Punct = 1 << 4, // + / _ -
    cLocalPunct = 1 << 5,  // . _ % + -  (e-mail local part)
    cDomainPunct = 1 << 6, // . -        (e-mail domain)
};

struct AsciiTables
{
    std::array<quint8, 128> cls{};
    std::array<quint8, 128> lower{};
};

constexpr AsciiTables makeTables()
{
    AsciiTables t;
    for (int c = 0; c < 128; ++c) {
        t.lower[c] = quint8(c);
        quint8 k = 0;
        if (c >= '0' && c <= '9') {
            k |= cDigit;
        }
        if (c >= 'A' && c <= 'Z') {
            k |= cUpper;
            t.lower[c] = quint8(c - 'A' + 'a');
        }
        if (c >= 'a' && c <= 'z') {
            k |= cLowerLetter;
        }
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            k |= cHexLetter;
        }
        if (c == '+' || c == '/' || c == '_' || c == '-') {
            k |= cBase64Punct;
        }
        if (c == '.' || c == '_' || c == '%' || c == '+' || c == '-') {
            k |= cLocalPunct;
        }
        if (c == '.' || c == '-') {
            k |= cDomainPunct;
        }
        t.cls[c] = k;
    }
    return t;
}

constexpr AsciiTables kAscii = makeTables();

inline quint8 classOf(char16_t c)
{
    return c < 128 ? kAscii.cls[c] : 0;
}

inline bool isDigit(char16_t c)
{
    return classOf(c) & cDigit;
}

inline bool isAsciiLetter(char16_t c)
{
    return classOf(c) & (cUpper | cLowerLetter);
}

// ---- rolling windows of the last eight ASCII characters ---------------------------------------

constexpr quint64 pack(std::string_view s)
{
    quint64 v = 0;
    for (char ch : s) {
        v = (v << 8) | quint8(ch);
    }
    return v;
}

constexpr bool endsWith(quint64 window, std::string_view s)
{
    const quint64 mask = s.size() >= 8 ? ~quint64(0) : (quint64(1) << (8 * s.size())) - 1;
    return (window & mask) == pack(s);
}

// The key words of the key-value rule, by the text each alternative ends with.
inline bool endsWithSecretWord(quint64 lower)
{
    const quint8 last = quint8(lower & 0xFF);
    if (last != 'd' && last != 't' && last != 'n' && last != 'y') {
        return false; // the common case: no key word ends here
    }
    return endsWith(lower, "password") || endsWith(lower, "passwd") || endsWith(lower, "pwd") ||
           endsWith(lower, "secret") || endsWith(lower, "token") || endsWith(lower, "key") ||
           endsWith(lower, "rization");
}

// ---- compiling the fixed patterns -------------------------------------------------------------

// The fixed patterns are constants: one that does not compile is a programming error.
Regex fixedPattern(const QString& pattern)
{
    Regex regex(pattern);
    if (!regex.isValid()) {
        qFatal("redaction pattern does not compile: %s", qPrintable(regex.errorString()));
    }
    return regex;
}

Rule rule(RedactionKind kind, const QString& pattern, Transform transform, Scope scope,
          quint32 lineMask, bool keepsPrivateAddresses = false, Rewrite rewrite = nullptr,
          AsciiFind asciiFind = nullptr)
{
    return Rule{kind,  LazyRegex(pattern), transform, keepsPrivateAddresses,
                scope, lineMask,           rewrite,   asciiFind};
}

// ---- hand-written matchers for ASCII lines ----------------------------------------------------
//
// On ASCII text the pattern engine's \b separates [A-Za-z0-9_] from everything else and its \d is
// [0-9]; a line break or either end of the stretch counts as a non-word, non-digit character, as
// it does for the engine. Greedy runs of one class followed by a different requirement never give
// back characters usefully, so each matcher reads maximal runs.

inline bool isWordChar(char16_t c)
{
    return (classOf(c) & (cDigit | cUpper | cLowerLetter)) || c == u'_';
}

inline bool isHex(char16_t c)
{
    return classOf(c) & (cDigit | cHexLetter);
}

// The end of the run of `test` characters from `i`, at most `to`.
template <typename Test>
qsizetype runEnd(QStringView text, qsizetype i, qsizetype to, Test test)
{
    while (i < to && test(text[i].unicode())) {
        ++i;
    }
    return i;
}

// A capture whose text refers to `text` rather than copying it: a hand-found match lives no
// longer than the text searched, and most are only read for their offsets.
RegexCapture captureOf(QStringView text, qsizetype start, qsizetype end)
{
    return RegexCapture{
        start, end - start,
        QString::fromRawData(reinterpret_cast<const QChar*>(text.utf16()) + start, end - start)};
}

RegexMatch matchOf(QStringView text, std::initializer_list<std::pair<qsizetype, qsizetype>> spans,
                   qsizetype more = 0)
{
    RegexMatch match;
    match.groups.reserve(qsizetype(spans.size()) + more);
    for (const auto& [start, end] : spans) {
        match.groups.append(captureOf(text, start, end));
    }
    const RegexCapture& whole = *match.groups.first();
    match.start = whole.start;
    match.length = whole.length;
    match.text = whole.text;
    return match;
}

// (?i)\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\b
void findMac(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    for (qsizetype p = from; p + 17 <= to;) {
        bool found = p == from || !isWordChar(text[p - 1].unicode());
        for (qsizetype k = 0; found && k < 17; ++k) {
            const char16_t c = text[p + k].unicode();
            found = k % 3 == 2 ? (c == u':' || c == u'-') : isHex(c);
        }
        found = found && (p + 17 == to || !isWordChar(text[p + 17].unicode()));
        if (found) {
            out.append(matchOf(text, {{p, p + 17}}));
            p += 17;
        } else {
            ++p;
        }
    }
}

// Dotted decimal parts from `p`: each a whole run of 1 to `most[i]` (at least `least[i]`) digits,
// with a dot between; the ends of the parts, or nothing.
template <std::size_t N>
bool dottedParts(QStringView text, qsizetype p, qsizetype to, const std::array<int, N>& least,
                 const std::array<int, N>& most,
                 std::array<std::pair<qsizetype, qsizetype>, N>& parts)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            if (p >= to || text[p] != u'.') {
                return false;
            }
            ++p;
        }
        const qsizetype end = runEnd(text, p, to, isDigit);
        if (end - p < least[i] || end - p > most[i]) {
            return false;
        }
        parts[i] = {p, end};
        p = end;
    }
    return true;
}

// (?<!\d)(?<!\d\.)(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})[\.(\d{2,5})](?!\.?\d)
template <bool withPort>
void findIPv4(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    constexpr std::size_t n = withPort ? 5 : 4;
    std::array<int, n> least;
    std::array<int, n> most;
    least.fill(1);
    most.fill(3);
    if constexpr (withPort) {
        least[4] = 2;
        most[4] = 5;
    }
    std::array<std::pair<qsizetype, qsizetype>, n> parts;
    for (qsizetype p = from; p < to;) {
        const bool start = isDigit(text[p].unicode()) &&
                           !(p > from && isDigit(text[p - 1].unicode())) &&
                           !(p - 1 > from && text[p - 1] == u'.' && isDigit(text[p - 2].unicode()));
        if (!start || !dottedParts<n>(text, p, to, least, most, parts)) {
            ++p;
            continue;
        }
        const qsizetype end = parts[n - 1].second;
        if (end + 1 < to && text[end] == u'.' && isDigit(text[end + 1].unicode())) {
            ++p;
            continue;
        }
        RegexMatch match = matchOf(text, {{p, end}}, qsizetype(parts.size()));
        for (const auto& [partStart, partEnd] : parts) {
            match.groups.append(captureOf(text, partStart, partEnd));
        }
        out.append(std::move(match));
        p = end;
    }
}

// \b[A-Fa-f0-9]{32}[A-Fa-f0-9]*\b: a whole word of 32 or more hex digits.
void findHexRun(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    for (qsizetype p = from; p < to;) {
        if (!isWordChar(text[p].unicode())) {
            ++p;
            continue;
        }
        const qsizetype hexEnd = runEnd(text, p, to, isHex);
        const qsizetype wordEnd = runEnd(text, hexEnd, to, isWordChar);
        if (hexEnd == wordEnd && hexEnd - p >= 32) {
            out.append(matchOf(text, {{p, hexEnd}}));
        }
        p = wordEnd;
    }
}

inline bool isAlnum(char16_t c)
{
    return classOf(c) & (cDigit | cUpper | cLowerLetter);
}

// The pattern engine's \s on ASCII: Unicode's White_Space.
inline bool isAsciiSpace(char16_t c)
{
    return c == u' ' || (c >= 9 && c <= 13);
}

// Whether `word` (lower-case ASCII) stands at `p`, before `to`, in any ASCII letter case.
bool foldedAt(QStringView text, qsizetype p, qsizetype to, std::string_view word)
{
    if (to - p < qsizetype(word.size())) {
        return false;
    }
    for (const char w : word) {
        const char16_t c = text[p++].unicode();
        if (c >= 128 || kAscii.lower[c] != quint8(w)) {
            return false;
        }
    }
    return true;
}

// Whether a whole run of hex digits and colons is one of the IPv6 pattern's three forms: five to
// eight groups; one to seven groups, "::" and up to seven more; or "::" and one to seven groups.
bool isIPv6Run(QStringView run)
{
    const auto groups = [](QStringView part, int least, int most) {
        if (part.isEmpty()) {
            return least == 0;
        }
        int count = 0;
        qsizetype length = 0;
        for (const QChar c : part) {
            if (c == u':') {
                if (length == 0) {
                    return false;
                }
                ++count;
                length = 0;
            } else if (++length > 4) {
                return false;
            }
        }
        ++count;
        return length > 0 && count >= least && count <= most;
    };
    // Most runs are hex words without a colon, which no form takes (each has two or more): one
    // plain pass tells them and finds the gap.
    qsizetype gap = -1;
    int colons = 0;
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (run[i] == u':') {
            ++colons;
            if (gap < 0 && i + 1 < run.size() && run[i + 1] == u':') {
                gap = i;
            }
        }
    }
    if (colons < 2) {
        return false;
    }
    if (gap < 0) {
        return groups(run, 5, 8);
    }
    if (gap == 0) {
        return groups(run.mid(2), 1, 7);
    }
    return groups(run.left(gap), 1, 7) && groups(run.mid(gap + 2), 0, 7);
}

// The IPv6 pattern. Its look-arounds make a match a whole run of hex digits and colons, then
// optionally "%" and a zone that gives back letters until the next character is not a hex digit
// or colon (without the zone, "%" itself ends the match).
void findIPv6(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    const auto inRun = [](char16_t c) { return isHex(c) || c == u':'; };
    for (qsizetype p = from; p < to;) {
        if (!inRun(text[p].unicode())) {
            ++p;
            continue;
        }
        const qsizetype runTo = runEnd(text, p, to, inRun);
        if (!isIPv6Run(text.mid(p, runTo - p))) {
            p = runTo;
            continue;
        }
        qsizetype end = runTo;
        if (runTo < to && text[runTo] == u'%') {
            for (qsizetype z = runEnd(text, runTo + 1, to, isAlnum); z > runTo + 1; --z) {
                if (z == to || !inRun(text[z].unicode())) {
                    end = z;
                    break;
                }
            }
        }
        out.append(matchOf(text, {{p, end}}));
        p = end;
    }
}

// (?i)\b[a-z0-9][a-z0-9-]*\.local\b: every start in a run of name characters needs ".local"
// right after the run, so the run's first start decides for all of them.
void findLocalName(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    const auto inName = [](char16_t c) { return isAlnum(c) || c == u'-'; };
    for (qsizetype p = from; p < to;) {
        if (!isAlnum(text[p].unicode()) || (p > from && isWordChar(text[p - 1].unicode()))) {
            ++p;
            continue;
        }
        const qsizetype q = runEnd(text, p, to, inName);
        if (q < to && text[q] == u'.' && foldedAt(text, q + 1, to, "local") &&
            (q + 6 == to || !isWordChar(text[q + 6].unicode()))) {
            out.append(matchOf(text, {{p, q + 6}}));
            p = q + 6;
        } else {
            p = q;
        }
    }
}

// (/Users/|/home/)([^/\s:'"]+)
void findHomeFolder(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    const auto inFolder = [](char16_t c) {
        return !isAsciiSpace(c) && c != u'/' && c != u':' && c != u'\'' && c != u'"';
    };
    for (qsizetype at = from; at < to; ++at) {
        if (text[at] != u'/') {
            continue;
        }
        const QStringView rest = text.mid(at, to - at);
        const qsizetype prefix =
            rest.startsWith(u"/Users/") ? 7 : (rest.startsWith(u"/home/") ? 6 : 0);
        const qsizetype end = prefix ? runEnd(text, at + prefix, to, inFolder) : at;
        if (end > at + prefix) {
            out.append(matchOf(text, {{at, end}, {at, at + prefix}, {at + prefix, end}}));
            at = end - 1;
        }
    }
}

// The end of the key-value rule's key word at `p`, with a word boundary after it, or -1. At most
// one of the alternatives can stand at a place.
qsizetype secretKeyWordEnd(QStringView text, qsizetype p, qsizetype to)
{
    switch (kAscii.lower[text[p].unicode() & 0x7F]) {
    case 'p':
    case 's':
    case 't':
    case 'a':
    case 'c':
        break;
    default:
        return -1; // no key word starts with this letter
    }
    const auto boundedEnd = [text, to](qsizetype end) {
        return end == to || !isWordChar(text[end].unicode()) ? end : -1;
    };
    for (const std::string_view word :
         {"password", "passwd", "pwd", "secret", "token", "authorization"}) {
        if (foldedAt(text, p, to, word)) {
            return boundedEnd(p + qsizetype(word.size()));
        }
    }
    static constexpr std::pair<std::string_view, std::string_view> kJoined[] = {
        {"api", "key"}, {"access", "key"}, {"client", "secret"}};
    for (const auto& [head, tail] : kJoined) {
        if (!foldedAt(text, p, to, head)) {
            continue;
        }
        qsizetype at = p + qsizetype(head.size());
        if (at < to && (text[at] == u'_' || text[at] == u'-')) {
            ++at;
        }
        return foldedAt(text, at, to, tail) ? boundedEnd(at + qsizetype(tail.size())) : -1;
    }
    return -1;
}

// The key-value rule, across line breaks as the pattern goes.
void findKeyValue(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    const auto skipSpaces = [text, to](qsizetype i) { return runEnd(text, i, to, isAsciiSpace); };
    const auto notSpace = [](char16_t c) { return !isAsciiSpace(c); };
    for (qsizetype p = from; p < to; ++p) {
        if (!isAsciiLetter(text[p].unicode()) || (p > from && isWordChar(text[p - 1].unicode()))) {
            continue;
        }
        const qsizetype wordEnd = secretKeyWordEnd(text, p, to);
        if (wordEnd < 0) {
            continue;
        }
        const qsizetype separator = skipSpaces(wordEnd);
        if (separator >= to || (text[separator] != u':' && text[separator] != u'=')) {
            continue;
        }
        const qsizetype value = skipSpaces(separator + 1);
        if (value >= to) {
            continue;
        }
        const QChar first = text[value];
        qsizetype end = -1;
        if (first == u'"' || first == u'\'') {
            const qsizetype close = text.mid(value + 1, to - value - 1).indexOf(first);
            if (close >= 0) {
                end = runEnd(text, value + 1 + close + 1, to, notSpace);
            }
        }
        if (end < 0) {
            end = runEnd(text, value, to, notSpace);
        }
        out.append(matchOf(text, {{p, end}, {p, wordEnd}, {wordEnd, value}, {value, end}}));
        p = end - 1;
    }
}

// (?i)\bbearer[\s]+[A-Za-z0-9._~+/=-]{8}[A-Za-z0-9._~+/=-]*
void findBearer(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    const auto inToken = [](char16_t c) {
        return isAlnum(c) || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/' ||
               c == u'=' || c == u'-';
    };
    for (qsizetype p = from; p + 6 <= to; ++p) {
        if ((text[p].unicode() | 0x20) != u'b' || (p > from && isWordChar(text[p - 1].unicode())) ||
            !foldedAt(text, p, to, "bearer")) {
            continue;
        }
        // Blanks are no token characters: neither run gives anything back to the other.
        const qsizetype token = runEnd(text, p + 6, to, isAsciiSpace);
        const qsizetype end = runEnd(text, token, to, inToken);
        if (token > p + 6 && end - token >= 8) {
            out.append(matchOf(text, {{p, end}}));
            p = end - 1;
        }
    }
}

// [A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2}[A-Za-z]*, line by line: the pattern has nothing
// that looks around, so its matches are the exact spans that the hand scan finds.
void findEmail(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out)
{
    for (qsizetype start = from; start <= to;) {
        qsizetype end = text.mid(start, to - start).indexOf(u'\n');
        end = end < 0 ? to : start + end;
        for (const auto& [first, last] : emailSpans(text.mid(start, end - start))) {
            out.append(matchOf(text, {{start + first, start + last}}));
        }
        start = end + 1;
    }
}

// ---- transforms -------------------------------------------------------------------------------

std::optional<QString> jwtMarker(const RegexMatch&, bool)
{
    return u"<jwt>"_s;
}

std::optional<QString> bearerMarker(const RegexMatch&, bool)
{
    return u"Bearer <redacted>"_s;
}

std::optional<QString> keyValueSecret(const RegexMatch& m, bool)
{
    const QString key = m.captured(1);
    const QString separator = m.captured(2);
    constexpr QStringView marker = u"<redacted>";
    QString out;
    out.reserve(key.size() + separator.size() + marker.size());
    out += key;
    out += separator;
    out += marker;
    return out;
}

std::optional<QString> emailMarker(const RegexMatch&, bool)
{
    return u"<email>"_s;
}

/// Whether `text` is nothing but markers an earlier pass wrote, one after another.
bool onlyMarkers(QStringView text)
{
    qsizetype covered = 0;
    for (const auto& [start, end] : markerSpans(text)) {
        if (start != covered) {
            return false;
        }
        covered = end;
    }
    return covered == text.size();
}

std::optional<QString> homeFolder(const RegexMatch& m, bool)
{
    const QString prefix = m.captured(1);
    const QString folder = m.captured(2);
    // "<user>" and what a later rule put right after it ("<user><secret>") are markers, not a
    // folder name to read again.
    if (onlyMarkers(folder) || (prefix == u"/Users/"_s && folder == u"Shared"_s)) {
        return std::nullopt;
    }
    return prefix + u"<user>"_s;
}

std::optional<QString> hostnameMarker(const RegexMatch&, bool)
{
    return u"<hostname>"_s;
}

std::optional<QString> possessiveName(const RegexMatch& m, bool)
{
    QStringList pieces = m.captured(1).split(u' ', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    QStringList kept;
    while (!pieces.isEmpty() && possessiveStopWords().contains(pieces.first().toLower())) {
        kept.append(pieces.takeFirst());
    }
    if (pieces.isEmpty()) {
        return std::nullopt; // only stop words: a brand or a sentence, not a person
    }
    kept.append(u"<name>'s"_s);
    return kept.join(u' ');
}

std::optional<QString> macMarker(const RegexMatch&, bool)
{
    return u"<mac>"_s;
}

std::optional<QString> ipv6Marker(const RegexMatch& m, bool)
{
    const QString lowered = m.text.toLower();
    if (lowered == u"::1"_s) {
        return std::nullopt;
    }
    if (lowered.startsWith(u"fe80"_s)) {
        return u"fe80::<link-local>"_s;
    }
    return u"<ipv6>"_s;
}

bool allOctets(const RegexMatch& m)
{
    for (int group = 1; group <= 4; ++group) {
        if (!isOctet(m.captured(group))) {
            return false;
        }
    }
    return true;
}

std::optional<QString> ipv4WithPort(const RegexMatch& m, bool keepsPrivate)
{
    if (!allOctets(m)) {
        return std::nullopt;
    }
    const std::optional<QString> masked =
        classifyIPv4(m.captured(1), m.captured(2), m.captured(3), m.captured(4), keepsPrivate);
    if (!masked) {
        return std::nullopt;
    }
    return *masked + u'.' + m.captured(5);
}

std::optional<QString> ipv4Plain(const RegexMatch& m, bool keepsPrivate)
{
    return classifyIPv4(m.captured(1), m.captured(2), m.captured(3), m.captured(4), keepsPrivate);
}

std::optional<QString> ipv4Dashed(const RegexMatch& m, bool keepsPrivate)
{
    if (!allOctets(m)) {
        return std::nullopt;
    }
    return classifyIPv4(m.captured(1), m.captured(2), m.captured(3), m.captured(4), keepsPrivate);
}

std::optional<QString> serialMarker(const RegexMatch&, bool)
{
    return u"<serial>"_s;
}

std::optional<QString> hexMarker(const RegexMatch&, bool)
{
    return u"<hex>"_s;
}

std::optional<QString> base64Secret(const RegexMatch& m, bool)
{
    for (const QChar c : m.text) {
        if (isDigit(c.unicode())) {
            return u"<secret>"_s;
        }
    }
    return std::nullopt; // a long word or path without digits is not a secret
}

// ASCII decimal digits only, as the platform's integer parsing reads them.
std::optional<int> asciiDecimal(QStringView text)
{
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (!isDigit(c.unicode())) {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QList<Rule> makeIdentifierRules(bool keepsPrivate)
{
    using namespace LineFlag;
    return {
        rule(RedactionKind::mac, uR"((?i)\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\b)"_s, macMarker,
             Scope::line, macRun, false, nullptr, findMac),
        rule(
            RedactionKind::ipv6,
            uR"((?i)(?<![0-9a-f:])(?:(?:[0-9a-f]{1,4}:){1,7}:(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6})?|::(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6})|(?:[0-9a-f]{1,4}:){4,7}[0-9a-f]{1,4})(?:%[a-z0-9]+)?(?![0-9a-f:]))"_s,
            ipv6Marker, Scope::line, ipv6Run, false, nullptr, findIPv6),
        rule(RedactionKind::ipv4,
             uR"((?<!\d)(?<!\d\.)(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{2,5})(?!\.?\d))"_s,
             ipv4WithPort, Scope::line, dottedQuad, keepsPrivate, nullptr, findIPv4<true>),
        rule(RedactionKind::ipv4,
             uR"((?<!\d)(?<!\d\.)(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?!\.?\d))"_s, ipv4Plain,
             Scope::line, dottedQuad, keepsPrivate, nullptr, findIPv4<false>),
        rule(RedactionKind::ipv4,
             uR"((?<=[A-Za-z]-)(\d{1,3})-(\d{1,3})-(\d{1,3})-(\d{1,3})(?!-?\d))"_s, ipv4Dashed,
             Scope::line, dashedQuad, keepsPrivate),
        rule(RedactionKind::serial, uR"(\b(?=[A-Z0-9]*[A-Z])(?=[A-Z0-9]*[0-9])[A-Z0-9]{10,12}\b)"_s,
             serialMarker, Scope::line, serialRun),
        rule(RedactionKind::secret, uR"(\b[A-Fa-f0-9]{32}[A-Fa-f0-9]*\b)"_s, hexMarker, Scope::line,
             hexRun, false, nullptr, findHexRun),
        rule(RedactionKind::secret,
             uR"((?<![A-Za-z0-9+/_-])[A-Za-z0-9+/_-]{40}[A-Za-z0-9+/_-]*={0,2})"_s, base64Secret,
             Scope::line, longRun),
    };
}

} // namespace

// ---- rewrites that leave one start per run ----------------------------------------------------

namespace {

// The characters of the patterns' own sets, from the pattern engine's Unicode data.
const CharSet& fixedSet(const char16_t* pattern, bool caseInsensitive = false)
{
    Result<CharSet> set = CharSet::compile(QString::fromUtf16(pattern), caseInsensitive);
    if (!set) {
        qFatal("redaction character set does not compile: %s", qPrintable(set.error().message));
    }
    return *new CharSet(std::move(*set)); // one per rule set, for the program's life
}

/// A copy made on the first change only.
class LazyCopy
{
public:
    explicit LazyCopy(QStringView text)
        : m_text(text)
    {}

    void set(qsizetype i, char16_t c)
    {
        if (!m_copy) {
            m_copy = m_text.toString();
        }
        (*m_copy)[i] = QChar(c);
    }

    std::optional<QString> take() { return std::move(m_copy); }

private:
    QStringView m_text;
    std::optional<QString> m_copy;
};

char32_t codePointAt(QStringView text, qsizetype i, qsizetype& length)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text[i + 1].unicode())) {
        length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    length = 1;
    return c;
}

} // namespace

// From q, the first "eyJ" of a run of [A-Za-z0-9_-], the first part runs to the end of the run,
// exactly as it does from any later "eyJ" in the run, and the rest of the match is the same: a
// later start fails when q fails and lies inside q's match when q matches.
std::optional<QString> withFirstTokenStarts(QStringView text)
{
    LazyCopy copy(text);
    bool started = false; // an "eyJ" earlier in this run
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!(classOf(c) & (cDigit | cUpper | cLowerLetter)) && c != u'_' && c != u'-') {
            started = false;
            continue;
        }
        if (c == u'e' && i + 2 < text.size() && text[i + 1] == u'y' && text[i + 2] == u'J') {
            if (started) {
                copy.set(i, u'x');
            }
            started = true;
        }
    }
    return copy.take();
}

// A match starts at a word boundary inside a run of [a-z0-9-] (closed over case) and needs
// ".local" right after the run, so every start of a run succeeds or fails together and the
// first one wins. After the first start that follows a hyphen, the hyphens become letters: the
// run keeps its end and at most its first two starts. Its last character stays as written: the
// engine's word boundary looks through format characters (a joiner) to the start of a next run.
std::optional<QString> withFirstLocalNameStarts(QStringView text)
{
    static const CharSet& name = fixedSet(u"[a-z0-9-]", true);
    LazyCopy copy(text);
    bool inRun = false;
    bool started = false; // a start after a hyphen earlier in this run
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!name.contains(c)) {
            inRun = false;
            continue;
        }
        if (!inRun) {
            inRun = true;
            started = false;
            continue;
        }
        if (c == u'-') {
            if (started && i + 1 < text.size() && name.contains(text[i + 1].unicode())) {
                copy.set(i, u'x');
            }
        } else if (text[i - 1] == u'-') {
            started = true;
        }
    }
    return copy.take();
}

// A name starts at a capital not after a letter, digit or apostrophe, and its first word runs to
// the end of the run of [\p{L}-] it starts in, with the same rest from there for every start in
// the run. Capitals after a hyphen that follow the run's first start become small letters.
std::optional<QString> withFirstNameStarts(QStringView text)
{
    static const CharSet& word = fixedSet(u"[\\p{L}-]");
    static const CharSet& capital = fixedSet(u"[\\p{Lu}]");
    static const CharSet& blocking = fixedSet(u"[\\p{L}\\p{N}'\u2019]");
    LazyCopy copy(text);
    bool inRun = false;
    bool started = false; // the run's first start is behind
    std::optional<char32_t> previous;
    for (qsizetype i = 0, length = 1; i < text.size(); i += length) {
        const char32_t c = codePointAt(text, i, length);
        if (!word.contains(c)) {
            inRun = false;
        } else {
            if (!inRun) {
                inRun = true;
                started = false;
            }
            if (capital.contains(c) && !(previous && blocking.contains(*previous))) {
                if (started) {
                    for (qsizetype j = 0; j < length; ++j) {
                        copy.set(i + j, u'x');
                    }
                }
                started = true;
            }
        }
        previous = c;
    }
    return copy.take();
}

// ---- the rule lists ---------------------------------------------------------------------------

struct LazyRegex::State
{
    QString pattern;
    std::once_flag once;
    std::optional<Regex> regex;
};

LazyRegex::LazyRegex(QString pattern)
    : m_state(std::make_shared<State>())
{
    m_state->pattern = std::move(pattern);
}

const Regex& LazyRegex::get() const
{
    std::call_once(m_state->once,
                   [this] { m_state->regex.emplace(fixedPattern(m_state->pattern)); });
    return *m_state->regex;
}

const QList<Rule>& secretAndIdentityRules()
{
    using namespace LineFlag;
    static const QList<Rule> rules = {
        rule(
            RedactionKind::token,
            uR"(eyJ[A-Za-z0-9_-]{5}[A-Za-z0-9_-]*\.[A-Za-z0-9_-]{5}[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*)"_s,
            jwtMarker, Scope::line, jwtStart, false, withFirstTokenStarts),
        rule(RedactionKind::token,
             uR"((?i)\bbearer[\s]+[A-Za-z0-9._~+/=-]{8}[A-Za-z0-9._~+/=-]*)"_s, bearerMarker,
             Scope::bearer, bearer, false, nullptr, findBearer),
        // A quoted value takes what is glued after its closing quote too: it is the same word.
        rule(
            RedactionKind::secret,
            uR"((?i)\b(password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|client[_-]?secret|authorization)\b([\s]*[:=][\s]*)("[^"]*"[^\s]*|'[^']*'[^\s]*|[^\s]+))"_s,
            keyValueSecret, Scope::keyValue, secretWord | foldSpecial, false, nullptr,
            findKeyValue),
        rule(RedactionKind::email, uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2}[A-Za-z]*)"_s,
             emailMarker, Scope::email, at, false, nullptr, findEmail),
        // Linux keeps home folders under /home/ where the other platform uses /Users/.
        rule(RedactionKind::username, uR"((/Users/|/home/)([^/\s:'"]+))"_s, homeFolder, Scope::line,
             homePath, false, nullptr, findHomeFolder),
        rule(RedactionKind::hostname, uR"((?i)\b[a-z0-9][a-z0-9-]*\.local\b)"_s, hostnameMarker,
             Scope::line, dotLocal, false, withFirstLocalNameStarts, findLocalName),
    };
    return rules;
}

const Rule& possessiveNameRule()
{
    static const Rule possessive = rule(
        RedactionKind::name,
        uR"((?<![\p{L}\p{N}'’])((?:\p{Lu}[\p{L}-]*(?:['’]\p{Lu}[\p{L}-]*)?)(?: (?:(?:van|von|de|da|del|der|le|la|di) )?\p{Lu}[\p{L}-]*(?:['’]\p{Lu}[\p{L}-]*)?){0,3})(?:['’]s|(?<=s)['’])(?= (?i:(?:(?:work|personal|old|new|spare|home|office) )?(?:(?:apple|magic|studio) )?(?:iPad|iPhone|iPod|MacBook|iMac|Mac|Keyboard|Mouse|Trackpad|AirPods|AirTag|Watch|Headphones|Headset|Earbuds|Buds|Phone|Laptop|PC|Computer|Printer|TV|Speaker|Beats|Tab|Display|Monitor|Kindle|HomePod|Galaxy|Pixel|Surface|Vision|Passport|Drive|Disk|SSD|HDD|Backup|Volume|Stick|USB))(?![\p{L}])))"_s,
        possessiveName, Scope::line, LineFlag::possessive, false, withFirstNameStarts);
    return possessive;
}

const QList<Rule>& identifierRules(bool keepsPrivateAddresses)
{
    static const QList<Rule> masking = makeIdentifierRules(false);
    static const QList<Rule> keeping = makeIdentifierRules(true);
    return keepsPrivateAddresses ? keeping : masking;
}

const QSet<QString>& possessiveStopWords()
{
    static const QSet<QString> words = {
        u"use"_s,      u"pair"_s,      u"unpair"_s,  u"reset"_s,    u"open"_s,      u"check"_s,
        u"fix"_s,      u"restart"_s,   u"connect"_s, u"update"_s,   u"find"_s,      u"charge"_s,
        u"is"_s,       u"are"_s,       u"was"_s,     u"the"_s,      u"a"_s,         u"an"_s,
        u"my"_s,       u"our"_s,       u"your"_s,    u"their"_s,    u"his"_s,       u"her"_s,
        u"and"_s,      u"but"_s,       u"or"_s,      u"on"_s,       u"in"_s,        u"with"_s,
        u"to"_s,       u"from"_s,      u"for"_s,     u"where"_s,    u"why"_s,       u"how"_s,
        u"what"_s,     u"when"_s,      u"which"_s,   u"can"_s,      u"could"_s,     u"please"_s,
        u"hi"_s,       u"hello"_s,     u"thanks"_s,  u"also"_s,     u"so"_s,        u"if"_s,
        u"it"_s,       u"this"_s,      u"that"_s,    u"apple"_s,    u"microsoft"_s, u"logitech"_s,
        u"dell"_s,     u"samsung"_s,   u"google"_s,  u"sony"_s,     u"bose"_s,      u"beats"_s,
        u"hp"_s,       u"lenovo"_s,    u"lg"_s,      u"zoom"_s,     u"slack"_s,     u"teams"_s,
        u"outlook"_s,  u"chrome"_s,    u"safari"_s,  u"adobe"_s,    u"amazon"_s,    u"office"_s,
        u"windows"_s,  u"macos"_s,     u"monday"_s,  u"tuesday"_s,  u"wednesday"_s, u"thursday"_s,
        u"friday"_s,   u"saturday"_s,  u"sunday"_s,  u"today"_s,    u"yesterday"_s, u"january"_s,
        u"february"_s, u"march"_s,     u"april"_s,   u"may"_s,      u"june"_s,      u"july"_s,
        u"august"_s,   u"september"_s, u"october"_s, u"november"_s, u"december"_s,
    };
    return words;
}

const Regex& markerPattern()
{
    static const Regex markers = fixedPattern(
        uR"(fe80::<link-local>|<(?:jwt|redacted|email|user|hostname|serial|name|mac|ipv6|link-local|public-ip|hex|secret|unredactable)>|ssid#[0-9a-f]{6}|(?:10\.x\.x\.x|(?:100\.64|169\.254|172\.\d{1,3}|192\.168)\.x\.x))"_s);
    return markers;
}

namespace {

/// The offset of the first `c` in `text`, its size when there is none: the library's vector
/// search, without the string search that QStringView::indexOf(QChar) goes through.
qsizetype firstOf(QStringView text, char16_t c)
{
    return QtPrivate::qustrchr(text, c) - text.utf16();
}

} // namespace

void markerSpans(QStringView text, QList<std::pair<qsizetype, qsizetype>>& spans)
{
    // The alternatives of markerPattern() start with different characters or differ before they
    // can end, so at most one matches at a place and the first place wins.
    static const CharSet& decimal = fixedSet(u"[\\p{Nd}]");
    static constexpr QStringView kWords[] = {
        u"jwt", u"redacted", u"email",      u"user",      u"hostname", u"serial", u"name",
        u"mac", u"ipv6",     u"link-local", u"public-ip", u"hex",      u"secret", u"unredactable",
    };
    static constexpr QStringView kMasked[] = {u"10.x.x.x", u"100.64.x.x", u"169.254.x.x",
                                              u"192.168.x.x"};
    spans.clear();
    const qsizetype n = text.size();
    const auto at = [text, n](qsizetype i, QStringView s) {
        if (n - i < s.size()) {
            return false;
        }
        for (qsizetype k = 0; k < s.size(); ++k) {
            if (text[i + k] != s[k]) {
                return false;
            }
        }
        return true;
    };
    // The characters a marker can start with, as a bit set over ASCII.
    constexpr quint64 kStartsHigh = (quint64(1) << (u'f' - 64)) | (quint64(1) << (u's' - 64));
    constexpr quint64 kStartsLow = (quint64(1) << u'1') | (quint64(1) << u'<');
    // Every marker holds a "<", a "#" or a ".x" at most ten code units after its start: found
    // with the library's vector search, the first of them tells where the scan may begin, and a
    // text without any holds no marker.
    qsizetype anchor = n;
    for (const char16_t sign : {u'<', u'#'}) {
        anchor = firstOf(text.first(anchor), sign);
    }
    // A two-character search costs more than following the few "x" of a line.
    for (qsizetype x = firstOf(text.first(anchor), u'x'); x < anchor;
         x = x + 1 + firstOf(text.sliced(x + 1, anchor - x - 1), u'x')) {
        if (x > 0 && text[x - 1] == u'.') {
            anchor = x - 1;
            break;
        }
    }
    if (anchor == n) {
        return;
    }
    const char16_t* const units = text.utf16();
    for (qsizetype i = std::max<qsizetype>(0, anchor - 12); i < n;) {
        const char16_t first = units[i];
        if (first >= 128 || !(((first < 64 ? kStartsLow : kStartsHigh) >> (first & 63)) & 1)) {
            ++i;
            continue;
        }
        qsizetype end = -1;
        switch (first) {
        case u'f':
            if (at(i, u"fe80::<link-local>")) {
                end = i + 18;
            }
            break;
        case u'<':
            for (const QStringView word : kWords) {
                if (at(i + 1, word) && i + 1 + word.size() < n &&
                    text[i + 1 + word.size()] == u'>') {
                    end = i + word.size() + 2;
                    break;
                }
            }
            break;
        case u's':
            if (at(i, u"ssid#") && i + 11 <= n &&
                std::all_of(text.begin() + i + 5, text.begin() + i + 11, [](QChar c) {
                    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                })) {
                end = i + 11;
            }
            break;
        case u'1':
            // Every masked address has its first dot two or three characters on.
            if (!(i + 3 < n && (units[i + 2] == u'.' || units[i + 3] == u'.'))) {
                break;
            }
            for (const QStringView masked : kMasked) {
                if (at(i, masked)) {
                    end = i + masked.size();
                    break;
                }
            }
            if (end < 0 && at(i, u"172.")) {
                qsizetype j = i + 4;
                int digits = 0;
                for (qsizetype length = 1; digits < 3 && j < n; ++digits, j += length) {
                    if (!decimal.contains(codePointAt(text, j, length))) {
                        break;
                    }
                }
                if (digits > 0 && at(j, u".x.x")) {
                    end = j + 4;
                }
            }
            break;
        default:
            break;
        }
        if (end >= 0) {
            spans.append({i, end});
            i = end;
        } else {
            ++i;
        }
    }
}

QList<std::pair<qsizetype, qsizetype>> markerSpans(QStringView text)
{
    QList<std::pair<qsizetype, qsizetype>> spans;
    markerSpans(text, spans);
    return spans;
}

// ---- IPv4 classification ----------------------------------------------------------------------

bool isPrivateIPv4(int first, int second)
{
    return first == 10 || (first == 100 && second >= 64 && second <= 127) ||
           (first == 169 && second == 254) || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

bool isOctet(QStringView text)
{
    const std::optional<int> value = asciiDecimal(text);
    return value && *value < 256;
}

std::optional<QString> classifyIPv4(QStringView a, QStringView b, QStringView c, QStringView d,
                                    bool keepsPrivateAddresses)
{
    const std::optional<int> first = asciiDecimal(a);
    const std::optional<int> second = asciiDecimal(b);
    if (!first || !second || !asciiDecimal(c) || !asciiDecimal(d)) {
        return std::nullopt;
    }
    if (*first > 255 || *second > 255) {
        return std::nullopt;
    }
    if (keepsPrivateAddresses && isPrivateIPv4(*first, *second)) {
        return std::nullopt;
    }
    switch (*first) {
    case 0:
    case 127:
    case 255:
        return std::nullopt;
    case 10:
        return u"10.x.x.x"_s;
    case 100:
        if (*second >= 64 && *second <= 127) {
            return u"100.64.x.x"_s;
        }
        break;
    case 169:
        if (*second == 254) {
            return u"169.254.x.x"_s;
        }
        break;
    case 172:
        if (*second >= 16 && *second <= 31) {
            return u"172."_s + QString::number(*second) + u".x.x"_s;
        }
        break;
    case 192:
        if (*second == 168) {
            return u"192.168.x.x"_s;
        }
        break;
    default:
        break;
    }
    return u"<public-ip>"_s;
}

// ---- case folding of literals -----------------------------------------------------------------

bool isFoldSpecial(char16_t c)
{
    return c == 0x00DF || c == 0x017F || c == 0x1E9E || c == 0x212A || (c >= 0xFB00 && c <= 0xFB06);
}

std::optional<QString> asciiFold(const QString& literal)
{
    QString folded;
    folded.reserve(literal.size());
    for (const QChar ch : literal) {
        const char16_t c = ch.unicode();
        if (c < 128) {
            folded += QChar(char16_t(kAscii.lower[c]));
            continue;
        }
        switch (c) {
        case 0x00DF:
        case 0x1E9E:
            folded += u"ss"_s;
            break;
        case 0x017F:
            folded += u's';
            break;
        case 0x212A:
            folded += u'k';
            break;
        case 0xFB00:
            folded += u"ff"_s;
            break;
        case 0xFB01:
            folded += u"fi"_s;
            break;
        case 0xFB02:
            folded += u"fl"_s;
            break;
        case 0xFB03:
            folded += u"ffi"_s;
            break;
        case 0xFB04:
            folded += u"ffl"_s;
            break;
        case 0xFB05:
        case 0xFB06:
            folded += u"st"_s;
            break;
        default:
            return std::nullopt;
        }
    }
    return folded;
}

bool containsAsciiFold(QStringView line, QStringView foldedNeedle)
{
    const qsizetype m = foldedNeedle.size();
    if (m == 0) {
        return true;
    }
    const char16_t first = foldedNeedle[0].unicode();
    for (qsizetype i = 0; i + m <= line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c >= 128 || kAscii.lower[c] != first) {
            continue;
        }
        qsizetype j = 1;
        for (; j < m; ++j) {
            const char16_t t = line[i + j].unicode();
            if (t >= 128 || kAscii.lower[t] != foldedNeedle[j].unicode()) {
                break;
            }
        }
        if (j == m) {
            return true;
        }
    }
    return false;
}

// ---- the line scan ----------------------------------------------------------------------------

namespace {

// Classes of the scan, one table lookup per character; non-ASCII characters have none.
enum : quint16 {
    sDigit = 1 << 0,
    sUpper = 1 << 1,
    sAt = 1 << 2,
    sHex = 1 << 3,    // [0-9A-Fa-f]
    sSerial = 1 << 4, // [A-Z0-9]
    sLong = 1 << 5,   // [A-Za-z0-9+/_-]
    /// ":", "-" or ".": the separators of addresses, looked at more closely.
    sSeparator = 1 << 6,
};

constexpr std::array<quint16, 128> makeScanClasses()
{
    std::array<quint16, 128> table{};
    for (int c = 0; c < 128; ++c) {
        const quint8 k = kAscii.cls[c];
        quint16 s = 0;
        s |= (k & cDigit) ? sDigit : 0;
        s |= (k & cUpper) ? sUpper : 0;
        s |= c == '@' ? sAt : 0;
        s |= (k & (cDigit | cHexLetter)) ? sHex : 0;
        s |= (k & (cDigit | cUpper)) ? sSerial : 0;
        s |= (k & (cDigit | cUpper | cLowerLetter | cBase64Punct)) ? sLong : 0;
        s |= (c == ':' || c == '-' || c == '.') ? sSeparator : 0;
        table[c] = s;
    }
    return table;
}

constexpr std::array<quint16, 128> kScanClasses = makeScanClasses();

/// The scan's class of each ASCII character in the low byte, its lower case above: one load.
constexpr std::array<quint32, 128> makeScanEntries()
{
    std::array<quint32, 128> table{};
    for (int c = 0; c < 128; ++c) {
        table[c] = quint32(kScanClasses[c]) | (quint32(kAscii.lower[c]) << 8);
    }
    return table;
}

constexpr std::array<quint32, 128> kScanEntries = makeScanEntries();

/// The two runs counted side by side, [0-9A-Fa-f] in the low half of a 64-bit value and
/// [A-Za-z0-9+/_-] in the high half: what a character adds, what it keeps, and the bias that sets
/// a half's top bit once its run is long enough (32 and 40 characters).
constexpr quint64 kRunStep = 0x0000000100000001ull;
constexpr quint64 kRunBias = (quint64(0x80000000u - 40) << 32) | (0x80000000u - 32);

constexpr std::array<quint64, 128> makeRunKeep()
{
    std::array<quint64, 128> table{};
    for (int c = 0; c < 128; ++c) {
        table[c] = ((kScanClasses[c] & sHex) ? 0xFFFFFFFFull : 0) |
                   ((kScanClasses[c] & sLong) ? 0xFFFFFFFF00000000ull : 0);
    }
    return table;
}

constexpr std::array<quint64, 128> kRunKeep = makeRunKeep();

static_assert(kScanEntries[0] == 0 && kRunKeep[0] == 0, "NUL stands for every non-ASCII character");

inline bool isHexAt(QStringView line, qsizetype i)
{
    return i >= 0 && classOf(line[i].unicode()) & (cDigit | cHexLetter);
}

// Whether line[from, to) is 1 to `most` characters that all pass `test`.
template <typename Test>
bool shortRunBetween(QStringView line, qsizetype from, qsizetype to, qsizetype most, Test test)
{
    if (to - from < 1 || to - from > most) {
        return false;
    }
    for (qsizetype i = from; i < to; ++i) {
        if (!test(line[i].unicode())) {
            return false;
        }
    }
    return true;
}

/// Chains of separators that addresses are made of, followed at the separators only.
class SeparatorChains
{
public:
    void see(QStringView line, qsizetype i, char16_t c)
    {
        if (c == u':' || c == u'-') {
            // MAC: two hex digits between separators three apart, five separators.
            const bool pair = isHexAt(line, i - 1) && isHexAt(line, i - 2);
            m_mac = pair ? (m_lastMacSeparator == i - 3 ? m_mac + 1 : 1) : 0;
            m_lastMacSeparator = i;
            m_flags |= m_mac >= 5 ? LineFlag::macRun : 0;
        }
        if (c == u':') {
            // IPv6: "::", or four colons with 1 to 4 hex digits between each.
            if (m_lastColon == i - 1) {
                m_flags |= LineFlag::ipv6Run;
            }
            const bool group = shortRunBetween(line, m_lastColon + 1, i, 4, [](char16_t h) {
                return classOf(h) & (cDigit | cHexLetter);
            });
            m_colons = (m_lastColon >= 0 && group) ? m_colons + 1 : 1;
            m_lastColon = i;
            m_flags |= m_colons >= 4 ? LineFlag::ipv6Run : 0;
        } else if (c == u'.') {
            // Dotted IPv4: three dots, each after 1 to 3 digits.
            m_dots = next(line, i, m_lastDot, m_dots);
            m_lastDot = i;
            m_flags |= m_dots >= 3 ? LineFlag::dottedQuad : 0;
        } else if (c == u'-') {
            m_dashes = next(line, i, m_lastDash, m_dashes);
            m_lastDash = i;
            m_flags |= m_dashes >= 3 ? LineFlag::dashedQuad : 0;
        }
    }

    quint32 flags() const { return m_flags; }

private:
    static int next(QStringView line, qsizetype i, qsizetype last, int chain)
    {
        if (!(i > 0 && isDigit(line[i - 1].unicode()))) {
            return 0;
        }
        const bool digits =
            shortRunBetween(line, last + 1, i, 3, [](char16_t d) { return isDigit(d); });
        return (last >= 0 && chain > 0 && digits) ? chain + 1 : 1;
    }

    quint32 m_flags = 0;
    qsizetype m_lastMacSeparator = -10;
    int m_mac = 0;
    qsizetype m_lastColon = -10;
    int m_colons = 0;
    qsizetype m_lastDot = -10;
    int m_dots = 0;
    qsizetype m_lastDash = -10;
    int m_dashes = 0;
};

// An internal flag of the scan: an apostrophe ending before a blank.
constexpr quint32 kPossessiveEnding = 1u << 31;

quint64 lowerPack(std::string_view s)
{
    quint64 v = 0;
    for (char ch : s) {
        v = (v << 8) | kAscii.lower[quint8(ch)];
    }
    return v;
}

quint64 maskOf(size_t length)
{
    return length >= 8 ? ~quint64(0) : (quint64(1) << (8 * length)) - 1;
}

} // namespace

ScanTables::ScanTables()
{
    struct Word
    {
        std::string_view text;
        bool caseSensitive;
        quint32 flag;
    };
    // Each key word by the text its match ends with (at most eight characters).
    static constexpr Word kWords[] = {
        {"eyJ", true, LineFlag::jwtStart},         {"bearer", false, LineFlag::bearer},
        {"password", false, LineFlag::secretWord}, {"passwd", false, LineFlag::secretWord},
        {"pwd", false, LineFlag::secretWord},      {"secret", false, LineFlag::secretWord},
        {"token", false, LineFlag::secretWord},    {"key", false, LineFlag::secretWord},
        {"rization", false, LineFlag::secretWord}, {".local", false, LineFlag::dotLocal},
        {"/Users/", true, LineFlag::homePath},     {"/home/", true, LineFlag::homePath},
        {"'s ", true, kPossessiveEnding},          {"s' ", true, kPossessiveEnding},
    };
    for (const Word& word : kWords) {
        add(Gram{pack(word.text), maskOf(word.text.size()), word.caseSensitive, word.flag, 0},
            lowerPack(word.text));
    }
}

void ScanTables::add(Gram gram, quint64 lowerValue)
{
    const std::uint32_t h = hash(std::uint32_t(lowerValue & 0xFFFFFF));
    m_bloom[h >> 6] |= quint64(1) << (h & 63);
    const auto pair = std::uint32_t(lowerValue & 0x7FFF);
    m_pairs[pair >> 6] |= quint64(1) << (pair & 63);
    m_grams.append(gram);
}

void ScanTables::addLiteral(QStringView foldedLiteral, int index)
{
    if (foldedLiteral.size() < 3) {
        return;
    }
    const qsizetype length = std::min<qsizetype>(foldedLiteral.size(), 4);
    quint64 value = 0;
    for (qsizetype i = 0; i < length; ++i) {
        value = (value << 8) | (foldedLiteral[i].unicode() & 0x7F);
    }
    const quint64 bit = quint64(1) << std::min(index, 63);
    for (Gram& gram : m_grams) {
        if (gram.literalBits && gram.value == value && gram.mask == maskOf(length)) {
            gram.literalBits |= bit;
            return;
        }
    }
    add(Gram{value, maskOf(length), false, 0, bit}, value);
}

// Whether the text before `end` in `line` is exactly `gram` as written, for key words whose
// letter case counts.
bool endsWithAsWritten(QStringView line, qsizetype end, const ScanTables::Gram& gram)
{
    qsizetype i = end;
    for (quint64 value = gram.value, mask = gram.mask; mask; value >>= 8, mask >>= 8) {
        if (--i < 0 || line[i].unicode() != char16_t(value & 0xFF)) {
            return false;
        }
    }
    return true;
}

namespace {

/// Resume points are kept at least this many characters apart; past the last slot, the last one
/// moves on.
constexpr qsizetype kResumeStride = 32;

/// Scans `line` from `scan.resume[scan.resumeCount - 1]`, or from its start when there is none.
LineScan scanFrom(QStringView line, const ScanTables& tables, LineScan scan)
{
    using namespace LineFlag;
    // One pass with few live values, so that they all stay in registers, and no branch on the
    // classes: runs start and end too often to predict, so their lengths are kept with masks.
    SeparatorChains chains;
    quint64 lower = 0; // the last eight characters, ASCII lower-cased; 0 stands for non-ASCII
    quint32 seen = 0;  // every class met (in the low byte)
    quint32 found = 0; // flags, including the internal possessive ending
    // The runs of [0-9A-Fa-f] (low half) and [A-Za-z0-9+/_-] (high half), and whether either
    // reached its threshold: the top bit of a half of `reached`.
    quint64 runs = 0;
    quint64 reached = 0;
    // Where the current run of [A-Z0-9] starts.
    qsizetype serialStart = 0;
    bool curlyApostrophe = false;
    qsizetype from = 0;
    scan.literals = 0;
    if (scan.resumeCount > 0) {
        // Just after a space every run is empty and no separator chain can go on, so the scan
        // goes on from what was found before it.
        const LineScan::Resume& point = scan.resume[std::size_t(scan.resumeCount - 1)];
        from = point.at;
        lower = point.lower;
        seen = point.seen;
        found = point.found;
        scan.literals = point.literals;
        curlyApostrophe = point.curlyApostrophe;
    }
    serialStart = from;
    qsizetype nextPoint = from + kResumeStride - 1;
    const auto runFlags = [](quint64 top) {
        return ((top >> 31) & 1 ? hexRun : 0u) | ((top >> 63) & 1 ? longRun : 0u);
    };
    // A serial-like code is a whole word, so its run of [A-Z0-9] is exactly 10 to 12 long and
    // holds a letter and a digit.
    const auto serialRunEnded = [line](qsizetype start, qsizetype end) {
        if (end - start < 10 || end - start > 12) {
            return false;
        }
        quint32 kinds = 0;
        for (qsizetype i = start; i < end; ++i) {
            kinds |= kScanClasses[line[i].unicode()];
        }
        return (kinds & (sUpper | sDigit)) == (sUpper | sDigit);
    };

    const char16_t* const text = line.utf16();
    const qsizetype n = line.size();
    for (qsizetype i = from; i < n; ++i) {
        const char16_t c = text[i];
        // A non-ASCII character has the entries of NUL: no class and 0 in the window.
        const char16_t index = c < 128 ? c : 0;
        if (c >= 128) [[unlikely]] {
            found |= nonAscii | (isFoldSpecial(c) ? foldSpecial : 0);
            curlyApostrophe = curlyApostrophe || c == 0x2019;
        }
        const quint32 entry = kScanEntries[index];
        seen |= entry;
        lower = (lower << 8) | (entry >> 8);
        runs = (runs + kRunStep) & kRunKeep[index];
        reached |= runs + kRunBias;
        // A run of [A-Z0-9] is looked at only where one of 10 or more characters ends.
        const bool inSerial = (entry & sSerial) != 0;
        if (!inSerial & (i - serialStart >= 10)) [[unlikely]] {
            found |= serialRunEnded(serialStart, i) ? serialRun : 0;
        }
        serialStart = inSerial ? serialStart : i + 1;
        if (entry & sSeparator) [[unlikely]] {
            chains.see(line, i, c);
        }
        if (tables.mayEndWith(std::uint32_t(lower & 0xFFFF)) &&
            tables.mayEndHere(std::uint32_t(lower & 0xFFFFFF))) [[unlikely]] {
            for (const ScanTables::Gram& gram : tables.grams()) {
                if (gram.caseSensitive ? endsWithAsWritten(line, i + 1, gram)
                                       : (lower & gram.mask) == gram.value) {
                    found |= gram.flag;
                    scan.literals |= gram.literalBits;
                }
            }
        }
        if ((c == u' ') & (i >= nextPoint)) [[unlikely]] {
            nextPoint = i + kResumeStride;
            const int slot = std::min(scan.resumeCount, LineScan::kResumePoints - 1);
            scan.resume[std::size_t(slot)] = {i + 1,
                                              lower,
                                              scan.literals,
                                              seen & 0xFF,
                                              found | runFlags(reached) | chains.flags(),
                                              curlyApostrophe};
            scan.resumeCount = slot + 1;
        }
    }

    if (serialRunEnded(serialStart, n)) {
        found |= serialRun;
    }
    found |= runFlags(reached);
    seen &= 0xFF;
    found |= chains.flags();
    found |= (seen & sAt) ? at : 0;
    // A possessive needs an apostrophe ending before a blank and a capitalised name.
    const bool ending = (found & kPossessiveEnding) || curlyApostrophe;
    found &= ~kPossessiveEnding;
    if (ending && ((seen & sUpper) || (found & nonAscii))) {
        found |= possessive;
    }
    scan.flags = found;
    return scan;
}

} // namespace

LineScan scanLine(QStringView line, const ScanTables& tables)
{
    return scanFrom(line, tables, LineScan{});
}

LineScan rescanLine(QStringView line, const ScanTables& tables, const LineScan& before,
                    qsizetype unchanged)
{
    LineScan scan;
    while (scan.resumeCount < before.resumeCount &&
           before.resume[std::size_t(scan.resumeCount)].at <= unchanged) {
        scan.resume[std::size_t(scan.resumeCount)] = before.resume[std::size_t(scan.resumeCount)];
        ++scan.resumeCount;
    }
    return scanFrom(line, tables, scan);
}

// ---- anchors of the rules that are not matched line by line -----------------------------------

QList<std::pair<qsizetype, qsizetype>> emailSpans(QStringView line)
{
    QList<std::pair<qsizetype, qsizetype>> spans;
    const qsizetype n = line.size();
    qsizetype scanFrom = 0; // where the engine would resume after the previous match
    for (qsizetype at = line.indexOf(u'@'); at >= 0; at = line.indexOf(u'@', at + 1)) {
        if (at < scanFrom) {
            continue;
        }
        // Every start inside the local-part run before this "@" reaches the same "@" and the same
        // domain, so the engine's leftmost match starts where the run starts.
        qsizetype start = at;
        while (start > scanFrom && (classOf(line[start - 1].unicode()) &
                                    (cDigit | cUpper | cLowerLetter | cLocalPunct))) {
            --start;
        }
        if (start == at) {
            continue;
        }
        qsizetype domainEnd = at + 1;
        while (domainEnd < n && (classOf(line[domainEnd].unicode()) &
                                 (cDigit | cUpper | cLowerLetter | cDomainPunct))) {
            ++domainEnd;
        }
        // The greedy domain backs off to its last dot that two letters follow.
        qsizetype dot = -1;
        for (qsizetype j = domainEnd - 1; j >= at + 2; --j) {
            if (line[j] == u'.' && j + 2 < n && isAsciiLetter(line[j + 1].unicode()) &&
                isAsciiLetter(line[j + 2].unicode())) {
                dot = j;
                break;
            }
        }
        if (dot < 0) {
            continue;
        }
        qsizetype end = dot + 1;
        while (end < n && isAsciiLetter(line[end].unicode())) {
            ++end;
        }
        spans.append({start, end});
        scanFrom = end;
    }
    return spans;
}

Offsets bearerStarts(QStringView line)
{
    Offsets starts;
    quint64 lower = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        lower = (lower << 8) | (c < 128 ? kAscii.lower[c] : 0);
        if (endsWith(lower, "bearer")) {
            starts.append(i - 5);
        }
    }
    return starts;
}

namespace {

// Whether the two characters, ASCII lower-cased by OR-ing in 0x20, are the last two letters of
// a key word: "rd", "wd", "et", "en", "ey" or "on". OR-ing in 0x20 lower-cases an ASCII letter
// and turns nothing else into one.
inline bool endsLikeSecretWord(char16_t before, char16_t last)
{
    last |= 0x20;
    if (last != u'd' && last != u't' && last != u'n' && last != u'y') {
        return false;
    }
    before |= 0x20;
    return before == u'r' || before == u'w' || before == u'e' || before == u'o';
}

// Adds i + 1 to `ends` when a key word ends at s[i].
inline void addSecretWordEnd(const char16_t* s, qsizetype i, Offsets& ends)
{
    quint64 lower = 0;
    for (qsizetype j = std::max<qsizetype>(0, i - 7); j <= i; ++j) {
        const char16_t c = s[j];
        lower = (lower << 8) | (c < 128 ? kAscii.lower[c] : 0);
    }
    if (endsWithSecretWord(lower)) {
        ends.append(i + 1);
    }
}

} // namespace

Offsets secretWordEnds(QStringView line)
{
    // Every pass scans each key-word line again, so the scan only looks for a key word's last
    // two letters and reads the characters before them where those stand.
    Offsets ends;
    const char16_t* s = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 1;
#if defined(__SSE2__)
    // Eight characters at a time: most blocks hold no pair of last letters at all.
    const __m128i fold = _mm_set1_epi16(0x20);
    const auto any4 = [](__m128i v, short a, short b, short c, short d) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(a)),
                                         _mm_cmpeq_epi16(v, _mm_set1_epi16(b))),
                            _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(c)),
                                         _mm_cmpeq_epi16(v, _mm_set1_epi16(d))));
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i last =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), fold);
        const __m128i before =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1)), fold);
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(any4(last, 'd', 't', 'n', 'y'), any4(before, 'r', 'w', 'e', 'o'))));
        while (mask != 0) {
            const int lane = __builtin_ctz(mask) / 2;
            addSecretWordEnd(s, i + lane, ends);
            mask &= ~(3u << (2 * lane));
        }
    }
#endif
    for (; i < n; ++i) {
        if (endsLikeSecretWord(s[i - 1], s[i])) {
            addSecretWordEnd(s, i, ends);
        }
    }
    return ends;
}

namespace {

/// The last eight characters of `text`, ASCII lower-cased, as the scans keep them.
quint64 lowerTail(QStringView text)
{
    quint64 lower = 0;
    for (qsizetype i = std::max<qsizetype>(0, text.size() - 8); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        lower = (lower << 8) | (c < 128 ? kAscii.lower[c] : 0);
    }
    return lower;
}

} // namespace

bool endsWithSecretWord(QStringView text)
{
    return endsWithSecretWord(lowerTail(text));
}

bool endsWithBearer(QStringView text)
{
    return endsWith(lowerTail(text), "bearer");
}

bool endsWithOpeningWord(QStringView text)
{
    const quint64 lower = lowerTail(text);
    return endsWithSecretWord(lower) || endsWith(lower, "bearer");
}

} // namespace olvane::redaction
