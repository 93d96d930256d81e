// ComplianceFixAPI: the five fix operations, and their implementation over the platform client.
#pragma once

#include "app/fixes/FixRecords.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Cancellation.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// The fix service the store talks to. Every failure is a FixAPIError (or the caller's own
/// cancellation). Calls start and resume on the main thread.
class ComplianceFixAPI
{
public:
    virtual ~ComplianceFixAPI() = default;

    virtual QCoro::Task<FixResult<ComplianceFixList>> listFixes(QString deviceID,
                                                                CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<FixResult<FixRequest>> requestFix(QString deviceID, QString fixID,
                                                          CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<FixResult<FixRequest>> fixRequest(QString requestID,
                                                          CancellationToken cancel = {}) = 0;
    /// With a boot time the restart was done; without one the person put it off.
    virtual QCoro::Task<FixResult<FixRequest>> reportReboot(QString requestID,
                                                            std::optional<QDateTime> bootedAt,
                                                            CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<FixResult<FixRequest>> stopWaiting(QString requestID,
                                                           CancellationToken cancel = {}) = 0;
};

/// The platform's fix endpoints under /compliance/devices/<id>/... and
/// /compliance/fix-requests/<id>/..., ids placed as one percent-encoded path segment. Holds only
/// the client.
class PlatformComplianceFixAPI final : public ComplianceFixAPI
{
public:
    explicit PlatformComplianceFixAPI(PlatformAPIClient platform)
        : client(std::move(platform))
    {}

    PlatformAPIClient client;

    QCoro::Task<FixResult<ComplianceFixList>> listFixes(QString deviceID,
                                                        CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> requestFix(QString deviceID, QString fixID,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> fixRequest(QString requestID,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> reportReboot(QString requestID,
                                                    std::optional<QDateTime> bootedAt,
                                                    CancellationToken cancel = {}) override;
    QCoro::Task<FixResult<FixRequest>> stopWaiting(QString requestID,
                                                   CancellationToken cancel = {}) override;

    /// The error of a reply that is not a success: 401 is "signed_out"; otherwise the body's own
    /// string "code" member, else "http_<status>" below 500 and "server_error" from 500.
    static FixAPIError errorOfReply(int status, const QByteArray& body);
    /// The error of a request that got no HTTP reply: no base address (or no address could be
    /// formed) "not_configured"; a failed transfer "unreachable"; no sign-in, or the client's
    /// 401, "signed_out"; a reply the client could not read "bad_reply"; a status the client
    /// reported "server_error" with it.
    static FixAPIError errorOfFailure(const PlatformFailure& failure);

private:
    template <typename T>
    QCoro::Task<FixResult<T>> send(QString method, QString path, std::optional<nlohmann::json> body,
                                   CancellationToken cancel);
};

} // namespace olvane
