// ChatTranscriptView: the scrolling column of a conversation's messages, built lazily and kept
// by message id, with room for the pane's own widgets under a message and after the last one.
#pragma once

#include "app/chat/ChatModel.h"
#include "app/chatscreens/ChatMessageView.h"
#include "app/chatscreens/InlineMarkdown.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

namespace olvane {

class ChatStore;

/// The transcript of the chat pane.
///
/// Column: at most kMaxColumnWidth wide, centred, padded 20 left and right and 16 at the top.
/// Its items, in order:
///   - the placeholder, when one is set and not hidden (the loading spinner or the empty
///     state), in place of the messages; otherwise one row per message, each a ChatMessageView
///     with 12 under it, then the message's accessory if it has one (indented 36, 12 under it);
///   - the trailing widgets in the order added (rating card, typing indicator, ...); hidden ones
///     take no room;
///   - the 1-point "bottom" anchor, which scrollToBottom() brings into view.
///
/// Rows are keyed by message id. A message view is built only when its row comes near the
/// visible area and is dropped again far from it (an opened "what we checked" section stays
/// open); the message's parsed text is kept with its row and read again only when its text
/// changes. Changing one message, adding one, a progress tick (canRunSuggestion set to the same
/// value) or messages set again unchanged rebuilds and re-reads no other row.
///
/// Feeding it: either follow(store), which keeps rows, canRunSuggestion and the walkthrough's
/// message in step with a ChatStore; or setMessages() (diffs by id) and the per-message calls.
/// The pane's own widgets (call it with widgets it made; the transcript takes ownership):
///   - setAccessory(id, widget): under the message with that id (walkthrough card, offline offer
///     buttons); null removes it (deleted once back in the event loop, so a press inside it may
///     remove it); takeAccessory() hands it back instead;
///   - addTrailingWidget(widget): after the messages, in the order added; show or hide the
///     widget itself to add or remove it from the column;
///   - setPlaceholder(widget): shown instead of the messages while set and not hidden.
/// Each is given the row's full width (the message indent aside) and its own height for that
/// width; margins such as the rating card's or the typing indicator's belong to the widget. A
/// widget hidden before it is handed over stays out until shown. These widgets may change their
/// size hints at any time; the column follows.
///
/// Scrolling (for TranscriptScroller): isAtBottom(), scrollToBottom(animated),
/// scrollToMessage(id, animated). The first showing does not scroll by itself.
class ChatTranscriptView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kMaxColumnWidth = 680;
    static constexpr int kSidePadding = 20;
    static constexpr int kTopPadding = 16;
    static constexpr int kRowGap = 12;
    static constexpr int kAccessoryIndent = 36;

    /// Construction and text-reading counts, for tests and measurements.
    struct Counters
    {
        int viewsBuilt = 0;
        int textsParsed = 0;
        /// Rows given a new position by layouts: a change far below the shown rows, or none at
        /// all, places only the rows from the first changed one on.
        qint64 rowsPlaced = 0;
    };

    explicit ChatTranscriptView(std::shared_ptr<const FindingCatalogue> catalogue,
                                QWidget* parent = nullptr);
    ~ChatTranscriptView() override;

    // ---- Feeding ----------------------------------------------------------------------------

    /// Keeps the rows in step with the store's transcript signals, and canRunSuggestion
    /// (a platform conversation selected, not sending, not in local mode) and the walkthrough's
    /// message with its selection, status, local-mode and walkthrough signals. The store must
    /// outlive this view or be followed no longer (follow another, or destroy the view).
    void follow(const ChatStore& store);

    /// Shows these messages in this order. Rows are matched by id: a row whose message is
    /// unchanged keeps its view; a changed one is rebuilt (and its text read again only if the
    /// text changed); rows of messages no longer listed go, with their accessories.
    void setMessages(const QList<ChatMessage>& messages);
    /// The same for one message: inserted at `index` (clamped), changed in place (unknown ids
    /// are ignored), or removed.
    void insertMessage(qsizetype index, const ChatMessage& message);
    void updateMessage(const ChatMessage& message);
    void removeMessage(const QUuid& id);

    /// The ids in the order shown.
    QList<QUuid> messageIds() const;
    qsizetype messageCount() const { return static_cast<qsizetype>(m_rows.size()); }

    /// Whether "Run checks and share" is enabled in every row.
    void setCanRunSuggestion(bool can);
    bool canRunSuggestion() const { return m_canRun; }
    /// The message that has a walkthrough under it (its "what we checked" is left out).
    void setWalkthroughMessageId(const std::optional<QUuid>& id);
    /// The reader's avatar on their own messages.
    void setViewer(const ChatViewer& viewer);

    // ---- The pane's widgets ------------------------------------------------------------------

    void setAccessory(const QUuid& messageId, QWidget* widget);
    /// Gives the accessory back to the caller (unparented), or null.
    QWidget* takeAccessory(const QUuid& messageId);
    QWidget* accessory(const QUuid& messageId) const;
    void addTrailingWidget(QWidget* widget);
    void setPlaceholder(QWidget* widget);
    QWidget* placeholder() const { return m_placeholder; }

    // ---- Rows as shown -----------------------------------------------------------------------

    /// The message's view while it is built (near the visible area), else null.
    ChatMessageView* messageView(const QUuid& id) const;
    /// Builds the row now if it is not, for callers that must reach its controls.
    ChatMessageView* ensureMessageView(const QUuid& id);
    /// The row's rectangle in the scrolled area's coordinates (estimated until it has been
    /// built); compare with the vertical scroll bar's value.
    QRect rowRect(const QUuid& id) const;
    /// The whole column's height.
    int contentHeight() const { return m_contentHeight; }
    /// Where the column's top stands in the scrolled area (0 unless rows above the visible
    /// ones changed height since the top was last near).
    int columnTop() const { return m_origin; }
    const Counters& counters() const { return m_counters; }

    // ---- Scrolling --------------------------------------------------------------------------

    /// The bottom anchor is visible.
    bool isAtBottom() const;
    /// Animated scrolls take 250 ms.
    void scrollToBottom(bool animated);
    void scrollToMessage(const QUuid& id, bool animated);

    /// Links pressed in bubbles (https and mailto only) are opened with the desktop's handler
    /// unless a handler is set here.
    void setLinkHandler(std::function<void(const QUrl&)> handler)
    {
        m_linkHandler = std::move(handler);
    }

Q_SIGNALS:
    /// A message's attachment chip was pressed (onShowAttachment).
    void showAttachmentRequested(const QString& payload);
    /// A message's "Run checks and share" was pressed (onRunSuggestion).
    void runSuggestionRequested(const QList<ModuleID>& modules);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Row
    {
        ChatMessage message;
        /// Read on first build; null until then, and again after the text changes.
        std::shared_ptr<const InlineText> text;
        int viewHeight = 0;
        bool measured = false;
        /// From the column's top (the canvas's is m_origin + y). Never decreasing down the
        /// rows, also where they wait to be placed again (their last place, or their
        /// neighbour's), so that a row can be found by position.
        int y = 0;
        /// The row's height with its accessory and gaps: where the next row starts.
        int span = 0;
        QPointer<ChatMessageView> view;
        QPointer<QWidget> accessory;
        bool checkedExpanded = false;
    };

    class Canvas;

    Row* row(const QUuid& id) const;
    qsizetype indexOf(const QUuid& id) const;
    std::unique_ptr<Row> makeRow(const ChatMessage& message);
    /// False when the message shows as before.
    bool changeRow(Row& row, const ChatMessage& message);
    /// Hides the widget now and deletes it once control is back in the event loop.
    void retire(QWidget* widget);
    void dropView(Row& row);
    void dropRow(std::unique_ptr<Row>& row);
    /// The row's height, or its accessory, may have changed: it and the rows after it are
    /// placed again at the next layout.
    void markChanged(const Row* row);
    void markChangedFrom(qsizetype index);
    void setRowAccessory(Row& row, QWidget* widget);
    ChatMessageView* build(Row& row);
    int estimateHeight(const ChatMessage& message) const;
    int rowWidth() const;
    int columnLeft() const;
    int heightOf(QWidget* widget, int width) const;
    bool placeholderShown() const;
    void adopt(QWidget* widget);
    /// Positions every item and sizes the column; keeps the first visible row where it was
    /// unless the view is held at the bottom.
    void relayout();
    /// Builds the rows near the visible area and drops the far ones.
    void fillVisible();
    /// Where rows have views: from half a page above the visible area to half a page under it,
    /// from the column's top.
    std::pair<int, int> nearRange() const;
    void scheduleRelayout();
    void scrollTo(int value, bool animated);
    void linkPressed(const QUrl& url);

    std::shared_ptr<const FindingCatalogue> m_catalogue;
    Canvas* m_canvas;
    std::vector<std::unique_ptr<Row>> m_rows;
    QHash<QUuid, Row*> m_byId;
    /// Rows placed since the last change start at this index.
    qsizetype m_changedFrom = 0;
    /// Where the rows end, from the column's top.
    int m_rowsEnd = kTopPadding;
    bool m_placeholderLaidOut = false;
    /// The rows that have a view, and those with an accessory: the only ones a layout moves
    /// when the column's top moves.
    std::vector<Row*> m_built;
    std::vector<Row*> m_withAccessory;
    QList<QPointer<QWidget>> m_trailing;
    QPointer<QWidget> m_placeholder;
    QWidget* m_anchor;
    bool m_canRun = false;
    std::optional<QUuid> m_walkthroughId;
    ChatViewer m_viewer;
    int m_contentHeight = 0;
    /// Where the column's top stands in the canvas (see relayout).
    int m_origin = 0;
    /// The next layout starts the column at the canvas's top again.
    bool m_rebase = false;
    int m_laidOutWidth = -1;
    bool m_relayoutPending = false;
    bool m_inLayout = false;
    /// Set by scrollToBottom: later growth keeps the bottom in view until the person scrolls.
    bool m_holdBottom = false;
    QVariantAnimation* m_animation;
    Counters m_counters;
    std::function<void(const QUrl&)> m_linkHandler;
    QList<QMetaObject::Connection> m_storeConnections;
};

} // namespace olvane
