// EmployeesScreen: the company's people for administrators.
#include "app/admin/EmployeesScreen.h"

#include "app/admin/EmployeeViews.h"
#include "app/admin/FilterDropdown.h"
#include "app/admin/FleetScreenHost.h"
#include "app/admin/GroupedListPage.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/platform/CompanyStore.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

EmployeesScreen::EmployeesScreen(FleetScreenHost& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
{
    setObjectName(u"employeesScreen"_s);
    m_stack = new QStackedLayout(this);
    m_page =
        new GroupedListPage(u"Users"_s, u"Search by name, email or device"_s,
                            {{kGroup, u"Org unit"_s}, {kMfa, u"MFA"_s}, {kDevices, u"Devices"_s}},
                            {{u"Person"_s, std::nullopt, Qt::AlignLeft},
                             {u"Org unit"_s, std::nullopt, Qt::AlignLeft, false},
                             {u"Devices"_s, EmployeeRow::kDevicesWidth, Qt::AlignHCenter},
                             {u"Status"_s, EmployeeRow::kStatusWidth, Qt::AlignLeft}},
                            EmployeeRow::kCompactBelow, this);
    m_stack->addWidget(m_page);
    connect(m_page, &GroupedListPage::queryEdited, this, &EmployeesScreen::setQuery);
    connect(m_page, &GroupedListPage::toggleRequested, this, &EmployeesScreen::toggleMenu);
    connect(m_page, &GroupedListPage::optionChosen, this, &EmployeesScreen::chooseOption);
    connect(m_page, &GroupedListPage::clearRequested, this, &EmployeesScreen::clearFilters);
    connect(m_page, &GroupedListPage::backgroundPressed, this, [this] {
        if (m_openMenu) {
            m_openMenu.reset();
            showState();
        }
    });

    CompanyStore& store = m_host.companyStore();
    for (auto signal : {&CompanyStore::employeesChanged, &CompanyStore::assetsChanged}) {
        connect(&store, signal, this, [this] { scheduleRebuild(true); });
    }
    // The loading flag turns twice per refresh; only the lists make the rows again.
    for (auto signal : {&CompanyStore::isLoadingChanged, &CompanyStore::loadErrorChanged}) {
        connect(&store, signal, this, [this] { scheduleRebuild(false); });
    }
    rebuild();

    m_host.followPersonRequests(this, [this](PlatformEmployee person) { select(person); });
    QPointer<CompanyStore> storeGuard(&store);
    FleetScreenHost* hostPointer = &m_host;
    m_refresh.start([storeGuard, hostPointer](CancellationToken cancel) -> QCoro::Task<> {
        if (storeGuard) {
            co_await storeGuard->keepFresh(hostPointer->makeClient(), true, cancel);
        }
    });
}

EmployeesScreen::~EmployeesScreen()
{
    m_refresh.cancel();
}

EmployeeDetailView* EmployeesScreen::detail() const
{
    return m_detail;
}

void EmployeesScreen::scheduleRebuild(bool lists)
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

void EmployeesScreen::rebuild()
{
    const CompanyStore& store = m_host.companyStore();
    // The old list goes first, so that the new one takes its memory rather than growing the
    // heap; its entries are made again from the new one before anything reads them.
    m_list.reset();
    m_list = std::make_unique<EmployeeList>(store.employees(), store.assets());
    buildRows();
    showState();
    // The open person's devices and status follow the store; the record is the one opened.
    if (m_selected) {
        showDetail(/*onlyIfChanged=*/true);
    }
}

void EmployeesScreen::buildRows()
{
    m_entries.clear();
    for (const auto& [unit, people] : m_list->groups(EmployeeFilters())) {
        m_entries.push_back({unit, nullptr});
        for (const PlatformEmployee* person : people) {
            m_entries.push_back({unit, person});
        }
    }
    // The page keeps the bands and rows still in the list and frees the others.
    m_page->setEntries({m_entries.size(),
                        [this](std::size_t i) { return m_entries[i].person ? 1 : 0; },
                        [this](std::size_t i) { return makeEntry(i); },
                        [this](std::size_t i) {
                            const Entry& entry = m_entries[i];
                            return entry.person ? entry.person->id : entry.unit;
                        },
                        [this](std::size_t i, QWidget* widget) { return refillEntry(i, widget); },
                        [this](std::size_t i, QWidget* widget) {
                            auto* row = qobject_cast<EmployeeRow*>(widget);
                            const PlatformEmployee* person = m_entries[i].person;
                            return row && person ? row->likeness(*person, photoOf(*person)) : 0;
                        }});
}

bool EmployeesScreen::refillEntry(std::size_t index, QWidget* widget)
{
    const Entry& entry = m_entries[index];
    if (!entry.person) {
        auto* band = qobject_cast<GroupBand*>(widget);
        if (band) {
            band->setName(entry.unit);
            band->setCount(m_counts.value(entry.unit));
        }
        return band != nullptr;
    }
    auto* row = qobject_cast<EmployeeRow*>(widget);
    const PlatformEmployee& person = *entry.person;
    if (row) {
        row->refill(person, m_list->deviceCount(person.id), m_list->attention(person),
                    photoOf(person));
    }
    return row != nullptr;
}

std::optional<QString> EmployeesScreen::photoOf(const PlatformEmployee& person) const
{
    return ownerPhoto(person.email, person.photoUrl, m_host.userEmail(),
                      m_host.userProfilePicture());
}

QWidget* EmployeesScreen::makeEntry(std::size_t index)
{
    const Entry& entry = m_entries[index];
    if (!entry.person) {
        return new GroupBand(entry.unit, m_counts.value(entry.unit));
    }
    const PlatformEmployee& person = *entry.person;
    auto* row = new EmployeeRow(person, m_list->deviceCount(person.id), m_list->attention(person),
                                photoOf(person));
    // The row may show a later list's person by the time it is clicked.
    connect(row, &EmployeeRow::clicked, this, [this, row] { select(row->employee()); });
    return row;
}

void EmployeesScreen::showState()
{
    const bool detailShown = m_selected.has_value();
    m_page->setSummary(m_list->summaryText());
    m_page->setDropdown(kGroup, m_filters.groupFilter, m_list->groupOptions(),
                        !detailShown && m_openMenu == kGroup);
    m_page->setDropdown(kMfa, m_filters.mfaFilter, EmployeeList::mfaOptions(),
                        !detailShown && m_openMenu == kMfa);
    m_page->setDropdown(kDevices, m_filters.deviceFilter, EmployeeList::deviceOptions(),
                        !detailShown && m_openMenu == kDevices);
    m_page->setQuery(m_filters.query);
    m_page->setClearShown(m_filters.hasActiveFilters());
    const CompanyStore& store = m_host.companyStore();
    if (store.isLoading() && m_list->employees().empty()) {
        m_page->showLoading();
    } else if (store.loadError()) {
        m_page->showError(u"Couldn't load your users"_s, *store.loadError());
    } else {
        m_page->showTable();
    }
    showGroups();
}

void EmployeesScreen::showGroups()
{
    QSet<const PlatformEmployee*> matching;
    m_counts.clear();
    for (const auto& [unit, people] : m_list->groups(m_filters)) {
        m_counts.insert(unit, qint64(people.size()));
        for (const PlatformEmployee* person : people) {
            matching.insert(person);
        }
    }
    std::vector<bool> shown;
    shown.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (entry.person) {
            shown.push_back(matching.contains(entry.person));
            continue;
        }
        const qint64 count = m_counts.value(entry.unit);
        if (auto* band = qobject_cast<GroupBand*>(m_page->madeEntry(i))) {
            band->setCount(count);
        }
        shown.push_back(count > 0);
    }
    m_page->showEntries(shown);
    if (matching.isEmpty()) {
        m_page->showEmpty(m_list->emptyMessage(m_filters), m_filters.hasActiveFilters());
    } else {
        m_page->showEmpty(std::nullopt, false);
    }
}

QList<EmployeeRow*> EmployeesScreen::shownRows() const
{
    QList<EmployeeRow*> rows;
    for (std::size_t i = 0; i < m_page->entryCount(); ++i) {
        auto* row = qobject_cast<EmployeeRow*>(m_page->madeEntry(i));
        if (row && m_page->isEntryShown(i)) {
            rows.append(row);
        }
    }
    return rows;
}

void EmployeesScreen::setQuery(const QString& query)
{
    if (query == m_filters.query) {
        return;
    }
    m_filters.query = query;
    showState();
}

void EmployeesScreen::toggleMenu(const QString& key)
{
    if (m_openMenu == key) {
        m_openMenu.reset();
    } else {
        m_openMenu = key;
    }
    showState();
}

void EmployeesScreen::chooseOption(const QString& key, const QString& option)
{
    if (key == kGroup) {
        m_filters.groupFilter = option;
    } else if (key == kMfa) {
        m_filters.mfaFilter = option;
    } else if (key == kDevices) {
        m_filters.deviceFilter = option;
    }
    m_openMenu.reset();
    showState();
}

void EmployeesScreen::clearFilters()
{
    m_filters.clear();
    showState();
}

void EmployeesScreen::select(const PlatformEmployee& employee)
{
    m_selected = employee;
    showDetail();
    showState();
}

void EmployeesScreen::showDetail(bool onlyIfChanged)
{
    auto* fresh =
        new EmployeeDetailView(*m_selected, m_list->devicesOf(m_selected->id),
                               m_list->attention(*m_selected), m_host.clock().wallNow(), this);
    // A page that would read the same stays, with its scroll position and keyboard focus.
    if (onlyIfChanged && m_detail && shownContent(m_detail) == shownContent(fresh)) {
        delete fresh;
        return;
    }
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detail = fresh;
    connect(m_detail, &EmployeeDetailView::back, this, &EmployeesScreen::goBack);
    m_stack->addWidget(m_detail);
    m_stack->setCurrentWidget(m_detail);
}

QStringList EmployeesScreen::shownContent(const QWidget* view)
{
    QStringList content;
    for (const QWidget* child : view->findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(child)) {
            content << label->text();
        } else if (const auto* badge = qobject_cast<const OVNBadge*>(child)) {
            content << badge->label() + u'|' + QString::number(int(badge->tone()));
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
            content << button->text();
        } else if (const auto* avatar = qobject_cast<const OVNAvatar*>(child)) {
            content << avatar->initials();
        }
        content << child->objectName();
    }
    return content;
}

void EmployeesScreen::goBack()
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

} // namespace olvane
