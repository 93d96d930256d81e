// ChatTranscriptView: rows positioned by hand on one canvas, so that adding a message or
// changing one costs one row's layout whatever the length of the conversation.
#include "app/chatscreens/ChatTranscriptView.h"

#include "app/chat/ChatStore.h"
#include "app/chatscreens/WhatWeCheckedView.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNScrollBars.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace olvane {

namespace {

// Decides whether a row must be rebuilt. A difference in a field not compared here counts as no
// change, so a field that a row starts to show has to be added, or its updates will not appear.
bool sameShownMessage(const ChatMessage& a, const ChatMessage& b)
{
    return a.id == b.id && a.source == b.source && a.text == b.text && a.at == b.at &&
           a.sentPayload == b.sentPayload && a.suggestedModules == b.suggestedModules &&
           a.notSent == b.notSent && a.asKestrel == b.asKestrel && a.phishCheck == b.phishCheck &&
           a.localResult == b.localResult;
}

} // namespace

/// The column's surface: tells the transcript when a child's size hint changed.
class ChatTranscriptView::Canvas final : public QWidget
{
public:
    Canvas(ChatTranscriptView* owner)
        : m_owner(owner)
    {
        // Growing at the bottom (a new message) paints only the new strip, not all that shows.
        setAttribute(Qt::WA_StaticContents);
    }

protected:
    bool event(QEvent* event) override
    {
        // The request reaches the parent without naming the child that changed, so every built row
        // is marked for measuring again and the next layout starts at the topmost of them.
        if (event->type() == QEvent::LayoutRequest) {
            // Only a row with a widget can have changed its size.
            for (Row* row : m_owner->m_built) {
                row->measured = false;
                m_owner->markChanged(row);
            }
            // Accessories have no measured flag: their height is taken each time their row is
            // placed, so marking the row is enough.
            for (Row* row : m_owner->m_withAccessory) {
                m_owner->markChanged(row);
            }
            m_owner->scheduleRelayout();
        }
        return QWidget::event(event);
    }

private:
    ChatTranscriptView* m_owner;
};

ChatTranscriptView::ChatTranscriptView(std::shared_ptr<const FindingCatalogue> catalogue,
                                       QWidget* parent)
    : QScrollArea(parent)
    , m_catalogue(std::move(catalogue))
    , m_canvas(new Canvas(this))
    , m_anchor(new QWidget(m_canvas))
    , m_animation(new QVariantAnimation(this))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    OVNScrollBars::apply(this);
    // relayout() sizes the canvas itself; a resizable scroll area would impose its own size on it.
    setWidgetResizable(false);
    // Opaque in the pane's colour, so that scrolling moves what is drawn and paints only the
    // strip that comes into view.
    const auto paintGround = [this] {
        for (QWidget* ground : {static_cast<QWidget*>(m_canvas), viewport()}) {
            QPalette colours = ground->palette();
            // The colour is resolved at the moment this runs, which is why the palettes are filled
            // again at each scheme change.
            colours.setColor(QPalette::Window, OVNColor::surface().resolved());
            ground->setPalette(colours);
            ground->setBackgroundRole(QPalette::Window);
            ground->setAutoFillBackground(true);
        }
    };
    paintGround();
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this, paintGround);
    setWidget(m_canvas);
    m_anchor->setObjectName(QStringLiteral("bottom"));
    m_animation->setDuration(250);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The raised flag tells the scroll bar's handler that the view itself is moving the bar,
        // so the step is not taken for the person's scroll. The earlier value is put back rather
        // than false, because relayout() can cause a step through setEndValue while its own flag
        // is up.
        const bool was = m_inLayout;
        m_inLayout = true;
        verticalScrollBar()->setValue(value.toInt());
        m_inLayout = was;
        fillVisible();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // The content may have grown while the animation ran, so a held bottom is set once more
        // from the current maximum.
        if (m_holdBottom) {
            scrollTo(verticalScrollBar()->maximum(), false);
        }
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_inLayout) {
            return;
        }
        // The person scrolled: stop holding the bottom unless they went there.
        if (m_animation->state() != QAbstractAnimation::Running) {
            // Reaching the maximum starts the hold again, and later layouts then follow the end.
            // During an animation the hold stays as it was, since the bar is between two places.
            m_holdBottom = value >= verticalScrollBar()->maximum();
        }
        fillVisible();
    });
    relayout();
}

ChatTranscriptView::~ChatTranscriptView()
{
    // QObject would cut these connections too, but only in the base destructor, after the rows and
    // lists the handlers use are gone.
    for (const auto& connection : m_storeConnections) {
        disconnect(connection);
    }
}

// ---- Feeding -------------------------------------------------------------------------------

void ChatTranscriptView::follow(const ChatStore& store)
{
    for (const auto& connection : m_storeConnections) {
        disconnect(connection);
    }
    m_storeConnections.clear();
    const ChatStore* source = &store;
    // One handler serves four signals: it reads the store's present state afresh, and both setters
    // return early when nothing changed, so a surplus signal costs little.
    const auto inputs = [this, source] {
        setCanRunSuggestion(source->selectedSessionId().has_value() && !source->isSending() &&
                            !source->localMode().has_value());
        setWalkthroughMessageId(source->walkthroughMessageId());
    };
    m_storeConnections = {
        connect(source, &ChatStore::messagesReset, this,
                [this, source] { setMessages(source->messages()); }),
        connect(source, &ChatStore::messageInserted, this,
                [this, source](qsizetype index, const QUuid& id) {
                    // The signal carries only the id, so the message is looked up when it arrives;
                    // an id the store does not find adds no row.
                    if (const ChatMessage* message = source->message(id)) {
                        insertMessage(index, *message);
                    }
                }),
        connect(source, &ChatStore::messageUpdated, this,
                [this, source](const QUuid& id) {
                    if (const ChatMessage* message = source->message(id)) {
                        updateMessage(*message);
                    }
                }),
        connect(source, &ChatStore::messageRemoved, this, &ChatTranscriptView::removeMessage),
        connect(source, &ChatStore::selectionChanged, this, inputs),
        connect(source, &ChatStore::statusChanged, this, inputs),
        connect(source, &ChatStore::localModeChanged, this, inputs),
        connect(source, &ChatStore::walkthroughChanged, this, inputs),
        connect(source, &QObject::destroyed, this,
                [this] {
                    // The handlers hold a plain pointer to the store, so none may stay connected
                    // after it. The rows remain as they were last shown.
                    for (const auto& connection : m_storeConnections) {
                        disconnect(connection);
                    }
                    m_storeConnections.clear();
                }),
    };
    // Runs before the rows are made: build() hands both values to each new view, and the height
    // estimate looks at the walkthrough's message.
    inputs();
    setMessages(store.messages());
}

std::unique_ptr<ChatTranscriptView::Row> ChatTranscriptView::makeRow(const ChatMessage& message)
{
    // A new row has no widget, only an estimated height. fillVisible() builds its view when the
    // row comes near, which keeps long conversations cheap.
    auto row = std::make_unique<Row>();
    row->message = message;
    row->viewHeight = estimateHeight(message);
    return row;
}

bool ChatTranscriptView::changeRow(Row& row, const ChatMessage& message)
{
    if (sameShownMessage(row.message, message)) {
        return false;
    }
    // The parsed text is kept when other fields changed. If only notSent differs, the view is
    // built again but the text is not parsed again.
    if (row.message.text != message.text || row.message.source != message.source) {
        row.text.reset();
    }
    row.message = message;
    // The view is dropped rather than updated, and the old height goes with it, as it belonged to
    // the old content. The caller must mark the row and lay out again.
    dropView(row);
    row.viewHeight = estimateHeight(message);
    return true;
}

void ChatTranscriptView::setMessages(const QList<ChatMessage>& messages)
{
    std::vector<std::unique_ptr<Row>> next;
    next.reserve(messages.size());
    QHash<QUuid, Row*> byId;
    byId.reserve(messages.size());
    // Points at the owning slots in m_rows. Moving a row out leaves its slot null, which is how
    // the rows left over are told apart below; m_rows must not be resized until then. The rows
    // themselves keep their addresses, so m_built and m_withAccessory stay valid.
    QHash<QUuid, std::unique_ptr<Row>*> old;
    old.reserve(static_cast<qsizetype>(m_rows.size()));
    std::vector<const Row*> before;
    before.reserve(m_rows.size());
    for (auto& row : m_rows) {
        old.insert(row->message.id, &row);
        before.push_back(row.get());
    }
    // Rows before the first one that moved, came or changed keep their places.
    size_t firstChanged = std::min(before.size(), static_cast<size_t>(messages.size()));
    for (const ChatMessage& message : messages) {
        if (byId.contains(message.id)) {
            continue; // one row per id
        }
        const size_t index = next.size();
        std::unique_ptr<Row> row;
        if (auto found = old.find(message.id); found != old.end() && **found) {
            row = std::move(**found);
            if (changeRow(*row, message)) {
                firstChanged = std::min(firstChanged, index);
            }
        } else {
            row = makeRow(message);
        }
        // Finds the first place whose row differs from before. With A B C shown and A C D coming
        // in, A matches at 0, C stands at 1 where B was, so firstChanged becomes 1 and A is not
        // placed again.
        if (index >= before.size() || before[index] != row.get()) {
            firstChanged = std::min(firstChanged, index);
        }
        byId.insert(message.id, row.get());
        next.push_back(std::move(row));
    }
    // What is still in its slot was not in the new list. Without dropRow() its widgets would stay
    // on the canvas and m_built would keep a pointer to a freed row.
    for (auto& row : m_rows) {
        if (row) {
            dropRow(row);
        }
    }
    firstChanged = std::min(firstChanged, next.size());
    // The searches by y need values that never fall along the list, but rows that moved still
    // carry their old ones. Two rows at 500 and 120 become 500 and 500 until the layout places
    // them.
    for (size_t i = std::max<size_t>(firstChanged, 1); i < next.size(); ++i) {
        next[i]->y = std::max(next[i]->y, next[i - 1]->y);
    }
    m_rows = std::move(next);
    m_byId = std::move(byId);
    markChangedFrom(static_cast<qsizetype>(firstChanged));
    relayout();
    fillVisible();
}

void ChatTranscriptView::insertMessage(qsizetype index, const ChatMessage& message)
{
    // An id that is already shown is changed where it stands and the index is ignored, which keeps
    // one row per id.
    if (Row* existing = row(message.id)) {
        if (changeRow(*existing, message)) {
            markChanged(existing);
        }
    } else {
        index = std::clamp<qsizetype>(index, 0, static_cast<qsizetype>(m_rows.size()));
        auto made = makeRow(message);
        // Where the rows after it stand until it is placed.
        if (index < static_cast<qsizetype>(m_rows.size())) {
            made->y = m_rows[index]->y;
        } else if (!m_rows.empty()) {
            made->y = m_rows.back()->y + m_rows.back()->span;
        }
        m_byId.insert(message.id, made.get());
        // The row lives on the heap, so this reference and the pointer in m_byId outlast both the
        // move and the growth of m_rows.
        Row& added = *made;
        m_rows.insert(m_rows.begin() + index, std::move(made));
        markChangedFrom(index);
        // A row arriving in view is built before the layout, so that it is placed at its own
        // height at once: moving to the new bottom is then one scroll of what shows.
        const auto [top, bottom] = nearRange();
        if (!placeholderShown() && added.y >= top && added.y <= bottom) {
            build(added);
        }
    }
    relayout();
    fillVisible();
}

void ChatTranscriptView::updateMessage(const ChatMessage& message)
{
    Row* existing = row(message.id);
    if (!existing || sameShownMessage(existing->message, message)) {
        return;
    }
    changeRow(*existing, message);
    markChanged(existing);
    relayout();
    fillVisible();
}

void ChatTranscriptView::removeMessage(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0) {
        return;
    }
    m_byId.remove(id);
    markChangedFrom(index);
    // dropRow() leaves a null slot, and the searches by y read through every slot they meet, so
    // the slot is erased before the next layout.
    dropRow(m_rows[index]);
    m_rows.erase(m_rows.begin() + index);
    relayout();
    fillVisible();
}

QList<QUuid> ChatTranscriptView::messageIds() const
{
    QList<QUuid> ids;
    ids.reserve(static_cast<qsizetype>(m_rows.size()));
    for (const auto& row : m_rows) {
        ids.append(row->message.id);
    }
    return ids;
}

void ChatTranscriptView::setCanRunSuggestion(bool can)
{
    if (m_canRun == can) {
        return;
    }
    m_canRun = can;
    // Rows without a view need no word now; build() gives them m_canRun later.
    for (const auto& row : m_rows) {
        if (row->view) {
            row->view->setCanRunSuggestion(can);
        }
    }
}

void ChatTranscriptView::setWalkthroughMessageId(const std::optional<QUuid>& id)
{
    if (m_walkthroughId == id) {
        return;
    }
    const std::optional<QUuid> before = std::exchange(m_walkthroughId, id);
    // Only the row that had the walkthrough and the one that gets it can change. m_walkthroughId
    // already holds the new id, so the comparison gives false for the first and true for the
    // second.
    for (const auto& changed : {before, id}) {
        if (!changed) {
            continue;
        }
        if (Row* affected = row(*changed); affected && affected->view) {
            affected->view->setHasWalkthrough(m_walkthroughId == affected->message.id);
        }
    }
}

void ChatTranscriptView::setViewer(const ChatViewer& viewer)
{
    if (m_viewer == viewer) {
        return;
    }
    m_viewer = viewer;
    // Walks a copy, because dropView() erases from m_built. The viewer is handed over in build(),
    // so employee rows get a fresh view to take the new one.
    for (Row* row : std::vector<Row*>(m_built)) {
        if (row->view && row->view->layoutKind() == ChatMessageView::Layout::employee) {
            dropView(*row);
        }
    }
    fillVisible();
}

// ---- The pane's widgets --------------------------------------------------------------------

void ChatTranscriptView::adopt(QWidget* widget)
{
    // Shown unless the pane hid it on purpose; taking a new parent would hide it either way.
    const bool shown =
        !widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
    widget->setParent(m_canvas);
    // Lets eventFilter() see the widget's own show, hide and size changes, each of which alters
    // the column's height.
    widget->installEventFilter(this);
    widget->setVisible(shown);
}

void ChatTranscriptView::setAccessory(const QUuid& messageId, QWidget* widget)
{
    Row* target = row(messageId);
    if (!target) {
        // The transcript owns the widget from this call on, so one whose message is not shown is
        // deleted and not handed back.
        retire(widget);
        return;
    }
    if (target->accessory == widget) {
        return;
    }
    retire(target->accessory);
    setRowAccessory(*target, widget);
    if (widget) {
        adopt(widget);
    }
    relayout();
    fillVisible();
}

QWidget* ChatTranscriptView::takeAccessory(const QUuid& messageId)
{
    Row* target = row(messageId);
    if (!target || !target->accessory) {
        return nullptr;
    }
    QWidget* widget = target->accessory;
    setRowAccessory(*target, nullptr);
    // The filter goes first, so that hiding the widget does not ask for another layout. Unlike
    // retire(), this deletes nothing: the caller gets a hidden widget without a parent and owns
    // it.
    widget->removeEventFilter(this);
    widget->hide();
    widget->setParent(nullptr);
    relayout();
    fillVisible();
    return widget;
}

QWidget* ChatTranscriptView::accessory(const QUuid& messageId) const
{
    Row* target = row(messageId);
    return target ? target->accessory.data() : nullptr;
}

void ChatTranscriptView::addTrailingWidget(QWidget* widget)
{
    if (!widget) {
        return;
    }
    m_trailing.append(widget);
    adopt(widget);
    relayout();
}

void ChatTranscriptView::setPlaceholder(QWidget* widget)
{
    if (m_placeholder == widget) {
        return;
    }
    retire(m_placeholder);
    m_placeholder = widget;
    if (widget) {
        adopt(widget);
    }
    // When a placeholder goes, this layout gives the rows their heights back, and fillVisible()
    // then builds the views that were dropped while it covered them.
    relayout();
    fillVisible();
}

bool ChatTranscriptView::placeholderShown() const
{
    // isHidden() tells whether the widget itself was hidden, so the answer also holds before the
    // window is first shown; isVisible() would be false then.
    return m_placeholder && !m_placeholder->isHidden();
}

bool ChatTranscriptView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::LayoutRequest:
        // An accessory, the placeholder or a trailing widget: the last two are placed at every
        // layout anyway.
        for (Row* row : m_withAccessory) {
            markChanged(row);
        }
        scheduleRelayout();
        break;
    default:
        break;
    }
    // The events are only observed here; the watched widget still receives them.
    return QScrollArea::eventFilter(watched, event);
}

// ---- Rows ----------------------------------------------------------------------------------

ChatTranscriptView::Row* ChatTranscriptView::row(const QUuid& id) const
{
    return m_byId.value(id, nullptr);
}

qsizetype ChatTranscriptView::indexOf(const QUuid& id) const
{
    // Most changes concern the newest messages: search from the end.
    for (qsizetype i = static_cast<qsizetype>(m_rows.size()) - 1; i >= 0; --i) {
        if (m_rows[i]->message.id == id) {
            return i;
        }
    }
    return -1;
}

ChatMessageView* ChatTranscriptView::messageView(const QUuid& id) const
{
    Row* target = row(id);
    return target ? target->view.data() : nullptr;
}

ChatMessageView* ChatTranscriptView::ensureMessageView(const QUuid& id)
{
    Row* target = row(id);
    if (!target) {
        return nullptr;
    }
    // Builds even a row far out of view, which a later fillVisible() may drop again, so the
    // pointer is not for keeping. While a placeholder is shown the layout drops the view at once,
    // and null comes back for a known id too.
    if (!target->view) {
        build(*target);
        relayout();
    }
    return target->view;
}

QRect ChatTranscriptView::rowRect(const QUuid& id) const
{
    Row* target = row(id);
    if (!target) {
        return {};
    }
    // In canvas coordinates. The height is the message's alone, without gap or accessory, and
    // remains an estimate until the view has been measured.
    return {columnLeft(), m_origin + target->y, rowWidth(), target->viewHeight};
}

// Makes the row's widget and marks the row, but outside a layout leaves the view hidden at a
// provisional place; the caller must run relayout() to measure, place and show it.
ChatMessageView* ChatTranscriptView::build(Row& row)
{
    // Parsed once and kept in the row, so a row that scrolls away and comes back costs a new
    // widget but no new parse.
    if (!row.text && ChatMessageView::layoutOf(row.message) != ChatMessageView::Layout::system) {
        row.text = ChatMessageView::bubbleTextOf(row.message);
        ++m_counters.textsParsed;
    }
    auto* view = new ChatMessageView(row.message, m_canRun, m_walkthroughId == row.message.id,
                                     m_viewer, m_catalogue, row.text, m_canvas);
    ++m_counters.viewsBuilt;
    // Opened again before the row is measured, so that its height includes the open part.
    if (row.checkedExpanded && view->whatWeChecked()) {
        view->whatWeChecked()->setExpanded(true);
    }
    connect(view, &ChatMessageView::showAttachmentRequested, this,
            &ChatTranscriptView::showAttachmentRequested);
    connect(view, &ChatMessageView::runSuggestionRequested, this,
            &ChatTranscriptView::runSuggestionRequested);
    connect(view, &ChatMessageView::linkActivated, this, &ChatTranscriptView::linkPressed);
    row.view = view;
    row.measured = false;
    m_built.push_back(&row);
    markChanged(&row);
    view->setGeometry(columnLeft(), m_origin + row.y, rowWidth(), row.viewHeight);
    // Measured as it will show; shown by the next layout, once the scroll it may cause is done.
    view->ensurePolished();
    if (m_inLayout) {
        view->show();
    }
    return view;
}

void ChatTranscriptView::retire(QWidget* widget)
{
    if (!widget) {
        return;
    }
    // A change may come from a press inside the widget itself (a button whose store operation
    // updates its message at once), so it goes only once that press has returned.
    widget->removeEventFilter(this);
    widget->hide();
    // The widget lives until the event loop deletes it; from here on none of its signals reaches
    // the transcript.
    widget->disconnect(this);
    widget->deleteLater();
}

void ChatTranscriptView::dropView(Row& row)
{
    if (!row.view) {
        return;
    }
    if (WhatWeCheckedView* checked = row.view->whatWeChecked()) {
        row.checkedExpanded = checked->isExpanded();
    }
    // viewHeight stays as it was, so the column does not move when a far row gives its widget
    // back.
    retire(row.view);
    row.view = nullptr;
    row.measured = false;
    // Erases from m_built, so a loop over m_built that drops views has to walk a copy.
    m_built.erase(std::remove(m_built.begin(), m_built.end(), &row), m_built.end());
}

void ChatTranscriptView::dropRow(std::unique_ptr<Row>& row)
{
    dropView(*row);
    retire(row->accessory);
    // The caller places the rows again from this one's place on.
    m_withAccessory.erase(std::remove(m_withAccessory.begin(), m_withAccessory.end(), row.get()),
                          m_withAccessory.end());
    row.reset();
}

void ChatTranscriptView::setRowAccessory(Row& row, QWidget* widget)
{
    // Compares whether there is a widget before and after: the list changes when a row gains or
    // loses its accessory, and replacing one with another leaves it alone.
    if (!row.accessory != !widget) {
        if (widget) {
            m_withAccessory.push_back(&row);
        } else {
            m_withAccessory.erase(std::remove(m_withAccessory.begin(), m_withAccessory.end(), &row),
                                  m_withAccessory.end());
        }
    }
    row.accessory = widget;
    markChanged(&row);
}

void ChatTranscriptView::markChangedFrom(qsizetype index)
{
    // Rows before m_changedFrom count as placed. Marks can only lower it, so changes at 7 and then
    // at 3 leave 3, and relayout() raises it to the row count once they are placed.
    m_changedFrom = std::min(m_changedFrom, std::max<qsizetype>(index, 0));
}

void ChatTranscriptView::markChanged(const Row* row)
{
    // Placed rows stand in strictly increasing order (every row takes at least its gap), so a
    // placed row is found by its position; one not found waits to be placed anyway.
    const auto placed =
        m_rows.begin() + std::min(m_changedFrom, static_cast<qsizetype>(m_rows.size()));
    const auto found =
        std::lower_bound(m_rows.begin(), placed, row->y,
                         [](const std::unique_ptr<Row>& each, int y) { return each->y < y; });
    // With rows at 0, 100 and 220 and m_changedFrom at 2, the row at 100 is found at index 1 and
    // lowers it to 1. Under a placeholder the rows share one y and the search may miss, but
    // relayout() starts from 0 then and also right after it goes.
    if (found != placed && found->get() == row) {
        markChangedFrom(found - m_rows.begin());
    }
}

int ChatTranscriptView::rowWidth() const
{
    const int viewport = this->viewport()->width();
    // At least 1, because a viewport narrower than the two paddings would give a negative width.
    return std::max(std::min(viewport, kMaxColumnWidth) - 2 * kSidePadding, 1);
}

int ChatTranscriptView::columnLeft() const
{
    const int viewport = this->viewport()->width();
    // Centres the column: a viewport 300 wider than kMaxColumnWidth leaves 150 on each side, and
    // the padding is added to that.
    return std::max((viewport - std::min(viewport, kMaxColumnWidth)) / 2, 0) + kSidePadding;
}

int ChatTranscriptView::heightOf(QWidget* widget, int width) const
{
    // Wrapped content depends on the width it gets, so that question comes first; the size hint
    // serves widgets whose height does not follow their width.
    if (widget->hasHeightForWidth()) {
        return std::max(widget->heightForWidth(width), widget->minimumHeight());
    }
    return std::max(widget->sizeHint().height(), widget->minimumHeight());
}

int ChatTranscriptView::estimateHeight(const ChatMessage& message) const
{
    // A guess from the text's length, used until the row is first built: Arial 13.5 averages
    // about 6.6 points a character and 16 a line.
    const int width = rowWidth();
    const ChatMessageView::Layout layout = ChatMessageView::layoutOf(message);
    const int textWidth =
        std::max(layout == ChatMessageView::Layout::system ? width - 40 : width - 124, 60);
    const double perLine = textWidth / 6.6;
    int lines = 0;
    for (const QStringView line : QStringView(message.text).split(u'\n')) {
        // With a row width of 500, an incoming text has 376 to itself, about 57 characters a line,
        // so 200 characters make 4 lines. An empty line still takes one.
        lines += std::max(1, static_cast<int>(std::ceil(line.size() / perLine)));
    }
    switch (layout) {
    case ChatMessageView::Layout::employee:
        return lines * 16 + 2 * ChatBubble::kPadY + 4 + 13;
    case ChatMessageView::Layout::system:
        return lines * 14 + 8;
    case ChatMessageView::Layout::incoming:
        break;
    }
    // The 4 lines above give 13 + 4 + 64 + 4 + 13, that is 98, plus the bubble's two paddings.
    // Being slightly off does little harm: relayout() takes the real height once the view exists
    // and keeps the anchor row in place.
    int height = 13 + 4 + lines * 16 + 2 * ChatBubble::kPadY + 4 + 13;
    if (!message.suggestedModules.isEmpty()) {
        height += 32;
    }
    if (message.localResult && m_walkthroughId != message.id) {
        height += 30;
    }
    if (message.phishCheck) {
        height += 140;
    }
    return height;
}

// ---- Layout --------------------------------------------------------------------------------

void ChatTranscriptView::scheduleRelayout()
{
    // Size hints tend to change in bursts. The first request posts one event and the others wait
    // for it, so the burst costs one layout.
    if (m_relayoutPending) {
        return;
    }
    m_relayoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool ChatTranscriptView::event(QEvent* event)
{
    if (event->type() == QEvent::User) {
        // Cleared before the layout, so that a change made during it can post a new request.
        m_relayoutPending = false;
        relayout();
        fillVisible();
        return true;
    }
    return QScrollArea::event(event);
}

void ChatTranscriptView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    relayout();
    fillVisible();
}

void ChatTranscriptView::relayout()
{
    // Resizing the canvas, moving the bar and showing views can all call back into this class; the
    // flag turns a nested layout into nothing.
    if (m_inLayout) {
        return;
    }
    m_inLayout = true;
    QScrollBar* bar = verticalScrollBar();
    const int width = rowWidth();
    const int left = columnLeft();
    const int accessoryWidth = std::max(width - kAccessoryIndent, 1);
    const auto count = static_cast<qsizetype>(m_rows.size());
    // A new width can change every wrapped height: built rows are measured again, the others get a
    // new estimate, and placing starts at the first row.
    if (width != m_laidOutWidth) {
        m_laidOutWidth = width;
        for (const auto& row : m_rows) {
            row->measured = false;
            if (!row->view) {
                row->viewHeight = estimateHeight(row->message);
            }
        }
        m_changedFrom = 0;
    }
    const bool showPlaceholder = placeholderShown();
    // Needed both while a placeholder is shown and once after it goes, because the rows were then
    // placed with a span of 0.
    if (showPlaceholder || showPlaceholder != m_placeholderLaidOut) {
        m_changedFrom = 0;
    }
    m_placeholderLaidOut = showPlaceholder;
    if (showPlaceholder) {
        for (Row* row : std::vector<Row*>(m_built)) {
            dropView(*row);
        }
    }

    // The first visible row keeps its place on screen. Rather than moving every row under a row
    // that changed above it (and so repainting all that is shown), the rows above move: the
    // column's top (the origin) goes up or down within the canvas. When it would leave the
    // canvas, or when the person nears the top, everything is laid out again from the canvas's
    // top and the scroll position follows.
    const int scroll = bar->value();
    const int page = std::max(viewport()->height(), 1);
    Row* anchor = nullptr;
    int anchorBefore = 0;
    // At the very top there is no anchor, so growth there simply pushes the rows below it down.
    if (!showPlaceholder && (scroll > 0 || m_origin > 0)) {
        // Finds the last row that starts at or above the scroll position. With rows at 10, 110 and
        // 250 and a position of 130, the search stops at 250 and the step back gives 110.
        auto found = std::upper_bound(
            m_rows.begin(), m_rows.end(), scroll - m_origin,
            [](int value, const std::unique_ptr<Row>& row) { return value < row->y; });
        // Above the first row (in the room over the column) the first row is the anchor.
        if (found != m_rows.begin()) {
            --found;
        }
        if (found != m_rows.end()) {
            anchor = found->get();
            // Read before the loop below gives the rows new positions; the difference tells how
            // far the anchor would have moved.
            anchorBefore = m_origin + anchor->y;
        }
    }

    // Heights, and positions from the column's top, from the first row that changed on: the
    // rows before it stand where they were.
    int placeholderHeight = 0;
    if (showPlaceholder) {
        placeholderHeight = heightOf(m_placeholder, width);
    }
    const qsizetype from = std::min(m_changedFrom, count);
    int y = kTopPadding + placeholderHeight;
    if (from > 0) {
        y = m_rows[from - 1]->y + m_rows[from - 1]->span;
    }
    for (qsizetype i = from; i < count; ++i) {
        Row& row = *m_rows[i];
        row.y = y;
        // Under a placeholder the rows take no room, so the trailing widgets follow directly after
        // it.
        row.span = 0;
        if (showPlaceholder) {
            continue;
        }
        if (row.view && !row.measured) {
            row.viewHeight = heightOf(row.view, width);
            row.measured = true;
        }
        // A span is the view and its gap, then the accessory and its gap if one is shown. The next
        // row starts where it ends.
        row.span = row.viewHeight + kRowGap;
        if (row.accessory && !row.accessory->isHidden()) {
            row.span += heightOf(row.accessory, accessoryWidth) + kRowGap;
        }
        y += row.span;
    }
    m_counters.rowsPlaced += count - from;
    m_changedFrom = count;

    int origin = 0;
    int scrollTo = scroll;
    if (anchor) {
        // If the anchor stood at 400 with the origin at 0 and a row above it shrinks by 30, its y
        // becomes 370 and the origin 30. It is still drawn at 400, and the scroll position does
        // not change.
        origin = anchorBefore - anchor->y;
        const bool nearTop = scroll - origin < page;
        if (origin > 0 && (nearTop || m_rebase)) {
            origin = 0;
        } else if (origin < 0) {
            // Rows above grew past the room left: make room for a few pages more at once.
            origin = nearTop ? 0 : 4 * page;
        }
        // If the row above grows by 30 instead, the origin would be -30. With a page of 300 and a
        // scroll of 405 it becomes 1200, the anchor is drawn at 1630 and the scroll goes to 1635,
        // so it is still cut 5 pixels from its top.
        scrollTo = scroll + (origin + anchor->y - anchorBefore);
    }
    m_rebase = false;
    m_origin = origin;

    // The column's size and the scroll position go first: a scroll keeps the pixels already drawn
    // only while nothing in view waits to be painted, so the widgets that move or appear are
    // placed after it, each painting where it then stands.
    std::vector<int> trailingHeights;
    trailingHeights.reserve(static_cast<size_t>(m_trailing.size()));
    y = origin + kTopPadding + placeholderHeight;
    if (count > 0) {
        y = origin + m_rows.back()->y + m_rows.back()->span;
    }
    const int trailingTop = y;
    for (const auto& widget : m_trailing) {
        // Hidden or deleted widgets count as 0. The heights are kept for the second pass below, so
        // that both passes agree on where each widget stands.
        const int height = widget && !widget->isHidden() ? heightOf(widget, width) : 0;
        trailingHeights.push_back(height);
        y += height;
    }
    const int anchorTop = y;
    y += 1;
    m_contentHeight = y - origin;
    const QSize canvas(viewport()->width(), std::max(y, viewport()->height()));
    if (m_canvas->size() != canvas) {
        m_canvas->resize(canvas);
    }
    // The resize above may have moved the bar's maximum. A held bottom follows it and takes
    // precedence over the anchor row.
    if (m_holdBottom) {
        bar->setValue(bar->maximum());
        if (m_animation->state() == QAbstractAnimation::Running) {
            m_animation->setEndValue(bar->maximum());
        }
    } else if (bar->value() != scrollTo) {
        bar->setValue(scrollTo);
    }

    // Only the rows with widgets have anything to move.
    if (showPlaceholder) {
        m_placeholder->setGeometry(left, origin + kTopPadding, width, placeholderHeight);
    }
    for (Row* row : m_built) {
        const QRect place(left, origin + row->y, width, row->viewHeight);
        if (row->view && row->view->geometry() != place) {
            row->view->setGeometry(place);
        }
    }
    for (Row* row : m_withAccessory) {
        if (!row->accessory) {
            continue;
        }
        if (showPlaceholder) {
            // Shrunk to nothing rather than hidden, so isHidden() still tells what the accessory's
            // owner chose once the placeholder goes.
            row->accessory->setGeometry(left, origin + row->y, 0, 0);
        } else if (!row->accessory->isHidden()) {
            // The accessory's height is read back out of the span instead of being measured again:
            // a view of 100 and an accessory of 40 make 140 and two gaps, and taking off 100 and
            // the gaps leaves 40.
            const QRect place(left + kAccessoryIndent, origin + row->y + row->viewHeight + kRowGap,
                              accessoryWidth, row->span - row->viewHeight - 2 * kRowGap);
            if (row->accessory->geometry() != place) {
                row->accessory->setGeometry(place);
            }
        }
    }
    y = trailingTop;
    for (qsizetype i = 0; i < m_trailing.size(); ++i) {
        QWidget* widget = m_trailing[i];
        if (!widget || widget->isHidden()) {
            continue;
        }
        const QRect place(left, y, width, trailingHeights[static_cast<size_t>(i)]);
        if (widget->geometry() != place) {
            widget->setGeometry(place);
        }
        y += place.height();
    }
    const QRect anchorPlace(left, anchorTop, width, 1);
    if (m_anchor->geometry() != anchorPlace) {
        m_anchor->setGeometry(anchorPlace);
    }
    // Views built since the last layout show once in their places.
    for (Row* row : m_built) {
        if (row->view && row->view->isHidden()) {
            row->view->show();
        }
    }
    m_inLayout = false;
}

std::pair<int, int> ChatTranscriptView::nearRange() const
{
    const int page = std::max(viewport()->height(), 1);
    // Subtracting the origin turns canvas coordinates into the column's own, in which rows keep
    // their y. With a page of 600 and a position of 1000, the range runs from 700 to 1900, half a
    // page beyond each edge.
    const int scroll = verticalScrollBar()->value() - m_origin;
    return {scroll - page / 2, scroll + page + page / 2};
}

void ChatTranscriptView::fillVisible()
{
    // The calls made while the view moves its own bar end here, so whoever raised the flag has to
    // call this again after lowering it.
    if (m_inLayout || placeholderShown()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const int page = std::max(viewport()->height(), 1);
    if (m_origin > 0 && bar->value() - m_origin < page) {
        // Near the top: the column starts at the canvas's top again, before any of the room
        // above it can show.
        relayout();
    }
    // A built row trades its estimate for its real height, and if that is smaller, further rows
    // come into range. The range is therefore read again until a pass builds nothing, with eight
    // passes as the limit.
    for (int pass = 0; pass < 8; ++pass) {
        const auto [top, bottom] = nearRange();
        auto first = std::upper_bound(
            m_rows.begin(), m_rows.end(), top,
            [](int value, const std::unique_ptr<Row>& row) { return value < row->y; });
        // The row that starts above the range may still reach into it.
        if (first != m_rows.begin()) {
            --first;
        }
        bool built = false;
        for (auto it = first; it != m_rows.end() && (*it)->y <= bottom; ++it) {
            if (!(*it)->view) {
                build(**it);
                built = true;
            }
        }
        if (!built) {
            break;
        }
        relayout();
    }
    // Far rows give their widgets back; their heights stay known.
    const int keepTop = bar->value() - m_origin - 2 * page;
    const int keepBottom = bar->value() - m_origin + 3 * page;
    // A row holding the keyboard focus keeps its view however far it is, since dropping it would
    // take the focus away.
    QWidget* focus = QApplication::focusWidget();
    for (Row* row : std::vector<Row*>(m_built)) {
        if ((row->y + row->viewHeight < keepTop || row->y > keepBottom) &&
            !(focus && row->view && row->view->isAncestorOf(focus))) {
            dropView(*row);
        }
    }
}

// ---- Scrolling -----------------------------------------------------------------------------

bool ChatTranscriptView::isAtBottom() const
{
    const QScrollBar* bar = verticalScrollBar();
    // One pixel of slack, the height of the marker at the column's end.
    return bar->value() >= bar->maximum() - 1;
}

void ChatTranscriptView::scrollTo(int value, bool animated)
{
    QScrollBar* bar = verticalScrollBar();
    value = std::clamp(value, bar->minimum(), bar->maximum());
    // A new scroll replaces the one under way; otherwise its next step would pull the bar back.
    m_animation->stop();
    if (!animated || !isVisible()) {
        const bool was = m_inLayout;
        // The flag keeps the bar's handler from changing the hold. As the handler also skips
        // filling the view, that is done by hand afterwards.
        m_inLayout = true;
        bar->setValue(value);
        m_inLayout = was;
        fillVisible();
        return;
    }
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(value);
    m_animation->start();
}

void ChatTranscriptView::scrollToBottom(bool animated)
{
    // The hold outlasts this call: later layouts go to the new maximum until the person scrolls
    // away or scrollToMessage() releases it.
    m_holdBottom = true;
    relayout();
    scrollTo(verticalScrollBar()->maximum(), animated);
    // Rows built near the bottom may have grown past their estimates.
    relayout();
    if (!animated) {
        scrollTo(verticalScrollBar()->maximum(), false);
    }
}

void ChatTranscriptView::scrollToMessage(const QUuid& id, bool animated)
{
    Row* target = row(id);
    if (!target) {
        return;
    }
    // Released before the layout, which would otherwise put the bar back at its maximum.
    m_holdBottom = false;
    if (!target->view) {
        build(*target);
        relayout();
    }
    scrollTo(m_origin + target->y - kTopPadding, animated);
    if (!animated) {
        // The jump may have built rows above the target whose real heights moved it, and the
        // layout may have changed the origin, so the position is worked out again from both.
        relayout();
        scrollTo(m_origin + target->y - kTopPadding, false);
    }
}

void ChatTranscriptView::linkPressed(const QUrl& url)
{
    if (!isOpenableLink(url)) {
        return;
    }
    // A handler, when set, takes the place of the desktop's opener; both receive the address as
    // openableLink() returns it, not the one that was pressed.
    if (m_linkHandler) {
        m_linkHandler(openableLink(url));
    } else {
        QDesktopServices::openUrl(openableLink(url));
    }
}

} // namespace olvane
