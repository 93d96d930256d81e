// ChatScreen: the help chat's window content: the conversation sidebar beside the chat pane, the
// screen's view state, its start-up task and the actions behind its controls.
#pragma once

#include "app/chatscreens/ChatScreenActions.h"
#include "app/chatwindow/ChatScreenHost.h"
#include "base/async/TaskHandle.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace olvane {

class ChatBottomArea;
class ChatHeader;
class ChatPane;
class ChatSidebar;
class ChatStore;
class ChatNotifications;

/// Reads everything from the shared chat store and keeps only view state: the search text, the
/// conversation whose closing is being confirmed, whether archived chats are unfolded, the
/// composer's text and focus, and the attachment sheet on show. While shown it runs the start-up
/// task (notification hooks, the log-collection switch and the log-bundle sharer put into the
/// store; the first list load; then the live-chat watch beside the connectivity watch), which
/// ends when the screen is hidden or goes. Tasks started by controls are not kept: they run to
/// their end even if the screen goes. Main thread only.
class ChatScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 296;
    static inline const QString kCloseTitle = QStringLiteral("Close this chat?");
    static inline const QString kCloseMessage = QStringLiteral(
        "You won't be able to send more messages in this chat. For anything else, start a new "
        "chat. You can archive it once it's closed.");

    /// The store and the host must outlive the screen.
    ChatScreen(ChatStore& store, ChatScreenHost& host, QWidget* parent = nullptr);
    ~ChatScreen() override;

    ChatStore& store() const { return m_store; }
    ChatScreenHost& host() const { return m_host; }
    ChatSidebar* sidebar() const { return m_sidebar; }
    ChatHeader* header() const { return m_header; }
    ChatPane* pane() const { return m_pane; }
    ChatBottomArea* bottomArea() const { return m_bottom; }

    // ---- View state ------------------------------------------------------------------------
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool showArchived() const { return m_showArchived; }
    void toggleArchived();
    const std::optional<QString>& closingSessionId() const { return m_close.closingSessionId(); }
    const QString& messageText() const { return m_messageText; }
    /// Every change warms up the on-device assistant (the store decides whether it does).
    void setMessageText(const QString& text);
    bool composerFocused() const;
    const std::optional<AttachmentSheet>& attachmentToShow() const { return m_attachment; }
    /// The attachment sheet on show; null while none is.
    QWidget* attachmentSheet() const { return m_sheet; }

    // ---- Actions of the controls ------------------------------------------------------------
    /// The composer can send: text that is not all blanks, nothing being sent, a chat that takes
    /// messages.
    bool canSubmit() const;
    /// Empties the composer and sends its untrimmed text in a task; nothing when it cannot.
    void submit();
    /// The progress rows' stop.
    void cancelWork();
    void startNewChat();
    void openConversation(const QString& sessionId);
    void openOfflineConversation(const QUuid& id);
    void deleteOfflineConversation(const QUuid& id);
    void setArchived(const QString& sessionId, bool archived);
    void handOffToPerson();
    /// The header's "Close chat" and the rows' "Close chat…": opens the confirmation.
    void requestClose(const QString& sessionId);
    /// The confirmation's destructive button: closes the session recorded now, if any.
    void confirmClose();
    /// Any other way out of the confirmation: closes nothing.
    void dismissClose();
    /// The confirmation dialog while it is open.
    QWidget* closeConfirmation() const { return m_confirmation; }
    void showAttachment(const QString& payload);
    void closeAttachment();
    /// A live chat another part of the app asked to show (the caller has taken the request).
    void openRequestedLiveChat(const QString& liveChatId);

    /// Starts a main-thread task awaiting `work` with a client made now; not kept.
    void runWithClient(std::function<QCoro::Task<>(PlatformAPIClient)> work);

    bool isStartUpRunning() const { return m_startUp.isRunning(); }

Q_SIGNALS:
    /// The search text, archived fold, close confirmation or attachment changed.
    void viewStateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> startUp(QPointer<ChatScreen> self, CancellationToken cancel);
    void presentCloseConfirmation();
    void dropConfirmation();
    void presentAttachment();

    ChatStore& m_store;
    ChatScreenHost& m_host;
    QString m_searchText;
    bool m_showArchived = false;
    CloseConfirmation m_close;
    QString m_messageText;
    std::optional<AttachmentSheet> m_attachment;
    ComposerRefocus m_refocus;
    TaskHandle m_startUp;
    std::shared_ptr<ChatNotifications> m_notifications;

    ChatSidebar* m_sidebar = nullptr;
    ChatHeader* m_header = nullptr;
    ChatPane* m_pane = nullptr;
    ChatBottomArea* m_bottom = nullptr;
    QPointer<QWidget> m_confirmation;
    QPointer<QWidget> m_sheet;
};

} // namespace olvane
