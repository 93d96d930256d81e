// How the enrolment service's operations fail, and which failures a report retries.
#include "app/signin/OlvaneAuthError.h"

#include "app/platform/PlatformFailure.h"
#include "app/signin/SecretStore.h"

namespace olvane {

bool isRetryableReportError(const OlvaneAuthFailure& failure)
{
    switch (failure.kind()) {
    case OlvaneAuthFailure::Kind::olvaneAuth: {
        const int code = failure.code();
        return code == 408 || code == 429 || (code >= 500 && code <= 599);
    }
    case OlvaneAuthFailure::Kind::network:
        return isTransientNetworkError(PlatformFailure(failure.network()));
    case OlvaneAuthFailure::Kind::encoding:
    case OlvaneAuthFailure::Kind::cancelled:
        return false;
    }
    return false;
}

int secretStoreStatus(const Error& error)
{
    // The keychain's published statuses for the same conditions, so logs and callers read one
    // set of numbers whichever store is behind.
    constexpr int authFailed = -25293;
    constexpr int notAvailable = -25291;
    constexpr int internalError = -26276;
    if (error.code == SecretError::kAccessDenied) {
        return authFailed;
    }
    if (error.code == SecretError::kNoBackend) {
        return notAvailable;
    }
    return internalError;
}

} // namespace olvane
