// Tests of the surveyor on virtual time: when it surveys, what it keeps and hands on, who may ask
// for a survey and how often, joining a running collection and giving up a hung one.
#include "agent/survey/ManagementSurveyor.h"

#include "agent/survey/SurveyAssembler.h"
#include "tests/agent/core/FakeConsoleUser.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Runs ManagementSurveyor against a fake clock, a fake console user and a fake collection, so
// hours of schedule and limits pass at once and surveys can be told apart. A test sets up the
// console, the collection time and any stored file, then calls make() and, if it wants the
// surveyor's own schedule, start(); pass() moves the time. Collections begun are counted in `runs`
// and surveys handed on gather in `handed`, and both outlast a second make().
constexpr std::uint32_t kAdministrator = 1500;
using olvane::test::FakeClock;
using olvane::test::runEventsUntil;

// Masks off the file type, so a regular file of mode 0100600 gives 0600. A path that can't be
// examined gives 0, which matches none of the expected modes.
mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

struct Collections
{
    FakeClock* clock = nullptr;
    // Read when a collection begins; a later change affects only the next one.
    Duration takes = 10s;
    // Counts collections begun, not finished, so one that hangs counts too.
    int started = 0;
};

QCoro::Task<ManagementSurvey> fakeCollect(Collections* runs, CancellationToken token)
{
    // QCoro tasks run at once up to their first wait, so the count has risen before start()
    // returns.
    ++runs->started;
    const int number = runs->started;
    co_await runs->clock->sleep(runs->takes, token);
    ManagementSurvey survey;
    survey.collectedAt = runs->clock->wallNow();
    survey.signatureListVersion = 3;
    survey.macos.version = u"12.0"_s;
    // The first run names its administrator `run1`, the second `run2`, so surveys of different
    // runs don't compare equal.
    survey.localAdmins = {{u"run%1"_s.arg(number), false}};
    co_return survey;
}

QCoro::Task<> keep(std::vector<QByteArray>* handed, QByteArray survey)
{
    handed->push_back(std::move(survey));
    co_return;
}

class SurveyorTest : public ::testing::Test
{
protected:
    SurveyorTest() { runs.clock = &clock; }

    // Calling it again replaces the surveyor but keeps the clock, the state folder and the lists,
    // much like a restart of the agent.
    void make()
    {
        ManagementSurveyor::Setup setup;
        setup.stateFolder = folder();
        setup.clock = &clock;
        setup.console = &console;
        setup.isAdministrator = [](std::uint32_t uid) { return uid == kAdministrator; };
        Collections* counted = &runs;
        // The lambda only calls a coroutine and isn't one itself: a coroutine lambda's captures
        // live in the lambda, not in the coroutine's frame, and could be gone when it resumes.
        setup.collect = [counted](CancellationToken token) { return fakeCollect(counted, token); };
        surveyor = std::make_unique<ManagementSurveyor>(std::move(setup));
        std::vector<QByteArray>* into = &handed;
        surveyor->setOnSurvey([into](QByteArray survey) { return keep(into, std::move(survey)); });
    }

    QString folder() const { return dir.path() + u"/var/lib/olvane"_s; }

    void store(const ManagementSurvey& survey)
    {
        QDir().mkpath(folder());
        QFile file(folder() + u"/management-survey.json"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and so written out, when `file` leaves scope, before a test starts
        // the surveyor.
        file.write(*SurveyAssembler::jsonData(survey));
    }

    static ManagementSurvey storedSurvey(const QDateTime& at)
    {
        ManagementSurvey survey;
        survey.collectedAt = at;
        survey.macos.version = u"12.0"_s;
        return survey;
    }

    /// Moves virtual time on and lets what it woke finish.
    void pass(Duration by)
    {
        clock.advance(by);
        olvane::test::settleEvents(200ms);
    }

    olvane::test::TempDir dir;
    FakeClock clock;
    test::FakeConsoleUser console;
    Collections runs;
    std::vector<QByteArray> handed;
    // Declared last and so destroyed first, while the clock, the console and the counters it was
    // given still exist.
    std::unique_ptr<ManagementSurveyor> surveyor;
};

TEST_F(SurveyorTest, AFirstStartSurveysAtOnceStoresItPrivatelyAndHandsItOn)
{
    // An earlier writer left the state folder open to everyone: the survey's save closes it.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    olvane::test::LogCapture logs;
    make();
    surveyor->start();
    EXPECT_EQ(runs.started, 1);
    EXPECT_TRUE(surveyor->running());
    pass(10s);
    ASSERT_FALSE(surveyor->running());
    ASSERT_TRUE(surveyor->last().has_value());
    EXPECT_EQ(modeOf(surveyor->surveyFile()), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    QFile file(surveyor->surveyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // File, memory and handler are compared with one another: all must hold the same survey.
    EXPECT_EQ(ManagementSurvey::decode(file.readAll()).value(), *surveyor->last());
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(ManagementSurvey::decode(handed[0]).value(), *surveyor->last());
    // The collection here fills no enrolment.
    EXPECT_TRUE(logs.messages(u"survey"_s).contains(u"survey: enrolled nil, 0 tools"_s));
}

TEST_F(SurveyorTest, ASurveyThatCannotBeStoredIsStillHandedOnAndTheLogSaysWhy)
{
    // The state folder's place is taken by a file: no survey can be stored there.
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/var/lib"_s));
    // A file in the folder's place stops the save even for root, which missing permissions
    // wouldn't.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    olvane::test::LogCapture logs;
    make();
    surveyor->start();
    pass(10s);
    ASSERT_TRUE(surveyor->last().has_value());
    EXPECT_EQ(handed.size(), 1u);
    const QStringList said = logs.messages().filter(u"couldn't save the survey to "_s);
    ASSERT_EQ(said.size(), 1) << logs.messages().join(u'\n').toStdString();
    EXPECT_TRUE(
        said.front().startsWith(u"couldn't save the survey to "_s + surveyor->surveyFile()));
}

TEST_F(SurveyorTest, AStoredSurveyDecidesWhetherToSurveyAndWhatIsHandedOn)
{
    struct Case
    {
        const char* name;
        qint64 ageSeconds;
        bool otherSchema;
        bool handedOn;
        /// Hours until the hourly tick finds a survey due (0: at start).
        int dueAfterHours;
    };
    // Ticks come hourly and a survey is due at 24 hours. One ten hours old is 23 hours old at the
    // 13th tick and 24 at the 14th, so it's due after 14. One a second short of a day is due at
    // the first tick.
    const Case cases[] = {
        {"ten hours old", 36000, false, true, 14},
        {"a second short of a day", 86399, false, true, 1},
        {"a day old", 86400, false, false, 0},
        {"dated in the future", -60, false, false, 0},
        {"of another schema", 3600, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder() + u"/management-survey.json"_s);
        runs.started = 0;
        handed.clear();
        ManagementSurvey stored = storedSurvey(clock.wallNow().addSecs(-c.ageSeconds));
        if (c.otherSchema) {
            stored.schema = u"olvane.management_survey/2"_s;
        }
        store(stored);
        make();
        surveyor->start();
        olvane::test::settleEvents(200ms);
        ASSERT_EQ(handed.size(), c.handedOn ? 1u : 0u);
        if (c.dueAfterHours == 0) {
            EXPECT_EQ(runs.started, 1);
            // Bites only in the other-schema case: a stored survey that can't be used mustn't show
            // up in last().
            EXPECT_FALSE(surveyor->last().has_value() && c.otherSchema);
            // Lets the collection end, so it can't run on into the next case.
            pass(10s);
            continue;
        }
        EXPECT_EQ(ManagementSurvey::decode(handed[0]).value(), stored);
        // One hour at a time, so the ticks before the due one get their chance to start something
        // wrongly; for 14 that is 13 passes.
        for (int hour = 1; hour < c.dueAfterHours; ++hour) {
            pass(1h);
        }
        EXPECT_EQ(runs.started, 0);
        pass(1h);
        EXPECT_EQ(runs.started, 1);
        pass(10s);
        EXPECT_EQ(handed.size(), 2u);
    }
}

TEST_F(SurveyorTest, OnlyThePersonAtTheConsoleIsAnsweredAndAtMostSixTimesAnHour)
{
    // With no virtual time needed, a run can finish without pass(). start() isn't called in this
    // test, so the counted collections come only from requests.
    runs.takes = 0s;
    olvane::test::LogCapture logs;
    make();
    const auto run = [&](std::uint32_t uid) {
        return olvane::test::finish(surveyor->runSurvey(uid, clock.wallNow())).value();
    };
    const QString seeOnly = u"Only the person signed in at this computer can see this."_s;
    const QString checkOnly = u"Only the person signed in at this computer can check it."_s;

    // Nobody, or only the greeter, at the console: a person is refused.
    EXPECT_EQ(surveyor->survey(1000), (DataAnswer{std::nullopt, seeOnly}));
    EXPECT_EQ(run(1000), (DataAnswer{std::nullopt, checkOnly}));

    console.person = ConsolePerson{1000, u"ann"_s};
    // Before any survey: neither data nor a sentence.
    EXPECT_EQ(surveyor->survey(1000), DataAnswer{});
    EXPECT_EQ(surveyor->survey(1001), (DataAnswer{std::nullopt, seeOnly}));
    EXPECT_EQ(run(1001), (DataAnswer{std::nullopt, checkOnly}));
    // Just the two refused survey() calls, for 1000 and 1001; the refused runSurvey() calls don't
    // log this line.
    EXPECT_EQ(logs.messages(u"survey"_s).count(u"refused survey: caller isn't the console user"_s),
              2);
    EXPECT_EQ(runs.started, 0);

    const QString soon = u"This computer was checked a moment ago. Try again in a minute."_s;
    const QString many = u"This computer has been checked a lot this hour. Try again later."_s;
    // Admitted at 0 s; 30 s is too soon, and runs at 60, 120, 180, 240 and 300 s bring the count
    // to six. At 360 s the hour is full.
    const DataAnswer first = run(1000);
    ASSERT_TRUE(first.bytes.has_value());
    EXPECT_EQ(surveyor->survey(1000).bytes, first.bytes);
    pass(30s);
    EXPECT_EQ(run(1000), (DataAnswer{std::nullopt, soon}));
    pass(30s);
    for (int admitted = 2; admitted <= 6; ++admitted) {
        EXPECT_TRUE(run(1000).bytes.has_value()) << admitted;
        pass(60s);
    }
    EXPECT_EQ(runs.started, 6);
    EXPECT_EQ(run(1000), (DataAnswer{std::nullopt, many}));
    // Refusals are not recorded: the hour is counted from the first admitted run.
    pass(60min - 6 * 60s - 1s);
    // At 3599 s the first run still counts; at 3600 s it drops out and a seventh is admitted.
    EXPECT_EQ(run(1000), (DataAnswer{std::nullopt, many}));
    pass(1s);
    EXPECT_TRUE(run(1000).bytes.has_value());
    EXPECT_EQ(runs.started, 7);
}

TEST_F(SurveyorTest, RootAndAnAdministratorMayAlwaysAskWithOrWithoutAPersonAtTheConsole)
{
    runs.takes = 0s;
    make();
    const auto run = [&](std::uint32_t uid) {
        return olvane::test::finish(surveyor->runSurvey(uid, clock.wallNow())).value();
    };
    const std::optional<ConsolePerson> consoles[] = {std::nullopt, ConsolePerson{1000, u"ann"_s}};
    for (const std::optional<ConsolePerson>& person : consoles) {
        SCOPED_TRACE(person ? "someone at the console" : "nobody at the console");
        console.person = person;
        // No time passes between the two accounts, so a wait shared by both would refuse the
        // second.
        for (const std::uint32_t uid : {0u, kAdministrator}) {
            SCOPED_TRACE(uid);
            const int before = runs.started;
            const DataAnswer answer = run(uid);
            ASSERT_TRUE(answer.bytes.has_value())
                << answer.sentence.value_or(QString()).toStdString();
            EXPECT_EQ(runs.started, before + 1);
            EXPECT_EQ(surveyor->survey(uid).bytes, answer.bytes);
        }
        // Each account is spaced on its own.
        pass(1h);
    }
}

TEST_F(SurveyorTest, ARequestDuringACollectionJoinsIt)
{
    console.person = ConsolePerson{1000, u"ann"_s};
    make();
    surveyor->start();
    ASSERT_TRUE(surveyor->running());
    // Started, not finished: the clock stands still until pass(), so waiting here would never end.
    auto request = olvane::test::start(surveyor->runSurvey(1000, clock.wallNow()));
    auto another = olvane::test::start(surveyor->surveyNow());
    pass(10s);
    ASSERT_TRUE(runEventsUntil([&] { return request.done() && another.done(); }));
    // start(), the request and surveyNow() share one collection, and its survey is handed on once,
    // not once per caller.
    EXPECT_EQ(runs.started, 1);
    EXPECT_EQ(handed.size(), 1u);
    const DataAnswer answer = **request.result;
    ASSERT_TRUE(answer.bytes.has_value());
    EXPECT_EQ(ManagementSurvey::decode(*answer.bytes).value(), *surveyor->last());
}

TEST_F(SurveyorTest, AHungCollectionIsGivenUpAndTheNextRequestStartsAfresh)
{
    console.person = ConsolePerson{1000, u"ann"_s};
    runs.takes = 10h;
    olvane::test::LogCapture logs;
    make();
    surveyor->start();
    // Joins the collection that hangs, so giving that up has to release this request too.
    auto request = olvane::test::start(surveyor->runSurvey(1000, clock.wallNow()));
    pass(std::chrono::seconds(ManagementSurveyor::kCollectionLimitSeconds - 1));
    EXPECT_TRUE(surveyor->running());
    pass(1s);
    ASSERT_TRUE(runEventsUntil([&] { return request.done(); }));
    EXPECT_FALSE(surveyor->running());
    // Neither data nor a sentence: the request was allowed but brought nothing.
    EXPECT_EQ(**request.result, DataAnswer{});
    EXPECT_FALSE(surveyor->last().has_value());
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(logs.messages(u"survey"_s).contains(u"survey: gave up after 300 s"_s));

    runs.takes = 10s;
    pass(60s);
    auto again = olvane::test::start(surveyor->runSurvey(1000, clock.wallNow()));
    // Counted before more time passes: the given-up collection no longer holds requests back.
    EXPECT_EQ(runs.started, 2);
    pass(10s);
    ASSERT_TRUE(runEventsUntil([&] { return again.done(); }));
    EXPECT_TRUE((*again.result)->bytes.has_value());
}

} // namespace
} // namespace olvane::agent
