// EmployeesScreen: the company's people for administrators.
#include "app/admin/EmployeesScreen.h"

#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"

#include <QAbstractButton>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace olvane {

// Shows the company's people in a list and opens one person's page. The constructor gives the
// shared list base its filters, columns and messages, and the overrides supply what is special to
// people: the list made from the store's employees and assets, the rows and the page. Device
// counts, attention texts and assigned devices are all read from the current m_list, so rows and
// page agree. When that list is rebuilt while a person is open, a fresh page is requested and
// compared with the open one by its contents.
EmployeesScreen::EmployeesScreen(FleetScreenHost& host, QWidget* parent)
    : PeopleListScreen(host,
                       {u"Users"_s,
                        u"Search by name, email or device"_s,
                        {{kGroup, u"Org unit"_s, &EmployeeFilters::groupFilter,
                          [](const EmployeeList& list) { return list.groupOptions(); }},
                         {kMfa, u"MFA"_s, &EmployeeFilters::mfaFilter,
                          [](const EmployeeList&) { return EmployeeList::mfaOptions(); }},
                         {kDevices, u"Devices"_s, &EmployeeFilters::deviceFilter,
                          [](const EmployeeList&) { return EmployeeList::deviceOptions(); }}},
                        {{u"Person"_s, std::nullopt, Qt::AlignLeft},
                         {u"Org unit"_s, std::nullopt, Qt::AlignLeft, false},
                         {u"Devices"_s, EmployeeRow::kDevicesWidth, Qt::AlignHCenter},
                         {u"Status"_s, EmployeeRow::kStatusWidth, Qt::AlignLeft}},
                        EmployeeRow::kCompactBelow,
                        u"Couldn't load your users"_s},
                       parent)
{
    setObjectName(u"employeesScreen"_s);
    // Assets matter as much as employees here: makeList joins both, so a device change alone can
    // alter a person's count, status or page.
    start({&CompanyStore::employeesChanged, &CompanyStore::assetsChanged});
    m_host.followPersonRequests(this, [this](PlatformEmployee person) { select(person); });
}

EmployeeDetailView* EmployeesScreen::detail() const
{
    // The cast passes a null pointer through, so the result is null while no page is open.
    return qobject_cast<EmployeeDetailView*>(m_detail.data());
}

std::unique_ptr<EmployeeList> EmployeesScreen::makeList() const
{
    const CompanyStore& store = m_host.companyStore();
    return std::make_unique<EmployeeList>(store.employees(), store.assets());
}

bool EmployeesScreen::listEmpty() const
{
    return m_list->employees().empty();
}

QString EmployeesScreen::emptyMessage() const
{
    return m_list->emptyMessage(m_filters);
}

QString EmployeesScreen::recordKey(const PlatformEmployee& person) const
{
    return person.id;
}

EmployeeRow* EmployeesScreen::makeRow(const PlatformEmployee& person)
{
    auto* row = new EmployeeRow(person, m_list->deviceCount(person.id), m_list->attention(person),
                                photoOf(person));
    // The row may show a later list's person by the time it is clicked.
    connect(row, &EmployeeRow::clicked, this, [this, row] { select(row->employee()); });
    return row;
}

void EmployeesScreen::refillRow(EmployeeRow& row, const PlatformEmployee& person)
{
    row.refill(person, m_list->deviceCount(person.id), m_list->attention(person), photoOf(person));
}

int EmployeesScreen::rowLikeness(const EmployeeRow& row, const PlatformEmployee& person) const
{
    return row.likeness(person, photoOf(person));
}

// ownerPhoto prefers the host's profile picture for the signed-in user's own row. Making,
// refilling and comparing rows go through here, so likeness is judged on the very picture a refill
// would use.
std::optional<QString> EmployeesScreen::photoOf(const PlatformEmployee& person) const
{
    return ownerPhoto(person.email, person.photoUrl, m_host.userEmail(),
                      m_host.userProfilePicture());
}

QWidget* EmployeesScreen::makeDetail(const PlatformEmployee& person)
{
    // The clock is read once per page, so the device lines are worded for the moment the page was
    // built.
    auto* detail =
        new EmployeeDetailView(person, m_list->devicesOf(person.id), m_list->attention(person),
                               m_host.clock().wallNow(), this);
    connect(detail, &EmployeeDetailView::back, this, &EmployeesScreen::goBack);
    return detail;
}

bool EmployeesScreen::keepsDetail(QWidget* open, QWidget* fresh) const
{
    return shownContent(open) == shownContent(fresh);
}

void EmployeesScreen::listRebuilt()
{
    // The record is the one opened; its devices and status are the new list's.
    if (m_selected) {
        showDetail(/*onlyIfChanged=*/true);
    }
}

// Flattens a page into a list of strings for keepsDetail, walking children at every depth. Two
// pages count as equal only when the same entries come in the same order.
QStringList EmployeesScreen::shownContent(const QWidget* view)
{
    QStringList content;
    for (const QWidget* child : view->findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(child)) {
            content << label->text();
        } else if (const auto* badge = qobject_cast<const OVNBadge*>(child)) {
            // The tone is added as a number so that a badge whose colour changes under the same
            // label still counts as a difference.
            content << badge->label() + u'|' + QString::number(int(badge->tone()));
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
            content << button->text();
        } else if (const auto* avatar = qobject_cast<const OVNAvatar*>(child)) {
            content << avatar->initials();
        }
        // Added for every child, named or not, so that even a widget without text lengthens the
        // list and shows up in the comparison.
        content << child->objectName();
    }
    return content;
}

} // namespace olvane
