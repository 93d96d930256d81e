// ChatMessageView: the three layouts of a transcript message and the bubble they share.
#include "app/chatscreens/ChatMessageView.h"

#include "app/assistant/ChatWord.h"
#include "app/chat/AttachmentBlock.h"
#include "app/chatscreens/ChatBubbleShape.h"
#include "app/chatscreens/PhishCheckCard.h"
#include "app/chatscreens/WhatWeCheckedView.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"
#include "app/platform/PlatformDates.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace olvane {

// ---- Derived texts ---------------------------------------------------------------------------

QString attachmentLabel(const QString& sentPayload)
{
    // The payload is only searched, and the first match wins: one that has both the compliance
    // schema and the shared logs marker is labelled as compliance results.
    if (sentPayload.contains(QStringLiteral("schema=\"") + kComplianceSchema.toString() + u'"')) {
        return QStringLiteral("Compliance results attached");
    }
    if (sentPayload.contains(u"APP_LOGS_SHARED")) {
        return QStringLiteral("Diagnostics and logs attached");
    }
    return QStringLiteral("Diagnostics attached");
}

std::pair<QString, QString> senderCaption(const ChatMessage& message)
{
    // Comes before the switch, so the flag outranks the source: a message from a person with
    // asKestrel set gets the Kestrel caption, not the person's name.
    if (message.asKestrel) {
        return {QStringLiteral("Kestrel"), QStringLiteral("On this computer · offline")};
    }
    switch (message.source.kind) {
    case ChatMessageSource::Kind::person:
        return {message.source.name.value_or(QStringLiteral("Olvane Support")),
                QStringLiteral("Olvane support engineer")};
    case ChatMessageSource::Kind::local:
        if (message.source.assistant == AssistantTurn::Source::model) {
            return {QStringLiteral("Olvane"), QStringLiteral("On-device AI · offline help")};
        }
        return {QStringLiteral("Olvane"), QStringLiteral("Offline help")};
    // The remaining kinds are spelled out instead of using a default, so a compiler can warn when
    // a kind is added. They share the caption below.
    case ChatMessageSource::Kind::kestrel:
    case ChatMessageSource::Kind::user:
    case ChatMessageSource::Kind::system:
        break;
    }
    return {QStringLiteral("Olvane"), QStringLiteral("AI")};
}

QString suggestionText(const QList<ModuleID>& modules)
{
    // Two modules worded a and b give "Kestrel suggests checking a, b on this computer." An empty
    // list would leave a gap in the sentence, so buildIncoming asks for this text only when there
    // are modules.
    QStringList words;
    for (ModuleID module : modules) {
        words.append(chatWord(module));
    }
    return QStringLiteral("Kestrel suggests checking ") + words.join(QStringLiteral(", ")) +
           QStringLiteral(" on this computer.");
}

QString messageTimeText(const std::optional<QDateTime>& at)
{
    // A missing time gives an empty string, which still takes up a full line in the label made for
    // it.
    return at ? shortTimeFormatter().format(*at) : QString();
}

namespace {

constexpr double kBubbleTextPoints = 13.5;
// The least space kept free beside a bubble, on the side away from its sender.
constexpr int kMinGap = 60;
constexpr int kAvatarSize = 28;
constexpr int kCheckedMaxWidth = 480;

/// The paperclip chip under an employee's message.
class AttachmentChip final : public QAbstractButton
{
public:
    AttachmentChip(const QString& label, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(label);
        setFont(OVNType::arial(11, QFont::Bold));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("See exactly what was sent"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFocusPolicy(Qt::TabFocus);
        // The colours are resolved while painting, so a scheme change needs a repaint and nothing
        // more.
        connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
                qOverload<>(&QWidget::update));
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Left padding, clip, gap, text and right padding: a text 80 wide gives 8 + 11 + 4 + 80 +
        // 8 = 111. The paint code uses the same offsets, so the two must change together.
        const double width = 8 + kIcon + 4 + metrics.horizontalAdvance(text()) + 8;
        return {static_cast<int>(std::ceil(width)),
                static_cast<int>(std::ceil(2 + metrics.height() + 2))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        OVNPaint::capsule(painter, rect(), OVNColor::coralSoft().resolved());
        const QColor ink = OVNColor::coralPressed().resolved();
        const QPixmap clip = OVNSymbols::pixmap(QStringLiteral("paperclip"), kIcon, ink,
                                                QFont::Bold, devicePixelRatioF());
        painter.drawPixmap(QPointF(8, (height() - kIcon) / 2.0), clip);
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(QRectF(8 + kIcon + 4, 0, width() - (8 + kIcon + 4), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr double kIcon = 11;
};

/// The round picture of an incoming message: the assistant's icon, a person or a laptop on
/// the coral tone.
class IncomingAvatar final : public QWidget
{
public:
    // The symbol counts only when `kestrel` is false; the Kestrel icon has a widget of its own.
    IncomingAvatar(bool kestrel, const QString& symbol, QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(kAvatarSize, kAvatarSize);
        auto* stack = new QHBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        if (kestrel) {
            auto* icon = new KestrelIcon(15, this);
            icon->setColor(OVNColor::coral());
            stack->addWidget(icon, 0, Qt::AlignCenter);
        } else {
            auto* icon = new OVNIconView(OVNIcon(symbol), 13, QFont::Medium, this);
            icon->setColor(OVNColor::coral());
            stack->addWidget(icon, 0, Qt::AlignCenter);
        }
        connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(OVNColor::coralSoft().resolved());
        painter.setPen(QPen(OVNColor::line().resolved(), 1));
        // The inset of half the 1-point pen keeps the outline inside the widget, where it would
        // otherwise be cut in half at the edges.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

/// A wrapping label that asks for its text's full width first, so that a short note stays on
/// one line between the flexible spaces that centre it.
class NoteLabel final : public OVNLabel
{
public:
    using OVNLabel::OVNLabel;

    QSize sizeHint() const override
    {
        // The wrapping layout measures a little wider than the font's advances: widen until
        // the text takes no more lines than it does unbounded.
        double advance = 0;
        const QFontMetricsF metrics(font());
        // Line breaks in the text count as they stand, so the widest single line sets the starting
        // width, not the whole string.
        for (const QString& line : text().split(u'\n')) {
            advance = std::max(advance, metrics.horizontalAdvance(line));
        }
        // The height at a width no text should fill, so that only the text's own line breaks add
        // lines. It is the target for the loop below.
        const int unbounded = heightForWidth(QWIDGETSIZE_MAX / 2);
        int width = static_cast<int>(std::ceil(advance)) + 1;
        // The search is capped at 16 steps. An advance of 120.3 starts at 122 and grows until the
        // height matches the unbounded one, to 138 at the most.
        for (int extra = 0; extra < 16 && heightForWidth(width) > unbounded; ++extra) {
            ++width;
        }
        return {width, heightForWidth(width)};
    }
};

OVNLabel* label(const QString& text, const QFont& font, const OVNAdaptiveColor& color,
                QWidget* parent)
{
    auto* label = new OVNLabel(text, font, color, parent);
    // An empty time keeps its line, so the footer does not jump when a time arrives.
    label->setMinimumHeight(label->fontMetrics().height());
    return label;
}

} // namespace

// ---- Bubble text -----------------------------------------------------------------------------

ChatBubbleText::ChatBubbleText(std::shared_ptr<const InlineText> text,
                               const OVNAdaptiveColor& color, QWidget* parent)
    : QWidget(parent)
    , m_text(text ? std::move(text) : std::make_shared<const InlineText>())
    , m_color(color)
{
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // Without tracking, moves arrive only while a button is held, and the pointing hand over links
    // would not appear.
    setMouseTracking(true);
    setFont(OVNType::arial(kBubbleTextPoints));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The text colours are written into the document's formats, so a scheme change has to rebuild
    // the document, where the bubble around it only repaints.
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
            &ChatBubbleText::rebuild);
    rebuild();
}

ChatBubbleText::~ChatBubbleText() = default;

// Replaces the document, measures it unwrapped and resets what was cached about the old one. The
// selection is kept, so a scheme change does not lose it.
void ChatBubbleText::rebuild()
{
    m_doc = std::make_unique<QTextDocument>();
    m_doc->setUndoRedoEnabled(false);
    // The bubble adds its own padding; a document margin would be counted on top of it and make
    // the natural size too large.
    m_doc->setDocumentMargin(0);
    m_doc->setDefaultFont(font());
    QTextOption option = m_doc->defaultTextOption();
    // A single word wider than the bubble, such as a long address, is broken inside the word
    // instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_doc->setDefaultTextOption(option);
    QTextCharFormat base;
    base.setForeground(m_color.resolved());
    QTextCursor cursor(m_doc.get());
    // The dereference holds because the constructor replaces a null text with an empty one.
    insertInlineText(cursor, *m_text, base, OVNColor::coralText().resolved());
    // A text width of -1 turns wrapping off, so the next two lines measure the text at its full
    // width. Both round up: an ideal width of 200.2 becomes 201, as 200 would be too narrow and
    // force a wrap.
    m_doc->setTextWidth(-1);
    m_naturalWidth = static_cast<int>(std::ceil(m_doc->idealWidth()));
    m_naturalHeight = static_cast<int>(std::ceil(m_doc->size().height()));
    // -1 records that the new document is laid out unwrapped. The cached height belonged to the
    // old document.
    m_layoutWidth = -1;
    m_heightCache = {-1, 0};
    // The character count includes the closing paragraph mark, so the last cursor position is one
    // less: "Hi" counts 3 and ends at 2. Both ends of the selection must stay within that range
    // for the cursors that use them.
    const int length = std::max(m_doc->characterCount() - 1, 0);
    m_selectionStart = std::min(m_selectionStart, length);
    m_selectionEnd = std::min(m_selectionEnd, length);
    updateGeometry();
    update();
}

// Measuring, hit testing and painting share one document, and a layout may have measured it at a
// width other than the widget's. Code that reads positions or draws therefore calls this first
// with the current width.
void ChatBubbleText::layOutAt(int width) const
{
    // Text that fits unwrapped keeps its one layout.
    const int wanted = width >= m_naturalWidth ? -1 : std::max(width, 1);
    // With a natural width of 300, widths 300 and 350 both want -1, 200 wants 200 and 0 wants 1.
    // Laying out again is needed only when that value changes.
    if (m_layoutWidth != wanted) {
        m_doc->setTextWidth(wanted);
        m_layoutWidth = wanted;
    }
}

int ChatBubbleText::heightForWidth(int width) const
{
    // The unwrapped height is already known, so wide bubbles cost no layout at all.
    if (width >= m_naturalWidth) {
        return m_naturalHeight;
    }
    // One remembered width spares a repeat of the same question; a different width replaces the
    // entry.
    if (m_heightCache.first == width) {
        return m_heightCache.second;
    }
    layOutAt(width);
    const int height = static_cast<int>(std::ceil(m_doc->size().height()));
    m_heightCache = {width, height};
    return height;
}

QSize ChatBubbleText::sizeHint() const
{
    return {m_naturalWidth, m_naturalHeight};
}

QSize ChatBubbleText::minimumSizeHint() const
{
    // The height comes from heightForWidth once the width is known.
    return {std::min(m_naturalWidth, 40), fontMetrics().height()};
}

QString ChatBubbleText::toPlainText() const
{
    return m_doc->toPlainText();
}

QString ChatBubbleText::selectedText() const
{
    QTextCursor cursor(m_doc.get());
    // A backward drag leaves the start after the end: dragging from 9 to 4 is read here as 4 to 9.
    cursor.setPosition(std::min(m_selectionStart, m_selectionEnd));
    cursor.setPosition(std::max(m_selectionStart, m_selectionEnd), QTextCursor::KeepAnchor);
    // Paragraph separators become line breaks on the clipboard.
    return cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

void ChatBubbleText::selectAll()
{
    m_selectionStart = 0;
    m_selectionEnd = std::max(m_doc->characterCount() - 1, 0);
    update();
}

// Links that isOpenableLink turns down are dropped silently. The others are not opened here: the
// signal carries the form openableLink returns, and the receiver acts on it.
void ChatBubbleText::activateLink(const QUrl& url)
{
    if (isOpenableLink(url)) {
        Q_EMIT linkActivated(openableLink(url));
    }
}

int ChatBubbleText::positionAt(const QPointF& point) const
{
    layOutAt(width());
    // A fuzzy hit takes the nearest position when the point misses the text, so a drag beyond the
    // end of a line still selects. A miss reported as -1 becomes position 0.
    return std::max(m_doc->documentLayout()->hitTest(point, Qt::FuzzyHit), 0);
}

QString ChatBubbleText::anchorAt(const QPointF& point) const
{
    // The link lookup depends on where the lines break, so it needs the layout at the current
    // width too. The result is empty when no link lies under the point.
    layOutAt(width());
    return m_doc->documentLayout()->anchorAt(point);
}

void ChatBubbleText::copySelection() const
{
    const QString text = selectedText();
    // Copying with nothing selected leaves the clipboard as it was instead of emptying it.
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

void ChatBubbleText::paintEvent(QPaintEvent* event)
{
    // The last height question may have left the document wrapped at another width, and drawing it
    // that way would not fit the widget.
    layOutAt(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = event->rect();
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_color.resolved());
    // The ends need no ordering here, since a cursor may have its anchor on either side. Equal
    // ends mean no selection, and no highlight is added.
    if (m_selectionStart != m_selectionEnd) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(m_doc.get());
        selection.cursor.setPosition(m_selectionStart);
        selection.cursor.setPosition(m_selectionEnd, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    m_doc->documentLayout()->draw(&painter, context);
}

// A left press may become a link click or a selection, and the later events decide. The press
// notes the point and the link under it, a long enough drag forgets the link, and the release
// opens it only if it is still remembered.
void ChatBubbleText::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPoint = event->position().toPoint();
    m_pressedLink = anchorAt(event->position());
    const int position = positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier) {
        // With Shift the start stays put: after a click at 3, a Shift-click at 10 selects 3 to 10,
        // and one at 1 then selects 3 back to 1.
        m_selectionEnd = position;
    } else {
        m_selectionStart = m_selectionEnd = position;
    }
    m_selecting = true;
    update();
}

void ChatBubbleText::mouseMoveEvent(QMouseEvent* event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        m_selectionEnd = positionAt(event->position());
        // The distance is taken from the press point, so small jitters do not spoil a click. Once
        // forgotten, the link stays forgotten for this press, even if the pointer returns to where
        // it started.
        if ((event->position().toPoint() - m_pressPoint).manhattanLength() >=
            QApplication::startDragDistance()) {
            m_pressedLink.clear();
        }
        update();
        return;
    }
    // Reached when no selection is being dragged, so the pointer's shape stays steady during a
    // drag.
    setCursor(anchorAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void ChatBubbleText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    // Reads and clears the link in one step, so nothing is left over for a later release.
    const QString link = std::exchange(m_pressedLink, QString());
    // All three must hold: the press was on a link and not dragged away, no text is selected, and
    // the release lands on the same link. Selecting part of a link's text therefore does not open
    // it.
    if (!link.isEmpty() && m_selectionStart == m_selectionEnd &&
        anchorAt(event->position()) == link) {
        // Strict parsing turns a malformed address into an invalid URL instead of repairing it
        // into one the text did not contain.
        activateLink(QUrl(link, QUrl::StrictMode));
    }
}

void ChatBubbleText::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    QTextCursor cursor(m_doc.get());
    cursor.setPosition(positionAt(event->position()));
    cursor.select(QTextCursor::WordUnderCursor);
    // The word's bounds replace the selection made by the first click. Dragging is not switched on
    // here, so a move before the release leaves the word selected as it is.
    m_selectionStart = cursor.selectionStart();
    m_selectionEnd = cursor.selectionEnd();
    // The release that ends a double click would otherwise be free to treat a remembered link as
    // clicked.
    m_pressedLink.clear();
    update();
}

void ChatBubbleText::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // The shortcut counts as handled even with nothing selected, so it does not travel on to
        // the parent widgets.
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // The base class ignores keys it has no use for, which lets the surrounding view handle them,
    // for scrolling for example.
    QWidget::keyPressEvent(event);
}

void ChatBubbleText::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { copySelection(); });
    copy->setEnabled(m_selectionStart != m_selectionEnd);
    menu.addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    // Blocks until the menu closes, which is why the menu can live on the stack. The state of Copy
    // was settled before this, from the selection at the time of the right click.
    menu.exec(event->globalPos());
}

// ---- Bubble ----------------------------------------------------------------------------------

ChatBubble::ChatBubble(Kind kind, std::shared_ptr<const InlineText> text, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_text(new ChatBubbleText(
          std::move(text),
          kind == Kind::employee ? OVNAdaptiveColor::fixed(Qt::white) : OVNColor::ink(), this))
{
    // Maximum treats the size hint as an upper limit: a short text keeps a snug bubble, and a long
    // one may be squeezed and wrap. The height-for-width flag makes the layout ask for the wrapped
    // height.
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
            qOverload<>(&QWidget::update));
}

int ChatBubble::heightForWidth(int width) const
{
    // Takes the padding off to get the text's width and adds it back to the text's height. These
    // insets must match the ones in resizeEvent, or the text would be laid out at a width it was
    // not measured for.
    return m_text->heightForWidth(std::max(width - 2 * kPadX, 1)) + 2 * kPadY;
}

QSize ChatBubble::sizeHint() const
{
    const int width = m_text->naturalWidth() + 2 * kPadX;
    // At the natural width the text does not wrap, so the hint is the bubble's unwrapped size.
    return {width, heightForWidth(width)};
}

QSize ChatBubble::minimumSizeHint() const
{
    const int width = m_text->minimumSizeHint().width() + 2 * kPadX;
    return {width, heightForWidth(width)};
}

void ChatBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = m_kind == Kind::employee ? employeeFill() : OVNColor::canvas().resolved();
    painter.fillPath(ChatBubbleShape{m_kind == Kind::employee}.path(QRectF(rect())), fill);
}

void ChatBubble::resizeEvent(QResizeEvent*)
{
    // The bubble has no layout, so the text view is placed by hand here. Its size is kept at 1 or
    // more when the bubble is smaller than its padding.
    m_text->setGeometry(kPadX, kPadY, std::max(width() - 2 * kPadX, 1),
                        std::max(height() - 2 * kPadY, 1));
}

// ---- Message view ----------------------------------------------------------------------------

ChatMessageView::Layout ChatMessageView::layoutOf(const ChatMessage& message)
{
    // Only the source decides the layout. The asKestrel flag is not consulted, so it changes the
    // caption and icon of an incoming message but does not move a message to another layout.
    switch (message.source.kind) {
    case ChatMessageSource::Kind::user:
        return Layout::employee;
    case ChatMessageSource::Kind::system:
        return Layout::system;
    case ChatMessageSource::Kind::local:
    case ChatMessageSource::Kind::person:
    case ChatMessageSource::Kind::kestrel:
        break;
    }
    return Layout::incoming;
}

std::shared_ptr<const InlineText> ChatMessageView::bubbleTextOf(const ChatMessage& message)
{
    // The employee's own words are shown as typed; only incoming text is read as Markdown.
    if (layoutOf(message) == Layout::incoming) {
        return std::make_shared<const InlineText>(inlineMarkdownOrPlain(message.text));
    }
    return std::make_shared<const InlineText>(InlineText::plain(message.text));
}

// The message is needed only during construction: the build methods copy what later clicks and
// updates use. A caller that already holds the result of bubbleTextOf can pass it to spare a
// second parse; a null text is worked out here, except for system messages, which have no bubble.
ChatMessageView::ChatMessageView(const ChatMessage& message, bool canRunSuggestion,
                                 bool hasWalkthrough, const ChatViewer& viewer,
                                 std::shared_ptr<const FindingCatalogue> catalogue,
                                 std::shared_ptr<const InlineText> bubbleText, QWidget* parent)
    : QWidget(parent)
    , m_id(message.id)
    , m_layout(layoutOf(message))
    , m_canRun(canRunSuggestion)
    , m_hasWalkthrough(hasWalkthrough)
    , m_catalogue(std::move(catalogue))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (!bubbleText && m_layout != Layout::system) {
        bubbleText = bubbleTextOf(message);
    }
    switch (m_layout) {
    case Layout::employee:
        buildEmployee(message, viewer, std::move(bubbleText));
        break;
    case Layout::system:
        buildSystem(message);
        break;
    case Layout::incoming:
        buildIncoming(message, std::move(bubbleText));
        break;
    }
}

void ChatMessageView::buildEmployee(const ChatMessage& message, const ChatViewer& viewer,
                                    std::shared_ptr<const InlineText> text)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->setSpacing(8);
    // This spacer takes the spare width, pushing the bubble and the avatar to the trailing edge,
    // and does not shrink below the gap, so a long text wraps before it fills the row.
    bubbleRow->addSpacerItem(new QSpacerItem(kMinGap, 0, QSizePolicy::MinimumExpanding));
    m_bubble = new ChatBubble(ChatBubble::Kind::employee, std::move(text), this);
    bubbleRow->addWidget(m_bubble, 0, Qt::AlignBottom);
    m_avatar = new OVNAvatar(viewer.initials, kAvatarSize, viewer.photoURL, this);
    bubbleRow->addWidget(m_avatar, 0, Qt::AlignBottom);
    stack->addLayout(bubbleRow);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(4);
    footer->addStretch();
    if (message.sentPayload) {
        auto* chip = new AttachmentChip(attachmentLabel(*message.sentPayload), this);
        // The click comes long after this method has returned, when the message reference may no
        // longer be valid, so the lambda carries its own copy.
        const QString payload = *message.sentPayload;
        connect(chip, &QAbstractButton::clicked, this,
                [this, payload] { Q_EMIT showAttachmentRequested(payload); });
        m_chip = chip;
        footer->addWidget(chip, 0, Qt::AlignVCenter);
    }
    m_time = label(messageTimeText(message.at), OVNType::arial(11), OVNColor::muted(), this);
    footer->addWidget(m_time, 0, Qt::AlignVCenter);
    // The footer ends in either the clock with its note or the checkmark, so a given view sets
    // just one of m_notSent and m_checkmark.
    if (message.notSent) {
        auto* clock = new OVNIconView(OVNIcon("clock"), 11, QFont::Normal, this);
        clock->setColor(OVNColor::warn());
        footer->addWidget(clock, 0, Qt::AlignVCenter);
        m_notSent = label(QStringLiteral("Not sent yet. Sends when you're back online"),
                          OVNType::arial(11), OVNColor::warn(), this);
        footer->addWidget(m_notSent, 0, Qt::AlignVCenter);
    } else {
        auto* check = new OVNIconView(OVNIcon("checkmark"), 9, QFont::Bold, this);
        check->setColor(OVNColor::muted());
        m_checkmark = check;
        footer->addWidget(check, 0, Qt::AlignVCenter);
    }
    // The footer ends under the bubble, not under the avatar.
    footer->addSpacing(kAvatarSize + 8);
    stack->addLayout(footer);
}

void ChatMessageView::buildSystem(const ChatMessage& message)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(6);
    // This stretch and the one at the end share the spare width equally and so centre the icon and
    // the note as a pair.
    row->addStretch();
    auto* icon = new OVNIconView(OVNIcon("person.wave.2"), 10, QFont::DemiBold, this);
    icon->setColor(OVNColor::muted());
    row->addWidget(icon, 0, Qt::AlignVCenter);
    m_note = new NoteLabel(message.text, OVNType::arial(12), OVNColor::muted(), this);
    m_note->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_note->setWordWrap(true);
    row->addWidget(m_note, 0, Qt::AlignVCenter);
    row->addStretch();
}

void ChatMessageView::buildIncoming(const ChatMessage& message,
                                    std::shared_ptr<const InlineText> text)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const bool kestrel =
        message.asKestrel || message.source.kind == ChatMessageSource::Kind::kestrel;
    // Kestrel is tested first, so a person's message with asKestrel set shows the Kestrel icon, in
    // step with its caption. Sources that are neither Kestrel nor a person get the laptop.
    m_iconName = kestrel ? QStringLiteral("kestrel")
                 : message.source.kind == ChatMessageSource::Kind::person
                     ? QStringLiteral("person.fill")
                     : QStringLiteral("laptopcomputer");
    row->addWidget(new IncomingAvatar(kestrel, m_iconName, this), 0, Qt::AlignBottom);

    m_column = new QWidget(this);
    QSizePolicy columnPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column holds wrapping texts, so it has to pass height-for-width on to the row. Without
    // the flag its height would come from the preferred width and not suit a narrower one.
    columnPolicy.setHeightForWidth(true);
    m_column->setSizePolicy(columnPolicy);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    row->addWidget(m_column, 1, Qt::AlignBottom);

    const auto [name, subtitle] = senderCaption(message);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(6);
    m_captionName = new OVNLabel(name, OVNType::arial(11, QFont::Bold), OVNColor::ink(), m_column);
    m_captionSubtitle = new OVNLabel(subtitle, OVNType::arial(11), OVNColor::muted(), m_column);
    caption->addWidget(m_captionName, 0, Qt::AlignBaseline);
    caption->addWidget(m_captionSubtitle, 0, Qt::AlignBaseline);
    caption->addStretch();
    column->addLayout(caption);

    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->setSpacing(0);
    m_bubble = new ChatBubble(ChatBubble::Kind::incoming, std::move(text), m_column);
    connect(m_bubble->textView(), &ChatBubbleText::linkActivated, this,
            &ChatMessageView::linkActivated);
    bubbleRow->addWidget(m_bubble);
    // Mirrors the employee's row: the spacer stands after the bubble, so the bubble keeps to the
    // leading edge.
    bubbleRow->addSpacerItem(new QSpacerItem(kMinGap, 0, QSizePolicy::MinimumExpanding));
    column->addLayout(bubbleRow);

    // Without suggested modules there is no row and no run button, a case setCanRunSuggestion
    // allows for.
    if (!message.suggestedModules.isEmpty()) {
        auto* suggestion = new QHBoxLayout;
        suggestion->setSpacing(8);
        auto* icon = new OVNIconView(OVNIcon("stethoscope"), 12, QFont::Normal, m_column);
        icon->setColor(OVNColor::coralPressed());
        suggestion->addWidget(icon, 0, Qt::AlignVCenter);
        m_suggestion = new OVNLabel(suggestionText(message.suggestedModules), OVNType::arial(12),
                                    OVNColor::ink(), m_column);
        m_suggestion->setWordWrap(true);
        suggestion->addWidget(m_suggestion, 0, Qt::AlignVCenter);
        m_runButton =
            new OVNPrimaryButton(QStringLiteral("Run checks and share"), true, false, m_column);
        const QList<ModuleID> modules = message.suggestedModules;
        connect(m_runButton, &QAbstractButton::clicked, this, [this, modules] {
            // The member is read at the moment of the click, so the latest setCanRunSuggestion
            // call decides, while the modules are those the message came with.
            if (m_canRun) {
                Q_EMIT runSuggestionRequested(modules);
            }
        });
        suggestion->addWidget(m_runButton, 0, Qt::AlignVCenter);
        suggestion->addStretch();
        column->addLayout(suggestion);
        // Gives the new button its first enabled and dimmed state through the same path that later
        // changes take.
        setCanRunSuggestion(m_canRun);
    }

    if (message.phishCheck) {
        // Its copied state starts false with each card; it takes the column's width itself.
        m_phishCard = new PhishCheckCard(*message.phishCheck, m_column);
        column->addWidget(m_phishCard);
    }

    // Marks the place of the result view, between the parts above and the time. With only the
    // caption and the bubble it is 2; a suggestion and a phishing card make it 4. It stays right
    // as long as nothing is inserted or removed above it later.
    m_checkedIndex = column->count();
    m_localResult = message.localResult;
    // Runs before the time is added, so a result shown at once is simply appended. One brought
    // back later goes in at the stored index and pushes the time down.
    showLocalResult();

    m_time = label(messageTimeText(message.at), OVNType::arial(11), OVNColor::muted(), m_column);
    column->addWidget(m_time);
}

void ChatMessageView::setCanRunSuggestion(bool can)
{
    // Stored even without a button, so the value is there for the click handler and for a button
    // built afterwards.
    m_canRun = can;
    if (!m_runButton) {
        return;
    }
    m_runButton->setEnabled(can);
    if (can) {
        // Setting another effect, or none, makes the widget delete the one it had, so the pointer
        // has to be cleared along with it.
        m_runButton->setGraphicsEffect(nullptr);
        m_runDim = nullptr;
    } else if (!m_runDim) {
        // Reached only while no dimming is in place, so repeated calls with false keep the one
        // effect.
        m_runDim = new QGraphicsOpacityEffect(m_runButton);
        m_runDim->setOpacity(0.5);
        m_runButton->setGraphicsEffect(m_runDim);
    }
}

void ChatMessageView::setHasWalkthrough(bool has)
{
    if (m_hasWalkthrough == has) {
        return;
    }
    m_hasWalkthrough = has;
    showLocalResult();
}

// Brings the result view in line with the two values it depends on: it is built when wanted and
// absent, deleted when no longer wanted and otherwise left alone. That makes repeated calls
// harmless, and a view that stays keeps its state.
void ChatMessageView::showLocalResult()
{
    // Only the incoming layout creates the column used below, so a walkthrough change on the other
    // layouts stops here.
    if (m_layout != Layout::incoming) {
        return;
    }
    const bool wanted = m_localResult && !m_hasWalkthrough;
    if (!wanted) {
        // Deleting the widget also takes it out of the column's layout, which leaves the stored
        // index fit for the next insertion. With no view the delete does nothing.
        delete m_checked;
        m_checked = nullptr;
        return;
    }
    if (m_checked) {
        return;
    }
    // Static, so it outlives the views and a reference to it stays valid. Being const like the
    // shared catalogue, it lets the choice below bind to either one without making a copy.
    static const FindingCatalogue empty;
    m_checked = new WhatWeCheckedView(*m_localResult, m_catalogue ? *m_catalogue : empty, m_column);
    m_checked->setMaximumWidth(kCheckedMaxWidth);
    // The cast relies on buildIncoming giving the column a vertical box layout.
    auto* column = static_cast<QVBoxLayout*>(m_column->layout());
    // No alignment: an aligned item would be given its preferred width but not the height that
    // width needs. Narrower than the column, it stands at the leading edge.
    column->insertWidget(m_checkedIndex, m_checked);
}

} // namespace olvane
