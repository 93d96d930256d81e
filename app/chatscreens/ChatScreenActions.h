// ChatScreenActions: the rules behind the chat screen's controls that need no widget: when the
// transcript scrolls, the close confirmation, the composer's submission, the walkthrough's
// outcomes and re-check write-back, the cancel hook, and tasks that outlive their view.
#pragma once

#include "app/diagnostics/engine/TroubleshootFlow.h"
#include "app/platform/ChatRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace olvane {

class ChatStore;

// ---- Transcript scrolling ------------------------------------------------------------------

enum class TranscriptScroll { none, animated, instant };

/// What the scroll rules watch in the store.
struct TranscriptSnapshot
{
    qsizetype messageCount = 0;
    std::optional<QString> selectedSessionId;
    /// None while there is no walkthrough.
    std::optional<QString> walkthroughNodeId;
    bool ratingAsking = false;

    static TranscriptSnapshot of(const ChatStore& store);
};

/// Decides, change by change, how the transcript scrolls to its end: a new selection jumps at
/// once; a new message count, a new walkthrough step and a rating prompt that starts asking
/// scroll with animation. The first snapshot (what is there when the transcript is first
/// shown) never scrolls.
class TranscriptScrollRules
{
public:
    TranscriptScroll observe(const TranscriptSnapshot& now);

private:
    std::optional<TranscriptSnapshot> m_last;
};

/// Follows a snapshot source (the chat store's, or a test's) and announces each scroll.
class TranscriptScroller : public QObject
{
    Q_OBJECT

public:
    explicit TranscriptScroller(std::function<TranscriptSnapshot()> snapshot,
                                QObject* parent = nullptr);
    /// Follows the store's selection, transcript, walkthrough and rating signals.
    static TranscriptScroller* following(ChatStore& store, QObject* parent);

    /// Reads the source again; the first call only records what is shown.
    void refresh();

Q_SIGNALS:
    void scrollToBottom(bool animated);

private:
    std::function<TranscriptSnapshot()> m_snapshot;
    TranscriptScrollRules m_rules;
};

// ---- Conversations -------------------------------------------------------------------------

/// Whether a listed conversation may be closed: never once closed; yes with an open live chat;
/// otherwise as the record says.
bool canClose(const PlatformConversation& conversation);

/// The two-step close: a request only records the session; the destructive button reads it at
/// the moment of the click; any other dismissal closes nothing.
class CloseConfirmation
{
public:
    void request(const QString& sessionId) { m_closingSessionId = sessionId; }
    bool isPresented() const { return m_closingSessionId.has_value(); }
    const std::optional<QString>& closingSessionId() const { return m_closingSessionId; }
    /// The session to close, if one was recorded; the confirmation is over either way.
    std::optional<QString> confirm();
    void dismiss() { m_closingSessionId.reset(); }

private:
    std::optional<QString> m_closingSessionId;
};

// ---- Composer ------------------------------------------------------------------------------

/// The composer may submit: text that is not all white space, no send under way, and a chat
/// that can send.
bool composerCanSubmit(const QString& text, bool isSending, bool canSend);
/// When the composer can submit: empties `messageText` at once and returns the untrimmed text
/// to send; otherwise leaves it and returns nothing.
std::optional<QString> takeComposerText(QString& messageText, bool isSending, bool canSend);

// ---- Walkthrough ---------------------------------------------------------------------------

enum class WalkthroughOutcome { resolved, contactIT };

/// Writes the outcome into the held walk in one change (node and cleared re-check); nothing
/// without a walk.
void applyWalkthroughOutcome(std::optional<TroubleshootFlow>& walk, WalkthroughOutcome outcome);

/// What a finished re-check stores: the update applied to the walk held now, but only while it
/// still stands on the node the re-check started from. A walk that moved meanwhile (the person
/// said "That fixed it" or "Contact IT", or it was cleared) keeps its outcome and the result is
/// dropped (nothing returned).
std::optional<TroubleshootFlow>
recheckWriteBack(const QString& startedOnNode, const std::optional<TroubleshootFlow>& current,
                 const std::function<void(TroubleshootFlow&, const DiagnosticsResult*)>& update,
                 const std::optional<DiagnosticsResult>& result);

/// "Send results to IT" is offered only outside local mode, for a selected offline conversation
/// that still exists (`summarySent` present) and whose summary has not been sent.
bool walkthroughCanSendToIT(bool isLocalMode, bool hasSelectedOffline,
                            std::optional<bool> summarySent);
bool walkthroughCanSendToIT(const ChatStore& store);

// ---- Attachment sheet and composer focus ---------------------------------------------------

/// The payload shown in the attachment sheet; a new id each time, so showing the same payload
/// twice presents the sheet anew.
struct AttachmentSheet
{
    QUuid id;
    QString payload;

    static AttachmentSheet showing(QString payload) { return {QUuid::createUuid(), payload}; }
    friend bool operator==(const AttachmentSheet&, const AttachmentSheet&) = default;
};

/// The composer takes the focus back when a send ends (sending turns from true to false).
class ComposerRefocus
{
public:
    /// True when the composer should take the focus now.
    bool observe(bool isSending) { return std::exchange(m_wasSending, isSending) && !isSending; }

private:
    bool m_wasSending = false;
};

// ---- Cancel hook and screen tasks ----------------------------------------------------------

/// Runs the store's cancel handle once, if set, and clears it either way.
void runCancelHook(std::function<void()>& cancelHandle);

/// Starts a main-thread task for a control. `work` holds copies of what the control read at the
/// click; `writeBack`, when given, runs only if `view` still exists when the work ends.
void startScreenTask(QObject* view, std::function<QCoro::Task<>()> work,
                     std::function<void()> writeBack = {});

} // namespace olvane
