// Tests of observation results from real script runs, pruning, reply mapping and the queue file.
#include "agent/compliance/Observations.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// A whole second, because the queue file stores times without fractions. A time with milliseconds
// wouldn't compare equal after being saved and loaded.
const QDateTime kNow(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
// Lends only its rule id and fact to the results; the scripts that run are the ones passed to
// resultOf.
const LiveOSCheck kCheck{u"rule_a"_s, u"fact_a"_s, u"true"_s, {}};

// Runs a real script and waits for it in a local event loop. The timeout goes to the runner, which
// enforces it, and again to make(), which names it in the error text.
ObservationResult resultOf(const QString& script, double timeout, const QString& folder)
{
    ScriptRunnerSettings settings;
    settings.killGrace = std::chrono::milliseconds(200);
    const ScriptRun run = QCoro::waitFor(ScriptRunner::run(script, folder, timeout, settings));
    return ObservationResult::make(kCheck, run, kNow, timeout);
}

TEST(ObservationResult, BuildsResultsFromRealRuns)
{
    test::TempDir dir;
    const QString folder = dir.file(u"checks"_s);
    // A timeout drops the output already printed and the exit code, leaving only the error. A
    // signal from elsewhere is an ordinary result: 128 + 15 for TERM gives 143. In the last case
    // cat would wait until the limit if the script had an open input, so exit 0 shows that there
    // was none.
    const struct
    {
        const char* name;
        QString script;
        double timeout;
        std::optional<QString> output;
        std::optional<int> exitCode;
        std::optional<QString> error;
    } cases[] = {
        {"passes", u"print pass"_s, 10, u"pass"_s, 0, std::nullopt},
        {"leading blanks stay", u"print '  pass'; print"_s, 10, u"  pass"_s, 0, std::nullopt},
        {"fails with stderr", u"print -u2 'bad thing'; exit 3"_s, 10, u""_s, 3, u"bad thing"_s},
        {"white stderr gives no error", u"print -u2 '   '; exit 1"_s, 10, u""_s, 1, std::nullopt},
        {"killed from outside", u"kill -TERM $$"_s, 10, u""_s, 143, std::nullopt},
        {"times out", u"print early; sleep 30"_s, 0.4, std::nullopt, std::nullopt,
         u"timed out after 0s"_s},
        {"ignores SIGTERM", u"trap '' TERM; print early; sleep 30"_s, 0.4, std::nullopt,
         std::nullopt, u"timed out after 0s"_s},
        {"starts with only PATH and no input", u"tr '\\0' ' ' < /proc/$$/environ; cat"_s, 10,
         u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_s, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ObservationResult result = resultOf(c.script, c.timeout, folder);
        EXPECT_EQ(result.rule_id, u"rule_a"_s);
        EXPECT_EQ(result.fact, u"fact_a"_s);
        EXPECT_EQ(result.observed_at, kNow);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.exit_code, c.exitCode);
        EXPECT_EQ(result.error, c.error);
    }
    // The folder is the runner's own and holds nothing of the runs afterwards.
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(ObservationResult, CutsOutputsByScalarsAndKeepsTheCapOfTheRunner)
{
    test::TempDir dir;
    const QString folder = dir.file(u"checks"_s);
    // A million bytes: the runner keeps its first 262,144, the result its first 8,000 scalars.
    const ObservationResult talkative =
        resultOf(u"repeat 1000000 printf x; print -u2 -r -- \"${(l:3000::e:)}\""_s, 30, folder);
    // The script finished normally, so dropping the extra output neither blocked nor killed it.
    EXPECT_EQ(talkative.exit_code, 0);
    EXPECT_EQ(talkative.output, QString(8000, u'x'));
    // Error text has a smaller cap: of the 3,000 characters written, 1,000 remain.
    EXPECT_EQ(talkative.error, QString(1000, u'e'));

    ScriptRun emoji;
    emoji.exitCode = 0;
    const QString smile = QString::fromUcs4(U"\U0001F600");
    // Each smile is one scalar but two UTF-16 units, so a cut at 8,000 units would keep only half
    // of them. The length 2 is given because the NUL would otherwise end the literal; both
    // trailing bytes must be gone from the result.
    emoji.stdout = smile.repeated(8000).toUtf8() + QByteArray("\0\n", 2);
    const auto whole = ObservationResult::make(kCheck, emoji, kNow, 60);
    EXPECT_EQ(whole.output, smile.repeated(8000));

    ScriptRun launch;
    // Nothing ran, so there is neither output nor exit code, and the launch error becomes the
    // result's error without its line end.
    launch.launchError = u"couldn't start /bin/zsh (error 2)\n"_s;
    const auto failed = ObservationResult::make(kCheck, launch, kNow, 60);
    EXPECT_EQ(failed.error, u"couldn't start /bin/zsh (error 2)"_s);
    EXPECT_FALSE(failed.output);
    EXPECT_FALSE(failed.exit_code);

    ScriptRun late;
    late.timedOut = true;
    late.stdout = "partial";
    EXPECT_EQ(ObservationResult::make(kCheck, late, kNow, 60).error, u"timed out after 60s"_s);
}

// Makes results r0, r1 and so on, all observed at the batch's own time, so a test can tell from a
// rule id where a split fell.
ObservationBatch batchOf(int results, const QDateTime& at, const QString& version = u"3.2"_s)
{
    ObservationBatch batch{version, version, at, {}};
    for (int i = 0; i < results; ++i) {
        batch.results.push_back(
            {u"r"_s + QString::number(i), u"f"_s, u"out"_s, 0, std::nullopt, at});
    }
    return batch;
}

TEST(ObservationQueue, PrunesByAgeSplitsAndBounds)
{
    ObservationQueue queue;
    queue.batches.push_back(batchOf(2, kNow.addDays(-8)));
    // The limits are tested to the second: an age of exactly 604,800 s, seven days, stays and
    // 604,801 s goes. A time 60 s ahead of now stays as well.
    ObservationBatch mixed = batchOf(1, kNow.addSecs(-604800));
    mixed.results.push_back(batchOf(1, kNow.addSecs(-604801)).results.front());
    mixed.results.push_back(batchOf(1, kNow.addSecs(60)).results.front());
    queue.batches.push_back(mixed);
    queue.batches.push_back(batchOf(1234, kNow));
    queue.prune(kNow);
    // The eight-day-old batch is gone, the mixed one keeps two results, and 1,234 results split
    // into 500, 500 and 234, which makes four batches.
    ASSERT_EQ(queue.batches.size(), 4u);
    EXPECT_EQ(queue.batches[0].results.size(), 2u);
    EXPECT_EQ(queue.batches[0].results[1].observed_at, kNow.addSecs(60));
    EXPECT_EQ(queue.batches[1].results.size(), 500u);
    EXPECT_EQ(queue.batches[2].results.size(), 500u);
    EXPECT_EQ(queue.batches[3].results.size(), 234u);
    EXPECT_EQ(queue.batches[3].results.front().rule_id, u"r1000"_s);
    // The pieces of a split batch keep the original observation time.
    EXPECT_EQ(queue.batches[3].observed_at, kNow);

    ObservationQueue many;
    // One more than the queue holds. The oldest is dropped, so the front becomes the batch from
    // one second after kNow.
    for (int i = 0; i < 61; ++i) {
        many.batches.push_back(batchOf(1, kNow.addSecs(i)));
    }
    many.prune(kNow);
    ASSERT_EQ(many.batches.size(), 60u);
    EXPECT_EQ(many.batches.front().observed_at, kNow.addSecs(1));
}

TEST(ObservationOutcome, MapsReplies)
{
    // The flag on a failed outcome says whether a resend soon makes sense: true for 408, 429 and
    // 503, false for 400 and 302. A success whose body can't be read still counts as accepted, so
    // stored results aren't sent twice.
    const struct
    {
        const char* name;
        int status;
        QByteArray body;
        ObservationOutcome expected;
    } cases[] = {
        {"accepted", 200,
         R"({"accepted":2,"ignored":[{"rule_id":"a","fact":"f","reason":"unknown"}],"catalogue_version":"3.10"})",
         ObservationOutcome::accepted({2, {{u"a"_s, u"f"_s, u"unknown"_s}}, u"3.10"_s})},
        {"empty 204", 204, "", ObservationOutcome::acceptedWithoutCounts()},
        {"unreadable 201", 201, "{\"accepted\":1}", ObservationOutcome::acceptedWithoutCounts()},
        {"revoked", 401, "x", ObservationOutcome::revoked()},
        {"area off", 404, "x", ObservationOutcome::areaOff()},
        {"no asset", 409, "x", ObservationOutcome::noAsset()},
        {"malformed", 422, "bad batch", ObservationOutcome::rejected(u"bad batch"_s)},
        {"busy", 503, "busy", ObservationOutcome::failed(u"HTTP 503: busy"_s, true)},
        {"timeout", 408, "", ObservationOutcome::failed(u"HTTP 408: "_s, true)},
        {"too many", 429, "", ObservationOutcome::failed(u"HTTP 429: "_s, true)},
        {"bad request", 400, "no", ObservationOutcome::failed(u"HTTP 400: no"_s, false)},
        {"redirect", 302, "", ObservationOutcome::failed(u"HTTP 302: "_s, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObservationOutcome::fromReply(c.status, c.body), c.expected);
    }
    // A character cut at the 2,000-byte boundary ends as U+FFFD.
    const QByteArray body = QByteArray(1999, 'a') + QString(u"é"_s).toUtf8();
    // The letter é takes two bytes in UTF-8. After 1,999 letters only its first byte fits within
    // 2,000, and that byte alone decodes to the replacement character.
    const auto cut = ObservationOutcome::fromReply(500, body);
    EXPECT_EQ(cut.text, u"HTTP 500: "_s + QString(1999, u'a') + QChar(0xFFFD));
}

TEST(ObservationQueueFile, WritesSortedJsonWith0600AndReadsItBack)
{
    test::TempDir dir;
    const QString state = dir.file(u"state/olvane"_s);
    ObservationQueueFile file(state);
    ObservationQueue queue;
    // The slash shows that the encoder writes it plain, without a backslash.
    queue.batches.push_back(batchOf(1, kNow, u"1/2"_s));
    // Empty optionals are left out of the JSON instead of being written as null; the expected text
    // has neither exit_code nor error.
    queue.batches.front().results.front().exit_code = std::nullopt;
    const auto body = encodeObservationBatch(queue.batches.front());
    ASSERT_TRUE(body);
    EXPECT_EQ(*body,
              QByteArray(R"({"catalogue_version":"1/2","observed_at":"2025-03-01T09:30:00Z",)"
                         R"("pack_version":"1/2","results":[{"fact":"f","observed_at":)"
                         R"("2025-03-01T09:30:00Z","output":"out","rule_id":"r0"}]})"));

    ::umask(0);
    // With the umask at 0 nothing is masked away, so the strict modes checked below must come from
    // save() itself.
    file.save(queue);
    ::umask(022);
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(file.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(file.load(kNow), queue);
    // Loading prunes against the time given.
    EXPECT_EQ(file.load(kNow.addDays(8)), ObservationQueue{});

    file.save({});
    EXPECT_FALSE(QFile::exists(file.path()));

    // The second text is valid JSON, but its time has a fraction of a second, which the decoder
    // refuses. One such field makes the whole file unreadable.
    for (const QByteArray& bad :
         {QByteArray("not json"),
          QByteArray(R"({"batches":[{"pack_version":"1","catalogue_version":"1",)"
                     R"("observed_at":"2025-03-01T09:30:00.500Z","results":[]}]})")}) {
        QFile raw(file.path());
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
        raw.write(bad);
        raw.close();
        EXPECT_EQ(file.load(kNow), ObservationQueue{});
        // Moved aside, so the next save cannot overwrite what it held.
        EXPECT_FALSE(QFile::exists(file.path()));
        file.save(queue);
        QFile aside(file.path() + u".unreadable"_s);
        // The second round uses the same name, so the newer unreadable file must replace the one
        // set aside before.
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bad);
    }
}

TEST(ObservationQueueFile, SurvivesAKillDuringAWrite)
{
    test::TempDir dir;
    ObservationQueueFile file(dir.path());
    ObservationQueue small;
    small.batches.push_back(batchOf(1, kNow));
    // 10,000 results against one in the small queue. The long write makes it likelier that the
    // kill lands in the middle, and the sizes stay within what prune keeps, so a loaded queue can
    // equal the saved one.
    ObservationQueue large;
    for (int i = 0; i < 20; ++i) {
        large.batches.push_back(batchOf(500, kNow));
    }
    file.save(small);
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it can't return into the test framework and run
            // the remaining tests a second time.
            for (;;) {
                file.save(large);
                file.save(small);
            }
        }
        ::usleep(20'000 + round * 7'000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been reaped by now, so nothing writes during the load. A half-written file
        // would load as an empty queue and match neither side below.
        const ObservationQueue loaded = file.load(kNow);
        EXPECT_TRUE(loaded == small || loaded == large) << "round " << round;
    }
}

} // namespace
} // namespace olvane::agent
