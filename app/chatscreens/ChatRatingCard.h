// ChatRatingCard: the card that asks the person to rate a help conversation, and the thank-you
// row once it is rated.
#pragma once

#include "app/chat/ChatModel.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QPlainTextEdit;
class QVBoxLayout;

namespace olvane {

class OVNLabel;

/// Draws the store's `ChatRatingPrompt`: the form (five stars, a comment once a star is chosen,
/// "Skip" and "Send rating") while asking or sending, "Thanks for your feedback." and the stars
/// once rated, nothing once skipped. The chosen stars, the hover preview and the comment are its
/// own and survive `setState` (a failed send finds them in place). The answer comes out as
/// `submitted`: the stars and the comment as typed, or no stars and "" for "Skip".
class ChatRatingCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 420;
    static constexpr int kMaxStars = 5;

    explicit ChatRatingCard(ChatRatingPrompt state, QWidget* parent = nullptr);

    const ChatRatingPrompt& state() const { return m_state; }
    void setState(ChatRatingPrompt state);

    int stars() const { return m_stars; }
    int hover() const { return m_hover; }
    /// The star value drawn lit: the hovered one, else the chosen one.
    int litValue() const { return m_hover != 0 ? m_hover : m_stars; }
    QString comment() const;

    /// The stars a rated conversation shows: its count within 0 to 5.
    static int shownStars(qint64 stars);
    /// "1 star", "2 stars", ...
    static QString starLabel(int value);

    /// Null unless the form is shown (the comment field: unless a star is chosen).
    const QList<QAbstractButton*>& starButtons() const { return m_starButtons; }
    QPlainTextEdit* commentField() const { return m_comment; }
    QAbstractButton* skipButton() const { return m_skip; }
    QAbstractButton* sendButton() const { return m_send; }
    /// Null unless the thank-you row is shown.
    OVNLabel* thanksLabel() const { return m_thanks; }
    OVNLabel* thanksStarsLabel() const { return m_thanksStars; }

Q_SIGNALS:
    void submitted(std::optional<qint64> stars, const QString& comment);

private:
    void rebuild();
    QWidget* buildForm();
    QWidget* buildThanks(int stars);
    void chooseStar(int value);
    void enterStar(int value);
    void leaveStar(int value);
    void refreshForm();
    void showCommentField();

    ChatRatingPrompt m_state;
    int m_stars = 0;
    int m_hover = 0;
    QString m_commentText;
    QVBoxLayout* m_frame;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_formColumn = nullptr;
    QList<QAbstractButton*> m_starButtons;
    QWidget* m_commentBox = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    QWidget* m_buttonRow = nullptr;
    QAbstractButton* m_skip = nullptr;
    QAbstractButton* m_send = nullptr;
    OVNLabel* m_thanks = nullptr;
    OVNLabel* m_thanksStars = nullptr;
};

} // namespace olvane
