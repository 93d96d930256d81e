// PlatformAPIError: the platform client's own failures and the sentences shown for them.
#pragma once

#include <QString>

#include <cstdint>

namespace olvane {

/// One failure of the platform client; `text` carries the payload of the text cases, `status` the
/// HTTP status of serverError. userText() is the sentence shown to the person.
struct PlatformAPIError
{
    enum class Kind {
        forbidden,
        conversationArchived,
        conflict,
        serverError,
        missingBaseURL,
        unauthorized,
        conversationNotFound,
        agentUnavailable,
        agentTimedOut,
        decodingFailed,
    };

    Kind kind = Kind::decodingFailed;
    QString text;
    std::int64_t status = 0;

    static PlatformAPIError forbidden(QString detail)
    {
        return {Kind::forbidden, std::move(detail), 0};
    }
    static PlatformAPIError conversationArchived(QString detail)
    {
        return {Kind::conversationArchived, std::move(detail), 0};
    }
    static PlatformAPIError conflict(QString detail)
    {
        return {Kind::conflict, std::move(detail), 0};
    }
    static PlatformAPIError serverError(std::int64_t httpStatus)
    {
        return {Kind::serverError, {}, httpStatus};
    }
    static PlatformAPIError of(Kind kind) { return {kind, {}, 0}; }

    QString userText() const;

    friend bool operator==(const PlatformAPIError&, const PlatformAPIError&) = default;
};

} // namespace olvane
