// The rows of the compliance-controls upload and the reply's list of skipped rules.
#pragma once

#include "app/monitoring/ComplianceCheck.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// The compliance catalogue's tie of one of this Mac's row ids to a platform rule.
struct LegacyControlEntry
{
    QString rule;
    std::optional<QString> qualifier;
    std::optional<QString> title;
    /// The row's upload names `rule` (and `qualifier`); false for the catalogue-backed rows,
    /// whose id already is the rule id.
    bool uploadsRule = false;
    bool advisory = false;

    friend bool operator==(const LegacyControlEntry&, const LegacyControlEntry&) = default;
};

/// Check id to its catalogue entry.
using LegacyControlEntries = QHash<QString, LegacyControlEntry>;

/// One row of the compliance-controls upload for one framework key, members in the order
/// `framework`, `check_name`, `status`, then `rule_id` and `qualifier` when the legacy entry
/// uploads a rule. A catalogue-backed row without such an entry uploads under its built-in title.
nlohmann::ordered_json platformRow(const ComplianceCheck& check, const QString& framework,
                                   const LegacyControlEntries& legacy);

/// The rule names of an `X-Olvane-Skipped` header value: split at ",", spaces and tabs trimmed,
/// empty pieces dropped; nothing when the header is absent or no name remains.
std::optional<QStringList> skippedRules(const std::optional<QString>& header);

} // namespace olvane
