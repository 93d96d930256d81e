// Tests of the readers of the platform's Level answers and of when Level counts as back.
#include "agent/core/LevelReplies.h"

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using RemovalKind = LevelRemovalStep::Kind;

// The accepted and refused rows sit on both sides of each limit: 8 and 200 characters pass, 7 and
// 201 do not. The other rows break one rule at a time, such as the first character, the character
// set or the JSON type.
TEST(LevelRepliesTest, InstallKeyOnlyFromA200WithAWellFormedKey)
{
    const auto key = [](const QString& text) {
        return LevelInstallKeyResult{LevelInstallKeyResult::Kind::key, text};
    };
    const LevelInstallKeyResult refused{LevelInstallKeyResult::Kind::refused, {}};
    // A default-constructed result is what the parser must give for every unusable answer, so
    // changing the defaults of LevelInstallKeyResult changes what these rows expect.
    const LevelInstallKeyResult unavailable{};
    // In the line break row the raw string keeps the backslash, so JSON decoding turns it into a
    // real newline at the end of an otherwise good key. The 403 and 201 rows carry a well-formed
    // key to show that the status is judged before the body.
    const struct
    {
        const char* name;
        int status;
        QByteArray body;
        LevelInstallKeyResult expected;
    } cases[] = {
        {"valid", 200, R"({"install_key":"lvl:Ab3_9-xyz"})", key(u"lvl:Ab3_9-xyz"_s)},
        {"eight characters", 200, R"({"install_key":"A1234567"})", key(u"A1234567"_s)},
        {"seven characters", 200, R"({"install_key":"A123456"})", unavailable},
        {"two hundred", 200, "{\"install_key\":\"" + QByteArray(200, 'a') + "\"}",
         key(QString(200, u'a'))},
        {"two hundred and one", 200, "{\"install_key\":\"" + QByteArray(201, 'a') + "\"}",
         unavailable},
        {"leading hyphen", 200, R"({"install_key":"-abcdefgh"})", unavailable},
        {"line break", 200, R"({"install_key":"abcdefgh\n"})", unavailable},
        {"non-ASCII letter", 200, R"({"install_key":"abcdéfgh"})", unavailable},
        {"not text", 200, R"({"install_key":12345678})", unavailable},
        {"not an object", 200, R"(["abcdefgh"])", unavailable},
        {"not JSON", 200, "abcdefgh", unavailable},
        {"refused", 403, R"({"install_key":"abcdefgh"})", refused},
        {"other status", 201, R"({"install_key":"abcdefgh"})", unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLevelInstallKey(c.status, c.body), c.expected);
    }
}

// Attempts count from 0, so attempt 10 is the eleventh and follows ten retries. The same
// not_listed_yet answer gives nothing at attempt 9 and the giving-up text at attempt 10.
TEST(LevelRepliesTest, GroupingGivesAFinalTextAtTheLatestOnTheEleventhAttempt)
{
    const struct
    {
        const char* name;
        int status;
        // True when no HTTP answer came at all; those rows have status 0 and an empty body, and
        // their final text names the network instead of a status.
        bool transport;
        QByteArray body;
        int attempt;
        // Empty means ask again; a text ends the asking. A code other than not_listed_yet, or a
        // reason with words in it, is final even at attempt 0, while an empty reason counts as no
        // answer and is retried. Statuses 503 and 429 wait for the last attempt, but 404 ends at
        // once.
        std::optional<QString> expected;
    } cases[] = {
        {"grouped", 200, false, R"({"grouped":true})", 0, u"grouped"_s},
        {"a code", 200, false, R"({"grouped":false,"code":"no_seat"})", 0,
         u"not grouped: no_seat"_s},
        {"not listed yet", 200, false, R"({"code":"not_listed_yet"})", 9, std::nullopt},
        {"not listed at the end", 200, false, R"({"code":"not_listed_yet"})", 10,
         u"gave up after 10 retries: not_listed_yet"_s},
        {"a reason", 200, false, R"({"reason":"wrong company"})", 0,
         u"not grouped: wrong company"_s},
        {"an empty reason", 200, false, R"({"reason":""})", 3, std::nullopt},
        {"no answer at the end", 200, false, "<html>", 10, u"gave up after 10 retries"_s},
        {"network", 0, true, "", 9, std::nullopt},
        {"network at the end", 0, true, "", 10, u"gave up: network error"_s},
        {"busy", 503, false, "", 9, std::nullopt},
        {"busy at the end", 429, false, "", 10, u"gave up: HTTP 429"_s},
        {"other status", 404, false, "", 0, u"HTTP 404"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelGroupingOutcome(c.status, c.transport, c.body, c.attempt), c.expected);
    }
}

// Attempts count from 0 here too, but the limit is lower: still_online at attempt 7 is tried again
// and at attempt 8 it stops.
TEST(LevelRepliesTest, RemovalStopsRetryingAtTheLatestOnTheNinthAttempt)
{
    const struct
    {
        const char* name;
        int status;
        bool transport;
        QByteArray body;
        int attempt;
        // The two endings differ. Finished closes the matter, whether or not the device was
        // removed; stopped ends only this round, and its text says the next check-in asks again. A
        // 200 reply without a usable object is finished at attempt 0, with no retry, and tryAgain
        // carries no text.
        LevelRemovalStep expected;
    } cases[] = {
        {"removed", 200, false, R"({"removed":true})", 0, {RemovalKind::finished, u"removed"_s}},
        {"still online", 200, false, R"({"code":"still_online"})", 7, {RemovalKind::tryAgain, {}}},
        {"still online at the end",
         200,
         false,
         R"({"code":"still_online"})",
         8,
         {RemovalKind::stopped, u"asking again at the next check-in: still_online"_s}},
        {"another code",
         200,
         false,
         R"({"removed":false,"code":"unknown_device"})",
         0,
         {RemovalKind::finished, u"not removed: unknown_device"_s}},
        {"no answer", 200, false, "[]", 0, {RemovalKind::finished, u"not removed: no answer"_s}},
        {"network", 0, true, "", 7, {RemovalKind::tryAgain, {}}},
        {"network at the end",
         0,
         true,
         "",
         8,
         {RemovalKind::stopped, u"asking again at the next check-in: network error"_s}},
        {"busy at the end",
         503,
         false,
         "",
         8,
         {RemovalKind::stopped, u"asking again at the next check-in: HTTP 503"_s}},
        {"other status", 400, false, "", 0, {RemovalKind::finished, u"HTTP 400"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelRemovalOutcome(c.status, c.transport, c.body, c.attempt), c.expected);
    }
}

// Level is back when it is installed, when an install is under way or when the platform starts
// one, but not when only its application remains.
TEST(LevelRepliesTest, ALeftBehindApplicationIsNotLevelBack)
{
    // This status is used in two rows that differ only in onlyApplication, and the answer flips
    // from true to false. The status alone therefore cannot decide.
    LevelStatus installed;
    installed.installed = true;
    installed.running = true;
    LevelStatus leftBehind;
    leftBehind.appLeftBehind = true;
    // Only the phase is set; installed keeps its default, so the phase by itself has to count as
    // back.
    LevelStatus installing;
    installing.phase = LevelStatus::Phase::installing;
    const struct
    {
        const char* name;
        LevelStatus status;
        bool onlyApplication;
        // Paired with an empty status, so this flag alone must be enough for a yes.
        bool fromPlatform;
        bool back;
    } cases[] = {
        {"nothing there", LevelStatus{}, false, false, false},
        {"installed", installed, false, false, true},
        {"the application left and not running", leftBehind, true, false, false},
        // A process of that name counts the lone application as installed; it is still gone.
        {"the application left and running", installed, true, false, false},
        {"an install under way", installing, false, false, true},
        {"an install from the platform", LevelStatus{}, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelIsBack(c.status, c.onlyApplication, c.fromPlatform), c.back);
    }
}

} // namespace
} // namespace olvane::agent
