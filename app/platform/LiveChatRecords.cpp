// Live chats with a person, call offers, live-chat messages, phishing checks and their verdicts.
#include "app/platform/LiveChatRecords.h"

#include <array>
#include <cstddef>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Converts live chats, call offers, messages and phishing checks between the platform's JSON and
// typed records. One table of texts per enum serves both directions: toString() indexes it by the
// enumerator's value, while the FromString functions and the enum decoders search it. Each table
// must therefore list its texts in the order the header declares the enumerators. The record
// decoders build on the enum decoders and on each other, a chat holding a call and a check holding
// a verdict. Phishing checks are the lenient case: their status and verdict are read outside the
// reader's required and optional calls.
constexpr std::array<QStringView, 2> kLiveChatStatuses = {u"open", u"closed"};
constexpr std::array<QStringView, 4> kCallStatuses = {u"asked", u"accepted", u"dialling",
                                                      u"connected"};
constexpr std::array<QStringView, 3> kAuthors = {u"customer", u"engineer", u"system"};
// The last entry is a real text as well as the fallback: "unknown" sent by the platform and a text
// missing from this table both end as Status::unknown.
constexpr std::array<QStringView, 6> kPhishStatuses = {u"waiting", u"analysing", u"done",
                                                       u"expired", u"rejected",  u"unknown"};
constexpr std::array<QStringView, 3> kVerdictLevels = {u"safe", u"suspicious", u"malicious"};

// The index must be below N, as nothing checks it here. Declared enumerators satisfy this while
// table and enum have the same length: Status::dialling is 2 and yields "dialling". Adding an
// enumerator means adding its text at the same position.
template <std::size_t N>
QString rawText(const std::array<QStringView, N>& texts, std::size_t index)
{
    return texts[index].toString();
}

} // namespace

bool PlatformLiveChatCall::hasRunOut(const QDateTime& now) const
{
    // Dialling and connected are tested first, so a deadline still stored from the offer can't end
    // a call that has started.
    if (status == Status::dialling || status == Status::connected) {
        return false;
    }
    // Both asked and accepted reach this point, so an accepted call that isn't yet dialling can
    // still run out. Without a deadline the offer stays valid. With a deadline of 12:00:00, a now
    // of 11:59:59 gives false and 12:00:00 gives true.
    return runsOutAt && *runsOutAt <= now;
}

QString toString(PlatformLiveChat::Status status)
{
    return rawText(kLiveChatStatuses, std::size_t(status));
}

QString toString(PlatformLiveChatCall::Status status)
{
    return rawText(kCallStatuses, std::size_t(status));
}

QString toString(PlatformLiveChatMessage::Author author)
{
    return rawText(kAuthors, std::size_t(author));
}

QString toString(PlatformPhishCheck::Status status)
{
    return rawText(kPhishStatuses, std::size_t(status));
}

QString toString(PlatformPhishVerdict::Level level)
{
    return rawText(kVerdictLevels, std::size_t(level));
}

// Gives an empty optional rather than a default for a text outside the table, leaving the caller
// to choose the fallback, as the phishing check decoder does.
std::optional<PlatformLiveChat::Status> liveChatStatusFromString(const QString& raw)
{
    return enumFromRawText<PlatformLiveChat::Status>(raw, kLiveChatStatuses);
}

std::optional<PlatformLiveChatCall::Status> liveChatCallStatusFromString(const QString& raw)
{
    return enumFromRawText<PlatformLiveChatCall::Status>(raw, kCallStatuses);
}

std::optional<PlatformLiveChatMessage::Author> liveChatAuthorFromString(const QString& raw)
{
    return enumFromRawText<PlatformLiveChatMessage::Author>(raw, kAuthors);
}

std::optional<PlatformPhishCheck::Status> phishCheckStatusFromString(const QString& raw)
{
    return enumFromRawText<PlatformPhishCheck::Status>(raw, kPhishStatuses);
}

std::optional<PlatformPhishVerdict::Level> phishVerdictLevelFromString(const QString& raw)
{
    return enumFromRawText<PlatformPhishVerdict::Level>(raw, kVerdictLevels);
}

// The type_identity argument carries no data; it selects the overload, since C++ can't overload on
// return type alone.
Result<PlatformLiveChat::Status> decodePlatformValue(const JsonValue& value,
                                                     std::type_identity<PlatformLiveChat::Status>)
{
    return decodePlatformEnum<PlatformLiveChat::Status>(value, kLiveChatStatuses);
}

Result<PlatformLiveChatCall::Status>
decodePlatformValue(const JsonValue& value, std::type_identity<PlatformLiveChatCall::Status>)
{
    return decodePlatformEnum<PlatformLiveChatCall::Status>(value, kCallStatuses);
}

Result<PlatformLiveChatMessage::Author>
decodePlatformValue(const JsonValue& value, std::type_identity<PlatformLiveChatMessage::Author>)
{
    return decodePlatformEnum<PlatformLiveChatMessage::Author>(value, kAuthors);
}

Result<PlatformPhishVerdict::Level>
decodePlatformValue(const JsonValue& value, std::type_identity<PlatformPhishVerdict::Level>)
{
    return decodePlatformEnum<PlatformPhishVerdict::Level>(value, kVerdictLevels);
}

Result<PlatformLiveChatCall> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformLiveChatCall>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformLiveChatCall call;
    reader->required("id", call.id);
    reader->required("status", call.status);
    reader->required("phone_number", call.phoneNumber);
    reader->required("engineer_name", call.engineerName);
    reader->required("asked_at", call.askedAt);
    // Left empty when absent, which hasRunOut() treats as an offer without a deadline.
    reader->optional("runs_out_at", call.runsOutAt);
    reader->optional("connected_at", call.connectedAt);
    reader->optional("calls_from", call.callsFrom);
    return reader->finish(std::move(call));
}

Result<PlatformLiveChat> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformLiveChat>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformLiveChat chat;
    reader->required("id", chat.id);
    reader->required("status", chat.status);
    reader->optional("engineer_name", chat.engineerName);
    reader->optional("session_id", chat.sessionId);
    // A chat need not have a call offer; when present, it is decoded by the call decoder above.
    reader->optional("call", chat.call);
    return reader->finish(std::move(chat));
}

Result<PlatformLiveChatMessage> decodePlatformValue(const JsonValue& value,
                                                    std::type_identity<PlatformLiveChatMessage>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformLiveChatMessage message;
    reader->required("id", message.id);
    reader->required("seq", message.seq);
    reader->required("author_kind", message.authorKind);
    reader->optional("author_name", message.authorName);
    reader->required("body", message.body);
    reader->required("created_at", message.createdAt);
    reader->required("is_mine", message.isMine);
    reader->optional("client_message_id", message.clientMessageId);
    return reader->finish(std::move(message));
}

Result<PlatformPhishVerdict> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformPhishVerdict>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformPhishVerdict verdict;
    // The level comes from the key "verdict" inside the verdict object, the same name under which
    // a phishing check holds the whole object.
    reader->required("verdict", verdict.level);
    // The record's lists are plain, so the optional fields are read into locals first and a
    // missing list becomes an empty one.
    std::optional<QStringList> reasons;
    std::optional<QStringList> nextSteps;
    std::optional<QString> evidence;
    reader->optional("reasons", reasons);
    reader->optional("next_steps", nextSteps);
    reader->optional("evidence", evidence);
    verdict.reasons = reasons.value_or(QStringList());
    verdict.nextSteps = nextSteps.value_or(QStringList());
    // An empty optional differs from any text, so missing evidence counts as full, as does every
    // text except exactly "weaker".
    verdict.fullEvidence = evidence != u"weaker"_s;
    return reader->finish(std::move(verdict));
}

Result<PlatformPhishCheck> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<PlatformPhishCheck>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformPhishCheck check;
    reader->required("id", check.id);
    // The status never fails the check: anything but a known text reads as unknown.
    check.status = PlatformPhishCheck::Status::unknown;
    // Reading from the object directly keeps a bad status from being reported to the reader as an
    // error. The string test comes before asString() is dereferenced: a missing status or the
    // number 7 keeps unknown, "done" gives done, and an unlisted text falls back to unknown.
    if (auto status = reader->object().value("status"); status && status->json().is_string()) {
        check.status = phishCheckStatusFromString(*status->asString())
                           .value_or(PlatformPhishCheck::Status::unknown);
    }
    reader->optional("address", check.address);
    reader->optional("expires_at", check.expiresAt);
    // A verdict that does not decode is dropped; the check stands without it.
    if (auto verdict = reader->object().value("verdict"); verdict && !verdict->isNull()) {
        // toOptional() turns a failed decode into an empty verdict, so the error never reaches the
        // reader that finishes the check.
        check.verdict = decodePlatform<PlatformPhishVerdict>(*verdict).toOptional();
    }
    return reader->finish(std::move(check));
}

} // namespace olvane
