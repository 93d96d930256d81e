// ChatSidebar: the chat window's left column: the assistant's name and status, "New chat", the
// search, the conversations in sections and the foldable archived chats.
#pragma once

#include "app/chatscreens/ChatConvRow.h"
#include "app/chatwindow/ChatWindowRules.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace olvane {

class ChatConvRow;
class ChatScreen;
class OVNLabel;
class OVNSearchField;

/// Rebuilt from the store and the screen's search text and archived fold on every change; holds
/// no state of its own. Clicks and menu items call the screen's actions.
class ChatSidebar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kArchivedMaxHeight = 256;
    static constexpr int kArchivedAnimationMs = 150;

    /// One context-menu item of a row, with what it does.
    struct MenuItem
    {
        QString label;
        bool destructive = false;
        std::function<void()> run;
    };

    explicit ChatSidebar(ChatScreen& screen);

    /// The scrolling list's items as last built.
    const std::vector<SidebarItem>& items() const { return m_items; }
    /// The row widgets of the list and of the unfolded archived list, in order.
    const QList<ChatConvRow*>& rows() const { return m_rows; }
    const QList<ChatConvRow*>& archivedRows() const { return m_archivedRows; }
    /// The menu of a row of the list or of the archived list; empty for the new-chat row.
    QList<MenuItem> menuFor(ChatConvRow* row) const;
    /// Clicks the row (what a press on its whole rectangle does).
    void clickRow(ChatConvRow* row);

    OVNLabel* statusLabel() const { return m_status; }
    QAbstractButton* newChatButton() const { return m_newChat; }
    OVNSearchField* searchField() const { return m_search; }
    /// Null while there are no archived chats.
    QAbstractButton* archivedToggle() const { return m_toggle; }
    OVNLabel* archivedEmptyLabel() const { return m_archivedEmpty; }

    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct RowTarget
    {
        std::optional<PlatformConversation> conversation;
        std::optional<QUuid> offlineId;
        bool archived = false;
    };
    ChatConvRow* addRow(QVBoxLayout* column, const ChatConvRow::Inputs& inputs, RowTarget target);
    void rebuildList();
    void rebuildArchived();

    ChatScreen& m_screen;
    OVNLabel* m_status;
    QAbstractButton* m_newChat;
    OVNSearchField* m_search;
    QScrollArea* m_scroll;
    QWidget* m_archivedSection;
    QVBoxLayout* m_archivedLayout;
    QAbstractButton* m_toggle = nullptr;
    QScrollArea* m_archivedScroll = nullptr;
    OVNLabel* m_archivedEmpty = nullptr;
    std::vector<SidebarItem> m_items;
    QList<ChatConvRow*> m_rows;
    QList<ChatConvRow*> m_archivedRows;
    QHash<ChatConvRow*, RowTarget> m_targets;
    bool m_wasUnfolded = false;
};

} // namespace olvane
