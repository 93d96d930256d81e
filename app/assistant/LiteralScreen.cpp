// Deriving the needles of a keyword expression from its pattern.
#include "app/assistant/LiteralScreen.h"

#include "base/text/CaseFold.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace olvane {
namespace {

constexpr qsizetype kMaxClassSize = 16;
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
        return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar();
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
        Item item{kind, {}, alternation(), false};
        if (m_failed || peek() != u')') {
            m_failed = true;
            return {};
        }
        ++m_pos;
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
        if (negated || members.size() > kMaxClassSize) {
            return Item{Item::Kind::anything, {}, {}, false};
        }
        return Item{Item::Kind::characterClass, members, {}, false};
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

std::optional<QStringList> needlesOf(const QList<Sequence>& alternatives);

qsizetype shortest(const QStringList& needles)
{
    qsizetype length = std::numeric_limits<qsizetype>::max();
    for (const QString& n : needles) {
        length = std::min(length, n.size());
    }
    return length;
}

/// The better of two needle sets: the longer shortest needle, then fewer needles.
bool better(const QStringList& a, const std::optional<QStringList>& b)
{
    if (!b) {
        return true;
    }
    const qsizetype la = shortest(a);
    const qsizetype lb = shortest(*b);
    return la != lb ? la > lb : a.size() < b->size();
}

/// Every match of the sequence contains one of the returned strings.
std::optional<QStringList> needlesOf(const Sequence& seq)
{
    std::optional<QStringList> best;
    QStringList run{QString()};
    const auto offer = [&best](const QStringList& candidate) {
        if (shortest(candidate) > 0 && better(candidate, best)) {
            best = candidate;
        }
    };
    const auto flush = [&run, &offer] {
        offer(run);
        run = QStringList{QString()};
    };
    for (const Item& item : seq.items) {
        if (item.optional || item.kind == Item::Kind::zeroWidth ||
            item.kind == Item::Kind::anything) {
            flush();
        } else if (item.kind == Item::Kind::literal) {
            for (QString& r : run) {
                r += item.characters;
            }
        } else if (item.kind == Item::Kind::characterClass) {
            if (run.size() * item.characters.size() > kMaxNeedles) {
                flush();
            }
            QStringList extended;
            for (const QString& r : run) {
                for (QChar c : item.characters) {
                    extended.append(r + c);
                }
            }
            run = extended;
        } else {
            flush();
            if (std::optional<QStringList> inner = needlesOf(item.alternatives)) {
                offer(*inner);
            }
        }
    }
    flush();
    return best;
}

/// Every match of the alternation contains a needle of the alternative that matched.
std::optional<QStringList> needlesOf(const QList<Sequence>& alternatives)
{
    QStringList all;
    for (const Sequence& seq : alternatives) {
        std::optional<QStringList> needles = needlesOf(seq);
        if (!needles) {
            return std::nullopt;
        }
        all += *needles;
    }
    all.removeDuplicates();
    return all;
}

} // namespace

LiteralScreen::LiteralScreen(const QString& pattern)
{
    Parser parser(pattern);
    const std::optional<QList<Sequence>> parsed = parser.parseAll();
    if (!parsed) {
        return;
    }
    std::optional<QStringList> needles = needlesOf(*parsed);
    if (!needles) {
        return;
    }
    QStringList folded;
    for (const QString& needle : *needles) {
        folded.append(caseFolded(needle));
    }
    folded.removeDuplicates();
    m_needles = folded;
}

bool LiteralScreen::mayMatch(const QString& folded) const
{
    if (!m_needles) {
        return true;
    }
    for (const QString& needle : *m_needles) {
        if (folded.contains(needle)) {
            return true;
        }
    }
    return false;
}

} // namespace olvane
