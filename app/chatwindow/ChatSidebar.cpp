// ChatSidebar: the top block, the sectioned list and the archived section.
#include "app/chatwindow/ChatSidebar.h"

#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNScrollBars.h"
#include "app/design/OVNSearchField.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"
#include "app/platform/PlatformDates.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// A scroll area whose page shows the colour behind it.
QScrollArea* clearScrollArea(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The area resizes the content to its viewport, so wrapped texts follow the column's width and
    // the page still fills the height when its rows are few.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    OVNScrollBars::apply(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget makes the content a child of the scroll area, which is why both callers create
    // their page without a parent and don't delete it themselves.
    scroll->setWidget(content);
    // After setWidget, which turns the page's own fill on.
    content->setAutoFillBackground(false);
    return scroll;
}

// Takes items from the front until takeAt returns null, so it copes with an empty layout and with
// stretches, which hold no widget. The caller must drop its own pointers to the removed widgets.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The widget lives on until control is back in the event loop, so a rebuild started
            // from a row's or the toggle's own signal doesn't destroy the sender mid-call. Hiding
            // it at once keeps it off the screen meanwhile.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to us; deleting it doesn't delete the widget it wraps.
        delete item;
    }
}

OVNLabel* centredText(const QString& text, const OVNAdaptiveColor& color, int padding,
                      QWidget* parent)
{
    auto* label = new OVNLabel(text, OVNType::arial(12), color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setContentsMargins(padding, padding, padding, padding);
    return label;
}

/// The archived count: bold muted digits on the line colour in a capsule.
class CountCapsule final : public QWidget
{
public:
    CountCapsule(qsizetype count, QWidget* parent)
        : QWidget(parent)
        , m_text(QString::number(count))
    {
        // Lets mouse events through to the toggle behind, so a click on the count folds or unfolds
        // too.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(OVNType::arial(11, QFont::Bold));
        // Text 20 wide and 13 high asks for 34 by 17. paintEvent then takes half the height, here
        // 8.5, as the corner radius, which makes the ends half circles. The font has to stay the
        // same in both places or the digits no longer fit.
        return {metrics.horizontalAdvance(m_text) + 14, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(OVNColor::line().resolved());
        const QRectF box = QRectF(rect());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setFont(OVNType::arial(11, QFont::Bold));
        painter.setPen(OVNColor::muted().resolved());
        painter.drawText(box, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

/// A system symbol drawn at a size and weight, optionally turned half a turn.
class SymbolView final : public QWidget
{
public:
    SymbolView(QString name, int size, QFont::Weight weight, bool turned, QWidget* parent)
        : QWidget(parent)
        , m_name(std::move(name))
        , m_size(size)
        , m_weight(weight)
        , m_turned(turned)
    {
        // Leaves 2 spare on each side: a symbol of size 13 gets a box of 17 by 17.
        setFixedSize(size + 4, size + 4);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPixmap symbol = OVNSymbols::pixmap(m_name, m_size, OVNColor::muted().resolved(),
                                                  m_weight, devicePixelRatioF());
        // The pixmap is asked for at the screen's pixel ratio, so its pixel count isn't its size
        // on the widget: 26 pixels at ratio 2 take up 13. Centring needs the second number.
        const QSizeF logical = symbol.deviceIndependentSize();
        // With the origin in the middle, the half turn spins the symbol in place; around the
        // corner it would land outside the widget.
        painter.translate(width() / 2.0, height() / 2.0);
        if (m_turned) {
            painter.rotate(180);
        }
        painter.drawPixmap(QPointF(-logical.width() / 2, -logical.height() / 2), symbol);
    }

private:
    QString m_name;
    int m_size;
    QFont::Weight m_weight;
    bool m_turned;
};

/// The archived toggle: its whole padded rectangle takes clicks.
class ArchivedToggle final : public QAbstractButton
{
public:
    ArchivedToggle(qsizetype count, bool unfolded, QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // The button has no text for a screen reader, so the name says what the next click does.
        // It is fixed for this instance; a rebuild makes a new toggle for the new state.
        setAccessibleName(unfolded ? u"Hide archived chats"_s : u"Show archived chats"_s);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(8);
        row->addWidget(new SymbolView(u"archivebox"_s, 13, QFont::Medium, false, this));
        auto* label =
            new OVNLabel(u"Archived"_s, OVNType::arial(13, QFont::Bold), OVNColor::ink(), this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(new CountCapsule(count, this));
        // The arrow points up while the list is unfolded and is turned to point down while it is
        // folded.
        row->addWidget(new SymbolView(u"chevron.up"_s, 11, QFont::DemiBold, !unfolded, this));
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a body is needed; the child widgets do
    // the drawing.
    void paintEvent(QPaintEvent*) override {}
};

/// The unfolded archived list's ground: the neutral tone at half strength.
class ArchivedGround final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor ground = OVNColor::neutralSoft().resolved();
        // Multiplies the tone's own alpha instead of replacing it: 1.0 becomes 0.5, and a tone
        // already at 0.6 becomes 0.3.
        ground.setAlphaF(ground.alphaF() * 0.5);
        QPainter(this).fillRect(rect(), ground);
    }
};

} // namespace

// Builds the parts that stay for the sidebar's lifetime: the top block, the scroll area and the
// container of the archived section. The rows and the archived content come from rebuild, which
// uses these widgets, so it can run only after all of them exist.
ChatSidebar::ChatSidebar(ChatScreen& screen)
    : QWidget(&screen)
    , m_screen(screen)
{
    setObjectName(u"chatSidebar"_s);
    setFixedWidth(ChatScreen::kSidebarWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QWidget(this);
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(16, 24, 16, 12);
    topColumn->setSpacing(10);
    auto* brand = new QHBoxLayout();
    brand->setSpacing(8);
    auto* icon = new KestrelIcon(20, top);
    icon->setColor(OVNColor::coral());
    brand->addWidget(icon);
    brand->addWidget(
        new OVNLabel(u"Kestrel"_s, OVNType::arial(19, QFont::Bold), OVNColor::ink(), top));
    brand->addStretch(1);
    topColumn->addLayout(brand);
    m_status = new OVNLabel(QString(), OVNType::arial(11), OVNColor::muted(), top);
    topColumn->addWidget(m_status);
    m_newChat = new OVNPrimaryButton(u"New chat"_s, false, true, top);
    connect(m_newChat, &QAbstractButton::clicked, this, [this] { m_screen.startNewChat(); });
    topColumn->addWidget(m_newChat);
    m_search = new OVNSearchField(u"Search chats"_s, std::nullopt, top);
    connect(m_search, &OVNSearchField::textChanged, this,
            [this](const QString& text) { m_screen.setSearchText(text); });
    topColumn->addWidget(m_search);
    column->addWidget(top);

    auto* list = new QWidget();
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_scroll = clearScrollArea(list, this);
    // The stretch gives the list the height the other two parts leave, which keeps the archived
    // section at the bottom.
    column->addWidget(m_scroll, 1);

    m_archivedSection = new QWidget(this);
    m_archivedLayout = new QVBoxLayout(m_archivedSection);
    m_archivedLayout->setContentsMargins(0, 0, 0, 0);
    m_archivedLayout->setSpacing(0);
    column->addWidget(m_archivedSection);

    ChatStore& store = m_screen.store();
    // The braces deduce one pointer type for the whole list, so a signal with a different
    // signature needs its own connect call.
    for (auto signal :
         {&ChatStore::conversationsChanged, &ChatStore::selectionChanged,
          &ChatStore::localModeChanged, &ChatStore::offlineChanged, &ChatStore::liveChatChanged}) {
        connect(&store, signal, this, &ChatSidebar::rebuild);
    }
    connect(&m_screen, &ChatScreen::viewStateChanged, this, &ChatSidebar::rebuild);
    // The signals report later changes only, so the first content has to be built here.
    rebuild();
}

// Any change remakes both lists in full. Pointers from rows(), archivedRows(), archivedToggle()
// and archivedEmptyLabel() are therefore good only until the next call.
void ChatSidebar::rebuild()
{
    const ChatStore& store = m_screen.store();
    m_status->setText(sidebarStatusText(store.localMode(), store.agentAvailable()));
    // Writes the field only when the screen's text differs. Text typed here has gone to the screen
    // already, and writing it back could send textChanged round again.
    if (m_search->text() != m_screen.searchText()) {
        m_search->setText(m_screen.searchText());
    }
    rebuildList();
    rebuildArchived();
}

// Makes a row and records in m_targets what it stands for, which is where eventFilter, clickRow
// and menuFor look it up. The caller must also add the row to m_rows or m_archivedRows, since the
// next rebuild uses those lists to remove the entries.
ChatConvRow* ChatSidebar::addRow(QVBoxLayout* column, const ChatConvRow::Inputs& inputs,
                                 RowTarget target)
{
    auto* row = new ChatConvRow(inputs, column->parentWidget());
    row->setContextMenuPolicy(Qt::DefaultContextMenu);
    row->installEventFilter(this);
    column->addWidget(row);
    m_targets.insert(row, std::move(target));
    return row;
}

void ChatSidebar::rebuildList()
{
    ChatStore& store = m_screen.store();
    SidebarInputs inputs;
    inputs.open = store.openConversations();
    inputs.closed = store.closedConversations();
    inputs.all = store.conversations();
    inputs.archived = store.archivedConversations();
    inputs.offline = store.offline().conversations;
    inputs.isNewChat = store.isNewChat();
    inputs.hasLoaded = store.hasLoaded();
    inputs.loadError = store.loadError();
    m_items = sidebarItems(inputs, m_screen.searchText());

    auto* column = static_cast<QVBoxLayout*>(m_scroll->widget()->layout());
    // The targets go before the widgets do. A removed row waits a while for its deletion, and
    // without an entry here a late event or queued click on it finds nothing to act on.
    for (ChatConvRow* row : std::as_const(m_rows)) {
        m_targets.remove(row);
    }
    m_rows.clear();
    clearLayout(column);
    QWidget* page = m_scroll->widget();
    for (const SidebarItem& item : m_items) {
        switch (item.kind) {
        case SidebarItem::Kind::header: {
            auto* header = new QWidget(page);
            auto* line = new QHBoxLayout(header);
            // The header flagged as first sits 4 below the top; the others get 18 to set them
            // apart from the section above.
            line->setContentsMargins(14, item.first ? 4 : 18, 14, 6);
            line->addWidget(new OVNEyebrow(item.text, header));
            line->addStretch(1);
            column->addWidget(header);
            break;
        }
        case SidebarItem::Kind::newConversation: {
            ChatConvRow::Inputs row;
            row.title = item.text;
            row.relativeTime = u"now"_s;
            row.isSelected = true;
            // The empty target still lets the row through eventFilter, but gives it no menu and
            // nothing to open.
            m_rows.append(addRow(column, row, {}));
            break;
        }
        case SidebarItem::Kind::conversation: {
            const PlatformConversation& conversation = *item.conversation;
            ChatConvRow::Inputs row;
            row.title = conversation.displayTitle();
            row.relativeTime = relativeTimeText(conversation.updatedAt, store.clock());
            row.isSelected = store.selectedSessionId() == conversation.sessionId;
            row.badge = conversationBadge(conversation);
            if (ChatStore::isConversationClosed(conversation)) {
                row.action = ChatConvRow::RowAction{u"archivebox"_s, u"Archive"_s};
            }
            ChatConvRow* made = addRow(column, row, {conversation, std::nullopt, false});
            // A copy, because the conversation belongs to m_items, which the next rebuild
            // replaces, while the lambda may run later.
            const QString session = conversation.sessionId;
            connect(made, &ChatConvRow::actionTriggered, this,
                    [this, session] { m_screen.setArchived(session, true); });
            m_rows.append(made);
            break;
        }
        case SidebarItem::Kind::emptyText:
            column->addWidget(centredText(item.text, OVNColor::muted(), 20, page));
            break;
        case SidebarItem::Kind::loadError:
            column->addWidget(centredText(item.text, OVNColor::err(), 20, page));
            break;
        case SidebarItem::Kind::offline: {
            const OfflineConversation& conversation = *item.offline;
            ChatConvRow::Inputs row;
            row.title = conversation.title;
            row.relativeTime = relativeTimeText(conversation.updatedAt, store.clock());
            // With no offline chat selected the optional is empty and equals no id, so the row
            // stays unmarked.
            row.isSelected = store.selectedOfflineId() == conversation.id;
            row.icon = u"wifi.slash"_s;
            m_rows.append(addRow(column, row, {std::nullopt, conversation.id, false}));
            break;
        }
        }
    }
    // Takes up the spare height so that a few rows stay together at the top instead of spreading
    // out.
    column->addStretch(1);
}

void ChatSidebar::rebuildArchived()
{
    ChatStore& store = m_screen.store();
    for (ChatConvRow* row : std::as_const(m_archivedRows)) {
        m_targets.remove(row);
    }
    m_archivedRows.clear();
    clearLayout(m_archivedLayout);
    // The widgets behind these pointers are now waiting for deletion. Clearing them here, before
    // the early returns, makes the accessors give null when there are no archived chats or the
    // list is folded.
    m_toggle = nullptr;
    m_archivedScroll = nullptr;
    m_archivedEmpty = nullptr;
    const std::vector<PlatformConversation>& archived = store.archivedConversations();
    m_archivedSection->setVisible(!archived.empty());
    if (archived.empty()) {
        return;
    }
    m_archivedLayout->addWidget(new OVNLine(m_archivedSection));
    const bool unfolded = m_screen.showArchived();
    m_toggle =
        new ArchivedToggle(static_cast<qsizetype>(archived.size()), unfolded, m_archivedSection);
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { m_screen.toggleArchived(); });
    m_archivedLayout->addWidget(m_toggle);
    if (!unfolded) {
        return;
    }
    auto* list = new ArchivedGround();
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const std::vector<PlatformConversation> shown =
        filteredConversations(archived, m_screen.searchText());
    for (const PlatformConversation& conversation : shown) {
        ChatConvRow::Inputs row;
        row.title = conversation.displayTitle();
        row.relativeTime = relativeTimeText(conversation.updatedAt, store.clock());
        row.action = ChatConvRow::RowAction{u"tray.and.arrow.up"_s, u"Unarchive"_s};
        // The archived flag makes clickRow ignore the row and menuFor offer "Unarchive" alone.
        ChatConvRow* made = addRow(column, row, {conversation, std::nullopt, true});
        made->setToolTip(row.title);
        const QString session = conversation.sessionId;
        connect(made, &ChatConvRow::actionTriggered, this,
                [this, session] { m_screen.setArchived(session, false); });
        m_archivedRows.append(made);
    }
    // Archived chats exist at this point, so an empty result means the search text matched none of
    // them.
    if (shown.empty()) {
        m_archivedEmpty = new OVNLabel(u"No archived chats match."_s, OVNType::arial(12),
                                       OVNColor::muted(), list);
        m_archivedEmpty->setContentsMargins(14, 14, 14, 14);
        column->addWidget(m_archivedEmpty);
    }
    column->addStretch(1);
    m_archivedScroll = clearScrollArea(list, m_archivedSection);
    // A list 180 high gets an area of 180; one 400 high is held at 256 and scrolls. The rows and
    // the stretch must be in the layout already, or the size hint comes out too small.
    const int wanted = std::min(list->sizeHint().height(), kArchivedMaxHeight);
    m_archivedScroll->setFixedHeight(wanted);
    m_archivedLayout->addWidget(m_archivedScroll);
    if (!std::exchange(m_wasUnfolded, true) && isVisible()) {
        // Unfolding opens the list over 0.15 s, easing in and out.
        auto* unfold = new QPropertyAnimation(m_archivedScroll, "maximumHeight", m_archivedScroll);
        // setFixedHeight has pinned the minimum as well, and a minimum wins over a smaller
        // maximum, so the area couldn't start from 0 without this.
        m_archivedScroll->setMinimumHeight(0);
        unfold->setDuration(kArchivedAnimationMs);
        unfold->setEasingCurve(QEasingCurve::InOutQuad);
        unfold->setStartValue(0);
        unfold->setEndValue(wanted);
        // The animation deletes itself at the end. As a child of the scroll area it also goes away
        // with it if a rebuild comes halfway.
        unfold->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Sorts the row by its target: an offline chat first, then the new-chat row, then an archived
// chat, and what is left gets its labels from conversationMenu. A row that is null or already
// replaced has no entry and gives an empty list.
QList<ChatSidebar::MenuItem> ChatSidebar::menuFor(ChatConvRow* row) const
{
    QList<MenuItem> items;
    const auto found = m_targets.constFind(row);
    if (found == m_targets.cend()) {
        return items;
    }
    const RowTarget& target = *found;
    // The actions capture the screen and an id by value, not the row, so they still work when a
    // rebuild removes the row while its menu is open.
    ChatScreen* screen = &m_screen;
    if (target.offlineId) {
        const QUuid id = *target.offlineId;
        items.append({u"Delete from this computer"_s, true,
                      [screen, id] { screen->deleteOfflineConversation(id); }});
        return items;
    }
    if (!target.conversation) {
        return items; // the new-chat row
    }
    const QString session = target.conversation->sessionId;
    if (target.archived) {
        items.append(
            {u"Unarchive"_s, false, [screen, session] { screen->setArchived(session, false); }});
        return items;
    }
    for (const QString& label : conversationMenu(*target.conversation)) {
        // Labels are told apart by their text, and whatever isn't "Archive" asks to close the
        // chat. A new label in conversationMenu needs its own branch here.
        if (label == u"Archive"_s) {
            items.append({label, false, [screen, session] { screen->setArchived(session, true); }});
        } else {
            items.append({label, false, [screen, session] { screen->requestClose(session); }});
        }
    }
    return items;
}

void ChatSidebar::clickRow(ChatConvRow* row)
{
    const auto found = m_targets.constFind(row);
    if (found == m_targets.cend() || found->archived) {
        return; // archived chats and the new-chat row open nothing
    }
    // The new-chat row has neither an offline id nor a conversation, so it passes both tests and
    // nothing happens.
    if (found->offlineId) {
        m_screen.openOfflineConversation(*found->offlineId);
    } else if (found->conversation) {
        m_screen.openConversation(found->conversation->sessionId);
    }
}

bool ChatSidebar::eventFilter(QObject* watched, QEvent* event)
{
    auto* row = qobject_cast<ChatConvRow*>(watched);
    // Rows that a rebuild has replaced are no longer in m_targets, so their late events take the
    // normal path.
    if (!row || !m_targets.contains(row)) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The row that took the press also gets the release, even outside its edges. Checking the
        // position lets a person cancel a click by dragging away.
        if (mouse->button() == Qt::LeftButton &&
            row->rect().contains(mouse->position().toPoint())) {
            // After the event: the click may rebuild the list and delete this row.
            QPointer<ChatConvRow> guarded(row);
            QMetaObject::invokeMethod(
                this,
                [this, guarded] {
                    if (guarded) {
                        // The row may have been replaced but not yet deleted, in which case the
                        // guard still holds; clickRow then finds no target and returns.
                        clickRow(guarded);
                    }
                },
                Qt::QueuedConnection);
            return true;
        }
    } else if (event->type() == QEvent::ContextMenu) {
        const QList<MenuItem> items = menuFor(row);
        // Consumes the event even without a menu, so a right click on the new-chat row isn't
        // passed on to the widgets behind it.
        if (items.isEmpty()) {
            return true;
        }
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const MenuItem& item : items) {
            QAction* action = menu->addAction(item.label);
            // popup returns at once and the list of items ends with this function, so the action
            // needs its own copy.
            const std::function<void()> run = item.run;
            connect(action, &QAction::triggered, this, [run] { run(); });
        }
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Paints the ground that shows through the transparent scroll area. The colour is resolved at each
// paint, so a repaint picks up its current value.
void ChatSidebar::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), OVNColor::canvas().resolved());
}

} // namespace olvane
