// The support chat's records: conversations, transcripts with their messages, and ratings.
#include "app/platform/ChatRecords.h"

#include "base/text/Trim.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// The opening of the attachment block that a message, and so a first title, may end with.
constexpr QStringView kBlockOpening = u"<olvane-diagnostics";

} // namespace

// Works on a copy of the title, so `title` keeps the text as it was received. A whole block
// opening is looked for first, and only without one is the end of the text tested for a cut
// opening.
QString PlatformConversation::displayTitle() const
{
    QString text = title.value_or(QString());
    if (const qsizetype block = text.indexOf(kBlockOpening); block >= 0) {
        // Cuts from the first opening, so anything written after the block goes with it.
        text.truncate(block);
    } else if (const qsizetype last = text.lastIndexOf(u'<'); last >= 0) {
        // An opening tag cut short at the end of the title.
        if (kBlockOpening.startsWith(QStringView(text).mid(last))) {
            // The text from the last '<' on must be a beginning of the opening. "Printer broken
            // <olvane-dia" is cut at index 15, while "a <b" stays whole because "<b" begins no
            // block. A bare '<' at the very end is cut too.
            text.truncate(last);
        }
    }
    text = trimmedWhitespaceAndNewlines(text);
    // Tested after cutting and trimming, so a missing title, one of whitespace alone and one that
    // held just the block all end here.
    return text.isEmpty() ? u"Conversation"_s : text;
}

// The unnamed tag parameter picks the overload, since C++ cannot overload on the return type
// alone; the decoders below share this form. Single reads are not checked here: the outcome comes
// from finish().
Result<PlatformConversation> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformConversation>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformConversation conversation;
    reader->required("session_id", conversation.sessionId);
    reader->optional("title", conversation.title);
    reader->optional("archived_at", conversation.archivedAt);
    reader->required("created_at", conversation.createdAt);
    reader->required("updated_at", conversation.updatedAt);
    reader->optional("live_chat", conversation.liveChat);
    reader->optional("closed_at", conversation.closedAt);
    // Asks for the key and not the value: `"closed_at": null` leaves `closedAt` empty and still
    // sets this to true. It has to be set before finish() takes the conversation by move.
    conversation.supportsClosing = reader->contains("closed_at");
    return reader->finish(std::move(conversation));
}

Result<PlatformChatMessage> decodePlatformValue(const JsonValue& value,
                                                std::type_identity<PlatformChatMessage>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformChatMessage message;
    reader->required("role", message.role);
    reader->required("text", message.text);
    reader->optional("at", message.at);
    reader->optional("phish_check", message.phishCheck);
    return reader->finish(std::move(message));
}

// Unlike in a conversation, the session id is optional here, so callers must not count on a
// transcript naming its own conversation.
Result<PlatformChatHistory> decodePlatformValue(const JsonValue& value,
                                                std::type_identity<PlatformChatHistory>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformChatHistory history;
    reader->optional("session_id", history.sessionId);
    reader->required("messages", history.messages);
    reader->required("available", history.available);
    reader->optional("live_chat", history.liveChat);
    return reader->finish(std::move(history));
}

// No field is required, so a rating can be present with all three members empty. That differs from
// a PlatformChatRatingState without a rating.
Result<PlatformChatRating> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<PlatformChatRating>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformChatRating rating;
    reader->optional("stars", rating.stars);
    reader->optional("comment", rating.comment);
    reader->optional("skipped", rating.skipped);
    return reader->finish(std::move(rating));
}

Result<PlatformChatRatingState> decodePlatformValue(const JsonValue& value,
                                                    std::type_identity<PlatformChatRatingState>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformChatRatingState state;
    reader->optional("rating", state.rating);
    return reader->finish(std::move(state));
}

} // namespace olvane
