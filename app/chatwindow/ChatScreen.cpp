// ChatScreen: the frame, the view state, the start-up task and the controls' actions.
#include "app/chatwindow/ChatScreen.h"

#include "app/chat/ChatStore.h"
#include "app/chatscreens/AttachmentSheetView.h"
#include "app/chatscreens/ChatCallCard.h"
#include "app/chatscreens/ChatNotifications.h"
#include "app/chatscreens/ChatTextInput.h"
#include "app/chatscreens/PhishCheckCard.h"
#include "app/chatwindow/ChatBottomArea.h"
#include "app/chatwindow/ChatHeader.h"
#include "app/chatwindow/ChatLogBundles.h"
#include "app/chatwindow/ChatPane.h"
#include "app/chatwindow/ChatSidebar.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNConfirmDialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The 1-point rule between the sidebar and the pane.
class VerticalRule final : public QWidget
{
public:
    explicit VerticalRule(QWidget* parent)
        : QWidget(parent)
    {
        setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The colour is resolved at every paint and not stored, so a repaint picks up whatever the
        // palette gives at that moment.
        QPainter(this).fillRect(rect(), OVNColor::line().resolved());
    }
};

/// The chat pane's column on the surface colour.
class PaneColumn final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
    }
};

// The text and the client are taken by value so that the coroutine owns them across its
// suspension; references to a caller's locals would dangle. The store is a bare pointer and has to
// outlive the send.
QCoro::Task<> sendTyped(ChatStore* store, QString text, PlatformAPIClient api)
{
    // The outcome shows in the transcript and in sendError.
    co_await store->send(std::move(text), std::move(api), true);
}

} // namespace

ChatScreen::ChatScreen(ChatStore& store, ChatScreenHost& host, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_host(host)
{
    setObjectName(u"chatScreen"_s);
    // With no notification centre m_notifications stays empty, and startUp then installs no
    // notification hooks in the store.
    if (UserNotificationCenter* center = host.notificationCenter()) {
        m_notifications = std::make_shared<ChatNotifications>(*center);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Each child gets the screen while it is still being built. When the sidebar's constructor
    // runs, m_header, m_pane and m_bottom are still null, so child constructors must not count on
    // their siblings.
    m_sidebar = new ChatSidebar(*this);
    row->addWidget(m_sidebar);
    row->addWidget(new VerticalRule(this));

    auto* pane = new PaneColumn(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new ChatHeader(*this);
    m_header->setParent(pane);
    column->addWidget(m_header);
    column->addWidget(new OVNLine(pane));
    m_pane = new ChatPane(*this);
    m_pane->setParent(pane);
    // The stretch of 1 gives the spare height to this pane; the header and the bottom area have
    // none.
    column->addWidget(m_pane, 1);
    m_bottom = new ChatBottomArea(*this);
    m_bottom->setParent(pane);
    column->addWidget(m_bottom);
    row->addWidget(pane, 1);

    // Feeds in the current sending state before connecting, so the first statusChanged is judged
    // against a real earlier observation.
    m_refocus.observe(m_store.isSending());
    connect(&m_store, &ChatStore::statusChanged, this, [this] {
        if (m_refocus.observe(m_store.isSending())) {
            m_bottom->focusComposer();
        }
    });
}

ChatScreen::~ChatScreen()
{
    // Ends the start-up task first, then deletes the dialogs while the members their finished
    // handlers use still exist. Child widgets left to the QWidget destructor would go only after
    // those members.
    m_startUp.cancel();
    if (m_confirmation) {
        delete m_confirmation;
    }
    if (m_sheet) {
        delete m_sheet;
    }
}

// ---- View state ----------------------------------------------------------------------------

void ChatScreen::setSearchText(const QString& text)
{
    // Unchanged text emits nothing, so a view that writes its text back on viewStateChanged cannot
    // start a loop.
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    Q_EMIT viewStateChanged();
}

void ChatScreen::toggleArchived()
{
    m_showArchived = !m_showArchived;
    Q_EMIT viewStateChanged();
}

void ChatScreen::setMessageText(const QString& text)
{
    if (text == m_messageText) {
        return; // the editor announcing its own layout, not an edit
    }
    m_messageText = text;
    m_store.prewarmAssistant(text);
    // m_bottom is null until the bottom area's constructor has returned, so text set during
    // construction is stored without being shown.
    if (m_bottom) {
        m_bottom->showMessageText();
    }
}

bool ChatScreen::composerFocused() const
{
    return m_bottom->messageField()->hasFocus();
}

// ---- Actions -------------------------------------------------------------------------------

void ChatScreen::runWithClient(std::function<QCoro::Task<>(PlatformAPIClient)> work)
{
    // The callbacks this class passes are plain lambdas that return another function's coroutine.
    // A lambda that itself used co_await would read its captures from the closure, which would
    // then have to outlive every suspension.
    PlatformAPIClient client = m_host.makeClient();
    startScreenTask(this, [work, client] { return work(client); });
}

bool ChatScreen::canSubmit() const
{
    return composerCanSubmit(m_messageText, m_store.isSending(), m_store.canSend());
}

void ChatScreen::submit()
{
    // Checks the same three values as canSubmit again, so a call that arrives when sending is not
    // possible starts no task.
    const std::optional<QString> text =
        takeComposerText(m_messageText, m_store.isSending(), m_store.canSend());
    if (!text) {
        return;
    }
    // The text was taken straight from m_messageText, bypassing setMessageText, so the editor has
    // to be told separately.
    m_bottom->showMessageText();
    // The task may outlive the screen, so the lambda captures the store and not this. The other
    // actions that start tasks do the same.
    ChatStore* store = &m_store;
    const QString taken = *text;
    runWithClient([store, taken](PlatformAPIClient api) { return sendTyped(store, taken, api); });
}

void ChatScreen::cancelWork()
{
    m_store.cancelWork();
}

void ChatScreen::startNewChat()
{
    m_store.startNewChat();
}

void ChatScreen::openConversation(const QString& sessionId)
{
    ChatStore* store = &m_store;
    runWithClient([store, sessionId](PlatformAPIClient api) {
        return store->loadTranscript(sessionId, api);
    });
}

void ChatScreen::openOfflineConversation(const QUuid& id)
{
    m_store.openOfflineConversation(id);
}

void ChatScreen::deleteOfflineConversation(const QUuid& id)
{
    m_store.deleteOfflineConversation(id);
}

void ChatScreen::setArchived(const QString& sessionId, bool archived)
{
    ChatStore* store = &m_store;
    runWithClient([store, sessionId, archived](PlatformAPIClient api) {
        return store->setArchived(sessionId, archived, api);
    });
}

void ChatScreen::handOffToPerson()
{
    ChatStore* store = &m_store;
    runWithClient([store](PlatformAPIClient api) { return store->handOffToPerson(api); });
}

void ChatScreen::requestClose(const QString& sessionId)
{
    // The session is recorded before the dialog opens, because confirmClose takes it from m_close
    // and not from the dialog. If a dialog is already open, no second one appears.
    m_close.request(sessionId);
    presentCloseConfirmation();
    Q_EMIT viewStateChanged();
}

void ChatScreen::confirmClose()
{
    const std::optional<QString> session = m_close.confirm();
    if (session) {
        ChatStore* store = &m_store;
        const QString id = *session;
        runWithClient([store, id](PlatformAPIClient api) { return store->closeChat(id, api); });
    }
    dropConfirmation();
    Q_EMIT viewStateChanged();
}

void ChatScreen::dismissClose()
{
    m_close.dismiss();
    dropConfirmation();
    Q_EMIT viewStateChanged();
}

void ChatScreen::dropConfirmation()
{
    if (QWidget* box = m_confirmation) {
        // Cleared before hiding, so a finished signal from this box no longer matches
        // m_confirmation and cannot confirm or dismiss again. Deletion is deferred because this
        // can run inside the box's own finished signal.
        m_confirmation = nullptr;
        box->hide();
        box->deleteLater();
    }
}

void ChatScreen::presentCloseConfirmation()
{
    if (m_confirmation) {
        return; // one confirmation at a time; it reads the session when clicked
    }
    OVNConfirmDialog* box = OVNConfirmDialog::ask(kCloseTitle, kCloseMessage, u"Close chat"_s, this,
                                                  OVNConfirmDialog::Kind::destructive);
    box->setObjectName(u"closeConfirmation"_s);
    // confirmed only sets this flag, and finished acts on it, so it must be emitted first.
    // Pressing the button gives true and leads to confirmClose; a dialog that just finishes leaves
    // false and leads to dismissClose. The flag is shared because both handlers outlive this
    // function.
    auto chosen = std::make_shared<bool>(false);
    connect(box, &OVNConfirmDialog::confirmed, this, [chosen] { *chosen = true; });
    connect(box, &QDialog::finished, this, [this, box, chosen] {
        if (box != m_confirmation) {
            return;
        }
        if (*chosen) {
            confirmClose();
        } else {
            dismissClose();
        }
    });
    m_confirmation = box;
}

void ChatScreen::showAttachment(const QString& payload)
{
    m_attachment = AttachmentSheet::showing(payload);
    presentAttachment();
    Q_EMIT viewStateChanged();
}

void ChatScreen::closeAttachment()
{
    // Reset before the sheet is hidden, so that closeThis, if triggered by the closing, finds no
    // attachment and does not enter here again.
    m_attachment.reset();
    if (m_sheet) {
        QWidget* sheet = m_sheet;
        m_sheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    Q_EMIT viewStateChanged();
}

void ChatScreen::presentAttachment()
{
    // m_attachment must already hold the new attachment, since it is dereferenced below. An open
    // sheet is replaced, not stacked.
    if (m_sheet) {
        QWidget* previous = m_sheet;
        m_sheet = nullptr;
        previous->hide();
        previous->deleteLater();
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(u"attachmentSheet"_s);
    dialog->setWindowTitle(u"What was sent"_s);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new AttachmentSheetView(*m_attachment, dialog);
    column->addWidget(view);
    // Each sheet remembers the id it was opened for. If sheet A finishes after B has taken its
    // place, A's id differs from the one in m_attachment and B stays open.
    const QUuid shown = m_attachment->id;
    auto closeThis = [this, shown] {
        if (m_attachment && m_attachment->id == shown) {
            closeAttachment();
        }
    };
    connect(view, &AttachmentSheetView::closeRequested, this, closeThis);
    connect(dialog, &QDialog::finished, this, closeThis);
    m_sheet = dialog;
    // open() returns at once, so the outcome arrives only through the connections made above.
    dialog->open();
}

void ChatScreen::openRequestedLiveChat(const QString& liveChatId)
{
    if (liveChatId.isEmpty()) {
        return;
    }
    // The focus is set before the refresh starts, so the refresh already runs with it.
    // Lower-casing makes AB12 and ab12 the same focus.
    m_store.setLiveChatFocus(liveChatId.toLower());
    ChatStore* store = &m_store;
    runWithClient([store](PlatformAPIClient api) { return store->refreshLiveChat(api); });
}

// ---- Start-up ------------------------------------------------------------------------------

void ChatScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One still ending after a hide (a reply in flight) does not count: it stops at its next step.
    if (!m_startUp.isActive()) {
        // The task gets a guarded pointer because it can still be suspended when the screen is
        // destroyed.
        QPointer<ChatScreen> self(this);
        m_startUp.start([self](CancellationToken cancel) { return startUp(self, cancel); });
    }
}

void ChatScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window keeps its chat going; a hidden screen or window ends it.
    if (!event->spontaneous()) {
        // After the cancel the handle no longer counts as active, so the next showEvent starts a
        // fresh task.
        m_startUp.cancel();
    }
}

QCoro::Task<> ChatScreen::startUp(QPointer<ChatScreen> self, CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    // The store and host get guards of their own, because after a suspension they can no longer be
    // reached through self if the screen has gone.
    QPointer<ChatStore> store(&self->m_store);
    QPointer<ChatScreenHost> host(&self->m_host);
    // The hooks stay in the store after the screen goes, so they hold what they use.
    std::shared_ptr<ChatNotifications> notifications = self->m_notifications;
    if (notifications) {
        store->onPhishVerdict = [notifications](const PlatformPhishVerdict& verdict) {
            PhishCheckCard::notifyVerdict(*notifications, verdict.level, verdict.nextSteps);
        };
        store->onCallAsked = [notifications](const PlatformLiveChatCall& call) {
            ChatCallCard::notifyCallAsked(*notifications, call);
        };
    }
    const std::optional<Me> me = host->me();
    // Without a signed-in Me the switch is off. It is read once per start-up, so a later change
    // reaches the store only when the screen is next shown after a hide.
    store->logCollectionEnabled = me && me->logCollectionEnabled == true;
    store->logBundleSharer = PlatformChatLogBundles::standard(
        host->makeClient(), host->agentRecipeLogs(), host->defaults());

    // The store may open a conversation by itself only until the list has loaded once.
    const bool selectFirst = !store->hasLoaded();
    co_await store->refreshConversations(host->makeClient(), selectFirst);
    // Any of the three may have gone during the await, and the watches below use store and host,
    // so this check has to stay directly after it.
    if (!self || !store || !host || cancel.isCancelled()) {
        co_return;
    }
    // A QCoro task starts running when it is called, so the live-chat watch is already under way
    // while the connectivity watch is awaited. Awaiting it here would hold back the connectivity
    // watch until it ended.
    QCoro::Task<> liveWatch = store->watchLiveChat(host->makeClient(), cancel);
    co_await store->watchConnectivity(host->makeClient(), cancel);
    // Keeps the start-up task unfinished until both watches have ended; they share the same cancel
    // token.
    co_await liveWatch;
}

void ChatScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
}

} // namespace olvane
