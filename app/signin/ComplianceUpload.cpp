// The compliance service's upload through the enrolment service's compliance submission.
#include "app/signin/ComplianceUpload.h"

#include "app/signin/OlvaneAuthService.h"

namespace olvane {

namespace {

// Adapts the enrolment service's compliance submission to the callback the compliance service
// takes. Each call of the closure from complianceUpload starts one submitRows, which answers
// nothing on success and a described failure otherwise.
QCoro::Task<std::optional<ComplianceUploadFailure>>
submitRows(std::shared_ptr<OlvaneAuthService> service, QList<ComplianceCheck> checks,
           QList<ComplianceStandard> standards)
{
    const AuthResult<AuthDone> sent = co_await service->submitCompliance(
        std::move(checks), std::move(standards), CancellationToken());
    if (sent) {
        co_return std::nullopt;
    }
    const OlvaneAuthFailure& failure = sent.failure();
    co_return ComplianceUploadFailure{failure.description(), failure.isAuth(4)};
}

} // namespace

ComplianceService::Upload complianceUpload(std::shared_ptr<OlvaneAuthService> service)
{
    // The closure is no coroutine itself: submitRows takes its own share of the service, which its
    // frame keeps while suspended.
    return [service](QList<ComplianceCheck> checks, QList<ComplianceStandard> standards) {
        return submitRows(service, std::move(checks), std::move(standards));
    };
}

} // namespace olvane
