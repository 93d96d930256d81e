// AllDevicesScreen: the company's whole fleet for administrators.
#include "app/admin/AllDevicesScreen.h"

#include "app/admin/DeviceInfoCards.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Fits the grouped list screen to the company's fleet: the constructor hands the base its texts,
// dropdowns and columns, and the overrides supply the list, the rows and the detail page. The list
// is built from the company store's employees, assets and pending devices, so approved devices and
// waiting registrations appear together. A clicked row and a request from elsewhere in the window
// both end in select.
AllDevicesScreen::AllDevicesScreen(FleetScreenHost& host, QWidget* parent)
    : FleetListScreen(
          host,
          {u"All devices"_s,
           u"Device name, serial, or owner"_s,
           {{kDept, u"Department"_s, &FleetFilters::deptFilter,
             [](const FleetList& list) { return list.departmentOptions(); }},
            {kAssign, u"Assignment"_s, &FleetFilters::assignFilter,
             [](const FleetList&) { return FleetList::assignOptions(); }},
            {kStatus, u"Status"_s, &FleetFilters::statusFilter,
             [](const FleetList& list) { return list.statusOptions(); }}},
           {{u"Device"_s, std::nullopt, Qt::AlignLeft},
            {u"Assigned to"_s, std::nullopt, Qt::AlignLeft},
            {u"Check-in"_s, FleetDeviceRow::kCheckInWidth, Qt::AlignHCenter, false},
            {u"Management"_s, FleetDeviceRow::kManagementWidth, Qt::AlignHCenter, false},
            {u"Status"_s, FleetDeviceRow::kStatusWidth, Qt::AlignLeft}},
           FleetDeviceRow::kCompactBelow,
           u"Couldn't load the fleet"_s},
          parent)
{
    setObjectName(u"allDevicesScreen"_s);
    // These signals belong to the three lists makeList reads; a further list read there needs its
    // signal here too.
    start({&CompanyStore::employeesChanged, &CompanyStore::assetsChanged,
           &CompanyStore::pendingDevicesChanged});
    // openRequested dereferences m_list, so a list must exist before the first request arrives;
    // keep this after start.
    m_host.followFleetRequests(this, [this](FleetRequest request) { openRequested(request); });
}

AssetDetailView* AllDevicesScreen::detail() const
{
    return qobject_cast<AssetDetailView*>(m_detail.data());
}

std::unique_ptr<FleetList> AllDevicesScreen::makeList() const
{
    const CompanyStore& store = m_host.companyStore();
    // The time is read once per list, from the host's clock, so whatever the list derives from it
    // refers to a single moment.
    return std::make_unique<FleetList>(store.employees(), store.assets(), store.pendingDevices(),
                                       m_host.clock().wallNow());
}

bool AllDevicesScreen::listEmpty() const
{
    // Looks at the whole list and not at what the filters leave, so filters that hide every device
    // do not make this true.
    return m_list->items().empty();
}

QString AllDevicesScreen::emptyMessage() const
{
    return m_list->items().empty()
               ? u"No devices yet. Devices appear here once people enrol their computers."_s
               : u"No devices match these filters."_s;
}

// Id 7 gives "asset 7" or "registration 7", depending on whether the item has an asset.
QString AllDevicesScreen::recordKey(const FleetItem& item) const
{
    // An asset and a registration may share an id.
    return (item.asset ? u"asset "_s : u"registration "_s) + item.id;
}

FleetDeviceRow* AllDevicesScreen::makeRow(const FleetItem& item)
{
    auto* row = new FleetDeviceRow(item, photoOf(item), m_host.pictures());
    // The row may show a later list's item by the time it is clicked.
    connect(row, &FleetDeviceRow::clicked, this, [this, row] { select(row->device()); });
    return row;
}

void AllDevicesScreen::refillRow(FleetDeviceRow& row, const FleetItem& item)
{
    // Uses the same photoOf as makeRow and rowLikeness, so a reused row gets the picture a new one
    // would, and the likeness is judged against that same picture.
    row.refill(item, photoOf(item));
}

int AllDevicesScreen::rowLikeness(const FleetDeviceRow& row, const FleetItem& item) const
{
    return row.likeness(item, photoOf(item));
}

std::optional<QString> AllDevicesScreen::bandTrailing(qint64 count) const
{
    // Only 1 takes the singular: 0 gives "0 devices" and 1 gives "1 device".
    return QString::number(count) + (count == 1 ? u" device"_s : u" devices"_s);
}

std::optional<QString> AllDevicesScreen::photoOf(const FleetItem& item) const
{
    // The signed-in person's email and picture go in beside the owner's, so the result depends on
    // who is signed in as well as on the item.
    return ownerPhoto(item.ownerEmail, item.ownerPhotoURL, m_host.userEmail(),
                      m_host.userProfilePicture());
}

QWidget* AllDevicesScreen::makeDetail(const FleetItem& item)
{
    auto* detail = new AssetDetailView(item, m_host.pictures(), this);
    connect(detail, &AssetDetailView::back, this, &AllDevicesScreen::goBack);
    return detail;
}

void AllDevicesScreen::openRequested(const FleetRequest& request)
{
    // The request is looked up in the list as it stands now, so the selection shows that list's
    // item.
    select(m_list->item(request));
}

} // namespace olvane
