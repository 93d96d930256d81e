// Tests of one program's log query and entries, on journal files written for the test.
#include "shared/AppLogQuery.h"

#include "os/linux/JournalLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks how a program's name becomes a journal query and which journal records that query lets
// through. Records are written to a temporary folder, read back by a JournalLogStore, picked by
// readAppLogEntries and condensed by AppLogSummary. Times are microseconds counted from this fixed
// instant, so the window's edges do not depend on when the test runs.
constexpr std::int64_t kNowUsec = 1'780'000'000'000'000;
constexpr std::int64_t kMinute = 60'000'000;

TEST(AppLogQueryTest, NamesTheProgramAsTheKernelCutsIt)
{
    struct Case
    {
        QString program;
        QStringList names;
    };
    // A name over 15 bytes gives two candidates, the full one and its 15-byte cut: "com.example."
    // is 12 bytes, so three more leave "com.example.Lon". At exactly 15 bytes the cut changes
    // nothing and one name is enough.
    const Case cases[] = {
        {u"Notes"_s, {u"Notes"_s}},
        {u"exactly15bytes_"_s, {u"exactly15bytes_"_s}},
        {u"com.example.LongRunner"_s, {u"com.example.LongRunner"_s, u"com.example.Lon"_s}},
        // "é" takes two bytes: the 15th byte ends a character here...
        {u"ééééééé-Editor"_s, {u"ééééééé-Editor"_s, u"ééééééé-"_s}},
        // ...and falls inside one here, which no text can match.
        {u"abééééééé-Editor"_s, {u"abééééééé-Editor"_s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journalProcessNames(c.program), c.names) << c.program.toStdString();
    }
    const auto query = appLogStoreQuery(u"com.example.LongRunner"_s, 1000);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->processes.size(), 2);
    EXPECT_EQ(query->maxPriority, 3);
    EXPECT_EQ(query->uid, 1000u);
    // A name with a quote in it and an empty name give no query at all, so callers must check
    // before they read.
    EXPECT_FALSE(appLogStoreQuery(u"bad\"name"_s, 1000));
    EXPECT_FALSE(appLogStoreQuery(u""_s, 1000));
}

TEST(AppLogQueryTest, ReadsOneUsersErrorsAndFaultsOfTheWindowFromTheJournal)
{
    test::TempDir dir;
    // A negative minutesAgo places the record after kNowUsec, past the end of the window.
    auto entry = [](std::int64_t minutesAgo, const QByteArray& comm, int priority,
                    const QByteArray& message, const QByteArray& uid = "1000") {
        auto record =
            test::journalMessage(kNowUsec - minutesAgo * kMinute, comm, 42, priority, message);
        // What a long-named program looks like: the kernel's cut name, no identifier of its own.
        record.fields.removeIf(
            [](const auto& field) { return field.first == "SYSLOG_IDENTIFIER"; });
        record.with("_UID", uid);
        return record;
    };
    // Each record that must be left out breaks one condition only: priority 4 is above the limit
    // of 3, user 1001 is not 1000, "other" is another process, 90 minutes is before the 60-minute
    // window and -5 is after it.
    const QList<test::JournalRecord> records = {
        entry(50, "com.example.Lon", 3, "file 12 not found"),
        entry(40, "com.example.Lon", 2, "assertion failed"),
        entry(35, "com.example.Lon", 4, "just a warning"),
        entry(30, "com.example.Lon", 3, "file 7 not found", "1001"),
        entry(25, "other", 3, "not ours"),
        entry(20, "com.example.Lon", 3, "file 8 not found"),
        entry(90, "com.example.Lon", 3, "too old"),
        entry(-5, "com.example.Lon", 3, "from the future"),
    };
    ASSERT_TRUE(test::writeJournal(dir.path(), records));
    const JournalLogStore store(dir.path());
    const auto query = appLogStoreQuery(u"com.example.LongRunner"_s, 1000);
    ASSERT_TRUE(query);

    const auto entries = readAppLogEntries(store, *query, kNowUsec - 60 * kMinute, kNowUsec);
    ASSERT_TRUE(entries);
    // Priority 3 comes back as "error" and priority 2 as "fault".
    const QList<AppLogSummary::Entry> expected = {{u"error"_s, u"file 12 not found"_s},
                                                  {u"fault"_s, u"assertion failed"_s},
                                                  {u"error"_s, u"file 8 not found"_s}};
    EXPECT_EQ(*entries, expected);

    const auto summary = AppLogSummary::fromEntries(u"Long Runner"_s, 60, *entries);
    EXPECT_EQ(summary.errors, 2);
    EXPECT_EQ(summary.faults, 1);
    ASSERT_EQ(summary.lines.size(), 2);
    // The messages about files 12 and 8 differ only in their number, so they share one line that
    // counts 2 and keeps the first wording.
    EXPECT_EQ(summary.lines[0], (AppLogSummary::Line{2, u"file 12 not found"_s}));

    // A callback that answers true makes the read fail instead of returning the entries it could
    // have found.
    EXPECT_FALSE(
        readAppLogEntries(store, *query, kNowUsec - 60 * kMinute, kNowUsec, [] { return true; }));
}

} // namespace
} // namespace olvane
