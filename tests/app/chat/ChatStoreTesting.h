// ChatStoreTesting: sets the chat store's state the way operations not under test would, and a
// fixture with a store over the fake platform, a fake clock and a fake network.
#pragma once

#include "app/chat/ChatStore.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConnectivity.h"
#include "tests/support/FakeDiagnosticsEngine.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace olvane {

// Puts a ChatStore into a chosen state and supplies the records and fixture that the chat tests
// build on. Most setters assign the store's members directly, without a request or any other step
// of the real operation, so related state must be set by the test as well. The fixture owns the
// clock, platform, engine and offline store, and hands the chat store plain pointers to some of
// them, which makes member order matter. Clients for the fake platform come from client() and
// share one token source and transport.
class ChatStoreTesting
{
public:
    // Sets one kind of selection and clears the other, as selectOffline does in reverse, so a
    // session and an offline conversation are never selected together. Messages and live chat stay
    // as they were.
    static void select(ChatStore& store, const QString& sessionId)
    {
        store.m_selectedSessionId = sessionId;
        store.m_selectedOfflineId.reset();
    }
    static void selectOffline(ChatStore& store, const QUuid& id)
    {
        store.m_selectedSessionId.reset();
        store.m_selectedOfflineId = id;
    }
    static void setConversations(ChatStore& store, std::vector<PlatformConversation> list)
    {
        store.m_conversations = std::move(list);
    }
    static void setLiveChat(ChatStore& store, std::optional<PlatformLiveChat> chat)
    {
        store.m_liveChat = std::move(chat);
    }
    // Replaces both values; the seen ids are not merged with the earlier ones.
    static void setLiveProgress(ChatStore& store, qint64 lastSeq, QSet<QString> seen)
    {
        store.m_liveLastSeq = lastSeq;
        store.m_liveSeenIds = std::move(seen);
    }
    static qint64 liveLastSeq(const ChatStore& store) { return store.m_liveLastSeq; }
    // Refers to the store's own set, so it follows later changes and must not be used after the
    // store is gone.
    static const QSet<QString>& liveSeenIds(const ChatStore& store) { return store.m_liveSeenIds; }
    static const QSet<QString>& seenCallIds(const ChatStore& store) { return store.m_seenCallIds; }
    static void setLoadingTranscript(ChatStore& store, bool loading)
    {
        store.m_isLoadingTranscript = loading;
    }
    static void setSendError(ChatStore& store, QString text)
    {
        store.m_sendError = std::move(text);
    }
    // Goes through the store's appendMessage() instead of writing to a member. Each message gets a
    // fresh id, so two with the same text stay distinct.
    static void addMessage(ChatStore& store, const QString& text)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.source = ChatMessage::Source::user();
        message.text = text;
        store.appendMessage(std::move(message));
    }
    /// What the resend of held messages does once they are out: the outage is over.
    static void endOutage(ChatStore& store)
    {
        store.m_outageSessionId.reset();
        store.m_offlineOfferId.reset();
    }
    static void setHasLoaded(ChatStore& store, bool loaded) { store.m_hasLoaded = loaded; }
    static void setStatus(ChatStore& store, ChatDiagnosticsStatus status)
    {
        store.m_diagnosticsStatus = std::move(status);
    }
    static void setPendingHandoff(ChatStore& store, std::optional<DiagnosticsResult> result)
    {
        store.m_pendingHandoff = std::move(result);
    }
    static const std::optional<DiagnosticsResult>& usedHandoffValue(const ChatStore& store)
    {
        return store.m_usedHandoffValue;
    }
    static qint64 lookupGeneration(const ChatStore& store) { return store.m_lookupGeneration; }
    static void setSending(ChatStore& store, bool sending) { store.m_isSending = sending; }
    static void setCancelHandle(ChatStore& store, std::function<void()> handle)
    {
        store.m_cancelHandle = std::move(handle);
    }
    // Lets a test report progress to the store by hand, without running a check.
    static CheckRunner::ProgressCallback progressCallback(ChatStore& store)
    {
        return store.mergedProgress();
    }
};

namespace test {

/// Records what the store hands to its send path and answers as told.
struct SendRecorder
{
    QList<ChatStore::OutgoingMessage> sent;
    bool answer = true;
};

// Takes the recorder as a shared pointer by value, so the coroutine keeps it alive until it ends.
// The message is recorded even when the answer is false.
inline QCoro::Task<bool> recordSend(std::shared_ptr<SendRecorder> recorder,
                                    ChatStore::OutgoingMessage message)
{
    recorder->sent.append(std::move(message));
    co_return recorder->answer;
}

// The fixed UTC time keeps records equal from run to run. closed and supportsClosing are
// independent: closed sets only the closing time, and passing false for both gives a record with
// neither.
inline PlatformConversation conversation(const QString& sessionId,
                                         std::optional<PlatformLiveChat> liveChat = std::nullopt,
                                         bool closed = false, bool supportsClosing = true)
{
    PlatformConversation record;
    record.sessionId = sessionId;
    record.createdAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    record.updatedAt = record.createdAt;
    record.liveChat = std::move(liveChat);
    if (closed) {
        record.closedAt = record.createdAt;
    }
    record.supportsClosing = supportsClosing;
    return record;
}

inline PlatformLiveChat liveChat(const QString& id,
                                 PlatformLiveChat::Status status = PlatformLiveChat::Status::open)
{
    PlatformLiveChat chat;
    chat.id = id;
    chat.status = status;
    return chat;
}

// The JSON counterpart of conversation(), with the same times. closed_at is present but null,
// which means not closed and differs from leaving the key out. For session "s-new" with status
// "closed", the live chat gets the id "lc-s-new".
inline nlohmann::json conversationJson(const std::string& sessionId,
                                       std::optional<std::string> liveChatStatus = std::nullopt)
{
    nlohmann::json record = {{"session_id", sessionId},
                             {"title", "Wi-Fi"},
                             {"created_at", "2025-03-01T08:00:00Z"},
                             {"updated_at", "2025-03-01T08:00:00Z"},
                             {"closed_at", nullptr}};
    if (liveChatStatus) {
        record["live_chat"] = {{"id", "lc-" + sessionId}, {"status", *liveChatStatus}};
    }
    return record;
}

/// A chat store over an empty offline folder, the fake clock and the fake network.
class ChatStoreFixture : public ::testing::Test
{
protected:
    ChatStoreFixture()
    {
        // Has to exist before the chat store, which is given its plain pointer below.
        offline = std::make_unique<OfflineChatStore>(folder.path(), &clock);
        connectivity = std::make_shared<FakeConnectivity>();
        // The assistant is null here; a derived fixture that needs one replaces the whole store,
        // as ChatSendingFixture does.
        store = std::make_unique<ChatStore>(
            &engine, nullptr, std::make_shared<FindingCatalogue>(),
            ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
    }

    PlatformAPIClient client() const
    {
        return PlatformAPIClient(
            m_token,
            PlatformAPIClient::Setup{platform.baseURL(), QStringLiteral("1.0"), m_transport});
    }

    /// Requests of the open list (the archived list is asked for beside each).
    qsizetype listRequests() const
    {
        qsizetype count = 0;
        for (const auto& request :
             platform.requests(QStringLiteral("GET"), QStringLiteral("/support/chats"))) {
            // Adds 1 for a match and 0 otherwise, so two refreshes that each ask for both lists
            // count as 2, not 4.
            count += request.queryValue(QStringLiteral("archived")) == QStringLiteral("false");
        }
        return count;
    }

    // Comes first because the engine's initializer takes its address. Members are destroyed in
    // reverse order, so the chat store below goes before the offline store, engine, folder and
    // clock.
    FakeClock clock;
    FakePlatform platform;
    TempDir folder;
    FakeDiagnosticsEngine engine{&clock};
    std::unique_ptr<OfflineChatStore> offline;
    std::shared_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<ChatStore> store;

private:
    std::shared_ptr<FakeTokenSource> m_token = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> m_transport = std::make_shared<NetworkTransport>();
};

} // namespace test
} // namespace olvane
