// AllDevicesScreen: the company's whole fleet for administrators.
#include "app/admin/AllDevicesScreen.h"

#include "app/admin/DeviceInfoCards.h"
#include "app/admin/FilterDropdown.h"
#include "app/admin/FleetDeviceRow.h"
#include "app/admin/FleetScreenHost.h"
#include "app/admin/GroupedListPage.h"
#include "app/platform/CompanyStore.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

QString bandTrailing(qint64 count)
{
    return QString::number(count) + (count == 1 ? u" device"_s : u" devices"_s);
}

} // namespace

AllDevicesScreen::AllDevicesScreen(FleetScreenHost& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
{
    setObjectName(u"allDevicesScreen"_s);
    m_stack = new QStackedLayout(this);
    m_page = new GroupedListPage(
        u"All devices"_s, u"Device name, serial, or owner"_s,
        {{kDept, u"Department"_s}, {kAssign, u"Assignment"_s}, {kStatus, u"Status"_s}},
        {{u"Device"_s, std::nullopt, Qt::AlignLeft},
         {u"Assigned to"_s, std::nullopt, Qt::AlignLeft},
         {u"Check-in"_s, FleetDeviceRow::kCheckInWidth, Qt::AlignHCenter, false},
         {u"Management"_s, FleetDeviceRow::kManagementWidth, Qt::AlignHCenter, false},
         {u"Status"_s, FleetDeviceRow::kStatusWidth, Qt::AlignLeft}},
        FleetDeviceRow::kCompactBelow, this);
    m_stack->addWidget(m_page);
    connect(m_page, &GroupedListPage::queryEdited, this, &AllDevicesScreen::setQuery);
    connect(m_page, &GroupedListPage::toggleRequested, this, &AllDevicesScreen::toggleMenu);
    connect(m_page, &GroupedListPage::optionChosen, this, &AllDevicesScreen::chooseOption);
    connect(m_page, &GroupedListPage::clearRequested, this, &AllDevicesScreen::clearFilters);
    connect(m_page, &GroupedListPage::backgroundPressed, this, [this] {
        if (m_openMenu) {
            m_openMenu.reset();
            showState();
        }
    });

    CompanyStore& store = m_host.companyStore();
    for (auto signal : {&CompanyStore::employeesChanged, &CompanyStore::assetsChanged,
                        &CompanyStore::pendingDevicesChanged}) {
        connect(&store, signal, this, [this] { scheduleRebuild(true); });
    }
    // The loading flag turns twice per refresh; only the lists make the rows again.
    for (auto signal : {&CompanyStore::isLoadingChanged, &CompanyStore::loadErrorChanged}) {
        connect(&store, signal, this, [this] { scheduleRebuild(false); });
    }
    rebuild();

    m_host.followFleetRequests(this, [this](FleetRequest request) { openRequested(request); });
    QPointer<CompanyStore> storeGuard(&store);
    FleetScreenHost* hostPointer = &m_host;
    m_refresh.start([storeGuard, hostPointer](CancellationToken cancel) -> QCoro::Task<> {
        if (storeGuard) {
            co_await storeGuard->keepFresh(hostPointer->makeClient(), true, cancel);
        }
    });
}

AllDevicesScreen::~AllDevicesScreen()
{
    m_refresh.cancel();
}

AssetDetailView* AllDevicesScreen::detail() const
{
    return m_detail;
}

void AllDevicesScreen::scheduleRebuild(bool lists)
{
    // One refresh changes several lists; they are shown together.
    m_listsChanged = m_listsChanged || lists;
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        if (std::exchange(m_listsChanged, false)) {
            rebuild();
        } else {
            showState();
        }
    });
}

void AllDevicesScreen::rebuild()
{
    const CompanyStore& store = m_host.companyStore();
    // The old list goes first, so that the new one takes its memory rather than growing the
    // heap; its entries are made again from the new one before anything reads them.
    m_list.reset();
    m_list = std::make_unique<FleetList>(store.employees(), store.assets(), store.pendingDevices(),
                                         m_host.clock().wallNow());
    buildRows();
    showState();
}

void AllDevicesScreen::showState()
{
    const bool detailShown = m_selected.has_value();
    m_page->setSummary(m_list->summaryText());
    // Lists stay closed while the detail covers the page; the open key is kept for coming back.
    m_page->setDropdown(kDept, m_filters.deptFilter, m_list->departmentOptions(),
                        !detailShown && m_openMenu == kDept);
    m_page->setDropdown(kAssign, m_filters.assignFilter, FleetList::assignOptions(),
                        !detailShown && m_openMenu == kAssign);
    m_page->setDropdown(kStatus, m_filters.statusFilter, m_list->statusOptions(),
                        !detailShown && m_openMenu == kStatus);
    m_page->setQuery(m_filters.query);
    m_page->setClearShown(m_filters.hasActiveFilters());
    const CompanyStore& store = m_host.companyStore();
    if (store.isLoading() && m_list->items().empty()) {
        m_page->showLoading();
    } else if (store.loadError()) {
        m_page->showError(u"Couldn't load the fleet"_s, *store.loadError());
    } else {
        m_page->showTable();
    }
    showGroups();
}

void AllDevicesScreen::buildRows()
{
    m_entries.clear();
    for (const auto& [department, items] : m_list->groups(FleetFilters())) {
        m_entries.push_back({department, nullptr});
        for (const FleetItem* item : items) {
            m_entries.push_back({department, item});
        }
    }
    // The page keeps the bands and rows still in the list and frees the others.
    m_page->setEntries({m_entries.size(),
                        [this](std::size_t i) { return m_entries[i].item ? 1 : 0; },
                        [this](std::size_t i) { return makeEntry(i); },
                        [this](std::size_t i) { return entryKey(i); },
                        [this](std::size_t i, QWidget* widget) { return refillEntry(i, widget); },
                        [this](std::size_t i, QWidget* widget) {
                            auto* row = qobject_cast<FleetDeviceRow*>(widget);
                            const FleetItem* item = m_entries[i].item;
                            return row && item ? row->likeness(*item, photoOf(*item)) : 0;
                        }});
}

QString AllDevicesScreen::entryKey(std::size_t index) const
{
    const Entry& entry = m_entries[index];
    if (!entry.item) {
        return entry.department;
    }
    // An asset and a registration may share an id.
    return (entry.item->asset ? u"asset "_s : u"registration "_s) + entry.item->id;
}

bool AllDevicesScreen::refillEntry(std::size_t index, QWidget* widget)
{
    const Entry& entry = m_entries[index];
    if (!entry.item) {
        auto* band = qobject_cast<GroupBand*>(widget);
        if (band) {
            const qint64 count = m_counts.value(entry.department);
            band->setName(entry.department);
            band->setCount(count, bandTrailing(count));
        }
        return band != nullptr;
    }
    auto* row = qobject_cast<FleetDeviceRow*>(widget);
    const FleetItem& item = *entry.item;
    if (row) {
        row->refill(item, photoOf(item));
    }
    return row != nullptr;
}

std::optional<QString> AllDevicesScreen::photoOf(const FleetItem& item) const
{
    return ownerPhoto(item.ownerEmail, item.ownerPhotoURL, m_host.userEmail(),
                      m_host.userProfilePicture());
}

QWidget* AllDevicesScreen::makeEntry(std::size_t index)
{
    const Entry& entry = m_entries[index];
    if (!entry.item) {
        const qint64 count = m_counts.value(entry.department);
        return new GroupBand(entry.department, count, bandTrailing(count));
    }
    const FleetItem& item = *entry.item;
    auto* row = new FleetDeviceRow(item, photoOf(item), m_host.pictures());
    // The row may show a later list's item by the time it is clicked.
    connect(row, &FleetDeviceRow::clicked, this, [this, row] { select(row->device()); });
    return row;
}

void AllDevicesScreen::showGroups()
{
    QSet<const FleetItem*> matching;
    m_counts.clear();
    for (const FleetItem* item : m_list->filtered(m_filters)) {
        matching.insert(item);
        ++m_counts[item->department];
    }
    std::vector<bool> shown;
    shown.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (entry.item) {
            shown.push_back(matching.contains(entry.item));
            continue;
        }
        const qint64 count = m_counts.value(entry.department);
        if (auto* band = qobject_cast<GroupBand*>(m_page->madeEntry(i))) {
            band->setCount(count, bandTrailing(count));
        }
        shown.push_back(count > 0);
    }
    m_page->showEntries(shown);
    if (matching.isEmpty()) {
        m_page->showEmpty(m_list->items().empty()
                              ? u"No devices yet. Devices appear here once people enrol their "
                                u"computers."_s
                              : u"No devices match these filters."_s,
                          m_filters.hasActiveFilters());
    } else {
        m_page->showEmpty(std::nullopt, false);
    }
}

QList<FleetDeviceRow*> AllDevicesScreen::shownRows() const
{
    QList<FleetDeviceRow*> rows;
    for (std::size_t i = 0; i < m_page->entryCount(); ++i) {
        auto* row = qobject_cast<FleetDeviceRow*>(m_page->madeEntry(i));
        if (row && m_page->isEntryShown(i)) {
            rows.append(row);
        }
    }
    return rows;
}

void AllDevicesScreen::setQuery(const QString& query)
{
    if (query == m_filters.query) {
        return;
    }
    m_filters.query = query;
    showState();
}

void AllDevicesScreen::toggleMenu(const QString& key)
{
    if (m_openMenu == key) {
        m_openMenu.reset();
    } else {
        m_openMenu = key;
    }
    showState();
}

void AllDevicesScreen::chooseOption(const QString& key, const QString& option)
{
    if (key == kDept) {
        m_filters.deptFilter = option;
    } else if (key == kAssign) {
        m_filters.assignFilter = option;
    } else if (key == kStatus) {
        m_filters.statusFilter = option;
    }
    m_openMenu.reset();
    showState();
}

void AllDevicesScreen::clearFilters()
{
    m_filters.clear();
    showState();
}

void AllDevicesScreen::select(const FleetItem& item)
{
    m_selected = item;
    delete m_detail;
    m_detail = new AssetDetailView(item, m_host.pictures(), this);
    connect(m_detail, &AssetDetailView::back, this, &AllDevicesScreen::goBack);
    m_stack->addWidget(m_detail);
    m_stack->setCurrentWidget(m_detail);
    showState();
}

void AllDevicesScreen::goBack()
{
    m_selected.reset();
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    m_stack->setCurrentWidget(m_page);
    showState();
}

void AllDevicesScreen::openRequested(const FleetRequest& request)
{
    select(m_list->item(request));
}

} // namespace olvane
