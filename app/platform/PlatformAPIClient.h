// PlatformAPIClient: the signed-in person's client of the platform API.
#pragma once

#include "app/platform/AccessTokenSource.h"
#include "app/platform/ApprovalDeciding.h"
#include "app/platform/ChatRecords.h"
#include "app/platform/InboxRecords.h"
#include "app/platform/LiveChatRecords.h"
#include "app/platform/PlatformDecoder.h"
#include "app/platform/PlatformFailure.h"
#include "app/platform/PlatformTransport.h"
#include "app/platform/SupportRecords.h"
#include "base/async/Cancellation.h"
#include "base/json/JsonReader.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace olvane {

/// Query items in order, each name and value percent-encoded when the address is made.
using QueryItems = QList<std::pair<QString, QString>>;

/// One id as a single path segment: everything but letters, digits, "-", ".", "_" and "~" is
/// percent-encoded ("/", "?", "#" and "%" included). An id that is empty, "." or ".." cannot be
/// made harmless this way; the client refuses such paths with URLError badURL before sending.
QString pathSegment(const QString& id);

/// A value: the sign-in service, the base address and the transport. Every call composes the
/// address, adds the bearer token and the app's headers, prints one console line per answer and
/// turns statuses into PlatformAPIError. Nothing is kept between calls. Calls start and resume
/// on the main thread.
class PlatformAPIClient final : public ApprovalDeciding
{
public:
    /// What a client is made of besides the sign-in service; the app reads it from the bundle.
    struct Setup
    {
        std::optional<QString> baseURL;
        std::optional<QString> appVersion;
        std::shared_ptr<PlatformTransport> transport;
    };

    /// Reads the base address from config.plist and the short version from Info.plist, and
    /// sends through the shared transport.
    explicit PlatformAPIClient(std::shared_ptr<AccessTokenSource> authService);
    PlatformAPIClient(std::shared_ptr<AccessTokenSource> authService, Setup setup);

    std::shared_ptr<AccessTokenSource> authService;
    /// Trimmed; absent when the setting is missing. Empty counts as missing at call time.
    std::optional<QString> baseURL;
    std::optional<QString> appVersion;
    std::shared_ptr<PlatformTransport> transport;

    /// APIBaseURL of a config.plist: absent when the file does not read as a dictionary of texts
    /// or lacks the key; otherwise trimmed of white space and line ends, then of "/", at both ends.
    static std::optional<QString> readBaseURL(const QString& configPlistPath);
    /// The bundle's Contents/Resources/config.plist, when the program runs from a bundle.
    static std::optional<QString> configPlistPath();

    /// One request, answered whatever its status. Fails with missingBaseURL (no base address, or
    /// one that is not https or http to this computer) or URLError badURL (an empty or dot path
    /// segment) before the token is asked; with the token source's failure, the JSON writer's
    /// failure or a URLError; never with a status.
    QCoro::Task<PlatformResult<PlatformResponse>>
    sendRaw(QString method, QString path, QueryItems query, std::optional<nlohmann::json> body,
            HeaderFields extraHeaders, CancellationToken cancel) const;

    /// sendRaw without extra headers, then the status rules: 200 and 201 decode T (a record, or
    /// std::vector of records) with the platform's decoding, 401 unauthorized, 403 forbidden, 409
    /// conflict (with the reply's detail or their sentence), anything else serverError; a reply
    /// that does not decode is decodingFailed after its console line.
    template <typename T>
    QCoro::Task<PlatformResult<T>> send(QString method, QString path, QueryItems query,
                                        std::optional<nlohmann::json> body,
                                        CancellationToken cancel) const;

    /// At most 4000 Unicode scalars: a longer text keeps its first 2650 and last 1326 scalars
    /// around a marker, and the cut is printed. An attachment block that ends the message is
    /// never cut (the platform could no longer read it): the cut falls in the text before it,
    /// and a block too large to fit with the marker is refused.
    static Result<QString> truncatedMessage(const QString& text);

    // Support service.

    /// Posts the person's message (cut to 4000 scalars) with the app's capabilities to
    /// /support/invoke, 180 s. 400, 502 and 503 are agentUnavailable, 504 agentTimedOut, 404
    /// "Conversation not found" conversationNotFound, 409 conversationArchived.
    QCoro::Task<PlatformResult<SupportInvokeResponse>>
    invoke(QString message, std::optional<QString> sessionId, CancellationToken cancel) const;
    QCoro::Task<PlatformResult<SupportInvokeResponse>> postSupport(QString path,
                                                                   nlohmann::json body,
                                                                   Duration timeout,
                                                                   CancellationToken cancel) const;

    // Support chats; ids are put into paths with pathSegment.

    /// `session_id` is sent whenever a session id is given, even empty.
    QCoro::Task<PlatformResult<PlatformChatHistory>> chatHistory(std::optional<QString> sessionId,
                                                                 CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformConversation>> retitleChat(QString sessionId, QString title,
                                                                  CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformConversation>> closeChat(QString sessionId,
                                                                CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformConversation>>
    setChatArchived(QString sessionId, bool archived, CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformChatRatingState>> chatRating(QString sessionId,
                                                                    CancellationToken cancel) const;
    /// Without stars only `skipped`; with stars the comment's first 1000 characters, or null.
    QCoro::Task<PlatformResult<PlatformChatRatingState>> rateChat(QString sessionId,
                                                                  std::optional<int> stars,
                                                                  std::optional<QString> comment,
                                                                  CancellationToken cancel) const;

    // Live chat with a person.

    /// `request_id` in lower case; `session_id` only when given and not empty.
    QCoro::Task<PlatformResult<PlatformLiveChat>> startLiveChat(QUuid requestId,
                                                                std::optional<QString> sessionId,
                                                                CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformLiveChat>> endLiveChat(QString liveChatId,
                                                              CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformLiveChat>> liveChat(QString liveChatId,
                                                           CancellationToken cancel) const;
    QCoro::Task<PlatformResult<std::vector<PlatformLiveChatMessage>>>
    liveChatMessages(QString liveChatId, qint64 afterSeq, CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformLiveChat>> acceptCall(QString liveChatId, QString callId,
                                                             CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformLiveChat>> declineCall(QString liveChatId, QString callId,
                                                              CancellationToken cancel) const;

    // Inbox and approvals.

    QCoro::Task<PlatformResult<std::vector<PlatformNotification>>>
    notifications(int limit, CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformNotification>>
    markNotificationRead(QString notificationId, CancellationToken cancel) const;
    QCoro::Task<PlatformResult<PlatformNotification>>
    approveNotification(QString notificationId, CancellationToken cancel) const override;
    /// `reason` whenever one is given, even empty; otherwise an empty object.
    QCoro::Task<PlatformResult<PlatformNotification>>
    declineNotification(QString notificationId, std::optional<QString> reason,
                        CancellationToken cancel) const override;
    /// Approving sends {}; declining sends the note's first 500 characters, or {}.
    QCoro::Task<PlatformResult<PurchaseDecided>>
    decidePurchase(QString approvalId, bool approve, std::optional<QString> note,
                   CancellationToken cancel) const override;

    // Log bundles and product pictures.

    QCoro::Task<PlatformResult<BundleState>> completeBundle(QString bundleId,
                                                            CancellationToken cancel) const;
    /// PUT of the zip to the pre-signed address with the slot's headers, 120 s, without the
    /// token or the app's headers; done on 200 to 299, else uploadFailed. Needs no base address.
    QCoro::Task<PlatformResult<PlatformDone>> uploadBundle(QString zipPath, BundleUploadSlot slot,
                                                           CancellationToken cancel) const;
    /// The model's thumbnail address, absent when the platform has none.
    QCoro::Task<PlatformResult<std::optional<QString>>>
    modelThumbnail(QString modelIdentifier, CancellationToken cancel) const;

private:
    /// The status rules of the typed call up to decoding: the reply's bytes on 200 and 201.
    QCoro::Task<PlatformResult<QByteArray>> sendForBody(QString method, QString path,
                                                        QueryItems query,
                                                        std::optional<nlohmann::json> body,
                                                        CancellationToken cancel) const;
    /// The address of `path` under the base address with `query`, or missingBaseURL.
    PlatformResult<QUrl> address(const QString& path, const QueryItems& query) const;
    /// Prints the decode-failure line and yields decodingFailed, or the decoded record.
    template <typename T>
    static PlatformResult<T> decodeReply(const QString& path, const QByteArray& bytes);
    static void printDecodeFailure(const QString& path, const Error& error);
};

template <typename T>
PlatformResult<T> PlatformAPIClient::decodeReply(const QString& path, const QByteArray& bytes)
{
    Result<T> decoded = decodePlatformReply<T>(bytes);
    if (!decoded) {
        printDecodeFailure(path, decoded.error());
        return PlatformAPIError::of(PlatformAPIError::Kind::decodingFailed);
    }
    return std::move(decoded).value();
}

template <typename T>
QCoro::Task<PlatformResult<T>>
PlatformAPIClient::send(QString method, QString path, QueryItems query,
                        std::optional<nlohmann::json> body, CancellationToken cancel) const
{
    PlatformResult<QByteArray> bytes =
        co_await sendForBody(method, path, std::move(query), std::move(body), std::move(cancel));
    if (!bytes) {
        co_return bytes.failure();
    }
    co_return decodeReply<T>(path, *bytes);
}

} // namespace olvane
