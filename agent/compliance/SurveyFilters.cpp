// The survey upload filters.
#include "agent/compliance/SurveyFilters.h"

namespace olvane::agent {

const QSet<QString>& surveyCategories()
{
    static const QSet<QString> categories{
        QStringLiteral("mdm"), QStringLiteral("rmm"), QStringLiteral("security"),
        QStringLiteral("remote_access"), QStringLiteral("backup")};
    return categories;
}

QString removingControlCharacters(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    // Every unit below U+0020 and U+007F is a whole scalar; surrogates are never dropped.
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) {
            kept.append(c);
        }
    }
    return kept;
}

} // namespace olvane::agent
