// ChatStore: the help chat's state, published to the screens area by area, and the operations
// that switch where messages go.
#pragma once

#include "app/assistant/LocalAssistant.h"
#include "app/chat/ChatModel.h"
#include "app/chat/CompliancePayload.h"
#include "app/chat/LogBundleSharing.h"
#include "app/chat/OfflineChatStore.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/TroubleshootFlow.h"
#include "app/monitoring/ComplianceRows.h"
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
        QStringLiteral("This computer has gone offline and can't connect to the internet.");
    static inline const QString kOfflineOfferText =
        QStringLiteral("Mmm, it looks like you're offline. Would you like me to help you get back "
                       "online?");

    // Sending and what goes with a message.
    /// A whole outgoing message, in Unicode scalars.
    static constexpr std::int64_t kMessageTotal = 4000;
    static constexpr Duration kGateLimit = std::chrono::seconds(3);
    static constexpr Duration kGateStatusDelay = std::chrono::milliseconds(400);
    static constexpr Duration kLookupLimit = std::chrono::seconds(10);
    static constexpr Duration kAppProblemLookupLimit = std::chrono::seconds(15);
    static constexpr Duration kInvestigationLimit = std::chrono::seconds(15);
    static constexpr Duration kTitleLimit = std::chrono::seconds(4);
    static inline const QString kClosedChatText =
        QStringLiteral("This chat is closed. Start a new chat for anything else.");
    static inline const QString kBackOnlineText =
        QStringLiteral("You're back online. Start a new chat to reach Kestrel.");
    static inline const QString kStoppedAnswerText =
        QStringLiteral("Stopped. Ask again whenever you're ready.");
    static inline const QString kFailedAnswerText =
        QStringLiteral("Sorry, I couldn't answer that on this computer. Ask again whenever you're "
                       "ready.");
    static inline const QString kGateTimedOutSource = QStringLiteral("keywords (model timed out)");

    /// What goes to the support service for a message, and whether it carries `pendingHandoff`.
    struct Outgoing
    {
        QString text;
        bool carriesPendingResult = false;
    };
    /// How a send ended, for callers that must tell a message never taken from a failed one.
    enum class SendOutcome { notTaken, delivered, answeredHere, failed };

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
    // Whether the live chat on show is still the one with this id.
    bool showsLiveChat(const QString& id) const { return m_liveChat && m_liveChat->id == id; }
    bool isStartingHandoff() const { return m_isStartingHandoff; }
    bool isEndingLiveChat() const { return m_isEndingLiveChat; }
    bool isAnsweringCall() const { return m_isAnsweringCall; }

    // Rating.
    const std::optional<RatingPrompt>& rating() const { return m_rating; }

    // Set by the chat screen.
    std::function<void(const PlatformLiveChatCall&)> onCallAsked;
    std::function<void(const PlatformPhishVerdict&)> onPhishVerdict;
    bool logCollectionEnabled = false;
    /// Absent: log bundles cannot be shared from this app.
    std::shared_ptr<ChatLogBundleSharing> logBundleSharer;
    // Small writes of the chat screen's controls.
    /// The progress rows' stop: runs the cancel handle once, if set, and clears it either way.
    void cancelWork();
    /// "Remove" on the waiting check results.
    void clearPendingHandoff();
    /// "OK" on the log-collection notice; nothing else is written.
    void dismissLogCollectionNotice();
    /// The walkthrough card's "That fixed it" (resolved) and "Contact IT": the held walk moves
    /// to that end in one change; nothing without a walk.
    void finishWalkthrough(bool fixed);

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
    /// Shows the walkthrough over `result` under the message with that id.
    void startWalkthrough(DiagnosticsResult result, const QUuid& messageId);
    /// Re-runs the checks behind the current step and advances the walkthrough with `advance`;
    /// a run that fails counts as still broken. Does nothing while a re-check runs.
    void
    recheckWalkthrough(std::function<void(TroubleshootFlow&, const DiagnosticsResult&)> advance);
    /// Changes the held walkthrough in one step (the card's "That fixed it" and "Contact IT");
    /// nothing without one.
    void changeWalkthrough(const std::function<void(TroubleshootFlow&)>& change);
    /// What a finished re-check stores: `update` applied to the walk held now, but only while it
    /// still stands on the node the re-check started from; a walk that moved meanwhile keeps the
    /// outcome chosen there and the result is dropped (nothing returned). `result` is absent when
    /// the run failed.
    static std::optional<TroubleshootFlow>
    recheckWriteBack(const QString& startedOnNode, const std::optional<TroubleshootFlow>& current,
                     const std::function<void(TroubleshootFlow&, const DiagnosticsResult*)>& update,
                     const std::optional<DiagnosticsResult>& result);

    // Sending.
    /// The road of one message (typed: the person wrote it); true when it was delivered.
    QCoro::Task<bool> send(QString text, PlatformAPIClient api, bool typed = true,
                           std::optional<QString> payload = std::nullopt,
                           std::optional<QString> title = std::nullopt);
    /// The same, telling a message never taken from a failed one. `attached` goes with this
    /// message only, as its findings block, and never waits in `pendingHandoff`.
    QCoro::Task<SendOutcome> deliver(QString text, PlatformAPIClient api, bool typed,
                                     std::optional<QString> payload, std::optional<QString> title,
                                     std::optional<DiagnosticsResult> attached = std::nullopt);
    /// The trimmed typed text as it goes out: tags made inert, findings attached where the budget
    /// leaves room and the message concerns this computer. Never fails.
    QCoro::Task<Outgoing> prepareOutgoing(QString text,
                                          std::optional<DiagnosticsResult> attached = std::nullopt);
    /// A support-service reply without its control tags.
    Message makeReplyMessage(const QString& reply, std::optional<QDateTime> at,
                             std::optional<PlatformPhishCheck> phishCheck) const;
    /// The transcript entry of an offline message.
    static Message messageFromOffline(const OfflineConversation::Message& message);
    /// Whether the long operation running for the current message can be stopped.
    bool canStop() const { return bool(m_cancelHandle); }
    /// The progress row's stop: ends the long operation running for the current message.
    void stop();

    // Device look-ups and problem investigations.
    /// Whether a question speaks of an app crashing, hanging, erring or its logs.
    static bool mentionsAppProblem(const QString& question);
    /// The modules' result, or nothing when the run failed or was stopped.
    QCoro::Task<std::optional<DiagnosticsResult>> runChecks(QList<ModuleID> modules, QString issue);
    QCoro::Task<Lookup> lookUpDevice(QString question, std::int64_t budget);
    QCoro::Task<Outgoing> investigateProblem(QString text, QList<ModuleID> modules,
                                             RoutingDecision::Source source, std::int64_t budget);

    // Titles.
    /// `given` unchanged, else the assistant's title within 4 s, else the message's fallback.
    static QCoro::Task<QString> chooseTitle(QString firstMessage, std::optional<QString> given,
                                            std::shared_ptr<LocalAssistant> assistant, Clock* clock,
                                            CancellationToken cancel = {});
    /// Names a conversation the platform just created; failures are only logged.
    static QCoro::Task<> retitleConversation(QPointer<ChatStore> store, QString sessionId,
                                             QString firstMessage, std::optional<QString> title,
                                             PlatformAPIClient api);

    // Local turns.
    /// Answers on this computer and keeps the exchange in an offline conversation.
    QCoro::Task<> answerLocally(QString text);

    // Log bundles.
    /// Shares the app's log bundle when allowed; nothing otherwise or on any failure.
    QCoro::Task<std::optional<ChatSharedLogBundle>> shareLogBundle(ChatLogRecipe recipe);
    /// The result with the bundle finding of the app named in `text`, when `process` is checked.
    QCoro::Task<DiagnosticsResult> attachAppProblemBundle(QList<ModuleID> modules, QString text,
                                                          DiagnosticsResult result);
    /// Shares the bundle the support service asked for and sends it with a message of its own.
    QCoro::Task<> shareRequestedLogs(QString recipeId, PlatformAPIClient api);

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
    /// The live chat a notification asked to open, lower-cased; cleared once acted on.
    const std::optional<QString>& liveChatFocus() const { return m_liveChatFocus; }
    /// The chat screen sets the focus just before it calls refreshLiveChat; a newer one wins.
    void setLiveChatFocus(std::optional<QString> liveChatId);
    /// Opens the conversation of the focused live chat: from the list (read once more, twice
    /// when nothing had loaded), else from the platform. Never fails.
    QCoro::Task<> refreshLiveChat(PlatformAPIClient api);
    /// Replaces the running poll with one of that live chat, every 3 s while it is shown and open.
    void startLivePoll(const QString& liveChatId, PlatformAPIClient api);
    bool isLivePolling() const { return m_livePollTask.isRunning(); }
    /// Fetches the messages after the highest sequence number seen and shows each new one once.
    /// A stopped poll gives up its request rather than wait for the answer.
    QCoro::Task<> pollLiveChatOnce(QString liveChatId, PlatformAPIClient api,
                                   CancellationToken cancel = {});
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
    /// sendLiveMessage for a message with that id.
    QCoro::Task<bool> sendLiveMessageAs(QUuid id, QString text, PlatformLiveChat liveChat,
                                        PlatformAPIClient api);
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
    /// Reports from a worker, merged so that at most one main-thread hop waits at a time.
    CheckRunner::ProgressCallback mergedProgress();
    /// Step lines of the investigator started at `generation`.
    LocalAssistant::StepCallback stepReporter(qint64 generation);
    void setStatus(DiagnosticsStatus status);
    void endInvestigation();
    /// deliver, the message shown under `id` wherever it is shown.
    QCoro::Task<SendOutcome> deliverAs(QUuid id, QString text, PlatformAPIClient api, bool typed,
                                       std::optional<QString> payload, std::optional<QString> title,
                                       std::optional<DiagnosticsResult> attached);
    /// The trimmed text's platform road after the message is appended.
    QCoro::Task<SendOutcome> sendToSupport(QUuid id, QString trimmed, PlatformAPIClient api,
                                           bool typed, std::optional<QString> payload,
                                           std::optional<QString> title,
                                           std::optional<DiagnosticsResult> attached);
    static QCoro::Task<> showGateStatus(QPointer<ChatStore> store, Clock* clock,
                                        CancellationToken cancel);
    static QCoro::Task<> titleOfflineConversation(QPointer<ChatStore> store, QUuid id,
                                                  QString firstMessage,
                                                  std::shared_ptr<LocalAssistant> assistant,
                                                  Clock* clock);
    static QCoro::Task<>
    recheck(QPointer<ChatStore> store, QList<ModuleID> modules, QUuid messageId,
            QString startedOnNode,
            std::function<void(TroubleshootFlow&, const DiagnosticsResult&)> advance,
            CancellationToken cancel);
    static QCoro::Task<> reconnectLoop(QPointer<ChatStore> store, PlatformAPIClient api,
                                       CancellationToken cancel);

    // Conversation lists.
    std::vector<PlatformConversation> m_conversations;
    std::vector<PlatformConversation> m_archivedConversations;
    bool m_isLoadingList = false;
    std::optional<QString> m_loadError;
    bool m_hasLoaded = false;
    // Refreshes of the lists overlap (the person, a hand-off and the live-chat watch each start
    // one): numbered as they start, so that an older one's lists never replace a newer one's.
    std::uint64_t m_listRefreshes = 0;
    std::uint64_t m_listShown = 0;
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

    // ---- Shown conversation, ratings, offline summaries and compliance requests ----
public:
    /// What an operation of this block hands to the store's send path: the shown text, whether
    /// the person typed it, the text actually sent when it differs, and a new conversation's
    /// title. The answer says whether the message was delivered.
    struct OutgoingMessage
    {
        QString text;
        bool typed = false;
        std::optional<QString> sent;
        std::optional<QString> title;
    };
    using OutgoingSend = std::function<QCoro::Task<bool>(OutgoingMessage, PlatformAPIClient)>;
    /// The send path the offline summary and the compliance request go through: the store's own
    /// `send` unless replaced. Unset, they report that nothing could be sent.
    OutgoingSend sendOutgoing;
    /// The compliance catalogue's legacy map, for the compliance request's advice rule.
    LegacyControlEntries complianceLegacy;
    /// How long the on-device assistant may take to write a compliance request.
    Duration complianceWriterTime = std::chrono::seconds(6);
    static inline const QString kComplianceTitle = QStringLiteral("Compliance review");

    void startNewChat();
    /// Shows that platform conversation and loads its transcript. Never fails.
    QCoro::Task<> loadTranscript(QString sessionId, PlatformAPIClient api);
    /// An id the offline store does not hold changes nothing.
    void openOfflineConversation(const QUuid& id);
    void deleteOfflineConversation(const QUuid& id);
    QCoro::Task<> setArchived(QString sessionId, bool archived, PlatformAPIClient api);
    QCoro::Task<> closeChat(QString sessionId, PlatformAPIClient api);
    /// With `selectFirst`, a refresh on a new chat (nothing being sent or prepared, no live-chat
    /// focus) opens the first open conversation, else the first listed one.
    QCoro::Task<> refreshConversations(PlatformAPIClient api, bool selectFirst);
    /// The rating state of the shown closed conversation, once per showing; a platform without
    /// the rating endpoint switches the look-up off for the store's life.
    QCoro::Task<> loadRating(PlatformAPIClient api);
    bool ratingSupported() const { return m_ratingSupported; }
    /// Stars 1 to 5, or none to skip; only while the card asks.
    QCoro::Task<> sendRating(std::optional<qint64> stars, QString comment, PlatformAPIClient api);
    QCoro::Task<> sendOfflineSummary(QUuid id, PlatformAPIClient api);
    void declineOfflineSummary(const QUuid& id);
    /// Runs the suggested modules the engine can route, while a platform conversation is shown
    /// and nothing is being sent, and sends their results back to it.
    QCoro::Task<> runSuggestedChecks(QList<ModuleID> modules, PlatformAPIClient api);
    /// Warms up the on-device assistant, at most once a minute and never for an empty composer.
    void prewarmAssistant(const QString& text);
    /// The person's yes to the offer of help to get back online: the network checks answered on
    /// this computer; a cancelled answer leaves the offer standing.
    QCoro::Task<> answerOfflineOffer(PlatformAPIClient api);
    void declineOfflineOffer();
    /// Opens a new chat and sends the request about these compliance rows, written on this
    /// computer or from the template, with the rows' payload attached.
    QCoro::Task<> sendComplianceRequest(QList<ComplianceCheck> rows,
                                        std::optional<QDateTime> scannedAt, PlatformAPIClient api);
    /// Opens a new chat and asks for help with the fix of `check`'s control that went wrong,
    /// with the fix's payload attached. Does nothing while a compliance request is prepared or a
    /// message is sent; in local mode it only says the assistant is not available.
    QCoro::Task<> sendFixHelpRequest(ComplianceCheck check, FixHelpRequest::Fix fix,
                                     FixReasonWords reasons, PlatformAPIClient api);

private:
    /// Clears the offline offer, the outage, the rating and the phishing-check poll.
    void clearShownState();
    void startWalkthroughOn(const DiagnosticsResult& result, const QUuid& messageId);
    // ---- End of the shown-conversation block ----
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
