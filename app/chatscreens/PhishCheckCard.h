// PhishCheckCard: the card under a message that carries a phishing check: how to forward the
// e-mail, its progress, and the verdict; and the notification that announces a verdict.
#pragma once

#include "app/design/OVNColor.h"
#include "app/design/OVNTone.h"
#include "app/platform/LiveChatRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QVBoxLayout;

namespace olvane {

class ChatNotifications;
class OVNLabel;

/// How a verdict level is shown: icon and its tint, title, badge label and tone.
struct PhishVerdictStyle
{
    QString icon;
    OVNAdaptiveColor tint;
    QString title;
    QString badgeLabel;
    OVNTone badgeTone = OVNTone::neutral;

    static PhishVerdictStyle of(PlatformPhishVerdict::Level level);
};

/// Draws a `PlatformPhishCheck` by its status: it takes the width offered (place it without an
/// alignment) and draws the card at most 520 points wide at its left; the platform's texts
/// (address, reasons, next steps) as plain text. Its one action copies the address to the
/// clipboard, after which its button reads "Copied" for as long as this card lives (also
/// across `setCheck`); `addressCopied` reports it. Holds no chat state.
class PhishCheckCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 520;

    explicit PhishCheckCard(PlatformPhishCheck check, QWidget* parent = nullptr);

    const PlatformPhishCheck& check() const { return m_check; }
    /// The chat store replaced the check after a poll.
    void setCheck(PlatformPhishCheck check);

    bool copied() const { return m_copied; }
    /// Clears the clipboard and puts the address on it as plain text; nothing without one.
    void copyAddress();

    /// Posts the verdict notification ("phish-verdict-" + a new UUID) while the app is in the
    /// background: the level's title, and the first next step or "Open Olvane to see what
    /// Kestrel found." as its body.
    static void notifyVerdict(ChatNotifications& notifications, PlatformPhishVerdict::Level level,
                              const QStringList& nextSteps);

    /// Null when the card shows no address.
    OVNLabel* addressLabel() const { return m_address; }
    QAbstractButton* copyButton() const { return m_copy; }
    /// The texts shown, top to bottom (eyebrows in upper case, bullets without their mark).
    QStringList shownTexts() const;

Q_SIGNALS:
    void addressCopied();

private:
    void rebuild();
    void buildWaiting(QVBoxLayout* column, QWidget* parent);
    void buildVerdict(QVBoxLayout* column, QWidget* parent, const PlatformPhishVerdict& verdict);

    PlatformPhishCheck m_check;
    bool m_copied = false;
    QHBoxLayout* m_frame;
    QWidget* m_card = nullptr;
    OVNLabel* m_address = nullptr;
    QAbstractButton* m_copy = nullptr;
};

} // namespace olvane
