// Tests of the app-event queue: recording, the file and its limits, delivery verdicts against the
// fake platform, back-off, the person and follows rules, and surviving a killed writer.
#include "app/platform/AppEventQueue.h"

#include "app/platform/NetworkTransport.h"
#include "base/dates/Dates.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConnectivity.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace olvane {
namespace {

using test::FakePlatform;
using test::FakeReply;

// Hands the queue file's path to a child process. KilledWriterNeverLeavesACorruptFile sets it and
// SavesForever reads it; while it is empty, SavesForever skips itself, so an ordinary run of the
// tests doesn't enter its endless loop.
constexpr const char* kChildFileVariable = "OLVANE_APP_EVENTS_WRITER_FILE";

/// A sender whose answers the test scripts.
AppEvent eventAt(const QString& key, const QString& name, const QDateTime& at)
{
    // Sets the key, name and time and leaves the other fields at their defaults. Tests append the
    // result straight to pending, which bypasses record() and so its saving and its cap.
    AppEvent event;
    event.key = key;
    event.event = name;
    event.happenedAt = at;
    return event;
}

// Takes the scripted answers from the front, one for each send, and falls back to a 201 with the
// id "id-" plus the key once they run out. A test therefore scripts just the replies that matter:
// with one 503 scripted and three events due, the first gets the 503 and the other two succeed. It
// answers without suspending, so a pass runs straight through it.
class ScriptedSender final : public AppEventSending
{
public:
    QCoro::Task<PlatformResult<AppEventReply>> send(AppEvent event, std::optional<QString> follows,
                                                    CancellationToken cancel) override
    {
        // The attempt is noted before an answer is chosen, so failed sends count in sent.size()
        // too.
        sent.append({event, follows});
        tokens.append(cancel);
        if (answers.isEmpty()) {
            co_return AppEventReply{201, u"id-"_s + event.key, true, std::nullopt};
        }
        PlatformResult<AppEventReply> answer = answers.takeFirst();
        co_return answer;
    }

    // Answers left over stay for the next flush, which is why tests assign the whole list again
    // before each one.
    QList<PlatformResult<AppEventReply>> answers;
    // The second value is the followed event's id as the queue passed it on, so a test can tell
    // the platform's id from the local key.
    QList<std::pair<AppEvent, std::optional<QString>>> sent;
    QList<CancellationToken> tokens;
};

/// A sender whose exchanges never answer: they end only when cancelled.
class SilentSender final : public AppEventSending
{
public:
    explicit SilentSender(Clock* clock_)
        : clock(clock_)
    {}

    QCoro::Task<PlatformResult<AppEventReply>> send(AppEvent, std::optional<QString>,
                                                    CancellationToken cancel) override
    {
        ++started;
        // sleep() gives false when the token is cancelled. On a fake clock that nobody advances by
        // a day, cancellation is the one thing that ends this wait.
        const bool slept = co_await clock->sleep(std::chrono::hours(24), cancel);
        // Counted after the wait whichever way it ended, so ended reaching started means no
        // exchange is left hanging.
        ++ended;
        if (!slept) {
            co_return URLError{URLError::Code::cancelled, u"cancelled"_s};
        }
        co_return AppEventReply{201, u"late"_s, true, std::nullopt};
    }

    // Borrowed, not owned: the clock has to outlive the sender and any exchange still sleeping on
    // it.
    Clock* clock;
    int started = 0;
    int ended = 0;
};

// Gives each test its own folder, clock, network state, platform and console capture, and lets it
// play several app runs over one queue file. A test records events, scripts the replies, runs a
// delivery pass with flush(), and then looks directly at the queue's pending, sent and retry
// members. Time passes when the test advances the clock, so back-off and age limits are checked to
// the second without real waiting.
class AppEventQueueTest : public ::testing::Test
{
protected:
    std::unique_ptr<AppEventQueue> makeQueue()
    {
        // Every queue made here shares the same file, clock and connectivity, so a second call
        // stands for a restart of the app. If the earlier queue is still alive, call
        // waitForSaves() on it first, or the new one may read an older state.
        return std::make_unique<AppEventQueue>(file, &clock, connectivity);
    }

    /// Delivery through the real client against the fake platform, as "ada@example.com".
    void deliverThroughPlatform(AppEventQueue& queue)
    {
        PlatformAPIClient client(
            tokens, {platform.baseURL(), u"1.0"_s, std::make_shared<NetworkTransport>(&clock)});
        // The sender and person are set by hand instead of through start(), so neither the timer
        // nor the network reports begin a pass and the test decides when one runs.
        queue.sender = std::make_shared<PlatformAppEventSender>(client);
        queue.person = [] { return std::optional<QString>(u"Ada@Example.com"_s); };
    }

    void flush(AppEventQueue& queue)
    {
        // Work already queued on the event loop runs first, then the pass is driven to its end.
        // The last wait covers a pass that was already under way, so assertions don't look at a
        // half-finished queue.
        test::settleEvents();
        test::finish(queue.flush());
        test::runEventsUntil([&] { return !queue.flushing; });
    }

    QString record(AppEventQueue& queue, const QString& name,
                   std::optional<QString> follows = std::nullopt)
    {
        // Returns the new event's key, which tests use to find it in pending, sent and retry or to
        // make another event follow it.
        return queue.record(name, AppEventOutcome::pending, std::nullopt, {}, std::move(follows));
    }

    QStringList pendingKeys(const AppEventQueue& queue) const
    {
        QStringList keys;
        for (const AppEvent& event : queue.pending) {
            keys.append(event.key);
        }
        return keys;
    }

    // Order matters from here on: file is built from dir, so dir has to be declared before it.
    // Queues are locals of the tests and are gone before these members are destroyed, which the
    // raw clock pointer they hold depends on.
    test::TempDir dir;
    QString file = dir.path() + u"/net.olvane.monitor/app-events.json"_s;
    test::FakeClock clock;
    // Shared with the queues, so a test can report network changes after a queue has started
    // listening.
    std::shared_ptr<test::FakeConnectivity> connectivity =
        std::make_shared<test::FakeConnectivity>();
    FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    test::ConsoleCapture console;
};

TEST(AppEventVerdictTest, VerdictTable)
{
    using V = AppEventVerdict;
    struct Case
    {
        int status;
        bool routed;
        std::optional<QString> code;
        V expected;
    };
    // A 2xx means sent whether or not the reply is routed. Otherwise the code is believed only on
    // a routed reply: a routed 404 with not_approved is retried, while the same code on an
    // unrouted 404 is ignored and the event gets a day. For 403 and 422 a missing code also
    // changes the result, so the rows with and without one are separate cases.
    const Case cases[] = {
        {200, false, std::nullopt, V::sent},
        {201, true, u"x"_s, V::sent},
        {299, false, std::nullopt, V::sent},
        {409, true, std::nullopt, V::refused},
        {409, false, std::nullopt, V::retry},
        {403, true, u"not_allowed"_s, V::refused},
        {403, true, u"other"_s, V::retry},
        {403, true, std::nullopt, V::retryForADay},
        {403, false, std::nullopt, V::retry},
        {404, true, u"not_approved"_s, V::retry},
        {404, true, u"other"_s, V::refused},
        {404, true, std::nullopt, V::refused},
        {422, true, u"unknown_event"_s, V::retry},
        {422, true, u"x"_s, V::retryForADay},
        {422, true, std::nullopt, V::retryForADay},
        {422, false, std::nullopt, V::retry},
        {404, false, u"not_approved"_s, V::retryForADay},
        {500, true, std::nullopt, V::retry},
        {401, false, std::nullopt, V::retry},
        {300, true, std::nullopt, V::retry},
    };
    for (const Case& c : cases) {
        // Names the failing row by its inputs, for example "404 routed not_approved", with "-" for
        // a missing code.
        SCOPED_TRACE(std::to_string(c.status) + (c.routed ? " routed " : " ") +
                     c.code.value_or(u"-"_s).toStdString());
        EXPECT_EQ((AppEventReply{c.status, std::nullopt, c.routed, c.code}.verdict()), c.expected);
    }
}

TEST(AppEventVerdictTest, ReadingTheReply)
{
    PlatformResponse response;
    response.status = 404;
    // The id is a number, not text, so it reads as missing, and that doesn't stop the code beside
    // it from being read.
    response.body = R"({"id": 7, "code": "not_approved"})";
    // The header name is in lower case and the value is padded with spaces and tabs: names match
    // in any case and values are trimmed before they are compared.
    response.headers.append("x-olvane-route", " \tapp-events\t ");
    AppEventReply reply = AppEventReply::read(response);
    EXPECT_EQ(reply, (AppEventReply{404, std::nullopt, true, u"not_approved"_s}));

    // Valid JSON that isn't an object gives neither an id nor a code, and must not fail.
    response.body = R"(["id"])";
    response.headers = {};
    // The route value has to match in full. One that merely starts with app-events leaves the
    // reply unrouted.
    response.headers.append("X-Olvane-Route", "app-events-v2");
    reply = AppEventReply::read(response);
    EXPECT_EQ(reply, (AppEventReply{404, std::nullopt, false, std::nullopt}));
}

TEST_F(AppEventQueueTest, RecordingStoresEveryField)
{
    auto queue = makeQueue();
    queue->deviceID = [] { return std::optional<QString>(u"dev-1"_s); };
    // An empty reason on a failed event is stored as "Failed", and the next event shows the same
    // for a missing one. A failed event therefore always has a reason to send.
    queue->record(u"a"_s, AppEventOutcome::failed, u""_s, {}, std::nullopt);
    // A device id passed to record() wins over the one the deviceID callback gives.
    queue->record(u"b"_s, AppEventOutcome::failed, std::nullopt, {}, std::nullopt, u"dev-2"_s);
    // The reason is dropped because the outcome is a success; the details are kept.
    queue->record(u"c"_s, AppEventOutcome::succeeded, u"ignored"_s, {{u"k"_s, u"v"_s}},
                  std::nullopt);
    ASSERT_EQ(queue->pending.size(), 3);
    EXPECT_EQ(queue->pending[0].reason, u"Failed"_s);
    EXPECT_EQ(queue->pending[0].deviceID, u"dev-1"_s);
    EXPECT_EQ(queue->pending[1].deviceID, u"dev-2"_s);
    EXPECT_FALSE(queue->pending[2].reason);
    EXPECT_EQ(queue->pending[2].happenedAt, clock.wallNow());
    EXPECT_EQ(queue->pending[2].key, queue->pending[2].key.toUpper());
    EXPECT_EQ(QUuid::fromString(queue->pending[2].key).isNull(), false);

    // Saving goes on after record() returns, so the file and its folder can be checked only once
    // the saves are done.
    queue->waitForSaves();
    struct stat fileInfo = {};
    struct stat folderInfo = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &fileInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).path()).constData(), &folderInfo), 0);
    // The mask keeps just the permission bits. The file may be read and written by its owner
    // alone, and the folder is closed to everyone else as well.
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);

    const auto reloaded = makeQueue();
    EXPECT_EQ(reloaded->pending.size(), 3);
    EXPECT_EQ(reloaded->pending[2].details, (QMap<QString, QString>{{u"k"_s, u"v"_s}}));
    EXPECT_EQ(reloaded->pending[1].reason, u"Failed"_s);
}

TEST_F(AppEventQueueTest, VerdictsAgainstThePlatform)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        bool routed;
        bool removed;
        bool sentRecord;
        // No value means there must be no back-off entry at all, which is how a held event differs
        // from one that was tried and put off.
        std::optional<qint64> retryCount;
        QString line;
    };
    // Each case sends one event through a fresh queue. Removal and the sent record are separate
    // results: a 200 without an id takes the event off the queue but leaves no record, as there is
    // no id for an outcome to follow. A held reply such as 503 keeps the event without a back-off,
    // because with nothing sent after it the fault may be the whole platform's.
    const Case cases[] = {
        {"201 with id", FakeReply::json(201, {{"id", "e-1"}}), true, true, true, std::nullopt, {}},
        {"200 without id", FakeReply::json(200, Json::object()), false, true, false, std::nullopt,
         u"[AppEvents] x sent, but its id couldn't be read; an outcome can't follow it"_s},
        {"routed 409", FakeReply::json(409, {{"code", "duplicate"}}), true, true, false,
         std::nullopt, u"[AppEvents] x refused (HTTP 409 duplicate); not sending it again"_s},
        {"routed 404 without code", FakeReply::json(404, Json::object()), true, true, false,
         std::nullopt, u"[AppEvents] x refused (HTTP 404 ); not sending it again"_s},
        {"routed 404 not approved",
         FakeReply::json(404, {{"code", "not_approved"}}),
         true,
         false,
         false,
         1,
         {}},
        {"routed 400 is final", FakeReply::json(400, Json::object()), true, false, false, 1, {}},
        {"routed 422 young", FakeReply::json(422, {{"code", "bad"}}), true, false, false, 1, {}},
        {"503 is held", FakeReply::empty(503), true, false, false, std::nullopt, {}},
        {"routed 429 is held", FakeReply::empty(429), true, false, false, std::nullopt, {}},
        {"unrouted 404 young is held",
         FakeReply::json(404, Json::object()),
         false,
         false,
         false,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that keep their event leave it in the file, so without this the next queue would
        // load it and send two.
        QFile::remove(file);
        console.clear();
        FakeReply reply = c.reply;
        if (c.routed) {
            reply = std::move(reply).withHeader("X-Olvane-Route", "app-events");
        }
        platform.on(u"POST"_s, u"/me/app-events"_s, reply);
        auto queue = makeQueue();
        deliverThroughPlatform(*queue);
        const QString key = record(*queue, u"x"_s);
        flush(*queue);
        EXPECT_EQ(queue->pending.isEmpty(), c.removed);
        EXPECT_EQ(queue->sent.contains(key), c.sentRecord);
        if (c.retryCount) {
            ASSERT_TRUE(queue->retry.contains(key));
            EXPECT_EQ(queue->retry[key].count, *c.retryCount);
            // The first back-off is 60 seconds, counted from the fake clock's present time.
            EXPECT_EQ(queue->retry[key].notBefore, clock.wallNow().addSecs(60));
        } else {
            EXPECT_FALSE(queue->retry.contains(key));
        }
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(console.lines().contains(c.line))
                << console.lines().join(u"\n"_s).toStdString();
        }
    }

    // This is the request of the last case. Its headers and body don't depend on the reply, so one
    // look is enough for the whole table.
    const auto request = platform.lastRequest();
    EXPECT_EQ(request.header("X-Olvane-Happened-At"), iso8601Fractional(clock.wallNow()).toUtf8());
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer test-access-token"));
    EXPECT_TRUE(request.header("Idempotency-Key").has_value());
    // Fields without a value are left out of the body instead of being sent as null, and so are
    // empty details.
    EXPECT_EQ(request.json(), (Json{{"event", "x"}, {"outcome", "pending"}}));
}

TEST_F(AppEventQueueTest, DayOldRefusalsAreGivenUp)
{
    platform.on(u"POST"_s, u"/me/app-events"_s,
                FakeReply::json(422, {{"code", "bad"}}).withHeader("X-Olvane-Route", "app-events"));
    auto queue = makeQueue();
    deliverThroughPlatform(*queue);
    const QString key = record(*queue, u"x"_s);
    flush(*queue);
    EXPECT_EQ(queue->retry[key].count, 1);
    // Moves the event to exactly one day old and well past its 60-second back-off, so it is due
    // again. The same 422 that was put off at age zero is now final: the limit itself already
    // counts as a day.
    clock.advance(seconds(86400));
    flush(*queue);
    EXPECT_TRUE(queue->pending.isEmpty());
    EXPECT_TRUE(console.lines().contains(
        u"[AppEvents] x given up on: HTTP 422 for a day since it was queued"_s));
}

TEST_F(AppEventQueueTest, OutageStopsThePassAtTheSecondReplyWithoutBackOff)
{
    auto sender = std::make_shared<ScriptedSender>();
    auto queue = makeQueue();
    queue->person = [] { return std::optional<QString>(u"ada@example.com"_s); };
    const QString a = record(*queue, u"a"_s);
    const QString b = record(*queue, u"b"_s);
    const QString c = record(*queue, u"c"_s);
    // Lets whatever record() queued run while there is still no sender, so the flush below makes
    // the first attempts.
    test::settleEvents();
    queue->sender = sender;
    // Two replies in a row that point to an outage end the pass, so c isn't tried. No event is
    // blamed, and all three stay queued in order without a back-off.
    sender->answers = {AppEventReply{503, {}, false, {}}, AppEventReply{503, {}, false, {}}};
    flush(*queue);
    EXPECT_EQ(sender->sent.size(), 2);
    EXPECT_EQ(pendingKeys(*queue), (QStringList{a, b, c}));
    EXPECT_TRUE(queue->retry.isEmpty());

    sender->sent.clear();
    // Now just a gets a 503. The default 201 for b shows that the platform is working, so the
    // trouble is a's own: it gets its first back-off while b and c are delivered.
    sender->answers = {AppEventReply{503, {}, false, {}}};
    flush(*queue);
    EXPECT_EQ(sender->sent.size(), 3);
    EXPECT_EQ(pendingKeys(*queue), QStringList{a});
    EXPECT_EQ(queue->retry[a].count, 1)
        << "a held event gets its back-off from the next final reply";
}

TEST_F(AppEventQueueTest, BackOffSeriesAndForgetting)
{
    auto sender = std::make_shared<ScriptedSender>();
    auto queue = makeQueue();
    queue->person = [] { return std::optional<QString>(u"ada@example.com"_s); };
    const QString key = record(*queue, u"a"_s);
    queue->sender = sender;
    // The wait doubles from 60 seconds and stops at an hour: the sixth is 1920, the seventh would
    // be 3840 and is cut to 3600, and it stays there.
    const qint64 expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
    for (const qint64 wait : expected) {
        SCOPED_TRACE(wait);
        sender->answers = {AppEventReply{404, {}, true, u"not_approved"_s}};
        flush(*queue);
        ASSERT_TRUE(queue->retry.contains(key));
        EXPECT_EQ(queue->retry[key].notBefore, clock.wallNow().addSecs(wait));
        const qsizetype attempts = sender->sent.size();
        // One second short of the wait a flush must not send anything; the last second, added
        // below, makes the event due for the next round.
        clock.advance(seconds(double(wait - 1)));
        flush(*queue);
        EXPECT_EQ(sender->sent.size(), attempts) << "tried before its time";
        clock.advance(seconds(1));
    }
    // Clears the back-offs in the file as well as in memory, which the new queue below confirms.
    queue->forgetRetries();
    EXPECT_TRUE(queue->retry.isEmpty());
    queue->waitForSaves();
    EXPECT_TRUE(makeQueue()->retry.isEmpty());
}

TEST_F(AppEventQueueTest, FailedSendsTimeOutWithBackOffOfflineWithout)
{
    auto sender = std::make_shared<ScriptedSender>();
    auto queue = makeQueue();
    queue->person = [] { return std::optional<QString>(u"ada@example.com"_s); };
    const QString a = record(*queue, u"a"_s);
    const QString b = record(*queue, u"b"_s);
    test::settleEvents();
    queue->sender = sender;
    // Being offline says nothing about the event, so the pass ends after one attempt and a gets no
    // back-off.
    sender->answers = {URLError{URLError::Code::notConnectedToInternet, {}}};
    flush(*queue);
    EXPECT_EQ(sender->sent.size(), 1);
    EXPECT_TRUE(queue->retry.isEmpty());
    // A timeout also ends the pass before b is tried, but it counts against a. The list of sends
    // isn't cleared in between, so a size of 2 means one more attempt.
    sender->answers = {URLError{URLError::Code::timedOut, {}}};
    flush(*queue);
    EXPECT_EQ(sender->sent.size(), 2);
    EXPECT_EQ(queue->retry.keys(), QStringList{a});
    EXPECT_EQ(pendingKeys(*queue), (QStringList{a, b}));
}

TEST_F(AppEventQueueTest, FollowsRules)
{
    auto sender = std::make_shared<ScriptedSender>();
    auto queue = makeQueue();
    queue->person = [] { return std::optional<QString>(u"ada@example.com"_s); };
    const QString first = record(*queue, u"level_install"_s);
    // The outcome names the event it follows by its local key. When it is sent, the queue swaps
    // that key for the id the platform gave the first event, so the first has to be delivered
    // before it.
    const QString outcome =
        queue->record(u"level_install"_s, AppEventOutcome::succeeded, std::nullopt, {}, first);
    queue->sender = sender;
    flush(*queue);
    ASSERT_EQ(sender->sent.size(), 2);
    EXPECT_EQ(sender->sent[1].second, u"id-"_s + first) << "the platform's id, not the key";
    EXPECT_TRUE(queue->pending.isEmpty());

    sender->sent.clear();
    const QString waiting = record(*queue, u"w"_s);
    queue->record(u"w"_s, AppEventOutcome::failed, u"Cancelled"_s, {}, waiting);
    // Just one answer is scripted. Had the outcome been tried as well, the default 201 would have
    // accepted it, so a single send proves it was held back.
    sender->answers = {AppEventReply{404, {}, true, u"not_approved"_s}};
    flush(*queue);
    EXPECT_EQ(sender->sent.size(), 1) << "the outcome waits for the event it follows";
    EXPECT_EQ(queue->pending.size(), 2);

    // Passes the 60-second back-off of the followed event, so it is due again.
    clock.advance(seconds(60));
    sender->sent.clear();
    // The followed event is refused for good and will never have an id. The outcome can't be
    // linked to anything, so the same pass drops it without sending it.
    sender->answers = {AppEventReply{409, {}, true, {}}};
    flush(*queue);
    EXPECT_EQ(sender->sent.size(), 1);
    EXPECT_TRUE(queue->pending.isEmpty());
    EXPECT_TRUE(console.lines().contains(u"[AppEvents] w given up on: the action it follows was "
                                         u"given up on, or its id is unknown"_s));
}

TEST_F(AppEventQueueTest, PersonRules)
{
    auto sender = std::make_shared<ScriptedSender>();
    // Captured by reference in the person callbacks, so changing it signs someone else in or out
    // while a queue is running.
    std::optional<QString> signedIn = u"ADA@example.com"_s;
    QString ada;
    QString orphan;
    {
        // This queue is destroyed at the end of the block, which stands for quitting the app. The
        // queue made after it must find both events in the file.
        auto earlier = makeQueue();
        earlier->person = [&signedIn] { return signedIn; };
        ada = record(*earlier, u"ada_event"_s);
        // The address is stored in lower case, so the same person signing in with other capitals
        // still matches.
        EXPECT_EQ(earlier->pending.last().person, u"ada@example.com"_s);
        // Recorded before anyone is known (at launch, before delivery starts): nobody's.
        signedIn.reset();
        orphan = record(*earlier, u"orphan"_s);
        EXPECT_FALSE(earlier->pending.last().person);
    }

    // After a restart: the person-less event is kept and goes out whoever is signed in.
    auto queue = makeQueue();
    ASSERT_EQ(pendingKeys(*queue), (QStringList{ada, orphan}));
    // Starts delivery with nobody signed in: the event without a person goes out, and the one that
    // belongs to ada stays.
    queue->start(sender, [&signedIn] { return signedIn; });
    test::settleEvents();
    test::runEventsUntil([&] { return !queue->flushing; });
    ASSERT_EQ(sender->sent.size(), 1) << "an event with a person waits while nobody is known";
    EXPECT_EQ(sender->sent[0].first.key, orphan);
    EXPECT_EQ(pendingKeys(*queue), QStringList{ada});

    // A different person signs in. The event kept for ada is now dropped with a console line
    // instead of being sent under the wrong account, and just the new one goes out, which makes
    // two sends in all.
    signedIn = u"grace@example.com"_s;
    const QString early = record(*queue, u"grace_event"_s);
    flush(*queue);
    ASSERT_EQ(sender->sent.size(), 2);
    EXPECT_EQ(sender->sent[1].first.key, early);
    EXPECT_TRUE(queue->pending.isEmpty());
    EXPECT_TRUE(console.lines().contains(
        u"[AppEvents] ada_event was someone else's; not sending it as this person"_s));
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(u"before the person was known"_s)) << line.toStdString();
    }
}

TEST_F(AppEventQueueTest, DestroyingTheQueueCancelsItsSend)
{
    auto sender = std::make_shared<SilentSender>(&clock);
    auto queue = makeQueue();
    queue->person = [] { return std::optional<QString>(u"ada@example.com"_s); };
    record(*queue, u"a"_s);
    queue->start(sender, [] { return std::optional<QString>(u"ada@example.com"_s); });
    // The queue has to be destroyed during an exchange, so wait until one has really begun.
    ASSERT_TRUE(test::runEventsUntil([&] { return sender->started == 1; }));
    // The test still holds the sender, so its counters can be read afterwards. The clock isn't
    // moved, so ended can rise only because the queue cancelled the token.
    queue.reset();
    EXPECT_TRUE(test::runEventsUntil([&] { return sender->ended == 1; }))
        << "the exchange outlived its queue";
}

TEST_F(AppEventQueueTest, RetryCountsOutOfRangeAreClamped)
{
    QDir().mkpath(QFileInfo(file).path());
    // One second ago, so both back-offs have run out and the flush below tries both events at
    // once.
    const QString past = iso8601(clock.wallNow().addSecs(-1));
    const QString events =
        uR"({"key":"HUGE","event":"a","happenedAt":"%1","outcome":"pending","details":{}},)"
        uR"({"key":"NEG","event":"b","happenedAt":"%1","outcome":"pending","details":{}})"_s.arg(
            past);
    // The first count is the largest 64-bit value, where adding one would overflow, and the second
    // is negative. Loading brings them to kMaxCount and 0 before any sum uses them.
    const QString retries = uR"("HUGE":{"count":9223372036854775807,"notBefore":"%1"},)"
                            uR"("NEG":{"count":-3,"notBefore":"%1"})"_s.arg(past);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write((u"{\"pending\":["_s + events + u"],\"sent\":{},\"retry\":{"_s + retries + u"}}"_s)
                  .toUtf8());
    out.close();

    auto queue = makeQueue();
    ASSERT_EQ(queue->retry.size(), 2);
    EXPECT_EQ(queue->retry[u"HUGE"_s].count, AppEventRetry::kMaxCount);
    EXPECT_EQ(queue->retry[u"NEG"_s].count, 0);

    // The next back-off stays in its range: the longest for the huge count, the first for 0.
    auto sender = std::make_shared<ScriptedSender>();
    // One answer for each event. Both replies ask for a retry, so the counts and waits move on
    // from their clamped values.
    sender->answers = {AppEventReply{404, {}, true, u"not_approved"_s},
                       AppEventReply{404, {}, true, u"not_approved"_s}};
    queue->sender = sender;
    flush(*queue);
    EXPECT_EQ(queue->retry[u"HUGE"_s].notBefore, clock.wallNow().addSecs(3600));
    EXPECT_EQ(queue->retry[u"HUGE"_s].count, AppEventRetry::kMaxCount);
    EXPECT_EQ(queue->retry[u"NEG"_s].count, 1);
    EXPECT_EQ(queue->retry[u"NEG"_s].notBefore, clock.wallNow().addSecs(60));

    // What was written is what the next start reads.
    queue->waitForSaves();
    const auto written = queue->retry;
    queue.reset();
    EXPECT_EQ(makeQueue()->retry, written);
}

TEST_F(AppEventQueueTest, CountCapAndAgeLimits)
{
    auto queue = makeQueue();
    for (int i = 0; i < 500; ++i) {
        // Fills the queue to its limit without going through record(), so nothing has been cut
        // yet.
        queue->pending.append(eventAt(u"E"_s + QString::number(i), u"e"_s, clock.wallNow()));
    }
    const QString second = queue->pending[1].key;
    console.clear();
    // The 501st event pushes out the oldest: E0 goes and E1 becomes the first. The exact
    // comparison of the console below also shows that this is reported once.
    record(*queue, u"e500"_s);
    // This queue stays alive through the test, so its save must be finished before the file is
    // replaced below, or it could overwrite the new contents.
    queue->waitForSaves();
    EXPECT_EQ(queue->pending.size(), 500);
    EXPECT_EQ(queue->pending.first().key, second);
    EXPECT_EQ(console.lines(),
              QStringList{u"[AppEvents] 1 oldest action given up on: more than 500 "
                          u"waiting"_s});

    // A file of 600 loads as its newest 500, silently, without the others' back-offs.
    AppEventsStored stored;
    // Of K0 to K599 the newest 500 stay, so the first is K100. The back-off of K0 goes with its
    // event, and that of K599 stays.
    for (int i = 0; i < 600; ++i) {
        stored.pending.append(eventAt(u"K"_s + QString::number(i), u"e"_s, clock.wallNow()));
    }
    stored.retry.insert(u"K0"_s, AppEventRetry{1, clock.wallNow()});
    stored.retry.insert(u"K599"_s, AppEventRetry{2, clock.wallNow()});
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(encodeAppEvents(stored));
    out.close();
    console.clear();
    auto loaded = makeQueue();
    EXPECT_EQ(loaded->pending.size(), 500);
    EXPECT_EQ(loaded->pending.first().key, u"K100"_s);
    EXPECT_EQ(loaded->retry.keys(), QStringList{u"K599"_s});
    EXPECT_TRUE(console.lines().isEmpty());

    auto aging = makeQueue();
    aging->pending.clear();
    const QDateTime t = clock.wallNow();
    // Both limits include their edge: exactly 30 days (2592000 seconds) old stays and one second
    // more goes, and exactly one day (86400 seconds) ahead stays and one second more goes.
    aging->pending = {eventAt(u"OLD"_s, u"old"_s, t.addSecs(-2592001)),
                      eventAt(u"EDGE"_s, u"edge"_s, t.addSecs(-2592000)),
                      eventAt(u"AHEAD"_s, u"ahead"_s, t.addSecs(86401)),
                      eventAt(u"SOON"_s, u"soon"_s, t.addSecs(86400))};
    // Sent records follow the same 30-day limit. They go silently, which is why just two lines are
    // expected below, one for OLD and one for AHEAD.
    aging->sent.insert(u"S-OLD"_s, AppEventSent{u"1"_s, t.addSecs(-2592001), std::nullopt});
    aging->sent.insert(u"S-EDGE"_s, AppEventSent{u"2"_s, t.addSecs(-2592000), std::nullopt});
    console.clear();
    aging->prune();
    EXPECT_EQ(pendingKeys(*aging), (QStringList{u"EDGE"_s, u"SOON"_s}));
    EXPECT_EQ(aging->sent.keys(), QStringList{u"S-EDGE"_s});
    EXPECT_TRUE(console.lines().contains(u"[AppEvents] old given up on: queued "_s +
                                         t.addSecs(-2592001).toString(u"yyyy-MM-dd HH:mm:ss"_s) +
                                         u" +0000, past the 30-day cap"_s));
    EXPECT_EQ(console.lines().size(), 2);
}

TEST_F(AppEventQueueTest, UnreadableFilesAreMovedAsideKeepingWhatReads)
{
    QDir().mkpath(QFileInfo(file).path());
    // The file is closed when out goes out of scope, so a queue made right after the call reads
    // all the bytes.
    const auto write = [this](const QByteArray& bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    write("not json");
    EXPECT_TRUE(makeQueue()->pending.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file + u".bad"_s));
    EXPECT_TRUE(console.lines().contains(
        u"[AppEvents] the queue couldn't be read; kept as app-events.json.bad"_s));

    const QString good =
        uR"({"key":"K1","event":"a","happenedAt":"2025-03-01T09:30:00Z","outcome":"pending","details":{}})"_s;
    // The outcome "maybe" isn't a known one, so this event can't be read. The good one beside it
    // must still be kept, though the file as a whole counts as damaged.
    const QString bad =
        uR"({"key":"K2","event":"b","happenedAt":"2025-03-01T09:30:00Z","outcome":"maybe","details":{}})"_s;
    write((u"{\"pending\":["_s + good + u","_s + bad + u"],\"sent\":{}}"_s).toUtf8());
    auto salvaged = makeQueue();
    EXPECT_EQ(pendingKeys(*salvaged), QStringList{u"K1"_s});
    EXPECT_TRUE(QFileInfo::exists(file + u".bad-2"_s)) << "the earlier bad file is kept";
    EXPECT_TRUE(console.lines().contains(
        u"[AppEvents] the queue couldn't be read; kept as app-events.json.bad-2"_s));

    // Without "sent" the file counts as damaged and gets the next free name, .bad-3, but its event
    // is loaded all the same. A missing "retry", tried below, is accepted without a word.
    write((u"{\"pending\":["_s + good + u"]}"_s).toUtf8());
    EXPECT_EQ(pendingKeys(*makeQueue()), QStringList{u"K1"_s}) << "no \"sent\": kept, set aside";
    EXPECT_TRUE(QFileInfo::exists(file + u".bad-3"_s));

    console.clear();
    write((u"{\"pending\":["_s + good + u"],\"sent\":{}}"_s).toUtf8());
    EXPECT_EQ(pendingKeys(*makeQueue()), QStringList{u"K1"_s}) << "no \"retry\" is fine";
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(AppEventQueueTest, FilesThatCannotBeReadAreKeptAndNeverWrittenOver)
{
    QDir().mkpath(QFileInfo(file).path());
    struct Case
    {
        const char* name;
        std::function<void()> make;
    };
    // In both cases the contents can't be taken in at all, unlike damaged JSON. There is nothing
    // to salvage, so the file must be left where it is and not moved aside.
    const Case cases[] = {
        {"a folder in its place", [this] { ASSERT_TRUE(QDir().mkpath(file)); }},
        {"larger than any queue",
         [this] {
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             ASSERT_TRUE(out.resize(65 * 1024 * 1024)); // sparse: no disk used
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the earlier case left, which may be a folder or a file, so both kinds of
        // removal are tried.
        QDir(file).removeRecursively();
        QFile::remove(file);
        c.make();
        const QFileInfo before(file);
        console.clear();
        {
            auto queue = makeQueue();
            EXPECT_TRUE(queue->pending.isEmpty());
            // Recording would normally save. Here it must change memory alone, as a save would
            // replace the very file that is being kept.
            record(*queue, u"in_memory"_s);
            EXPECT_EQ(queue->pending.size(), 1) << "the queue works from memory";
        }
        const QFileInfo after(file);
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.size(), before.size()) << "written over";
        EXPECT_TRUE(QDir(QFileInfo(file).path()).entryList({u"*.bad*"_s}).isEmpty());
        ASSERT_FALSE(console.lines().isEmpty());
        EXPECT_TRUE(
            console.lines().first().startsWith(u"[AppEvents] the queue couldn't be read ("_s))
            << console.lines().first().toStdString();
        EXPECT_TRUE(
            console.lines().first().endsWith(u"keeping the file and working from memory"_s));
    }
}

TEST_F(AppEventQueueTest, ClearingOperations)
{
    auto queue = makeQueue();
    // With nothing to drop, the queue neither prints a line nor creates a file.
    queue->discardAll();
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));

    // A sent record on its own is already something to drop: its id belongs to the other platform.
    // The line is therefore printed even though it counts 0 actions.
    queue->sent.insert(u"K"_s, AppEventSent{u"1"_s, clock.wallNow(), std::nullopt});
    queue->discardAll();
    EXPECT_EQ(console.lines(),
              QStringList{u"[AppEvents] 0 actions recorded against another platform dropped"_s});
    record(*queue, u"a"_s);
    console.clear();
    queue->discardAll();
    EXPECT_EQ(console.lines(),
              QStringList{u"[AppEvents] 1 action recorded against another platform dropped"_s});
    queue->waitForSaves();
    EXPECT_TRUE(makeQueue()->pending.isEmpty());
}

TEST(AppEventQueuePath, LivesInTheAppsOneDataFolder)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Just the path is worked out and no queue is opened, so this folder doesn't have to exist.
    qputenv("XDG_DATA_HOME", "/srv/share");
    EXPECT_EQ(AppEventQueue::defaultFilePath(), u"/srv/share/com.olvane/app-events.json"_s);
    qputenv("XDG_DATA_HOME", saved);
}

TEST_F(AppEventQueueTest, AppUpdateInstall)
{
    auto queue = makeQueue();
    auto defaults = Defaults::inMemory();
    // The version seen last is kept in defaults. The first call finds none, so it can't tell an
    // update from a new install; it remembers 1.1 and records nothing.
    recordAppUpdateInstall(*queue, *defaults, u"1.1"_s);
    EXPECT_TRUE(queue->pending.isEmpty()) << "first launch";
    recordAppUpdateInstall(*queue, *defaults, u"1.2"_s);
    ASSERT_EQ(queue->pending.size(), 1);
    EXPECT_EQ(queue->pending[0].event, u"app_update_install"_s);
    EXPECT_EQ(queue->pending[0].outcome, AppEventOutcome::succeeded);
    EXPECT_EQ(queue->pending[0].details,
              (QMap<QString, QString>{{u"from_version"_s, u"1.1"_s}, {u"to_version"_s, u"1.2"_s}}));
    // Neither the same version again nor an unknown one is an update, so the count stays at one.
    recordAppUpdateInstall(*queue, *defaults, u"1.2"_s);
    recordAppUpdateInstall(*queue, *defaults, std::nullopt);
    EXPECT_EQ(queue->pending.size(), 1);
}

TEST_F(AppEventQueueTest, SendingBodyCutsTexts)
{
    AppEvent event{u"K"_s,
                   u"x"_s,
                   clock.wallNow(),
                   u"dev"_s,
                   AppEventOutcome::failed,
                   QString(1200, u'r'),
                   {{u"fix_id"_s, QString(600, u'f')}},
                   u"F"_s,
                   u"p"_s};
    // The reason is cut from 1200 to 1000 characters and the detail from 600 to 500. The followed
    // id comes from the argument, plat-7, and the event's own F, p and K don't appear in the body.
    EXPECT_EQ(PlatformAppEventSender::body(event, u"plat-7"_s),
              (Json{{"event", "x"},
                    {"outcome", "failed"},
                    {"device_id", "dev"},
                    {"reason", std::string(1000, 'r')},
                    {"details", {{"fix_id", std::string(500, 'f')}}},
                    {"follows", "plat-7"}}));
}

TEST_F(AppEventQueueTest, DeliveryRunsAtStartOnUsableNetworkAndEvery300Seconds)
{
    auto sender = std::make_shared<ScriptedSender>();
    auto queue = makeQueue();
    // The stream begins with no usable network, so listening to it doesn't start a pass and the
    // first send can be put down to the timer.
    connectivity->initial = {false};
    queue->person = [] { return std::optional<QString>(u"ada@example.com"_s); };
    record(*queue, u"a"_s);
    test::settleEvents();
    // An offline answer keeps the event queued without a back-off, so it is due at each trigger
    // and every pass shows as one more send. Without it the default 201 would empty the queue at
    // the first pass.
    const auto offline = [&sender] {
        sender->answers = {URLError{URLError::Code::notConnectedToInternet, {}}};
    };
    offline();
    queue->start(sender, [] { return std::optional<QString>(u"ada@example.com"_s); });
    test::settleEvents();
    EXPECT_EQ(sender->sent.size(), 1) << "the first tick flushes at once";
    EXPECT_EQ(connectivity->streams(), 1);

    offline();
    // The answer scripted just before this isn't used here; it waits for the pass that the report
    // of a usable network starts.
    connectivity->report(false);
    test::settleEvents();
    EXPECT_EQ(sender->sent.size(), 1) << "no usable network, no flush";
    connectivity->report(true);
    test::settleEvents();
    EXPECT_EQ(sender->sent.size(), 2);

    offline();
    // 299 seconds are one short of the interval, and the single second added below completes the
    // 300.
    clock.advance(seconds(299));
    test::settleEvents();
    EXPECT_EQ(sender->sent.size(), 2);
    clock.advance(seconds(1));
    test::settleEvents();
    EXPECT_EQ(sender->sent.size(), 3);
    EXPECT_EQ(queue->pending.size(), 1);
}

TEST(LiveConnectivityTest, FirstValueComesAtOnce)
{
    test::FakeClock clock;
    LiveConnectivity live(&clock, seconds(10));
    AsyncStream<bool> updates = live.updates();
    // The fake clock is never advanced, so this value can't come from waiting on it. The outer
    // optional is empty if nothing came within two seconds, the inner one if the stream ended
    // without a value.
    auto first = test::finish(test::detail::nextOf(updates), std::chrono::seconds(2));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->has_value());
    // Ends the stream and lets its remaining work run while the clock and live still exist.
    updates.cancel();
    test::settleEvents();
}

// Run as a child by the next test: saves the queue in a loop until killed.
TEST(AppEventQueueWriter, SavesForever)
{
    const QString path = qEnvironmentVariable(kChildFileVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "only runs as the child of KilledWriterNeverLeavesACorruptFile";
    }
    // Runs in its own process, so it uses the system clock and shares nothing but the file with
    // the parent test.
    AppEventQueue queue(path, &Clock::system(), std::make_shared<test::FakeConnectivity>());
    // Whatever an earlier round left: every round writes exactly 500 events.
    queue.pending.clear();
    for (int i = 0; i < 500; ++i) {
        queue.pending.append(
            eventAt(u"KEY-"_s + QString::number(i), u"e"_s, QDateTime::currentDateTimeUtc()));
    }
    for (int round = 0;; ++round) {
        // Changes one event in each round, so successive files differ; after event 499 it starts
        // again at 0.
        queue.pending[round % 500].details.insert(u"round"_s, QString::number(round));
        queue.save();
        // Lets each save finish before the next, so saves don't pile up and the file is rewritten
        // again and again until the kill lands.
        queue.waitForSaves();
    }
}

TEST_F(AppEventQueueTest, KilledWriterNeverLeavesACorruptFile)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildFileVariable), file);
        child.setProcessEnvironment(environment);
        // Starts this same test program again, with a filter that picks just the writer.
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_filter=AppEventQueueWriter.SavesForever"_s});
        ASSERT_TRUE(child.waitForStarted());
        // In the first run this waits for the child's first complete save. Later runs find the
        // file of the run before and go on at once.
        ASSERT_TRUE(test::runEventsUntil([&] { return QFileInfo(file).size() > 0; }, 20s));
        // The condition never holds, so this simply lets 50, 120 and then 190 milliseconds pass,
        // and the kill lands at a different moment in each run.
        test::runEventsUntil([] { return false; }, std::chrono::milliseconds(50 + 70 * run));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        // Shows that the child was still writing when it was killed; a writer that had skipped
        // itself or finished would have exited normally.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // The file is decoded before a queue opens it, since opening may move files aside or tidy
        // up and would hide what the kill left.
        const AppEventsLoaded loaded = decodeAppEvents(in.readAll());
        EXPECT_FALSE(loaded.damaged);
        EXPECT_EQ(loaded.stored.pending.size(), 500);
        // Nothing is ever set aside, and the next open removes what the killed write left.
        const QStringList aside = QDir(QFileInfo(file).path()).entryList({u"*.bad*"_s});
        EXPECT_TRUE(aside.isEmpty()) << aside.join(u", "_s).toStdString();
        EXPECT_EQ(makeQueue()->pending.size(), 500);
        // Hidden files are listed too, so a leftover temporary file would show whatever its name.
        // Just the queue file itself may remain.
        const QStringList left = QDir(QFileInfo(file).path())
                                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, QStringList{u"app-events.json"_s});
    }
}

} // namespace
} // namespace olvane
