// ChatTextInput: the chat's multi-line message editor: Return sends, pastes are capped.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <functional>

class QMimeData;

namespace olvane {

/// A plain-text editor bound two ways to its owner's text. Return or Enter alone runs `onSubmit`
/// (it does not look at the text: refusing a blank message is the action's job); with Shift or
/// Alt it inserts a line break. Typing is never limited; a paste or drop is cut so that it brings
/// the editor to at most `maxCharacters`, counting the pasted text in user-perceived characters
/// and the editor's own text in UTF-16 units. Main thread only.
class ChatTextInput : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxCharacters = 10000;

    /// `onTextChange` receives every edit made in the editor (not those made by setBoundText).
    ChatTextInput(std::function<void(const QString&)> onTextChange, std::function<void()> onSubmit,
                  QWidget* parent = nullptr);

    qsizetype maxCharacters() const { return m_maxCharacters; }
    void setMaxCharacters(qsizetype value) { m_maxCharacters = value; }

    /// The owner's text changed: shows it unless it is already shown, keeping the caret where it
    /// started, or at the end when the new text is shorter. Never calls `onTextChange`.
    void setBoundText(const QString& text);

    /// How much of `pasted` goes in when the editor holds `currentLength` UTF-16 units of which
    /// `selectedLength` are selected: all of it, or its first room-many characters. Scans at most
    /// room characters of `pasted`, so a huge paste costs no more than the room.
    static QString cappedPaste(const QString& pasted, qsizetype currentLength,
                               qsizetype selectedLength, qsizetype maxCharacters);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    std::function<void(const QString&)> m_onTextChange;
    std::function<void()> m_onSubmit;
    qsizetype m_maxCharacters = kMaxCharacters;
    bool m_isUpdatingFromView = false;
};

} // namespace olvane
