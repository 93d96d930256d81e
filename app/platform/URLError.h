// URLError: a failed transfer, with the published URL-loading error codes, and the offline tests.
#pragma once

#include <QString>

namespace olvane {

/// A transfer that produced no usable HTTP answer. Codes are the system's published URL-loading
/// error codes, so the offline and transient tables read the codes the platform uses.
struct URLError
{
    enum class Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        redirectToNonExistentLocation = -1010,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        internationalRoamingOff = -1018,
        callIsActive = -1019,
        dataNotAllowed = -1020,
        fileDoesNotExist = -1100,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        cannotLoadFromNetwork = -2000,
        cannotOpenFile = -3001,
    };

    Code code = Code::unknown;
    /// What went wrong, for logs; never carries a header, a token or a body.
    QString description;

    int value() const { return static_cast<int>(code); }

    friend bool operator==(const URLError&, const URLError&) = default;
};

} // namespace olvane
