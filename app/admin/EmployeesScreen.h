// EmployeesScreen: the company's people for administrators, grouped by org unit, with search,
// three dropdown filters and a person's detail.
#pragma once

#include "app/admin/EmployeeList.h"
#include "base/async/TaskHandle.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace olvane {

class EmployeeDetailView;
class EmployeeRow;
class FleetScreenHost;
class GroupBand;
class GroupedListPage;

/// Keeps the company store fresh while shown, follows requests to open a person, and holds only
/// view state: the search, the filters, the open dropdown and the selected person.
class EmployeesScreen final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kGroup = QStringLiteral("group");
    static inline const QString kMfa = QStringLiteral("mfa");
    static inline const QString kDevices = QStringLiteral("devices");

    explicit EmployeesScreen(FleetScreenHost& host, QWidget* parent = nullptr);
    ~EmployeesScreen() override;

    const EmployeeList& list() const { return *m_list; }
    const EmployeeFilters& filters() const { return m_filters; }
    const std::optional<QString>& openMenu() const { return m_openMenu; }
    const std::optional<PlatformEmployee>& selectedEmployee() const { return m_selected; }

    void setQuery(const QString& query);
    void toggleMenu(const QString& key);
    void chooseOption(const QString& key, const QString& option);
    void clearFilters();
    void select(const PlatformEmployee& employee);
    void goBack();

    GroupedListPage* listPage() const { return m_page; }
    EmployeeDetailView* detail() const;
    /// The rows shown, in order; a row far from the visible part is not made yet.
    QList<EmployeeRow*> shownRows() const;

private:
    /// `lists`: the store's lists changed, not only its loading state.
    void scheduleRebuild(bool lists);
    void rebuild();
    void showState();
    void buildRows();
    QWidget* makeEntry(std::size_t index);
    bool refillEntry(std::size_t index, QWidget* widget);
    /// The picture a person's row shows.
    std::optional<QString> photoOf(const PlatformEmployee& person) const;
    void showGroups();
    /// Opens the selected person's page; with `onlyIfChanged`, keeps the open page when the new
    /// one would read the same.
    void showDetail(bool onlyIfChanged = false);
    /// The texts, badges and names a page shows, in order.
    static QStringList shownContent(const QWidget* view);

    FleetScreenHost& m_host;
    std::unique_ptr<EmployeeList> m_list;
    EmployeeFilters m_filters;
    std::optional<QString> m_openMenu;
    std::optional<PlatformEmployee> m_selected;
    QStackedLayout* m_stack;
    GroupedListPage* m_page;
    QPointer<EmployeeDetailView> m_detail;
    /// The list's entries in order: a band (its org unit) or a row (its person, valid until the
    /// list is made again). Their widgets are made by the page as they come into view.
    struct Entry
    {
        QString unit;
        const PlatformEmployee* person = nullptr;
    };
    std::vector<Entry> m_entries;
    /// Each org unit's matching people under the current filters.
    QHash<QString, qint64> m_counts;
    bool m_rebuildPending = false;
    bool m_listsChanged = false;
    TaskHandle m_refresh;
};

} // namespace olvane
