// ChatPane: the middle of the chat pane: the call card and banners, and the transcript with the
// cards and offers that hang under its messages.
#pragma once

#include "app/chatwindow/ChatWindowRules.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace olvane {

class BannerView;
class ChatScreen;
class ChatTranscriptView;
class ChatWalkthroughCard;
class TranscriptScroller;
class TypingIndicator;

/// Follows the store; each press calls a store operation (in a task where it reaches the
/// platform) or changes one store field.
class ChatPane final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPane(ChatScreen& screen);

    ChatTranscriptView* transcript() const { return m_transcript; }
    const std::vector<PaneBanner>& bannerItems() const { return m_bannerItems; }
    QList<BannerView*> bannerViews() const;
    /// Null while no call request is open.
    QWidget* callCard() const { return m_callCard; }
    /// Null while no rating is asked for or shown.
    QWidget* ratingCard() const { return m_ratingCard; }
    QWidget* typingRow() const { return m_typingRow; }
    /// The card under the walkthrough's message, while one is shown.
    ChatWalkthroughCard* walkthroughCard() const;
    /// The offer's buttons under the offer message, while it stands.
    QWidget* offlineOffer() const;

    /// The pane's walkthrough moves (fixed, still broken, check again, escalate, send to IT,
    /// done) as the card's callbacks make them.
    void walkthroughFixed();
    void walkthroughStillBroken();
    void walkthroughCheckAgain();
    void walkthroughEscalate();
    void walkthroughSendToIT();
    void walkthroughDone();

private:
    enum class Placeholder { none, loading, empty };

    void refreshBanners();
    void refreshCallCard();
    void refreshPlaceholder();
    void refreshTrailing();
    void refreshAccessories();
    void bannerPressed(const PaneBanner& item, bool primary);
    QWidget* makeEmptyState();
    QWidget* accessoryBox(const QUuid& id);

    ChatScreen& m_screen;
    QVBoxLayout* m_notices;
    QWidget* m_noticeBox;
    QPointer<QWidget> m_callCard;
    QTimer* m_callExpiry;
    std::vector<PaneBanner> m_bannerItems;
    QList<QPointer<BannerView>> m_bannerViews;
    ChatTranscriptView* m_transcript;
    TranscriptScroller* m_scroller;
    Placeholder m_placeholder = Placeholder::none;
    std::optional<ChatLocalMode> m_placeholderMode;
    QWidget* m_ratingRow;
    QPointer<QWidget> m_ratingCard;
    QWidget* m_typingRow;
    std::optional<QUuid> m_walkMessage;
    QPointer<ChatWalkthroughCard> m_walkCard;
    std::optional<QUuid> m_offerMessage;
    QPointer<QWidget> m_offer;
    QPointer<QWidget> m_offerYes;
};

} // namespace olvane
