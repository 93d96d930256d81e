// Tests of the survey upload filters.
#include "agent/compliance/SurveyFilters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Checks the filter a management survey passes through before upload: stripping control
// characters, the fixed set of tool categories, and the JSON payload whose bad values are removed
// or shortened and whose lists are capped. A builder returns a survey that meets the rules; each
// case changes one thing in it, applies the expected effect to a second copy, and compares whole
// documents, so a side effect elsewhere fails too. The last test looks at the bytes themselves,
// because parsing hides key order, spacing and escaping.
TEST(SurveyFilters, RemovesC0ControlsAndDeleteOnly)
{
    // U+0085 is a control character of the C1 range and stays, as do the no-break space and the
    // emoji, which takes two UTF-16 units. Text made only of removed characters becomes empty.
    const struct
    {
        QString input;
        QString expected;
    } cases[] = {
        {u"a\tb"_s, u"ab"_s},
        {u"line\nbreak\r"_s, u"linebreak"_s},
        {u"del\u007f"_s, u"del"_s},
        {u"next\u0085line\u00a0nbsp"_s, u"next\u0085line\u00a0nbsp"_s},
        {QString::fromUcs4(U"caf\u00e9 \U0001F600"), QString::fromUcs4(U"caf\u00e9 \U0001F600")},
        {u"\u0001\u001f\n"_s, u""_s},
        {u""_s, u""_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(removingControlCharacters(c.input), c.expected);
    }
}

TEST(SurveyFilters, KnowsExactlyTheFiveCategories)
{
    // Comparing the whole set makes an extra category fail as well as a missing one. The two
    // lookups after it spell out that neither capitals nor a hyphen for the underscore will match.
    EXPECT_EQ(surveyCategories(),
              (QSet<QString>{u"mdm"_s, u"rmm"_s, u"security"_s, u"remote_access"_s, u"backup"_s}));
    EXPECT_FALSE(surveyCategories().contains(u"MDM"_s));
    EXPECT_FALSE(surveyCategories().contains(u"remote-access"_s));
}

// The defaults pass the filter, so a caller breaks a rule only through the id or category it
// gives.
nlohmann::json tool(const std::string& id, const std::string& category = "rmm")
{
    return {{"id", id},
            {"name", "Tool"},
            {"category", category},
            {"confidence", "unconfirmed"},
            {"evidence", {"app"}},
            {"version", "1.2"},
            {"server_host", "rmm.example.com"}};
}

// The filter is expected to leave this survey unchanged but for the profiles; the first payload
// case proves that, and the other cases rest on it. Each call builds a new object, so no case can
// affect the next.
nlohmann::json surveyJson()
{
    return {{"schema", "olvane.management_survey/1"},
            {"collected_at", "2026-12-17T09:00:00Z"},
            {"signature_list_version", 3},
            {"macos",
             {{"version", "12.0"}, {"build", "20231010"}, {"can_migrate_without_wipe", false}}},
            {"enrolment",
             {{"enrolled", false},
              {"server_host", "mdm.example.com"},
              {"organisation", "Harbour Lane"},
              {"tool_id", "unknown"}}},
            {"profiles", {{{"identifier", "com.example.profile"}}}},
            {"tools", {tool("zabbix.agent")}},
            {"local_admins", {{{"short_name", "ann"}, {"is_console_user", true}}}},
            {"file_vault", {{"enabled", true}}},
            {"find_my", {{"find_my_mac", false}}}};
}

// On failure this returns a null value, so the caller's comparison fails as well and the payload
// is never read from a failed result.
nlohmann::json filtered(const nlohmann::json& survey)
{
    const Result<QByteArray> payload =
        filteredSurveyPayload(QByteArray::fromStdString(survey.dump()));
    EXPECT_TRUE(payload.ok());
    return payload ? nlohmann::json::parse(payload->toStdString()) : nlohmann::json();
}

// The penalty depends on the field. A tool with a bad id or category is dropped whole, and so is
// an administrator with a bad short name. Other bad values cost only their own key, while a tool's
// name is cleaned and cut if it is text.
TEST(SurveyFilters, PayloadDropsWhatFailsItsCheckAndKeepsTheRest)
{
    struct Case
    {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        /// The payload expected, made from the unchanged one.
        std::function<void(nlohmann::json&)> expect;
    };
    // The key is kept as a bare pointer, which works because string literals live as long as the
    // program. The survey has a single tool, so index 0 is the one to change.
    const auto onTool = [](const char* key, nlohmann::json value) {
        return [key, value](nlohmann::json& s) { s["tools"][0][key] = value; };
    };
    const auto toolWithout = [](const char* key) {
        return [key](nlohmann::json& p) { p["tools"][0].erase(key); };
    };
    // The list stays in the payload as an empty array; its key is not removed.
    const auto noTools = [](nlohmann::json& p) { p["tools"] = nlohmann::json::array(); };
    const auto same = [](nlohmann::json&) {};
    // 80 characters is the longest tool id accepted. With one more the id is not cut to fit: the
    // tool is left out.
    const std::string label80(80, 'a');
    // The same fault is treated differently by field. A line feed is stripped from a tool's name
    // but removes a version or an organisation altogether, and a name of 130 characters is cut to
    // 120 where an organisation of 201 is dropped. A host may contain brackets and a colon, but no
    // slash or space. A list that isn't an array passes through as it is.
    const Case cases[] = {
        {"as it is", same, same},
        {"category of another kind", onTool("category", "inventory"), noTools},
        {"category missing", [](auto& s) { s["tools"][0].erase("category"); }, noTools},
        {"id with a capital", onTool("id", "Zabbix"), noTools},
        {"id starting with a full stop", onTool("id", ".zabbix"), noTools},
        {"id starting with a hyphen", onTool("id", "-zabbix"), noTools},
        {"id of 80 characters", onTool("id", label80),
         [&](auto& p) { p["tools"][0]["id"] = label80; }},
        {"id of 81 characters", onTool("id", label80 + "a"), noTools},
        {"name with a tab and a line feed", onTool("name", "Zab\tbix\n"),
         [](auto& p) { p["tools"][0]["name"] = "Zabbix"; }},
        {"name of 130 characters", onTool("name", std::string(130, 'n')),
         [](auto& p) { p["tools"][0]["name"] = std::string(120, 'n'); }},
        {"name that is not text", onTool("name", 7), toolWithout("name")},
        {"version of 61 characters", onTool("version", std::string(61, '1')),
         toolWithout("version")},
        {"version with a line feed", onTool("version", "1.2\n"), toolWithout("version")},
        {"bracketed address with a port", onTool("server_host", "[fe80::1]:443"),
         [](auto& p) { p["tools"][0]["server_host"] = "[fe80::1]:443"; }},
        {"host with a slash", onTool("server_host", "rmm.example.com/x"),
         toolWithout("server_host")},
        {"host with a space", onTool("server_host", "rmm example"), toolWithout("server_host")},
        {"organisation with a line feed",
         [](auto& s) { s["enrolment"]["organisation"] = "Harbour\nLane"; },
         [](auto& p) { p["enrolment"].erase("organisation"); }},
        {"organisation of 200 characters",
         [](auto& s) { s["enrolment"]["organisation"] = std::string(200, 'o'); },
         [](auto& p) { p["enrolment"]["organisation"] = std::string(200, 'o'); }},
        {"organisation of 201 characters",
         [](auto& s) { s["enrolment"]["organisation"] = std::string(201, 'o'); },
         [](auto& p) { p["enrolment"].erase("organisation"); }},
        {"organisation of 200 accented letters counted as seen",
         [](auto& s) {
             std::string text;
             for (int i = 0; i < 200; ++i) {
                 // Each round adds one visible character made of two code points, or three bytes.
                 // The text is thus 600 bytes and 400 UTF-16 units long, and it fits the limit of
                 // 200 only if characters are counted as a reader sees them.
                 text += "e\xcc\x81"; // e and a combining acute: one character
             }
             s["enrolment"]["organisation"] = text;
         },
         [](auto& p) {
             std::string text;
             for (int i = 0; i < 200; ++i) {
                 // The expected text keeps the letter and the accent apart, so a filter that
                 // composed them into one code point would fail.
                 text += "e\xcc\x81";
             }
             p["enrolment"]["organisation"] = text;
         }},
        {"tool id of the enrolment with a capital",
         [](auto& s) { s["enrolment"]["tool_id"] = "Jamf"; },
         [](auto& p) { p["enrolment"].erase("tool_id"); }},
        {"build with a space", [](auto& s) { s["macos"]["build"] = "23A 344"; },
         [](auto& p) { p["macos"].erase("build"); }},
        {"build with parentheses", [](auto& s) { s["macos"]["build"] = "23A(1)"; },
         [](auto& p) { p["macos"].erase("build"); }},
        {"administrator starting with a hyphen",
         [](auto& s) { s["local_admins"][0]["short_name"] = "-ann"; },
         [](auto& p) { p["local_admins"] = nlohmann::json::array(); }},
        {"administrator with a space", [](auto& s) { s["local_admins"][0]["short_name"] = "an n"; },
         [](auto& p) { p["local_admins"] = nlohmann::json::array(); }},
        {"administrator starting with an underscore",
         [](auto& s) { s["local_admins"][0]["short_name"] = "_ann"; },
         [](auto& p) { p["local_admins"][0]["short_name"] = "_ann"; }},
        {"tools of an unexpected type", [](auto& s) { s["tools"] = "none"; },
         [](auto& p) { p["tools"] = "none"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json survey = surveyJson();
        c.change(survey);
        nlohmann::json expected = surveyJson();
        // The profiles are never uploaded, so they leave the expected copy in every case, before
        // the change of the case itself is applied.
        expected.erase("profiles");
        c.expect(expected);
        // Objects compare equal whatever the order of their keys, which is why the order is tested
        // separately below.
        EXPECT_EQ(filtered(survey), expected);
    }
}

TEST(SurveyFilters, PayloadCapsItsListsAndIsWrittenCompactSortedWithRawSlashes)
{
    nlohmann::json survey = surveyJson();
    survey["tools"] = nlohmann::json::array();
    survey["local_admins"] = nlohmann::json::array();
    // All 101 tools are valid, so what goes missing is lost to the cap. It keeps the first
    // entries: tool0 to tool99 remain, and tool100 is cut.
    for (int i = 0; i < 101; ++i) {
        survey["tools"].push_back(tool("tool" + std::to_string(i)));
    }
    survey["tools"].push_back(tool("Dropped", "rmm"));
    // One administrator more than the cap of 50, so user49 must be the last one kept.
    for (int i = 0; i < 51; ++i) {
        survey["local_admins"].push_back(
            {{"short_name", "user" + std::to_string(i)}, {"is_console_user", false}});
    }
    // This replaces the only value in the survey that contains a space. The check below for no
    // space anywhere in the payload depends on it.
    survey["enrolment"]["organisation"] = "A/B";
    const Result<QByteArray> payload =
        filteredSurveyPayload(QByteArray::fromStdString(survey.dump()));
    ASSERT_TRUE(payload.ok());
    const nlohmann::json read = nlohmann::json::parse(payload->toStdString());
    // The size must be asserted first, since back() on an empty array is undefined.
    ASSERT_EQ(read["tools"].size(), kMaxSurveyTools);
    EXPECT_EQ(read["tools"].back()["id"], "tool99");
    ASSERT_EQ(read["local_admins"].size(), kMaxSurveyAdmins);
    EXPECT_EQ(read["local_admins"].back()["short_name"], "user49");
    EXPECT_FALSE(read.contains("profiles"));
    // A writer that escapes slashes would produce a backslash here. Parsing turns both forms into
    // the same text, so only the bytes can tell them apart.
    EXPECT_NE(payload->indexOf("\"A/B\""), -1);
    EXPECT_EQ(payload->indexOf(' '), -1);
    // Of the top-level keys, collected_at comes first in alphabetical order.
    EXPECT_TRUE(payload->startsWith("{\"collected_at\":"));

    // An array is valid JSON but not a survey, and the second input breaks off. Both must come
    // back as a failed result and not as an exception.
    EXPECT_FALSE(filteredSurveyPayload("[1,2]").ok());
    EXPECT_FALSE(filteredSurveyPayload("{").ok());
}

} // namespace
} // namespace olvane::agent
