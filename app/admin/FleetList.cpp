// FleetList: what the all-devices screen works out from the company's lists and its filters.
#include "app/admin/FleetList.h"

#include "app/admin/EmployeeList.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The first employee of each id and of each lower-cased e-mail address.
struct OwnerMaps
{
    // Both maps point into the vector given to the constructor, so they hold only while that
    // vector lives and is not changed.
    QHash<QString, const PlatformEmployee*> byId;
    QHash<QString, const PlatformEmployee*> byEmail;

    explicit OwnerMaps(const std::vector<PlatformEmployee>& employees)
    {
        byId.reserve(qsizetype(employees.size()));
        byEmail.reserve(qsizetype(employees.size()));
        for (const PlatformEmployee& employee : employees) {
            // value returns the pointer already stored, or this employee when there is none, so
            // inserting it back keeps the first of two employees who share an id. The e-mail map
            // works the same way.
            byId.insert(employee.id, byId.value(employee.id, &employee));
            const QString email = employee.email.toLower();
            byEmail.insert(email, byEmail.value(email, &employee));
        }
    }

    const PlatformEmployee* ownerOf(const PlatformAsset& asset) const
    {
        return asset.employeeId ? byId.value(*asset.employeeId) : nullptr;
    }
    // A registration names its owner by address, not by id. The lower-casing here has to match
    // that of the map's keys; an address that no employee has gives null.
    const PlatformEmployee* ownerOf(const PlatformRegisteredDevice& pending) const
    {
        return byEmail.value(pending.employeeEmail.toLower());
    }
};

} // namespace

bool FleetFilters::hasActiveFilters() const
{
    return !query.isEmpty() || deptFilter != kAllDepartments || assignFilter != kAnyone ||
           statusFilter != kAnyStatus;
}

// A new filter has to be added here, in hasActiveFilters and in matchesKey together, or the list
// would stay narrowed after a clear.
void FleetFilters::clear()
{
    query.clear();
    deptFilter = kAllDepartments;
    assignFilter = kAnyone;
    statusFilter = kAnyStatus;
}

FleetList::FleetList(const std::vector<PlatformEmployee>& employees,
                     const std::vector<PlatformAsset>& assets,
                     const std::vector<PlatformRegisteredDevice>& pending, const QDateTime& now)
    : m_now(now)
    , m_employees(employees)
{
    const OwnerMaps owners(m_employees);
    // A registration whose serial an asset already has is that asset; placeholders match nothing.
    QSet<QString> serials;
    // Collected in full first, because the registrations below are checked against it and come
    // ahead of the assets in the list.
    for (const PlatformAsset& asset : assets) {
        if (isUsableSerial(asset.serialNumber)) {
            serials.insert(*asset.serialNumber);
        }
    }
    m_items.reserve(pending.size() + assets.size());
    for (const PlatformRegisteredDevice& registration : pending) {
        if (isUsableSerial(registration.serial) && serials.contains(*registration.serial)) {
            continue;
        }
        m_items.push_back(FleetItem::fromPending(registration, owners.ownerOf(registration), now));
    }
    for (const PlatformAsset& asset : assets) {
        m_items.push_back(FleetItem::fromAsset(asset, owners.ownerOf(asset), now));
    }

    QStringList departments;
    QStringList statuses;
    m_keys.reserve(m_items.size());
    for (const FleetItem& item : m_items) {
        departments.append(item.department);
        statuses.append(item.statusLabel);
        // m_keys runs parallel to m_items: the keys at index i belong to the item at i, in the
        // order name, serial, owner. matchesKey reads them by those positions.
        m_keys.push_back({searchKey(item.name), searchKey(item.serial), searchKey(item.ownerName)});
        if (item.statusTone != OVNTone::ok && item.statusTone != OVNTone::neutral) {
            ++m_attentionCount;
        }
    }
    // The "all" entry is prepended after sorting, so that it stays first whatever the departments
    // are called.
    m_departmentOptions = sortedDistinct(std::move(departments));
    m_departmentOptions.prepend(FleetFilters::kAllDepartments);
    m_statusOptions = sortedDistinct(std::move(statuses));
    m_statusOptions.prepend(FleetFilters::kAnyStatus);
}

QStringList FleetList::assignOptions()
{
    return {FleetFilters::kAnyone, FleetFilters::kAssigned, FleetFilters::kUnassigned};
}

QString FleetList::summaryText() const
{
    const auto n = qsizetype(m_items.size());
    if (n == 0) {
        return u"All devices"_s;
    }
    const QString devices = QString::number(n) + (n == 1 ? u" device"_s : u" devices"_s);
    if (m_attentionCount == 0) {
        return devices + u", all in order"_s;
    }
    return devices + u", "_s + QString::number(m_attentionCount) +
           (m_attentionCount == 1 ? u" needs attention"_s : u" need attention"_s);
}

// An item has to pass all four filters, while the search text needs to occur in just one of the
// three keys. The caller works out key once from filters.query, so that it is not computed again
// per item.
bool FleetList::matchesKey(std::size_t index, const FleetFilters& filters, const QString& key) const
{
    const FleetItem& item = m_items[index];
    if (!filters.query.isEmpty()) {
        const QStringList& keys = m_keys[index];
        if (!keys[0].contains(key) && !keys[1].contains(key) && !keys[2].contains(key)) {
            return false;
        }
    }
    if (filters.deptFilter != FleetFilters::kAllDepartments &&
        item.department != filters.deptFilter) {
        return false;
    }
    if (filters.assignFilter == FleetFilters::kAssigned &&
        item.ownerName == FleetFilters::kUnassigned) {
        return false;
    }
    if (filters.assignFilter == FleetFilters::kUnassigned &&
        item.ownerName != FleetFilters::kUnassigned) {
        return false;
    }
    return filters.statusFilter == FleetFilters::kAnyStatus ||
           item.statusLabel == filters.statusFilter;
}

bool FleetList::matches(const FleetItem& item, const FleetFilters& filters) const
{
    const QString key = searchKey(filters.query);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // Compared by address: an item of this list has its keys ready, while a copy of one, even
        // with equal fields, takes the path below.
        if (&m_items[i] == &item) {
            return matchesKey(i, filters, key);
        }
    }
    // matchesKey reads by index, so the foreign item gets a one-item list of its own, with its
    // keys pushed alongside.
    FleetList alone({}, {}, {}, m_now);
    alone.m_items.push_back(item);
    alone.m_keys.push_back(
        {searchKey(item.name), searchKey(item.serial), searchKey(item.ownerName)});
    return alone.matchesKey(0, filters, key);
}

// The pointers lead into m_items, so they must not be used after this FleetList is gone.
std::vector<const FleetItem*> FleetList::filtered(const FleetFilters& filters) const
{
    const QString key = searchKey(filters.query);
    std::vector<const FleetItem*> kept;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (matchesKey(i, filters, key)) {
            kept.push_back(&m_items[i]);
        }
    }
    return kept;
}

std::vector<FleetList::Group> FleetList::groups(const FleetFilters& filters) const
{
    QHash<QString, std::vector<const FleetItem*>> byDepartment;
    QStringList names;
    for (const FleetItem* item : filtered(filters)) {
        auto& members = byDepartment[item->department];
        // An empty vector means the department is new here, so its name is noted once. filtered
        // keeps the list order, and so do the members of a group.
        if (members.empty()) {
            names.append(item->department);
        }
        members.push_back(item);
    }
    std::vector<Group> groups;
    for (const QString& name : sortedDistinct(names)) {
        groups.emplace_back(name, byDepartment.value(name));
    }
    return groups;
}

FleetItem FleetList::item(const FleetRequest& request) const
{
    if (const auto* asset = std::get_if<PlatformAsset>(&request)) {
        for (const FleetItem& item : m_items) {
            // The test for an asset keeps a waiting registration that happens to have the same id
            // from being opened in the asset's place.
            if (item.asset && item.id == asset->id) {
                return item;
            }
        }
        const OwnerMaps owners(m_employees);
        return FleetItem::fromAsset(*asset, owners.ownerOf(*asset), m_now);
    }
    const auto& pending = std::get<PlatformRegisteredDevice>(request);
    // A registration is built afresh, even if a row for it is listed, and is dated by the same
    // moment as the rest of the list.
    const OwnerMaps owners(m_employees);
    return FleetItem::fromPending(pending, owners.ownerOf(pending), m_now);
}

} // namespace olvane
