// AllDevicesScreen: the company's whole fleet for administrators, grouped by department, with
// search, three dropdown filters and a device's detail.
#pragma once

#include "app/admin/FleetList.h"
#include "base/async/TaskHandle.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace olvane {

class AssetDetailView;
class FleetDeviceRow;
class FleetScreenHost;
class GroupBand;
class GroupedListPage;

/// Keeps the company store fresh while shown (at once unless fresh, then every 60 s), follows
/// requests to open a device, and holds only view state: the search, the filters, the open
/// dropdown and the selected item.
class AllDevicesScreen final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kDept = QStringLiteral("dept");
    static inline const QString kAssign = QStringLiteral("assign");
    static inline const QString kStatus = QStringLiteral("status");

    explicit AllDevicesScreen(FleetScreenHost& host, QWidget* parent = nullptr);
    ~AllDevicesScreen() override;

    const FleetList& list() const { return *m_list; }
    const FleetFilters& filters() const { return m_filters; }
    const std::optional<QString>& openMenu() const { return m_openMenu; }
    const std::optional<FleetItem>& selectedItem() const { return m_selected; }

    void setQuery(const QString& query);
    /// Opens the dropdown, or closes it when it is the open one.
    void toggleMenu(const QString& key);
    /// Sets that dropdown's filter and closes it.
    void chooseOption(const QString& key, const QString& option);
    /// Empties the search and resets the dropdowns; the open dropdown and the selection stay.
    void clearFilters();
    void select(const FleetItem& item);
    void goBack();
    void openRequested(const FleetRequest& request);

    GroupedListPage* listPage() const { return m_page; }
    AssetDetailView* detail() const;
    /// The rows shown, in order; a row far from the visible part is not made yet.
    QList<FleetDeviceRow*> shownRows() const;

private:
    /// `lists`: the store's lists changed, not only its loading state.
    void scheduleRebuild(bool lists);
    void rebuild();
    void showState();
    /// Every group and row of the whole list, in order, once per store change.
    void buildRows();
    QWidget* makeEntry(std::size_t index);
    QString entryKey(std::size_t index) const;
    bool refillEntry(std::size_t index, QWidget* widget);
    /// The owner's picture a row of `item` shows.
    std::optional<QString> photoOf(const FleetItem& item) const;
    /// Shows the rows and bands that match; filtering never reorders them.
    void showGroups();

    FleetScreenHost& m_host;
    std::unique_ptr<FleetList> m_list;
    FleetFilters m_filters;
    std::optional<QString> m_openMenu;
    std::optional<FleetItem> m_selected;
    QStackedLayout* m_stack;
    GroupedListPage* m_page;
    QPointer<AssetDetailView> m_detail;
    /// The list's entries in order: a band (its department) or a row (its item, valid until the
    /// list is made again). Their widgets are made by the page as they come into view.
    struct Entry
    {
        QString department;
        const FleetItem* item = nullptr;
    };
    std::vector<Entry> m_entries;
    /// Each department's matching devices under the current filters.
    QHash<QString, qint64> m_counts;
    bool m_rebuildPending = false;
    bool m_listsChanged = false;
    TaskHandle m_refresh;
};

} // namespace olvane
