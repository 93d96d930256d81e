// OfflineConversation: the file form and the summary.
#include "app/chat/OfflineConversation.h"

#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"
#include "base/text/TextUnits.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Converts offline conversations to and from their JSON file form and composes the text that tells
// the support service about one. Encoding builds an array of conversation objects with nested
// messages. Decoding walks the same structure with checked readers and gives up at the first
// error, so a caller gets the full list or none of it. The key names and source words must match
// on both sides, since a mismatch makes a stored file undecodable. The summary reads only the
// messages in memory: the person's questions and the newest diagnostics result.
constexpr qsizetype kQuotedCharacters = 200;

std::string conversationUtf8(const QString& text)
{
    return text.toStdString();
}

// Gives 36 characters, upper case and without braces, which is the length readUuid insists on.
QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

nlohmann::json encodeMessage(const OfflineConversation::Message& message)
{
    nlohmann::json object = nlohmann::json::object();
    object["id"] = conversationUtf8(uuidText(message.id));
    object["source"] = conversationUtf8(toString(message.source));
    object["text"] = conversationUtf8(message.text);
    object["at"] = conversationUtf8(iso8601(message.at));
    // The key is left out when there is no result; decodeMessage treats a missing key and a null
    // alike.
    if (message.result) {
        object["result"] = toJson(*message.result);
    }
    return object;
}

// Every key written here is required by decodeConversation, so a key renamed or dropped on one
// side makes the whole file fail to decode.
nlohmann::json encodeConversation(const OfflineConversation& conversation)
{
    nlohmann::json messages = nlohmann::json::array();
    // Messages are stored in list order, and that order matters on reading: latestResult takes the
    // last result as the newest.
    for (const auto& message : conversation.messages) {
        messages.push_back(encodeMessage(message));
    }
    nlohmann::json object = nlohmann::json::object();
    object["id"] = conversationUtf8(uuidText(conversation.id));
    object["sessionId"] = conversationUtf8(conversation.sessionId);
    object["title"] = conversationUtf8(conversation.title);
    object["createdAt"] = conversationUtf8(iso8601(conversation.createdAt));
    object["updatedAt"] = conversationUtf8(iso8601(conversation.updatedAt));
    object["messages"] = std::move(messages);
    object["reason"] = conversationUtf8(conversation.reason);
    object["summarySent"] = conversation.summarySent;
    object["summaryDeclined"] = conversation.summaryDeclined;
    return object;
}

Result<QUuid> readUuid(const JsonObjectReader& reader, std::string_view key)
{
    auto text = reader.requiredString(key);
    if (!text) {
        return text.error();
    }
    const QUuid id = QUuid::fromString(*text);
    // Only the 8-4-4-4-12 form: braces or other spellings are not ours.
    if (id.isNull() || text->size() != 36) {
        return Error{u"badValue"_s, reader.pathOf(key) + u": not a UUID"_s};
    }
    return id;
}

Result<QDateTime> readDate(const JsonObjectReader& reader, std::string_view key)
{
    auto text = reader.requiredString(key);
    if (!text) {
        return text.error();
    }
    std::optional<QDateTime> date = parseIso8601(*text);
    // Text that is present but isn't a date gets its own error with the key's path, apart from the
    // error for a missing key or a wrong type.
    if (!date) {
        return Error{u"badValue"_s, reader.pathOf(key) + u": not a date"_s};
    }
    return *date;
}

Result<OfflineConversation::Message> decodeMessage(const JsonValue& value)
{
    auto reader = value.asObject();
    if (!reader) {
        return reader.error();
    }
    OfflineConversation::Message message;
    auto id = readUuid(*reader, "id");
    if (!id) {
        return id.error();
    }
    message.id = *id;
    auto source = reader->requiredString("source");
    if (!source) {
        return source.error();
    }
    auto known = offlineSourceFromString(*source);
    // An unknown word is an error, not a guess, so one such message makes the whole list fail to
    // decode.
    if (!known) {
        return Error{u"badValue"_s, reader->pathOf("source") + u": unknown source"_s};
    }
    message.source = *known;
    auto text = reader->requiredString("text");
    if (!text) {
        return text.error();
    }
    message.text = *text;
    auto at = readDate(*reader, "at");
    if (!at) {
        return at.error();
    }
    message.at = *at;
    auto result = reader->value("result");
    // The only optional key of a message. Once present and not null it must decode, or the message
    // fails with it.
    if (result && !result->isNull()) {
        auto decoded = diagnosticsResultFromJson(result->json());
        if (!decoded) {
            return decoded.error();
        }
        message.result = *decoded;
    }
    return message;
}

Result<OfflineConversation> decodeConversation(const JsonValue& value)
{
    auto reader = value.asObject();
    if (!reader) {
        return reader.error();
    }
    OfflineConversation conversation;
    // All the fields are read before any is checked, so none of these results may be dereferenced
    // until the loop below has passed.
    auto id = readUuid(*reader, "id");
    auto sessionId = reader->requiredString("sessionId");
    auto title = reader->requiredString("title");
    auto createdAt = readDate(*reader, "createdAt");
    auto updatedAt = readDate(*reader, "updatedAt");
    auto messages = reader->requiredArray("messages");
    auto reason = reader->requiredString("reason");
    auto summarySent = reader->requiredBool("summarySent");
    auto summaryDeclined = reader->requiredBool("summaryDeclined");
    // Each good field gives a null pointer and each bad one a pointer to its error, in the order
    // read. If both title and reason are bad, the title's error is returned. The pointers refer to
    // the local results above, so the error is copied out on return.
    for (const Error* error :
         {id ? nullptr : &id.error(), sessionId ? nullptr : &sessionId.error(),
          title ? nullptr : &title.error(), createdAt ? nullptr : &createdAt.error(),
          updatedAt ? nullptr : &updatedAt.error(), messages ? nullptr : &messages.error(),
          reason ? nullptr : &reason.error(), summarySent ? nullptr : &summarySent.error(),
          summaryDeclined ? nullptr : &summaryDeclined.error()}) {
        if (error) {
            return *error;
        }
    }
    // An empty array is accepted and gives a conversation without messages; a single bad message
    // rejects the conversation.
    for (std::size_t i = 0; i < messages->size(); ++i) {
        auto message = decodeMessage(messages->at(i));
        if (!message) {
            return message.error();
        }
        conversation.messages.append(*message);
    }
    conversation.id = *id;
    conversation.sessionId = *sessionId;
    conversation.title = *title;
    conversation.createdAt = *createdAt;
    conversation.updatedAt = *updatedAt;
    conversation.reason = *reason;
    conversation.summarySent = *summarySent;
    conversation.summaryDeclined = *summaryDeclined;
    return conversation;
}

} // namespace

std::optional<DiagnosticsResult> OfflineConversation::latestResult() const
{
    // Searches from the end, so later messages without a result don't hide an earlier one. With
    // results on the second and third of four messages, the third's is returned.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->result) {
            return it->result;
        }
    }
    return std::nullopt;
}

// Builds one line per part: a fixed opening, the questions if there are any, the outcome if checks
// were run, and a fixed closing request. A conversation with two questions and no result gives
// three lines.
QString OfflineConversation::summaryText() const
{
    QStringList lines{u"While I was offline I used Olvane's local help on my computer."_s};
    QStringList asked;
    for (const Message& message : messages) {
        if (message.source == Message::Source::user) {
            // The cut counts graphemes, not code units, so a character made of several code points
            // isn't split. Only the first 200 of each question are quoted.
            asked.append(u"\""_s + prefixGraphemes(message.text, kQuotedCharacters) + u"\""_s);
        }
    }
    if (!asked.isEmpty()) {
        lines.append(u"What I asked: "_s + asked.join(u"; "_s));
    }
    // Without a result nothing is said about checks, which keeps "no checks ran" apart from "the
    // checks found no problem".
    if (const auto result = latestResult()) {
        QStringList titles;
        for (const Finding& finding : result->problems()) {
            titles.append(finding.title);
        }
        lines.append(titles.isEmpty() ? u"The checks didn't find a problem."_s
                                      : u"The checks found: "_s + titles.join(u"; "_s) + u"."_s);
    }
    lines.append(u"Can you help me with anything still outstanding?"_s);
    return lines.join(u'\n');
}

// These words are stored in the file, so changing one makes conversations saved with the old word
// undecodable.
QString toString(OfflineConversation::Message::Source source)
{
    switch (source) {
    case OfflineConversation::Message::Source::user:
        return u"user"_s;
    case OfflineConversation::Message::Source::onDeviceModel:
        return u"onDeviceModel"_s;
    case OfflineConversation::Message::Source::scripted:
        return u"scripted"_s;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new source is left out.
    return u"user"_s;
}

std::optional<OfflineConversation::Message::Source> offlineSourceFromString(const QString& raw)
{
    // Compares against toString, so both directions share one spelling. A new source must be added
    // to this list as well, or files containing it are written but can't be read back.
    for (const auto source : {OfflineConversation::Message::Source::user,
                              OfflineConversation::Message::Source::onDeviceModel,
                              OfflineConversation::Message::Source::scripted}) {
        if (toString(source) == raw) {
            return source;
        }
    }
    return std::nullopt;
}

Result<QByteArray> encodeOfflineConversations(const QList<OfflineConversation>& conversations)
{
    // Starting from an explicit array makes an empty list come out as [], which decodes to an
    // empty list again; a null would be refused for not being an array.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& conversation : conversations) {
        array.push_back(encodeConversation(conversation));
    }
    return JsonWriter().write(array);
}

// Returns the conversations in file order or the first error. On an error OfflineChatStore moves
// the whole file aside, so stricter rules here also affect files already on disk.
Result<QList<OfflineConversation>> decodeOfflineConversations(const QByteArray& bytes)
{
    auto document = parseJson(bytes);
    if (!document) {
        return document.error();
    }
    JsonValue root(*document);
    auto array = root.asArray();
    if (!array) {
        return array.error();
    }
    QList<OfflineConversation> conversations;
    for (std::size_t i = 0; i < array->size(); ++i) {
        auto conversation = decodeConversation(array->at(i));
        if (!conversation) {
            return conversation.error();
        }
        conversations.append(*conversation);
    }
    return conversations;
}

} // namespace olvane
