// ChatStore: the help chat's state, published to the screens area by area, and the operations
// that switch where messages go.
#pragma once

#include "app/assistant/LocalAssistant.h"
#include "app/chat/ChatModel.h"
#include "app/chat/OfflineChatStore.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/TroubleshootFlow.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"
#include "base/defaults/Defaults.h"
#include "os/Connectivity.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace olvane {

/// One instance behind the chat window, the menu bar and the device screen; main thread only.
/// Every published field has a reader and belongs to one area whose signal announces its changes;
/// the transcript announces each message inserted, updated or removed by id. Every loop lives in
/// one TaskHandle, and every operation that waits checks afterwards that what it worked for is
/// still shown before it touches anything.
class ChatStore : public QObject
{
    Q_OBJECT

public:
    using Message = ChatMessage;
    using LocalMode = ChatLocalMode;
    using DiagnosticsStatus = ChatDiagnosticsStatus;
    using RatingPrompt = ChatRatingPrompt;
    using Lookup = ChatLookup;

    static constexpr Duration kReconnectPause = std::chrono::seconds(30);
    static inline const QString kOfflineHelpQuestion =
        QStringLiteral("This Mac has gone offline and can't connect to the internet.");
    static inline const QString kOfflineOfferText =
        QStringLiteral("Mmm, it looks like you're offline. Would you like me to help you get back "
                       "online?");

    /// What the store is built from besides the engine, the assistant and the catalogue.
    struct Setup
    {
        /// Absent: a new store at its default folder.
        OfflineChatStore* offline = nullptr;
        Clock* clock = &Clock::system();
        /// Absent: this machine's.
        std::shared_ptr<ConnectivitySource> connectivity;
        /// Absent: an in-memory store (the app passes its own).
        std::shared_ptr<Defaults> defaults;
    };

    /// `engine` must outlive the store. A given offline store is not owned.
    ChatStore(DiagnosticsRunning* engine, std::shared_ptr<LocalAssistant> assistant,
              std::shared_ptr<const FindingCatalogue> catalogue, Setup setup,
              QObject* parent = nullptr);
    ChatStore(DiagnosticsRunning* engine, std::shared_ptr<LocalAssistant> assistant,
              std::shared_ptr<const FindingCatalogue> catalogue);
    ~ChatStore() override;

    // Conversation lists.
    const std::vector<PlatformConversation>& conversations() const { return m_conversations; }
    const std::vector<PlatformConversation>& archivedConversations() const
    {
        return m_archivedConversations;
    }
    bool isLoadingList() const { return m_isLoadingList; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    bool hasLoaded() const { return m_hasLoaded; }

    // Selection and transcript.
    const std::optional<QString>& selectedSessionId() const { return m_selectedSessionId; }
    const std::optional<QUuid>& selectedOfflineId() const { return m_selectedOfflineId; }
    const QList<Message>& messages() const { return m_messages; }
    /// The shown message with that id.
    const Message* message(const QUuid& id) const;

    // Status of the current message.
    bool isLoadingTranscript() const { return m_isLoadingTranscript; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& sendError() const { return m_sendError; }
    const DiagnosticsStatus& diagnosticsStatus() const { return m_diagnosticsStatus; }
    const std::optional<DiagnosticsResult>& pendingHandoff() const { return m_pendingHandoff; }
    const std::optional<QString>& lookupStep() const { return m_lookupStep; }
    bool lookupHint() const { return m_lookupHint; }
    bool isPreparingCompliance() const { return m_isPreparingCompliance; }
    bool showLogCollectionNotice() const { return m_showLogCollectionNotice; }

    // Local mode.
    bool agentAvailable() const { return m_agentAvailable; }
    const std::optional<LocalMode>& localMode() const { return m_localMode; }
    const std::optional<QUuid>& offlineOfferId() const { return m_offlineOfferId; }

    // Walkthrough.
    const std::optional<TroubleshootFlow>& walkthrough() const { return m_walkthrough; }
    const std::optional<QUuid>& walkthroughMessageId() const { return m_walkthroughMessageId; }
    bool isRechecking() const { return m_isRechecking; }

    // Live chat with a person.
    const std::optional<PlatformLiveChat>& liveChat() const { return m_liveChat; }
    bool isStartingHandoff() const { return m_isStartingHandoff; }
    bool isEndingLiveChat() const { return m_isEndingLiveChat; }
    bool isAnsweringCall() const { return m_isAnsweringCall; }

    // Rating.
    const std::optional<RatingPrompt>& rating() const { return m_rating; }

    // Set by the chat screen.
    std::function<void(const PlatformLiveChatCall&)> onCallAsked;
    std::function<void(const PlatformPhishVerdict&)> onPhishVerdict;
    bool logCollectionEnabled = false;

    OfflineChatStore& offline() const { return *m_offline; }
    DiagnosticsRunning& engine() const { return *m_engine; }
    const std::shared_ptr<LocalAssistant>& assistant() const { return m_assistant; }
    const std::shared_ptr<const FindingCatalogue>& catalogue() const { return m_catalogue; }
    Clock& clock() const { return *m_clock; }

    // Derived views.
    bool isShowingOfflineChat() const { return m_selectedOfflineId.has_value(); }
    bool isNewChat() const { return !m_selectedSessionId && !m_selectedOfflineId; }
    const PlatformConversation* selectedConversation() const;
    bool isChatClosed() const;
    bool canSend() const;
    bool isHoldingUntilOnline() const;
    std::optional<PlatformLiveChatCall> activeCall() const;
    std::vector<PlatformConversation> openConversations() const;
    std::vector<PlatformConversation> closedConversations() const;
    /// The live chat's call while it is open, carries a call and that call has not run out at
    /// `now`.
    static std::optional<PlatformLiveChatCall>
    currentCall(const std::optional<PlatformLiveChat>& chat, const QDateTime& now);
    /// The sidebar's and header's rule: by isClosed when the record carries a closing time at
    /// all; otherwise closed unless its live chat is open.
    static bool isConversationClosed(const PlatformConversation& conversation);
    /// The session of the first conversation whose live chat has that id, letter case aside.
    static std::optional<QString>
    sessionIdForLiveChat(const QString& liveChatId,
                         const std::vector<PlatformConversation>& conversations);
    /// "diagnostics.attachToChat" when it holds a Boolean, else true; read anew on every call.
    bool attachesFindings() const;

    // Walkthrough.
    void clearWalkthrough();

    // Local mode and the reconnect loop.
    void enterLocalMode(LocalMode mode, PlatformAPIClient api);
    void leaveLocalMode();
    void startReconnectLoop(PlatformAPIClient api);
    bool isReconnecting() const { return m_reconnectTask.isRunning(); }
    /// Kestrel's offer to help get back online, once per conversation and outage.
    void offerOfflineHelp();
    /// The on-device answer to the lost connection, once the person accepts the offer; nothing
    /// when cancelled or when even the scripted answer failed. Check progress reaches
    /// `diagnosticsStatus` on the main thread while the store exists.
    QCoro::Task<std::optional<AssistantTurn>> offlineHelpTurn(CancellationToken cancel);
    /// Follows the network until the calling task is cancelled (`cancel`).
    QCoro::Task<> watchConnectivity(PlatformAPIClient api, CancellationToken cancel);

    // Checks.
    /// While checks run, shows their progress; otherwise does nothing.
    void updateCheckProgress(const CheckProgress& progress);

    // Live chat switches.
    void dropLiveChat();
    void adoptLiveChat(std::optional<PlatformLiveChat> chat, PlatformAPIClient api);
    void detectHandoffElsewhere(PlatformAPIClient api);
    /// The open live chat of the first conversation with that session.
    static std::optional<PlatformLiveChat>
    openLiveChatForSession(const QString& sessionId,
                           const std::vector<PlatformConversation>& conversations);

    // Conversation list.
    /// Fetches the open and archived lists; success leaves local mode and adopts a live chat
    /// started elsewhere; an offline error enters offline local mode. Never fails.
    QCoro::Task<> refreshConversations(PlatformAPIClient api);
    /// The archived list, or nothing on any failure.
    QCoro::Task<std::optional<std::vector<PlatformConversation>>>
    fetchArchivedConversations(PlatformAPIClient api, CancellationToken cancel);

    // ===== Live chat with a person: hand-off, watch, poll, calls, sending into it, held
    // messages; phishing checks. (ChatLiveChat*.cpp, ChatCalls.cpp, ChatHeldMessages.cpp,
    // ChatPhishing.cpp) =====
    static constexpr Duration kLiveWatchPause = std::chrono::seconds(15);
    static constexpr Duration kLivePollPause = std::chrono::seconds(3);
    static constexpr Duration kPhishPollPause = std::chrono::seconds(10);
    static inline const QString kOfflineText =
        QStringLiteral("Couldn't reach Olvane. Check your connection and try again.");
    static inline const QString kLiveChatEndedText =
        QStringLiteral("This chat has ended. Start a new chat for anything else.");

    /// Asks for a person for the shown conversation (or a new chat); a retry for the same
    /// conversation repeats the request id. Never fails.
    QCoro::Task<> handOffToPerson(PlatformAPIClient api);
    /// Every 15 s, while a platform conversation without a live chat is shown and nothing else
    /// runs, refreshes the list so a hand-off made elsewhere shows. Ends when cancelled.
    QCoro::Task<> watchLiveChat(PlatformAPIClient api, CancellationToken cancel);
    /// Replaces the running poll with one of that live chat, every 3 s while it is shown and open.
    void startLivePoll(const QString& liveChatId, PlatformAPIClient api);
    bool isLivePolling() const { return m_livePollTask.isRunning(); }
    /// Fetches the messages after the highest sequence number seen and shows each new one once.
    QCoro::Task<> pollLiveChatOnce(QString liveChatId, PlatformAPIClient api);
    QCoro::Task<> endLiveChat(PlatformAPIClient api);
    /// Accepts (true) or declines the open call request.
    QCoro::Task<> answerCall(PlatformAPIClient api, bool accept);
    /// Tells `onCallAsked` about a call request that asks and was not seen before.
    void announceCallRequest(const std::optional<PlatformLiveChatCall>& call);
    static Message messageFromLive(const PlatformLiveChatMessage& live);
    /// Shows the text at once and posts it into the live chat; true when the platform took it.
    /// A message that could not go out is held (persisted) and sent again later.
    QCoro::Task<bool> sendLiveMessage(QString text, PlatformLiveChat liveChat,
                                      PlatformAPIClient api);
    /// Once the platform answers again: sends the selected conversation's held messages one at a
    /// time, oldest first, and stops at the first failure.
    QCoro::Task<> resendHeldMessages(PlatformAPIClient api);
    /// Shows the held messages of the selected conversation that the transcript lacks, at its
    /// end, marked not sent; for the transcript load after it has built the messages.
    void restoreHeldMessages();
    /// Starts the phishing-check poll when a shown check is pending.
    void resumePhishCheckPoll(PlatformAPIClient api);
    bool isPollingPhishChecks() const { return m_phishPollTask.isRunning(); }
    /// Puts a fetched check into every message that carries it; reports a verdict once.
    void applyPhishCheck(const PlatformPhishCheck& check);

private:
    friend class ChatLiveTesting;
    /// Marks the message not sent where it is shown and keeps it with its conversation, on
    /// disk, until it is sent.
    void holdMessage(const HeldChatMessage& held);
    /// Posts one message into a live chat under its own id; the reply's id is seen.
    QCoro::Task<PlatformResult<PlatformLiveChatMessage>> postLiveMessage(const QString& liveChatId,
                                                                         const QUuid& id,
                                                                         const QString& text,
                                                                         PlatformAPIClient api);
    /// The message is out: no longer held.
    void releaseHeldMessage(const QUuid& id);
    static QCoro::Task<> livePollLoop(QPointer<ChatStore> store, QString liveChatId,
                                      PlatformAPIClient api, CancellationToken cancel);
    static QCoro::Task<> pollPhishChecks(QPointer<ChatStore> store, QString sessionId,
                                         PlatformAPIClient api, CancellationToken cancel);
    bool m_isResending = false;

public:
    // ===== End of the live chat's block. =====

Q_SIGNALS:
    void conversationsChanged();
    void selectionChanged();
    void messagesReset();
    void messageInserted(qsizetype index, const QUuid& id);
    void messageUpdated(const QUuid& id);
    void messageRemoved(const QUuid& id);
    void statusChanged();
    void localModeChanged();
    void offlineOfferChanged();
    void walkthroughChanged();
    void liveChatChanged();
    void ratingChanged();
    /// The offline store changed.
    void offlineChanged();

private:
    friend class ChatStoreTesting;

    /// Assigns and announces through the area's signal; an equal value announces nothing.
    template <typename T>
    void assign(T& field, T value, void (ChatStore::*signal)());
    void appendMessage(Message message);
    /// Changes the shown message with that id, if it is still shown.
    void updateMessage(const QUuid& id, const std::function<void(Message&)>& change);
    void removeMessage(const QUuid& id);
    void resetMessages(QList<Message> messages);
    void setSendError(std::optional<QString> text);
    void setAgentAvailable(bool available);

    static QCoro::Task<> applyCheckProgress(QPointer<ChatStore> store, CheckProgress progress);
    static QCoro::Task<> reconnectLoop(QPointer<ChatStore> store, PlatformAPIClient api,
                                       CancellationToken cancel);

    // Conversation lists.
    std::vector<PlatformConversation> m_conversations;
    std::vector<PlatformConversation> m_archivedConversations;
    bool m_isLoadingList = false;
    std::optional<QString> m_loadError;
    bool m_hasLoaded = false;
    // Selection and transcript.
    std::optional<QString> m_selectedSessionId;
    std::optional<QUuid> m_selectedOfflineId;
    QList<Message> m_messages;
    // Status of the current message.
    bool m_isLoadingTranscript = false;
    bool m_isSending = false;
    std::optional<QString> m_sendError;
    DiagnosticsStatus m_diagnosticsStatus;
    std::optional<DiagnosticsResult> m_pendingHandoff;
    std::optional<DiagnosticsResult> m_usedHandoffValue;
    std::optional<QString> m_lookupStep;
    qint64 m_lookupGeneration = 0;
    bool m_lookupHint = false;
    std::function<void()> m_cancelHandle;
    bool m_isPreparingCompliance = false;
    bool m_showLogCollectionNotice = false;
    std::optional<Duration> m_lastPrewarm;
    // Local mode.
    bool m_agentAvailable = true;
    std::optional<LocalMode> m_localMode;
    TaskHandle m_reconnectTask;
    std::optional<QUuid> m_offlineOfferId;
    std::optional<QString> m_outageSessionId;
    // Walkthrough.
    std::optional<TroubleshootFlow> m_walkthrough;
    std::optional<QUuid> m_walkthroughMessageId;
    bool m_isRechecking = false;
    TaskHandle m_recheckTask;
    // Live chat with a person.
    std::optional<PlatformLiveChat> m_liveChat;
    bool m_isStartingHandoff = false;
    bool m_isEndingLiveChat = false;
    bool m_isAnsweringCall = false;
    TaskHandle m_livePollTask;
    qint64 m_liveLastSeq = 0;
    QSet<QString> m_liveSeenIds;
    QSet<QString> m_seenCallIds;
    qint64 m_callAnswers = 0;
    std::optional<std::pair<std::optional<QString>, QUuid>> m_handoffAsk;
    std::optional<QString> m_liveChatFocus;
    // Ratings and phishing checks.
    std::optional<RatingPrompt> m_rating;
    std::optional<QString> m_ratingLoadedFor;
    bool m_ratingSupported = true;
    TaskHandle m_phishPollTask;
    // Parts.
    std::unique_ptr<OfflineChatStore> m_ownedOffline;
    OfflineChatStore* m_offline;
    DiagnosticsRunning* m_engine;
    std::shared_ptr<LocalAssistant> m_assistant;
    std::shared_ptr<const FindingCatalogue> m_catalogue;
    Clock* m_clock;
    std::shared_ptr<ConnectivitySource> m_connectivity;
    std::shared_ptr<Defaults> m_defaults;
    QMetaObject::Connection m_offlineChanges;
};

template <typename T>
void ChatStore::assign(T& field, T value, void (ChatStore::*signal)())
{
    if constexpr (requires { field == value; }) {
        if (field == value) {
            return;
        }
    }
    field = std::move(value);
    Q_EMIT(this->*signal)();
}

} // namespace olvane
