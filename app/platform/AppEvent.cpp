// The queue file's JSON form: writing it, and reading every record that can be read.
#include "app/platform/AppEvent.h"

#include "base/dates/Dates.h"
#include "base/json/JsonWriter.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace olvane {

namespace {

// Converts the stored event queue between memory and a JSON document with three members: the
// pending events as an array, and the sent and retry records as objects keyed by name. Writing
// builds the whole document at once. Reading is tolerant: each record is read on its own, an
// unreadable one is left out, and `damaged` reports that something was lost while the rest is
// kept. The per-record readers must accept what the writer produces, so a change to a member's
// name or form belongs in both directions.
std::string text(const QString& value)
{
    return value.toStdString();
}

// An optional field without a value is left out of the object altogether, not written as null;
// `readEvent` reads those same members as optional.
Json eventJson(const AppEvent& event)
{
    Json json = Json::object();
    json["key"] = text(event.key);
    json["event"] = text(event.event);
    json["happenedAt"] = text(iso8601(event.happenedAt));
    if (event.deviceID) {
        json["deviceID"] = text(*event.deviceID);
    }
    json["outcome"] = text(toString(event.outcome));
    if (event.reason) {
        json["reason"] = text(*event.reason);
    }
    // Written even when empty, because `readEvent` requires the member and would otherwise reject
    // the event.
    Json details = Json::object();
    for (auto it = event.details.begin(); it != event.details.end(); ++it) {
        details[text(it.key())] = text(it.value());
    }
    json["details"] = std::move(details);
    if (event.followsKey) {
        json["followsKey"] = text(*event.followsKey);
    }
    if (event.person) {
        json["person"] = text(*event.person);
    }
    return json;
}

// Fails in two ways: the reader's own error when the text cannot be had, or `json.date` with the
// member's path when the text is there but does not parse as a date.
Result<QDateTime> dateMember(const JsonObjectReader& object, std::string_view key)
{
    Result<QString> value = object.requiredString(key);
    if (!value) {
        return value.error();
    }
    if (auto date = parseIso8601(*value)) {
        return *date;
    }
    return Error{u"json.date"_s, object.pathOf(key) + u": not an ISO 8601 date"_s};
}

Result<AppEvent> readEvent(const JsonValue& value)
{
    Result<JsonObjectReader> object = value.asObject();
    if (!object) {
        return object.error();
    }
    AppEvent event;
    auto key = object->requiredString("key");
    auto name = object->requiredString("event");
    auto happenedAt = dateMember(*object, "happenedAt");
    auto deviceID = object->optionalString("deviceID");
    auto outcome = object->requiredString("outcome");
    auto reason = object->optionalString("reason");
    auto details = object->requiredObject("details");
    auto follows = object->optionalString("followsKey");
    auto person = object->optionalString("person");
    // All members are read first and checked together, so the error names the event's path but not
    // which member was at fault. After this test every result can be unwrapped.
    if (!key || !name || !happenedAt || !deviceID || !outcome || !reason || !details || !follows ||
        !person) {
        return Error{u"json.type"_s, value.path() + u": not an app event"_s};
    }
    const auto known = appEventOutcomeFromString(*outcome);
    if (!known) {
        return Error{u"json.dataCorrupted"_s, value.path() + u": unknown outcome"_s};
    }
    auto detailValues =
        details->mapValues<QString>([](const JsonValue& detail) { return detail.asString(); });
    // One detail that is not text rejects the whole event, not just that detail.
    if (!detailValues) {
        return detailValues.error();
    }
    event.key = *key;
    event.event = *name;
    event.happenedAt = *happenedAt;
    event.deviceID = *deviceID;
    event.outcome = *known;
    event.reason = *reason;
    event.details = *detailValues;
    event.followsKey = *follows;
    event.person = *person;
    return event;
}

Result<AppEventSent> readSent(const JsonValue& value)
{
    Result<JsonObjectReader> object = value.asObject();
    if (!object) {
        return object.error();
    }
    auto id = object->requiredString("id");
    auto at = dateMember(*object, "at");
    auto person = object->optionalString("person");
    if (!id || !at || !person) {
        return Error{u"json.type"_s, value.path() + u": not a sent record"_s};
    }
    return AppEventSent{*id, *at, *person};
}

Result<AppEventRetry> readRetry(const JsonValue& value)
{
    Result<JsonObjectReader> object = value.asObject();
    if (!object) {
        return object.error();
    }
    // An unreadable count rejects the record, while a readable one out of range is kept and
    // clamped: -4 becomes 0.
    auto count = object->requiredInt("count");
    auto notBefore = dateMember(*object, "notBefore");
    if (!count || !notBefore) {
        return Error{u"json.type"_s, value.path() + u": not a retry record"_s};
    }
    // Only this program writes the count; a value out of range is damage, clamped so the back-off
    // arithmetic stays defined.
    return AppEventRetry{std::clamp<qint64>(*count, 0, AppEventRetry::kMaxCount), *notBefore};
}

/// Reads each member of an object with `read`, keeping those that read.
template <typename T, typename Read>
bool readMembers(const JsonObjectReader& object, QMap<QString, T>& into, Read read)
{
    // The result is true when at least one member was dropped, the reverse of a success flag, so
    // callers can merge it straight into `damaged`.
    bool damaged = false;
    for (const QString& name : object.keys()) {
        const std::string key = name.toStdString();
        Result<T> record = read(*object.value(key));
        if (record) {
            into.insert(name, std::move(record).value());
        } else {
            damaged = true;
        }
    }
    return damaged;
}

} // namespace

QString toString(AppEventOutcome outcome)
{
    switch (outcome) {
    case AppEventOutcome::pending:
        return u"pending"_s;
    case AppEventOutcome::succeeded:
        return u"succeeded"_s;
    case AppEventOutcome::failed:
        return u"failed"_s;
    }
    // Reached only by a value outside the enumerators, and gives an empty text.
    return {};
}

std::optional<AppEventOutcome> appEventOutcomeFromString(QStringView text)
{
    // Compares with the texts `toString` gives, so the spellings live in one place and letter case
    // counts. A new outcome must be added to this list too, or events written with it would be
    // dropped on reading.
    for (const auto outcome :
         {AppEventOutcome::pending, AppEventOutcome::succeeded, AppEventOutcome::failed}) {
        if (text == toString(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

QByteArray encodeAppEvents(const AppEventsStored& stored)
{
    Json pending = Json::array();
    for (const AppEvent& event : stored.pending) {
        pending.push_back(eventJson(event));
    }
    Json sent = Json::object();
    for (auto it = stored.sent.begin(); it != stored.sent.end(); ++it) {
        // The JSON library turns a list of pairs that each begin with a string into an object, so
        // this is a record with the members `id` and `at`, not an array.
        Json record = {{"id", text(it->id)}, {"at", text(iso8601(it->at))}};
        if (it->person) {
            record["person"] = text(*it->person);
        }
        sent[text(it.key())] = std::move(record);
    }
    Json retry = Json::object();
    for (auto it = stored.retry.begin(); it != stored.retry.end(); ++it) {
        retry[text(it.key())] = {{"count", it->count}, {"notBefore", text(iso8601(it->notBefore))}};
    }
    const Json document = {
        {"pending", std::move(pending)}, {"sent", std::move(sent)}, {"retry", std::move(retry)}};
    // Every member is text, an integer or a container: writing cannot fail.
    return JsonWriter().write(document).valueOr({});
}

AppEventsLoaded decodeAppEvents(const QByteArray& bytes)
{
    AppEventsLoaded loaded;
    Result<Json> document = parseJson(bytes);
    // Without a top-level object no record can be picked out, so the result is empty and marked
    // damaged.
    if (!document || !document->is_object()) {
        loaded.damaged = true;
        return loaded;
    }
    // Unwrapped without a check because the test above has established that the document is an
    // object.
    const JsonObjectReader object = *JsonObjectReader::from(*document);

    auto pending = object.requiredArray("pending");
    if (pending) {
        for (std::size_t i = 0; i < pending->size(); ++i) {
            // With three events of which the second is unreadable, the first and third are kept in
            // order and `damaged` is set.
            Result<AppEvent> event = readEvent(pending->at(i));
            if (event) {
                loaded.stored.pending.append(std::move(event).value());
            } else {
                loaded.damaged = true;
            }
        }
    } else {
        loaded.damaged = true;
    }

    auto sent = object.requiredObject("sent");
    if (sent) {
        // Uses `|=` so that damage found among the pending events is not erased by a clean `sent`
        // member.
        loaded.damaged |= readMembers(*sent, loaded.stored.sent, readSent);
    } else {
        loaded.damaged = true;
    }

    // There are two layers to test: the outer one fails when the member cannot be read as an
    // object, which is damage; the inner one is empty when there is no such member, which is
    // accepted and leaves the retry map empty.
    auto retry = object.optionalObject("retry");
    if (!retry) {
        loaded.damaged = true;
    } else if (*retry) {
        loaded.damaged |= readMembers(**retry, loaded.stored.retry, readRetry);
    }
    return loaded;
}

} // namespace olvane
