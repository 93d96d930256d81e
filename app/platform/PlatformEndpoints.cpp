// The platform client's typed endpoints: paths, queries and bodies of each operation.
#include "app/platform/PlatformAPIClient.h"
#include "app/platform/ProfileRecords.h"
#include "base/text/TextUnits.h"

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace olvane {

namespace {

// Turns each platform operation into one HTTP request. A method puts its arguments into a path,
// query items or a JSON body, then awaits send, whose template argument names the record the reply
// becomes. Ids placed in a path go through pathSegment first, while ids in a query or body are
// passed as they are. Parameters are taken by value because these are coroutines: the copies live
// in the coroutine's frame and stay valid while it is suspended. The methods are const and keep
// nothing between calls, so positions, limits and request ids come from the caller.
QString chatPath(const QString& sessionId)
{
    return u"/support/chats/"_s + pathSegment(sessionId);
}

// Builds the path of one existing live chat, which the end, messages and call paths extend.
// startLiveChat uses the bare collection path, as it has no live chat id yet.
QString liveChatPath(const QString& liveChatId)
{
    return u"/live-chat/conversations/"_s + pathSegment(liveChatId);
}

// The JSON library expects its strings to be UTF-8 and throws on serialising anything else, so
// QString text is converted here before it enters a body.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

QCoro::Task<PlatformResult<PlatformChatHistory>>
PlatformAPIClient::chatHistory(std::optional<QString> sessionId, CancellationToken cancel) const
{
    QueryItems query;
    // Without a session id the query stays empty. An id that is present but empty is still sent,
    // unlike in startLiveChat.
    if (sessionId) {
        query.append({u"session_id"_s, *sessionId});
    }
    co_return co_await send<PlatformChatHistory>(u"GET"_s, u"/support/history"_s, std::move(query),
                                                 std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformConversation>>
PlatformAPIClient::retitleChat(QString sessionId, QString title, CancellationToken cancel) const
{
    Json body = Json::object();
    // Retitling, closing and archiving send PATCH to the same path, and the body's single member
    // tells them apart.
    body["title"] = utf8(title);
    co_return co_await send<PlatformConversation>(u"PATCH"_s, chatPath(sessionId), QueryItems(),
                                                  std::move(body), std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformConversation>>
PlatformAPIClient::closeChat(QString sessionId, CancellationToken cancel) const
{
    Json body = Json::object();
    // Always true: closing has no counterpart here that sends false, whereas setChatArchived works
    // in both directions.
    body["closed"] = true;
    co_return co_await send<PlatformConversation>(u"PATCH"_s, chatPath(sessionId), QueryItems(),
                                                  std::move(body), std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformConversation>>
PlatformAPIClient::setChatArchived(QString sessionId, bool archived, CancellationToken cancel) const
{
    Json body = Json::object();
    body["archived"] = archived;
    co_return co_await send<PlatformConversation>(u"PATCH"_s, chatPath(sessionId), QueryItems(),
                                                  std::move(body), std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformChatRatingState>>
PlatformAPIClient::chatRating(QString sessionId, CancellationToken cancel) const
{
    co_return co_await send<PlatformChatRatingState>(u"GET"_s, chatPath(sessionId) + u"/rating"_s,
                                                     QueryItems(), std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformChatRatingState>>
PlatformAPIClient::rateChat(QString sessionId, std::optional<int> stars,
                            std::optional<QString> comment, CancellationToken cancel) const
{
    Json body = Json::object();
    // No stars means the person skipped rating. The body is then only {"skipped": true}, and a
    // comment passed along with it is dropped.
    if (!stars) {
        body["skipped"] = true;
    } else {
        body["stars"] = *stars;
        // A missing comment is sent as an explicit null, so four stars alone give {"stars": 4,
        // "comment": null}. Both branches are wrapped in Json because the conditional operator
        // needs a common type.
        body["comment"] = comment ? Json(utf8(prefixGraphemes(*comment, 1000))) : Json(nullptr);
    }
    co_return co_await send<PlatformChatRatingState>(u"POST"_s, chatPath(sessionId) + u"/rating"_s,
                                                     QueryItems(), std::move(body),
                                                     std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformLiveChat>>
PlatformAPIClient::startLiveChat(QUuid requestId, std::optional<QString> sessionId,
                                 CancellationToken cancel) const
{
    Json body = Json::object();
    // Written without braces and in lower case, so the same QUuid gives the same 36-character text
    // on every call. The caller supplies it, and so decides whether a repeated attempt carries the
    // same id.
    body["request_id"] = utf8(requestId.toString(QUuid::WithoutBraces).toLower());
    // An empty session id counts as none, and the member is left out of the body, not sent as null
    // or "".
    if (sessionId && !sessionId->isEmpty()) {
        body["session_id"] = utf8(*sessionId);
    }
    co_return co_await send<PlatformLiveChat>(u"POST"_s, u"/live-chat/conversations"_s,
                                              QueryItems(), std::move(body), std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformLiveChat>>
PlatformAPIClient::endLiveChat(QString liveChatId, CancellationToken cancel) const
{
    co_return co_await send<PlatformLiveChat>(u"POST"_s, liveChatPath(liveChatId) + u"/end"_s,
                                              QueryItems(), std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformLiveChat>>
PlatformAPIClient::liveChat(QString liveChatId, CancellationToken cancel) const
{
    co_return co_await send<PlatformLiveChat>(u"GET"_s, liveChatPath(liveChatId), QueryItems(),
                                              std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<std::vector<PlatformLiveChatMessage>>>
PlatformAPIClient::liveChatMessages(QString liveChatId, qint64 afterSeq,
                                    CancellationToken cancel) const
{
    QueryItems query;
    // Always sent, 0 included. The caller must keep the last sequence number it has handled and
    // pass it in, as no position is remembered here.
    query.append({u"after_seq"_s, QString::number(afterSeq)});
    co_return co_await send<std::vector<PlatformLiveChatMessage>>(
        u"GET"_s, liveChatPath(liveChatId) + u"/messages"_s, std::move(query), std::nullopt,
        std::move(cancel));
}

// The call is addressed beneath its live chat, so both ids are needed. The reply is the live chat,
// not a separate call record; declineCall works the same way.
QCoro::Task<PlatformResult<PlatformLiveChat>>
PlatformAPIClient::acceptCall(QString liveChatId, QString callId, CancellationToken cancel) const
{
    co_return co_await send<PlatformLiveChat>(
        u"POST"_s, liveChatPath(liveChatId) + u"/calls/"_s + pathSegment(callId) + u"/accept"_s,
        QueryItems(), std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformLiveChat>>
PlatformAPIClient::declineCall(QString liveChatId, QString callId, CancellationToken cancel) const
{
    co_return co_await send<PlatformLiveChat>(
        u"POST"_s, liveChatPath(liveChatId) + u"/calls/"_s + pathSegment(callId) + u"/decline"_s,
        QueryItems(), std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<std::vector<PlatformNotification>>>
PlatformAPIClient::notifications(int limit, CancellationToken cancel) const
{
    QueryItems query;
    query.append({u"limit"_s, QString::number(limit)});
    co_return co_await send<std::vector<PlatformNotification>>(
        u"GET"_s, u"/me/notifications"_s, std::move(query), std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformNotification>>
PlatformAPIClient::markNotificationRead(QString notificationId, CancellationToken cancel) const
{
    // Marking as read goes through /me/notifications, like the list, while approving and declining
    // use /notifications without the /me prefix.
    co_return co_await send<PlatformNotification>(
        u"POST"_s, u"/me/notifications/"_s + pathSegment(notificationId) + u"/read"_s, QueryItems(),
        std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformNotification>>
PlatformAPIClient::approveNotification(QString notificationId, CancellationToken cancel) const
{
    co_return co_await send<PlatformNotification>(
        u"POST"_s, u"/notifications/"_s + pathSegment(notificationId) + u"/approve"_s, QueryItems(),
        std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<PlatformNotification>>
PlatformAPIClient::declineNotification(QString notificationId, std::optional<QString> reason,
                                       CancellationToken cancel) const
{
    Json body = Json::object();
    // Without a reason the body is still sent, as an empty object. A reason goes out at full
    // length, unlike the note in decidePurchase.
    if (reason) {
        body["reason"] = utf8(*reason);
    }
    co_return co_await send<PlatformNotification>(
        u"POST"_s, u"/notifications/"_s + pathSegment(notificationId) + u"/decline"_s, QueryItems(),
        std::move(body), std::move(cancel));
}

QCoro::Task<PlatformResult<PurchaseDecided>>
PlatformAPIClient::decidePurchase(QString approvalId, bool approve, std::optional<QString> note,
                                  CancellationToken cancel) const
{
    Json body = Json::object();
    // A note only accompanies a refusal. Approving with the note "ok" sends {}, while declining
    // with it sends {"note": "ok"}.
    if (!approve && note) {
        body["note"] = utf8(prefixGraphemes(*note, 500));
    }
    // The decision itself travels in the last path segment, not in the body.
    const QString path = u"/marketplace/approvals/"_s + pathSegment(approvalId) +
                         (approve ? u"/approve"_s : u"/decline"_s);
    co_return co_await send<PurchaseDecided>(u"POST"_s, path, QueryItems(), std::move(body),
                                             std::move(cancel));
}

QCoro::Task<PlatformResult<BundleState>>
PlatformAPIClient::completeBundle(QString bundleId, CancellationToken cancel) const
{
    co_return co_await send<BundleState>(
        u"POST"_s, u"/support/diagnostics-bundles/"_s + pathSegment(bundleId) + u"/complete"_s,
        QueryItems(), std::nullopt, std::move(cancel));
}

QCoro::Task<PlatformResult<std::optional<QString>>>
PlatformAPIClient::modelThumbnail(QString modelIdentifier, CancellationToken cancel) const
{
    QueryItems query;
    // The identifier is a query item here, not a path segment like the other ids.
    query.append({u"identifier"_s, modelIdentifier});
    PlatformResult<Answer> answer = co_await send<Answer>(
        u"GET"_s, u"/apple-models/thumbnail"_s, std::move(query), std::nullopt, std::move(cancel));
    if (!answer) {
        // The failure is passed on by hand because the request's result type differs from the one
        // returned. Callers have two levels to check: a failed request, and a successful one whose
        // inner optional is empty.
        co_return answer.failure();
    }
    co_return answer->thumbnailURL;
}

} // namespace olvane
