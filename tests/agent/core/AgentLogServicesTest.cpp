// Tests of the agent's log search and recipe log collection on journal files and log folders
// written for the test, in virtual time.
#include "agent/core/AgentLogServices.h"

#include "os/linux/JournalLogStore.h"
#include "shared/AppLogSummary.h"
#include "tests/agent/core/FakeConsoleUser.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using olvane::test::finish;
using olvane::test::runEventsUntil;
namespace ot = olvane::test;

// Ann sits at the console unless a test changes that; Bob is the person whose entries and requests
// must be kept apart from hers.
constexpr std::uint32_t kAnn = 1000;
constexpr std::uint32_t kBob = 1001;
constexpr std::int64_t kMinuteUsec = 60'000'000;

// Creates missing parent folders and replaces what an existing file held. Gives false when the
// file cannot be opened or fewer bytes were taken than given.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// `count` lines of ten bytes, the last byte of each a line feed.
QByteArray lines(int count, char letter)
{
    // With ten bytes a line, cuts are easy to work out: lines(30, 'a') is 300 bytes and lines(70,
    // 'b') is 700.
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += QByteArray(9, letter) + '\n';
    }
    return bytes;
}

// Priority 3 is counted as an error and 2 as a fault by the search; 6 is an ordinary message that
// it ignores. The user id goes in as `_UID`.
ot::JournalRecord logged(std::int64_t usec, const QByteArray& process, std::uint32_t uid,
                         int priority, const QByteArray& message)
{
    return ot::journalMessage(usec, process, 4242, priority, message)
        .with("_UID", QByteArray::number(uid));
}

// Gives each test its own folder tree, a console user that can be swapped and a clock that moves
// only when told. The service is built on first use, so a test prepares files and, if needed, its
// own log store before it calls search() or collect().
class AgentLogServicesTest : public ::testing::Test
{
protected:
    AgentLogServicesTest()
    {
        console.person = ConsolePerson{kAnn, u"ann"_s};
        QDir().mkpath(journal());
        EXPECT_TRUE(writeFile(dir.file(u"apps/editor.desktop"_s),
                              "[Desktop Entry]\nType=Application\nName=Text Editor\n"
                              "Exec=texteditor %F\n"));
    }

    QString journal() const { return dir.file(u"journal"_s); }
    QString systemLogs() const { return dir.file(u"log"_s); }
    // The fake clock's calendar time in the journal's microseconds, so entries are placed relative
    // to the same "now" that the requests are given.
    std::int64_t nowUsec() const { return clock.wallNow().toMSecsSinceEpoch() * 1000; }

    // Builds the service once and keeps it, so accepted requests add up over a whole test. The
    // console and clock are passed as pointers, and later changes to them are seen by the running
    // service. A `store` set after the first call has no effect.
    AgentLogServices& services()
    {
        if (!m_services) {
            AgentLogServices::Setup setup;
            setup.console = &console;
            setup.store = store ? store : std::make_shared<JournalLogStore>(journal());
            setup.clock = &clock;
            setup.applicationFolders = {dir.file(u"apps"_s)};
            setup.systemLogs = systemLogs();
            m_services = std::make_unique<AgentLogServices>(std::move(setup));
        }
        return *m_services;
    }

    // Runs one search to its end. If it does not finish in time the answer holds neither bytes nor
    // a sentence, which matches no refusal and fails the bytes checks too.
    DataAnswer search(const QString& app, qint64 minutes, std::uint32_t uid)
    {
        return finish(services().searchAppLogs(app, minutes, uid, clock.wallNow()))
            .value_or(DataAnswer{});
    }

    DataAnswer collect(const QString& recipe, std::uint32_t uid)
    {
        return finish(services().collectRecipeLogs(recipe, uid, clock.wallNow()))
            .value_or(DataAnswer{});
    }

    // A refusal has a sentence and no bytes, so comparing a whole answer with it also checks that
    // no log content came along.
    static DataAnswer refusal(const QString& sentence) { return {std::nullopt, sentence}; }

    ot::TempDir dir;
    test::FakeConsoleUser console;
    // Starts at the real time, so files written during a test have modification times close to the
    // virtual now.
    ot::FakeClock clock{QDateTime::currentDateTimeUtc()};
    // Left null, the service reads the journal files under journal(); a test sets it to put
    // another log in their place.
    std::shared_ptr<const LogStore> store;

private:
    // Declared last and so destroyed first, while the console, clock and folders it was given
    // still exist.
    std::unique_ptr<AgentLogServices> m_services;
};

TEST(UserRateLimiterTest, SpacesEachPersonsRequestsAndCountsOnlyTheAcceptedOnesPerHour)
{
    struct Case
    {
        const char* name;
        UserRateLimits limits;
        Duration spacing;
        int perHour;
    };
    // The spacing and hourly counts are written out here rather than read from the limits, so a
    // change to either limit shows up as a failure.
    const Case cases[] = {
        {"searches", appLogSearchLimits(), 1s, 30},
        {"collections", recipeCollectionLimits(), 30s, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserRateLimiter limiter(c.limits);
        const Duration start = 5h;
        Duration at = start;
        EXPECT_EQ(limiter.check(kAnn, at), std::nullopt);
        // Too soon, also just before the spacing ends; another person is not held up.
        EXPECT_EQ(limiter.check(kAnn, at + c.spacing / 2), c.limits.tooSoon);
        // One millisecond short of the spacing is still too soon; the loop below shows that
        // exactly the spacing is enough.
        EXPECT_EQ(limiter.check(kAnn, at + c.spacing - 1ms), c.limits.tooSoon);
        EXPECT_EQ(limiter.check(kBob, at + c.spacing / 2), std::nullopt);
        // Starts at 1 because the first request was accepted above. For searches that makes 30 in
        // all, from `start` to `start` + 29 s; for collections 10, the last at `start` + 270 s.
        for (int accepted = 1; accepted < c.perHour; ++accepted) {
            at += c.spacing;
            EXPECT_EQ(limiter.check(kAnn, at), std::nullopt) << accepted;
            // Refusals in between are not counted.
            EXPECT_EQ(limiter.check(kAnn, at), c.limits.tooSoon);
        }
        // The spacing has passed here, so only the hourly count can refuse.
        EXPECT_EQ(limiter.check(kAnn, at + c.spacing), c.limits.tooMany);
        EXPECT_EQ(limiter.check(kAnn, start + 1h - 1ms), c.limits.tooMany);
        // Once the oldest accepted one is an hour old, one more goes ahead, and then no more.
        EXPECT_EQ(limiter.check(kAnn, start + 1h), std::nullopt);
        // Both limits would refuse now: for searches the request accepted at `start` + 1 s is not
        // yet an hour old, so 30 still count. Getting `tooSoon` shows that the spacing is looked
        // at before the hourly count.
        EXPECT_EQ(limiter.check(kAnn, start + 1h + c.spacing - 1ms), c.limits.tooSoon);
    }
}

TEST_F(AgentLogServicesTest, SearchCountsOnlyTheConsoleUsersErrorsAndFaultsOfTheWindow)
{
    const std::int64_t now = nowUsec();
    // Each entry that must not count fails for one reason: the first by age, Bob's by user,
    // "opened a file" by its priority and the last by its program. That leaves two errors and one
    // fault.
    ASSERT_TRUE(ot::writeJournal(
        journal(), {logged(now - 90 * kMinuteUsec, "texteditor", kAnn, 3, "too old"),
                    logged(now - 50 * kMinuteUsec, "texteditor", kAnn, 3, "file 12 not found"),
                    logged(now - 40 * kMinuteUsec, "texteditor", kBob, 3, "bob's private file"),
                    logged(now - 30 * kMinuteUsec, "texteditor", kAnn, 2, "assertion failed"),
                    logged(now - 20 * kMinuteUsec, "texteditor", kAnn, 6, "opened a file"),
                    logged(now - 10 * kMinuteUsec, "texteditor", kAnn, 3, "file 7 not found"),
                    logged(now - 5 * kMinuteUsec, "otherapp", kAnn, 3, "not ours")}));

    // The app is found although the name is written with a hyphen and in lower case. The 1000
    // minutes asked for are cut to 60, which is why the entry 90 minutes old stays out.
    const DataAnswer answer = search(u"text-editor"_s, 1000, kAnn);
    ASSERT_TRUE(answer.bytes) << answer.sentence.value_or(u"neither"_s).toStdString();
    EXPECT_EQ(answer.sentence, std::nullopt);
    // Looks at the raw answer, so text of Bob's would be caught in any field, not just in those
    // the parsed summary offers.
    EXPECT_FALSE(answer.bytes->contains("bob")) << answer.bytes->toStdString();
    const Result<AppLogSummary> summary =
        appLogSummaryFromJson(nlohmann::json::parse(answer.bytes->toStdString()));
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->app, u"Text Editor"_s);
    EXPECT_EQ(summary->minutes, 60);
    EXPECT_EQ(summary->errors, 2);
    EXPECT_EQ(summary->faults, 1);
    // Messages that differ only in their numbers are counted as one line: "file 12 not found" and
    // "file 7 not found" give a count of 2 under the wording of the earlier one.
    const QList<AppLogSummary::Line> expected = {{2, u"file 12 not found"_s},
                                                 {1, u"assertion failed"_s}};
    EXPECT_EQ(summary->lines, expected);

    // Bob's own search sees his entry; he is not at the console, though.
    EXPECT_EQ(search(u"Text Editor"_s, 60, kBob),
              refusal(u"Only the person signed in at this computer can search logs."_s));
    // The service reads the console user anew for each request, so swapping the person here is
    // enough and nothing has to be rebuilt.
    console.person = ConsolePerson{kBob, u"bob"_s};
    clock.advance(1s);
    const DataAnswer bobs = search(u"Text Editor"_s, 60, kBob);
    ASSERT_TRUE(bobs.bytes);
    EXPECT_TRUE(bobs.bytes->contains("bob's private file"));
    EXPECT_FALSE(bobs.bytes->contains("assertion"));
}

TEST_F(AgentLogServicesTest, SearchesAreLimitedPerPersonOnTheInjectedClock)
{
    const QString noApp = u"No installed app called that."_s;
    const QString tooSoon = u"Logs were searched a moment ago."_s;
    // A search for an app that does not exist still counts.
    EXPECT_EQ(search(u"Spreadsheet"_s, 10, kAnn), refusal(noApp));
    clock.advance(500ms);
    EXPECT_EQ(search(u"Spreadsheet"_s, 10, kAnn), refusal(tooSoon));
    // A calendar clock set two hours ahead lifts nothing.
    const QDateTime ahead = clock.wallNow().addSecs(7200);
    // The calendar time passed in is two hours on, but the limiter goes by the injected clock,
    // where only half a second has passed.
    EXPECT_EQ(finish(services().searchAppLogs(u"Spreadsheet"_s, 10, kAnn, ahead)),
              std::optional<DataAnswer>(refusal(tooSoon)));
    // Someone who is not at the console is refused, and that does not count either.
    EXPECT_EQ(search(u"Spreadsheet"_s, 10, kBob),
              refusal(u"Only the person signed in at this computer can search logs."_s));
    clock.advance(700ms);
    // At 1.2 s, more than a second after the search at 0 s. The refusal at 0.5 s did not start the
    // spacing again, or this one would be too soon.
    EXPECT_EQ(search(u"Spreadsheet"_s, 10, kAnn), refusal(noApp));
    // Twenty-eight more after the two accepted above make 30, the last of them at 29.2 s.
    for (int i = 2; i < 30; ++i) {
        clock.advance(1s);
        EXPECT_EQ(search(u"Spreadsheet"_s, 10, kAnn), refusal(noApp)) << i;
    }
    clock.advance(1s);
    // At 30.2 s the spacing is kept, so this refusal comes from the hourly count alone.
    EXPECT_EQ(search(u"Spreadsheet"_s, 10, kAnn), refusal(u"Too many log searches this hour."_s));
    // Once the first accepted search is an hour old, one more goes ahead.
    clock.advance(1h - 30s);
    // Now at 1 h + 0.2 s: the search at 0 s has left the hour, while the one at 1.2 s still
    // counts, so there is room for exactly one.
    EXPECT_EQ(search(u"Spreadsheet"_s, 10, kAnn), refusal(noApp));
}

TEST_F(AgentLogServicesTest, SearchStopsReadingAtFourMebibytes)
{
    const std::int64_t now = nowUsec();
    const QByteArray message(8192, 'm');
    // 600 entries of 8,198 counted bytes come to 4,918,800, well above the limit, so the reading
    // has to stop before the end. Adding `i` gives each entry its own microsecond, and all lie
    // inside the 60 minutes asked for.
    ASSERT_TRUE(ot::writeJournalParallel(journal(), 600, 4, [&](std::int64_t i) {
        return logged(now - 30 * kMinuteUsec + i, "texteditor", kAnn, 3, message);
    }));
    const DataAnswer answer = search(u"Text Editor"_s, 60, kAnn);
    ASSERT_TRUE(answer.bytes) << answer.sentence.value_or(u"neither"_s).toStdString();
    const Result<AppLogSummary> summary =
        appLogSummaryFromJson(nlohmann::json::parse(answer.bytes->toStdString()));
    ASSERT_TRUE(summary.ok());
    // Each entry counts its type, message and line end: 8,198 bytes; 511 fit in 4,194,304.
    EXPECT_EQ(summary->errors, 4'194'304 / (5 + 8192 + 1));
}

TEST_F(AgentLogServicesTest, CollectsTheSystemFilesAndTheCallersOwnExport)
{
    const std::int64_t now = nowUsec();
    ASSERT_TRUE(writeFile(systemLogs() + u"/Adobe/Installers/Install.log"_s, "installed 26.1\n"));
    // Lies beside the wanted log but is not one the recipe names, so its absence shows that the
    // folder is not taken wholesale.
    ASSERT_TRUE(writeFile(systemLogs() + u"/Adobe/Installers/Other.log"_s, "not chosen\n"));
    // The recipe's window is longer than the search's: 90 minutes ago is inside and seven hours
    // ago is not. Both yearly versions of the program are expected, and so is the priority 6
    // entry, since the export does not pick by severity.
    ASSERT_TRUE(ot::writeJournal(
        journal(),
        {logged(now - 7 * 60 * kMinuteUsec, "Adobe Photoshop 2025", kAnn, 3, "too old"),
         logged(now - 90 * kMinuteUsec, "Adobe Photoshop 2025", kAnn, 3, "gpu reset"),
         logged(now - 60 * kMinuteUsec, "Adobe Photoshop 2025", kBob, 3, "bob's document.psd"),
         logged(now - 30 * kMinuteUsec, "Adobe Photoshop 2024", kAnn, 6, "opened file"),
         logged(now - 20 * kMinuteUsec, "other", kAnn, 3, "not ours")}));

    const DataAnswer answer = collect(u"adobe.photoshop"_s, kAnn);
    ASSERT_TRUE(answer.bytes) << answer.sentence.value_or(u"neither"_s).toStdString();
    EXPECT_EQ(answer.sentence, std::nullopt);
    const Result<AgentRecipeLogs> logs =
        agentRecipeLogsFromJson(nlohmann::json::parse(answer.bytes->toStdString()));
    ASSERT_TRUE(logs.ok());
    EXPECT_EQ(logs->recipeId, u"adobe.photoshop"_s);
    const QList<AgentRecipeLogs::File> files = {
        {u"cc_install_log"_s, u"Install.log"_s, "installed 26.1\n", false}};
    EXPECT_EQ(logs->files, files);
    ASSERT_TRUE(logs->unifiedLog);
    // Ann's two entries within the window, oldest first.
    ASSERT_EQ(logs->unifiedLog->size(), 2);
    EXPECT_TRUE(logs->unifiedLog->at(0).endsWith(u"Adobe Photoshop 2025[4242] gpu reset"_s));
    EXPECT_TRUE(logs->unifiedLog->at(1).endsWith(u"opened file"_s));
    EXPECT_FALSE(answer.bytes->contains("bob"));
}

TEST_F(AgentLogServicesTest, CollectionsAreCheckedAndLimitedPerPerson)
{
    const QString tooSoon = u"Logs were collected a moment ago. Try again in a minute."_s;
    const QString notConsole = u"Only the person signed in at this computer can collect logs."_s;
    // The caller is looked at first, so nobody else learns which ids are recipes; an unknown
    // recipe counts for nobody.
    EXPECT_EQ(collect(u"Adobe.photoshop"_s, kBob), refusal(notConsole));
    EXPECT_EQ(collect(u"nope"_s, kBob), refusal(notConsole));
    // Ann passes the console check and so is told about the recipe. Her first real collection
    // below succeeds with no time in between, which shows that this request was not counted.
    EXPECT_EQ(collect(u"nope"_s, kAnn), refusal(u"Unknown recipe."_s));
    EXPECT_EQ(collect(u"adobe.photoshop"_s, kBob), refusal(notConsole));
    // With nobody at the console, even the person who was there a moment ago is refused.
    console.person.reset();
    EXPECT_EQ(collect(u"adobe.photoshop"_s, kAnn), refusal(notConsole));
    console.person = ConsolePerson{kAnn, u"ann"_s};

    // A collection that finds nothing still succeeds, and counts.
    const DataAnswer first = collect(u"adobe.photoshop"_s, kAnn);
    ASSERT_TRUE(first.bytes);
    // No log files or journal entries were written in this test, so the success must come with an
    // empty list.
    EXPECT_EQ(first.bytes->toStdString().find("\"files\":[]") != std::string::npos, true);
    clock.advance(20s);
    EXPECT_EQ(collect(u"adobe.photoshop"_s, kAnn), refusal(tooSoon));
    // 20 s and 11 s make 31 s since the accepted collection, just past the 30 s spacing; the
    // refusal at 20 s has not delayed it.
    clock.advance(11s);
    // The accepted collections fall at 31 s, 62 s and so on to 279 s, which with the one at 0 s
    // makes ten. The next request, at 310 s, keeps the spacing but is the eleventh within the
    // hour.
    for (int accepted = 2; accepted <= 10; ++accepted) {
        EXPECT_TRUE(collect(u"adobe.photoshop"_s, kAnn).bytes) << accepted;
        clock.advance(31s);
    }
    EXPECT_EQ(collect(u"adobe.photoshop"_s, kAnn),
              refusal(u"Too many log collections this hour. Try again later."_s));
}

TEST_F(AgentLogServicesTest, TheExportKeepsOnlyAsManyOfItsNewestLinesAsFitItsCap)
{
    const std::int64_t now = nowUsec();
    const QByteArray message(16384, 'x');
    // 400 messages of over 16 KiB come to more than 6.5 million bytes, enough to go past the cap.
    // They are a millisecond apart and numbered, so the order is fixed and the newest can be
    // recognised as #399.
    ASSERT_TRUE(ot::writeJournalParallel(journal(), 400, 4, [&](std::int64_t i) {
        return logged(now - 60 * kMinuteUsec + i * 1000, "Adobe Photoshop 2025", kAnn, 3,
                      message + " #" + QByteArray::number(i));
    }));
    const DataAnswer answer = collect(u"adobe.photoshop"_s, kAnn);
    ASSERT_TRUE(answer.bytes);
    const Result<AgentRecipeLogs> logs =
        agentRecipeLogsFromJson(nlohmann::json::parse(answer.bytes->toStdString()));
    ASSERT_TRUE(logs.ok() && logs->unifiedLog);
    qsizetype bytes = 0;
    for (const QString& line : *logs->unifiedLog) {
        // The added byte is each line's line feed, which belongs to the size of the export.
        bytes += line.toUtf8().size() + 1;
    }
    EXPECT_LE(bytes, RecipeLogCollector::kMaxExportBytes);
    // A line is 16,384 bytes of message plus its number, time and program, under 17,000 in all. A
    // larger gap below the cap would mean that one more line could have been kept.
    EXPECT_GT(bytes, RecipeLogCollector::kMaxExportBytes - 17000);
    EXPECT_LT(logs->unifiedLog->size(), 400);
    EXPECT_TRUE(logs->unifiedLog->last().endsWith(u" #399"_s));
}

AppRecipe budgetRecipe()
{
    // A small recipe for the file reading tests. Its first two sources share an id but have
    // different roots and limits, so looking a limit up by id alone would give the wrong one.
    AppRecipe recipe;
    recipe.id = u"budget"_s;
    recipe.title = u"Budget"_s;
    recipe.windowHours = 1;
    recipe.maxBundleBytes = 1000;
    AppRecipe::Platform mac;
    mac.files = {
        {u"shared-id"_s, AppRecipe::Root::systemLogs, u"a"_s, u"*.log"_s, 3, 600},
        // The same id on a person's own folder, with a far smaller limit: never read by the
        // agent, and its limit never applies to the other source's files.
        {u"shared-id"_s, AppRecipe::Root::userLogs, u""_s, u"*.log"_s, 3, 10},
        {u"b"_s, AppRecipe::Root::systemLogs, u"b"_s, u"*.log"_s, 3, 800},
    };
    // These are the only sources the recipe has, so the files resolved from it in the test below
    // come from its `mac` part.
    recipe.mac = mac;
    return recipe;
}

void setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    // ReadWrite keeps the file's content; WriteOnly alone would empty it before its time is set.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST_F(AgentLogServicesTest, ReadsEachFileWithinItsOwnSourcesLimitAndTheRecipesBudget)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The files are 300, 700 and 498 bytes long, the last one ending without a line feed. Each is
    // within its source's limit, so only the budget can cut them.
    ASSERT_TRUE(writeFile(systemLogs() + u"/a/one.log"_s, lines(30, 'a')));
    ASSERT_TRUE(writeFile(systemLogs() + u"/b/two.log"_s, lines(70, 'b')));
    ASSERT_TRUE(writeFile(systemLogs() + u"/b/three.log"_s, lines(49, 'c') + "tail-end"));
    // A minute older than two.log, which fixes the order within their source: the newer file is
    // read first and the older gets what is left.
    setModified(systemLogs() + u"/b/three.log"_s, now.addSecs(-60));

    const QList<SystemRecipeFile> files =
        RecipeLogCollector::resolveSystemFiles(budgetRecipe(), systemLogs(), now);
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].file.url, systemLogs() + u"/a/one.log"_s);
    // 600 is this source's own limit; 10 would mean that the user folder's source with the same id
    // had been used.
    EXPECT_EQ(files[0].maxBytesPerFile, 600);
    EXPECT_EQ(files[1].file.url, systemLogs() + u"/b/two.log"_s);
    EXPECT_EQ(files[2].file.url, systemLogs() + u"/b/three.log"_s);

    struct Case
    {
        const char* name;
        std::int64_t budget;
        QList<AgentRecipeLogs::File> expected;
    };
    // With 950, one.log takes 300 and leaves 650. The tail of two.log starts at byte 50; its first
    // line is dropped because a tail may begin in mid-line, so 64 lines or 640 bytes stay. Only
    // kept bytes are charged: 950 - 300 - 640 leaves 10. The last 10 bytes of three.log are a "c",
    // a line feed and "tail-end", of which "tail-end" remains. With 1000, the first two files use
    // up everything.
    const Case cases[] = {
        // one.log whole under its own source's limit; two.log's last 650 bytes from their first
        // line start; three.log's last 10 bytes from theirs.
        {"budget 950",
         950,
         {{u"shared-id"_s, u"one.log"_s, lines(30, 'a'), false},
          {u"b"_s, u"two.log"_s, lines(64, 'b'), true},
          {u"b"_s, u"three.log"_s, "tail-end", true}}},
        // Nothing left after two.log: later files are skipped, however small.
        {"budget 1000",
         1000,
         {{u"shared-id"_s, u"one.log"_s, lines(30, 'a'), false},
          {u"b"_s, u"two.log"_s, lines(70, 'b'), false}}},
        {"budget 0", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecipeLogCollector::readWithinBudget(files, c.budget), c.expected);
    }
}

TEST_F(AgentLogServicesTest, AFileSwappedAfterItWasChosenIsNotRead)
{
    const QString installLog = systemLogs() + u"/Adobe/Installers/Install.log"_s;
    const QString secret = dir.file(u"secret"_s);
    ASSERT_TRUE(writeFile(secret, "root's secret\n"));
    const AppRecipe recipe = *AppRecipeCatalogue::builtIn().recipe(u"adobe.photoshop"_s);

    struct Case
    {
        const char* name;
        std::function<bool()> swap;
    };
    // The two swaps need different checks. Refusing links stops the first, but the second puts an
    // ordinary file at the same path, and only comparing it with the file chosen earlier tells
    // them apart.
    const Case cases[] = {
        {"a link to another file",
         [&] { return QFile::remove(installLog) && QFile::link(secret, installLog); }},
        {"another regular file renamed over it",
         [&] {
             const QString other = installLog + u".new"_s;
             return writeFile(other, "root's secret\n") &&
                    ::rename(QFile::encodeName(other), QFile::encodeName(installLog)) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Writing through a leftover link would overwrite
        // `secret` instead of making a fresh log.
        QFile::remove(installLog);
        ASSERT_TRUE(writeFile(installLog, "installed\n"));
        const QList<SystemRecipeFile> files = RecipeLogCollector::resolveSystemFiles(
            recipe, systemLogs(), QDateTime::currentDateTimeUtc());
        ASSERT_EQ(files.size(), 1);
        // The same list is readable before the swap, so the empty result afterwards can only come
        // from the swap.
        EXPECT_EQ(RecipeLogCollector::readWithinBudget(files, 4096).size(), 1);
        ASSERT_TRUE(c.swap());
        EXPECT_TRUE(RecipeLogCollector::readWithinBudget(files, 4096).isEmpty());
    }
}

/// A log that keeps yielding entries slowly: a read that outlasts any limit, which a real journal
/// cannot be made to do on cue.
class EndlessLogStore final : public LogStore
{
public:
    class Reader final : public LogStoreReader
    {
    public:
        explicit Reader(const EndlessLogStore* store)
            : m_store(store)
        {}
        // Prepares one entry that fits the query by program, user and start time, with error
        // priority, so that filtering on these has no ground to drop it.
        Result<void> seek(std::int64_t fromUsec, const LogStoreQuery& query) override
        {
            m_entry.realtimeUsec = fromUsec;
            m_entry.process = query.processes.value(0);
            m_entry.priority = 3;
            m_entry.uid = query.uid;
            return {};
        }
        // Never returns an empty optional, the sign that a log has ended, so the reader's caller
        // has to stop by itself. The pause of a millisecond keeps it from spinning and the count
        // lets the test see that reading goes on.
        Result<std::optional<LogStoreEntry>> next() override
        {
            ++m_store->entries;
            ::usleep(1000);
            return std::optional<LogStoreEntry>(m_entry);
        }

    private:
        // Not owned: the store has to outlive its readers.
        const EndlessLogStore* m_store;
        LogStoreEntry m_entry;
    };

    Result<std::unique_ptr<LogStoreReader>> open() const override
    {
        return std::unique_ptr<LogStoreReader>(std::make_unique<Reader>(this));
    }

    // Mutable because open() is const and readers get a const store; atomic so that the test can
    // watch the count while a read is running.
    mutable std::atomic<int> entries{0};
};

TEST_F(AgentLogServicesTest, ReadsThatOutlastTheirLimitsEndWithoutTheLog)
{
    auto endless = std::make_shared<EndlessLogStore>();
    // Has to be set before the first services() call, which would otherwise build the service on
    // the journal files.
    store = endless;
    ASSERT_TRUE(writeFile(systemLogs() + u"/Adobe/Installers/Install.log"_s, "installed\n"));

    struct Case
    {
        const char* name;
        std::function<QCoro::Task<DataAnswer>()> call;
        Duration limit;
    };
    const Case cases[] = {
        {"search",
         [&] { return services().searchAppLogs(u"Text Editor"_s, 10, kAnn, clock.wallNow()); },
         12s},
        {"collection",
         [&] { return services().collectRecipeLogs(u"adobe.photoshop"_s, kAnn, clock.wallNow()); },
         25s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count runs on from one case to the next, so progress is measured from here.
        const int before = endless->entries;
        auto running = ot::start(c.call());
        // Waits until entries are really being read before any time passes; otherwise the limit
        // might run out on a read that had not begun.
        ASSERT_TRUE(runEventsUntil([&] { return endless->entries > before + 10; }));
        EXPECT_FALSE(running.done());
        // The next wake-up on the virtual clock is the limit itself, 12 s for a search and 25 s
        // for a collection.
        EXPECT_EQ(clock.timeUntilNextWake(), std::optional<Duration>(c.limit));
        // Stops a millisecond short, where the call must still be running; the millisecond after
        // it brings the limit.
        clock.advanceWhileBusy(c.limit - 1ms);
        EXPECT_FALSE(running.done());
        clock.advanceWhileBusy(1ms);
        const auto answer = finish(running);
        ASSERT_TRUE(answer);
        // A search has nothing to offer without the log, so it answers with a sentence. A
        // collection still delivers its files and leaves out the `unifiedLog` part.
        if (c.limit == 12s) {
            EXPECT_EQ(*answer, refusal(u"The log couldn't be read in time."_s));
        } else {
            ASSERT_TRUE(answer->bytes);
            EXPECT_TRUE(answer->bytes->contains("aW5zdGFsbGVkCg=="))
                << answer->bytes->toStdString();
            EXPECT_FALSE(answer->bytes->contains("unifiedLog"));
        }
        // The read itself stopped too.
        const int after = endless->entries;
        // At about a millisecond an entry, a reader still at work would add dozens in this time.
        // One more is allowed for the entry under way when the count was taken.
        ot::settleEvents(100ms);
        EXPECT_LE(endless->entries, after + 1);
    }
}

} // namespace
} // namespace olvane::agent
