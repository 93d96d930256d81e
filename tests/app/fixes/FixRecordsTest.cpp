/*
 * Pins down how the platform's fix lists and fix requests are decoded from JSON, and that a
 * request written with toJson decodes to an equal record. Members with a wrong type or missing
 * required members refuse the reply as a whole, while unknown members and unknown status words are
 * let through. The cases are built by splicing text into a small valid record, so each one differs
 * from a decodable reply in just the part it is about. The last test covers the helpers that sort
 * statuses and compare errors.
 */
#include "app/fixes/FixRecords.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace Qt::StringLiterals;

namespace {

const char* kFix = R"({"fix_id":"f1","control_id":"c1","os":"macos","requires_reboot":false,
    "needs_user":false,"user_summary":"s","mode":"auto_fix","control_status":"fail"})";

// The extra text goes in right after the last member, so it must bring its own leading comma. The
// base has no status, which is why the callers here supply one.
std::string requestWith(const std::string& extra)
{
    return R"({"request_id":"r1","device_id":"d1","fix_id":"f1","control_id":"c1",
        "requires_reboot":false)" +
           extra + "}";
}

TEST(FixRecords, ListsDecodeStrictlyExceptForUnknownStatusWords)
{
    struct Case
    {
        const char* name;
        std::string json;
        bool decodes;
    };
    const std::string fix = kFix;
    // Strictness reaches through the list: a complete first fix does not save a reply whose second
    // fix lacks its mode. Nothing is returned then, not a shorter list.
    const Case cases[] = {
        {"only device and empty fixes", R"({"device_id":"d1","fixes":[]})", true},
        {"fix without guide and open request", R"({"device_id":"d1","fixes":[)" + fix + "]}", true},
        {"unknown members at every level",
         R"({"device_id":"d1","x":1,"fixes":[{"fix_id":"f1","control_id":"c1","os":"macos",
            "requires_reboot":false,"needs_user":false,"user_summary":"s","mode":"auto_fix",
            "control_status":"fail","extra":{"a":1}}]})",
         true},
        {"fix without mode fails the whole list",
         R"({"device_id":"d1","fixes":[)" + fix + R"(,{"fix_id":"f2","control_id":"c2","os":"macos",
            "requires_reboot":false,"needs_user":false,"user_summary":"s","control_status":"fail"}]})",
         false},
        {"boolean as a string", R"({"device_id":"d1","fixes":[{"fix_id":"f1","control_id":"c1",
            "os":"macos","requires_reboot":"false","needs_user":false,"user_summary":"s",
            "mode":"auto_fix","control_status":"fail"}]})",
         false},
        {"no fixes member", R"({"device_id":"d1"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded =
            decodePlatformReply<ComplianceFixList>(QByteArray::fromStdString(c.json));
        EXPECT_EQ(bool(decoded), c.decodes);
    }
}

TEST(FixRecords, RequestFieldsReadAsTheyAreWritten)
{
    struct Case
    {
        const char* name;
        std::string extra;
        bool decodes;
        // Compared only when the record decodes, so the failing cases leave it at its default.
        FixStatus status = FixStatus::unknown;
    };
    // Leniency covers the word and not the type: "queued" becomes FixStatus::unknown, while 3 and
    // null refuse the whole request. Likewise a failure object may omit its reason but not its
    // code.
    const Case cases[] = {
        {"known word", R"(,"status":"script_done")", true, FixStatus::script_done},
        {"unknown word is lenient", R"(,"status":"queued")", true, FixStatus::unknown},
        {"number status fails", R"(,"status":3)", false},
        {"null status fails", R"(,"status":null)", false},
        {"date with Z", R"(,"status":"sent","requested_at":"2025-03-01T09:30:00Z")", true,
         FixStatus::sent},
        {"fractional date", R"(,"status":"sent","requested_at":"2025-03-01T09:30:00.250Z")", true,
         FixStatus::sent},
        {"zone offset", R"(,"status":"sent","requested_at":"2025-03-01T10:30:00+01:00")", true,
         FixStatus::sent},
        {"no zone reads as UTC", R"(,"status":"sent","requested_at":"2025-03-01T09:30:00")", true,
         FixStatus::sent},
        {"date without time fails", R"(,"status":"sent","requested_at":"2025-03-01")", false},
        {"free text date fails", R"(,"status":"sent","updated_at":"soon")", false},
        {"failure with only code", R"(,"status":"failed","failure":{"code":"x"})", true,
         FixStatus::failed},
        {"failure without code fails", R"(,"status":"failed","failure":{"reason":"x"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded =
            decodePlatformReply<FixRequest>(QByteArray::fromStdString(requestWith(c.extra)));
        ASSERT_EQ(bool(decoded), c.decodes);
        if (decoded) {
            EXPECT_EQ(decoded->status, c.status);
        }
    }
    // Every accepted spelling of the time names the same instant.
    const auto z = decodePlatformReply<FixRequest>(QByteArray::fromStdString(
        requestWith(R"(,"status":"sent","requested_at":"2025-03-01T10:30:00+01:00")")));
    // 10:30 at +01:00 is 09:30 UTC, and a time without a zone is taken as UTC, so the two must be
    // equal whatever zone the test machine is in.
    const auto bare = decodePlatformReply<FixRequest>(QByteArray::fromStdString(
        requestWith(R"(,"status":"sent","requested_at":"2025-03-01T09:30:00")")));
    ASSERT_TRUE(z && bare);
    EXPECT_EQ(*z->requested_at, *bare->requested_at);
}

TEST(FixRecords, PollDelayAcceptsIntegersAndRoundTrips)
{
    // JSON keeps 5 and 5.0 apart as integer and floating-point numbers. Both must arrive in the
    // field as the double 5.0.
    for (const char* wire : {R"(,"status":"sent","poll_after_seconds":5)",
                             R"(,"status":"sent","poll_after_seconds":5.0)"}) {
        const auto decoded =
            decodePlatformReply<FixRequest>(QByteArray::fromStdString(requestWith(wire)));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->poll_after_seconds, 5.0);
    }
}

// What is written reads back as the same record (the development platform writes these).
TEST(FixRecords, WrittenRequestsReadBackTheSame)
{
    // The fractions run from one digit to nine, with and without an offset, because writing a time
    // back is where digits or the zone could be lost.
    const char* const wires[] = {
        R"(,"status":"sent","poll_after_seconds":5)",
        R"(,"status":"sent","poll_after_seconds":5.0)",
        R"(,"status":"sent","requested_at":"2026-12-17T10:00:00Z")",
        R"(,"status":"sent","updated_at":"2026-12-17T10:00:00.5Z")",
        R"(,"status":"sent","requested_at":"2026-12-17T10:00:00.001+01:00")",
        R"(,"status":"running","requested_at":"2026-12-17T10:00:00.999Z",)"
        R"("updated_at":"2026-12-17T10:00:01.123456789Z")",
    };
    for (const char* wire : wires) {
        SCOPED_TRACE(wire);
        const auto decoded =
            decodePlatformReply<FixRequest>(QByteArray::fromStdString(requestWith(wire)));
        ASSERT_TRUE(decoded);
        const auto again =
            decodePlatformReply<FixRequest>(QByteArray::fromStdString(toJson(*decoded).dump()));
        ASSERT_TRUE(again);
        // The comparison is between the first and the second decoding, not with the wire text.
        // Digits already dropped by the first reading would therefore not show here.
        EXPECT_EQ(*again, *decoded);
    }
}

TEST(FixRecords, StatusQuestionsAndErrorEquality)
{
    // A script that is done is not settled, since its check is still to come, whereas a restart
    // put off is.
    EXPECT_FALSE(isSettled(FixStatus::script_done));
    EXPECT_FALSE(isSettled(FixStatus::unknown));
    EXPECT_TRUE(isSettled(FixStatus::deferred));
    EXPECT_FALSE(awaitsRestart(FixStatus::verified));
    EXPECT_FALSE(awaitsRestart(FixStatus::failed));
    // Words match by exact case. Unlike the decoding of a request, this lookup gives no value for
    // a strange word instead of FixStatus::unknown.
    EXPECT_EQ(fixStatusFromString(u"Verified"_s), std::nullopt);
    EXPECT_EQ(fixStatusFromString(u"queued"_s), std::nullopt);
    EXPECT_EQ((FixAPIError{404, u"x"_s, {}}), (FixAPIError{404, u"x"_s, {}}));
    // The third member takes part in equality: the same code and text with 120.0 and with no value
    // are different errors.
    EXPECT_NE((FixAPIError{429, u"x"_s, 120.0}), (FixAPIError{429, u"x"_s, {}}));
}

} // namespace
