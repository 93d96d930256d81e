// ChatStore's sending into a live chat and the resend of held messages: a message that could not
// go out is kept with its conversation, on disk, and sent once the platform answers again.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// The platform gets this spelling as client_message_id and m_liveSeenIds stores it, so both must
// come from here for an echo to be recognised.
QString clientId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// Touches no member. The id and text come by reference and must outlive the await; the callers
// here pass values from their own coroutine frames.
QCoro::Task<PlatformResult<PlatformLiveChatMessage>>
ChatStore::postLiveMessage(const QString& liveChatId, const QUuid& id, const QString& text,
                           PlatformAPIClient api)
{
    // A text that cannot be prepared returns an encoding failure and no request is made.
    Result<QString> sent = PlatformAPIClient::truncatedMessage(text);
    if (!sent) {
        co_return PlatformFailure::encoding(sent.error());
    }
    nlohmann::json body = {
        {"body", sent->toStdString()},
        {"client_message_id", clientId(id).toStdString()},
    };
    co_return co_await api.send<PlatformLiveChatMessage>(
        u"POST"_s, u"/live-chat/conversations/"_s + pathSegment(liveChatId) + u"/messages"_s,
        QueryItems(), std::move(body), CancellationToken());
}

QCoro::Task<bool> ChatStore::sendLiveMessage(QString text, PlatformLiveChat liveChat,
                                             PlatformAPIClient api)
{
    const bool posted = co_await sendLiveMessageAs(QUuid::createUuid(), std::move(text),
                                                   std::move(liveChat), std::move(api));
    co_return posted;
}

// Shows the message first and sends it afterwards. True means the platform took it; a message that
// is merely held returns false.
QCoro::Task<bool> ChatStore::sendLiveMessageAs(QUuid id, QString text, PlatformLiveChat liveChat,
                                               PlatformAPIClient api)
{
    if (liveChat.status != PlatformLiveChat::Status::open) {
        setSendError(kLiveChatEndedText);
        co_return false;
    }
    QPointer<ChatStore> self(this);
    // Read before the await, because the message belongs to the conversation it was typed in even
    // if another is selected when the send fails.
    const std::optional<QString> session = m_selectedSessionId;
    Message message;
    message.id = id;
    message.source = Message::Source::user();
    message.text = text;
    message.at = m_clock->wallNow();
    // Copied out because message is moved away below and the held copy needs the same time.
    const QDateTime at = *message.at;
    // Marked as seen before the request, since a poll during the await may already bring the
    // message back.
    m_liveSeenIds.insert(clientId(id));
    appendMessage(std::move(message));
    setSendError(std::nullopt);
    PlatformResult<PlatformLiveChatMessage> sent =
        co_await postLiveMessage(liveChat.id, id, text, api);
    if (!self) {
        co_return false;
    }
    if (sent) {
        // The platform's own id names the same message, so it is recorded beside the client id.
        self->m_liveSeenIds.insert(sent->id);
        co_return true;
    }
    const PlatformFailure& failure = sent.failure();
    ChatLog::logger().error("live chat send failed: %1 (%2)", pub(failure.logText()),
                            priv(failure.userText()));
    const bool offline = isOfflineError(failure);
    // Kept even when another conversation is shown by now, so the message is not lost; a
    // refused one waits just like one written offline.
    if (session && (offline || failure.isPlatform())) {
        self->holdMessage(HeldChatMessage{id, *session, text, at});
    }
    // From here on the work concerns what is displayed, so it stops when another chat is shown.
    if (!self->showsLiveChat(liveChat.id)) {
        co_return false;
    }
    if (offline) {
        self->enterLocalMode(LocalMode::offline, api);
        self->offerOfflineHelp();
        co_return false;
    }
    self->setSendError(u"Couldn't send that message: "_s + failure.userText());
    if (failure.isPlatform(PlatformAPIError::Kind::conflict)) {
        PlatformResult<PlatformLiveChat> fetched =
            co_await api.liveChat(liveChat.id, CancellationToken());
        if (!self) {
            co_return false;
        }
        if (fetched && self->showsLiveChat(liveChat.id)) {
            self->m_liveChat = *fetched;
            Q_EMIT self->liveChatChanged();
        }
    }
    co_return false;
}

// Stores the message first and then marks the shown copy, if there is one. The loop ends right
// after updateMessage, so it does not walk on over a list that was just changed.
void ChatStore::holdMessage(const HeldChatMessage& held)
{
    m_offline->hold(held);
    for (const Message& shown : std::as_const(m_messages)) {
        if (shown.id == held.id && !shown.notSent) {
            updateMessage(held.id, [](Message& message) { message.notSent = true; });
            break;
        }
    }
}

void ChatStore::releaseHeldMessage(const QUuid& id)
{
    m_offline->release(id);
}

// Adds the stored messages of the selected conversation that are not shown yet. Those already
// there are skipped by id, so calling it again adds no second copy. It does nothing for an offline
// conversation.
void ChatStore::restoreHeldMessages()
{
    if (!m_selectedSessionId || m_selectedOfflineId) {
        return;
    }
    for (const HeldChatMessage& held : m_offline->heldMessages(*m_selectedSessionId)) {
        if (message(held.id)) {
            continue;
        }
        Message restored;
        restored.id = held.id;
        restored.source = Message::Source::user();
        restored.text = held.text;
        restored.at = held.at;
        restored.notSent = true;
        appendMessage(std::move(restored));
    }
}

// Sends the waiting messages of one conversation in order: the one the outage left, or else the
// selected one if it has any stored. Messages go into the live chat if there is one and otherwise
// through deliverAs.
QCoro::Task<> ChatStore::resendHeldMessages(PlatformAPIClient api)
{
    if (m_isResending || m_isSending) {
        co_return;
    }
    // Noted before the reset below, because the announcement depends on it.
    const bool outage = m_outageSessionId.has_value();
    std::optional<QString> session = m_outageSessionId;
    if (!session) {
        // Held messages outlive the outage that made them: a restart, a refused message.
        if (!m_selectedSessionId || m_selectedOfflineId ||
            m_offline->heldMessages(*m_selectedSessionId).isEmpty()) {
            co_return;
        }
        session = m_selectedSessionId;
    }
    m_outageSessionId.reset();
    assign(m_offlineOfferId, std::optional<QUuid>(), &ChatStore::offlineOfferChanged);
    // When that conversation is not the one shown, its messages stay held and nothing is
    // announced.
    if (m_selectedSessionId != session || m_selectedOfflineId) {
        co_return;
    }
    restoreHeldMessages();
    // A copy, because the loop below changes m_messages while it works through them.
    QList<Message> held;
    for (const Message& shown : std::as_const(m_messages)) {
        if (shown.notSent) {
            held.append(shown);
        }
    }
    // Announced after an outage only. With nothing held the text is just "You're back online." and
    // the method ends below; messages left from a restart go out unannounced.
    if (outage) {
        Message announcement;
        announcement.id = QUuid::createUuid();
        announcement.source = Message::Source::local(AssistantTurn::Source::scripted);
        announcement.asKestrel = true;
        announcement.text = held.isEmpty() ? u"You're back online."_s
                                           : u"You're back online. Sending your messages now."_s;
        announcement.at = m_clock->wallNow();
        appendMessage(std::move(announcement));
    }
    ChatLog::logger().info("back online: resending %1 message(s)", qint64(held.size()));
    if (held.isEmpty()) {
        co_return;
    }
    QPointer<ChatStore> self(this);
    // Raised after the last early return for a living store. Inside the loop a failure leaves by
    // break, so the flag is lowered at the end; a co_return there would block later resends.
    m_isResending = true;
    for (const Message& next : std::as_const(held)) {
        // Checked before each message, as the person may switch conversations or a new outage may
        // begin during an await.
        if (self->m_selectedSessionId != session || self->m_outageSessionId) {
            break;
        }
        // Asked anew for each message, since a live chat can begin or go away while the previous
        // one was being sent.
        if (!self->m_liveChat) {
            // The support service takes it on the road of a typed message, which shows it anew;
            // the held copy goes only once that send has taken it and it did not fail.
            const QUuid again = QUuid::createUuid();
            const SendOutcome outcome = co_await self->deliverAs(
                again, next.text, api, true, std::nullopt, std::nullopt, std::nullopt);
            if (!self) {
                co_return;
            }
            if (outcome == SendOutcome::notTaken || outcome == SendOutcome::failed) {
                // The held copy stays where it was and waits; a second copy would go out twice.
                self->removeMessage(again);
                self->releaseHeldMessage(again);
                break;
            }
            self->removeMessage(next.id);
            self->releaseHeldMessage(next.id);
            continue;
        }
        // Copied because m_liveChat can be replaced during the request.
        const QString liveChatId = self->m_liveChat->id;
        // Seen first, so the platform's echo is not shown again even when it arrives through a
        // poll that runs while this request does.
        self->m_liveSeenIds.insert(clientId(next.id));
        PlatformResult<PlatformLiveChatMessage> sent =
            co_await self->postLiveMessage(liveChatId, next.id, next.text, api);
        if (!self) {
            co_return;
        }
        if (sent) {
            self->m_liveSeenIds.insert(sent->id);
            // The message keeps its id and place and just loses its mark, whereas the deliverAs
            // path replaces it with a new one.
            self->updateMessage(next.id, [](Message& message) { message.notSent = false; });
            self->releaseHeldMessage(next.id);
            continue;
        }
        const PlatformFailure& failure = sent.failure();
        ChatLog::logger().error("resend failed: %1 (%2)", pub(failure.logText()),
                                priv(failure.userText()));
        if (isOfflineError(failure)) {
            self->enterLocalMode(LocalMode::offline, api);
            self->offerOfflineHelp();
        } else {
            self->setSendError(u"Couldn't send that message: "_s + failure.userText());
        }
        // Stops at the first failure so that later messages do not overtake it. If the second of
        // three fails, the first is sent and the other two stay held in their order.
        break;
    }
    self->m_isResending = false;
}

} // namespace olvane
