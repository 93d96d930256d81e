// Deriving the needles of a keyword expression from its pattern.
#include "app/assistant/LiteralScreen.h"

#include "base/text/CaseFold.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace olvane {
namespace {

constexpr qsizetype kMaxClassSize = 16;
const QString kLetters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
constexpr qsizetype kMaxNeedles = 64;

struct Sequence;

struct Item
{
    enum class Kind { literal, characterClass, group, zeroWidth, anything };
    Kind kind = Kind::anything;
    /// The literal, or the class's characters.
    QString characters;
    QList<Sequence> alternatives;
    bool optional = false;
    /// A zero-width `(?<![a-z])`: what follows starts a word.
    bool wordBoundary = false;
};

struct Sequence
{
    QList<Item> items;
};

/// Reads the pattern; `failed` is set at the first construct it does not know.
class Parser
{
public:
    explicit Parser(const QString& pattern)
        : m_text(pattern)
    {}

    std::optional<QList<Sequence>> parseAll()
    {
        QList<Sequence> alternatives = alternation();
        if (m_failed || m_pos != m_text.size()) {
            return std::nullopt;
        }
        return alternatives;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek(qsizetype ahead = 0) const
    {
        const qsizetype at = m_pos + ahead;
        return at >= 0 && at < m_text.size() ? m_text.at(at) : QChar();
    }

    QList<Sequence> alternation()
    {
        QList<Sequence> alternatives{sequence()};
        while (!m_failed && !atEnd() && peek() == u'|') {
            ++m_pos;
            alternatives.append(sequence());
        }
        return alternatives;
    }

    Sequence sequence()
    {
        Sequence seq;
        while (!m_failed && !atEnd() && peek() != u'|' && peek() != u')') {
            const QChar c = peek();
            if (c == u'?' || c == u'*' || c == u'+') {
                if (seq.items.isEmpty()) {
                    m_failed = true;
                    break;
                }
                ++m_pos;
                // A repeated item cannot be part of a fixed literal either: treat it as optional.
                seq.items.last().optional = true;
                if (peek() == u'?' || peek() == u'+') {
                    ++m_pos; // lazy or possessive: the same characters
                }
            } else if (c == u'(') {
                seq.items.append(group());
            } else if (c == u'[') {
                seq.items.append(characterClass());
            } else if (c == u'.') {
                ++m_pos;
                seq.items.append(Item{Item::Kind::anything, {}, {}, false});
            } else if (c == u'^' || c == u'$') {
                ++m_pos;
                seq.items.append(Item{Item::Kind::zeroWidth, {}, {}, false});
            } else if (c == u'\\' || c == u'{' || c == u'}' || c == u']') {
                m_failed = true;
            } else {
                ++m_pos;
                seq.items.append(Item{Item::Kind::literal, QString(c), {}, false});
            }
        }
        return seq;
    }

    Item group()
    {
        ++m_pos; // (
        Item::Kind kind = Item::Kind::group;
        if (peek() == u'?') {
            if (peek(1) == u':') {
                m_pos += 2;
            } else if (peek(1) == u'=' || peek(1) == u'!') {
                kind = Item::Kind::zeroWidth;
                m_pos += 2;
            } else if (peek(1) == u'<' && (peek(2) == u'=' || peek(2) == u'!')) {
                kind = Item::Kind::zeroWidth;
                m_pos += 3;
            } else {
                m_failed = true;
                return {};
            }
        }
        const bool notAfterLetter = peek(-1) == u'!' && peek(-2) == u'<';
        Item item{kind, {}, alternation(), false};
        if (m_failed || peek() != u')') {
            m_failed = true;
            return {};
        }
        ++m_pos;
        item.wordBoundary = notAfterLetter && item.alternatives.size() == 1 &&
                            item.alternatives[0].items.size() == 1 &&
                            item.alternatives[0].items[0].kind == Item::Kind::characterClass &&
                            !item.alternatives[0].items[0].optional &&
                            item.alternatives[0].items[0].characters == kLetters;
        return item;
    }

    Item characterClass()
    {
        ++m_pos; // [
        bool negated = false;
        if (peek() == u'^') {
            negated = true;
            ++m_pos;
        }
        QString members;
        while (!atEnd() && peek() != u']') {
            const QChar c = peek();
            if (c == u'\\' || c == u'[') {
                m_failed = true;
                return {};
            }
            if (peek(1) == u'-' && peek(2) != u']' && m_pos + 2 < m_text.size()) {
                for (char16_t u = c.unicode(); u <= peek(2).unicode(); ++u) {
                    members.append(QChar(u));
                }
                m_pos += 3;
            } else {
                members.append(c);
                ++m_pos;
            }
        }
        if (atEnd()) {
            m_failed = true;
            return {};
        }
        ++m_pos; // ]
        // [a-z] is kept whole: `(?<![a-z])` marks where words start.
        if (negated || (members.size() > kMaxClassSize && members != kLetters)) {
            return Item{Item::Kind::anything, {}, {}, false};
        }
        return Item{Item::Kind::characterClass, members, {}, false};
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

using Needles = QList<LiteralScreen::Needle>;

std::optional<Needles> needlesOf(const QList<Sequence>& alternatives, bool atWordStart);

qsizetype shortest(const Needles& needles)
{
    qsizetype length = std::numeric_limits<qsizetype>::max();
    for (const LiteralScreen::Needle& n : needles) {
        length = std::min(length, n.text.size());
    }
    return length;
}

/// The better of two needle sets: the longer shortest needle, then fewer needles.
bool better(const Needles& a, const std::optional<Needles>& b)
{
    if (!b) {
        return true;
    }
    const qsizetype la = shortest(a);
    const qsizetype lb = shortest(*b);
    return la != lb ? la > lb : a.size() < b->size();
}

/// Every match of the sequence contains one of the returned needles, at a word start where the
/// needle says so. `atWordStart`: the sequence starts where a word starts.
std::optional<Needles> needlesOf(const Sequence& seq, bool atWordStart)
{
    std::optional<Needles> best;
    QStringList run{QString()};
    // Whether the run starts where a word starts.
    bool runAtWordStart = atWordStart;
    const auto offer = [&best](const Needles& candidate) {
        if (shortest(candidate) > 0 && better(candidate, best)) {
            best = candidate;
        }
    };
    const auto flush = [&run, &runAtWordStart, &offer](bool nextAtWordStart) {
        Needles needles;
        for (const QString& text : run) {
            needles.append({text, runAtWordStart});
        }
        offer(needles);
        run = QStringList{QString()};
        runAtWordStart = nextAtWordStart;
    };
    const auto nothingConsumed = [&run] { return run.size() == 1 && run.front().isEmpty(); };
    for (const Item& item : seq.items) {
        if (item.kind == Item::Kind::zeroWidth && !item.optional) {
            // Consumes nothing: a word start stays one, and the boundary makes one.
            flush(item.wordBoundary || (runAtWordStart && nothingConsumed()));
        } else if (item.optional || item.kind == Item::Kind::zeroWidth ||
                   item.kind == Item::Kind::anything) {
            flush(false);
        } else if (item.kind == Item::Kind::literal) {
            for (QString& r : run) {
                r += item.characters;
            }
        } else if (item.kind == Item::Kind::characterClass) {
            if (run.size() * item.characters.size() > kMaxNeedles) {
                flush(false);
            }
            QStringList extended;
            for (const QString& r : run) {
                for (QChar c : item.characters) {
                    extended.append(r + c);
                }
            }
            run = extended;
        } else {
            const bool groupAtWordStart = runAtWordStart && nothingConsumed();
            flush(false);
            if (std::optional<Needles> inner = needlesOf(item.alternatives, groupAtWordStart)) {
                offer(*inner);
            }
        }
    }
    flush(false);
    return best;
}

/// Adds `needle`, or loosens the one with the same text: a needle that need not start a word wins.
void merge(Needles& needles, const LiteralScreen::Needle& needle)
{
    for (LiteralScreen::Needle& n : needles) {
        if (n.text == needle.text) {
            n.atWordStart = n.atWordStart && needle.atWordStart;
            return;
        }
    }
    needles.append(needle);
}

/// Every match of the alternation contains a needle of the alternative that matched.
std::optional<Needles> needlesOf(const QList<Sequence>& alternatives, bool atWordStart)
{
    Needles all;
    for (const Sequence& seq : alternatives) {
        std::optional<Needles> needles = needlesOf(seq, atWordStart);
        if (!needles) {
            return std::nullopt;
        }
        for (const LiteralScreen::Needle& needle : *needles) {
            merge(all, needle);
        }
    }
    return all;
}

/// Whether a folded character stands for one that `[a-z]` matches when case is ignored: ICU's
/// case-insensitive [a-z] holds a-z, A-Z, the long s and the Kelvin sign, exactly the characters
/// that fold to one of a-z.
bool isFoldedLetter(QChar c)
{
    return c >= u'a' && c <= u'z';
}

} // namespace

LiteralScreen::LiteralScreen(const QString& pattern)
{
    Parser parser(pattern);
    const std::optional<QList<Sequence>> parsed = parser.parseAll();
    if (!parsed) {
        return;
    }
    std::optional<Needles> needles = needlesOf(*parsed, false);
    if (!needles) {
        return;
    }
    Needles folded;
    for (const Needle& needle : *needles) {
        merge(folded, {caseFolded(needle.text), needle.atWordStart});
    }
    m_needles = folded;
}

std::optional<QStringList> LiteralScreen::needleTexts() const
{
    if (!m_needles) {
        return std::nullopt;
    }
    QStringList texts;
    for (const Needle& needle : *m_needles) {
        texts.append(needle.text);
    }
    return texts;
}

bool LiteralScreen::mayMatch(const QString& folded, qsizetype originalLength) const
{
    if (!m_needles) {
        return true;
    }
    // Folding never shortens a character; when it lengthened none, each character of the folded
    // text stands where it stood before, and the one before a needle tells whether a word starts.
    const bool aligned = folded.size() == originalLength;
    for (const Needle& needle : *m_needles) {
        qsizetype at = folded.indexOf(needle.text);
        if (!needle.atWordStart || !aligned) {
            if (at >= 0) {
                return true;
            }
            continue;
        }
        for (; at >= 0; at = folded.indexOf(needle.text, at + 1)) {
            if (at == 0 || !isFoldedLetter(folded.at(at - 1))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace olvane
