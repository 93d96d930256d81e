// The literal screen: it may only ever skip searches that could not have matched.
#include "app/assistant/LiteralScreen.h"

#include "app/assistant/KeywordRouter.h"
#include "base/text/CaseFold.h"
#include "base/text/Regex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace olvane {

void PrintTo(const LiteralScreen::Needle& needle, std::ostream* out)
{
    *out << '"' << needle.text.toStdString() << (needle.atWordStart ? "\" at a word start" : "\"");
}

namespace {

using namespace Qt::StringLiterals;

/// One text the fragment matches: the first alternative of each group, every optional item, the
/// first member of each class, look-arounds left out.
QString instance(const QString& fragment)
{
    QString out;
    qsizetype i = 0;
    const auto skipGroup = [&fragment](qsizetype from) {
        int depth = 0;
        for (qsizetype j = from; j < fragment.size(); ++j) {
            if (fragment[j] == u'(') {
                ++depth;
            } else if (fragment[j] == u')' && --depth == 0) {
                return j + 1;
            }
        }
        return fragment.size();
    };
    while (i < fragment.size()) {
        const QChar c = fragment[i];
        if (fragment.mid(i, 3) == u"(?!"_s || fragment.mid(i, 4) == u"(?<!"_s) {
            i = skipGroup(i);
        } else if (c == u'(') {
            const qsizetype end = skipGroup(i);
            const QString inner = fragment.mid(i + 3, end - i - 4);
            int depth = 0;
            qsizetype cut = inner.size();
            for (qsizetype j = 0; j < inner.size(); ++j) {
                if (inner[j] == u'(') {
                    ++depth;
                } else if (inner[j] == u')') {
                    --depth;
                } else if (inner[j] == u'|' && depth == 0) {
                    cut = j;
                    break;
                }
            }
            out += instance(inner.left(cut));
            i = end;
        } else if (c == u'[') {
            out += fragment[i + 1];
            i = fragment.indexOf(u']', i) + 1;
        } else if (c == u'?') {
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QString bounded(const QStringList& patterns)
{
    return u"(?<![a-z])(?:"_s + patterns.join(u'|') + u")(?![a-z])"_s;
}

TEST(LiteralScreen, NeverSkipsATextTheExpressionMatches)
{
    QList<QString> expressions;
    QStringList fragments;
    for (const auto& [name, topic] : KeywordRouter::topicTable()) {
        expressions.append(bounded(topic.patterns));
        fragments += topic.patterns;
    }
    expressions.append(bounded(KeywordRouter::problemPatterns()));
    expressions.append(bounded(KeywordRouter::thisDevicePatterns()));
    expressions.append(KeywordRouter::performanceWordsPattern());
    fragments += KeywordRouter::problemPatterns();
    fragments += KeywordRouter::thisDevicePatterns();

    QStringList texts = {u"My WiFi is slow"_s, u"Is this an M2 Pro?"_s, u""_s,
                         u"Stra\u00DFe sss \uFB01 \u017Flow"_s};
    // Right before a word: characters [a-z] does not match (dotless i, e acute, a digit, an
    // emoji, sharp s, which folds to two letters, dotted capital I, which folds to two characters)
    // and ones it does (the long s and the Kelvin sign, when case is ignored).
    const QString before[] = {u"\u0131"_s, u"\u00E9"_s, u"7"_s,      u"\U0001F600"_s, u"\u00DF"_s,
                              u"\u0130"_s, u"\u017F"_s, u"\u212A"_s, u"x"_s};
    for (const QString& fragment : fragments) {
        const QString sample = instance(fragment);
        texts.append(u"Hey "_s + sample + u"!"_s);
        texts.append(sample.toUpper());
        // The long s and the Kelvin sign match s and k when case is ignored.
        texts.append(QString(sample).replace(u's', u'\u017F').replace(u'k', u'\u212A'));
        for (const QString& character : before) {
            texts.append(u"a"_s + character + sample + u" "_s + character + sample.toUpper());
        }
    }

    int matched = 0;
    for (const QString& pattern : expressions) {
        const LiteralScreen screen(pattern);
        ASSERT_TRUE(screen.needles()) << pattern.toStdString();
        const Regex regex(pattern, Regex::Option::CaseInsensitive);
        for (const QString& text : texts) {
            const auto found = regex.find(text);
            ASSERT_TRUE(found.ok());
            if (found->has_value()) {
                ++matched;
                EXPECT_TRUE(screen.mayMatch(caseFolded(text), text.size()))
                    << pattern.toStdString() << " on " << text.toStdString();
            }
        }
    }
    // Every fragment's instance matched its own expression at least in its plain form.
    EXPECT_GE(matched, fragments.size());
}

TEST(LiteralScreen, DerivesTheLongestRequiredLiterals)
{
    using Needle = LiteralScreen::Needle;
    struct Case
    {
        QString pattern;
        std::optional<QList<Needle>> needles;
    };
    const Case cases[] = {
        {u"wi-?fi"_s, QList<Needle>{{u"wi"_s, false}}},
        {u"m[1-3](?![0-9])"_s, QList<Needle>{{u"m1"_s, false}, {u"m2"_s, false}, {u"m3"_s, false}}},
        {u"(?:can'?t|won'?t) connect to"_s, QList<Needle>{{u" connect to"_s, false}}},
        {u"web ?pages?|DNS"_s, QList<Needle>{{u"page"_s, false}, {u"dns"_s, false}}},
        {u"(?:a|b)"_s, QList<Needle>{{u"a"_s, false}, {u"b"_s, false}}},
        // Right after (?<![a-z]) a needle starts a word, also through groups and look-aheads.
        {u"(?<![a-z])(?:ip(?: address)?|(?:(?!x)lan)|my (?:mac|pc)|web ?pages?)(?![a-z])"_s,
         QList<Needle>{{u"ip"_s, true}, {u"lan"_s, true}, {u"my "_s, true}, {u"page"_s, false}}},
        // Not after a consumed character, an optional one, or another look-behind.
        {u"(?<![a-z])(?:a?ip|x(?:ip))"_s, QList<Needle>{{u"ip"_s, false}}},
        {u"(?<![0-9])ip"_s, QList<Needle>{{u"ip"_s, false}}},
        // The same literal once at a word start and once inside a word: inside wins.
        {u"(?<![a-z])(?:ip|chip)|x(?:ip)"_s, QList<Needle>{{u"ip"_s, false}, {u"chip"_s, true}}},
        {u"x\\d"_s, std::nullopt},
        {u"a{2}"_s, std::nullopt},
        {u"a?"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        EXPECT_EQ(LiteralScreen(c.pattern).needles(), c.needles);
    }
}

TEST(LiteralScreen, SkipsTextsWhereNoNeedleCanMatch)
{
    const LiteralScreen wifi(u"wi-?fi"_s);
    const LiteralScreen ip(u"(?<![a-z])(?:ip(?: address)?)(?![a-z])"_s);
    struct Case
    {
        const char* name;
        const LiteralScreen& screen;
        QString text;
        bool mayMatch;
    };
    const Case cases[] = {
        {"needle split up", wifi, u"w-i f-i"_s, false},
        {"needle in capitals", wifi, u"WIFI"_s, true},
        {"needle only inside words", ip, u"Which chip? A ZIP file."_s, false},
        {"a later occurrence starts a word", ip, u"chip, IP"_s, true},
        {"at the very start", ip, u"ip"_s, true},
        {"after a long s, which [a-z] matches", ip, u"\u017Fip"_s, false},
        {"after a dotless i, which [a-z] does not match", ip, u"\u0131ip"_s, true},
        {"after a sharp s, folded to two letters", ip, u"\u00DFip"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.screen.mayMatch(caseFolded(c.text), c.text.size()), c.mayMatch);
    }
}

TEST(LiteralScreen, FoldingNeverShortensACharacter)
{
    // The screen reads word starts off the folded text only where folding kept every position.
    for (char32_t code = 0; code <= 0x1FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) {
            continue;
        }
        const QString character = QString::fromUcs4(&code, 1);
        ASSERT_GE(caseFolded(character).size(), character.size())
            << std::hex << std::uint32_t(code);
    }
}

} // namespace
} // namespace olvane
