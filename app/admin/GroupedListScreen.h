// GroupedListScreen: how the all-devices and people screens drive their grouped list page: a
// list made again from the company store on each change, the search and dropdown filters, the
// bands and rows made as they come into view, and the selected record's page over the list.
#pragma once

#include "app/admin/FilterDropdown.h"
#include "app/admin/FleetScreenHost.h"
#include "app/admin/GroupedListPage.h"
#include "app/platform/CompanyStore.h"
#include "base/async/TaskHandle.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace olvane {

/// `List` is one snapshot of the store's lists with `groups(filters)` and `summaryText()`;
/// `Filters` has `query`, `clear()` and `hasActiveFilters()`; `Row` shows one `Record`. The
/// screen holds only view state: the search, the filters, the open dropdown and the selection.
template <typename List, typename Filters, typename Record, typename Row>
class GroupedListScreen : public QWidget
{
public:
    /// A dropdown filter: the field of the filters it sets and the options it offers.
    struct Menu
    {
        QString key;
        QString label;
        QString Filters::*field;
        std::function<QStringList(const List&)> options;
    };
    struct Layout
    {
        QString eyebrow;
        QString searchPlaceholder;
        std::vector<Menu> menus;
        std::vector<GroupedListPage::Column> columns;
        int compactBelow = 0;
        /// The heading over the store's load error.
        QString errorHeading;
    };

    ~GroupedListScreen() override { m_refresh.cancel(); }

    const List& list() const { return *m_list; }
    const Filters& filters() const { return m_filters; }
    const std::optional<QString>& openMenu() const { return m_openMenu; }
    GroupedListPage* listPage() const { return m_page; }

    void setQuery(const QString& query)
    {
        if (query == m_filters.query) {
            return;
        }
        m_filters.query = query;
        showState();
    }

    /// Opens the dropdown, or closes it when it is the open one.
    void toggleMenu(const QString& key)
    {
        if (m_openMenu == key) {
            m_openMenu.reset();
        } else {
            m_openMenu = key;
        }
        showState();
    }

    /// Sets that dropdown's filter and closes it.
    void chooseOption(const QString& key, const QString& option)
    {
        for (const Menu& menu : m_layout.menus) {
            if (menu.key == key) {
                m_filters.*menu.field = option;
            }
        }
        m_openMenu.reset();
        showState();
    }

    /// Empties the search and resets the dropdowns; the open dropdown and the selection stay.
    void clearFilters()
    {
        m_filters.clear();
        showState();
    }

    void select(const Record& record)
    {
        m_selected = record;
        showDetail(false);
        showState();
    }

    void goBack()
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

    /// The rows shown, in order; a row far from the visible part is not made yet.
    QList<Row*> shownRows() const
    {
        QList<Row*> rows;
        for (std::size_t i = 0; i < m_page->entryCount(); ++i) {
            auto* row = qobject_cast<Row*>(m_page->madeEntry(i));
            if (row && m_page->isEntryShown(i)) {
                rows.append(row);
            }
        }
        return rows;
    }

protected:
    GroupedListScreen(FleetScreenHost& host, Layout layout, QWidget* parent)
        : QWidget(parent)
        , m_host(host)
        , m_layout(std::move(layout))
    {
        m_stack = new QStackedLayout(this);
        std::vector<GroupedListPage::Dropdown> dropdowns;
        for (const Menu& menu : m_layout.menus) {
            dropdowns.push_back({menu.key, menu.label});
        }
        m_page =
            new GroupedListPage(m_layout.eyebrow, m_layout.searchPlaceholder, std::move(dropdowns),
                                m_layout.columns, m_layout.compactBelow, this);
        m_stack->addWidget(m_page);
        connect(m_page, &GroupedListPage::queryEdited, this,
                [this](const QString& query) { setQuery(query); });
        connect(m_page, &GroupedListPage::toggleRequested, this,
                [this](const QString& key) { toggleMenu(key); });
        connect(m_page, &GroupedListPage::optionChosen, this,
                [this](const QString& key, const QString& option) { chooseOption(key, option); });
        connect(m_page, &GroupedListPage::clearRequested, this, [this] { clearFilters(); });
        connect(m_page, &GroupedListPage::backgroundPressed, this, [this] {
            if (m_openMenu) {
                m_openMenu.reset();
                showState();
            }
        });
    }

    /// Shows the first list, follows `listSignals` of the store (and its loading state), and
    /// keeps the store fresh while the screen lives. Called once the screen is made, as it
    /// reaches the screen's own parts.
    void start(std::initializer_list<void (CompanyStore::*)()> listSignals)
    {
        CompanyStore& store = m_host.companyStore();
        for (auto signal : listSignals) {
            connect(&store, signal, this, [this] { scheduleRebuild(true); });
        }
        // The loading flag turns twice per refresh; only the lists make the rows again.
        for (auto signal : {&CompanyStore::isLoadingChanged, &CompanyStore::loadErrorChanged}) {
            connect(&store, signal, this, [this] { scheduleRebuild(false); });
        }
        rebuild();

        QPointer<CompanyStore> storeGuard(&store);
        FleetScreenHost* hostPointer = &m_host;
        m_refresh.start([storeGuard, hostPointer](CancellationToken cancel) -> QCoro::Task<> {
            if (storeGuard) {
                co_await storeGuard->keepFresh(hostPointer->makeClient(), true, cancel);
            }
        });
    }

    /// The list over the store's current lists.
    virtual std::unique_ptr<List> makeList() const = 0;
    virtual bool listEmpty() const = 0;
    /// What the table says when no record matches.
    virtual QString emptyMessage() const = 0;
    /// Who a row shows, the same from one list to the next.
    virtual QString recordKey(const Record& record) const = 0;
    virtual Row* makeRow(const Record& record) = 0;
    virtual void refillRow(Row& row, const Record& record) = 0;
    virtual int rowLikeness(const Row& row, const Record& record) const = 0;
    /// The text a band puts after its count, or none for the band's own.
    virtual std::optional<QString> bandTrailing(qint64) const { return std::nullopt; }
    /// The selected record's page, connected to go back.
    virtual QWidget* makeDetail(const Record& record) = 0;
    /// Whether the open page may stay in place of `fresh`, made for the same record.
    virtual bool keepsDetail(QWidget* /*open*/, QWidget* /*fresh*/) const { return false; }
    /// Called after the list was made again.
    virtual void listRebuilt() {}

    /// Opens the selected record's page; with `onlyIfChanged`, keeps the open page when
    /// `keepsDetail` says the new one would read the same.
    void showDetail(bool onlyIfChanged)
    {
        QWidget* fresh = makeDetail(*m_selected);
        if (onlyIfChanged && m_detail && keepsDetail(m_detail, fresh)) {
            delete fresh;
            return;
        }
        if (m_detail) {
            m_detail->hide();
            m_detail->deleteLater();
        }
        m_detail = fresh;
        m_stack->addWidget(m_detail);
        m_stack->setCurrentWidget(m_detail);
    }

    FleetScreenHost& m_host;
    std::unique_ptr<List> m_list;
    Filters m_filters;
    std::optional<Record> m_selected;
    QPointer<QWidget> m_detail;

private:
    /// `lists`: the store's lists changed, not only its loading state.
    void scheduleRebuild(bool lists)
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

    void rebuild()
    {
        // The old list goes first, so that the new one takes its memory rather than growing the
        // heap; its entries are made again from the new one before anything reads them.
        m_list.reset();
        m_list = makeList();
        buildRows();
        showState();
        listRebuilt();
    }

    void showState()
    {
        const bool detailShown = m_selected.has_value();
        m_page->setSummary(m_list->summaryText());
        // Lists stay closed while the detail covers the page; the open key is kept for coming
        // back.
        for (const Menu& menu : m_layout.menus) {
            m_page->setDropdown(menu.key, m_filters.*menu.field, menu.options(*m_list),
                                !detailShown && m_openMenu == menu.key);
        }
        m_page->setQuery(m_filters.query);
        m_page->setClearShown(m_filters.hasActiveFilters());
        const CompanyStore& store = m_host.companyStore();
        if (store.isLoading() && listEmpty()) {
            m_page->showLoading();
        } else if (store.loadError()) {
            m_page->showError(m_layout.errorHeading, *store.loadError());
        } else {
            m_page->showTable();
        }
        showGroups();
    }

    /// Every band and row of the whole list, in order, once per store change.
    void buildRows()
    {
        m_entries.clear();
        for (const auto& [group, records] : m_list->groups(Filters())) {
            m_entries.push_back({group, nullptr});
            for (const Record* record : records) {
                m_entries.push_back({group, record});
            }
        }
        // The page keeps the bands and rows still in the list and frees the others.
        m_page->setEntries(
            {m_entries.size(), [this](std::size_t i) { return m_entries[i].record ? 1 : 0; },
             [this](std::size_t i) { return makeEntry(i); },
             [this](std::size_t i) {
                 const Entry& entry = m_entries[i];
                 return entry.record ? recordKey(*entry.record) : entry.group;
             },
             [this](std::size_t i, QWidget* widget) { return refillEntry(i, widget); },
             [this](std::size_t i, QWidget* widget) {
                 auto* row = qobject_cast<Row*>(widget);
                 const Record* record = m_entries[i].record;
                 return row && record ? rowLikeness(*row, *record) : 0;
             }});
    }

    QWidget* makeEntry(std::size_t index)
    {
        const Entry& entry = m_entries[index];
        if (!entry.record) {
            const qint64 count = m_counts.value(entry.group);
            return new GroupBand(entry.group, count, bandTrailing(count));
        }
        return makeRow(*entry.record);
    }

    bool refillEntry(std::size_t index, QWidget* widget)
    {
        const Entry& entry = m_entries[index];
        if (!entry.record) {
            auto* band = qobject_cast<GroupBand*>(widget);
            if (band) {
                const qint64 count = m_counts.value(entry.group);
                band->setName(entry.group);
                band->setCount(count, bandTrailing(count));
            }
            return band != nullptr;
        }
        auto* row = qobject_cast<Row*>(widget);
        if (row) {
            refillRow(*row, *entry.record);
        }
        return row != nullptr;
    }

    /// Shows the rows and bands that match; filtering never reorders them.
    void showGroups()
    {
        QSet<const Record*> matching;
        m_counts.clear();
        for (const auto& [group, records] : m_list->groups(m_filters)) {
            m_counts.insert(group, qint64(records.size()));
            for (const Record* record : records) {
                matching.insert(record);
            }
        }
        std::vector<bool> shown;
        shown.reserve(m_entries.size());
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries[i];
            if (entry.record) {
                shown.push_back(matching.contains(entry.record));
                continue;
            }
            const qint64 count = m_counts.value(entry.group);
            if (auto* band = qobject_cast<GroupBand*>(m_page->madeEntry(i))) {
                band->setCount(count, bandTrailing(count));
            }
            shown.push_back(count > 0);
        }
        m_page->showEntries(shown);
        if (matching.isEmpty()) {
            m_page->showEmpty(emptyMessage(), m_filters.hasActiveFilters());
        } else {
            m_page->showEmpty(std::nullopt, false);
        }
    }

    Layout m_layout;
    std::optional<QString> m_openMenu;
    QStackedLayout* m_stack;
    GroupedListPage* m_page;
    /// The list's entries in order: a band (its group) or a row (its record, valid until the
    /// list is made again). Their widgets are made by the page as they come into view.
    struct Entry
    {
        QString group;
        const Record* record = nullptr;
    };
    std::vector<Entry> m_entries;
    /// Each group's matching records under the current filters.
    QHash<QString, qint64> m_counts;
    bool m_rebuildPending = false;
    bool m_listsChanged = false;
    TaskHandle m_refresh;
};

} // namespace olvane
