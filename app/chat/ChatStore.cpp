// ChatStore: construction, the derived views, the transcript's changes and the walkthrough.
#include "app/chat/ChatStore.h"

#include "app/diagnostics/DiagnosticsLog.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

// Builds the store, keeps its transcript and answers questions about its state. Where the setup
// gives no offline store, connectivity or settings, the constructor supplies a store of its own,
// the shared connectivity and in-memory settings, then binds sendOutgoing to send. The views work
// out their answer at each call from the live chat, the selection, the local mode and the
// conversation list. The four transcript methods change the list first and signal afterwards, so
// receivers see the new state.
ChatStore::ChatStore(DiagnosticsRunning* engine, std::shared_ptr<LocalAssistant> assistant,
                     std::shared_ptr<const FindingCatalogue> catalogue, Setup setup,
                     QObject* parent)
    : QObject(parent)
    , m_offline(setup.offline)
    , m_engine(engine)
    , m_assistant(std::move(assistant))
    , m_catalogue(std::move(catalogue))
    , m_clock(setup.clock)
    , m_connectivity(setup.connectivity ? std::move(setup.connectivity)
                                        : LiveConnectivity::shared())
    , m_defaults(setup.defaults ? std::move(setup.defaults) : Defaults::inMemory())
{
    // Has to come before the connection below, which needs an offline store to listen to.
    if (!m_offline) {
        m_ownedOffline = std::make_unique<OfflineChatStore>(std::nullopt, m_clock);
        m_offline = m_ownedOffline.get();
    }
    // A connection to this object ends with it, so nothing is forwarded once the store is gone.
    m_offlineChanges =
        connect(m_offline, &OfflineChatStore::changed, this, &ChatStore::offlineChanged);
    // Summaries, suggested checks and compliance requests take the road of a typed message; the
    // text actually sent goes as it is, so a block it carries keeps its tags.
    sendOutgoing = [this](OutgoingMessage message, PlatformAPIClient api) {
        return send(std::move(message.text), std::move(api), message.typed, std::move(message.sent),
                    std::move(message.title));
    };
}

ChatStore::ChatStore(DiagnosticsRunning* engine, std::shared_ptr<LocalAssistant> assistant,
                     std::shared_ptr<const FindingCatalogue> catalogue)
    : ChatStore(engine, std::move(assistant), std::move(catalogue), Setup())
{}

ChatStore::~ChatStore()
{
    // QObject would drop the connection only in its own destructor, after the members here are
    // gone. Cutting it first keeps a late change in the offline store from reaching a
    // half-destroyed object.
    disconnect(m_offlineChanges);
}

// The pointer leads into the list itself and holds only until the list next changes, so it must
// not be kept across a wait or an append. An unknown id gives null.
const ChatStore::Message* ChatStore::message(const QUuid& id) const
{
    for (const Message& candidate : m_messages) {
        if (candidate.id == id) {
            return &candidate;
        }
    }
    return nullptr;
}

const PlatformConversation* ChatStore::selectedConversation() const
{
    if (!m_selectedSessionId) {
        return nullptr;
    }
    for (const PlatformConversation& conversation : m_conversations) {
        if (conversation.sessionId == *m_selectedSessionId) {
            return &conversation;
        }
    }
    return nullptr;
}

bool ChatStore::isChatClosed() const
{
    // A live chat outranks the conversation's own state: while it is open the chat counts as open,
    // even if the conversation is listed as closed.
    if (m_liveChat) {
        return m_liveChat->status != PlatformLiveChat::Status::open;
    }
    const PlatformConversation* selected = selectedConversation();
    return selected && isClosed(*selected);
}

// The order matters: a live chat decides alone, then a closed chat refuses, then an offline
// conversation needs a local mode. What remains can send if the agent is available or a local mode
// can take over.
bool ChatStore::canSend() const
{
    if (m_liveChat) {
        return m_liveChat->status == PlatformLiveChat::Status::open;
    }
    if (isChatClosed()) {
        return false;
    }
    if (isShowingOfflineChat()) {
        return m_localMode.has_value();
    }
    return m_agentAvailable || m_localMode.has_value();
}

bool ChatStore::isHoldingUntilOnline() const
{
    // Being offline is not enough. Without a platform conversation there is nothing to send to
    // later, and messages are answered on this computer instead.
    return m_localMode == LocalMode::offline && m_selectedSessionId && !m_selectedOfflineId;
}

// Takes the time as an argument, so the result depends on nothing but its input. A call in a
// closed live chat, or one that has run out, counts as none.
std::optional<PlatformLiveChatCall>
ChatStore::currentCall(const std::optional<PlatformLiveChat>& chat, const QDateTime& now)
{
    if (!chat || chat->status != PlatformLiveChat::Status::open || !chat->call) {
        return std::nullopt;
    }
    if (chat->call->hasRunOut(now)) {
        return std::nullopt;
    }
    return chat->call;
}

std::optional<PlatformLiveChatCall> ChatStore::activeCall() const
{
    return currentCall(m_liveChat, m_clock->wallNow());
}

std::vector<PlatformConversation> ChatStore::openConversations() const
{
    std::vector<PlatformConversation> open;
    std::copy_if(m_conversations.cbegin(), m_conversations.cend(), std::back_inserter(open),
                 [](const PlatformConversation& conversation) { return !isClosed(conversation); });
    return open;
}

std::vector<PlatformConversation> ChatStore::closedConversations() const
{
    std::vector<PlatformConversation> closed;
    std::copy_if(m_conversations.cbegin(), m_conversations.cend(), std::back_inserter(closed),
                 [](const PlatformConversation& conversation) { return isClosed(conversation); });
    return closed;
}

bool ChatStore::isConversationClosed(const PlatformConversation& conversation)
{
    if (conversation.supportsClosing) {
        return isClosed(conversation);
    }
    // Where closing is not supported, only an open live chat keeps the conversation open; with no
    // live chat at all it counts as closed.
    return !(conversation.liveChat &&
             conversation.liveChat->status == PlatformLiveChat::Status::open);
}

std::optional<QString>
ChatStore::sessionIdForLiveChat(const QString& liveChatId,
                                const std::vector<PlatformConversation>& conversations)
{
    // Both sides are lowered, so the id AB-1 finds ab-1. The first match wins, and an unknown id
    // gives an empty result.
    const QString wanted = liveChatId.toLower();
    for (const PlatformConversation& conversation : conversations) {
        if (conversation.liveChat && conversation.liveChat->id.toLower() == wanted) {
            return conversation.sessionId;
        }
    }
    return std::nullopt;
}

bool ChatStore::attachesFindings() const
{
    // Findings are attached unless the setting is stored as false; an unset value counts as true.
    return m_defaults->boolValue(u"diagnostics.attachToChat"_s).value_or(true);
}

void ChatStore::clearWalkthrough()
{
    // Cancelled before the walkthrough is dropped, so that a running recheck is told to stop
    // before its subject goes.
    m_recheckTask.cancel();
    m_isRechecking = false;
    m_walkthrough.reset();
    m_walkthroughMessageId.reset();
    Q_EMIT walkthroughChanged();
}

void ChatStore::appendMessage(Message message)
{
    // Read before the move. The signal carries the index of the new entry: the third message makes
    // the size 3 and the index 2.
    const QUuid id = message.id;
    m_messages.append(std::move(message));
    Q_EMIT messageInserted(m_messages.size() - 1, id);
}

// Runs the change on the stored message in place and signals afterwards. With an unknown id the
// change is not called and no signal goes out.
void ChatStore::updateMessage(const QUuid& id, const std::function<void(Message&)>& change)
{
    for (Message& candidate : m_messages) {
        if (candidate.id == id) {
            change(candidate);
            Q_EMIT messageUpdated(id);
            return;
        }
    }
}

void ChatStore::removeMessage(const QUuid& id)
{
    const qsizetype removed =
        m_messages.removeIf([&id](const Message& candidate) { return candidate.id == id; });
    // An unknown id stays silent, so views are not told of a removal that did not happen.
    if (removed > 0) {
        Q_EMIT messageRemoved(id);
    }
}

void ChatStore::resetMessages(QList<Message> messages)
{
    m_messages = std::move(messages);
    Q_EMIT messagesReset();
}

void ChatStore::setSendError(std::optional<QString> text)
{
    assign(m_sendError, std::move(text), &ChatStore::statusChanged);
}

void ChatStore::setAgentAvailable(bool available)
{
    // Reported as a local mode change, since canSend weighs the two together.
    assign(m_agentAvailable, available, &ChatStore::localModeChanged);
}

} // namespace olvane
