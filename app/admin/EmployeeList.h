// EmployeeList: what the people screen works out from the company's employees and assets and its
// own filters: initials, org-unit names, options, device counts, matching, groups, attention.
#pragma once

#include "app/platform/CompanyRecords.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace olvane {

/// Avatar initials: the first characters of the first and last space-separated words, or the
/// first two characters of the name as stored; characters are grapheme clusters, upper-cased
/// with the full mapping.
QString initialsOf(const QString& name);
inline QString employeeInitials(const PlatformEmployee& employee)
{
    return initialsOf(employee.name);
}
/// The last non-empty piece of an org-unit path, or "No org unit".
QString orgUnitName(const std::optional<QString>& path);

/// Ascending order of names: Unicode scalars after canonical normalisation, case-sensitive.
bool nameLess(const QString& a, const QString& b);
/// The distinct names sorted with `nameLess`.
QStringList sortedDistinct(QStringList names);

/// The comparison form of search: canonical normalisation, then full case folding. Accents stay.
QString searchKey(const QString& text);

/// The people screen's filter state.
struct EmployeeFilters
{
    static inline const QString kAllOrgUnits = QStringLiteral("All org units");
    static inline const QString kAnyMfa = QStringLiteral("Any MFA");
    static inline const QString kMfaOn = QStringLiteral("MFA on");
    static inline const QString kMfaOff = QStringLiteral("MFA off");
    static inline const QString kAnyDevices = QStringLiteral("Any devices");
    static inline const QString kHasDevices = QStringLiteral("Has devices");
    static inline const QString kNoDevices = QStringLiteral("None");

    QString query;
    QString groupFilter = kAllOrgUnits;
    QString mfaFilter = kAnyMfa;
    QString deviceFilter = kAnyDevices;

    /// Any search text as typed (spaces too) or any dropdown away from its "any" value.
    bool hasActiveFilters() const;
    /// Empties the search and resets the three dropdowns.
    void clear();
    /// The search text trimmed of spaces and tabs (line breaks stay), as search uses it.
    QString trimmedQuery() const;

    friend bool operator==(const EmployeeFilters&, const EmployeeFilters&) = default;
};

/// The derived values of the people screen over one snapshot of the store's lists. Counts, search
/// terms and keys are worked out once when made; filtering is then linear in the employees.
class EmployeeList
{
public:
    using Group = std::pair<QString, std::vector<const PlatformEmployee*>>;

    EmployeeList(const std::vector<PlatformEmployee>& employees,
                 const std::vector<PlatformAsset>& assets);

    static QStringList mfaOptions();
    static QStringList deviceOptions();
    /// The present ones of host name, model identifier and serial, in that order.
    static QStringList assetSearchTerms(const std::optional<QString>& hostname,
                                        const std::optional<QString>& modelIdentifier,
                                        const std::optional<QString>& serialNumber);
    static bool mfaMatches(const QString& mfaFilter, std::optional<bool> mfaEnrolled);

    const std::vector<PlatformEmployee>& employees() const { return m_employees; }
    /// "All org units", then every employee's org-unit name, distinct and sorted.
    const QStringList& groupOptions() const { return m_groupOptions; }
    /// Active assets by employee id.
    int deviceCount(const QString& employeeId) const { return m_deviceCounts.value(employeeId); }
    const QHash<QString, int>& deviceCounts() const { return m_deviceCounts; }
    /// Host names, models and serials of each employee's assets, whatever their status.
    QStringList deviceSearchTerms(const QString& employeeId) const
    {
        return m_deviceTerms.value(employeeId);
    }

    /// "Deactivated", "MFA is off", "No laptop", or none.
    std::optional<QString> attention(const PlatformEmployee& employee) const;
    /// Employees of the whole list with an attention text; filters do not change it.
    int attentionCount() const { return m_attentionCount; }
    /// "Users", or "<n> people, all in order", or "<n> people, <m> need(s) attention".
    QString summaryText() const;

    bool matches(const PlatformEmployee& employee, const EmployeeFilters& filters) const;
    /// The employees that match, in store order.
    std::vector<const PlatformEmployee*> filtered(const EmployeeFilters& filters) const;
    /// The matching employees by org-unit name, names sorted, store order inside.
    std::vector<Group> groups(const EmployeeFilters& filters) const;
    /// The assets assigned to the employee, whatever their status, in store order.
    std::vector<PlatformAsset> devicesOf(const QString& employeeId) const;

    /// The empty-list message for these filters.
    QString emptyMessage(const EmployeeFilters& filters) const;

private:
    bool matchesIndex(std::size_t index, const EmployeeFilters& filters, const QString& key) const;

    std::vector<PlatformEmployee> m_employees;
    std::vector<PlatformAsset> m_assets;
    QHash<QString, int> m_deviceCounts;
    QHash<QString, QStringList> m_deviceTerms;
    /// Per employee: the org-unit name and the search keys of every candidate text.
    std::vector<QString> m_orgUnits;
    std::vector<QStringList> m_keys;
    QStringList m_groupOptions;
    int m_attentionCount = 0;
};

} // namespace olvane
