// Tests of the application-log summary, its text, its JSON form and the log query's arguments.
#include "shared/AppLogSummary.h"

#include "base/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks the application-log summary from the arguments of the log command, through the parsing of
// its output, to the summary's text and JSON form. entryLine builds one line of that output and
// leaves out the members it is given no value for, so tests can feed records without a message or
// a user. fromNdjson starts from such lines and fromEntries from entries already picked; both give
// an AppLogSummary with counts, grouped lines and a clamped window.
QByteArray entryLine(const char* type, std::optional<QString> message = std::nullopt,
                     std::optional<std::int64_t> uid = 501)
{
    nlohmann::json json;
    json["messageType"] = type;
    if (message) {
        json["eventMessage"] = message->toStdString();
    }
    if (uid) {
        json["userID"] = *uid;
    }
    return QByteArray::fromStdString(json.dump());
}

TEST(AppLogSummaryTest, ArgumentsClampTheWindowAndQuoteTheProgram)
{
    struct Case
    {
        const char* name;
        std::int64_t minutes;
        QString window;
    };
    // The window is held between 5 and 60 minutes: 0 and -3 become 5, 600 becomes 60, and 30
    // passes unchanged.
    const Case cases[] = {{"zero", 0, u"5m"_s},
                          {"negative", -3, u"5m"_s},
                          {"inside", 30, u"30m"_s},
                          {"above", 600, u"60m"_s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arguments = appLogArguments(u"Teams"_s, c.minutes);
        ASSERT_TRUE(arguments);
        EXPECT_EQ(*arguments,
                  (QStringList{u"show"_s, u"--style"_s, u"ndjson"_s, u"--last"_s, c.window,
                               u"--predicate"_s,
                               u"process == \"Teams\" AND (messageType == error OR messageType "
                               u"== fault)"_s}));
        // The summary must state the same window the arguments asked for. Dropping the "m" turns
        // "60m" into 60, which is what 600 minutes must be reported as.
        EXPECT_EQ(AppLogSummary::fromNdjson(u"Teams"_s, c.minutes, {}).minutes,
                  c.window.chopped(1).toLongLong());
    }
}

TEST(AppLogSummaryTest, ArgumentsRefuseNamesThatCouldChangeTheQuery)
{
    // The name is placed between quotes inside the predicate, so a quote, a backslash or a line
    // break, U+2028 included, is refused rather than escaped. An empty name is refused too, and so
    // is one of 101 characters, while 100 is still accepted below.
    for (const auto& name :
         {QString(), u"a\"b"_s, u"a\\b"_s, u"a\nb"_s, u"a\u2028b"_s, QString(101, u'x')}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(appLogArguments(name, 60));
    }
    EXPECT_TRUE(appLogArguments(QString(100, u'x'), 60));
}

TEST(AppLogSummaryTest, CountsErrorsAndFaultsOfTheGivenUserOnly)
{
    // Types match whatever their case. Default and Info records, text that is not JSON, an array,
    // a numeric type and a blank line are passed over without spoiling the records around them.
    const QByteArray output =
        entryLine("Error", u"one"_s) + "\n" + entryLine("Fault", u"two"_s) + "\n" +
        entryLine("Default", u"three"_s) + "\n" + entryLine("Info", u"four"_s) + "\n" +
        entryLine("error", u"other user"_s, 0) + "\n" +
        entryLine("error", u"no user"_s, std::nullopt) + "\n" + "not json\n" + "[1,2]\n" +
        R"({"messageType": 3})" + "\n\n" + entryLine("fault", std::nullopt) + "\n";
    // For user 501 the error is "one"; the faults are "two" and the one without a message. That
    // last one raises the count but gives no line. A record that names no user is left out as soon
    // as a user is asked for.
    const auto mine = AppLogSummary::fromNdjson(u"Teams"_s, 60, output, 501);
    EXPECT_EQ(mine.errors, 1);
    EXPECT_EQ(mine.faults, 2);
    EXPECT_EQ(mine.lines, (QList<AppLogSummary::Line>{{1, u"one"_s}, {1, u"two"_s}}));

    // With no user given, the records of user 0 and of no user count as well, which raises the
    // errors from 1 to 3.
    const auto anyone = AppLogSummary::fromNdjson(u"Teams"_s, 60, output);
    EXPECT_EQ(anyone.errors, 3);
    EXPECT_EQ(anyone.faults, 2);
}

TEST(AppLogSummaryTest, GroupsMessagesThatDifferOnlyInNumbers)
{
    QList<AppLogSummary::Entry> entries;
    // Decimal and hexadecimal numbers are ignored when messages are compared, so files 12 and 7
    // fall together, as do the two addresses, and each group shows its first message.
    const auto add = [&](const QString& message) { entries.append({u"error"_s, message}); };
    add(u"Could not open file 12"_s);
    add(u"beta"_s);
    add(u"Could not open file 7"_s);
    add(u"gamma at 0x7ffee4c8"_s);
    add(u"gamma at 0x1"_s);
    add(u"delta"_s);
    add(u"epsilon"_s);
    add(u"zeta"_s);
    add(u"  line one\r\n\n line two\u2028 "_s);
    const auto summary = AppLogSummary::fromEntries(u"Word"_s, 60, entries);
    EXPECT_EQ(summary.errors, 9);
    // The nine entries form seven groups but only five lines are kept, those with a count of 2
    // first. "zeta" and the last message drop out of the lines, yet still count as errors.
    EXPECT_EQ(summary.lines, (QList<AppLogSummary::Line>{{2, u"Could not open file 12"_s},
                                                         {2, u"gamma at 0x7ffee4c8"_s},
                                                         {1, u"beta"_s},
                                                         {1, u"delta"_s},
                                                         {1, u"epsilon"_s}}));
}

TEST(AppLogSummaryTest, CutsLongMessagesToOneHundredSixtyCharacters)
{
    const QString exact(160, u'm');
    const QString longer(161, u'n');
    // The message of 160 characters stays whole and comes first because it occurs twice. The one
    // of 161 becomes 159 characters and an ellipsis, so the result is again 160 long.
    const auto summary = AppLogSummary::fromEntries(
        u"Word"_s, 60, {{u"fault"_s, exact}, {u"fault"_s, longer}, {u"fault"_s, exact}});
    ASSERT_EQ(summary.lines.size(), 2);
    EXPECT_EQ(summary.lines[0].message, exact);
    EXPECT_EQ(summary.lines[1].message, QString(159, u'n') + u"…"_s);
}

TEST(AppLogSummaryTest, TextNamesTheCountsAndTheMostFrequentLines)
{
    // A window of 0 is clamped here too, so the text speaks of 5 minutes.
    EXPECT_EQ(AppLogSummary::fromEntries(u"Teams"_s, 0, {}).summaryText(),
              u"Teams: no errors or faults in the last 5 minutes."_s);
    // Grouping looks at the message and not at its type: an error and a fault that differ only in
    // their number make one line with a count of 2.
    const auto summary = AppLogSummary::fromEntries(
        u"Teams"_s, 60, {{u"error"_s, u"sync failed 3"_s}, {u"fault"_s, u"sync failed 4"_s}});
    EXPECT_EQ(summary.summaryText(), u"Teams, last 60 minutes: 1 errors, 1 faults.\n"
                                     u"Most frequent:\n2× sync failed 3"_s);
    // An entry with an empty message is counted but has no line, and the text then leaves out its
    // "Most frequent" part.
    const auto withoutLines = AppLogSummary::fromEntries(u"Teams"_s, 60, {{u"error"_s, {}}});
    EXPECT_EQ(withoutLines.summaryText(), u"Teams, last 60 minutes: 1 errors, 0 faults."_s);
}

TEST(AppLogSummaryTest, JsonRoundTripsAndRequiresEveryMember)
{
    const auto summary = AppLogSummary::fromEntries(
        u"Teams"_s, 30, {{u"error"_s, u"é failed"_s}, {u"fault"_s, u"crash"_s}});
    const auto json = toJson(summary);
    // The comparison is with the exact text, so the order of the members and the unescaped "é"
    // belong to the form.
    EXPECT_EQ(
        json.dump(),
        R"({"app":"Teams","minutes":30,"errors":1,"faults":1,"lines":[{"count":1,"message":"é failed"},{"count":1,"message":"crash"}]})");
    const auto decoded = appLogSummaryFromJson(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    EXPECT_EQ(*decoded, summary);

    for (const char* member : {"app", "minutes", "errors", "faults", "lines"}) {
        SCOPED_TRACE(member);
        // A fresh copy is parsed in each round so that exactly one member is missing at a time.
        auto partial = nlohmann::json::parse(json.dump());
        partial.erase(member);
        EXPECT_FALSE(appLogSummaryFromJson(partial));
    }
    auto badLine = nlohmann::json::parse(json.dump());
    badLine["lines"][0].erase("count");
    EXPECT_FALSE(appLogSummaryFromJson(badLine));
}

} // namespace
} // namespace olvane
