// Sentences, log lines and the offline and transient tables of platform failures.
#include "app/platform/PlatformFailure.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

using Code = URLError::Code;

// Turns a PlatformFailure into text for the person and for logs, and sorts failed transfers into
// offline and transient ones. The kind tag decides which stored error is read, so the text
// functions switch on it before touching a member. Both sorting functions share one lookup that
// searches a table of codes. The tables overlap in nine codes but neither contains the other, so a
// failure can be offline, transient, both or neither.
constexpr std::array kOfflineCodes = {
    Code::notConnectedToInternet,  Code::networkConnectionLost, Code::cannotFindHost,
    Code::cannotConnectToHost,     Code::dnsLookupFailed,       Code::timedOut,
    Code::internationalRoamingOff, Code::dataNotAllowed,        Code::secureConnectionFailed,
    Code::cannotLoadFromNetwork,
};

// callIsActive, badServerResponse and resourceUnavailable are found only here, and
// cannotLoadFromNetwork only in the offline table. A new code needs a decision for each table
// separately.
constexpr std::array kTransientCodes = {
    Code::notConnectedToInternet,  Code::networkConnectionLost, Code::timedOut,
    Code::cannotFindHost,          Code::cannotConnectToHost,   Code::dnsLookupFailed,
    Code::internationalRoamingOff, Code::dataNotAllowed,        Code::callIsActive,
    Code::secureConnectionFailed,  Code::badServerResponse,     Code::resourceUnavailable,
};

template <std::size_t N>
bool networkCodeIn(const PlatformFailure& failure, const std::array<Code, N>& codes)
{
    // The kind is tested first because a failure of another kind still holds a default URLError,
    // whose code says nothing about it.
    return failure.isNetwork() &&
           std::find(codes.begin(), codes.end(), failure.network().code) != codes.end();
}

QString kindName(PlatformFailure::Kind kind)
{
    switch (kind) {
    case PlatformFailure::Kind::platform:
        return u"platform"_s;
    case PlatformFailure::Kind::network:
        return u"network"_s;
    case PlatformFailure::Kind::signIn:
        return u"sign-in"_s;
    case PlatformFailure::Kind::encoding:
        return u"encoding"_s;
    case PlatformFailure::Kind::uploadFailed:
        return u"upload"_s;
    }
    return {};
}

} // namespace

QString PlatformFailure::userText() const
{
    switch (m_kind) {
    case Kind::platform:
        return m_platform.userText();
    case Kind::network:
        return m_network.description;
    case Kind::signIn:
    case Kind::encoding:
    case Kind::uploadFailed:
        return m_other.message;
    }
    return {};
}

QString PlatformFailure::logText() const
{
    switch (m_kind) {
    case Kind::platform:
        // The HTTP status is added for serverError alone, so a 503 ends in " HTTP 503" while other
        // platform errors show just their kind number.
        return kindName(m_kind) + u" "_s + QString::number(int(m_platform.kind)) +
               (m_platform.kind == PlatformAPIError::Kind::serverError
                    ? u" HTTP "_s + QString::number(m_platform.status)
                    : QString());
    // A timeout reads "network -1001: " followed by its description.
    case Kind::network:
        return kindName(m_kind) + u" "_s + QString::number(m_network.value()) + u": "_s +
               m_network.description;
    case Kind::signIn:
    case Kind::encoding:
    case Kind::uploadFailed:
        return kindName(m_kind) + u" "_s + m_other.code;
    }
    return {};
}

LogArg PlatformFailure::logDescription() const
{
    // These three kinds are logged as private. A kind not listed falls through to public, so one
    // whose sentence comes from the platform must be added here.
    const bool platformWords = m_kind == Kind::platform &&
                               (m_platform.kind == PlatformAPIError::Kind::forbidden ||
                                m_platform.kind == PlatformAPIError::Kind::conversationArchived ||
                                m_platform.kind == PlatformAPIError::Kind::conflict);
    return platformWords ? priv(userText()) : pub(userText());
}

bool isOfflineError(const PlatformFailure& failure)
{
    return networkCodeIn(failure, kOfflineCodes);
}

bool isTransientNetworkError(const PlatformFailure& failure)
{
    return networkCodeIn(failure, kTransientCodes);
}

} // namespace olvane
