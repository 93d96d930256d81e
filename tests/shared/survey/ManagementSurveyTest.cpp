// Tests of the management survey document: its snake-case JSON, round trips and strict decoding.
#include "shared/survey/ManagementSurvey.h"

#include "base/json/JsonError.h"
#include "base/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Evidence = ManagementToolMatch::Evidence;

// Mixes set and absent optional members, such as TeamViewer without a version, so one document
// covers both forms of output. The time has whole seconds because the written form drops the rest
// and the round trip compares with ==.
ManagementSurvey sampleSurvey()
{
    ManagementSurvey survey;
    survey.collectedAt = QDateTime(QDate(2026, 4, 2), QTime(8, 30, 15), Qt::UTC);
    survey.signatureListVersion = 2;
    survey.macos = {u"15.4.1"_s, u"24E263"_s, false};
    survey.enrolment = {true,         false, true, u"acme.jamfcloud.com"_s, u"Acme/Europe"_s,
                        u"jamf.pro"_s};
    survey.profiles = {{u"com.acme.wifi"_s, u"Acme"_s}, {u"com.acme.vpn"_s, std::nullopt}};
    survey.tools = {{u"jamf.pro"_s,
                     u"Jamf Pro"_s,
                     ManagementSignature::Category::mdm,
                     ManagementSignature::Confidence::confirmed,
                     u"11.2"_s,
                     u"acme.jamfcloud.com"_s,
                     {Evidence::launchd, Evidence::mdmHost}},
                    {u"teamviewer"_s,
                     u"TeamViewer"_s,
                     ManagementSignature::Category::remoteAccess,
                     ManagementSignature::Confidence::unconfirmed,
                     std::nullopt,
                     std::nullopt,
                     {Evidence::app}}};
    survey.localAdmins = {{u"sam"_s, true}, {u"itadmin"_s, false}};
    survey.fileVault = {true, std::nullopt, false};
    survey.findMy = {std::nullopt, true};
    return survey;
}

nlohmann::json sampleJson()
{
    return toJson(sampleSurvey()).value();
}

TEST(ManagementSurveyTest, WritesSortedSnakeCaseKeysWithoutNullsOrEscapedSlashes)
{
    const QByteArray bytes = sampleSurvey().encode().value();
    const std::string text = bytes.toStdString();
    // rfind with position 0 can match only at the start, so this is a prefix check. Comparing text
    // rather than parsed JSON pins what parsing hides: the alphabetical order of the keys and the
    // absence of spaces. `sam` comes ahead of `itadmin` as in the sample, since lists are not
    // sorted.
    EXPECT_EQ(text.rfind(R"({"collected_at":"2026-04-02T08:30:15Z","enrolment":{"enrolled":true,)"
                         R"("organisation":"Acme/Europe","server_host":"acme.jamfcloud.com",)"
                         R"("tool_id":"jamf.pro","user_approved":true,"via_apple_business":false},)"
                         R"("file_vault":{"enabled":true,"institutional_recovery_key":false},)"
                         R"("find_my":{"activation_lock":true},"local_admins":[{"is_console_user":)"
                         R"(true,"short_name":"sam"},)",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(R"("macos":{"build":"24E263","can_migrate_without_wipe":false,)"
                        R"("version":"15.4.1"})"),
              std::string::npos);
    // The closing brace straight after the name shows that neither `server_host` nor `version` was
    // written for the tool that lacks both.
    EXPECT_NE(
        text.find(R"({"category":"remote_access","confidence":"unconfirmed","evidence":["app"],)"
                  R"("id":"teamviewer","name":"TeamViewer"})"),
        std::string::npos);
    EXPECT_NE(text.find(R"("evidence":["launchd","mdm_host"],"id":"jamf.pro","name":"Jamf Pro",)"
                        R"("server_host":"acme.jamfcloud.com","version":"11.2"})"),
              std::string::npos);
    // A plain text search is enough because no sample value contains this word.
    EXPECT_EQ(text.find("null"), std::string::npos);
    // JSON also permits `\/` for a slash; the sample's `Acme/Europe` would reveal a writer that
    // uses it.
    EXPECT_EQ(text.find("\\/"), std::string::npos);

    ManagementSurvey empty;
    empty.collectedAt = sampleSurvey().collectedAt;
    const auto json = toJson(empty).value();
    // Empty lists and an enrolment with nothing known are still written, as `[]` and `{}`. Leaving
    // out `tools`, for one, would make the document undecodable, as a case in the next table
    // shows.
    EXPECT_EQ(json["profiles"], nlohmann::json::array());
    EXPECT_EQ(json["tools"], nlohmann::json::array());
    EXPECT_EQ(json["local_admins"], nlohmann::json::array());
    EXPECT_EQ(json["enrolment"], nlohmann::json::object());
    EXPECT_EQ(json["schema"], "olvane.management_survey/1");
}

TEST(ManagementSurveyTest, RoundTripsInWholeSeconds)
{
    ManagementSurvey survey = sampleSurvey();
    // 08:30:15.750 goes out as 08:30:15: the fraction is cut off, where rounding would give
    // 08:30:16. The decoded survey therefore equals the sample, not the survey that was encoded.
    survey.collectedAt = survey.collectedAt.addMSecs(750);
    const auto decoded = ManagementSurvey::decode(survey.encode().value());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded->collectedAt, sampleSurvey().collectedAt);
    EXPECT_EQ(*decoded, sampleSurvey());
}

TEST(ManagementSurveyTest, DecodesOnlyCompleteDocumentsOfItsSchema)
{
    struct Case
    {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool decodes;
    };
    // Groups and lists must be present even when there is nothing in them: erasing `find_my` or
    // `tools` refuses the document, while `{}` for the enrolment and `[]` for the lists pass.
    // Optional values inside a group may be null. Enumerations take their raw text only, so
    // `mdmHost` and `remoteAccess` fail.
    const Case cases[] = {
        {"as written", [](auto&) {}, true},
        {"no find_my", [](auto& j) { j.erase("find_my"); }, false},
        {"no tools", [](auto& j) { j.erase("tools"); }, false},
        {"empty lists",
         [](auto& j) { j["profiles"] = j["tools"] = j["local_admins"] = nlohmann::json::array(); },
         true},
        {"admin without is_console_user",
         [](auto& j) { j["local_admins"][0].erase("is_console_user"); }, false},
        {"empty enrolment", [](auto& j) { j["enrolment"] = nlohmann::json::object(); }, true},
        {"null optionals",
         [](auto& j) {
             j["enrolment"]["server_host"] = nullptr;
             j["macos"]["build"] = nullptr;
             j["tools"][0]["version"] = nullptr;
         },
         true},
        {"fractional seconds", [](auto& j) { j["collected_at"] = "2026-04-02T08:30:15.250Z"; },
         false},
        {"numeric zone", [](auto& j) { j["collected_at"] = "2026-04-02T10:30:15+02:00"; }, true},
        {"evidence as member name", [](auto& j) { j["tools"][0]["evidence"] = {"mdmHost"}; },
         false},
        {"unknown category", [](auto& j) { j["tools"][1]["category"] = "remoteAccess"; }, false},
        {"wrong type", [](auto& j) { j["signature_list_version"] = "2"; }, false},
        {"camel-case key",
         [](auto& j) {
             // Keeps the content and changes only the spelling of the key, so the refusal shows
             // that the camel-case form does not stand in for the required one.
             j["localAdmins"] = j["local_admins"];
             j.erase("local_admins");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = sampleJson();
        c.change(json);
        const auto decoded = ManagementSurvey::decode(QByteArray::fromStdString(json.dump()));
        EXPECT_EQ(decoded.ok(), c.decodes)
            << (decoded ? "" : decoded.error().message.toStdString());
    }

    auto withNulls = sampleJson();
    withNulls["enrolment"]["server_host"] = nullptr;
    // That the document decodes would not show this: null has to become an absent host, not an
    // empty text.
    EXPECT_FALSE(ManagementSurvey::decode(QByteArray::fromStdString(withNulls.dump()))
                     ->enrolment.serverHost);
    auto zoned = sampleJson();
    zoned["collected_at"] = "2026-04-02T10:30:15+02:00";
    // QDateTime compares instants, not their written form: 10:30:15 at +02:00 is 08:30:15 UTC, the
    // sample's time.
    EXPECT_EQ(ManagementSurvey::decode(QByteArray::fromStdString(zoned.dump()))->collectedAt,
              sampleSurvey().collectedAt);
}

TEST(ManagementSurveyTest, NamesTheSchemaItRefuses)
{
    auto other = sampleJson();
    other["schema"] = "olvane.management_survey/2";
    const auto refused = ManagementSurvey::decode(QByteArray::fromStdString(other.dump()));
    ASSERT_FALSE(refused.ok());
    // The refusal has a code of its own and its message quotes the schema found, so a caller can
    // tell another schema from a damaged document.
    EXPECT_EQ(refused.error().code, ManagementSurvey::kSchemaError);
    EXPECT_EQ(refused.error().message, u"schema olvane.management_survey/2");

    auto missing = sampleJson();
    missing.erase("schema");
    // An absent schema counts as a missing member, not as a foreign schema.
    EXPECT_EQ(ManagementSurvey::decode(QByteArray::fromStdString(missing.dump())).error().code,
              kJsonMissingError);

    // A structural fault is reported before the schema.
    other.erase("macos");
    // `other` still names schema 2, so two faults compete here and the missing `macos` wins.
    // kSchemaError can therefore not be relied on to spot every document of another schema.
    EXPECT_EQ(ManagementSurvey::decode(QByteArray::fromStdString(other.dump())).error().code,
              kJsonMissingError);
    EXPECT_FALSE(ManagementSurvey::decode("").ok());
}

} // namespace
} // namespace olvane
