// ChatStore's local mode: entering and leaving it, the reconnect loop, the offline-help offer and
// the connectivity watch.
#include "app/assistant/AssistantCoordinator.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"
#include "base/async/Cancellation.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

// Moves the store into and out of local mode and keeps looking for a way back. Entering starts the
// reconnect loop, which refreshes the conversations after each pause, and leaving cancels it.
// Entering the mode already set does nothing, so repeated offline reports do not restart the
// loop's pause. watchConnectivity turns network reports into these steps and has offerOfflineHelp
// place an offer in the open conversation.
void ChatStore::enterLocalMode(LocalMode mode, PlatformAPIClient api)
{
    if (m_localMode == mode) {
        return;
    }
    m_localMode = mode;
    m_agentAvailable = false;
    Q_EMIT localModeChanged();
    startReconnectLoop(std::move(api));
}

// The mode is cleared before the signal, so listeners read the new state.
void ChatStore::leaveLocalMode()
{
    if (!m_localMode) {
        return;
    }
    m_localMode.reset();
    m_agentAvailable = true;
    Q_EMIT localModeChanged();
    m_reconnectTask.cancel();
}

void ChatStore::startReconnectLoop(PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    m_reconnectTask.start([self, api](CancellationToken cancel) {
        return reconnectLoop(self, api, std::move(cancel));
    });
}

// The pause comes first, so the first attempt follows one kReconnectPause after entering. The loop
// does not look at how a refresh went: it ends on cancellation, or when it wakes and m_localMode
// is empty.
QCoro::Task<> ChatStore::reconnectLoop(QPointer<ChatStore> store, PlatformAPIClient api,
                                       CancellationToken cancel)
{
    if (!store) {
        co_return;
    }
    // The clock outlives the store; the store may not outlive a sleep.
    Clock* clock = store->m_clock;
    for (;;) {
        if (cancel.isCancelled()) {
            co_return;
        }
        const bool slept = co_await clock->sleep(kReconnectPause, cancel, ClockKind::monotonic);
        if (!slept || !store || cancel.isCancelled()) {
            co_return;
        }
        if (!store->m_localMode) {
            co_return;
        }
        co_await store->refreshConversations(api);
        if (!store) {
            co_return;
        }
    }
}

// Makes an offer only in a loaded, open platform conversation that already has messages.
void ChatStore::offerOfflineHelp()
{
    if (!m_selectedSessionId || m_selectedOfflineId) {
        return;
    }
    // One offer per session: with "s1" noted, a second report in "s1" adds nothing, while one in
    // "s2" makes an offer there and notes "s2" instead.
    if (m_outageSessionId == m_selectedSessionId) {
        return;
    }
    if (m_isLoadingTranscript || isChatClosed()) {
        return;
    }
    if (m_messages.isEmpty()) {
        return;
    }
    m_outageSessionId = m_selectedSessionId;
    setSendError(std::nullopt);
    Message offer;
    offer.id = QUuid::createUuid();
    offer.source = Message::Source::local(AssistantTurn::Source::scripted);
    offer.text = kOfflineOfferText;
    offer.at = m_clock->wallNow();
    offer.asKestrel = true;
    // Taken before the message is moved, so m_offlineOfferId can point to it.
    const QUuid id = offer.id;
    appendMessage(std::move(offer));
    assign(m_offlineOfferId, std::optional<QUuid>(id), &ChatStore::offlineOfferChanged);
    ChatLog::logger().info("offline mid-conversation: offered help");
}

// Asks a fixed question, and a failure gives an empty result. The local shared pointers keep the
// assistant and the catalogue alive during the wait, even if the store goes away.
QCoro::Task<std::optional<AssistantTurn>> ChatStore::offlineHelpTurn(CancellationToken cancel)
{
    QPointer<ChatStore> self(this);
    std::shared_ptr<LocalAssistant> assistant = m_assistant;
    std::shared_ptr<const FindingCatalogue> catalogue = m_catalogue;
    CheckRunner::ProgressCallback progress = [self](const CheckProgress& value) {
        applyCheckProgress(self, value);
    };
    AssistantResult<AssistantTurn> turn = co_await AssistantCoordinator::respond(
        kOfflineHelpQuestion, assistant, m_engine, progress, cancel, *catalogue);
    if (!turn) {
        co_return std::nullopt;
    }
    co_return *turn;
}

QCoro::Task<> ChatStore::watchConnectivity(PlatformAPIClient api, CancellationToken cancel)
{
    QPointer<ChatStore> self(this);
    AsyncStream<bool> updates = m_connectivity->updates();
    // Cancelling the stream ends the wait below and stops its monitor.
    CancellationHandler stopOnCancel(cancel, [&updates] { updates.cancel(); });
    std::optional<bool> previous;
    for (;;) {
        std::optional<bool> usable = co_await updates.next();
        if (!usable || !self || cancel.isCancelled()) {
            co_return;
        }
        if (!*usable) {
            // Through enterLocalMode, so the reconnect loop runs even while the network is up
            // again but the platform still cannot be reached.
            self->enterLocalMode(LocalMode::offline, api);
            // An empty previous does not equal false. Starting online, the reports true, false,
            // true cause a refresh only at the third, while in offline mode any true causes one.
            self->offerOfflineHelp();
        } else if (previous == false || self->m_localMode == LocalMode::offline) {
            co_await self->refreshConversations(api);
            if (!self || cancel.isCancelled()) {
                co_return;
            }
        }
        previous = *usable;
    }
}

} // namespace olvane
