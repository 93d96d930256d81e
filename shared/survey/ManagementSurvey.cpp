// The management survey's snake-case JSON form and its decoding with the schema test.
#include "shared/survey/ManagementSurvey.h"

#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Turns a ManagementSurvey into its JSON document and back. Writing goes from encode through
// toJson, which builds the sections and hands the tree to the JSON writer. Reading goes from
// decode through parseJson to managementSurveyFromJson, which passes the sections to small
// decoders by way of requiredRecord and requiredList. An error met on either path is returned to
// the caller, not replaced by a default. The key names are spelled out once for writing and once
// for reading, so a renamed or added member has to change in both halves.
void putString(nlohmann::json& json, const char* key, const std::optional<QString>& text)
{
    if (text) {
        json[key] = text->toStdString();
    }
}

// The test is whether the optional holds a value, not what the value is: false is written as
// false, and an unset one leaves the key out. The two therefore stay distinct when the document is
// read back.
void putBool(nlohmann::json& json, const char* key, std::optional<bool> value)
{
    if (value) {
        json[key] = *value;
    }
}

// Reads a list member by running decode on its elements through map. An error from map is returned
// as it is, so the caller never gets a list with the bad elements dropped. T has to be named at
// the call, because it can't be deduced from the arguments.
template <typename T, typename Decode>
Result<QList<T>> requiredList(const JsonObjectReader& object, std::string_view key, Decode decode)
{
    const auto array = object.requiredArray(key);
    if (!array) {
        return array.error();
    }
    const auto values = array->map<T>(decode);
    if (!values) {
        return values.error();
    }
    return QList<T>(values->begin(), values->end());
}

// The counterpart of requiredList for a nested object: decode gets the member's own reader, and
// its result or error is passed on unchanged.
template <typename T, typename Decode>
Result<T> requiredRecord(const JsonObjectReader& object, std::string_view key, Decode decode)
{
    const auto member = object.requiredObject(key);
    if (!member) {
        return member.error();
    }
    return decode(*member);
}

// Of the three members just "build" may be absent, which matches toJson: it writes the other two
// unconditionally and "build" when it is set.
Result<ManagementSurvey::MacOS> macosFrom(const JsonObjectReader& object)
{
    ManagementSurvey::MacOS macos;
    OLVANE_TAKE(macos.version, object.requiredString("version"));
    OLVANE_TAKE(macos.build, object.optionalString("build"));
    OLVANE_TAKE(macos.canMigrateWithoutWipe, object.requiredBool("can_migrate_without_wipe"));
    return macos;
}

// Every member is optional, so an empty object is a valid enrolment with all fields unset. The
// "enrolment" key itself is still required by the caller.
Result<ManagementSurvey::Enrolment> enrolmentFrom(const JsonObjectReader& object)
{
    ManagementSurvey::Enrolment enrolment;
    OLVANE_TAKE(enrolment.enrolled, object.optionalBool("enrolled"));
    OLVANE_TAKE(enrolment.viaAppleBusiness, object.optionalBool("via_apple_business"));
    OLVANE_TAKE(enrolment.userApproved, object.optionalBool("user_approved"));
    OLVANE_TAKE(enrolment.serverHost, object.optionalString("server_host"));
    OLVANE_TAKE(enrolment.organisation, object.optionalString("organisation"));
    OLVANE_TAKE(enrolment.toolId, object.optionalString("tool_id"));
    return enrolment;
}

// A list element arrives as a JsonValue, so it must first prove to be an object; the decoders of
// nested records get a reader for which requiredObject has already done that.
Result<ManagementSurvey::Profile> profileFrom(const JsonValue& value)
{
    const auto object = value.asObject();
    if (!object) {
        return object.error();
    }
    ManagementSurvey::Profile profile;
    OLVANE_TAKE(profile.identifier, object->requiredString("identifier"));
    OLVANE_TAKE(profile.organisation, object->optionalString("organisation"));
    return profile;
}

Result<ManagementSurvey::LocalAdmin> localAdminFrom(const JsonValue& value)
{
    const auto object = value.asObject();
    if (!object) {
        return object.error();
    }
    ManagementSurvey::LocalAdmin admin;
    OLVANE_TAKE(admin.shortName, object->requiredString("short_name"));
    OLVANE_TAKE(admin.isConsoleUser, object->requiredBool("is_console_user"));
    return admin;
}

// An unset field is kept apart from false: {"enabled":false} sets enabled and leaves both recovery
// key fields unset.
Result<ManagementSurvey::FileVault> fileVaultFrom(const JsonObjectReader& object)
{
    ManagementSurvey::FileVault fileVault;
    OLVANE_TAKE(fileVault.enabled, object.optionalBool("enabled"));
    OLVANE_TAKE(fileVault.personalRecoveryKey, object.optionalBool("personal_recovery_key"));
    OLVANE_TAKE(fileVault.institutionalRecoveryKey,
                object.optionalBool("institutional_recovery_key"));
    return fileVault;
}

Result<ManagementSurvey::FindMy> findMyFrom(const JsonObjectReader& object)
{
    ManagementSurvey::FindMy findMy;
    OLVANE_TAKE(findMy.findMyMac, object.optionalBool("find_my_mac"));
    OLVANE_TAKE(findMy.activationLock, object.optionalBool("activation_lock"));
    return findMy;
}

// Tool matches have their own decoder, shared with other JSON forms. The key style has to be the
// one toJson passes for the tools, or the document written here could not be read back.
Result<ManagementToolMatch> toolFrom(const JsonValue& value)
{
    return managementToolMatchFromJson(value.json(), JsonKeyStyle::snakeCase);
}

} // namespace

// Builds the sections as separate values first, since their optional members are added one by one,
// then moves them into the document.
Result<nlohmann::json> toJson(const ManagementSurvey& survey)
{
    const QString collectedAt = iso8601(survey.collectedAt);
    // An empty text is how iso8601 reports a date it can't write. Stopping here, before anything
    // is built, keeps an empty "collected_at" out of the document, which the reading half would
    // refuse.
    if (collectedAt.isEmpty()) {
        return Error{kJsonUnwritableError.toString(), u"collected_at: not a valid date"_s};
    }
    nlohmann::json macos = {{"version", survey.macos.version.toStdString()},
                            {"can_migrate_without_wipe", survey.macos.canMigrateWithoutWipe}};
    putString(macos, "build", survey.macos.build);

    // The explicit object matters: a default json value is null and would stay null if no optional
    // were set. Reading asks for an object here, so an empty enrolment must be written as {}. The
    // same holds for the FileVault and Find My sections below.
    nlohmann::json enrolment = nlohmann::json::object();
    putBool(enrolment, "enrolled", survey.enrolment.enrolled);
    putBool(enrolment, "via_apple_business", survey.enrolment.viaAppleBusiness);
    putBool(enrolment, "user_approved", survey.enrolment.userApproved);
    putString(enrolment, "server_host", survey.enrolment.serverHost);
    putString(enrolment, "organisation", survey.enrolment.organisation);
    putString(enrolment, "tool_id", survey.enrolment.toolId);

    // Starting from an array makes an empty list come out as [] and not as null, which
    // requiredList relies on; the tools and administrators are built the same way.
    auto profiles = nlohmann::json::array();
    for (const auto& profile : survey.profiles) {
        nlohmann::json item = {{"identifier", profile.identifier.toStdString()}};
        putString(item, "organisation", profile.organisation);
        profiles.push_back(std::move(item));
    }
    auto tools = nlohmann::json::array();
    for (const auto& tool : survey.tools) {
        tools.push_back(toJson(tool, JsonKeyStyle::snakeCase));
    }
    auto admins = nlohmann::json::array();
    for (const auto& admin : survey.localAdmins) {
        // The braces form one object with two members. nlohmann's push_back would treat a two-item
        // list as a key and value only if the target were an object, and admins is an array.
        admins.push_back({{"short_name", admin.shortName.toStdString()},
                          {"is_console_user", admin.isConsoleUser}});
    }
    nlohmann::json fileVault = nlohmann::json::object();
    putBool(fileVault, "enabled", survey.fileVault.enabled);
    putBool(fileVault, "personal_recovery_key", survey.fileVault.personalRecoveryKey);
    putBool(fileVault, "institutional_recovery_key", survey.fileVault.institutionalRecoveryKey);
    nlohmann::json findMy = nlohmann::json::object();
    putBool(findMy, "find_my_mac", survey.findMy.findMyMac);
    putBool(findMy, "activation_lock", survey.findMy.activationLock);

    // The schema comes from the survey's field, not from schemaText. A survey whose field was
    // changed is still written, but decode then refuses the document.
    return nlohmann::json{{"schema", survey.schema.toStdString()},
                          {"collected_at", collectedAt.toStdString()},
                          {"signature_list_version", survey.signatureListVersion},
                          {"macos", std::move(macos)},
                          {"enrolment", std::move(enrolment)},
                          {"profiles", std::move(profiles)},
                          {"tools", std::move(tools)},
                          {"local_admins", std::move(admins)},
                          {"file_vault", std::move(fileVault)},
                          {"find_my", std::move(findMy)}};
}

// Checks layout and types but accepts any schema text; decode adds that test. The members are read
// in a fixed order, so a document with several faults reports the first in this order.
Result<ManagementSurvey> managementSurveyFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    ManagementSurvey survey;
    OLVANE_TAKE(survey.schema, object->requiredString("schema"));
    const auto collectedAt = object->requiredString("collected_at");
    if (!collectedAt) {
        return collectedAt.error();
    }
    // The text is parsed separately from the string check, so that a string that is no date gets
    // the type error code with the member's path, as a wrong JSON type would suggest.
    const auto date = parseIso8601(*collectedAt);
    if (!date) {
        return Error{kJsonTypeError.toString(),
                     object->pathOf("collected_at") + u": not an internet date-time"_s};
    }
    survey.collectedAt = *date;
    OLVANE_TAKE(survey.signatureListVersion, object->requiredInt("signature_list_version"));
    OLVANE_TAKE(survey.macos, requiredRecord<ManagementSurvey::MacOS>(*object, "macos", macosFrom));
    OLVANE_TAKE(survey.enrolment,
                requiredRecord<ManagementSurvey::Enrolment>(*object, "enrolment", enrolmentFrom));
    OLVANE_TAKE(survey.profiles,
                requiredList<ManagementSurvey::Profile>(*object, "profiles", profileFrom));
    OLVANE_TAKE(survey.tools, requiredList<ManagementToolMatch>(*object, "tools", toolFrom));
    OLVANE_TAKE(survey.localAdmins, requiredList<ManagementSurvey::LocalAdmin>(
                                        *object, "local_admins", localAdminFrom));
    OLVANE_TAKE(survey.fileVault,
                requiredRecord<ManagementSurvey::FileVault>(*object, "file_vault", fileVaultFrom));
    OLVANE_TAKE(survey.findMy,
                requiredRecord<ManagementSurvey::FindMy>(*object, "find_my", findMyFrom));
    return survey;
}

Result<ManagementSurvey> ManagementSurvey::decode(const QByteArray& bytes)
{
    const auto json = parseJson(bytes);
    if (!json) {
        return json.error();
    }
    auto survey = managementSurveyFromJson(*json);
    if (!survey) {
        return survey.error();
    }
    // This test comes after the full decoding, so a document of another schema whose layout also
    // differs fails with the decoding error instead. With the same layout and the text
    // "olvane.management_survey/2", the message is "schema olvane.management_survey/2".
    if (survey->schema != schemaText) {
        return Error{kSchemaError.toString(), u"schema "_s + survey->schema};
    }
    return survey;
}

Result<QByteArray> ManagementSurvey::encode() const
{
    const auto json = toJson(*this);
    if (!json) {
        return json.error();
    }
    JsonWriteOptions options;
    options.sortKeys = true;
    // The schema text itself contains a "/", which would otherwise be written as "\/".
    options.escapeSlashes = false;
    return JsonWriter(options).write(*json);
}

} // namespace olvane
