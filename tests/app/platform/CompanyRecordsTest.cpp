// Tests for the company's assets, employees, registrations, Level links and device kinds.
#include "app/platform/CompanyRecords.h"

#include "base/json/JsonWriter.h"
#include "tests/app/platform/RecordDecoding.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::decodeJson;
using test::sweepKeys;

// Checks how assets, employees, device registrations and Level links decode from JSON, how a Level
// link is written back, and how platform and system names turn into device kinds and the words
// shown for them. Each record starts from one object with its optional keys filled in, which
// sweepKeys runs against a table of needed keys and a table of optional ones. Tests of single
// values then change one key in a copy, so a failure to decode points at that key alone.
json validAsset()
{
    // memory_total_gb is written as a whole number and its neighbours with fractions, because a
    // JSON writer may drop the fraction. AssetNumbers relies on this 16 being read as 16.0.
    return {{"id", "a-1"},
            {"company_id", "c-1"},
            {"employee_id", "e-1"},
            {"serial_number", "C02XL0GHJGH5"},
            {"model_identifier", "Mac14,2"},
            {"hostname", "anas-mac"},
            {"asset_type", "mac"},
            {"status", "active"},
            {"macos_version", "14.4"},
            {"product_family", "MacBook Air"},
            {"asset_tag", "T-17"},
            {"macos_username", "ana"},
            {"last_seen", "2025-03-01T09:00:00Z"},
            {"source_companion", true},
            {"source_level", false},
            {"mdm_enrolled", true},
            {"firewall_enabled", true},
            {"filevault_enabled", false},
            {"passcode_set", true},
            {"biometrics_enrolled", false},
            {"ownership", "company"},
            {"cpu_percent", 12.5},
            {"cpu_cores", 8},
            {"memory_used_gb", 7.25},
            {"memory_total_gb", 16},
            {"disk_used_gb", 210.5},
            {"disk_total_gb", 494.38},
            {"created_at", "2024-11-02T10:00:00Z"}};
}

TEST(CompanyRecords, AssetKeys)
{
    // source_companion and source_level are needed, whereas the security flags such as
    // filevault_enabled are optional, so an unreported flag stays distinct from false. Of the
    // numbers, cpu_cores alone is swept as an integer; the others also take fractions.
    sweepKeys<PlatformAsset>(
        validAsset(),
        {{"id", test::kNotText},
         {"company_id", test::kNotText},
         {"asset_type", test::kNotText},
         {"status", test::kNotText},
         {"source_companion", test::kNotBool},
         {"source_level", test::kNotBool},
         {"created_at", test::kNotDate}},
        {{"employee_id", test::kNotText},       {"serial_number", test::kNotText},
         {"model_identifier", test::kNotText},  {"hostname", test::kNotText},
         {"macos_version", test::kNotText},     {"product_family", test::kNotText},
         {"asset_tag", test::kNotText},         {"macos_username", test::kNotText},
         {"last_seen", test::kNotDate},         {"mdm_enrolled", test::kNotBool},
         {"firewall_enabled", test::kNotBool},  {"filevault_enabled", test::kNotBool},
         {"passcode_set", test::kNotBool},      {"biometrics_enrolled", test::kNotBool},
         {"ownership", test::kNotText},         {"cpu_percent", test::kNotNumber},
         {"cpu_cores", test::kNotInteger},      {"memory_used_gb", test::kNotNumber},
         {"memory_total_gb", test::kNotNumber}, {"disk_used_gb", test::kNotNumber},
         {"disk_total_gb", test::kNotNumber}});
}

// Covers the line between the two kinds of number: cpu_percent takes whole and fractional values,
// while cpu_cores takes a value only if it is whole and fits a signed 64-bit integer.
TEST(CompanyRecords, AssetNumbers)
{
    struct Case
    {
        const char* name;
        const char* key;
        json value;
        bool decodes;
    };
    // The value counts, not its spelling: 8.0 is stored as floating point by nlohmann yet passes
    // as 8 cores, and 8.5 does not. The upper edge is exact, as the largest qint64 is 2^63 - 1 and
    // the next case, 1 shifted left by 63, is one more. A boolean is not taken as 1 or 0.
    const Case cases[] = {
        {"whole cpu_percent", "cpu_percent", 40, true},
        {"fractional cpu_cores", "cpu_cores", 8.5, false},
        {"cpu_cores written as 8.0", "cpu_cores", 8.0, true},
        {"largest cpu_cores", "cpu_cores", std::numeric_limits<qint64>::max(), true},
        {"cpu_cores past 64 bits", "cpu_cores", std::uint64_t(1) << 63, false},
        {"boolean cpu_percent", "cpu_percent", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one bad value from failing the cases after it.
        json asset = validAsset();
        asset[c.key] = c.value;
        EXPECT_EQ(decodeJson<PlatformAsset>(asset).ok(), c.decodes);
    }
    // The table above checks only whether decoding succeeds, so the values of whole numbers read
    // into fractional fields are compared here.
    json whole = validAsset();
    whole["cpu_percent"] = 40;
    EXPECT_EQ(decodeJson<PlatformAsset>(whole)->cpuPercent, 40.0);
    EXPECT_EQ(decodeJson<PlatformAsset>(validAsset())->memoryTotalGb, 16.0);

    // One asset without a needed flag fails the list of two, the valid asset included.
    json noLevel = validAsset();
    noLevel.erase("source_level");
    EXPECT_FALSE(decodeJson<std::vector<PlatformAsset>>(json{validAsset(), noLevel}).ok());
    json nullMdm = validAsset();
    // Null in an optional flag decodes to no value. Reading it as false would claim that the Mac
    // is not enrolled.
    nullMdm["mdm_enrolled"] = nullptr;
    EXPECT_FALSE(decodeJson<PlatformAsset>(nullMdm)->mdmEnrolled.has_value());
}

// Sweeps the three smaller records. The same key can differ between them: company_id is optional
// for an employee but needed in a registration, so a table can't be copied from one record to
// another.
TEST(CompanyRecords, EmployeeRegistrationAndLevelLinkKeys)
{
    // google_last_login_at has an offset of +01:00 where the other times use Z; the check on that
    // field further down depends on it.
    const json employee = {{"id", "e-1"},
                           {"reference_number", 1042},
                           {"company_id", "c-1"},
                           {"email", "ana@example.com"},
                           {"name", "Ana"},
                           {"role", "user"},
                           {"manager_email", "cat@example.com"},
                           {"is_active", true},
                           {"google_synced", false},
                           {"org_unit", "/Sales"},
                           {"is_workspace_admin", false},
                           {"mfa_enforced", true},
                           {"mfa_enrolled", false},
                           {"google_last_login_at", "2025-02-28T17:00:00+01:00"},
                           {"created_at", "2024-01-01T00:00:00Z"},
                           {"photo_url", "https://example.com/ana.png"}};
    sweepKeys<PlatformEmployee>(employee,
                                {{"id", test::kNotText},
                                 {"reference_number", test::kNotInteger},
                                 {"email", test::kNotText},
                                 {"name", test::kNotText},
                                 {"is_active", test::kNotBool},
                                 {"google_synced", test::kNotBool},
                                 {"created_at", test::kNotDate}},
                                {{"company_id", test::kNotText},
                                 {"role", test::kNotText},
                                 {"manager_email", test::kNotText},
                                 {"org_unit", test::kNotText},
                                 {"is_workspace_admin", test::kNotBool},
                                 {"mfa_enforced", test::kNotBool},
                                 {"mfa_enrolled", test::kNotBool},
                                 {"google_last_login_at", test::kNotDate},
                                 {"photo_url", test::kNotText}});
    json noReference = employee;
    noReference.erase("reference_number");
    EXPECT_FALSE(decodeJson<std::vector<PlatformEmployee>>(json{employee, noReference}).ok());
    // 17:00 at +01:00 is 16:00 UTC. The offset has to be applied, not dropped, or the login would
    // appear an hour late.
    EXPECT_EQ(decodeJson<PlatformEmployee>(employee)->googleLastLoginAt,
              QDateTime(QDate(2025, 2, 28), QTime(16, 0), Qt::UTC));

    const json registration = {{"id", "r-1"},
                               {"company_id", "c-1"},
                               {"employee_email", "ana@example.com"},
                               {"hostname", "anas-mac"},
                               {"serial", "C02XL0GHJGH5"},
                               {"model", "Mac14,2"},
                               {"macos_version", "14.4"},
                               {"status", "pending"},
                               {"requested_at", "2025-03-01T09:00:00Z"},
                               {"asset_id", "a-1"},
                               {"platform", "ios"}};
    // A registration says serial and model where an asset says serial_number and model_identifier.
    // Its platform key is optional, so code that picks a device kind must cope without it.
    sweepKeys<PlatformRegisteredDevice>(registration,
                                        {{"id", test::kNotText},
                                         {"company_id", test::kNotText},
                                         {"employee_email", test::kNotText},
                                         {"status", test::kNotText},
                                         {"requested_at", test::kNotDate}},
                                        {{"hostname", test::kNotText},
                                         {"serial", test::kNotText},
                                         {"model", test::kNotText},
                                         {"macos_version", test::kNotText},
                                         {"asset_id", test::kNotText},
                                         {"platform", test::kNotText}});

    // Only linked is needed; code and reason go with a link that failed and may be left out of one
    // that worked.
    sweepKeys<LevelLink>({{"linked", false}, {"code", "not_found"}, {"reason", "No match"}},
                         {{"linked", test::kNotBool}},
                         {{"code", test::kNotText}, {"reason", test::kNotText}});
}

// An absent code or reason must leave no key behind, not even one with null, and a full link must
// survive being written and read again.
TEST(CompanyRecords, LevelLinkWritesOnlyPresentKeys)
{
    // Sorted keys make the text comparable as a plain string: the members are given as linked,
    // code, reason, but come out as code, linked, reason.
    const JsonWriter writer(JsonWriteOptions{.sortKeys = true});
    EXPECT_EQ(*writer.writeString(toJson(LevelLink{true, {}, {}})), u"{\"linked\":true}"_s);
    const LevelLink full{false, u"not_found"_s, u"No device"_s};
    EXPECT_EQ(*writer.writeString(toJson(full)),
              u"{\"code\":\"not_found\",\"linked\":false,\"reason\":\"No device\"}"_s);
    // Reads the written object back, so a key spelled differently in the writer and the decoder
    // would show up here.
    EXPECT_EQ(*decodeJson<LevelLink>(toJson(full)), full);
}

// Two lookups with different fallbacks feed the same kinds. An unknown platform name becomes
// "other", while an unknown or missing system name becomes a Mac. Swapping one for the other would
// compile where a text is at hand, yet change the result.
TEST(CompanyRecords, DeviceKinds)
{
    // Matching is exact: "Mac" with a capital is not "mac" and ends up as "other".
    const std::pair<const char*, DeviceKind> platforms[] = {
        {"mac", DeviceKind::mac},       {"windows", DeviceKind::windows},
        {"iphone", DeviceKind::iPhone}, {"ipad", DeviceKind::iPad},
        {"Mac", DeviceKind::other},     {"linux", DeviceKind::other},
        {"", DeviceKind::other},
    };
    for (const auto& [text, kind] : platforms) {
        SCOPED_TRACE(text);
        EXPECT_EQ(deviceKindFromPlatform(QString::fromUtf8(text)), kind);
    }
    EXPECT_EQ(word(deviceKindFromPlatform(u"Mac"_s)), u"device"_s);

    // "windows" gives a Mac here although it is a kind of its own as a platform name, and "iOS"
    // misses "ios" because of its case.
    const std::pair<std::optional<QString>, DeviceKind> systems[] = {
        {std::nullopt, DeviceKind::mac}, {u"ios"_s, DeviceKind::iPhone},
        {u"ipados"_s, DeviceKind::iPad}, {u"iOS"_s, DeviceKind::mac},
        {u"windows"_s, DeviceKind::mac}, {u""_s, DeviceKind::mac},
    };
    for (const auto& [text, kind] : systems) {
        EXPECT_EQ(deviceKindFromOS(text), kind);
    }

    // The words are shown to people, so they differ from the names in code: windows reads "PC" and
    // other reads "device".
    const std::pair<DeviceKind, QString> words[] = {
        {DeviceKind::mac, u"Mac"_s},       {DeviceKind::windows, u"PC"_s},
        {DeviceKind::iPhone, u"iPhone"_s}, {DeviceKind::iPad, u"iPad"_s},
        {DeviceKind::other, u"device"_s},
    };
    for (const auto& [kind, text] : words) {
        EXPECT_EQ(word(kind), text);
    }

    // A missing name and an empty one both leave the kind's word alone, with no dangling
    // separator. The test for empty does not trim: a name of two blanks is kept and follows "Mac"
    // and the middle dot unchanged.
    EXPECT_EQ(displayName(DeviceKind::iPad, std::nullopt), u"iPad"_s);
    EXPECT_EQ(displayName(DeviceKind::iPad, u""_s), u"iPad"_s);
    EXPECT_EQ(displayName(DeviceKind::iPad, u"Ana's iPad"_s), u"iPad \u00B7 Ana's iPad"_s);
    EXPECT_EQ(displayName(DeviceKind::mac, u"  "_s), u"Mac \u00B7   "_s);
}

} // namespace
} // namespace olvane
