// Tests for the support chat's records and the conversation's display title.
#include "app/platform/ChatRecords.h"

#include "tests/app/platform/RecordDecoding.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::decodeJson;
using test::sweepKeys;

// Checks how JSON for conversations, chat histories, messages and ratings decodes into the
// platform's chat records, and how a stored title becomes the one shown. The two builders return
// objects with the optional keys filled in, so a test reaches its case by erasing or replacing a
// key in a fresh copy. sweepKeys gets such a full object with two tables, first the keys the
// record needs and then those it can do without, each paired with values of a wrong kind. The
// remaining tests pin what a sweep by key leaves open: exact values, null against missing, and
// failures deep inside a list.
json validConversation()
{
    // The .125 in updated_at lets ConversationKeys see that milliseconds survive decoding. A new
    // key of the record belongs both here and in the sweep's tables.
    return {{"session_id", "s-1"},
            {"title", "Printer offline"},
            {"archived_at", "2025-03-02T08:00:00Z"},
            {"created_at", "2025-03-01T08:00:00Z"},
            {"updated_at", "2025-03-01T09:00:00.125Z"},
            {"live_chat", {{"id", "lc-1"}, {"status", "open"}}},
            {"closed_at", "2025-03-01T10:00:00Z"}};
}

TEST(ChatRecords, ConversationKeys)
{
    // session_id and both time stamps stand in the first table because a conversation without them
    // must not decode. The second table's keys may be left out.
    sweepKeys<PlatformConversation>(validConversation(),
                                    {{"session_id", test::kNotText},
                                     {"created_at", test::kNotDate},
                                     {"updated_at", test::kNotDate}},
                                    {{"title", test::kNotText},
                                     {"archived_at", test::kNotDate},
                                     {"live_chat", test::kNotObject},
                                     {"closed_at", test::kNotDate}});
    const auto conversation = decodeJson<PlatformConversation>(validConversation());
    // An assertion, not an expectation, because the lines below reach into the decoded value and
    // there is none after a failure.
    ASSERT_TRUE(conversation.ok());
    EXPECT_EQ(conversation->updatedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 0, 0, 125), Qt::UTC));
    ASSERT_TRUE(conversation->liveChat.has_value());
    EXPECT_EQ(conversation->liveChat->id, u"lc-1"_s);
}

// A missing closed_at and a null one mean different things: null says the platform knows about
// closing and this conversation is still open, while a missing key says closing isn't supported.
// The record keeps the two apart with supportsClosing, since closedAt is empty in both cases.
TEST(ChatRecords, ClosingIsSupportedWhenTheKeyIsThereAtAll)
{
    struct Case
    {
        const char* name;
        std::optional<json> closedAt; // nullopt: key missing
        bool supportsClosing;
        bool closed;
    };
    // json(nullptr) fills the optional with a JSON null, so the second case writes the key, while
    // std::nullopt leaves it out.
    const Case cases[] = {
        {"key missing", std::nullopt, false, false},
        {"null", json(nullptr), true, false},
        {"time point", json("2025-03-01T10:00:00Z"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json object = validConversation();
        // The valid conversation already has a closing date. Without this erase the "key missing"
        // case would decode as closed.
        object.erase("closed_at");
        if (c.closedAt) {
            object["closed_at"] = *c.closedAt;
        }
        const auto decoded = decodeJson<PlatformConversation>(object);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->supportsClosing, c.supportsClosing);
        EXPECT_EQ(decoded->closedAt.has_value(), c.closed);
    }
}

// A list decodes whole or not at all: one bad conversation beside a good one fails the result,
// instead of being dropped from it.
TEST(ChatRecords, NestedFailuresFailTheWholeList)
{
    json missingUpdated = validConversation();
    missingUpdated.erase("updated_at");
    EXPECT_FALSE(
        decodeJson<std::vector<PlatformConversation>>(json{validConversation(), missingUpdated})
            .ok());

    json unknownLiveChat = validConversation();
    // "waiting" is a known status for a phishing check, as the history test shows, but not for a
    // live chat. An unknown status two levels down fails the conversation and with it the list.
    unknownLiveChat["live_chat"]["status"] = "waiting";
    EXPECT_FALSE(
        decodeJson<std::vector<PlatformConversation>>(json{validConversation(), unknownLiveChat})
            .ok());

    json badDate = validConversation();
    // A date without a time of day is not accepted as a time point.
    badDate["created_at"] = "2025-03-01";
    EXPECT_FALSE(decodeJson<std::vector<PlatformConversation>>(json{badDate}).ok());

    const auto both = decodeJson<std::vector<PlatformConversation>>(
        json{validConversation(), validConversation()});
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->size(), 2u);
    // An empty array is a valid list, but a bare conversation object is not taken as a list of
    // one.
    EXPECT_TRUE(decodeJson<std::vector<PlatformConversation>>(json::array()).ok());
    EXPECT_FALSE(decodeJson<std::vector<PlatformConversation>>(validConversation()).ok());
}

// The shown title is the stored one without the diagnostics block, then trimmed, with
// "Conversation" when nothing is left. As a stored title may end in the middle of the block, an
// unfinished start of the tag at the very end is cut as well.
TEST(ChatRecords, DisplayTitle)
{
    struct Case
    {
        const char* name;
        std::optional<QString> title;
        QString shown;
    };
    const Case cases[] = {
        {"no title", std::nullopt, u"Conversation"_s},
        {"blanks and line breaks", u"  \n\t \n"_s, u"Conversation"_s},
        {"plain", u"Printer offline"_s, u"Printer offline"_s},
        {"trimmed", u"\n  Printer offline \u00A0\n"_s, u"Printer offline"_s},
        {"sentence then a whole block",
         u"My Wi-Fi drops\n\n<olvane-diagnostics schema=\"olvane.findings/1\">{}</olvane-diagnostics>"_s,
         u"My Wi-Fi drops"_s},
        {"only a block", u"<olvane-diagnostics>{}</olvane-diagnostics>"_s, u"Conversation"_s},
        {"block cut after its name", u"Slow Mac <olvane-diagnostics"_s, u"Slow Mac"_s},
        {"tag cut short", u"Slow Mac <olvane-di"_s, u"Slow Mac"_s},
        {"lone <", u"Slow Mac <"_s, u"Slow Mac"_s},
        {"less-than between words", u"RAM < 8 GB"_s, u"RAM < 8 GB"_s},
        {"another tag", u"Mail shows <b>"_s, u"Mail shows <b>"_s},
        {"letter case counts", u"Slow Mac <OLVANE-DI"_s, u"Slow Mac <OLVANE-DI"_s},
        {"block after a later <", u"a < b <olvane-diagnostics>x"_s, u"a < b"_s},
        {"an earlier < does not count", u"a <olv then b"_s, u"a <olv then b"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformConversation conversation;
        conversation.title = c.title;
        EXPECT_EQ(conversation.displayTitle(), c.shown);
    }
}

// Has both optional keys, at and phish_check. The history test puts a message without them beside
// it.
json validChatMessage()
{
    return {{"role", "assistant"},
            {"text", "Try restarting the router."},
            {"at", "2025-03-01T09:00:00Z"},
            {"phish_check", {{"id", "pc-1"}, {"status", "waiting"}}}};
}

TEST(ChatRecords, HistoryAndMessages)
{
    // The first element of messages is an object and not a name with a value, so nlohmann reads
    // those braces as an array. Two bare name and value pairs there would become an object.
    const json history = {{"session_id", "s-1"},
                          {"messages", {validChatMessage(), {{"role", "user"}, {"text", "Hi"}}}},
                          {"available", true},
                          {"live_chat", {{"id", "lc-1"}, {"status", "closed"}}}};
    // The history is swept by its own keys only; the message inside it gets a sweep of its own
    // below.
    sweepKeys<PlatformChatHistory>(
        history, {{"messages", test::kNotList}, {"available", test::kNotBool}},
        {{"session_id", test::kNotText}, {"live_chat", test::kNotObject}});
    sweepKeys<PlatformChatMessage>(validChatMessage(),
                                   {{"role", test::kNotText}, {"text", test::kNotText}},
                                   {{"at", test::kNotDate}, {"phish_check", test::kNotObject}});

    const auto decoded = decodeJson<PlatformChatHistory>(history);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->messages.size(), 2u);
    EXPECT_EQ(decoded->messages[0].role, u"assistant"_s);
    ASSERT_TRUE(decoded->messages[0].phishCheck.has_value());
    EXPECT_EQ(decoded->messages[0].phishCheck->status, PlatformPhishCheck::Status::waiting);
    EXPECT_EQ(decoded->messages[1].text, u"Hi"_s);
    EXPECT_FALSE(decoded->messages[1].at.has_value());
    EXPECT_TRUE(decoded->available);

    // Without session_id and live_chat and with no messages, the history still decodes, so an
    // empty chat is not an error.
    const auto empty =
        decodeJson<PlatformChatHistory>({{"messages", json::array()}, {"available", false}});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->messages.empty());

    json badMessage = history;
    // Index 1 is the short user message, which leaves it without a key it needs. The failure
    // travels up and fails the history, as it does for lists of conversations.
    badMessage["messages"][1].erase("text");
    EXPECT_FALSE(decodeJson<PlatformChatHistory>(badMessage).ok());
}

// A null rating and a missing one both give the blank state, while an empty rating object gives a
// rating that is there with no field set.
TEST(ChatRecords, RatingStates)
{
    struct Case
    {
        const char* name;
        json reply;
        std::optional<PlatformChatRatingState> expected; // nullopt: fails
    };
    // A null field inside a rating, such as skipped, reads as absent. A wrong kind is never
    // converted: stars "4" and 4.5 both fail the reply, though 4 is fine.
    const Case cases[] = {
        {"rating null", {{"rating", nullptr}}, PlatformChatRatingState{}},
        {"empty object", json::object(), PlatformChatRatingState{}},
        {"empty rating",
         {{"rating", json::object()}},
         PlatformChatRatingState{PlatformChatRating{}}},
        {"stars and comment",
         {{"rating", {{"stars", 4}, {"comment", "Quick"}, {"skipped", nullptr}}}},
         PlatformChatRatingState{PlatformChatRating{4, u"Quick"_s, std::nullopt}}},
        {"skipped",
         {{"rating", {{"skipped", true}}}},
         PlatformChatRatingState{PlatformChatRating{std::nullopt, std::nullopt, true}}},
        {"stars as text", {{"rating", {{"stars", "4"}}}}, std::nullopt},
        {"stars with a fraction", {{"rating", {{"stars", 4.5}}}}, std::nullopt},
        {"comment a number", {{"rating", {{"comment", 1}}}}, std::nullopt},
        {"rating a list", {{"rating", json::array()}}, std::nullopt},
        {"not an object", json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeJson<PlatformChatRatingState>(c.reply);
        // Stops the test on a mismatch, because the comparison below would otherwise read a
        // decoded value that doesn't exist.
        ASSERT_EQ(decoded.ok(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*decoded, *c.expected);
        }
    }
    // An absent field equals only an absent field.
    EXPECT_NE((PlatformChatRating{0, {}, {}}), (PlatformChatRating{}));
    EXPECT_NE((PlatformChatRating{{}, u""_s, {}}), (PlatformChatRating{}));
}

} // namespace
} // namespace olvane
