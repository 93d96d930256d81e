// ChatCallCard: the strip above the composer while an engineer's call request is open, the
// phone-number formatter every call text uses, and the call-request notification.
#pragma once

#include "app/design/OVNColor.h"
#include "app/platform/LiveChatRecords.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QHBoxLayout;

namespace olvane {

class ChatNotifications;
class OVNIconView;
class OVNLabel;

/// Draws a `PlatformLiveChatCall` (texts as plain text, numbers formatted) in its state's
/// colours, with the state's buttons; presses come out as `acceptClicked` and `declineClicked`,
/// and every button is disabled while `isAnswering`. Holds no chat state.
class ChatCallCard : public QWidget
{
    Q_OBJECT

public:
    enum class Button { decline, accept };

    /// One state's row of the state table.
    struct Style
    {
        QString icon;
        OVNAdaptiveColor tint;
        OVNAdaptiveColor background;
        /// Leading to trailing, with their labels.
        QList<std::pair<Button, QString>> buttons;
    };

    ChatCallCard(PlatformLiveChatCall call, bool isAnswering, QWidget* parent = nullptr);

    const PlatformLiveChatCall& call() const { return m_call; }
    bool isAnswering() const { return m_isAnswering; }
    void setInputs(PlatformLiveChatCall call, bool isAnswering);

    /// "+1 415 555 0132", "+44 20 7946 0958", "+44 7700 900123"; anything else as given.
    static QString formatPhone(const QString& number);
    /// The card's title, also the notification's.
    static QString headline(const PlatformLiveChatCall& call);
    /// The second line for `asked` and `accepted`; nothing for the others.
    static std::optional<QString> detail(const PlatformLiveChatCall& call);
    static Style style(PlatformLiveChatCall::Status status, bool isAnswering);

    /// Posts "call-ask-" + the call's id while the app is in the background: the headline, and
    /// "Open Olvane to accept or decline a call to <number>." as its body.
    static void notifyCallAsked(ChatNotifications& notifications, const PlatformLiveChatCall& call);

    OVNIconView* iconView() const { return m_icon; }
    OVNLabel* titleLabel() const { return m_title; }
    /// Hidden when the state has no second line.
    OVNLabel* detailLabel() const { return m_detail; }
    /// The buttons shown, leading to trailing.
    const QList<QAbstractButton*>& buttons() const { return m_buttons; }

Q_SIGNALS:
    void acceptClicked();
    void declineClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    PlatformLiveChatCall m_call;
    bool m_isAnswering;
    QHBoxLayout* m_row;
    OVNIconView* m_icon;
    OVNLabel* m_title;
    OVNLabel* m_detail;
    QList<QAbstractButton*> m_buttons;
};

} // namespace olvane
