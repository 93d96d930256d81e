// SurveyUpload: the survey's upload body, digest and sent record.
#include "agent/core/SurveyUpload.h"

#include "agent/compliance/SurveyFilters.h"
#include "base/dates/Dates.h"
#include "base/json/JsonWriter.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

namespace olvane::agent {

namespace {

// Turns a survey into the bytes to upload, gives those bytes a digest that ignores the time of
// collection, and decides from the last accepted record whether a survey is due. The digest is
// taken from the filtered body, and shouldSendSurvey compares it with the one stored in a
// SurveySent, which encode and decodeSurveySent carry to and from JSON. These functions keep no
// state between calls, so the record has to be passed in.
constexpr qint64 kUnchangedResendSeconds = 604800;
constexpr qint64 kChangedResendSeconds = 82800;

std::optional<QString> stringMember(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Result<QByteArray> surveyUploadPayload(const ManagementSurvey& survey)
{
    const Result<QByteArray> encoded = survey.encode();
    if (!encoded) {
        return encoded;
    }
    return filteredSurveyPayload(*encoded);
}

QString surveyUploadDigest(const QByteArray& body)
{
    nlohmann::json object = nlohmann::json::parse(body.toStdString(), nullptr, false);
    // The parser is told not to throw, so malformed input comes back as a discarded value and is
    // hashed as {} like an array or a number.
    if (object.is_discarded() || !object.is_object()) {
        object = nlohmann::json::object();
    }
    object.erase("collected_at");
    JsonWriteOptions options;
    options.sortKeys = true;
    options.escapeSlashes = false;
    const Result<QByteArray> written = JsonWriter(options).write(object);
    // If the writer fails, the raw body is hashed instead, with "collected_at" still in it.
    const QByteArray canonical = written ? *written : body;
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
}

QByteArray encode(const SurveySent& sent)
{
    nlohmann::ordered_json object;
    object["deviceID"] = sent.deviceID.toStdString();
    object["hash"] = sent.hash.toStdString();
    object["at"] = iso8601(sent.at).toStdString();
    JsonWriteOptions options;
    options.escapeSlashes = false;
    return JsonWriter(options).write(object).valueOr(QByteArray("{}"));
}

std::optional<SurveySent> decodeSurveySent(const QByteArray& bytes)
{
    const nlohmann::json object = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    const auto deviceID = stringMember(object, "deviceID");
    const auto hash = stringMember(object, "hash");
    const auto atText = stringMember(object, "at");
    // A missing "at" and one that does not parse both leave this empty, so the test below refuses
    // either.
    const auto at = atText ? parseIso8601(*atText) : std::nullopt;
    if (!deviceID || !hash || !at) {
        return std::nullopt;
    }
    return SurveySent{*deviceID, *hash, *at};
}

bool shouldSendSurvey(const std::optional<SurveySent>& record, const QString& deviceID,
                      const QString& digest, const QDateTime& collectedAt)
{
    if (!record || record->deviceID != deviceID || collectedAt < record->at) {
        return true;
    }
    const qint64 age = record->at.secsTo(collectedAt);
    // The age at the limit itself counts as due. With a record 90000 s old, a changed survey goes
    // (90000 >= 82800) and an unchanged one waits (90000 < 604800).
    return age >= (digest == record->hash ? kUnchangedResendSeconds : kChangedResendSeconds);
}

} // namespace olvane::agent
