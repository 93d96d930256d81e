// Tests for the live-chat, call-offer, live-chat message and phishing-check records.
#include "app/platform/LiveChatRecords.h"

#include "tests/app/platform/RecordDecoding.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::decodeJson;
using test::sweepKeys;

// Builds the expected times in UTC, matching the Z at the end of the JSON dates, so that results
// don't depend on the time zone of the machine.
QDateTime utcAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Valid call with its optional keys filled in. The connected_at value carries half a second on
// purpose, which DecodesEveryField uses to check that fractions survive.
json validCall()
{
    return {{"id", "call-1"},
            {"status", "asked"},
            {"phone_number", "+44 20 7946 0000"},
            {"engineer_name", "Sam"},
            {"asked_at", "2025-03-01T10:00:00Z"},
            {"runs_out_at", "2025-03-01T10:05:00Z"},
            {"connected_at", "2025-03-01T10:01:00.500Z"},
            {"calls_from", "+44 20 7946 0001"}};
}

// The call is nested as a full object, so tests can damage it and see what happens to the chat
// around it.
json validLiveChat()
{
    return {{"id", "lc-1"},
            {"status", "open"},
            {"engineer_name", "Sam"},
            {"session_id", "s-1"},
            {"call", validCall()}};
}

// Baseline message whose seq, author_kind and other keys are replaced one at a time by the tests
// below.
json validMessage()
{
    return {{"id", "m-1"},
            {"seq", 12},
            {"author_kind", "engineer"},
            {"author_name", "Sam"},
            {"body", "Hello"},
            {"created_at", "2025-03-01T10:00:00Z"},
            {"is_mine", false},
            {"client_message_id", "c-1"}};
}

TEST(LiveChatRecords, KeysOfEachRecord)
{
    {
        SCOPED_TRACE("call");
        // In each sweep the first group lists keys the record needs and the second those that may
        // be absent. A call without a run-out time is valid, and hasRunOut has to cope with that.
        sweepKeys<PlatformLiveChatCall>(validCall(),
                                        {{"id", test::kNotText},
                                         {"status", test::kNotText},
                                         {"phone_number", test::kNotText},
                                         {"engineer_name", test::kNotText},
                                         {"asked_at", test::kNotDate}},
                                        {{"runs_out_at", test::kNotDate},
                                         {"connected_at", test::kNotDate},
                                         {"calls_from", test::kNotText}});
    }
    {
        SCOPED_TRACE("live chat");
        // The call may be left out, but a value that is present and isn't an object is an error
        // for the whole chat.
        sweepKeys<PlatformLiveChat>(validLiveChat(),
                                    {{"id", test::kNotText}, {"status", test::kNotText}},
                                    {{"engineer_name", test::kNotText},
                                     {"session_id", test::kNotText},
                                     {"call", test::kNotObject}});
    }
    {
        SCOPED_TRACE("message");
        sweepKeys<PlatformLiveChatMessage>(
            validMessage(),
            {{"id", test::kNotText},
             {"seq", test::kNotInteger},
             {"author_kind", test::kNotText},
             {"body", test::kNotText},
             {"created_at", test::kNotDate},
             {"is_mine", test::kNotBool}},
            {{"author_name", test::kNotText}, {"client_message_id", test::kNotText}});
    }
}

// Compares decoded values with the baselines, which catches a key that is read into the wrong
// field. A sweep for wrong types can miss that when both fields hold text.
TEST(LiveChatRecords, DecodesEveryField)
{
    const auto chat = decodeJson<PlatformLiveChat>(validLiveChat());
    // The checks below read through the result, so the test has to stop here if decoding failed.
    ASSERT_TRUE(chat.ok());
    EXPECT_EQ(chat->id, u"lc-1"_s);
    EXPECT_EQ(chat->status, PlatformLiveChat::Status::open);
    EXPECT_EQ(chat->engineerName, u"Sam"_s);
    EXPECT_EQ(chat->sessionId, u"s-1"_s);
    // The call has to exist before its fields are read.
    ASSERT_TRUE(chat->call.has_value());
    EXPECT_EQ(chat->call->status, PlatformLiveChatCall::Status::asked);
    EXPECT_EQ(chat->call->phoneNumber, u"+44 20 7946 0000"_s);
    EXPECT_EQ(chat->call->askedAt, utcAt(2025, 3, 1, 10, 0, 0));
    // The source text is 10:01:00.500Z, so the expected time is 10:01:00 plus 500 milliseconds.
    // Decoding that drops the fraction would fail here.
    EXPECT_EQ(chat->call->connectedAt, utcAt(2025, 3, 1, 10, 1, 0).addMSecs(500));
    EXPECT_EQ(chat->call->callsFrom, u"+44 20 7946 0001"_s);

    // Only an id and a status make a complete live chat.
    const auto bare = decodeJson<PlatformLiveChat>({{"id", "lc-2"}, {"status", "closed"}});
    ASSERT_TRUE(bare.ok());
    // The three empty values stand for the engineer name, the session id and the call, which all
    // stay without a value when their keys are missing.
    EXPECT_EQ(*bare, (PlatformLiveChat{u"lc-2"_s, PlatformLiveChat::Status::closed, {}, {}, {}}));

    const auto message = decodeJson<PlatformLiveChatMessage>(validMessage());
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message->seq, 12);
    EXPECT_EQ(message->authorKind, PlatformLiveChatMessage::Author::engineer);
    EXPECT_EQ(message->clientMessageId, u"c-1"_s);
    EXPECT_FALSE(message->isMine);
}

// Status and author texts must match exactly. A different case, an empty text or an unknown word
// is an error, and it spreads outwards: a bad call status fails the chat, and a bad author fails
// the list of messages.
TEST(LiveChatRecords, EnumerationsTakeOnlyTheirExactTexts)
{
    struct Case
    {
        const char* name;
        json value;
        bool decodes;
    };
    // Takes the object by value, so each row gets its own changed copy. The key is a parameter,
    // which lets the same helper put a changed call into a chat or replace the author of a
    // message.
    const auto withStatus = [](json object, const char* key, json value) {
        object[key] = std::move(value);
        return object;
    };
    // The call rows nest the helper: the inner use changes the status of the call, the outer one
    // puts that call into a chat whose own status stays "open". Any failure in those rows
    // therefore comes from the call.
    const Case cases[] = {
        {"live chat closed", withStatus(validLiveChat(), "status", "closed"), true},
        {"live chat Open", withStatus(validLiveChat(), "status", "Open"), false},
        {"live chat pending", withStatus(validLiveChat(), "status", "pending"), false},
        {"live chat empty", withStatus(validLiveChat(), "status", ""), false},
        {"call dialling",
         withStatus(validLiveChat(), "call", withStatus(validCall(), "status", "dialling")), true},
        {"call connected",
         withStatus(validLiveChat(), "call", withStatus(validCall(), "status", "connected")), true},
        {"call accepted",
         withStatus(validLiveChat(), "call", withStatus(validCall(), "status", "accepted")), true},
        {"call ringing fails the chat",
         withStatus(validLiveChat(), "call", withStatus(validCall(), "status", "ringing")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeJson<PlatformLiveChat>(c.value).ok(), c.decodes);
    }
    for (const char* author : {"customer", "engineer", "system"}) {
        EXPECT_TRUE(
            decodeJson<PlatformLiveChatMessage>(withStatus(validMessage(), "author_kind", author))
                .ok());
    }
    // One message with an unknown author fails the whole list.
    const json list = {validMessage(), withStatus(validMessage(), "author_kind", "bot")};
    EXPECT_FALSE(decodeJson<std::vector<PlatformLiveChatMessage>>(list).ok());
    // The counterpart to the failing list: two valid messages decode to two entries, so the
    // failure above is due to the author and not to the shape of the list. Braces around two
    // objects make a JSON array, since the elements aren't pairs of a key and a value.
    EXPECT_EQ(decodeJson<std::vector<PlatformLiveChatMessage>>(json{validMessage(), validMessage()})
                  ->size(),
              2u);
}

// Sequence numbers must arrive exactly or not at all; a rounded or wrapped number could equal that
// of another message.
TEST(LiveChatRecords, SequenceNumbersAreExact64BitIntegers)
{
    struct Case
    {
        const char* name;
        json seq;
        // No value means that the message must fail to decode.
        std::optional<qint64> expected;
    };
    // 9007199254740993 is 2^53 + 1, the first whole number a double can't hold; going through a
    // double would give 9007199254740992. 9223372036854775808 is 2^63, one above the largest
    // qint64, and must not turn negative. Text is refused even when it spells a number.
    const Case cases[] = {
        {"largest", json(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max()},
        {"smallest", json(std::numeric_limits<qint64>::min()), std::numeric_limits<qint64>::min()},
        {"beyond 2^53 stays exact", json(9007199254740993LL), 9007199254740993LL},
        {"one past the largest", json(std::uint64_t(9223372036854775808ULL)), std::nullopt},
        {"fraction", json(3.5), std::nullopt},
        {"text", json("12"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json message = validMessage();
        message["seq"] = c.seq;
        const auto decoded = decodeJson<PlatformLiveChatMessage>(message);
        // Stops on a mismatch, so that the value below is read only from a message that did
        // decode.
        ASSERT_EQ(decoded.ok(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(decoded->seq, *c.expected);
        }
    }
}

// Only a call that is asked or accepted can run out. Once it is dialling or connected, a limit in
// the past no longer matters.
TEST(LiveChatRecords, CallRunsOutAtItsTimeUnlessUnderWay)
{
    // Passed to hasRunOut as an argument, so the result doesn't depend on the clock.
    const QDateTime now = utcAt(2025, 3, 1, 10, 5, 0);
    struct Case
    {
        const char* name;
        PlatformLiveChatCall::Status status;
        std::optional<QDateTime> runsOutAt;
        bool hasRunOut;
    };
    using S = PlatformLiveChatCall::Status;
    // The limit itself counts as run out: with now at 10:05:00, a limit of 10:05:00 gives true and
    // one of 10:05:01 gives false. A call with no limit doesn't run out. The accepted and dialling
    // rows share the limit 10:04:00 and differ only in status.
    const Case cases[] = {
        {"asked, runs out now", S::asked, now, true},
        {"asked, ran out before", S::asked, now.addSecs(-1), true},
        {"asked, one second left", S::asked, now.addSecs(1), false},
        {"asked, no limit", S::asked, std::nullopt, false},
        {"accepted, ran out", S::accepted, now.addSecs(-60), true},
        {"dialling, past", S::dialling, now.addSecs(-60), false},
        {"connected, past", S::connected, now.addSecs(-60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformLiveChatCall call;
        call.status = c.status;
        call.runsOutAt = c.runsOutAt;
        EXPECT_EQ(call.hasRunOut(now), c.hasRunOut);
    }
}

// The outer "verdict" key holds an object that has a "verdict" key of its own, the level. Tests
// that replace the outer key replace the level, both lists and the evidence at once.
json validCheck()
{
    return {{"id", "pc-1"},
            {"status", "done"},
            {"address", "check@example.com"},
            {"expires_at", "2025-03-01T11:00:00Z"},
            {"verdict",
             {{"verdict", "suspicious"},
              {"reasons", {"Sender look-alike"}},
              {"next_steps", {"Delete it"}},
              {"evidence", "weaker"}}}};
}

// Unlike the status of a live chat, this one turns anything it doesn't recognise into unknown:
// another word, another letter case, null, a number, an object or a missing key. The check still
// decodes, so a new status on the server doesn't hide it.
TEST(PhishCheckRecords, StatusNeverFailsTheCheck)
{
    using S = PlatformPhishCheck::Status;
    struct Case
    {
        const char* name;
        std::optional<json> status; // nullopt: key missing
        S expected;
    };
    const Case cases[] = {
        {"waiting", json("waiting"), S::waiting},
        {"analysing", json("analysing"), S::analysing},
        {"done", json("done"), S::done},
        {"expired", json("expired"), S::expired},
        {"rejected", json("rejected"), S::rejected},
        {"unknown", json("unknown"), S::unknown},
        {"other word", json("queued"), S::unknown},
        {"other letter case", json("Done"), S::unknown},
        {"null", json(nullptr), S::unknown},
        {"number", json(3), S::unknown},
        {"object", json::object(), S::unknown},
        {"missing", std::nullopt, S::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json check = validCheck();
        // Null and missing are separate cases, so a missing status has to be erased; assigning
        // null would only repeat the null row.
        if (c.status) {
            check["status"] = *c.status;
        } else {
            check.erase("status");
        }
        const auto decoded = decodeJson<PlatformPhishCheck>(check);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
        EXPECT_EQ(decoded->status, c.expected);
        // An unknown status leaves the verdict in place; the two are decoded independently.
        EXPECT_TRUE(decoded->verdict.has_value());
    }
}

// A verdict that can't be read is left out and the check survives. This differs from a live chat,
// where a bad call fails the whole record.
TEST(PhishCheckRecords, VerdictIsDroppedWhenItDoesNotDecode)
{
    struct Case
    {
        const char* name;
        json verdict;
        std::optional<PlatformPhishVerdict> expected;
    };
    using L = PlatformPhishVerdict::Level;
    // The final flag is false only for the evidence text "weaker"; another text, null or a missing
    // key gives true. Null lists read as empty, and lists keep the order they came in. Inside the
    // verdict decoding is strict: one reason that isn't text, or evidence that isn't text, drops
    // the verdict as a whole and not just that part.
    const Case cases[] = {
        {"level only", {{"verdict", "safe"}}, PlatformPhishVerdict{L::safe, {}, {}, true}},
        {"weaker evidence",
         {{"verdict", "malicious"}, {"evidence", "weaker"}},
         PlatformPhishVerdict{L::malicious, {}, {}, false}},
        {"other evidence text",
         {{"verdict", "malicious"}, {"evidence", "strong"}},
         PlatformPhishVerdict{L::malicious, {}, {}, true}},
        {"evidence null",
         {{"verdict", "safe"}, {"evidence", nullptr}},
         PlatformPhishVerdict{L::safe, {}, {}, true}},
        {"lists null",
         {{"verdict", "safe"}, {"reasons", nullptr}, {"next_steps", nullptr}},
         PlatformPhishVerdict{L::safe, {}, {}, true}},
        {"lists kept in order",
         {{"verdict", "suspicious"}, {"reasons", {"b", "a"}}, {"next_steps", {"x"}}},
         PlatformPhishVerdict{L::suspicious, {u"b"_s, u"a"_s}, {u"x"_s}, true}},
        {"unknown level", {{"verdict", "fine"}}, std::nullopt},
        {"level missing", {{"reasons", {"a"}}}, std::nullopt},
        {"evidence not text", {{"verdict", "safe"}, {"evidence", false}}, std::nullopt},
        {"reasons not a list", {{"verdict", "safe"}, {"reasons", "a"}}, std::nullopt},
        {"a reason not text", {{"verdict", "safe"}, {"reasons", {"a", 1}}}, std::nullopt},
        {"verdict not an object", json("safe"), std::nullopt},
        {"verdict null", json(nullptr), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json check = validCheck();
        check["verdict"] = c.verdict;
        const auto decoded = decodeJson<PlatformPhishCheck>(check);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
        EXPECT_EQ(decoded->verdict, c.expected);
        // Dropping the verdict must not touch the status, so a check can be done and have no
        // verdict. Code that shows a finished check has to handle that.
        EXPECT_EQ(decoded->status, PlatformPhishCheck::Status::done);
    }
}

TEST(PhishCheckRecords, OtherKeysStayStrict)
{
    // Status and verdict are missing from both groups because they tolerate wrong values, as the
    // two tests above show. The id is needed; address and expiry may be absent but must be valid
    // when present.
    sweepKeys<PlatformPhishCheck>(validCheck(), {{"id", test::kNotText}},
                                  {{"address", test::kNotText}, {"expires_at", test::kNotDate}});
    json badDate = validCheck();
    badDate["expires_at"] = "soon";
    const auto decoded = decodeJson<PlatformPhishCheck>(badDate);
    ASSERT_FALSE(decoded.ok());
    // Fixes the full error text: the key comes first, then the reason. The input was "soon", and
    // the message shows it with a Z added, the form in which parsing was last tried.
    EXPECT_EQ(decoded.error().message, u"expires_at: Unparseable date: soonZ"_s);
}

} // namespace
} // namespace olvane
