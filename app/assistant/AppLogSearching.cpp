// The significant words of an application name, and the searcher interface's anchor.
#include "app/assistant/AppLogSearching.h"

#include "shared/ApplicationLookup.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Reduces an application name to its telling words: appNameWords() splits it, then stop words and
// all-number words are dropped. Lookups here are case-sensitive, so new stop words must be lower
// case. A name made up only of dropped words gives an empty set.
const QSet<QString>& stopWords()
{
    static const QSet<QString> words = {u"app"_s,       u"apps"_s,  u"application"_s, u"the"_s,
                                        u"a"_s,         u"an"_s,    u"my"_s,          u"for"_s,
                                        u"and"_s,       u"of"_s,    u"mac"_s,         u"macos"_s,
                                        u"microsoft"_s, u"apple"_s, u"google"_s,      u"adobe"_s};
    return words;
}

bool isAllNumeric(const QString& word)
{
    // Whole code points are tested, because a number character stored as a surrogate pair would
    // fail as two halves.
    const auto scalars = word.toUcs4();
    return std::all_of(scalars.begin(), scalars.end(),
                       [](char32_t c) { return QChar::isNumber(c); });
}

} // namespace

AppLogSearching::~AppLogSearching() = default;

QSet<QString> appNameKeywords(const QString& name)
{
    QSet<QString> keywords;
    for (const auto& word : appNameWords(name)) {
        if (!stopWords().contains(word) && !isAllNumeric(word)) {
            keywords.insert(word);
        }
    }
    return keywords;
}

} // namespace olvane
