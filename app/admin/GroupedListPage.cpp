// GroupedListPage: the list page the all-devices and people screens share.
#include "app/admin/GroupedListPage.h"

#include "app/admin/FilterDropdown.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSearchField.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {

QPushButton* coralTextButton(const QString& text, double points, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(OVNType::arial(points, QFont::Bold));
    button->setStyleSheet(u"QPushButton { border: none; padding: 0 4px; background: transparent; "
                          u"color: "_s +
                          OVNColor::coral().resolved().name() + u"; }"_s);
    return button;
}

// Builds the fixed widgets; the list rows come later through setEntries and then showEntries, in
// that order, because setEntries leaves the new entries without a position. Choices made in the
// bar leave as signals: the page does not filter anything itself, and the owner answers through
// the setters.
GroupedListPage::GroupedListPage(const QString& eyebrow, const QString& searchPlaceholder,
                                 std::vector<Dropdown> dropdowns, std::vector<Column> columns,
                                 int compactBelow, QWidget* parent)
    : QWidget(parent)
    , m_compactBelow(compactBelow)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(40, 32, 40, 20);
    header->setSpacing(6);
    header->addWidget(new OVNEyebrow(eyebrow, this));
    m_summary =
        new OVNLabel(QString(), OVNType::arial(28, QFont::Bold, -0.56), OVNColor::ink(), this);
    m_summary->setObjectName(u"summary"_s);
    header->addWidget(m_summary);
    page->addLayout(header);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(40, 0, 40, 16);
    bar->setSpacing(8);
    m_search = new OVNSearchField(searchPlaceholder, std::nullopt, this);
    m_search->setMinimumWidth(180);
    connect(m_search, &OVNSearchField::textChanged, this, &GroupedListPage::queryEdited);
    bar->addWidget(m_search, 1);
    for (const Dropdown& wanted : dropdowns) {
        // Open lists hang over the whole page.
        auto* dropdown = new FilterDropdown(wanted.label, this, this);
        dropdown->setObjectName(wanted.key);
        // The lambdas outlive the loop and the dropdowns parameter, so they capture a copy of the
        // key rather than a reference to wanted.
        const QString key = wanted.key;
        connect(dropdown, &FilterDropdown::toggleRequested, this,
                [this, key] { Q_EMIT toggleRequested(key); });
        connect(dropdown, &FilterDropdown::optionChosen, this,
                [this, key](const QString& option) { Q_EMIT optionChosen(key, option); });
        bar->addWidget(dropdown);
        m_dropdowns.emplace_back(wanted.key, dropdown);
    }
    m_clear = coralTextButton(u"Clear"_s, 12.5, this);
    m_clear->setObjectName(u"clear"_s);
    m_clear->hide();
    connect(m_clear, &QPushButton::clicked, this, &GroupedListPage::clearRequested);
    bar->addWidget(m_clear);
    page->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the viewport's width the same for a long and a short list,
    // so the rows do not change width as filters shorten it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new SurfacePane;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(40, 0, 40, 32);
    body->setSpacing(0);

    m_spinnerBox = new QWidget(content);
    auto* spinnerRow = new QHBoxLayout(m_spinnerBox);
    spinnerRow->setContentsMargins(0, 60, 0, 0);
    m_spinner = new QProgressBar(m_spinnerBox);
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(160);
    spinnerRow->addWidget(m_spinner, 0, Qt::AlignHCenter);
    body->addWidget(m_spinnerBox);

    m_error = new QWidget(content);
    auto* errorColumn = new QVBoxLayout(m_error);
    errorColumn->setContentsMargins(0, 60, 0, 0);
    errorColumn->setSpacing(8);
    m_errorHeading =
        new OVNLabel(QString(), OVNType::arial(14, QFont::Bold), OVNColor::ink(), m_error);
    m_errorText = new OVNLabel(QString(), OVNType::arial(13), OVNColor::muted(), m_error);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignHCenter);
    errorColumn->addWidget(m_errorHeading, 0, Qt::AlignHCenter);
    errorColumn->addWidget(m_errorText, 0, Qt::AlignHCenter);
    body->addWidget(m_error, 0, Qt::AlignHCenter);

    m_card = new OVNCard(content);
    // With this policy the card grows no taller than its contents, and the stretch added below it
    // takes the rest of the page.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* columnHeader = new QWidget(m_card);
    m_columnHeader = columnHeader;
    columnHeader->installEventFilter(this);
    columnHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* headerRow = new QHBoxLayout(columnHeader);
    headerRow->setContentsMargins(16, 10, 16, 10);
    headerRow->setSpacing(16);
    for (const Column& column : columns) {
        auto* label =
            new OVNLabel(column.label.toUpper(), OVNType::arial(10.5, QFont::Normal, 1.26),
                         OVNColor::muted(), columnHeader);
        label->setAlignment(column.alignment | Qt::AlignVCenter);
        // With fixed columns of 104, 112 and 132 and two open ones in a header 1000 wide, the
        // margins take 32 and the four gaps 64, which leaves 556, or 278 for each open column. The
        // Ignored policy keeps a long title from claiming more.
        if (column.width) {
            label->setFixedWidth(*column.width);
            headerRow->addWidget(label);
        } else {
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            headerRow->addWidget(label, 1);
        }
        m_columnLabels.push_back(label);
        m_compactShown.push_back(column.compactShown);
    }
    m_card->addWidget(columnHeader);
    m_card->addWidget(new OVNLine(m_card));
    m_groupsHost = new QWidget(m_card);
    m_groupsHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The rows are in no layout: showEntries sets the height of this host and placeEntries the
    // geometry of the rows.
    m_groupsHost->setFixedHeight(0);
    m_groupsHost->installEventFilter(this);
    m_card->addWidget(m_groupsHost);
    m_empty = new QWidget(m_card);
    m_empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(32, 32, 32, 32);
    emptyColumn->setSpacing(8);
    m_emptyText = new OVNLabel(QString(), OVNType::arial(13), OVNColor::muted(), m_empty);
    m_emptyText->setObjectName(u"emptyMessage"_s);
    m_emptyText->setAlignment(Qt::AlignHCenter);
    m_emptyText->setWordWrap(true);
    emptyColumn->addWidget(m_emptyText);
    m_clearFilters = coralTextButton(u"Clear filters"_s, 13, m_empty);
    m_clearFilters->setObjectName(u"clearFilters"_s);
    connect(m_clearFilters, &QPushButton::clicked, this, &GroupedListPage::clearRequested);
    emptyColumn->addWidget(m_clearFilters, 0, Qt::AlignHCenter);
    m_card->addWidget(m_empty);
    m_empty->hide();
    body->addWidget(m_card);
    body->addStretch(1);
    scroll->setWidget(content);
    page->addWidget(scroll, 1);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { placeEntries(); });
    scroll->viewport()->installEventFilter(this);
    scroll->viewport()->setAutoFillBackground(false);
    showTable();
}

void GroupedListPage::setSummary(const QString& text)
{
    m_summary->setText(text);
}

void GroupedListPage::setDropdown(const QString& key, const QString& current,
                                  const QStringList& options, bool isOpen)
{
    if (FilterDropdown* found = dropdown(key)) {
        found->setState(current, options, isOpen);
    }
}

void GroupedListPage::setClearShown(bool shown)
{
    m_clear->setVisible(shown);
}

void GroupedListPage::setQuery(const QString& text)
{
    // textChanged leads to queryEdited, so a caller that answers an edit by passing the same text
    // back stops here instead of setting the field again.
    if (m_search->text() != text) {
        m_search->setText(text);
    }
}

void GroupedListPage::showLoading()
{
    m_body = Body::loading;
    m_spinnerBox->show();
    m_error->hide();
    m_card->hide();
}

void GroupedListPage::showError(const QString& heading, const QString& text)
{
    m_body = Body::error;
    m_errorHeading->setText(heading);
    m_errorText->setText(text);
    m_spinnerBox->hide();
    m_error->show();
    m_card->hide();
}

void GroupedListPage::showTable()
{
    m_body = Body::table;
    m_spinnerBox->hide();
    m_error->hide();
    m_card->show();
}

void GroupedListPage::showEmpty(const std::optional<QString>& message, bool clearShown)
{
    m_groupsHost->setVisible(!message);
    m_empty->setVisible(message.has_value());
    if (message) {
        m_emptyText->setText(*message);
        m_clearFilters->setVisible(clearShown);
    }
}

// Old widgets move to the new list by stages: those on screen with the same kind and key are
// refilled in place, the others become spares, and surplus spares are deleted. Without a key
// function nothing is matched in place; without refill no old widget is kept. Afterwards all
// positions are -1, so showEntries has to follow.
void GroupedListPage::setEntries(Entries entries)
{
    // A refresh mostly brings the same records back: the widgets around the view stay, so that
    // only what changed costs making and laying out.
    QHash<QString, std::pair<int, QWidget*>> previous;
    if (entries.key && entries.refill) {
        for (std::size_t i = 0; i < m_made.size(); ++i) {
            if (!m_made[i] || m_made[i]->isHidden() || m_keys[i].isEmpty()) {
                continue;
            }
            // Of entries sharing a key, the first one's widget is the one kept.
            const QString key = QString::number(m_kinds[i]) + u':' + m_keys[i];
            if (!previous.contains(key)) {
                // The exchange empties the slot, so that the next loop does not take the same
                // widget as a spare.
                previous.insert(key, {m_kinds[i], std::exchange(m_made[i], nullptr)});
            }
        }
    }
    // Every other widget of the old list waits, hidden, to show an entry of the new one.
    for (std::size_t i = 0; i < m_made.size(); ++i) {
        if (m_made[i]) {
            setSpare(m_kinds[i], std::exchange(m_made[i], nullptr));
        }
    }
    // m_kinds and m_keys still describe the old list up to here, so both loops above have to run
    // before the source changes.
    m_source = std::move(entries);
    m_kinds.resize(m_source.count);
    m_keys.assign(m_source.count, QString());
    std::vector<QWidget*> made(m_source.count, nullptr);
    for (std::size_t i = 0; i < m_source.count; ++i) {
        m_kinds[i] = m_source.kind(i);
        if (!m_source.key) {
            continue;
        }
        m_keys[i] = m_source.key(i);
        if (previous.isEmpty() || m_keys[i].isEmpty()) {
            continue;
        }
        // Each old widget serves one entry at most.
        QWidget* old = previous.take(QString::number(m_kinds[i]) + u':' + m_keys[i]).second;
        // take gives null for a key the old list did not have; the delete below then does nothing
        // and the entry waits for makeEntry. A widget that refill turns down is deleted, not kept
        // as a spare.
        if (old && m_source.refill(i, old)) {
            made[i] = old;
        } else {
            delete old;
        }
    }
    for (const auto& [kind, widget] : std::as_const(previous)) {
        setSpare(kind, widget);
    }
    if (!m_source.refill) {
        for (auto& [kind, spares] : m_spare) {
            qDeleteAll(spares);
        }
        m_spare.clear();
    }
    // More spares than the part near the view can show would only hold memory.
    for (auto& [kind, spares] : m_spare) {
        const auto height = m_kindHeight.find(kind);
        const int near = m_scroll->viewport()->height() + 2 * nearMargin();
        // A viewport 800 high has a margin of 800 too, so near is 2400, and rows 48 high give 2400
        // / 48 + 2 = 52 widgets, less those kept in place. The heights are still the old list's,
        // which is why m_kindHeight is cleared after this. A kind without a known height keeps no
        // spares.
        std::size_t keep = height == m_kindHeight.end() || height->second <= 0
                               ? 0
                               : std::size_t(near / height->second + 2);
        for (std::size_t i = 0; i < made.size(); ++i) {
            // The count is unsigned, so the test for keep > 0 stops it from wrapping round to a
            // huge number.
            keep -= keep > 0 && made[i] && m_kinds[i] == kind ? 1 : 0;
        }
        while (spares.size() > keep) {
            delete spares.back();
            spares.pop_back();
        }
    }
    m_made = std::move(made);
    m_far.clear();
    m_kindHeight.clear();
    // The kept widgets stay where they are until `showEntries` places the list: hiding them here
    // to show them again there would cost as much as making them.
    m_entryY.assign(m_source.count, -1);
}

// The widget stays a child of m_groupsHost, which deletes it with the page if no entry takes it
// again.
void GroupedListPage::setSpare(int kind, QWidget* widget)
{
    if (!widget->isHidden()) {
        widget->hide();
    }
    m_spare[kind].push_back(widget);
}

// Tries the cheapest source first: the entry's own widget, then a free one refilled, then a new
// one. The result may still be hidden and without a place; placeEntries sees to both, while
// kindHeight just measures it.
QWidget* GroupedListPage::makeEntry(std::size_t index)
{
    QWidget*& made = m_made[index];
    if (made) {
        return made;
    }
    // Refilling a row costs a few texts; making one costs its dozen widgets and their layouts.
    if (QWidget* free = m_source.refill ? takeFree(index) : nullptr) {
        if (m_source.refill(index, free)) {
            made = free;
            return made;
        }
        delete free;
    }
    made = m_source.make(index);
    // Hidden explicitly first, because a child not hidden that way would appear with its parent,
    // before it has a place.
    made->hide();
    made->setParent(m_groupsHost);
    return made;
}

QWidget* GroupedListPage::takeFree(std::size_t index)
{
    // Spares and far entries form one row of candidates, each list read from its back. With 3
    // spares and 5 far entries, candidate 0 is spares[2], candidate 3 is far[4] and candidate 4 is
    // far[3].
    std::vector<QWidget*>& spares = m_spare[m_kinds[index]];
    std::vector<std::size_t>& far = m_far[m_kinds[index]];
    // A few candidates are enough to find one whose parts fit; the spares go before the
    // widgets far entries still hold.
    constexpr std::size_t kCandidates = 24;
    std::size_t best = 0;
    int bestLikeness = std::numeric_limits<int>::min();
    const std::size_t candidates = std::min(spares.size() + far.size(), kCandidates);
    for (std::size_t c = 0; c < candidates && m_source.likeness; ++c) {
        QWidget* widget = c < spares.size() ? spares[spares.size() - 1 - c]
                                            : m_made[far[far.size() - 1 - (c - spares.size())]];
        const int likeness = m_source.likeness(index, widget);
        // The strict comparison lets the earlier candidate win a tie, so a spare goes before a far
        // widget that is equally alike. Without a likeness function best stays 0.
        if (likeness > bestLikeness) {
            best = c;
            bestLikeness = likeness;
        }
    }
    if (candidates == 0) {
        return nullptr;
    }
    if (best < spares.size()) {
        const auto at = spares.end() - 1 - std::ptrdiff_t(best);
        QWidget* widget = *at;
        spares.erase(at);
        return widget;
    }
    const auto at = far.end() - 1 - std::ptrdiff_t(best - spares.size());
    // The far entry loses its widget, so that two entries do not share one; makeEntry gives it
    // another when it comes near again.
    QWidget* widget = std::exchange(m_made[*at], nullptr);
    far.erase(at);
    return widget;
}

int GroupedListPage::kindHeight(int kind)
{
    if (const auto known = m_kindHeight.find(kind); known != m_kindHeight.end()) {
        return known->second;
    }
    // The first entry of its kind gives the height of all of them.
    for (std::size_t i = 0; i < m_made.size(); ++i) {
        if (m_kinds[i] == kind) {
            // The entry measured need not be a shown one, and its widget stays with it. The height
            // then holds until the next setEntries.
            const int height = makeEntry(i)->sizeHint().height();
            m_kindHeight.emplace(kind, height);
            return height;
        }
    }
    return 0;
}

// Heights 30, 48 and 48 with the middle entry left out give the positions 0, -1 and 30 and a total
// of 78. An entry past the end of shown counts as left out.
void GroupedListPage::showEntries(const std::vector<bool>& shown)
{
    int y = 0;
    for (std::size_t i = 0; i < m_made.size(); ++i) {
        const bool in = i < shown.size() && shown[i];
        m_entryY[i] = in ? y : -1;
        y += in ? kindHeight(m_kinds[i]) : 0;
    }
    // The positions are complete before the height changes, because a resize of the host reaches
    // eventFilter, which places the entries. The call below is still needed: a new selection with
    // the same total height brings no resize.
    m_groupsHost->setFixedHeight(y);
    placeEntries();
}

void GroupedListPage::placeEntries()
{
    // With no budget just the missing rows in view are made; a true result means that rows near
    // the view still lack a widget and are left to the timer.
    if (placeEntries(0)) {
        scheduleFill();
    }
}

void GroupedListPage::scheduleFill()
{
    if (m_fillPending) {
        return;
    }
    m_fillPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before placing, or the scheduleFill below would return at once and the filling
        // would stop after one batch.
        m_fillPending = false;
        if (placeEntries(kFillBatch)) {
            scheduleFill();
        }
    });
}

bool GroupedListPage::placeEntries(int budget)
{
    // The part of the list in view is made at once; a screen's worth around it is made a few
    // entries per turn of the event loop, so that a new list never holds the loop long.
    const QPoint origin = m_groupsHost->mapFrom(m_scroll->viewport(), QPoint(0, 0));
    // Measured in the host's own coordinates, as m_entryY is. With a viewport 600 high whose top
    // lies at 1000, the view runs from 1000 to 1600 and the margin is 600, so entries touching 400
    // to 2200 count as near.
    const int viewTop = origin.y();
    const int viewBottom = origin.y() + m_scroll->viewport()->height();
    const int margin = nearMargin();
    const int width = m_groupsHost->width();
    const auto near = [&](std::size_t i) {
        const int y = m_entryY[i];
        // The position -1 of a left-out entry fails the first test, so its widget is hidden below
        // and offered to other entries of its kind.
        return y >= 0 && y <= viewBottom + margin && y + kindHeight(m_kinds[i]) >= viewTop - margin;
    };
    // Widgets far from the view stay with their entries (showing one again costs nothing) until
    // an entry coming near needs one; they are found first, so that this works whichever way
    // the list moved.
    m_far.clear();
    for (std::size_t i = 0; i < m_made.size(); ++i) {
        if (m_made[i] && !near(i)) {
            if (!m_made[i]->isHidden()) {
                m_made[i]->hide();
            }
            m_far[m_kinds[i]].push_back(i);
        }
    }
    bool unmade = false;
    for (std::size_t i = 0; i < m_made.size(); ++i) {
        if (!near(i)) {
            continue;
        }
        const int y = m_entryY[i];
        const int height = kindHeight(m_kinds[i]);
        const bool inView = y <= viewBottom && y + height >= viewTop;
        if (!m_made[i] && !inView) {
            if (budget <= 0) {
                unmade = true;
                continue;
            }
            --budget;
        }
        QWidget* entry = makeEntry(i);
        const QRect place(0, y, width, height);
        if (entry->geometry() != place) {
            entry->setGeometry(place);
        }
        if (entry->isHidden()) {
            entry->show();
        }
    }
    return unmade;
}

int GroupedListPage::nearMargin() const
{
    // A viewport 300 high gets 400 above and below it, one 900 high gets 900. setEntries sizes its
    // spares by the same margin.
    return std::max(400, m_scroll->viewport()->height());
}

void GroupedListPage::fitColumns()
{
    const bool compact = m_columnHeader->width() < m_compactBelow;
    for (std::size_t i = 0; i < m_columnLabels.size(); ++i) {
        const bool shown = !compact || m_compactShown[i];
        // isHidden() equal to shown means the label is in the wrong state. Labels already right
        // are left alone, as a change of visibility sets off a new layout.
        if (m_columnLabels[i]->isHidden() == shown) {
            m_columnLabels[i]->setVisible(shown);
        }
    }
}

// Watches without swallowing: the base result lets the event go on to its widget. A move of the
// host counts as well as a resize, since both change which rows lie in the viewport.
bool GroupedListPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_columnHeader && event->type() == QEvent::Resize) {
        fitColumns();
    }
    if ((watched == m_groupsHost &&
         (event->type() == QEvent::Resize || event->type() == QEvent::Move)) ||
        (watched == m_scroll->viewport() && event->type() == QEvent::Resize)) {
        placeEntries();
    }
    return QWidget::eventFilter(watched, event);
}

FilterDropdown* GroupedListPage::dropdown(const QString& key) const
{
    for (const auto& [name, dropdown] : m_dropdowns) {
        if (name == key) {
            return dropdown;
        }
    }
    return nullptr;
}

QWidget* GroupedListPage::tableCard() const
{
    return m_card;
}

void SurfacePane::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
}

void GroupedListPage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
}

void GroupedListPage::mousePressEvent(QMouseEvent* event)
{
    // Reached by presses that no child widget took. Accepting the event ends it here, so it does
    // not go on to the page's parent.
    Q_EMIT backgroundPressed();
    event->accept();
}

// Builds the scrolling frame into view, which must not have a layout yet. The caller then adds its
// own widgets to column, below the back button, and ends with finish.
DetailPage::DetailPage(QWidget* view, const QString& backText)
{
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(view);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    pane = new SurfacePane;
    column = new QVBoxLayout(pane);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(24);

    backButton = new QPushButton(u"\u2190 "_s + backText, pane);
    backButton->setObjectName(u"backButton"_s);
    backButton->setFlat(true);
    backButton->setCursor(Qt::PointingHandCursor);
    backButton->setFont(OVNType::arial(12.5, QFont::Bold));
    backButton->setStyleSheet(
        u"QPushButton { border: none; padding: 0; text-align: left; color: "_s +
        OVNColor::muted().resolved().name() + u"; }"_s);
    column->addWidget(backButton, 0, Qt::AlignLeft);
}

void DetailPage::finish()
{
    // The scroll area takes ownership of the pane here. Until then the pane has no parent and is
    // not shown, so a page that skips this call stays blank.
    m_scroll->setWidget(pane);
}

} // namespace olvane
