// EmployeesScreen: the company's people for administrators, grouped by org unit, with search,
// three dropdown filters and a person's detail.
#pragma once

#include "app/admin/EmployeeList.h"
#include "app/admin/EmployeeViews.h"
#include "app/admin/GroupedListScreen.h"

#include <QStringList>

namespace olvane {

using PeopleListScreen =
    GroupedListScreen<EmployeeList, EmployeeFilters, PlatformEmployee, EmployeeRow>;

/// Keeps the company store fresh while shown, follows requests to open a person, and holds only
/// view state: the search, the filters, the open dropdown and the selected person.
class EmployeesScreen final : public PeopleListScreen
{
    Q_OBJECT

public:
    static inline const QString kGroup = QStringLiteral("group");
    static inline const QString kMfa = QStringLiteral("mfa");
    static inline const QString kDevices = QStringLiteral("devices");

    explicit EmployeesScreen(FleetScreenHost& host, QWidget* parent = nullptr);

    const std::optional<PlatformEmployee>& selectedEmployee() const { return m_selected; }
    EmployeeDetailView* detail() const;

private:
    std::unique_ptr<EmployeeList> makeList() const override;
    bool listEmpty() const override;
    QString emptyMessage() const override;
    QString recordKey(const PlatformEmployee& person) const override;
    EmployeeRow* makeRow(const PlatformEmployee& person) override;
    void refillRow(EmployeeRow& row, const PlatformEmployee& person) override;
    int rowLikeness(const EmployeeRow& row, const PlatformEmployee& person) const override;
    QWidget* makeDetail(const PlatformEmployee& person) override;
    /// The open person's devices and status follow the store; a page that would read the same
    /// stays, with its scroll position and keyboard focus.
    bool keepsDetail(QWidget* open, QWidget* fresh) const override;
    void listRebuilt() override;
    /// The picture a person's row shows.
    std::optional<QString> photoOf(const PlatformEmployee& person) const;
    /// The texts, badges and names a page shows, in order.
    static QStringList shownContent(const QWidget* view);
};

} // namespace olvane
