// GroupedListPage: the list page the all-devices and people screens share: a header with a
// summary, a filter bar of search field and three dropdowns, and a scrolling card of groups.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace olvane {

class FilterDropdown;
class OVNCard;
class OVNLabel;
class OVNSearchField;

/// The chrome of a grouped list; the owning screen holds every state and fills the groups. A
/// press that no control takes reports `backgroundPressed`.
class GroupedListPage final : public QWidget
{
    Q_OBJECT

public:
    /// A column of the table: a width, or none for a column that shares the free width.
    struct Column
    {
        QString label;
        std::optional<int> width;
        Qt::Alignment alignment = Qt::AlignLeft;
        /// False for a column that the compact layout leaves out.
        bool compactShown = true;
    };
    struct Dropdown
    {
        QString key;
        QString label;
    };
    enum class Body { loading, error, table };

    /// The column header takes the compact layout while it is narrower than `compactBelow`,
    /// as the rows do at the same width.
    GroupedListPage(const QString& eyebrow, const QString& searchPlaceholder,
                    std::vector<Dropdown> dropdowns, std::vector<Column> columns, int compactBelow,
                    QWidget* parent = nullptr);

    void setSummary(const QString& text);
    void setDropdown(const QString& key, const QString& current, const QStringList& options,
                     bool isOpen);
    void setClearShown(bool shown);
    void setQuery(const QString& text);
    /// The progress indicator, the error under its heading, or the table.
    void showLoading();
    void showError(const QString& heading, const QString& text);
    void showTable();
    /// Under the column header: the groups' layout while `message` is none, else the message
    /// with "Clear filters" when `clearShown`.
    void showEmpty(const std::optional<QString>& message, bool clearShown);

    /// The bands and rows of the whole list, in order. An entry's widget is made only when the
    /// entry first comes near the visible part of the list, so a long list costs what a short
    /// one does; entries of one kind share one height, measured on the first one made.
    struct Entries
    {
        std::size_t count = 0;
        /// A small number naming the entry's kind (a band, a row).
        std::function<int(std::size_t)> kind;
        /// The entry's widget; the page owns it from then on.
        std::function<QWidget*(std::size_t)> make;
        /// Who the entry shows, the same from one list to the next (a band's name, a row's
        /// record), or none to make every widget anew.
        std::function<QString(std::size_t)> key;
        /// Shows the entry in `widget`, made for another entry of the same kind (of this list or
        /// the previous one); false when that widget cannot show it.
        std::function<bool(std::size_t, QWidget* widget)> refill;
        /// How cheaply `widget` would be refilled for the entry, higher for cheaper (parts that
        /// need no remaking), or none: of the widgets free, the page refills the cheapest.
        std::function<int(std::size_t, QWidget* widget)> likeness = {};
    };
    /// Replaces the list, shown from the next `showEntries`. A widget of the previous list whose
    /// entry is in the new one under the same key and kind is refilled and kept; the others are
    /// kept aside, hidden, for entries that come into view later (freed when the new list has no
    /// `refill`).
    void setEntries(Entries entries);
    /// Which entries the filters leave in the list.
    void showEntries(const std::vector<bool>& shown);
    std::size_t entryCount() const { return m_made.size(); }
    /// The entry's widget when it has been made, else null.
    QWidget* madeEntry(std::size_t index) const { return m_made[index]; }
    int entryKind(std::size_t index) const { return m_kinds[index]; }
    bool isEntryShown(std::size_t index) const { return m_entryY[index] >= 0; }
    QScrollArea* scrollArea() const { return m_scroll; }
    Body body() const { return m_body; }
    OVNLabel* summaryLabel() const { return m_summary; }
    OVNSearchField* searchField() const { return m_search; }
    FilterDropdown* dropdown(const QString& key) const;
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* clearFiltersButton() const { return m_clearFilters; }
    OVNLabel* emptyLabel() const { return m_emptyText; }
    OVNLabel* errorText() const { return m_errorText; }
    QWidget* tableCard() const;
    /// The column header's labels, in the order of the columns.
    const std::vector<OVNLabel*>& columnLabels() const { return m_columnLabels; }

Q_SIGNALS:
    void queryEdited(const QString& text);
    void toggleRequested(const QString& key);
    void optionChosen(const QString& key, const QString& option);
    void clearRequested();
    void backgroundPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OVNLabel* m_summary;
    OVNSearchField* m_search;
    std::vector<std::pair<QString, FilterDropdown*>> m_dropdowns;
    QPushButton* m_clear;
    QWidget* m_spinnerBox;
    QProgressBar* m_spinner;
    QWidget* m_error;
    OVNLabel* m_errorHeading;
    OVNLabel* m_errorText;
    OVNCard* m_card;
    QWidget* m_columnHeader;
    std::vector<OVNLabel*> m_columnLabels;
    std::vector<bool> m_compactShown;
    int m_compactBelow;
    void fitColumns();
    /// Entries made beyond the visible part per turn of the event loop.
    static constexpr int kFillBatch = 4;
    void placeEntries();
    /// Places the entries near the visible part, making at most `budget` that are not in view;
    /// true when some near entries are still not made.
    bool placeEntries(int budget);
    void scheduleFill();
    /// How far above and below the view entries count as near it.
    int nearMargin() const;
    QWidget* makeEntry(std::size_t index);
    int kindHeight(int kind);
    /// Takes a free widget of the entry's kind, the likest to it, or none.
    QWidget* takeFree(std::size_t index);

    QScrollArea* m_scroll;
    QWidget* m_groupsHost;
    Entries m_source;
    /// Each entry's widget once made.
    std::vector<QWidget*> m_made;
    /// Each entry's kind and key, kept to match the next list's entries against.
    std::vector<int> m_kinds;
    std::vector<QString> m_keys;
    /// Hidden widgets of entries that left the part near the view (or left the list), by kind:
    /// an entry coming into view is shown in one of them before one is made for it.
    std::map<int, std::vector<QWidget*>> m_spare;
    void setSpare(int kind, QWidget* widget);
    /// Entries far from the view whose widgets are still theirs, by kind, found by the last
    /// placing: their widgets go to entries coming near once the spare ones are used.
    std::map<int, std::vector<std::size_t>> m_far;
    /// The height of each kind of entry, once one of that kind was made.
    std::map<int, int> m_kindHeight;
    bool m_fillPending = false;
    /// Top of each entry in the list, or -1 for an entry left out.
    std::vector<int> m_entryY;
    QWidget* m_empty;
    OVNLabel* m_emptyText;
    QPushButton* m_clearFilters;
    Body m_body = Body::table;
};

/// A plain widget on the surface colour: the content of the screens' scroll areas.
class SurfacePane final : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A record's page over a grouped list: a scrolling pane on the surface colour, its column
/// (40 points in, 32 down, parts 24 apart) and, at the column's top, the plain "← `backText`"
/// button. The caller fills the column and calls `finish` last.
struct DetailPage
{
    DetailPage(QWidget* view, const QString& backText);
    /// Puts the filled pane into the scroll area.
    void finish();

    QWidget* pane;
    QVBoxLayout* column;
    QPushButton* backButton;

private:
    QScrollArea* m_scroll;
};

/// A borderless coral text button.
QPushButton* coralTextButton(const QString& text, double points, QWidget* parent);

} // namespace olvane
