// The survey upload's category set and its control-character filter.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace olvane::agent {

/// The tool categories a survey upload may carry: "mdm", "rmm", "security", "remote_access",
/// "backup".
const QSet<QString>& surveyCategories();

/// `text` without C0 control characters (tab, line feed and carriage return included) and DEL;
/// every other scalar stays.
QString removingControlCharacters(const QString& text);

/// The most tools and local administrators an upload carries.
inline constexpr std::size_t kMaxSurveyTools = 100;
inline constexpr std::size_t kMaxSurveyAdmins = 50;

/// The upload payload made from a survey's JSON form: the profiles taken out, tools of another
/// category or with an unusable id dropped, each tool's name cleaned of control characters and
/// cut to 120 characters, every other text member held to its length and pattern (a member that
/// fails is left out, an administrator whose name fails is dropped), at most 100 tools and 50
/// administrators. Lengths count characters as the person sees them. Written compact, keys
/// sorted, "/" raw. Fails when `surveyJson` is not a JSON object or the result cannot be written.
Result<QByteArray> filteredSurveyPayload(const QByteArray& surveyJson);

} // namespace olvane::agent
