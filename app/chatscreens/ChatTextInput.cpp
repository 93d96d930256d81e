// ChatTextInput: key handling, the binding in both directions and the capped paste.
#include "app/chatscreens/ChatTextInput.h"

#include "base/text/TextUnits.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace olvane {

ChatTextInput::ChatTextInput(std::function<void(const QString&)> onTextChange,
                             std::function<void()> onSubmit, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_onTextChange(std::move(onTextChange))
    , m_onSubmit(std::move(onSubmit))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setReadOnly(false);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    setFont(QFont());
    // No background of its own: the composer around it draws one.
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    document()->setDocumentMargin(4);
    setViewportMargins(0, 2, 0, 2);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (m_isUpdatingFromView) {
            return; // the owner's own change: no echo
        }
        if (m_onTextChange) {
            m_onTextChange(toPlainText());
        }
    });
}

void ChatTextInput::setBoundText(const QString& text)
{
    if (m_isUpdatingFromView || toPlainText() == text) {
        return;
    }
    m_isUpdatingFromView = true;
    const int start = textCursor().selectionStart();
    setPlainText(text);
    int caret = std::min<int>(start, int(text.size()));
    // Never leave the caret between the halves of a surrogate pair.
    if (caret > 0 && caret < text.size() && text[caret].isLowSurrogate() &&
        text[caret - 1].isHighSurrogate()) {
        --caret;
    }
    QTextCursor cursor = textCursor();
    cursor.setPosition(caret);
    setTextCursor(cursor);
    m_isUpdatingFromView = false;
}

QString ChatTextInput::cappedPaste(const QString& pasted, qsizetype currentLength,
                                   qsizetype selectedLength, qsizetype maxCharacters)
{
    const qsizetype room = std::max<qsizetype>(0, maxCharacters - (currentLength - selectedLength));
    // prefixGraphemes stops walking once it has taken `room` characters.
    return prefixGraphemes(pasted, room);
}

void ChatTextInput::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
            // A paragraph break, so the text reads back with "\n" (not U+2028).
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
            event->accept();
            return;
        }
        event->accept();
        if (m_onSubmit) {
            m_onSubmit();
        }
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatTextInput::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString pasted = source->text();
    const QTextCursor cursor = textCursor();
    // The document's count includes the closing paragraph separator.
    const qsizetype current = document()->characterCount() - 1;
    const qsizetype selected = cursor.selectionEnd() - cursor.selectionStart();
    const QString taken = cappedPaste(pasted, current, selected, m_maxCharacters);
    if (taken.size() < pasted.size()) {
        // Through the cursor, so undo and the change notification follow their usual path.
        QTextCursor edit = textCursor();
        if (taken.isEmpty()) {
            edit.removeSelectedText(); // insertText("") would leave the selection in place
        } else {
            edit.insertText(taken);
        }
        setTextCursor(edit);
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

} // namespace olvane
