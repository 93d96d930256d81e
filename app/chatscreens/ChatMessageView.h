// ChatMessageView: one message of the chat transcript, laid out by who wrote it, and the bubble
// and its selectable text.
#pragma once

#include "app/chat/ChatModel.h"
#include "app/chatscreens/InlineMarkdown.h"
#include "app/design/OVNColor.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/platform/ProfileRecords.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QGraphicsOpacityEffect;
class QTextCharFormat;
class QTextDocument;

namespace olvane {

class OVNAvatar;
class OVNLabel;
class OVNPrimaryButton;
class PhishCheckCard;
class WhatWeCheckedView;

// ---- Derived texts ---------------------------------------------------------------------------

/// The chip under an employee's message: compliance results first, then shared logs, else
/// diagnostics.
QString attachmentLabel(const QString& sentPayload);
/// (name, subtitle) above an incoming message.
std::pair<QString, QString> senderCaption(const ChatMessage& message);
/// "Kestrel suggests checking " + the modules' chat words + " on this computer."
QString suggestionText(const QList<ModuleID>& modules);
/// The message's time in the short time style; empty without a time.
QString messageTimeText(const std::optional<QDateTime>& at);

/// Who is reading: the employee's avatar inputs.
struct ChatViewer
{
    /// "?" until the profile has loaded.
    QString initials = QStringLiteral("?");
    /// The person's picture address, when they have one.
    std::optional<QString> photoURL;

    static ChatViewer of(const std::optional<Me>& me, const std::optional<QString>& photoURL)
    {
        return {me ? me->initials() : QStringLiteral("?"), photoURL};
    }
    friend bool operator==(const ChatViewer&, const ChatViewer&) = default;
};

// ---- Bubble ----------------------------------------------------------------------------------

/// The selectable text inside a bubble, built from runs (never from markup): a document drawn
/// by hand rather than a text editor, so that a row costs little to build. The mouse selects
/// (a double click selects a word), the copy key and the context menu copy; a press on a link
/// reports it, only for https and mailto addresses. Follows the appearance.
class ChatBubbleText : public QWidget
{
    Q_OBJECT

public:
    ChatBubbleText(std::shared_ptr<const InlineText> text, const OVNAdaptiveColor& color,
                   QWidget* parent = nullptr);
    ~ChatBubbleText() override;

    const InlineText& inlineText() const { return *m_text; }
    const QTextDocument* document() const { return m_doc.get(); }
    QString toPlainText() const;
    QString selectedText() const;
    void selectAll();
    /// What a press on a link does: reports `url` when it may be opened.
    void activateLink(const QUrl& url);
    /// The width of the longest line without wrapping.
    int naturalWidth() const { return m_naturalWidth; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuild();
    void layOutAt(int width) const;
    int positionAt(const QPointF& point) const;
    QString anchorAt(const QPointF& point) const;
    void copySelection() const;

    std::shared_ptr<const InlineText> m_text;
    OVNAdaptiveColor m_color;
    /// Laid out at the width last asked for: heights are asked for at the width the row is
    /// then given, so drawing seldom lays it out again.
    std::unique_ptr<QTextDocument> m_doc;
    mutable int m_layoutWidth = -1;
    int m_naturalWidth = 0;
    int m_naturalHeight = 0;
    mutable std::pair<int, int> m_heightCache{-1, 0};
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    bool m_selecting = false;
    QString m_pressedLink;
    QPoint m_pressPoint;
};

/// The bubble: its text padded 14 × 10 on a fill clipped to ChatBubbleShape; as wide as its
/// text wants, narrower when the row is narrower.
class ChatBubble : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { employee, incoming };
    static constexpr int kPadX = 14;
    static constexpr int kPadY = 10;

    ChatBubble(Kind kind, std::shared_ptr<const InlineText> text, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    ChatBubbleText* textView() const { return m_text; }
    /// The employee's bubble colour: the same in light and dark.
    static QColor employeeFill() { return QColor(55, 65, 81); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Kind m_kind;
    ChatBubbleText* m_text;
};

// ---- Message view ----------------------------------------------------------------------------

/// One transcript message: the employee's on the right in a dark bubble with their avatar and a
/// footer; system notes centred in muted text; every other source on the left with an icon, a
/// caption, a light bubble of inline Markdown, and what the message carries (suggested checks,
/// the phishing check, what a local run checked). Changes nothing itself: presses are signals.
class ChatMessageView : public QWidget
{
    Q_OBJECT

public:
    enum class Layout { employee, system, incoming };

    /// `bubbleText` is the message's parsed text when the caller keeps it; without it the text
    /// is read here. `catalogue` orders what a local run checked; it is needed only for messages
    /// with a local result.
    ChatMessageView(const ChatMessage& message, bool canRunSuggestion, bool hasWalkthrough,
                    const ChatViewer& viewer,
                    std::shared_ptr<const FindingCatalogue> catalogue = nullptr,
                    std::shared_ptr<const InlineText> bubbleText = nullptr,
                    QWidget* parent = nullptr);

    static Layout layoutOf(const ChatMessage& message);
    /// What an incoming bubble shows for `text`.
    static std::shared_ptr<const InlineText> bubbleTextOf(const ChatMessage& message);

    const QUuid& messageId() const { return m_id; }
    Layout layoutKind() const { return m_layout; }

    /// Enables "Run checks and share" (drawn at half opacity while disabled).
    void setCanRunSuggestion(bool can);
    bool canRunSuggestion() const { return m_canRun; }
    /// Leaves out what a local run checked while a walkthrough hangs under the message.
    void setHasWalkthrough(bool has);

    // Parts as shown; null when the layout or the message has none.
    ChatBubble* bubble() const { return m_bubble; }
    OVNAvatar* avatar() const { return m_avatar; }
    QAbstractButton* attachmentChip() const { return m_chip; }
    OVNLabel* timeLabel() const { return m_time; }
    OVNLabel* notSentLabel() const { return m_notSent; }
    QWidget* checkmark() const { return m_checkmark; }
    OVNLabel* captionName() const { return m_captionName; }
    OVNLabel* captionSubtitle() const { return m_captionSubtitle; }
    OVNLabel* noteLabel() const { return m_note; }
    OVNLabel* suggestionLabel() const { return m_suggestion; }
    OVNPrimaryButton* runSuggestionButton() const { return m_runButton; }
    PhishCheckCard* phishCheckCard() const { return m_phishCard; }
    WhatWeCheckedView* whatWeChecked() const { return m_checked; }
    /// The incoming icon: "kestrel", "person.fill" or "laptopcomputer".
    const QString& incomingIconName() const { return m_iconName; }

Q_SIGNALS:
    /// The attachment chip was pressed (onShowAttachment).
    void showAttachmentRequested(const QString& payload);
    /// "Run checks and share" was pressed while enabled (onRunSuggestion).
    void runSuggestionRequested(const QList<ModuleID>& modules);
    /// An https or mailto link in the bubble was pressed.
    void linkActivated(const QUrl& url);

private:
    void buildEmployee(const ChatMessage& message, const ChatViewer& viewer,
                       std::shared_ptr<const InlineText> text);
    void buildSystem(const ChatMessage& message);
    void buildIncoming(const ChatMessage& message, std::shared_ptr<const InlineText> text);
    void showLocalResult();

    QUuid m_id;
    Layout m_layout;
    bool m_canRun = false;
    bool m_hasWalkthrough = false;
    std::optional<DiagnosticsResult> m_localResult;
    std::shared_ptr<const FindingCatalogue> m_catalogue;
    QWidget* m_column = nullptr;
    int m_checkedIndex = -1;

    ChatBubble* m_bubble = nullptr;
    OVNAvatar* m_avatar = nullptr;
    QAbstractButton* m_chip = nullptr;
    OVNLabel* m_time = nullptr;
    OVNLabel* m_notSent = nullptr;
    QWidget* m_checkmark = nullptr;
    OVNLabel* m_captionName = nullptr;
    OVNLabel* m_captionSubtitle = nullptr;
    OVNLabel* m_note = nullptr;
    OVNLabel* m_suggestion = nullptr;
    OVNPrimaryButton* m_runButton = nullptr;
    QGraphicsOpacityEffect* m_runDim = nullptr;
    PhishCheckCard* m_phishCard = nullptr;
    WhatWeCheckedView* m_checked = nullptr;
    QString m_iconName;
};

} // namespace olvane
