// The rows of the compliance-controls upload and the reply's list of skipped rules.
#include "app/monitoring/ComplianceRows.h"

#include "app/monitoring/CatalogueRowCheck.h"
#include "base/text/Trim.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Builds the JSON row a check is uploaded as under one framework, and reads the rule names out of
// a reply header. platformRow() takes its status from statusWord(), which sends a warning as a
// fail and info as unknown, then settles whether a legacy entry's rule or a built-in title goes
// with it. skippedRules() works alone; nothing here keeps state between calls.
const char* statusWord(ComplianceStatus status)
{
    switch (status) {
    case ComplianceStatus::pass:
        return "pass";
    case ComplianceStatus::fail:
    case ComplianceStatus::warning:
        return "fail";
    case ComplianceStatus::info:
        return "unknown";
    }
    return "unknown";
}

} // namespace

nlohmann::ordered_json platformRow(const ComplianceCheck& check, const QString& framework,
                                   const LegacyControlEntries& legacy)
{
    nlohmann::ordered_json row;
    row["framework"] = framework.toStdString();
    row["check_name"] = check.title.toStdString();
    row["status"] = statusWord(check.status);
    const auto entry = legacy.constFind(check.id);
    // An entry whose uploadsRule is false is treated like a missing one and goes on to the title
    // lookup.
    if (entry != legacy.constEnd() && entry->uploadsRule) {
        row["rule_id"] = entry->rule.toStdString();
        if (entry->qualifier) {
            row["qualifier"] = entry->qualifier->toStdString();
        }
        return row;
    }
    if (const auto title = CatalogueRowCheck::builtInTitle(check.id)) {
        // Assigning to an existing key keeps its place, so check_name stays second.
        row["check_name"] = title->toStdString();
    }
    return row;
}

std::optional<QStringList> skippedRules(const std::optional<QString>& header)
{
    if (!header) {
        return std::nullopt;
    }
    QStringList names;
    for (const QString& piece : header->split(u',')) {
        QString name = trimmedSpacesAndTabs(piece);
        if (!name.isEmpty()) {
            names.append(std::move(name));
        }
    }
    // "a, ,b" gives a and b, while " , " gives nothing, just like an absent header.
    if (names.isEmpty()) {
        return std::nullopt;
    }
    return names;
}

} // namespace olvane
