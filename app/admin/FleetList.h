// FleetList: what the all-devices screen works out from the company's lists and its filters:
// the items, options, matching, groups, attention count and summary, and the item a request opens.
#pragma once

#include "app/admin/FleetItem.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <utility>
#include <variant>
#include <vector>

namespace olvane {

/// The all-devices screen's filter state.
struct FleetFilters
{
    static inline const QString kAllDepartments = QStringLiteral("All departments");
    static inline const QString kAnyone = QStringLiteral("Anyone");
    static inline const QString kAssigned = QStringLiteral("Assigned");
    static inline const QString kUnassigned = QStringLiteral("Unassigned");
    static inline const QString kAnyStatus = QStringLiteral("Any status");

    QString query;
    QString deptFilter = kAllDepartments;
    QString assignFilter = kAnyone;
    QString statusFilter = kAnyStatus;

    /// Any search text as typed (a single space too) or any dropdown away from its "any" value.
    bool hasActiveFilters() const;
    void clear();

    friend bool operator==(const FleetFilters&, const FleetFilters&) = default;
};

/// An asset or a waiting registration that the screen is asked to open.
using FleetRequest = std::variant<PlatformAsset, PlatformRegisteredDevice>;

/// The fleet over one snapshot of the store's lists: registrations not yet known as assets, then
/// the assets, each with its owner. Built in one pass over maps of the employees; filtering is
/// then linear in the items.
class FleetList
{
public:
    using Group = std::pair<QString, std::vector<const FleetItem*>>;

    FleetList(const std::vector<PlatformEmployee>& employees,
              const std::vector<PlatformAsset>& assets,
              const std::vector<PlatformRegisteredDevice>& pending, const QDateTime& now);

    static QStringList assignOptions();

    const std::vector<FleetItem>& items() const { return m_items; }
    /// "All departments", then every item's department, distinct and sorted.
    const QStringList& departmentOptions() const { return m_departmentOptions; }
    /// "Any status", then every item's status, distinct and sorted.
    const QStringList& statusOptions() const { return m_statusOptions; }
    /// Items whose tone is warn, err or coral; filters do not change it.
    int attentionCount() const { return m_attentionCount; }
    /// "All devices", "<n> devices, all in order" or "<n> devices, <m> need(s) attention".
    QString summaryText() const;

    bool matches(const FleetItem& item, const FleetFilters& filters) const;
    std::vector<const FleetItem*> filtered(const FleetFilters& filters) const;
    /// The matching items by department, departments sorted, list order inside.
    std::vector<Group> groups(const FleetFilters& filters) const;

    /// The item a request opens: the listed asset when there is one, else one built from the
    /// carried record with its owner looked up in `employees`.
    FleetItem item(const FleetRequest& request) const;

private:
    bool matchesKey(std::size_t index, const FleetFilters& filters, const QString& key) const;

    QDateTime m_now;
    std::vector<PlatformEmployee> m_employees;
    std::vector<FleetItem> m_items;
    /// Per item: the search keys of its name, serial and owner.
    std::vector<QStringList> m_keys;
    QStringList m_departmentOptions;
    QStringList m_statusOptions;
    int m_attentionCount = 0;
};

} // namespace olvane
