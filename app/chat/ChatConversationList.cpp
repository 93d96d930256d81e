// ChatStore's conversation lists: the refresh of the open and archived lists.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

QCoro::Task<> ChatStore::refreshConversations(PlatformAPIClient api)
{
    co_await refreshConversations(std::move(api), false);
}

// Fetches both lists at once, but only the open list decides whether the refresh succeeded. After
// a success it ends local mode, resends held messages, loads the rating and may open a
// conversation, testing the store after each await.
QCoro::Task<> ChatStore::refreshConversations(PlatformAPIClient api, bool selectFirst)
{
    QPointer<ChatStore> self(this);
    const std::uint64_t refresh = ++m_listRefreshes;
    // Just the first load shows as loading; later refreshes leave the present list standing.
    if (!m_hasLoaded) {
        assign(m_isLoadingList, true, &ChatStore::conversationsChanged);
    }
    CancellationSource archivedCancel;
    // Started now so it runs while the open list is fetched.
    QCoro::Task<std::optional<std::vector<PlatformConversation>>> archived =
        fetchArchivedConversations(api, archivedCancel.token());
    QueryItems openQuery;
    openQuery.append({u"archived"_s, u"false"_s});
    PlatformResult<std::vector<PlatformConversation>> open =
        co_await api.send<std::vector<PlatformConversation>>(
            u"GET"_s, u"/support/chats"_s, openQuery, std::nullopt, CancellationToken());
    if (!open) {
        // Cancelled and still awaited, so the request started above is over before this
        // coroutine's locals go away.
        archivedCancel.cancel();
        co_await archived;
        if (!self) {
            co_return;
        }
        const PlatformFailure& failure = open.failure();
        // Once a list has loaded, a later failure that is not an offline one is logged and the old
        // list stays without an error.
        if (isOfflineError(failure)) {
            self->enterLocalMode(LocalMode::offline, api);
        } else if (!self->m_hasLoaded) {
            self->assign(self->m_loadError, std::optional<QString>(failure.userText()),
                         &ChatStore::conversationsChanged);
        }
        ChatLog::logger().error("list failed: %1", priv(failure.userText()));
        self->assign(self->m_isLoadingList, false, &ChatStore::conversationsChanged);
        co_return;
    }
    std::optional<std::vector<PlatformConversation>> archivedList = co_await archived;
    if (!self) {
        co_return;
    }
    // Keeps an older answer from replacing a newer one. If refreshes 3 and 4 overlap and 4 ends
    // first, m_listShown is 4 and the lists of 3 are dropped; the steps below still run for both.
    if (refresh > self->m_listShown) {
        self->m_listShown = refresh;
        self->m_conversations = std::move(*open);
        // A failed archived fetch keeps the archived list shown before.
        if (archivedList) {
            self->m_archivedConversations = std::move(*archivedList);
        }
    }
    self->m_loadError.reset();
    self->m_hasLoaded = true;
    Q_EMIT self->conversationsChanged();
    // The open list arrived, so the platform answers again; local mode ends before the held
    // messages go out.
    self->leaveLocalMode();
    self->detectHandoffElsewhere(api);
    co_await self->resendHeldMessages(api);
    if (!self) {
        co_return;
    }
    co_await self->loadRating(api);
    if (!self) {
        co_return;
    }
    // Tested here, after the awaits, because the person may have begun something meanwhile that
    // opening a conversation would replace.
    if (selectFirst && self->isNewChat() && !self->m_isPreparingCompliance && !self->m_isSending &&
        !self->m_liveChatFocus) {
        // A named local, since candidates may refer to it.
        const std::vector<PlatformConversation> stillOpen = self->openConversations();
        const std::vector<PlatformConversation>& candidates =
            stillOpen.empty() ? self->m_conversations : stillOpen;
        if (!candidates.empty()) {
            // Copied because m_conversations can be replaced while the transcript loads.
            const QString first = candidates.front().sessionId;
            co_await self->loadTranscript(first, api);
            if (!self) {
                co_return;
            }
        }
    }
    self->assign(self->m_isLoadingList, false, &ChatStore::conversationsChanged);
}

QCoro::Task<std::optional<std::vector<PlatformConversation>>>
ChatStore::fetchArchivedConversations(PlatformAPIClient api, CancellationToken cancel)
{
    QueryItems query;
    query.append({u"archived"_s, u"true"_s});
    PlatformResult<std::vector<PlatformConversation>> archived =
        co_await api.send<std::vector<PlatformConversation>>(u"GET"_s, u"/support/chats"_s, query,
                                                             std::nullopt, std::move(cancel));
    // No value means the fetch failed, while an empty list is a real answer and clears the
    // archived list.
    if (!archived) {
        co_return std::nullopt;
    }
    co_return std::move(*archived);
}

} // namespace olvane
