// The survey upload's category set and its control-character filter.
#pragma once

#include <QSet>
#include <QString>

namespace olvane::agent {

/// The tool categories a survey upload may carry: "mdm", "rmm", "security", "remote_access",
/// "backup".
const QSet<QString>& surveyCategories();

/// `text` without C0 control characters (tab, line feed and carriage return included) and DEL;
/// every other scalar stays.
QString removingControlCharacters(const QString& text);

} // namespace olvane::agent
