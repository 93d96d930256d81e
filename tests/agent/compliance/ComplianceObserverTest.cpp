// Tests of the compliance observer: its timers in virtual time, the queue's sending and resend,
// trigger files through the folder watch, and re-check requests.
#include "agent/compliance/ComplianceObserver.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

// Stands in for the server side of the observer. A test steers it through enrolled and compliance,
// lines up replies in outcomes, and reads back what arrived in sent and checkIns. The observer
// works on this object itself rather than a copy, so a test can change the fields between two
// steps and the next look sees the change.
class FakeReporter final : public ObservationSending
{
public:
    bool enrolled = true;
    // Three states matter: true lets checks run, false is the switch turned off, and an empty
    // value makes the observer log that the company has no active framework.
    std::optional<bool> compliance = true;
    std::vector<double> checkIns;
    std::vector<ObservationBatch> sent;
    // Replies are used up front first, one per send. Once the list is empty each send is accepted,
    // so a test only lists the replies it cares about.
    std::deque<ObservationOutcome> outcomes;

    bool hasDeviceCredential() const override { return enrolled; }
    std::optional<bool> complianceActive() const override { return compliance; }
    void scheduleCheckIn(double after) override { checkIns.push_back(after); }
    QCoro::Task<ObservationOutcome> sendObservations(QByteArray body) override
    {
        // The body is one encoded batch, not a queue. Wrapping it in a batches array lets the
        // queue's own decoder read it, so every send also checks that the encoded form can be
        // decoded.
        const auto queue = decodeObservationQueue("{\"batches\":[" + body + "]}");
        EXPECT_TRUE(queue.ok());
        if (queue) {
            sent.push_back(queue->batches.front());
        }
        // The default reply counts one accepted result whatever was sent, and names 3.2, the same
        // version catalogueWith writes, so the catalogue counts as current.
        ObservationOutcome outcome = ObservationOutcome::accepted({1, {}, u"3.2"_s});
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        co_return outcome;
    }
};

/// Real scripts, run to their end on the spot so virtual time stays in step; "#virtual N" stands
/// for a script that takes N seconds of virtual time.
QCoro::Task<ScriptRun> runTestScript(test::FakeClock* clock, QString script, QString folder,
                                     double timeout)
{
    if (script.startsWith(u"#virtual "_s)) {
        // "#virtual " is nine characters, so "#virtual 100" gives 100. The coroutine stays
        // suspended here until the test moves the fake clock that far, which is how a test holds a
        // run open while it acts on the observer.
        co_await clock->sleep(seconds(script.mid(9).toInt()));
        ScriptRun run;
        run.stdout = "slow";
        run.exitCode = 0;
        co_return run;
    }
    ScriptRunnerSettings settings;
    // This grace passes in real time. Keeping it at 100 ms stops a script that ignores TERM from
    // slowing the tests down.
    settings.killGrace = std::chrono::milliseconds(100);
    // Blocks until the script has ended, so the fake clock doesn't move and the log reports such
    // runs as taking 0s.
    co_return ScriptRunner::runSynchronously(script, folder, timeout, settings);
}

// Builds catalogue JSON in which {"a_pass", "print pass"} becomes a zsh check with the evidence
// fact a_pass_fact. Ids and scripts are pasted in without JSON escaping, so a double quote or
// backslash in either would break the document.
QByteArray catalogueWith(const std::vector<std::pair<QString, QString>>& rules)
{
    // The bash rule comes first in every catalogue. It gives the observer something to skip, and
    // it lets each added rule start with a comma, so an empty list still makes valid JSON with
    // nothing to run.
    QByteArray text = R"({"catalogue_version":"3.2","rules":{"skipped_rule":{"checks":{"linux":)"
                      R"({"interpreter":"bash","shell":"true"}}})";
    for (const auto& [id, shell] : rules) {
        text += ",\"" + id.toUtf8() + R"(":{"checks":{"linux":{"interpreter":"zsh","shell":")" +
                shell.toUtf8() + R"("}},"evidence":[{"source":"mca","fact":")" + id.toUtf8() +
                R"(_fact"}]})";
    }
    return text + "}}";
}

// One check that passes, one that fails with a message on stderr, and one more that passes, so a
// single run covers both kinds of result and their order.
const QByteArray kCatalogue = catalogueWith({{u"a_pass"_s, u"print pass"_s},
                                             {u"b_fail"_s, u"print -u2 nope; exit 1"_s},
                                             {u"c_other"_s, u"print other"_s}});

// Holds one observer and what it depends on. The settings point at clock and capture this, so
// observer is declared last: members are destroyed in reverse order, and the observer goes before
// anything it still refers to.
class ComplianceObserverTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    test::FakeClock clock;
    FakeReporter reporter;
    test::LogCapture logs;
    // The user id signed in at the computer, or empty for nobody. The observer asks through a
    // lambda, so a change here takes effect without a new make().
    std::optional<uid_t> console = 501;
    // Copied into the settings by make(), so a test must set it before startObserver(). For real
    // scripts these are real seconds.
    double checkTimeout = 30;
    // The bytes whose hash make() pins. They are kept apart from the file on disk so that a test
    // can make the two differ.
    QByteArray pinnedBytes = kCatalogue;
    std::unique_ptr<ComplianceObserver> observer;

    QString state() const { return dir.file(u"state"_s); }
    QString recheck() const { return state() + u"/recheck"_s; }
    QString queueFile() const { return state() + u"/compliance-observations.json"_s; }
    QString cataloguePath() const
    {
        return dir.file(u"Olvane.app/Contents/Resources/catalogue.json"_s);
    }

    // With pin set, the next make() expects exactly these bytes. With pin false only the file
    // changes, which is how a test plays a catalogue altered after the observer was built. An
    // observer that already exists keeps its old pin either way.
    void writeCatalogue(const QByteArray& bytes, bool pin = true)
    {
        QDir().mkpath(dir.file(u"Olvane.app/Contents/Resources"_s));
        QFile file(cataloguePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        if (pin) {
            pinnedBytes = bytes;
        }
    }

    // Builds the observer without starting it, so a test can prepare folders or call single
    // methods first. A catalogue the test has already written is kept; otherwise the default one
    // is put in place.
    void make()
    {
        if (!QFile::exists(cataloguePath())) {
            writeCatalogue(pinnedBytes);
        }
        ComplianceObserverSettings settings;
        settings.stateFolder = state();
        settings.appBundle = dir.file(u"Olvane.app"_s);
        // Hashes pinnedBytes, not the file, so a catalogue written with pin false doesn't match.
        settings.pinnedSHA256 = sha256Hex(pinnedBytes);
        settings.clock = &clock;
        settings.consoleUserID = [this] { return console; };
        settings.osMajorVersion = 12;
        settings.runScript = [this](QString script, QString folder, double timeout) {
            return runTestScript(&clock, std::move(script), std::move(folder), timeout);
        };
        settings.checkTimeoutSeconds = checkTimeout;
        // Trigger files count only when they belong to this user. The files the tests create
        // belong to the user running them, so they pass.
        settings.triggerOwner = ::getuid();
        observer = std::make_unique<ComplianceObserver>(reporter, std::move(settings));
    }

    // Starts the observer and lets its pending work finish, so its timers count from the present
    // virtual time before a test calls advance().
    void startObserver()
    {
        make();
        observer->start();
        test::settle();
    }

    // Moves virtual time, then lets the woken coroutines run. Without the settle an expectation
    // right after it could look before a run had sent its batch.
    void advance(double s)
    {
        // Qualified because plain seconds here means std::chrono::seconds, which holds whole
        // numbers and won't take a double.
        clock.advance(olvane::seconds(s));
        test::settle();
    }

    // Compares whole messages, so an expected text must match to the last character; a message
    // that merely contains it isn't counted.
    int count(const QString& message) const
    {
        const QStringList all = logs.messages();
        return int(std::count(all.cbegin(), all.cend(), message));
    }

    // Asks for a re-check the way an outside process would: the file's name is the rule id and its
    // content stays empty. The folder must exist already, either from start() or made by the test.
    void trigger(const QString& name)
    {
        QFile file(recheck() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QStringList triggers() const
    {
        return QDir(recheck()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(ComplianceObserverTest, RunsThirtySecondsAfterStartThenOnceADay)
{
    startObserver();
    advance(29);
    EXPECT_TRUE(reporter.sent.empty());
    advance(1);
    ASSERT_EQ(reporter.sent.size(), 1u);
    const ObservationBatch& batch = reporter.sent.front();
    EXPECT_EQ(batch.catalogue_version, u"3.2"_s);
    EXPECT_EQ(batch.pack_version, u"3.2"_s);
    // The catalogue holds four rules, but the bash one is skipped and only logged, so three
    // results arrive.
    ASSERT_EQ(batch.results.size(), 3u);
    EXPECT_EQ(batch.results[0].rule_id, u"a_pass"_s);
    EXPECT_EQ(batch.results[0].fact, u"a_pass_fact"_s);
    EXPECT_EQ(batch.results[0].output, u"pass"_s);
    // A failing check is still an observation: its exit code and stderr text are reported like any
    // other result.
    EXPECT_EQ(batch.results[1].exit_code, 1);
    EXPECT_EQ(batch.results[1].error, u"nope"_s);
    EXPECT_EQ(batch.results[2].rule_id, u"c_other"_s);
    EXPECT_TRUE(observer->queue().batches.empty());
    // An empty queue has no file on disk, so the missing file shows that the accepted batch was
    // cleared there too.
    EXPECT_FALSE(QFile::exists(queueFile()));
    EXPECT_EQ(count(u"skipping skipped_rule: interpreter bash isn't zsh"_s), 1);
    EXPECT_EQ(count(u"ran 3 compliance checks (catalogue 3.2) in 0s"_s), 1);
    // Three results were sent, but the count comes from the reply, and the fake's default reply
    // says one.
    EXPECT_EQ(count(u"observations sent: 1 accepted, 0 ignored"_s), 1);

    // The look at 86,400 s comes 86,370 s after the run started: too early.
    advance(86400 - 30);
    EXPECT_EQ(reporter.sent.size(), 1u);
    // The next hourly look comes at 90,000 s, which is 89,970 s after the first run began. That is
    // more than a day, so the checks run again.
    advance(3600);
    EXPECT_EQ(reporter.sent.size(), 2u);
}

TEST_F(ComplianceObserverTest, TheSentLineCountsWhatThePlatformsAnswerMeans)
{
    // The run sends three observations; a success without counts stored them all.
    const struct
    {
        const char* name;
        int status;
        QByteArray body;
        const char* logged;
    } cases[] = {
        {"204", 204, {}, "observations sent: 3 accepted, 0 ignored"},
        {"200 without the reply's fields", 200, "{}", "observations sent: 3 accepted, 0 ignored"},
        {"200 with counts", 200,
         R"({"accepted":2,"ignored":[{"rule_id":"c_other","fact":"f","reason":"r"}],)"
         R"("catalogue_version":"3.2"})",
         "observations sent: 2 accepted, 1 ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log, the sent batches and the state folder are
        // cleared before each; otherwise the exact counts below would include earlier cases.
        logs.sink().clear();
        reporter.sent.clear();
        // Built from a raw status and body, so the case covers the mapping of the reply as well as
        // the line logged for it.
        reporter.outcomes = {ObservationOutcome::fromReply(c.status, c.body)};
        // The old observer goes first, so nothing is still using the state folder when it is
        // deleted.
        observer.reset();
        ASSERT_TRUE(QDir(state()).removeRecursively());
        startObserver();
        advance(30);
        ASSERT_EQ(reporter.sent.size(), 1u);
        ASSERT_EQ(reporter.sent.front().results.size(), 3u);
        EXPECT_EQ(count(QString::fromUtf8(c.logged)), 1)
            << logs.messages().join(u'\n').toStdString();
        EXPECT_TRUE(observer->queue().batches.empty());
    }
}

TEST_F(ComplianceObserverTest, ReportsAScriptThatRunsPastItsLimit)
{
    // The script ignores TERM and would sleep for 20 s, so only a forced kill can end it near its
    // limit.
    writeCatalogue(catalogueWith({{u"slow"_s, u"trap '' TERM; sleep 20"_s}}));
    checkTimeout = 0.3;
    startObserver();
    advance(30);
    ASSERT_EQ(reporter.sent.size(), 1u);
    // The limit of 0.3 s is printed in whole seconds, hence 0s.
    EXPECT_EQ(reporter.sent[0].results.front().error, u"timed out after 0s"_s);
    EXPECT_EQ(count(u"check slow timed out"_s), 1);

    trigger(u"slow"_s);
    // Triggers are noticed through the operating system's folder watch, which runs in real time.
    // The test must therefore run the event loop here; advancing the fake clock wouldn't bring the
    // event.
    ASSERT_TRUE(test::runEventsUntil([&] { return reporter.sent.size() == 2; }));
    EXPECT_EQ(count(u"re-checked slow (exit none)"_s), 1);
}

TEST_F(ComplianceObserverTest, RefusesToRunWhenNotEnrolledOrSwitchedOff)
{
    reporter.enrolled = false;
    startObserver();
    advance(30);
    advance(3600);
    // One line from the look at 30 s and one from the hourly look at 3,600 s. Being refused
    // doesn't stop the timer, so enrollment is noticed later without a restart.
    EXPECT_EQ(count(u"compliance checks: not enrolled yet; waiting"_s), 2);
    reporter.enrolled = true;
    reporter.compliance.reset();
    advance(3600);
    EXPECT_EQ(count(u"compliance checks: the company has no active framework; not running"_s), 1);
    EXPECT_TRUE(reporter.sent.empty());
    EXPECT_FALSE(QDir(state() + u"/checks"_s).exists());
    // Accepts either answer, but a request that was taken must also have scheduled a check-in.
    EXPECT_FALSE(observer->checkInAndRunChecks(clock.wallNow()) && reporter.checkIns.empty());
}

TEST_F(ComplianceObserverTest, PrunesAndResendsTheQueueInVirtualTime)
{
    // With no runnable checks the daily run adds no batch of its own, so only the stored ones are
    // sent.
    writeCatalogue(catalogueWith({}));
    const QDateTime now = clock.wallNow();
    ObservationQueue stored;
    for (int i = 0; i < 4; ++i) {
        // The first batch is 10 s short of seven days old. It would survive a prune at start, but
        // 30 s later it is 20 s over the limit. The others are one to three seconds old.
        const QDateTime at = i == 0 ? now.addSecs(-604800 + 10) : now.addSecs(-i);
        stored.batches.push_back(
            {u"3.2"_s, u"3.2"_s, at, {{u"r"_s + QString::number(i), u"f"_s, u""_s, 0, {}, at}}});
    }
    // Written before the observer starts, as if an earlier process had left it behind.
    ObservationQueueFile(state()).save(stored);
    // One reply each for r1, r2 and r3, in that order. Each text holds the word secret so that the
    // log can be searched for it below. Version 3.10 is newer than 3.2 only when the parts are
    // compared as numbers; as plain text it would sort first.
    reporter.outcomes = {
        ObservationOutcome::rejected(u"secret body"_s),
        ObservationOutcome::accepted({1, {{u"r2"_s, u"f"_s, u"secret reason"_s}}, u"3.10"_s}),
        ObservationOutcome::failed(u"HTTP 503: secret body"_s, true)};
    startObserver();
    advance(30);
    // The oldest batch aged past seven days before the first send; a refused batch is dropped
    // like an accepted one.
    ASSERT_EQ(reporter.sent.size(), 3u);
    EXPECT_EQ(reporter.sent[0].results.front().rule_id, u"r1"_s);
    EXPECT_EQ(reporter.sent[1].results.front().rule_id, u"r2"_s);
    EXPECT_EQ(reporter.sent[2].results.front().rule_id, u"r3"_s);
    EXPECT_EQ(count(u"ran 0 compliance checks (catalogue 3.2) in 0s"_s), 1);
    // Reply texts from the server stay private.
    EXPECT_EQ(count(u"observations refused as malformed (422), dropped: <private>"_s), 1);
    EXPECT_EQ(count(u"ignored r2 (f): <private>"_s), 1);
    EXPECT_EQ(count(u"a newer check set exists (platform 3.10, this app 3.2); update the app"_s),
              1);
    EXPECT_EQ(count(u"observations not sent: <private>; will try again within the hour"_s), 1);
    for (const QString& message : logs.messages()) {
        EXPECT_FALSE(message.contains(u"secret"_s)) << message.toStdString();
    }
    EXPECT_TRUE(observer->retryQueueSoon());
    // Only r3 is left on disk, since its failure was marked as worth another try.
    EXPECT_EQ(ObservationQueueFile(state()).load(clock.wallNow()).batches.size(), 1u);

    // Brings the clock to 3,600 s, the hourly look. The listed replies are used up, so this send
    // is accepted and the queue file goes away.
    advance(3600 - 30);
    ASSERT_EQ(reporter.sent.size(), 4u);
    EXPECT_EQ(reporter.sent[3].results.front().rule_id, u"r3"_s);
    EXPECT_FALSE(QFile::exists(queueFile()));
    EXPECT_FALSE(observer->retryQueueSoon());
}

TEST_F(ComplianceObserverTest, StopsSendingWithoutResendOnReplies)
{
    const struct
    {
        const char* name;
        ObservationOutcome outcome;
        const char* logged;
    } cases[] = {
        {"no asset", ObservationOutcome::noAsset(),
         "observations: this device has no managed asset yet (409); trying again at the next "
         "daily run"},
        {"not transient", ObservationOutcome::failed(u"HTTP 400: x"_s, false),
         "observations not sent: <private>; will try again at the next daily run"},
        {"revoked", ObservationOutcome::revoked(),
         "observations: device credential revoked (401); waiting for re-enrollment"},
    };
    // Each case has its own clock, reporter, folder and observer, because a batch stays queued at
    // the end and would otherwise be sent in the next case. Only the log is shared, which works
    // because the expected lines all differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock localClock;
        FakeReporter local;
        local.outcomes = {c.outcome};
        test::TempDir localDir;
        QDir().mkpath(localDir.file(u"Olvane.app/Contents/Resources"_s));
        QFile file(localDir.file(u"Olvane.app/Contents/Resources/catalogue.json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kCatalogue);
        // The file object lives to the end of the case, so it must be closed here for the bytes to
        // be on disk when the observer reads them.
        file.close();
        ComplianceObserverSettings settings;
        settings.stateFolder = localDir.file(u"state"_s);
        settings.appBundle = localDir.file(u"Olvane.app"_s);
        settings.pinnedSHA256 = sha256Hex(kCatalogue);
        settings.clock = &localClock;
        settings.runScript = [&localClock](QString s, QString f, double t) {
            return runTestScript(&localClock, std::move(s), std::move(f), t);
        };
        ComplianceObserver local_observer(local, std::move(settings));
        local_observer.start();
        localClock.advance(olvane::seconds(30));
        test::settle();
        // Passes the hourly look that would resend after a transient failure. After these replies
        // it must not: one send in total, with the batch still queued.
        localClock.advance(olvane::seconds(3600));
        test::settle();
        EXPECT_EQ(local.sent.size(), 1u);
        EXPECT_EQ(local_observer.queue().batches.size(), 1u);
        EXPECT_FALSE(local_observer.retryQueueSoon());
        EXPECT_EQ(count(QString::fromUtf8(c.logged)), 1);
    }
}

TEST_F(ComplianceObserverTest, SwitchingOffDuringARunDropsItsBatch)
{
    writeCatalogue(catalogueWith({{u"slow"_s, u"#virtual 100"_s}}));
    startObserver();
    advance(30);
    ASSERT_TRUE(observer->isRunning());
    reporter.compliance = false;
    // The run is suspended inside its script at this point. The switch can't undo it, so the
    // observer has to discard the batch when the script ends.
    observer->applyComplianceSwitch(false);
    // Lets the script finish after the switch went off, the moment at which a late result could
    // wrongly be queued or sent.
    advance(100);
    EXPECT_FALSE(observer->isRunning());
    EXPECT_TRUE(reporter.sent.empty());
    EXPECT_TRUE(observer->queue().batches.empty());
    EXPECT_FALSE(QFile::exists(queueFile()));
    EXPECT_EQ(count(u"compliance off: queued results dropped"_s), 1);

    // Switching on runs at once, whatever the last run was.
    reporter.compliance = true;
    observer->applyComplianceSwitch(true);
    test::settle();
    EXPECT_TRUE(observer->isRunning());
    advance(100);
    EXPECT_EQ(reporter.sent.size(), 1u);
}

TEST_F(ComplianceObserverTest, ARunAskedForDuringARunFollowsOnce)
{
    writeCatalogue(catalogueWith({{u"slow"_s, u"#virtual 100"_s}}));
    startObserver();
    advance(30);
    ASSERT_TRUE(observer->isRunning());
    // Both requests arrive while the first run is held open. They merge into a single follow-up
    // that starts when that run ends, so two batches are sent in all, not three.
    test::start(observer->runChecks());
    test::start(observer->runChecks());
    advance(100);
    EXPECT_EQ(reporter.sent.size(), 1u);
    EXPECT_TRUE(observer->isRunning());
    advance(100);
    EXPECT_EQ(reporter.sent.size(), 2u);
    // Long enough for ten more runs of 100 s, yet short of the next hourly look, so a second
    // follow-up would show here.
    advance(1000);
    EXPECT_EQ(reporter.sent.size(), 2u);
}

TEST_F(ComplianceObserverTest, RunsNothingFromACatalogueThatIsNotThePinnedOne)
{
    const QString marker = dir.file(u"ran"_s);
    const QByteArray good = catalogueWith({{u"a_pass"_s, u"print pass"_s}});
    // This script would create the marker file, so a missing marker proves that it never ran.
    const QByteArray tampered = catalogueWith({{u"a_pass"_s, u"touch "_s + marker}});
    writeCatalogue(good);
    make();
    const auto first = observer->catalogue(true);
    ASSERT_TRUE(first);

    // A changed file is read again under the new identity and refused; the verified catalogue in
    // the cache is not served for it.
    writeCatalogue(tampered, false);
    EXPECT_EQ(observer->catalogue(true), std::nullopt);
    EXPECT_EQ(observer->catalogue(true), std::nullopt);
    test::start(observer->runChecks());
    test::settle();
    EXPECT_FALSE(QFile::exists(marker));
    // One line for each of the two direct reads and one for the run: a refusal is logged again on
    // every attempt.
    EXPECT_EQ(count(u"compliance checks not run: catalogue sha256 "_s + sha256Hex(tampered) +
                    u" doesn't match the pinned "_s + sha256Hex(good) + u"; running nothing"_s),
              3);
    EXPECT_TRUE(reporter.sent.empty());

    // Putting the pinned bytes back is enough for the same observer to accept the catalogue again.
    writeCatalogue(good, false);
    EXPECT_EQ(observer->catalogue(true), first);
}

TEST_F(ComplianceObserverTest, ReadsTheCatalogueOnlyFromAPlainFileOfBoundedSize)
{
    const QByteArray good = catalogueWith({{u"a_pass"_s, u"print pass"_s}});
    writeCatalogue(good);
    // Holds the very bytes that are pinned. When the link to it is refused, the reason must be the
    // link itself, not a wrong hash.
    const QString pinnedCopy = dir.file(u"copy.json"_s);
    QFile copy(pinnedCopy);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write(good) == good.size());
    copy.close();
    make();
    const QByteArray path = QFile::encodeName(cataloguePath());
    // Each case puts something other than a small plain file at the catalogue path. The FIFO has
    // no writer, so an ordinary blocking open for reading would hang the test instead of failing
    // it.
    const struct
    {
        const char* name;
        std::function<bool()> place;
        QString logged;
    } cases[] = {
        {"a link to the pinned bytes",
         [&] {
             return ::symlink(QFile::encodeName(pinnedCopy).constData(), path.constData()) == 0;
         },
         u"open: refusing a symbolic link"_s},
        {"a FIFO nobody writes to", [&] { return ::mkfifo(path.constData(), 0600) == 0; },
         u"not a regular file"_s},
        {"a file over 16 MiB",
         [&] {
             QFile big(cataloguePath());
             // 16 << 20 is 16,777,216, so the file is a single byte over the limit. Resizing sets
             // the length without writing the data.
             return big.open(QIODevice::WriteOnly) && big.resize((16LL << 20) + 1);
         },
         u"larger than 16777216 bytes"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(cataloguePath()));
        ASSERT_TRUE(c.place());
        EXPECT_EQ(observer->catalogue(false), std::nullopt);
        EXPECT_EQ(count(u"compliance checks not run: "_s + c.logged), 1);
    }
    ASSERT_TRUE(QFile::remove(cataloguePath()));
    // A good file after the three refusals is read normally, so no refusal sticks.
    writeCatalogue(good);
    EXPECT_TRUE(observer->catalogue(false));
}

TEST_F(ComplianceObserverTest, ConsumesTriggerFilesSeenByTheWatch)
{
    startObserver();
    ASSERT_TRUE(observer->isWatching());
    // The capital letters and the hyphen make this name invalid as a rule id.
    trigger(u"Bad-Name"_s);
    // The name is a real rule, but the entry is a link, so it must be removed without a re-check.
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(recheck() + u"/c_other"_s).constData()),
              0);
    // Giving a file to another user needs root, so this case is left out in ordinary runs. That is
    // why the count of removed triggers below is only a lower bound.
    if (::geteuid() == 0) {
        trigger(u"b_fail"_s);
        ASSERT_EQ(::chown(QFile::encodeName(recheck() + u"/b_fail"_s).constData(), 4242, 4242), 0);
    }
    trigger(u"a_pass"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return !reporter.sent.empty(); }));
    test::settle();
    ASSERT_EQ(reporter.sent.size(), 1u);
    ASSERT_EQ(reporter.sent[0].results.size(), 1u);
    EXPECT_EQ(reporter.sent[0].results[0].rule_id, u"a_pass"_s);
    EXPECT_EQ(count(u"re-checked a_pass (exit 0)"_s), 1);
    EXPECT_GE(count(u"removed a re-check trigger that isn't valid: <private>"_s), 2);
    EXPECT_EQ(triggers(), QStringList{});
    // A served re-check also asks for one check-in, without delay.
    EXPECT_EQ(reporter.checkIns, std::vector<double>{0});
}

TEST_F(ComplianceObserverTest, ServesATriggerWrittenDuringARunWhenTheRunEnds)
{
    writeCatalogue(catalogueWith({{u"a_pass"_s, u"print pass"_s}, {u"slow"_s, u"#virtual 100"_s}}));
    startObserver();
    advance(30);
    ASSERT_TRUE(observer->isRunning());
    trigger(u"a_pass"_s);
    // The watch sees it, but the pass waits for the run.
    test::runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    // The file must stay until its pass begins; removing it now would lose the request if the
    // process ended during the run.
    EXPECT_EQ(triggers(), QStringList{u"a_pass"_s});
    advance(100);
    ASSERT_EQ(reporter.sent.size(), 2u);
    // The run's own batch goes first with both rules. The re-check follows as a separate batch
    // with one result.
    EXPECT_EQ(reporter.sent[0].results.size(), 2u);
    ASSERT_EQ(reporter.sent[1].results.size(), 1u);
    EXPECT_EQ(reporter.sent[1].results[0].rule_id, u"a_pass"_s);
    EXPECT_EQ(triggers(), QStringList{});
}

TEST_F(ComplianceObserverTest, RunsAtMostTwentyTriggersAPassAndRetriesTheRest)
{
    std::vector<std::pair<QString, QString>> rules;
    for (int i = 0; i < 25; ++i) {
        // Two digits, r00 to r24, make name order the same as number order, so the first trigger
        // of the second pass is r20.
        rules.emplace_back(u"r%1"_s.arg(i, 2, 10, QChar(u'0')), u"print %1"_s.arg(i));
    }
    writeCatalogue(catalogueWith(rules));
    make();
    // The observer hasn't started, so the test makes the folder itself. The triggers then lie
    // there before the watch begins, and the first pass must find them by listing the folder.
    QDir().mkpath(recheck());
    for (const auto& [id, shell] : rules) {
        trigger(id);
    }
    observer->start();
    test::settle();
    // The first pass takes 20; the rest follow in the next pass, started by the pass's own
    // removals or by the retry.
    ASSERT_EQ(reporter.sent.size(), 2u);
    EXPECT_EQ(reporter.sent[0].results.size(), 20u);
    EXPECT_EQ(reporter.sent[1].results.size(), 5u);
    EXPECT_EQ(reporter.sent[1].results.front().rule_id, u"r20"_s);
    EXPECT_EQ(triggers(), QStringList{});

    // A control re-checked less than 10 s ago waits for the retry.
    trigger(u"r00"_s);
    test::start(observer->consumeTriggers());
    test::settle();
    EXPECT_EQ(triggers(), QStringList{u"r00"_s});
    // Virtual time hasn't moved since the first re-check of r00, so ten seconds completes the
    // spacing exactly and the retry serves the file.
    advance(10);
    EXPECT_EQ(triggers(), QStringList{});
    EXPECT_EQ(reporter.sent.size(), 3u);
}

TEST_F(ComplianceObserverTest, WatchesAgainAfterTheFolderWasDeleted)
{
    startObserver();
    ASSERT_TRUE(observer->isWatching());
    ASSERT_TRUE(QDir(recheck()).removeRecursively());
    ASSERT_TRUE(test::runEventsUntil([&] { return !observer->isWatching(); }));
    // A new folder under the old name isn't covered by the old watch. The hourly look has to
    // notice that and watch the new one.
    ASSERT_TRUE(QDir().mkdir(recheck()));
    advance(3600);
    ASSERT_TRUE(observer->isWatching());
    trigger(u"a_pass"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return !reporter.sent.empty(); }));

    // Deleted and left deleted: the next look creates it again.
    ASSERT_TRUE(QDir(recheck()).removeRecursively());
    ASSERT_TRUE(test::runEventsUntil([&] { return !observer->isWatching(); }));
    advance(3600);
    EXPECT_TRUE(observer->isWatching());
    struct stat info
    {};
    // lstat doesn't follow links, so this checks the entry itself. Only the owner may enter the
    // folder, since creating a file in it starts a check.
    ASSERT_EQ(::lstat(QFile::encodeName(recheck()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ComplianceObserverTest, AnswersReCheckRequests)
{
    startObserver();
    const QString notACheck = u"That isn't a check Olvane runs on this computer."_s;
    const QString onlyConsole =
        u"Only the person signed in at this computer can ask for a re-check."_s;
    // Requests carry their own time, so the test can move past the spacing between them without
    // moving the clock.
    const QDateTime t = clock.wallNow();
    // The user is checked before the id: a bad id from user 502 gets the answer about the console.
    // Malformed, unknown and skipped ids share one answer, so a caller can't tell which it was.
    const struct
    {
        const char* name;
        QString id;
        uid_t uid;
        std::optional<QString> answer;
    } refusals[] = {
        {"not the console user", u"Bad-Id"_s, 502, onlyConsole},
        {"too long", QString(129, u'a'), 501, notACheck},
        {"hyphen", u"a-pass"_s, 501, notACheck},
        {"capital", u"A_pass"_s, 501, notACheck},
        {"empty", u""_s, 501, notACheck},
        {"unknown", u"zz_rule"_s, 501, notACheck},
        {"skipped", u"skipped_rule"_s, 501, notACheck},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(observer->recheck(c.id, c.uid, t), c.answer);
    }
    // No answer text means the request was taken. The refusals above came from the same user at
    // the same time t, so a refused request doesn't count toward the spacing.
    EXPECT_EQ(observer->recheck(u"a_pass"_s, 501, t), std::nullopt);
    test::settle();
    EXPECT_EQ(reporter.sent.size(), 1u);
    // A flood from one user.
    EXPECT_EQ(observer->recheck(u"a_pass"_s, 501, t.addSecs(5)),
              u"This was checked a moment ago. Try again in a few seconds."_s);

    console.reset();
    EXPECT_EQ(observer->recheck(u"a_pass"_s, 501, t.addSecs(60)), onlyConsole);
    console = 501;
    reporter.compliance.reset();
    EXPECT_EQ(observer->recheck(u"a_pass"_s, 501, t.addSecs(60)),
              u"Compliance checks aren't switched on for this computer."_s);
    reporter.compliance = true;
    ASSERT_TRUE(QDir(recheck()).removeRecursively());
    // A plain file now stands where the folder was, so the request can't be queued. The caller
    // gets a general answer and the log keeps the exact reason.
    QFile blocker(recheck());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_EQ(observer->recheck(u"a_pass"_s, 501, t.addSecs(60)),
              u"This computer couldn't be re-checked."_s);
    EXPECT_EQ(count(u"re-check not queued: the re-check folder isn't safe: not a folder"_s), 1);
}

TEST_F(ComplianceObserverTest, QueuesReCheckResultsUntilEnrolled)
{
    // Unlike the daily run, which waits for enrollment, a re-check still runs now. Its result is
    // kept in the queue and on disk, so it can be sent later.
    reporter.enrolled = false;
    startObserver();
    trigger(u"a_pass"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return !observer->queue().batches.empty(); }));
    test::settle();
    EXPECT_TRUE(reporter.sent.empty());
    EXPECT_EQ(count(u"re-check results queued until this Mac is enrolled"_s), 1);
    EXPECT_TRUE(QFile::exists(queueFile()));
}

TEST_F(ComplianceObserverTest, SpacesCheckInNowRequests)
{
    startObserver();
    EXPECT_TRUE(observer->checkInAndRunChecks(clock.wallNow()));
    test::settle();
    EXPECT_EQ(reporter.checkIns.size(), 1u);
    EXPECT_EQ(reporter.sent.size(), 1u);
    advance(10);
    // Both requests come 10 s after the first and are taken, but they share one check-in, held
    // back until 30 s after the first. So 10 + 19 = 29 s shows nothing new and one more second
    // brings it.
    EXPECT_TRUE(observer->checkInAndRunChecks(clock.wallNow()));
    EXPECT_TRUE(observer->checkInAndRunChecks(clock.wallNow()));
    test::settle();
    EXPECT_EQ(reporter.checkIns.size(), 1u);
    advance(19);
    EXPECT_EQ(reporter.checkIns.size(), 1u);
    advance(1);
    EXPECT_EQ(reporter.checkIns.size(), 2u);
    EXPECT_EQ(count(u"check in now: checking in and running the compliance checks"_s), 2);

    reporter.enrolled = false;
    EXPECT_FALSE(observer->checkInAndRunChecks(clock.wallNow()));
}

} // namespace
} // namespace olvane::agent
