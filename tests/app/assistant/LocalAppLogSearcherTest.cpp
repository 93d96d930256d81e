// Tests of the application-log searcher against journal files and desktop entries written by the
// test.
#include "app/assistant/LocalAppLogSearcher.h"

#include "os/linux/JournalLogStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::JournalRecord;

// The fixed present of these tests: both clocks used here report it as wall time, and record ages
// are counted back from it, so no window depends on the day of the run.
const QDateTime kSearchNow = QDateTime::fromString(u"2026-12-16T12:00:00Z"_s, Qt::ISODate);
constexpr std::uint32_t kUid = 1000;

// Journal times are microseconds since the epoch, hence the factor of 1000 on milliseconds. A
// negative age gives a time after now, which one record below relies on.
std::int64_t usecBefore(std::chrono::seconds age)
{
    return (kSearchNow.toMSecsSinceEpoch() - std::chrono::milliseconds(age).count()) * 1000;
}

// Passing nullopt as uid leaves the _UID field out of the record altogether, which is a different
// case from uid 0.
JournalRecord logged(std::chrono::seconds age, const QByteArray& process, int priority,
                     const QByteArray& message, std::optional<std::uint32_t> uid = kUid)
{
    auto record = test::journalMessage(usecBefore(age), process, 4242, priority, message);
    if (uid) {
        record.with("_UID", QByteArray::number(*uid));
    }
    return record;
}

/// A clock whose monotonic time jumps a whole second on every reading.
class RacingClock final : public Clock
{
public:
    // The counter goes up after it is read, so readings give 0 s, 1 s, 2 s and so on. It is
    // mutable because reading a clock is const, and continuousNow draws on the same counter.
    Duration monotonicNow() const override { return std::chrono::seconds(m_ticks++); }
    Duration continuousNow() const override { return monotonicNow(); }
    QDateTime wallNow() const override { return kSearchNow; }
    QCoro::Task<bool> sleep(Duration, CancellationToken, ClockKind) override { co_return true; }

private:
    mutable std::atomic<std::int64_t> m_ticks{0};
};

// Each test gets its own desktop entries and journal directory. The searchers keep a pointer to a
// clock, by default m_clock, so they must not outlive the fixture.
class LocalAppLogSearcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        entry(u"teams.desktop"_s, u"Teams Classic"_s, u"/opt/teams/teams --silent %U"_s);
        entry(u"settings.desktop"_s, u"Settings"_s, u"gnome-control-center"_s);
        // The file receives "/opt/bad\"name", a quoted path with an escaped quote inside. An entry
        // like this is expected to be answered as if no such app were installed.
        entry(u"bad.desktop"_s, u"Bad Quote"_s, u"\"/opt/bad\\\"name\""_s);
    }

    // ASSERT_TRUE needs a function returning void. The file closes when the helper returns, so its
    // text is on disk before a searcher looks for it.
    void entry(const QString& fileName, const QString& name, const QString& exec)
    {
        QFile file(m_apps.file(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            (u"[Desktop Entry]\nType=Application\nName="_s + name + u"\nExec="_s + exec + u"\n"_s)
                .toUtf8());
    }

    LocalAppLogSearcher searcher(std::shared_ptr<const LogStore> store, Clock* clock = nullptr)
    {
        return LocalAppLogSearcher(
            {{m_apps.path()}, std::move(store), clock ? clock : &m_clock, kUid});
    }

    LocalAppLogSearcher journalSearcher(const QList<JournalRecord>& records)
    {
        // EXPECT_TRUE, as ASSERT_TRUE cannot be used in a function that returns a value.
        EXPECT_TRUE(test::writeJournal(m_journal.path(), records));
        return searcher(std::make_shared<JournalLogStore>(m_journal.path()));
    }

    static AppLogSearchResult run(LocalAppLogSearcher& searcher, const QString& app,
                                  std::int64_t minutes = 60)
    {
        return QCoro::waitFor(searcher.search(app, minutes, {}));
    }

    test::TempDir m_apps;
    test::TempDir m_journal;
    test::FakeClock m_clock{kSearchNow};
};

using namespace std::chrono_literals;

TEST_F(LocalAppLogSearcherTest, CountsTheProgramsErrorsAndFaultsOfThisUserInTheWindow)
{
    // Three of the ten records count: two of priority 3 as errors and one of priority 2 as a
    // fault. Each of the others breaks a single condition: priority, user, program or time.
    auto searcher = journalSearcher({
        logged(50min, "teams", 3, "sync failed for item 12"),
        logged(40min, "teams", 2, "assertion failed\nin module"),
        logged(30min, "teams", 3, "sync failed for item 7"),
        logged(20min, "teams", 4, "a warning"),
        logged(20min, "teams", 6, "informational"),
        logged(10min, "teams", 3, "another user's error", 0),
        logged(10min, "teams", 3, "no user recorded", std::nullopt),
        logged(10min, "teamsx", 3, "another program"),
        logged(61min, "teams", 3, "before the window"),
        logged(-1min, "teams", 3, "after now"),
    });
    const auto result = run(searcher, u"teams"_s);
    ASSERT_TRUE(std::holds_alternative<AppLogSummary>(result));
    const auto& summary = std::get<AppLogSummary>(result);
    // The two sync failures differ just in their number, 12 and 7, yet are grouped as 2×, shown
    // with the text of item 12. The line break inside the assertion message becomes a space, so a
    // message keeps to one line.
    EXPECT_EQ(summary.summaryText(), u"Teams Classic, last 60 minutes: 2 errors, 1 faults.\n"
                                     u"Most frequent:\n2× sync failed for item 12\n"
                                     u"1× assertion failed in module"_s);

    // The window is limited to an hour.
    const auto wide = run(searcher, u"Teams"_s, 600);
    ASSERT_TRUE(std::holds_alternative<AppLogSummary>(wide));
    EXPECT_EQ(std::get<AppLogSummary>(wide).minutes, 60);
    EXPECT_EQ(std::get<AppLogSummary>(wide).errors, 2);
    // Zero minutes is raised to the shortest window, 5. The youngest record that could count is 30
    // minutes old, so the answer is the sentence for an empty result.
    const auto narrow = run(searcher, u"Teams"_s, 0);
    ASSERT_TRUE(std::holds_alternative<AppLogSummary>(narrow));
    EXPECT_EQ(std::get<AppLogSummary>(narrow).summaryText(),
              u"Teams Classic: no errors or faults in the last 5 minutes."_s);
}

TEST_F(LocalAppLogSearcherTest, FindsALongProgramNameUnderTheKernelsShortForm)
{
    // Linux keeps 15 bytes of a process name, so the 20 characters of gnome-control-center are
    // logged as gnome-control-c.
    auto record = logged(5min, "gnome-control-c", 3, "panel failed");
    auto searcher = journalSearcher({record});
    const auto result = run(searcher, u"settings"_s);
    ASSERT_TRUE(std::holds_alternative<AppLogSummary>(result));
    EXPECT_EQ(std::get<AppLogSummary>(result).errors, 1);
}

TEST_F(LocalAppLogSearcherTest, AnswersSentencesWhenTheAppOrTheLogCannotBeRead)
{
    auto store = std::make_shared<test::FakeLogStore>();
    auto fine = searcher(store);
    EXPECT_EQ(run(fine, u"Excel"_s),
              AppLogSearchResult(AppLogSearchError{u"No installed app called that."_s}));
    EXPECT_EQ(run(fine, u"bad quote"_s),
              AppLogSearchResult(AppLogSearchError{u"No installed app called that."_s}));
    // Both lookups failed on the app's name, so the log was not touched.
    EXPECT_TRUE(store->seeks().isEmpty());

    const AppLogSearchResult unreadable =
        AppLogSearchError{u"The log can't be read on this account."_s};
    // The entries run from 30 down to 11 minutes old, oldest first, all inside the hour.
    for (int i = 0; i < 20; ++i) {
        LogStoreEntry entry;
        entry.realtimeUsec = usecBefore(std::chrono::minutes(30 - i));
        entry.process = u"teams"_s;
        entry.priority = 3;
        entry.uid = kUid;
        entry.message = u"failed"_s;
        store->add(entry);
    }
    EXPECT_EQ(std::get<AppLogSummary>(run(fine, u"teams"_s)).errors, 20);
    // A read still running after twelve seconds gives up.
    RacingClock racing;
    // At one second a reading, twelve seconds pass without real waiting. What was counted so far
    // is dropped, and the answer is the one for an unreadable log.
    auto slow = searcher(store, &racing);
    EXPECT_EQ(run(slow, u"teams"_s), unreadable);

    // The searcher that counted 20 errors above must now report the failure, so an earlier success
    // is not reused.
    store->failOpen(Error{u"journal"_s, u"Could not open the journal"_s});
    EXPECT_EQ(run(fine, u"teams"_s), unreadable);
}

// The short form is cut by UTF-8 bytes, not characters: fourteen letters and ü make 16 bytes, and
// a cut at 15 would split the ü, so just the full name is asked for.
TEST_F(LocalAppLogSearcherTest, QueryMatchesFieldsOfTheProgramAndUser)
{
    const auto query = LocalAppLogSearcher::storeQuery(u"gnome-control-center"_s, 501);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->processes, (QStringList{u"gnome-control-center"_s, u"gnome-control-c"_s}));
    EXPECT_EQ(query->uid, 501u);
    // Lower journal priorities are more severe, so a maximum of 3 takes in 0 to 3 and leaves out
    // warnings, which are 4.
    EXPECT_EQ(query->maxPriority, 3);
    EXPECT_EQ(LocalAppLogSearcher::storeQuery(u"teams"_s, 0)->processes, (QStringList{u"teams"_s}));
    // A cut inside a character is not a name that can be matched.
    EXPECT_EQ(LocalAppLogSearcher::storeQuery(u"abcdefghijklmnü"_s, 0)->processes,
              (QStringList{u"abcdefghijklmnü"_s}));
    // A name with a quote gives no query at all, rather than one with the quote removed.
    EXPECT_FALSE(LocalAppLogSearcher::storeQuery(u"a\"b"_s, 0));
}

TEST(AppNameKeywordsTest, KeepsOnlyTheWordsThatNameTheApp)
{
    struct Case
    {
        QString name;
        QSet<QString> keywords;
    };
    // Publisher names, filler words and plain numbers are dropped, also numbers in other scripts
    // such as ٣. Office365 stays because its digits are part of a word. An empty set means the
    // name singles out no app.
    const Case cases[] = {
        {u"Microsoft Word"_s, {u"word"_s}},
        {u"Adobe Photoshop 2024"_s, {u"photoshop"_s}},
        {u"the app"_s, {}},
        {u"2024 ٣"_s, {}},
        {u"Microsoft Outlook"_s, {u"outlook"_s}},
        {u"Teams Classic"_s, {u"teams"_s, u"classic"_s}},
        {u"Office365"_s, {u"office365"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(appNameKeywords(c.name), c.keywords);
    }
}

} // namespace
} // namespace olvane
