// The literal screen: it may only ever skip searches that could not have matched.
#include "app/assistant/LiteralScreen.h"

#include "app/assistant/KeywordRouter.h"
#include "base/text/CaseFold.h"
#include "base/text/Regex.h"

#include <gtest/gtest.h>

namespace olvane {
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
    for (const QString& fragment : fragments) {
        const QString sample = instance(fragment);
        texts.append(u"Hey "_s + sample + u"!"_s);
        texts.append(sample.toUpper());
        // The long s and the Kelvin sign match s and k when case is ignored.
        texts.append(QString(sample).replace(u's', u'\u017F').replace(u'k', u'\u212A'));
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
                EXPECT_TRUE(screen.mayMatch(caseFolded(text)))
                    << pattern.toStdString() << " on " << text.toStdString();
            }
        }
    }
    // Every fragment's instance matched its own expression at least in its plain form.
    EXPECT_GE(matched, fragments.size());
}

TEST(LiteralScreen, DerivesTheLongestRequiredLiterals)
{
    struct Case
    {
        QString pattern;
        std::optional<QStringList> needles;
    };
    const Case cases[] = {
        {u"wi-?fi"_s, QStringList{u"wi"_s}},
        {u"m[1-3](?![0-9])"_s, QStringList{u"m1"_s, u"m2"_s, u"m3"_s}},
        {u"(?:can'?t|won'?t) connect to"_s, QStringList{u" connect to"_s}},
        {u"web ?pages?|DNS"_s, QStringList{u"page"_s, u"dns"_s}},
        {u"(?:a|b)"_s, QStringList{u"a"_s, u"b"_s}},
        {u"x\\d"_s, std::nullopt},
        {u"a{2}"_s, std::nullopt},
        {u"a?"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        EXPECT_EQ(LiteralScreen(c.pattern).needles(), c.needles);
    }
    EXPECT_FALSE(LiteralScreen(u"wi-?fi"_s).mayMatch(caseFolded(u"w-i f-i"_s)));
    EXPECT_TRUE(LiteralScreen(u"wi-?fi"_s).mayMatch(caseFolded(u"WIFI"_s)));
}

} // namespace
} // namespace olvane
