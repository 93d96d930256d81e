// The built-in compliance rows that the compliance catalogue backs.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace olvane {

/// The five built-in catalogue-backed rows of this Mac's compliance list.
struct CatalogueRowCheck
{
    /// The platform rule ids of the five rows; the Mac reports these rules itself.
    static const QSet<QString>& ruleIDs();
    /// The built-in title of the row with that id; nothing for any other id.
    static std::optional<QString> builtInTitle(const QString& id);
};

} // namespace olvane
