// Tests of the model-picture store: the shared load, the address rules, the download's limits
// against a loopback https server, and the retry time on virtual time.
#include "app/modelpictures/ModelPictureStore.h"

#include "base/async/OneShot.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LoopbackHttps.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Kind = ModelPictureStore::Kind;

// Encodes a real picture in memory, so the tests need no picture files.
QByteArray pngBytes(int side = 8)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// A lookup that answers from a table and counts its calls; a held answer waits for `release`.
struct FakeLookup
{
    int calls = 0;
    std::optional<PlatformResult<std::optional<QString>>> answer;
    // When set, lookups stop here until the test resumes it, which keeps a load in its loading
    // state for as long as a test needs.
    std::optional<OneShot<bool>> gate;

    // The returned function points back at this object, which must outlive every store configured
    // with it. The lambda is a coroutine that reads `this` from its closure, so the function must
    // also be kept while a lookup runs.
    ModelPictureStore::Thumbnail function()
    {
        return [this](QString) -> QCoro::Task<PlatformResult<std::optional<QString>>> {
            // Counted before the gate, so a held lookup already shows in the count.
            ++calls;
            if (gate) {
                // Waits on a copy, so the coroutine does not depend on the optional in the fixture
                // staying filled. Resuming the original releases the copy.
                OneShot<bool> wait = *gate;
                co_await wait;
            }
            // Read only after the gate opens. With no answer set, the lookup succeeds but finds no
            // address.
            co_return answer.value_or(std::optional<QString>());
        };
    }
};

TEST(ModelPictureStoreTest, PictureAddressesAreHttpsOnly)
{
    const std::optional<QString> httpsBase = u"https://api.olvane.test"_s;
    const std::optional<QString> localHttp = u"http://localhost:8080"_s;
    const std::optional<QString> loopHttp = u"http://127.0.0.1:8080"_s;
    struct Case
    {
        const char* address;
        std::optional<QString> base;
        bool loopbackHttp;
        const char* expected; // empty: refused
    };
    const Case cases[] = {
        {"https://cdn.test/a.png", std::nullopt, false, "https://cdn.test/a.png"},
        {"  https://cdn.test/a.png\n", std::nullopt, false, "https://cdn.test/a.png"},
        {"http://cdn.test/a.png", std::nullopt, false, ""},
        {"http://localhost/a.png", std::nullopt, false, ""},
        {"http://localhost/a.png", std::nullopt, true, "http://localhost/a.png"},
        {"http://cdn.test/a.png", std::nullopt, true, ""},
        {"file:///etc/passwd", std::nullopt, true, ""},
        {"https:///a.png", std::nullopt, false, ""},
        {"//cdn.test/a.png", httpsBase, false, ""},
        {"/pictures/a.png", httpsBase, false, "https://api.olvane.test/pictures/a.png"},
        {"/pictures/a.png", std::nullopt, false, ""},
        {"/pictures/a.png", QString(), false, ""},
        // Plain http to localhost is no longer let through outside tests.
        {"/pictures/a.png", localHttp, false, ""},
        {"/pictures/a.png", localHttp, true, "http://localhost:8080/pictures/a.png"},
        {"/pictures/a.png", loopHttp, true, "http://127.0.0.1:8080/pictures/a.png"},
        {"/pictures/a.png", std::optional<QString>(u"http://api.olvane.test"_s), true, ""},
        {"pictures/a.png", httpsBase, false, ""},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url =
            ModelPictureStore::pictureURL(QString::fromUtf8(c.address), c.base, c.loopbackHttp);
        // A refused address becomes an empty string here, to match the table's empty entries.
        EXPECT_EQ(url ? url->toString().toStdString() : std::string(), std::string(c.expected))
            << c.address << " base " << c.base.value_or(u"-"_s).toStdString();
    }
}

TEST(ModelPictureStoreTest, DecodingRefusesWhatIsNotAPictureOrTooLarge)
{
    EXPECT_TRUE(ModelPictureStore::decodePicture(pngBytes()).has_value());
    EXPECT_FALSE(ModelPictureStore::decodePicture("not a picture").has_value());
    EXPECT_FALSE(ModelPictureStore::decodePicture(QByteArray()).has_value());
    // A small file whose header claims a huge picture is refused before its pixels are allocated.
    QImage wide(ModelPictureStore::kMaxSide + 1, 1, QImage::Format_Mono);
    // A new QImage has uninitialised pixels; an even fill lets the row compress well.
    wide.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    // Shows the file is small, so the refusal below comes from the claimed width and not from the
    // number of bytes.
    EXPECT_LT(bytes.size(), 4096);
    EXPECT_FALSE(ModelPictureStore::decodePicture(bytes).has_value());
}

// Serves fixed answers over loopback https and builds stores that use the virtual clock, the
// server's TLS settings and the fake lookup. The handlers run on the server's threads while the
// test runs the event loop, which is why the download count is atomic and the held route waits on
// a future.
class ModelPictureStoreServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        png = pngBytes();
        // Trailing bytes after the end of a PNG do not stop it decoding, so the cap can be met
        // exactly with a real picture.
        atCap = png + QByteArray(ModelPictureStore::kMaxBytes - png.size(), '\0');
        // One byte past the cap. The picture inside would still decode, so only the size rule can
        // refuse it; together the two routes pin the limit on both sides.
        overCap = atCap + '\0';
        // The handler keeps its own copies of the body and status, because it runs long after this
        // function has returned.
        auto route = [this](const char* path, QByteArray body, int status = 200) {
            server.routes().Get(
                path, [this, body, status](const httplib::Request&, httplib::Response& response) {
                    ++downloads;
                    response.status = status;
                    response.set_content(body.toStdString(), "image/png");
                });
        };
        route("/valid.png", png);
        route("/at-cap.png", atCap);
        route("/over-cap.png", overCap);
        route("/not-image.png", "<html>nope</html>");
        route("/no-content.png", QByteArray(), 204);
        server.routes().Get("/to-http.png",
                            [this](const httplib::Request&, httplib::Response& response) {
                                ++downloads;
                                // Leads from https to plain http, which the store must not accept
                                // as a picture.
                                response.set_redirect("http://127.0.0.1:9/valid.png");
                            });
        // Answers nothing until the test ends.
        server.routes().Get("/never.png", [this, held = released](const httplib::Request&,
                                                                  httplib::Response& response) {
            // Counted before the wait, so a test can tell that the request has reached the server
            // while it is still unanswered.
            ++downloads;
            held.wait();
            response.status = 503;
        });
        // Started last, so every route is in place before the first request.
        ASSERT_TRUE(server.start());
    }

    // Runs before the fixture's members are destroyed, so a handler still waiting in `/never.png`
    // is let go before the server is torn down. A promise can be set only once, so no test may set
    // it itself.
    void TearDown() override { release.set_value(); }

    std::unique_ptr<ModelPictureStore> makeStore()
    {
        auto store = std::make_unique<ModelPictureStore>(
            ModelPictureStore::Options{&clock, server.tls(), false});
        store->configure(lookup.function(), std::nullopt);
        return store;
    }

    // Affects the next lookup to read its answer; pictures a store already holds stay as they are.
    void answerWith(const QString& path)
    {
        lookup.answer = std::optional<QString>(server.url(path).toString());
    }

    test::FakeClock clock{QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC)};
    test::LoopbackHttps server;
    FakeLookup lookup;
    std::atomic<int> downloads{0};
    std::promise<void> release;
    // Taken from `release`, so it must be declared after it. Being shared, it can be copied into a
    // handler and waited on by several requests.
    std::shared_future<void> released = release.get_future().share();
    QByteArray png, atCap, overCap;
};

TEST_F(ModelPictureStoreServerTest, DownloadsEndInPictureOrNone)
{
    // The clock is not advanced in this test, so one retry time fits all cases: 10:00 plus 300 s
    // is 10:05.
    const QDateTime retry = clock.wallNow().addSecs(300);
    struct Case
    {
        const char* path;
        Kind kind;
        bool retries;
    };
    // The failed downloads all get a retry time, even the oversized file and the redirect. This
    // differs from an address refused before any download, which is final.
    const Case cases[] = {
        {"/valid.png", Kind::picture, false},  {"/at-cap.png", Kind::picture, false},
        {"/over-cap.png", Kind::none, true},   {"/not-image.png", Kind::none, true},
        {"/no-content.png", Kind::none, true}, {"/to-http.png", Kind::none, true},
    };
    for (const Case& c : cases) {
        // A new store for each case, since they all load the same model and an earlier entry would
        // answer for it.
        auto store = makeStore();
        answerWith(QString::fromUtf8(c.path));
        ASSERT_TRUE(test::finish(store->load(u"Mac15,3"_s)).has_value()) << c.path;
        const auto state = store->stateOf(u"Mac15,3"_s);
        ASSERT_TRUE(state.has_value()) << c.path;
        EXPECT_EQ(state->kind, c.kind) << c.path;
        EXPECT_EQ(state->retryAfter, c.retries ? std::optional(retry) : std::nullopt) << c.path;
        EXPECT_EQ(store->picture(u"Mac15,3"_s).has_value(), c.kind == Kind::picture) << c.path;
    }
}

TEST_F(ModelPictureStoreServerTest, LoadsOfOneModelShareOneLookupAndDownload)
{
    auto store = makeStore();
    answerWith(u"/valid.png"_s);
    lookup.gate.emplace();
    auto first = test::start(store->load(u"Mac15,3"_s));
    // Spaces and line ends around the identifier are dropped, so this joins the first load instead
    // of starting its own.
    auto second = test::start(store->load(u" Mac15,3\n"_s));
    // Lets both loads run as far as they can; the closed gate keeps the lookup from finishing.
    test::settleEvents();
    EXPECT_EQ(store->stateOf(u"Mac15,3"_s)->kind, Kind::loading);
    EXPECT_FALSE(store->picture(u"Mac15,3"_s).has_value()) << "nothing while loading";
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    lookup.gate->resume(true);
    ASSERT_TRUE(test::finish(first).has_value());
    ASSERT_TRUE(test::finish(second).has_value());
    EXPECT_EQ(lookup.calls, 1);
    EXPECT_EQ(downloads.load(), 1);
    EXPECT_TRUE(store->picture(u"Mac15,3"_s).has_value());

    // A known picture is never looked up again; blank identifiers are never looked up.
    lookup.gate.reset();
    // With the gate gone, a mistaken lookup would run to its end and show up in the counts below.
    ASSERT_TRUE(test::finish(store->load(u"Mac15,3"_s)).has_value());
    ASSERT_TRUE(test::finish(store->load(u"  \n"_s)).has_value());
    EXPECT_EQ(lookup.calls, 1);
    EXPECT_EQ(downloads.load(), 1);
}

TEST_F(ModelPictureStoreServerTest, APassingFailureIsRetriedNoSoonerThanFiveMinutes)
{
    auto store = makeStore();
    // Here the lookup itself fails, before there is an address to download from.
    lookup.answer =
        PlatformResult<std::optional<QString>>(URLError{URLError::Code::timedOut, u"timed out"_s});
    ASSERT_TRUE(test::finish(store->load(u"Mac15,3"_s)).has_value());
    EXPECT_EQ(store->stateOf(u"Mac15,3"_s)->retryAfter, clock.wallNow().addSecs(300));

    answerWith(u"/valid.png"_s);
    // The answer is good by now, but at 10:04:59 the retry time of 10:05:00 is still one second
    // off.
    clock.advance(std::chrono::seconds(299));
    ASSERT_TRUE(test::finish(store->load(u"Mac15,3"_s)).has_value());
    EXPECT_EQ(lookup.calls, 1) << "too soon";
    EXPECT_EQ(store->stateOf(u"Mac15,3"_s)->kind, Kind::none);

    // Exactly 300 s after the failure the load is allowed, so the limit itself counts as late
    // enough.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::finish(store->load(u"Mac15,3"_s)).has_value());
    EXPECT_EQ(lookup.calls, 2);
    EXPECT_EQ(store->stateOf(u"Mac15,3"_s)->kind, Kind::picture);
}

TEST_F(ModelPictureStoreServerTest, FinalAnswersCancellationAndConfiguration)
{
    // Before configure nothing is looked up or stored.
    ModelPictureStore unconfigured(ModelPictureStore::Options{&clock, server.tls(), false});
    ASSERT_TRUE(test::finish(unconfigured.load(u"Mac15,3"_s)).has_value());
    EXPECT_FALSE(unconfigured.stateOf(u"Mac15,3"_s).has_value());

    auto store = makeStore();
    const qint64 generation = store->generation();

    // No address: final, even long after.
    lookup.answer = std::optional<QString>();
    ASSERT_TRUE(test::finish(store->load(u"A"_s)).has_value());
    // An http address: refused for good.
    lookup.answer = std::optional<QString>(u"http://localhost/a.png"_s);
    ASSERT_TRUE(test::finish(store->load(u"B"_s)).has_value());
    // A cancelled lookup leaves no entry, so the next load tries again.
    lookup.answer =
        PlatformResult<std::optional<QString>>(URLError{URLError::Code::cancelled, u"cancelled"_s});
    ASSERT_TRUE(test::finish(store->load(u"C"_s)).has_value());
    // One lookup for each of the three models; the cancelled one counts although it leaves no
    // entry.
    EXPECT_EQ(lookup.calls, 3);
    for (const QString& model : {u"A"_s, u"B"_s}) {
        const auto state = store->stateOf(model);
        ASSERT_TRUE(state.has_value()) << model.toStdString();
        EXPECT_EQ(state->kind, Kind::none);
        // No retry time is what marks these two as final, unlike a passing failure, which is also
        // of kind none.
        EXPECT_FALSE(state->retryAfter.has_value());
    }
    EXPECT_FALSE(store->stateOf(u"C"_s).has_value());

    // Far beyond the five minutes of a passing failure, so a hidden retry of A or B would show in
    // the count.
    clock.advance(std::chrono::hours(24));
    store->configure(lookup.function(), std::nullopt);
    // Configuring again raises the generation by one but keeps the final entries, as the lookup
    // count below shows.
    EXPECT_EQ(store->generation(), generation + 1);
    answerWith(u"/valid.png"_s);
    for (const QString& model : {u"A"_s, u"B"_s, u"C"_s}) {
        ASSERT_TRUE(test::finish(store->load(model)).has_value());
    }
    // Three lookups from before plus one for C; A and B are answered from their entries.
    EXPECT_EQ(lookup.calls, 4) << "only the cancelled one is looked up again";
    EXPECT_EQ(store->stateOf(u"C"_s)->kind, Kind::picture);
}

TEST_F(ModelPictureStoreServerTest, DestroyingTheStoreEndsTheLoadsStillDownloading)
{
    auto store = makeStore();
    answerWith(u"/never.png"_s);
    auto first = test::start(store->load(u"Mac15,3"_s));
    auto second = test::start(store->load(u"Mac15,3"_s));
    // Both loads share one download, so a count of one means the server holds the request and both
    // loads are waiting on it.
    ASSERT_TRUE(test::runEventsUntil([&] { return downloads.load() == 1; }));
    store.reset();
    // The server answers only in TearDown, so the loads can end here only because the store went
    // away. A load left suspended would never finish for its caller.
    EXPECT_TRUE(test::runEventsUntil([&] { return first.done() && second.done(); }));
}

} // namespace
} // namespace olvane
