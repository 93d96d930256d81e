// ChatPane: the notices above the transcript, the transcript's placeholder, trailing rows and
// the walkthrough and offer under their messages.
#include "app/chatwindow/ChatPane.h"

#include "app/chat/ChatStore.h"
#include "app/chatscreens/BannerView.h"
#include "app/chatscreens/ChatCallCard.h"
#include "app/chatscreens/ChatControls.h"
#include "app/chatscreens/ChatRatingCard.h"
#include "app/chatscreens/ChatScreenActions.h"
#include "app/chatscreens/ChatTranscriptView.h"
#include "app/chatscreens/ChatWalkthroughCard.h"
#include "app/chatscreens/TypingIndicator.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Marks the boxes made by accessoryBox, so this class neither fills nor removes an accessory that
// was put under a message by other code.
const QString kAccessoryName = u"paneAccessory"_s;

/// Wrapped text at most `measure` wide, centred in a column: the column asks its height for
/// the column's whole width, so the answer is for the narrower width the text will be given.
class MeasuredText final : public OVNLabel
{
public:
    // Height-for-width has to be switched on in the size policy as well; a layout would otherwise
    // not ask heightForWidth and the wrapped text could be cut off.
    MeasuredText(const QString& text, const QFont& font, const OVNAdaptiveColor& color, int measure,
                 QWidget* parent)
        : OVNLabel(text, font, color, parent)
        , m_measure(measure)
    {
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMaximumWidth(measure);
    }

    // Asks for the full measure and the height the text needs at it.
    QSize sizeHint() const override { return {m_measure, heightForWidth(m_measure)}; }
    // With a measure of 420, a column 600 wide gets the height for 420, the width the text will
    // really have. A column 300 wide gets the height for 300, where the text wraps into more
    // lines.
    int heightForWidth(int width) const override
    {
        return OVNLabel::heightForWidth(std::min(width, m_measure));
    }

private:
    int m_measure;
};

} // namespace

// Stacks the notices above the transcript and adds the rating and typing rows at the transcript's
// end. The order of the connections matters: Qt runs direct connections in the order they were
// made, so the transcript follows the store first, and the refresh methods below then find the new
// message rows in it.
ChatPane::ChatPane(ChatScreen& screen)
    : QWidget(&screen)
    , m_screen(screen)
{
    setObjectName(u"chatPane"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_callExpiry = new QTimer(this);
    m_callExpiry->setInterval(1000);
    connect(m_callExpiry, &QTimer::timeout, this, &ChatPane::refreshCallCard);
    m_noticeBox = new QWidget(this);
    m_notices = new QVBoxLayout(m_noticeBox);
    m_notices->setContentsMargins(20, 12, 20, 0);
    m_notices->setSpacing(8);
    column->addWidget(m_noticeBox);

    ChatStore& store = m_screen.store();
    m_transcript = new ChatTranscriptView(store.catalogue(), this);
    m_transcript->setObjectName(u"transcript"_s);
    m_transcript->follow(store);
    m_transcript->setViewer(ChatViewer::of(m_screen.host().me(), m_screen.host().photoURL()));
    // The host reports profile changes, so the viewer set just above is worked out again here and
    // not through the store's signals.
    connect(&m_screen.host(), &ChatScreenHost::meChanged, this, [this] {
        m_transcript->setViewer(ChatViewer::of(m_screen.host().me(), m_screen.host().photoURL()));
    });
    connect(m_transcript, &ChatTranscriptView::showAttachmentRequested, this,
            [this](const QString& payload) { m_screen.showAttachment(payload); });
    connect(m_transcript, &ChatTranscriptView::runSuggestionRequested, this,
            [this](const QList<ModuleID>& modules) {
                // The store pointer and the list are copied into the closure, which leaves it
                // independent of this pane and of the signal's arguments. The store itself must
                // still exist when the client is handed over.
                ChatStore* target = &m_screen.store();
                m_screen.runWithClient([target, modules](PlatformAPIClient api) {
                    return target->runSuggestedChecks(modules, api);
                });
            });
    column->addWidget(m_transcript, 1);

    m_ratingRow = new QWidget();
    auto* ratingColumn = new QVBoxLayout(m_ratingRow);
    ratingColumn->setContentsMargins(0, 4, 0, 12);
    // Hidden explicitly before being added, because a child that was hidden by call stays hidden
    // when its parent is shown. refreshTrailing reveals it.
    m_ratingRow->hide();
    m_transcript->addTrailingWidget(m_ratingRow);
    m_typingRow = new QWidget();
    auto* typingLine = new QHBoxLayout(m_typingRow);
    typingLine->setContentsMargins(20, 0, 20, 12);
    typingLine->addWidget(new TypingIndicator(m_typingRow));
    typingLine->addStretch(1);
    m_typingRow->hide();
    m_transcript->addTrailingWidget(m_typingRow);

    // After the transcript follows the store, so it scrolls to rows that are already there.
    m_scroller = TranscriptScroller::following(store, this);
    connect(m_scroller, &TranscriptScroller::scrollToBottom, m_transcript,
            &ChatTranscriptView::scrollToBottom);

    // Brings the whole pane in line with the store. Each step compares with what is already shown
    // or updates it in place, so running all of them for one small change does not rebuild the
    // cards.
    auto everything = [this] {
        refreshBanners();
        refreshCallCard();
        refreshPlaceholder();
        refreshTrailing();
        refreshAccessories();
    };
    for (auto signal :
         {&ChatStore::conversationsChanged, &ChatStore::selectionChanged,
          &ChatStore::localModeChanged, &ChatStore::offlineChanged, &ChatStore::liveChatChanged,
          &ChatStore::statusChanged, &ChatStore::walkthroughChanged,
          &ChatStore::offlineOfferChanged, &ChatStore::ratingChanged, &ChatStore::messagesReset}) {
        connect(&store, signal, this, everything);
    }
    // An accessory can be placed only under a message the transcript already has. A walkthrough or
    // offer announced before its message is therefore put in place here, when the message arrives.
    connect(&store, &ChatStore::messageInserted, this, [this] {
        refreshPlaceholder();
        refreshAccessories();
    });
    connect(&store, &ChatStore::messageRemoved, this, [this] { refreshPlaceholder(); });
    everything();
}

// The views are held by guarded pointers, which turn null when a banner is destroyed; those are
// left out.
QList<BannerView*> ChatPane::bannerViews() const
{
    QList<BannerView*> views;
    for (const QPointer<BannerView>& view : m_bannerViews) {
        if (view) {
            views.append(view);
        }
    }
    return views;
}

// ---- Notices -------------------------------------------------------------------------------

void ChatPane::refreshBanners()
{
    // Works out the banners the state calls for and rebuilds the whole set only when the list
    // differs.
    ChatStore& store = m_screen.store();
    const std::vector<PaneBanner> wanted = banners(
        ChatWindowState::of(store), store.showLogCollectionNotice(), store.selectedOfflineId(),
        store.offline().conversations, store.offline().pendingSummaries());
    // Unchanged banners keep their widgets. On a first run with no banners both lists are empty
    // and this returns at once; the box's visibility is then set by refreshCallCard.
    if (wanted == m_bannerItems && m_bannerViews.size() == qsizetype(wanted.size())) {
        return;
    }
    m_bannerItems = wanted;
    for (const QPointer<BannerView>& view : std::as_const(m_bannerViews)) {
        if (view) {
            // The press that led here may have come from one of these banners, so it is hidden now
            // and deleted when control is back in the event loop.
            view->hide();
            view->deleteLater();
        }
    }
    m_bannerViews.clear();
    for (const PaneBanner& item : m_bannerItems) {
        auto* view = new BannerView(item.banner, m_noticeBox);
        // The item is captured by value: m_bannerItems is replaced at the next rebuild, and a
        // reference into it would dangle.
        connect(view, &BannerView::primaryClicked, this,
                [this, item] { bannerPressed(item, true); });
        connect(view, &BannerView::secondaryClicked, this,
                [this, item] { bannerPressed(item, false); });
        m_notices->addWidget(view);
        m_bannerViews.append(view);
    }
    m_noticeBox->setVisible(!m_bannerViews.isEmpty() || m_callCard);
    // An unanswered request lapses with time alone: look again while one is shown.
    if (m_callCard && !m_callExpiry->isActive()) {
        m_callExpiry->start();
    } else if (!m_callCard) {
        m_callExpiry->stop();
    }
}

// Sends a press to the store according to the banner's kind. Sending a summary needs a platform
// client and goes through runWithClient; dismissing, declining and opening act on the store
// directly.
void ChatPane::bannerPressed(const PaneBanner& item, bool primary)
{
    ChatStore& store = m_screen.store();
    switch (item.kind) {
    case PaneBanner::Kind::logCollection:
        // Both buttons end the notice, so `primary` is not looked at.
        store.dismissLogCollectionNotice();
        return;
    case PaneBanner::Kind::localMode:
        return;
    case PaneBanner::Kind::offlineSummary:
        // Without a conversation id there is nothing to send or decline, so the press is ignored.
        if (!item.conversationId) {
            return;
        }
        if (primary) {
            ChatStore* target = &store;
            // The id is copied out because the closure can outlive the item it came from.
            const QUuid id = *item.conversationId;
            m_screen.runWithClient([target, id](PlatformAPIClient api) {
                return target->sendOfflineSummary(id, api);
            });
        } else {
            store.declineOfflineSummary(*item.conversationId);
        }
        return;
    case PaneBanner::Kind::pendingSummary:
        if (!item.conversationId) {
            return;
        }
        // Here the primary button opens the conversation and sends nothing, unlike the offline
        // summary above. Declining is the same for both.
        if (primary) {
            store.openOfflineConversation(*item.conversationId);
        } else {
            store.declineOfflineSummary(*item.conversationId);
        }
        return;
    }
}

// Makes the card when a call appears, updates the same card while the call lasts and removes it
// when the call is gone.
void ChatPane::refreshCallCard()
{
    ChatStore& store = m_screen.store();
    const std::optional<PlatformLiveChatCall> call = store.activeCall();
    if (!call) {
        if (m_callCard) {
            // Possibly from inside the card's own button: taken out now, deleted later.
            m_callCard->hide();
            // Losing its parent takes the card out of the notices' layout at once, and clearing
            // the pointer makes the visibility test at the end see no card, although the widget
            // lives until the event loop deletes it.
            m_callCard->setParent(nullptr);
            m_callCard->deleteLater();
            m_callCard = nullptr;
        }
    } else if (auto* card = qobject_cast<ChatCallCard*>(m_callCard.data())) {
        // The existing card is given the new call and answering state, so its connections stay
        // valid and its buttons are not replaced under the pointer.
        card->setInputs(*call, store.isAnsweringCall());
    } else {
        auto* made = new ChatCallCard(*call, store.isAnsweringCall(), m_noticeBox);
        // Accept and decline both need a client and end in the same answerCall, with true or false
        // for the answer.
        ChatStore* target = &store;
        connect(made, &ChatCallCard::acceptClicked, this, [this, target] {
            m_screen.runWithClient(
                [target](PlatformAPIClient api) { return target->answerCall(api, true); });
        });
        connect(made, &ChatCallCard::declineClicked, this, [this, target] {
            m_screen.runWithClient(
                [target](PlatformAPIClient api) { return target->answerCall(api, false); });
        });
        // Index 0 puts the call above the banners. Those are appended at the end, so the order
        // holds whichever is made first.
        m_notices->insertWidget(0, made);
        m_callCard = made;
    }
    // The box carries its own margins, so it is hidden when it has neither a banner nor a call;
    // otherwise an empty strip would remain above the transcript.
    m_noticeBox->setVisible(!m_bannerViews.isEmpty() || m_callCard);
}

// ---- Transcript ----------------------------------------------------------------------------

QWidget* ChatPane::makeEmptyState()
{
    // The texts, and whether the icon is shown, depend on the local mode alone. That is why
    // refreshPlaceholder remembers the mode this was built for.
    const EmptyStateTexts texts = emptyStateTexts(m_screen.store().localMode());
    auto* state = new QWidget();
    state->setObjectName(u"emptyState"_s);
    auto* column = new QVBoxLayout(state);
    column->setContentsMargins(0, 60, 0, 0);
    column->setSpacing(8);
    // Each part is centred on its own: a column aligned as a whole would take the height the
    // subtitle needs at its full measure, a line short where the pane is narrower.
    if (texts.showsIcon) {
        auto* icon = new KestrelIcon(44, state);
        icon->setColor(OVNColor::muted());
        auto* fade = new QGraphicsOpacityEffect(icon);
        fade->setOpacity(0.6);
        icon->setGraphicsEffect(fade);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addSpacing(8);
    }
    auto* title =
        new OVNLabel(texts.title, OVNType::arial(15, QFont::Bold), OVNColor::ink(), state);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    // The pane is narrower than the measure beside the app's and the chat's sidebars at the
    // window's smallest size.
    auto* subtitle =
        new MeasuredText(texts.subtitle, OVNType::arial(13), OVNColor::muted(), 420, state);
    // Aligned to the top so that any spare height falls below the text and the subtitle keeps its
    // distance from the title.
    subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return state;
}

// Chooses between the spinner, the empty state and nothing. Loading is tested first, so a
// transcript that is still loading does not show the empty state merely because it has no messages
// yet.
void ChatPane::refreshPlaceholder()
{
    ChatStore& store = m_screen.store();
    Placeholder wanted = Placeholder::none;
    if (store.isLoadingTranscript()) {
        wanted = Placeholder::loading;
    } else if (store.messages().isEmpty()) {
        wanted = Placeholder::empty;
    }
    // The current placeholder is kept when the choice is the same, which keeps a running spinner
    // from being replaced on each signal. The empty state must also match the local mode: if that
    // changes while the pane is empty, the texts are built again.
    if (wanted == m_placeholder &&
        (wanted != Placeholder::empty || m_placeholderMode == store.localMode())) {
        return;
    }
    m_placeholder = wanted;
    m_placeholderMode = store.localMode();
    switch (wanted) {
    case Placeholder::none:
        m_transcript->setPlaceholder(nullptr);
        return;
    case Placeholder::loading: {
        auto* holder = new QWidget();
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 40, 0, 0);
        line->addWidget(new ChatSpinner(ChatSpinner::kSmall, holder), 0, Qt::AlignHCenter);
        m_transcript->setPlaceholder(holder);
        return;
    }
    case Placeholder::empty:
        m_transcript->setPlaceholder(makeEmptyState());
        return;
    }
}

// Updates the two rows after the last message: the rating card and the typing dots.
void ChatPane::refreshTrailing()
{
    ChatStore& store = m_screen.store();
    // The rating card follows the messages (or the empty state), never a loading transcript.
    const std::optional<ChatRatingPrompt>& rating = store.rating();
    if (rating && !store.isLoadingTranscript()) {
        // A card already shown is updated in place, so the widget a person may be writing a
        // comment in is not swapped for a new one.
        if (auto* card = qobject_cast<ChatRatingCard*>(m_ratingCard.data())) {
            card->setState(*rating);
        } else {
            auto* made = new ChatRatingCard(*rating, m_ratingRow);
            made->setObjectName(u"rating"_s);
            ChatStore* target = &store;
            connect(made, &ChatRatingCard::submitted, this,
                    [this, target](std::optional<qint64> stars, const QString& comment) {
                        // Stars and comment are copied into the closure, since the signal's
                        // arguments are gone once the handler returns. The stars are optional and
                        // are passed on even when none were chosen.
                        m_screen.runWithClient([target, stars, comment](PlatformAPIClient api) {
                            return target->sendRating(stars, comment, api);
                        });
                    });
            m_ratingRow->layout()->addWidget(made);
            m_ratingCard = made;
        }
        m_ratingRow->show();
    } else {
        // With no rating, or during loading, the card is removed and not just hidden. When a
        // prompt is shown again, a new card is built from the state the store has then.
        m_ratingRow->hide();
        if (m_ratingCard) {
            m_ratingCard->hide();
            m_ratingCard->setParent(nullptr);
            m_ratingCard->deleteLater();
            m_ratingCard = nullptr;
        }
    }
    // The dots stand for a reply on its way. While a check, a lookup or log sharing runs, the
    // status is not idle and the dots stay hidden, so they do not compete with the progress rows
    // below the transcript.
    m_typingRow->setVisible(store.isSending() &&
                            store.diagnosticsStatus().kind == ChatDiagnosticsStatus::Kind::idle);
}

// ---- Under the messages --------------------------------------------------------------------

QWidget* ChatPane::accessoryBox(const QUuid& id)
{
    QWidget* existing = m_transcript->accessory(id);
    if (existing && existing->objectName() == kAccessoryName) {
        return existing;
    }
    auto* box = new QWidget();
    box->setObjectName(kAccessoryName);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_transcript->setAccessory(id, box);
    return box;
}

ChatWalkthroughCard* ChatPane::walkthroughCard() const
{
    return m_walkCard;
}

QWidget* ChatPane::offlineOffer() const
{
    return m_offer;
}

// Keeps the walkthrough card and the offline offer under the messages the store names. For both,
// the steps are the same: find the message, remove a widget that belongs to a different one,
// remember the new id, then build or update.
void ChatPane::refreshAccessories()
{
    ChatStore& store = m_screen.store();
    // Needs the message id, the walkthrough itself and a row for that message in the transcript.
    // If one is missing the card is treated as not wanted, and a later signal tries again.
    const bool shown = [&] {
        if (!store.walkthroughMessageId() || !store.walkthrough()) {
            return false;
        }
        return m_transcript->messageIds().contains(*store.walkthroughMessageId());
    }();
    // Removes a box once its last direct child is gone, so no empty space stays under the message.
    // The child must have lost its parent first: deleteLater alone would leave it among the
    // children and the box would be kept.
    auto dropIfEmpty = [this](const QUuid& id) {
        QWidget* box = m_transcript->accessory(id);
        if (box && box->objectName() == kAccessoryName &&
            box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
            m_transcript->setAccessory(id, nullptr);
        }
    };

    // The walkthrough card, kept in place while its message stays so its open sections stay.
    const std::optional<QUuid> walkMessage =
        shown ? store.walkthroughMessageId() : std::optional<QUuid>();
    // A different message, or none, means this card is out of date. An unchanged id leaves the
    // card alone.
    if (m_walkCard && (walkMessage != m_walkMessage)) {
        // Possibly from inside the card's own button: taken out now, deleted later.
        m_walkCard->hide();
        m_walkCard->setParent(nullptr);
        m_walkCard->deleteLater();
        m_walkCard = nullptr;
        if (m_walkMessage) {
            dropIfEmpty(*m_walkMessage);
        }
    }
    // Stored only now, because the clean-up above needs the previous id to find the old box.
    m_walkMessage = walkMessage;
    if (walkMessage) {
        const bool canSendToIT = walkthroughCanSendToIT(store);
        if (m_walkCard) {
            m_walkCard->setInputs(*store.walkthrough(), store.isRechecking(), canSendToIT);
        } else {
            // The buttons call methods of this pane, which read the store when pressed, so the
            // card holds no walkthrough state that could go stale here.
            ChatWalkthroughCard::Actions actions;
            actions.onFixed = [this] { walkthroughFixed(); };
            actions.onStillBroken = [this] { walkthroughStillBroken(); };
            actions.onCheckAgain = [this] { walkthroughCheckAgain(); };
            actions.onEscalate = [this] { walkthroughEscalate(); };
            actions.onSendToIT = [this] { walkthroughSendToIT(); };
            actions.onDone = [this] { walkthroughDone(); };
            QWidget* box = accessoryBox(*walkMessage);
            m_walkCard = new ChatWalkthroughCard(*store.walkthrough(), store.isRechecking(),
                                                 canSendToIT, std::move(actions), box);
            // Placed first in the box, so the walkthrough stands above the offer when both share a
            // message, even if the offer was there before it.
            static_cast<QVBoxLayout*>(box->layout())->insertWidget(0, m_walkCard);
        }
    }

    // The offer of help to get back online, under its message.
    std::optional<QUuid> offerMessage = store.offlineOfferId();
    // An offer whose message is not in the transcript, for instance after another chat was
    // selected, counts as no offer, and the block below takes the old buttons away.
    if (offerMessage && !m_transcript->messageIds().contains(*offerMessage)) {
        offerMessage.reset();
    }
    // Same order as for the walkthrough card: detach, delete later, clear the pointer, then drop
    // the box if nothing else is in it.
    if (m_offer && offerMessage != m_offerMessage) {
        m_offer->hide();
        m_offer->setParent(nullptr);
        m_offer->deleteLater();
        m_offer = nullptr;
        if (m_offerMessage) {
            dropIfEmpty(*m_offerMessage);
        }
    }
    m_offerMessage = offerMessage;
    // An offer already in place needs no new inputs, as its texts are fixed. What can change is
    // whether Yes is enabled, which is set at the end.
    if (offerMessage && !m_offer) {
        QWidget* box = accessoryBox(*offerMessage);
        m_offer = new QWidget(box);
        m_offer->setObjectName(u"offlineOffer"_s);
        auto* line = new QHBoxLayout(m_offer);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* yes = new OVNPrimaryButton(u"Yes, help me"_s, true, false, m_offer);
        m_offerYes = yes;
        ChatStore* target = &store;
        connect(yes, &QAbstractButton::clicked, this, [this, target] {
            m_screen.runWithClient(
                [target](PlatformAPIClient api) { return target->answerOfflineOffer(api); });
        });
        line->addWidget(yes);
        auto* no = new OVNGhostButton(u"Not now"_s, true, m_offer);
        // Declining goes straight to the store; only accepting asks for a platform client.
        connect(no, &QAbstractButton::clicked, this, [target] { target->declineOfflineOffer(); });
        line->addWidget(no);
        line->addStretch(1);
        static_cast<QVBoxLayout*>(box->layout())->addWidget(m_offer);
    }
    if (m_offerYes) {
        // Accepting is held back while a message is being sent. Not now stays available.
        m_offerYes->setEnabled(!store.isSending());
    }
}

// Ends the walkthrough with true, for a problem that was solved; walkthroughEscalate ends it
// through the same call with false.
void ChatPane::walkthroughFixed()
{
    m_screen.store().finishWalkthrough(true);
}

void ChatPane::walkthroughEscalate()
{
    m_screen.store().finishWalkthrough(false);
}

// Hands the store a function to apply to the flow together with the new check results. It captures
// nothing, so it does not depend on this pane still being there when the results arrive.
void ChatPane::walkthroughStillBroken()
{
    m_screen.store().recheckWalkthrough(
        [](TroubleshootFlow& flow, const DiagnosticsResult& recheck) {
            flow.markStillBroken(recheck);
        });
}

// Uses the same recheck as walkthroughStillBroken but applies the results without marking the step
// as still broken, because the person has asked for a new look and reported no failure.
void ChatPane::walkthroughCheckAgain()
{
    m_screen.store().recheckWalkthrough(
        [](TroubleshootFlow& flow, const DiagnosticsResult& recheck) {
            flow.applyRecheck(recheck);
        });
}

// Sends the summary of the selected offline conversation, by the same store call as the offline
// summary banner. With no offline conversation selected it does nothing.
void ChatPane::walkthroughSendToIT()
{
    ChatStore& store = m_screen.store();
    if (!store.selectedOfflineId()) {
        return;
    }
    ChatStore* target = &store;
    // Copied before the client is asked for, so a change of selection in the meantime does not
    // send a different conversation.
    const QUuid id = *store.selectedOfflineId();
    m_screen.runWithClient(
        [target, id](PlatformAPIClient api) { return target->sendOfflineSummary(id, api); });
}

// Clears the walkthrough from the store and leaves the widget alone; refreshAccessories removes
// the card when it next finds no walkthrough.
void ChatPane::walkthroughDone()
{
    m_screen.store().clearWalkthrough();
}

} // namespace olvane
