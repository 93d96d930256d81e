// ChatStore's road of one message: the send, the pre-send gate and what it attaches, and the
// reply message.
#include "app/assistant/AssistantTagFilter.h"
#include "app/assistant/KeywordRouter.h"
#include "app/assistant/PreSendGate.h"
#include "app/chat/AttachmentBlock.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"
#include "base/async/Deadline.h"
#include "base/text/Trim.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Takes a message from text to delivered, failed, answered here or not taken. send and deliver
// both end in deliverAs, which picks the road: the live chat, the local answer or sendToSupport.
// sendToSupport shows the message at once, lets prepareOutgoing decide which findings go with it,
// invokes the platform, then adds the reply or falls back by the kind of failure. It sets
// m_isSending before its first wait, which keeps a second message out, and code that resumes after
// a wait checks that the store still exists before using it.
QCoro::Task<GateDecision> decideGate(QString text, std::shared_ptr<LocalAssistant> assistant,
                                     ModuleIDSet allowed, CancellationToken cancel)
{
    if (!assistant) {
        co_return PreSendGate::keywords(text, allowed);
    }
    GateDecision decision = co_await PreSendGate::decide(text, assistant, allowed, cancel);
    co_return decision;
}

QCoro::Task<bool> isAvailable(std::shared_ptr<LocalAssistant> assistant)
{
    // No assistant counts as unavailable, so callers need no null check of their own.
    if (!assistant) {
        co_return false;
    }
    const AssistantAvailability availability = co_await assistant->availability();
    co_return availability.isAvailable();
}

QString withFindings(const QString& text, const DiagnosticsResult& result, std::int64_t budget)
{
    return appendFindingsBlock(text, result.compactJSON(budget, FindingCatalogue::main()));
}

} // namespace

QCoro::Task<bool> ChatStore::send(QString text, PlatformAPIClient api, bool typed,
                                  std::optional<QString> payload, std::optional<QString> title)
{
    const SendOutcome outcome = co_await deliver(std::move(text), std::move(api), typed,
                                                 std::move(payload), std::move(title));
    // Only delivered gives true. A message answered on this computer, held for later or not taken
    // gives false, so sendOfflineSummary does not mark a summary as sent in those cases.
    co_return outcome == SendOutcome::delivered;
}

// Gives the message a fresh id. deliverAs takes the id from its caller instead, so a message that
// already has one can keep it.
QCoro::Task<ChatStore::SendOutcome> ChatStore::deliver(QString text, PlatformAPIClient api,
                                                       bool typed, std::optional<QString> payload,
                                                       std::optional<QString> title,
                                                       std::optional<DiagnosticsResult> attached)
{
    SendOutcome outcome =
        co_await deliverAs(QUuid::createUuid(), std::move(text), std::move(api), typed,
                           std::move(payload), std::move(title), std::move(attached));
    co_return outcome;
}

QCoro::Task<ChatStore::SendOutcome> ChatStore::deliverAs(QUuid id, QString text,
                                                         PlatformAPIClient api, bool typed,
                                                         std::optional<QString> payload,
                                                         std::optional<QString> title,
                                                         std::optional<DiagnosticsResult> attached)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    // Text of nothing but spaces and line breaks trims to empty and is turned away without an
    // error, as is anything that arrives while another send is running.
    if (trimmed.isEmpty() || m_isSending) {
        co_return SendOutcome::notTaken;
    }
    if (isChatClosed() && !m_liveChat) {
        setSendError(kClosedChatText);
        co_return SendOutcome::notTaken;
    }
    if (m_liveChat && m_selectedSessionId) {
        // A message for a person goes into the live chat; one that could not go out is held.
        // What the app writes by itself (results notes, summaries) is not for the person.
        if (!typed) {
            co_return SendOutcome::notTaken;
        }
        const bool posted = co_await sendLiveMessageAs(id, trimmed, *m_liveChat, std::move(api));
        co_return posted ? SendOutcome::delivered : SendOutcome::failed;
    }
    // Local mode alone does not divert a message when a platform conversation is selected: it
    // still goes to sendToSupport, whose failure branch can hold it. With no conversation
    // selected, or an offline one open, it is answered here.
    if (m_selectedOfflineId || (m_localMode && !m_selectedSessionId)) {
        if (!typed) {
            co_return SendOutcome::notTaken;
        }
        co_await answerLocally(trimmed);
        co_return SendOutcome::answeredHere;
    }
    SendOutcome outcome =
        co_await sendToSupport(id, trimmed, std::move(api), typed, std::move(payload),
                               std::move(title), std::move(attached));
    co_return outcome;
}

QCoro::Task<ChatStore::SendOutcome>
ChatStore::sendToSupport(QUuid id, QString trimmed, PlatformAPIClient api, bool typed,
                         std::optional<QString> payload, std::optional<QString> title,
                         std::optional<DiagnosticsResult> attached)
{
    QPointer<ChatStore> self(this);
    // The conversation at the time of sending. Empty means there is none yet, and the platform's
    // answer brings the id of the new one.
    const std::optional<QString> session = m_selectedSessionId;
    Message mine;
    mine.id = id;
    mine.source = Message::Source::user();
    mine.text = trimmed;
    mine.at = m_clock->wallNow();
    // Kept apart because mine is moved away next and a held copy needs the same time.
    const QDateTime at = *mine.at;
    appendMessage(std::move(mine));
    assign(m_isSending, true, &ChatStore::statusChanged);
    setSendError(std::nullopt);

    Outgoing outgoing;
    // A ready payload goes out exactly as given, with no gate, no added findings and no
    // neutralised tags.
    if (payload) {
        outgoing = Outgoing{*payload, false};
    } else {
        outgoing = co_await prepareOutgoing(trimmed, std::move(attached));
        if (!self) {
            co_return SendOutcome::failed;
        }
    }
    // The transcript goes on showing what was typed. The sent text is stored beside it when the
    // two differ, through a findings block, a neutralised tag or a ready payload.
    if (outgoing.text != trimmed) {
        const QString sent = outgoing.text;
        updateMessage(id, [&sent](Message& message) { message.sentPayload = sent; });
    }

    PlatformResult<SupportInvokeResponse> reply =
        co_await api.invoke(outgoing.text, session, CancellationToken());
    if (!self) {
        // The request has been answered even though the store is gone, so the caller still learns
        // how it ended.
        co_return reply ? SendOutcome::delivered : SendOutcome::failed;
    }
    auto stillSelected = [self, &session] {
        return self->m_selectedSessionId == session && !self->m_selectedOfflineId;
    };

    if (!reply) {
        assign(m_isSending, false, &ChatStore::statusChanged);
        // Nothing was delivered, so only the note of what was attached is dropped;
        // m_pendingHandoff stays for the next try.
        m_usedHandoffValue.reset();
        const PlatformFailure failure = reply.failure();
        if (typed && session && failure.isPlatform(PlatformAPIError::Kind::conversationArchived) &&
            stillSelected()) {
            // Taken over by a person elsewhere: the text goes to their live chat instead.
            PlatformResult<PlatformChatHistory> history =
                co_await api.chatHistory(session, CancellationToken());
            if (!self) {
                co_return SendOutcome::failed;
            }
            // The selection is compared again because the history request was another wait; a live
            // chat must not be adopted into a conversation opened meanwhile.
            if (history && history->liveChat &&
                history->liveChat->status == PlatformLiveChat::Status::open && stillSelected()) {
                const PlatformLiveChat liveChat = *history->liveChat;
                // Taken out before its id is used again: message() and updateMessage stop at the
                // first entry with an id, so a second one would be out of their reach.
                removeMessage(id);
                adoptLiveChat(liveChat, api);
                const bool posted = co_await sendLiveMessageAs(id, trimmed, liveChat, api);
                co_return posted ? SendOutcome::delivered : SendOutcome::failed;
            }
        }
        const bool offline = isOfflineError(failure);
        const bool unavailable = failure.isPlatform(PlatformAPIError::Kind::agentUnavailable) ||
                                 failure.isPlatform(PlatformAPIError::Kind::agentTimedOut);
        // Typed text that fails offline inside a conversation stays in the transcript and is held
        // under the same id and time. With no conversation yet, the same failure falls to the next
        // branch and is answered on this computer.
        if (typed && offline && session && stillSelected()) {
            // Kept on disk as well, so a restart before the connection returns loses nothing.
            holdMessage(HeldChatMessage{id, *session, trimmed, at});
            enterLocalMode(LocalMode::offline, api);
            offerOfflineHelp();
            co_return SendOutcome::failed;
        }
        if (typed && (offline || unavailable) && stillSelected()) {
            removeMessage(id);
            enterLocalMode(offline ? LocalMode::offline : LocalMode::agentUnavailable, api);
            // With a local mode set and no session selected, deliverAs sends the next typed
            // messages straight to the local answer instead of trying the platform again.
            assign(m_selectedSessionId, std::optional<QString>(), &ChatStore::selectionChanged);
            co_await answerLocally(trimmed);
            co_return SendOutcome::answeredHere;
        }
        // Reached offline by text the app wrote itself and by typed text whose conversation is no
        // longer shown. Neither is held, but the store still goes into local mode.
        if (offline) {
            enterLocalMode(LocalMode::offline, api);
            offerOfflineHelp();
        }
        if (m_selectedSessionId == session) {
            setSendError(failure.userText());
        }
        co_return SendOutcome::failed;
    }

    const SupportInvokeResponse& answer = reply.value();
    // If the person has moved on, the reply is not added here, since it would land in the wrong
    // transcript; the send still counts as delivered.
    if (stillSelected()) {
        if (!session) {
            assign(m_selectedSessionId, std::optional<QString>(answer.sessionId),
                   &ChatStore::selectionChanged);
        }
        appendMessage(makeReplyMessage(answer.reply, m_clock->wallNow(), answer.phishCheck));
    }
    // Comes after the append, because the poll starts only when a message in the list already
    // carries a pending check.
    resumePhishCheckPoll(api);
    std::optional<QString> bundle;
    if (answer.diagnosticsRequest) {
        bundle = answer.diagnosticsRequest->bundle;
    }
    // Cleared only if it is still the result that went out. If A was attached and B was set while
    // the request ran, the two differ and B waits for the next message.
    if (outgoing.carriesPendingResult && m_pendingHandoff == m_usedHandoffValue) {
        assign(m_pendingHandoff, std::optional<DiagnosticsResult>(), &ChatStore::statusChanged);
    }
    m_usedHandoffValue.reset();
    leaveLocalMode();
    co_await refreshConversations(api);
    if (!self) {
        co_return SendOutcome::delivered;
    }
    if (!session) {
        retitleConversation(self, answer.sessionId, trimmed, title, api);
    }
    // Unset before the held messages go out, as deliverAs turns everything away while it is set.
    assign(m_isSending, false, &ChatStore::statusChanged);
    co_await resendHeldMessages(api);
    if (!self) {
        co_return SendOutcome::delivered;
    }
    // The requested logs come last, after the held messages, and are left out if another
    // conversation is shown by then.
    if (bundle && m_selectedSessionId == answer.sessionId) {
        co_await shareRequestedLogs(*bundle, api);
    }
    co_return SendOutcome::delivered;
}

// Shows a running status only when the gate is slow. A decision within kGateStatusDelay cancels
// the sleep, so a quick send shows no flicker. The token is read again after the sleep, as it may
// be cancelled between waking and resuming.
QCoro::Task<> ChatStore::showGateStatus(QPointer<ChatStore> store, Clock* clock,
                                        CancellationToken cancel)
{
    const bool slept = co_await clock->sleep(kGateStatusDelay, cancel, ClockKind::continuous);
    if (!slept || cancel.isCancelled() || !store) {
        co_return;
    }
    store->setStatus(DiagnosticsStatus::running({}));
}

// The first match decides: no room for a block, a result given by the caller, a pending handoff,
// attaching switched off, and last the gate. The given result and the handoff come before the
// setting, so they are attached even when the person has switched automatic findings off.
QCoro::Task<ChatStore::Outgoing>
ChatStore::prepareOutgoing(QString text, std::optional<DiagnosticsResult> attached)
{
    QPointer<ChatStore> self(this);
    // The typed text never carries a working tag, with or without a block.
    const Outgoing asTyped{neutralizeDiagnosticsTags(text), false};
    const DiagnosticsBudget budget = diagnosticsBudget(text, kMessageTotal);
    if (budget.skip) {
        co_return asTyped;
    }
    if (attached) {
        co_return Outgoing{withFindings(text, *attached, budget.budget), false};
    }
    if (m_pendingHandoff) {
        // Remembered so that sendToSupport can tell, once the reply is in, whether the pending
        // result is still this one.
        m_usedHandoffValue = m_pendingHandoff;
        co_return Outgoing{withFindings(text, *m_pendingHandoff, budget.budget), true};
    }
    if (!attachesFindings()) {
        co_return asTyped;
    }

    const ModuleIDSet allowed = m_engine->routableModules();
    std::shared_ptr<LocalAssistant> assistant = m_assistant;
    Clock* clock = m_clock;
    CancellationSource gate;
    CancellationSource status;
    // Not awaited: it runs beside the gate, and its own source ends it without touching the gate.
    showGateStatus(self, clock, status.token());
    m_cancelHandle = [gate] { gate.cancel(); };
    auto decide = [text, assistant, allowed](CancellationToken token) {
        return decideGate(text, assistant, allowed, token);
    };
    // The time-out cancels the model's classification, so the worker is free for what follows.
    std::optional<GateDecision> decided =
        co_await Deadline::run(kGateLimit, decide, gate.token(), *clock);
    // Stopped before the idle status is set, otherwise the delayed status could appear after it
    // and stay.
    status.cancel();
    if (!self) {
        co_return asTyped;
    }
    self->m_cancelHandle = nullptr;
    self->setStatus(DiagnosticsStatus::idle());
    // Tested before the decision is read. A stop leaves the text to go as typed, while an empty
    // decision without a stop is a time-out and goes on to the keywords.
    if (gate.isCancelled()) {
        co_return asTyped;
    }

    GateDecision decision;
    QString source;
    if (decided) {
        decision = *decided;
        source = toString(decision.routing.source);
    } else {
        decision = PreSendGate::keywords(text, allowed);
        source = kGateTimedOutSource;
    }
    const QList<ModuleID> modules = decision.routing.modules;
    ChatLog::logger().info("pre-send: %1 [%2] via %3", pub(label(decision.need)),
                           pub(ChatLog::moduleNames(modules)), pub(source));

    switch (decision.need) {
    case MessageNeed::none:
        co_return asTyped;
    case MessageNeed::question: {
        // A question is looked up on the device only if the model routed it or a keyword matches.
        // Each break in this switch leads to the checks step, which runs the routed modules or,
        // with none, sends the text as typed.
        const bool asksDevice = decision.routing.source == RoutingDecision::Source::model ||
                                !KeywordRouter::route(text).modules.isEmpty();
        if (!asksDevice) {
            break;
        }
        const bool available = co_await isAvailable(assistant);
        if (!self) {
            co_return asTyped;
        }
        if (!available) {
            break;
        }
        // Three ways on: a result found is attached, a cancelled look-up sends the text as typed,
        // and otherwise the checks step takes over.
        Lookup lookup = co_await self->lookUpDevice(text, budget.budget);
        if (!self) {
            co_return asTyped;
        }
        if (lookup.kind == Lookup::Kind::found) {
            ChatLog::logger().info("attaching device lookup");
            co_return Outgoing{withFindings(text, *lookup.result, budget.budget), false};
        }
        if (lookup.kind == Lookup::Kind::cancelled) {
            co_return asTyped;
        }
        break;
    }
    case MessageNeed::problem: {
        if (modules.isEmpty()) {
            co_return asTyped;
        }
        const bool available = co_await isAvailable(assistant);
        if (!self) {
            co_return asTyped;
        }
        // With the assistant available its investigation settles what goes out, and the checks
        // step is not reached. Without it, the same modules are run as plain checks below.
        if (available) {
            Outgoing investigated = co_await self->investigateProblem(
                text, modules, decision.routing.source, budget.budget);
            co_return investigated;
        }
        break;
    }
    }

    // The checks step.
    if (modules.isEmpty()) {
        co_return asTyped;
    }
    std::optional<DiagnosticsResult> result = co_await self->runChecks(modules, text);
    // Checks that give no result do not stop the message; it goes out without a block.
    if (!self || !result) {
        co_return asTyped;
    }
    DiagnosticsResult withBundle = co_await self->attachAppProblemBundle(modules, text, *result);
    if (!self) {
        co_return asTyped;
    }
    ChatLog::logger().info("attaching findings: %1 via %2", pub(ChatLog::moduleNames(modules)),
                           pub(toString(decision.routing.source)));
    co_return Outgoing{withFindings(text, withBundle, budget.budget), false};
}

// Filters the platform's reply before it becomes a message: the filtered text is shown, the
// suggested modules are kept as data, and the removed tags are only logged.
ChatStore::Message ChatStore::makeReplyMessage(const QString& reply, std::optional<QDateTime> at,
                                               std::optional<PlatformPhishCheck> phishCheck) const
{
    const FilteredReply filtered = AssistantTagFilter::filter(reply, m_engine->routableModules());
    if (!filtered.removedTags.isEmpty()) {
        ChatLog::logger().notice("stripped tags from reply: %1",
                                 pub(filtered.removedTags.join(u',')));
    }
    Message message;
    message.id = QUuid::createUuid();
    message.source = Message::Source::kestrel();
    message.text = filtered.text;
    message.at = std::move(at);
    message.suggestedModules = filtered.suggestedModules;
    message.phishCheck = std::move(phishCheck);
    return message;
}

// Turns a stored offline message into a transcript one under the same id, so look-ups by id work
// for both. The result is carried over for the two local sources; a message from the person has
// none to show.
ChatStore::Message ChatStore::messageFromOffline(const OfflineConversation::Message& offline)
{
    Message message;
    message.id = offline.id;
    message.text = offline.text;
    message.at = offline.at;
    switch (offline.source) {
    case OfflineConversation::Message::Source::user:
        message.source = Message::Source::user();
        break;
    case OfflineConversation::Message::Source::onDeviceModel:
        message.source = Message::Source::local(AssistantTurn::Source::model);
        message.localResult = offline.result;
        break;
    case OfflineConversation::Message::Source::scripted:
        message.source = Message::Source::local(AssistantTurn::Source::scripted);
        message.localResult = offline.result;
        break;
    }
    return message;
}

} // namespace olvane
