// Tests of the agent status records' JSON form: round trips, the date rule and strict refusals.
#include "shared/status/AgentStatus.h"

#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Zero point of the dates in the JSON, which are counts of seconds from here. It is in UTC so that
// the expected numbers do not depend on the machine's time zone.
const QDateTime kReference = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// Fills the optional members too, because the refusal cases spoil nested ones such as
// `update.lastOutcome`: without an outcome here, erasing its version would not test that rule.
AgentStatus fullStatus()
{
    AgentStatus status;
    status.version = u"1.4.2"_s;
    status.build = u"142"_s;
    status.pid = 4321;
    status.uid = 0;
    // 757'382'400 seconds are 8766 days, 24 years with 6 leap days, so this is 2025-01-01
    // 00:00:00.250 UTC. A quarter second is exact in binary floating point, which suits a round
    // trip compared with ==.
    status.startedAt = kReference.addMSecs(757'382'400'250);
    status.update = {AgentUpdateStatus::Phase::readyToInstall, u"1.5.0"_s,
                     kReference.addSecs(757'390'000), u"signature/feed mismatch"_s,
                     AgentUpdateOutcome{AgentUpdateOutcome::Kind::rolledBack, u"1.4.3"_s,
                                        kReference.addSecs(757'380'000)}};
    status.reporting = {true,          u"dev_42"_s, kReference.addSecs(757'390'100),
                        u"HTTP 503"_s, false,       true,
                        false,         true,        false,
                        false};
    status.level = {true, false, u"2.3.1"_s, LevelStatus::Phase::uninstalling, u"Installed Level"_s,
                    true};
    return status;
}

AgentStatus bareStatus()
{
    AgentStatus status;
    status.version = u"0"_s;
    status.build = u"0"_s;
    status.pid = 1;
    // The largest unsigned 32-bit value, 2^32 - 1, which a detour through a signed 32-bit type
    // would spoil.
    status.uid = 4'294'967'295u;
    status.startedAt = kReference;
    return status;
}

nlohmann::json encoded(const AgentStatus& status)
{
    const auto json = toJson(status);
    EXPECT_TRUE(json.ok());
    // EXPECT records a failure but lets the helper go on, so a null document is returned rather
    // than the content of a failed result.
    return json.ok() ? *json : nlohmann::json();
}

TEST(AgentStatusTest, RoundTripsThroughBytes)
{
    for (const auto& status : {fullStatus(), bareStatus()}) {
        const auto bytes = encodeAgentStatus(status);
        ASSERT_TRUE(bytes.ok());
        const auto decoded = decodeAgentStatus(*bytes);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
        EXPECT_EQ(*decoded, status);
    }
}

TEST(AgentStatusTest, LeavesOutAbsentOptionalsAndCountsDatesFrom2001)
{
    AgentStatus status = bareStatus();
    status.startedAt = kReference.addSecs(3600);
    const auto json = encoded(status);
    // Compares the whole object, so an absent optional written as null would fail as surely as a
    // wrong value.
    EXPECT_EQ(json["update"], nlohmann::json({{"phase", "idle"}}));
    EXPECT_EQ(json["reporting"],
              nlohmann::json({{"hasCredential", false}, {"needsReenrollment", false}}));
    EXPECT_EQ(json["level"],
              nlohmann::json({{"installed", false}, {"running", false}, {"phase", "idle"}}));
    EXPECT_EQ(json["startedAt"], 3600);
    EXPECT_EQ(json["uid"], 4'294'967'295u);
    EXPECT_EQ(encoded(bareStatus())["startedAt"], 0);

    // Dates before 2001 count below zero and milliseconds become the fraction: -1500 ms is written
    // as -1.5.
    status.update.lastChecked = kReference.addMSecs(-1500);
    EXPECT_DOUBLE_EQ(encoded(status)["update"]["lastChecked"].get<double>(), -1.5);
}

TEST(AgentStatusTest, ReadsPhasesByTheirNames)
{
    // The position in this array must equal the enumerator's integer value, as the loop casts the
    // index to a phase and checks both directions.
    const char* names[] = {"idle",       "checking", "downloading", "readyToInstall",
                           "installing", "failed",   "disabled"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(toString(AgentUpdateStatus::Phase(i)), QString::fromUtf8(names[i]));
        EXPECT_EQ(agentUpdatePhaseFromString(QString::fromUtf8(names[i])),
                  AgentUpdateStatus::Phase(i));
    }
    EXPECT_EQ(levelPhaseFromString(u"uninstalling"), LevelStatus::Phase::uninstalling);
    EXPECT_FALSE(agentUpdatePhaseFromString(u"ReadyToInstall"));
}

TEST(AgentStatusTest, AcceptsNullOptionalsAndIgnoresUnknownMembers)
{
    auto json = encoded(bareStatus());
    // Null has to read the same as a missing member, since the result must equal bareStatus(),
    // which sets none of these.
    json["update"]["version"] = nullptr;
    json["update"]["lastChecked"] = nullptr;
    json["reporting"]["complianceActive"] = nullptr;
    json["level"]["appLeftBehind"] = nullptr;
    json["extra"] = {{"anything", 1}};
    json["level"]["future"] = "x";
    // A whole number written as a float is accepted for an integer; 12.5 is refused in the cases
    // below.
    json["pid"] = 1.0;
    const auto decoded = agentStatusFromJson(json);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(*decoded, bareStatus());
}

TEST(AgentStatusTest, RefusesTheWholeStatusForAnyFaultyMember)
{
    struct Case
    {
        const char* name;
        std::function<void(nlohmann::json&)> spoil;
    };
    // The number cases sit just outside the range: 2'147'483'648 is 2^31, one more than a signed
    // 32-bit pid holds, and 4'294'967'296 is 2^32, one more than the uid that bareStatus()
    // carries. 1e300 is a valid JSON number, but too large for a date. Optional members may be
    // absent or null, yet a value of the wrong type still refuses the whole status.
    const Case cases[] = {
        {"version missing", [](auto& j) { j.erase("version"); }},
        {"build null", [](auto& j) { j["build"] = nullptr; }},
        {"pid as text", [](auto& j) { j["pid"] = "12"; }},
        {"pid beyond 32 bits", [](auto& j) { j["pid"] = 2'147'483'648LL; }},
        {"pid with a fraction", [](auto& j) { j["pid"] = 12.5; }},
        {"uid negative", [](auto& j) { j["uid"] = -1; }},
        {"uid beyond 32 bits", [](auto& j) { j["uid"] = 4'294'967'296LL; }},
        {"startedAt missing", [](auto& j) { j.erase("startedAt"); }},
        {"startedAt as ISO text", [](auto& j) { j["startedAt"] = "2025-01-01T00:00:00Z"; }},
        {"startedAt out of range", [](auto& j) { j["startedAt"] = 1e300; }},
        {"update phase unknown", [](auto& j) { j["update"]["phase"] = "paused"; }},
        {"update phase in other case", [](auto& j) { j["update"]["phase"] = "Idle"; }},
        {"level phase unknown", [](auto& j) { j["level"]["phase"] = "removing"; }},
        {"update missing", [](auto& j) { j.erase("update"); }},
        {"last outcome of an unknown kind",
         [](auto& j) { j["update"]["lastOutcome"]["kind"] = "skipped"; }},
        {"last outcome without a version",
         [](auto& j) { j["update"]["lastOutcome"].erase("version"); }},
        {"last outcome as text", [](auto& j) { j["update"]["lastOutcome"] = "installed"; }},
        {"level null", [](auto& j) { j["level"] = nullptr; }},
        {"reporting without hasCredential", [](auto& j) { j["reporting"].erase("hasCredential"); }},
        {"needsReenrollment as number", [](auto& j) { j["reporting"]["needsReenrollment"] = 0; }},
        {"optional of the wrong type", [](auto& j) { j["reporting"]["levelAvailable"] = "yes"; }},
        {"lastCheckIn as text", [](auto& j) { j["reporting"]["lastCheckIn"] = "yesterday"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = encoded(fullStatus());
        c.spoil(json);
        EXPECT_FALSE(agentStatusFromJson(json).ok());
    }
}

TEST(AgentStatusTest, RefusesBytesThatAreNotOneObject)
{
    // `null`, `[]` and the quoted text are valid JSON but no object; `{} {}` has a second value
    // after the first, which must not be ignored.
    for (const char* text : {"", "null", "[]", "\"status\"", "{", "{} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeAgentStatus(QByteArray(text)).ok());
    }
}

TEST(AgentStatusTest, RefusesToEncodeAnInvalidDate)
{
    AgentStatus status = bareStatus();
    // A default-constructed QDateTime is invalid and has no distance from the reference date, so
    // encoding has to fail instead of writing some number.
    status.startedAt = QDateTime();
    EXPECT_FALSE(toJson(status).ok());
}

} // namespace
} // namespace olvane
