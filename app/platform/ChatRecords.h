// The support chat's records: conversations, transcripts with their messages, and ratings.
#pragma once

#include "app/platform/LiveChatRecords.h"
#include "app/platform/PlatformDecoder.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace olvane {

/// One conversation of the person's list; its identity is `sessionId`.
struct PlatformConversation
{
    QString sessionId;
    std::optional<QString> title;
    std::optional<QDateTime> archivedAt;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<PlatformLiveChat> liveChat;
    std::optional<QDateTime> closedAt;
    /// The object named `closed_at` at all, even as null; without it, closing is judged by the
    /// live chat.
    bool supportsClosing = false;

    /// The title for the list and the chat header, without a trailing attachment block (whole or
    /// cut short); "Conversation" when nothing is left. Never empty.
    QString displayTitle() const;
};

/// One message of a transcript. Messages of the person carry the role "user".
struct PlatformChatMessage
{
    QString role;
    QString text;
    std::optional<QDateTime> at;
    std::optional<PlatformPhishCheck> phishCheck;
};

/// The transcript of one conversation.
struct PlatformChatHistory
{
    std::optional<QString> sessionId;
    std::vector<PlatformChatMessage> messages;
    /// Whether the support assistant can answer in this conversation.
    bool available = false;
    std::optional<PlatformLiveChat> liveChat;
};

struct PlatformChatRating
{
    std::optional<qint64> stars;
    std::optional<QString> comment;
    std::optional<bool> skipped;

    friend bool operator==(const PlatformChatRating&, const PlatformChatRating&) = default;
};

/// The rating of one conversation; no rating when the platform holds none.
struct PlatformChatRatingState
{
    std::optional<PlatformChatRating> rating;

    friend bool operator==(const PlatformChatRatingState&,
                           const PlatformChatRatingState&) = default;
};

Result<PlatformConversation> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformConversation>);
Result<PlatformChatMessage> decodePlatformValue(const JsonValue& value,
                                                std::type_identity<PlatformChatMessage>);
Result<PlatformChatHistory> decodePlatformValue(const JsonValue& value,
                                                std::type_identity<PlatformChatHistory>);
Result<PlatformChatRating> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<PlatformChatRating>);
Result<PlatformChatRatingState> decodePlatformValue(const JsonValue& value,
                                                    std::type_identity<PlatformChatRatingState>);

} // namespace olvane
