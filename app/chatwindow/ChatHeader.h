// ChatHeader: the top of the chat pane: the conversation's title, who answers, and the hand-off,
// close and archive buttons.
#pragma once

#include "app/chatwindow/ChatWindowRules.h"

#include <QWidget>

class QAbstractButton;

namespace olvane {

class ChatScreen;
class OVNLabel;

/// Follows the store and the person's profile; keeps no state of its own.
class ChatHeader final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatHeader(ChatScreen& screen);

    OVNLabel* titleLabel() const { return m_title; }
    OVNLabel* subtitleLabel() const { return m_subtitle; }
    StatusDot statusDot() const { return m_dot; }
    /// Hidden while it is not offered.
    QAbstractButton* handoffButton() const { return m_handoff; }
    QAbstractButton* closeButton() const { return m_close; }
    QAbstractButton* archiveButton() const { return m_archive; }

    void refresh();

private:
    ChatScreen& m_screen;
    OVNLabel* m_title;
    OVNLabel* m_subtitle;
    QWidget* m_dotView;
    StatusDot m_dot = StatusDot::muted;
    QAbstractButton* m_handoff = nullptr;
    QAbstractButton* m_close = nullptr;
    QAbstractButton* m_archive = nullptr;
    QWidget* m_handoffHolder = nullptr;
};

} // namespace olvane
