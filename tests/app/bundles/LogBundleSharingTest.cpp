// Tests of sharing: the platform on loopback, the upload to an HTTPS store on loopback, the error
// mapping, the poll on virtual time, cancellation at each step and clean-up on every path.
#include "app/bundles/LogBundleSharing.h"

#include "app/platform/NetworkTransport.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/ServingThread.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::FakePlatform;
using test::FakeReply;
using Json = nlohmann::json;

/// A test root and a certificate for 127.0.0.1 that it signed.
class Certificates
{
public:
    // Makes the root, then a server key and request, then signs the request with the root. A
    // constructor cannot use ASSERT, so the result is kept in ok, which SetUp checks before each
    // test.
    Certificates()
    {
        const QString script = uR"(set -e
k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $k -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Bundle Test Root"
openssl req $k -keyout srv.key -out srv.csr -subj "/CN=localhost"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > good.ext
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile good.ext -out srv.crt
)"_s;
        QProcess shell;
        // The script uses plain file names, so the working directory decides that keys and
        // certificates land in the temporary folder.
        shell.setWorkingDirectory(m_dir.path());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.setStandardOutputFile(m_dir.file(u"openssl.log"_s));
        shell.start(u"/bin/sh"_s, {u"-c"_s, script});
        // waitForFinished is also false when the shell never started or ran longer than 60
        // seconds; the exit status and code are looked at only after a normal wait.
        ok = shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit &&
             shell.exitCode() == 0;
    }

    QString file(const QString& name) const { return m_dir.file(name); }
    bool ok = false;

private:
    test::TempDir m_dir;
};

/// The object store behind pre-signed addresses: HTTPS on 127.0.0.1, recording each upload.
class UploadStore
{
public:
    struct Upload
    {
        std::string path;
        std::string body;
        httplib::Headers headers;
    };

    explicit UploadStore(const Certificates& certificates)
        : m_server(certificates.file(u"srv.crt"_s).toLocal8Bit().constData(),
                   certificates.file(u"srv.key"_s).toLocal8Bit().constData())
    {
        // Runs on a server thread, hence the lock around the list. The upload is recorded before
        // the status is set, so one that is answered with an error is recorded as well.
        m_server.Put(R"(/store/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_uploads.push_back({req.path, req.body, req.headers});
            res.status = status;
        });
        m_server.Put("/redirect", [this](const httplib::Request&, httplib::Response& res) {
            // 307 tells the client to repeat the same method and body at the new address, so a
            // client that followed it would send the whole bundle there.
            res.set_redirect(redirectTarget, 307);
        });
        // Stopping waits for idle kept-alive connections: keep that short.
        m_server.set_keep_alive_timeout(1);
        // The port is picked by the system and must be known before the first url() call, so
        // binding comes before serving.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_serving.start(m_server);
    }

    QUrl url(const QString& path) const
    {
        // The path goes in last. It may hold %2F, and put in first its %2 would be taken for a
        // place marker by the next arg call.
        return QUrl(u"https://127.0.0.1:%1%2"_s.arg(m_port).arg(path));
    }
    // Returns a copy made under the lock, so tests can look through it while the server threads go
    // on.
    std::vector<Upload> uploads() const
    {
        std::lock_guard lock(m_mutex);
        return m_uploads;
    }

    // Atomic because a test sets it on its own thread while a server thread reads it for the
    // answer.
    std::atomic<int> status{200};
    // Has no lock, so it must be set before a request to /redirect can arrive.
    std::string redirectTarget;

private:
    httplib::SSLServer m_server;
    int m_port = 0;
    test::ServingThread m_serving;
    mutable std::mutex m_mutex;
    std::vector<Upload> m_uploads;
};

/// The agent's part as scripted; it can cancel the share while it answers.
class FakeAgentLogs final : public AgentRecipeLogsSource
{
public:
    // Notes the question, cancels if asked to, and still gives its normal answer. The share has to
    // notice the cancelled token itself, since nothing in the reply tells it.
    QCoro::Task<std::optional<AgentRecipeLogs>> collectRecipeLogs(QString recipeId) override
    {
        asked.append(recipeId);
        if (cancelOnCall) {
            cancelOnCall->cancel();
        }
        std::optional<AgentRecipeLogs> copy = reply;
        co_return copy;
    }

    std::optional<AgentRecipeLogs> reply;
    QStringList asked;
    // Not owned; null means the answer comes without a cancellation.
    const CancellationSource* cancelOnCall = nullptr;
};

// Has a file source and a unified log source, so a share has both kinds to collect. Tests also
// call it again for the expected value, so it must build an equal recipe each time.
AppRecipe sharingRecipe()
{
    AppRecipe recipe;
    recipe.id = u"example.app"_s;
    recipe.title = u"Example App"_s;
    recipe.windowHours = 6;
    recipe.maxBundleBytes = 100'000;
    AppRecipe::Platform mac;
    mac.files = {{u"install_log"_s, AppRecipe::Root::systemLogs, u"x"_s, u"*.log"_s, 2, 1000}};
    mac.unifiedLog = AppRecipe::UnifiedLogSource{{u"Example"_s}, 100};
    recipe.mac = mac;
    return recipe;
}

QByteArray sha256Hex(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex();
}

class LogBundleSharingTest : public ::testing::Test
{
public:
    // Runs once for the suite, so openssl is not started again for every test; each test still
    // gets a store of its own from SetUp.
    static void SetUpTestSuite()
    {
        s_certificates = new Certificates;
        // The test root is trusted by every request of this process, as a system root would be.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromPath(s_certificates->file(u"ca.crt"_s)));
        // defaultConfiguration gives a copy, so the root counts only once the changed copy is set.
        // This must happen before the first request and stays in force until the process ends.
        QSslConfiguration::setDefaultConfiguration(config);
    }
    static void TearDownTestSuite()
    {
        delete s_certificates;
        s_certificates = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_certificates->ok) << "openssl could not make the certificates";
        store = std::make_unique<UploadStore>(*s_certificates);
        script();
    }

    /// The platform and the store answering a share that ends ready after one more status read.
    void script()
    {
        platform.clearRoutes();
        // Request counts in the tests are meant per share, so those recorded by an earlier round
        // must go as well as its routes.
        platform.clearRequests();
        store->status = 200;
        // The single address in the log text is what makes the expected email count 1. The agent
        // also supplies the unified log, so the local reader is not needed in the normal case.
        agent->reply = AgentRecipeLogs{
            u"example.app"_s,
            {{u"install_log"_s, u"Install.log"_s, "installed for jane@example.com\n", false}},
            QStringList{u"log line one"_s, u"log line two"_s}};
        grantSlot(store->url(u"/store/b-1?sig=abc%2Fdef"_s));
        // The id b/1 holds a slash, so it must appear as b%2F1 in the path. Sent as it is, it
        // would split into two path segments and miss this route.
        platform.on(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s,
                    FakeReply::json(200, {{"id", "b/1"}, {"status", "processing"}}));
        // Two answers make the share go through its wait: the first read says processing, the
        // second ready.
        platform.onSequence(u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s,
                            {FakeReply::json(200, {{"id", "b/1"}, {"status", "processing"}}),
                             FakeReply::json(200, {{"id", "b/1"}, {"status", "ready"}})});
    }
    void TearDown() override
    {
        // Replies held back by a hanging route are let go before the fixture is destroyed, also
        // when a test stopped early at an ASSERT.
        platform.releaseHeldReplies();
        // Nothing of any share is left in the temporary folder, whatever its end.
        EXPECT_EQ(
            QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void grantSlot(const QUrl& address,
                   Json headers = {{"content-type", "application/x-zip"}, {"x-amz-meta-id", "b-1"}})
    {
        // The expiry lies in 2020, years before the 2025-03-01 of the fake clock, and shares are
        // still expected to succeed with it.
        platform.on(u"POST"_s, u"/support/diagnostics-bundles"_s,
                    FakeReply::json(201, {{"id", "b/1"},
                                          {"upload_url", address.toString().toStdString()},
                                          {"upload_headers", headers},
                                          {"expires_at", "2020-01-01T00:00:00Z"}}));
    }

    // Builds a new sharer from the fixture's present state, so cancelWhileCollecting and the
    // agent's reply must be set before share() is called.
    PlatformLogBundleSharer sharer()
    {
        BundleCollector collector;
        collector.temporaryDirectory = temp.path();
        // This folder is never created, which keeps the real home folder of whoever runs the tests
        // out of the bundle.
        collector.home = temp.file(u"no-home"_s);
        // The fake clock supplies the creation time, which is why a test can expect createdAt to
        // be exactly 2025-03-01T09:30:00Z.
        collector.now = [this] { return clock.wallNow(); };
        collector.readUnifiedLog = [](AppRecipe::UnifiedLogSource,
                                      std::int64_t) -> QCoro::Task<std::optional<QStringList>> {
            co_return QStringList{u"read locally"_s};
        };
        if (cancelWhileCollecting) {
            const CancellationSource* source = cancelWhileCollecting;
            collector.readUnifiedLog =
                [source](AppRecipe::UnifiedLogSource,
                         std::int64_t) -> QCoro::Task<std::optional<QStringList>> {
                source->cancel();
                co_return QStringList{u"read locally"_s};
            };
            // Without the agent's lines the collector has to ask the local reader, and that reader
            // is what cancels. The change stays in the shared agent object until script() sets the
            // reply again.
            agent->reply->unifiedLog.reset();
        }
        return PlatformLogBundleSharer(
            PlatformAPIClient(tokens, {platform.baseURL(), u"3.0"_s, transport}), agent, collector,
            &clock);
    }

    /// Runs a share on the event loop; virtual time moves on whenever the share sleeps.
    ShareResult share(std::optional<QString> sessionId = u"s-1"_s, CancellationToken cancel = {})
    {
        auto running = test::start(sharer().share(sharingRecipe(), std::move(sessionId), cancel));
        QElapsedTimer timer;
        timer.start();
        // The 30 seconds are real time and only end a share that is stuck. The waits of the share
        // itself run on the fake clock.
        while (!running.done() && timer.elapsed() < 30'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (const auto next = clock.timeUntilNextWake()) {
                // Jumps straight to the next wake-up, so a whole minute of polling passes in a few
                // turns of the event loop.
                clock.advance(*next);
            }
        }
        EXPECT_TRUE(running.done()) << "the share did not end";
        // A share that did not end has no result to read. The cancelled failure only gives the
        // caller a value; the check above has already failed the test, so a cancellation test
        // cannot pass by it.
        return running.done() ? **running.result : ShareResult(ShareFailure::cancelled());
    }

    static Certificates* s_certificates;
    test::TempDir temp;
    test::FakeClock clock;
    FakePlatform platform;
    std::unique_ptr<UploadStore> store;
    // Shared between the fixture and the sharers, so a test can change the reply or read asked
    // although the sharer was built inside share().
    std::shared_ptr<FakeAgentLogs> agent = std::make_shared<FakeAgentLogs>();
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    // The real transport, so requests cross real loopback sockets and the TLS and redirect
    // handling is the one the application uses.
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    const CancellationSource* cancelWhileCollecting = nullptr;
    test::ConsoleCapture console;
};

Certificates* LogBundleSharingTest::s_certificates = nullptr;

TEST_F(LogBundleSharingTest, ReadyBundleIsUploadedToTheSlotAndDescribedExactly)
{
    const ShareResult result = share();
    // An ASSERT, because std::get below would throw if the share had ended in a failure.
    ASSERT_TRUE(std::holds_alternative<SharedLogBundle>(result));
    const SharedLogBundle& shared = std::get<SharedLogBundle>(result);
    EXPECT_EQ(shared.bundleId, u"b/1"_s);
    EXPECT_EQ(shared.recipe, sharingRecipe());
    EXPECT_EQ(agent->asked, QStringList({u"example.app"_s}));

    const auto slotRequests = platform.requests(u"POST"_s, u"/support/diagnostics-bundles"_s);
    ASSERT_EQ(slotRequests.size(), 1);
    const Json body = slotRequests[0].json();
    EXPECT_EQ(slotRequests[0].header("Authorization"), QByteArray("Bearer test-access-token"));
    EXPECT_EQ(body["recipe_id"], "example.app");
    EXPECT_EQ(body["session_id"], "s-1");
    // The manifest sent to the platform and the one handed to the caller must be the same,
    // redaction counts included.
    EXPECT_EQ(body["manifest"], toJson(shared.manifest));
    EXPECT_EQ(body["manifest"]["createdAt"], "2025-03-01T09:30:00Z");
    // One file is the agent's install log, the other holds its unified log lines.
    EXPECT_EQ(shared.manifest.files.size(), 2);
    EXPECT_EQ(shared.manifest.redactions.value(u"email"_s), 1);

    // The digest and size are those of the bytes that reached the store.
    const auto uploads = store->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, "/store/b-1");
    EXPECT_EQ(body["sha256"], sha256Hex(uploads[0].body).toStdString());
    EXPECT_EQ(body["bytes"], std::int64_t(uploads[0].body.size()));
    // Zip archives begin with the letters PK, so the store received the archive itself and not a
    // form wrapped around it.
    EXPECT_EQ(uploads[0].body.substr(0, 2), "PK");
    const auto header = [&](const char* name) {
        const auto it = uploads[0].headers.find(name);
        return it == uploads[0].headers.end() ? std::string("<none>") : it->second;
    };
    // The slot's header replaces the default whatever its letter case, and nothing of the
    // platform's own headers goes to the store.
    EXPECT_EQ(header("Content-Type"), "application/x-zip");
    EXPECT_EQ(header("x-amz-meta-id"), "b-1");
    EXPECT_EQ(header("Authorization"), "<none>");

    EXPECT_EQ(platform.requests(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s).size(),
              1);
    // Two reads match the scripted answers, processing and then ready: the polling stops at the
    // first final state.
    EXPECT_EQ(platform.requests(u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s).size(), 2);

    // The finding of the shared bundle.
    const Finding finding = shared.finding(FindingCatalogue{});
    EXPECT_EQ(finding.code, u"APP_LOGS_SHARED"_s);
    EXPECT_EQ(finding.title, u"APP_LOGS_SHARED"_s);
    EXPECT_EQ(finding.module, ModuleID::process);
    EXPECT_EQ(finding.severity, FindingSeverity::warning);
    EXPECT_TRUE(finding.needsHuman);
    EXPECT_EQ(finding.evidence.constFind(u"sources"_s)->stringValue(),
              u"install_log, unified_log"_s);
}

TEST_F(LogBundleSharingTest, WithoutASessionTheBodyHasNoSessionKey)
{
    // Replaces the processing answer that script() set in SetUp, so the share is finished as soon
    // as the upload is reported complete.
    platform.on(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s,
                FakeReply::json(200, {{"id", "b/1"}, {"status", "ready"}}));
    ASSERT_TRUE(std::holds_alternative<SharedLogBundle>(share(std::nullopt)));
    EXPECT_FALSE(platform.requests(u"POST"_s, u"/support/diagnostics-bundles"_s)[0].json().contains(
        "session_id"));
    EXPECT_TRUE(platform.requests(u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s).isEmpty())
        << "a completion that says ready needs no status read";
}

TEST_F(LogBundleSharingTest, PlatformAnswersMapToTheirErrors)
{
    // script changes one answer of an otherwise successful share, and expected judges the failure
    // that results.
    struct Case
    {
        const char* name;
        std::function<void(LogBundleSharingTest&)> script;
        std::function<bool(const ShareFailure&)> expected;
    };
    const auto slotStatus = [](int status) {
        return [status](LogBundleSharingTest& t) {
            t.platform.on(u"POST"_s, u"/support/diagnostics-bundles"_s,
                          FakeReply::json(status, {{"detail", "no"}}));
        };
    };
    const auto is = [](LogBundleError error) {
        return [error](const ShareFailure& f) { return f.logBundleError() == error; };
    };
    // A status of 0 means that the number is not compared. The null check comes first, because a
    // failure of another kind has no platform part.
    const auto platformIs = [](PlatformAPIError::Kind kind, std::int64_t status = 0) {
        return [kind, status](const ShareFailure& f) {
            return f.platform() && f.platform()->isPlatform(kind) &&
                   (status == 0 || f.platform()->platform().status == status);
        };
    };
    // Scripts the states of successive status reads. A list with the single state processing has
    // to serve the whole poll in the never final case.
    const auto statuses = [](QList<const char*> states) {
        return [states](LogBundleSharingTest& t) {
            QList<FakeReply> replies;
            for (const char* state : states) {
                replies.append(FakeReply::json(200, {{"id", "b/1"}, {"status", state}}));
            }
            t.platform.onSequence(u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s, replies);
        };
    };
    using K = PlatformAPIError::Kind;
    // Refusals with 403, 404 and 405 become one sharing error, while 401, 409 and 500 keep their
    // platform error. States are compared exactly: Ready is not ready, so the share polls on until
    // it times out.
    const Case cases[] = {
        {"slot 403", slotStatus(403), is(LogBundleError::notAllowed)},
        {"slot 404", slotStatus(404), is(LogBundleError::notAllowed)},
        {"slot 405", slotStatus(405), is(LogBundleError::notAllowed)},
        {"slot 401", slotStatus(401), platformIs(K::unauthorized)},
        {"slot 409", slotStatus(409), platformIs(K::conflict)},
        {"slot 500", slotStatus(500), platformIs(K::serverError, 500)},
        {"slot without an address",
         [](LogBundleSharingTest& t) {
             t.platform.on(u"POST"_s, u"/support/diagnostics-bundles"_s,
                           FakeReply::json(201, {{"id", "b/1"}}));
         },
         platformIs(K::decodingFailed)},
        {"upload 400", [](LogBundleSharingTest& t) { t.store->status = 400; },
         is(LogBundleError::uploadFailed)},
        {"upload 500", [](LogBundleSharingTest& t) { t.store->status = 500; },
         is(LogBundleError::uploadFailed)},
        {"completion 500",
         [](LogBundleSharingTest& t) {
             t.platform.on(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s,
                           FakeReply::json(500, Json::object()));
         },
         platformIs(K::serverError, 500)},
        {"rejected", statuses({"processing", "rejected"}), is(LogBundleError::rejected)},
        {"status read 500",
         [](LogBundleSharingTest& t) {
             t.platform.on(u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s,
                           FakeReply::json(500, Json::object()));
         },
         platformIs(K::serverError, 500)},
        {"never final", statuses({"processing"}), is(LogBundleError::timedOut)},
        {"ready in another case", statuses({"Ready"}), is(LogBundleError::timedOut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full successful script comes first and the case then overrides its part of it. In
        // the other order script() would wipe the change.
        script();
        c.script(*this);
        const ShareResult result = share();

        ASSERT_TRUE(std::holds_alternative<ShareFailure>(result));
        EXPECT_TRUE(c.expected(std::get<ShareFailure>(result)));
        // At most 30 reads in 60 s of polling every 2 s.
        EXPECT_LE(platform.requests(u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s).size(), 30);
        // Checked after each case, because TearDown alone could not tell which of them left
        // something behind.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
        platform.clearRoutes();
        platform.clearRequests();
    }
}

TEST_F(LogBundleSharingTest, UploadGoesOnlyToHttpsAndNeverToAWeakerRedirect)
{
    // The target of the file address below. An upload that accepted such an address would replace
    // its content.
    const QString local = temp.file(u"precious.txt"_s);
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    store->redirectTarget = platform.url(u"/plain-store"_s).toStdString();
    // The plain store would accept the upload, so a followed redirect would show up as a recorded
    // PUT instead of failing for lack of a route.
    platform.on(u"PUT"_s, u"/plain-store"_s, FakeReply::empty(200));
    // A local file, FTP, plain HTTP to another host, and an HTTPS address that redirects to plain
    // HTTP. The first three must be refused for the address itself, the last for where it leads.
    const QList<QUrl> refused = {QUrl::fromLocalFile(local), QUrl(u"ftp://127.0.0.1/b-1"_s),
                                 QUrl(u"http://uploads.example.com/b-1"_s),
                                 store->url(u"/redirect"_s)};
    for (const QUrl& address : refused) {
        SCOPED_TRACE(address.toString().toStdString());
        grantSlot(address);
        const ShareResult result = share();
        ASSERT_TRUE(std::holds_alternative<ShareFailure>(result));
        const PlatformFailure* failure = std::get<ShareFailure>(result).platform();
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(failure->isNetwork());
        // After a failed upload the platform must not be told that the bundle is complete.
        EXPECT_TRUE(platform.requests(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s)
                        .isEmpty());
    }
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    // TearDown expects an empty temporary folder, so the test's own file has to go first.
    file.remove();
    EXPECT_TRUE(platform.requests(u"PUT"_s, u"/plain-store"_s).isEmpty());
    EXPECT_TRUE(store->uploads().empty());

    // Plain HTTP to this computer stays allowed (tests and local development).
    platform.on(u"PUT"_s, u"/plain-store"_s, FakeReply::empty(204));
    grantSlot(QUrl(platform.url(u"/plain-store"_s)));
    EXPECT_TRUE(std::holds_alternative<SharedLogBundle>(share()));
}

TEST_F(LogBundleSharingTest, DroppedConnectionsEndTheShareWithTheirNetworkError)
{
    grantSlot(QUrl(platform.url(u"/dropping-store"_s)));
    platform.on(u"PUT"_s, u"/dropping-store"_s, FakeReply::dropped());
    ShareResult result = share();
    ASSERT_TRUE(std::holds_alternative<ShareFailure>(result));
    ASSERT_NE(std::get<ShareFailure>(result).platform(), nullptr);
    // A lost connection stays a network error; uploadFailed is for a store that did answer, as
    // with 400 or 500 in the mapping test.
    EXPECT_TRUE(std::get<ShareFailure>(result).platform()->isNetwork());

    // Now the very first request, the one for the slot, is dropped, so the share ends before there
    // is an address to upload to.
    platform.clearRoutes();
    platform.on(u"POST"_s, u"/support/diagnostics-bundles"_s, FakeReply::dropped());
    result = share();
    ASSERT_TRUE(std::holds_alternative<ShareFailure>(result));
    ASSERT_NE(std::get<ShareFailure>(result).platform(), nullptr);
    EXPECT_TRUE(std::get<ShareFailure>(result).platform()->isNetwork());
}

TEST_F(LogBundleSharingTest, CancellationAtEachStepEndsTheShareAndCleansUp)
{
    // The steps stand in the order in which a share reaches them.
    enum class Step {
        agentCall,
        collecting,
        slotRequest,
        uploadRequest,
        completionRequest,
        pollSleep
    };
    for (const Step step : {Step::agentCall, Step::collecting, Step::slotRequest,
                            Step::uploadRequest, Step::completionRequest, Step::pollSleep}) {
        SCOPED_TRACE(int(step));
        script();
        CancellationSource source;
        // Both pointers are set in each round, to null where not wanted, so that the source of an
        // earlier round is not used again.
        agent->cancelOnCall = step == Step::agentCall ? &source : nullptr;
        cancelWhileCollecting = step == Step::collecting ? &source : nullptr;
        // Cancels once the request has arrived and then never answers, so only the cancellation
        // can end the share. The source is captured by reference and must outlive the share, which
        // ends within the same round.
        const auto cancelAndHang = [&source](const test::RecordedRequest&) {
            source.cancel();
            return FakeReply::hang();
        };
        if (step == Step::slotRequest) {
            platform.onRequest(u"POST"_s, u"/support/diagnostics-bundles"_s, cancelAndHang);
        } else if (step == Step::uploadRequest) {
            // Plain HTTP on loopback lets the fake platform stand in for the store, whose own PUT
            // route cannot hang.
            grantSlot(QUrl(platform.url(u"/hanging-store"_s)));
            platform.onRequest(u"PUT"_s, u"/hanging-store"_s, cancelAndHang);
        } else if (step == Step::completionRequest) {
            platform.clearRoutes();
            grantSlot(store->url(u"/store/b-1"_s));
            platform.onRequest(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s,
                               cancelAndHang);
        } else if (step == Step::pollSleep) {
            platform.clearRoutes();
            grantSlot(store->url(u"/store/b-1"_s));
            platform.on(u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s,
                        FakeReply::json(200, {{"id", "b/1"}, {"status", "processing"}}));
            // Cancels during a status read but answers at once with a state that is not final. The
            // share would go on to wait for the next read, so it has to see the cancellation there
            // instead of sleeping on.
            platform.onRequest(
                u"GET"_s, u"/support/diagnostics-bundles/b%2F1"_s,
                [&source](const test::RecordedRequest&) {
                    source.cancel();
                    return FakeReply::json(200, {{"id", "b/1"}, {"status", "waiting"}});
                });
        }
        const ShareResult result = share(u"s-1"_s, source.token());
        ASSERT_TRUE(std::holds_alternative<ShareFailure>(result));
        EXPECT_TRUE(std::get<ShareFailure>(result).isCancelled());
        if (step == Step::agentCall || step == Step::collecting) {
            // Up to this step everything happens on this computer, so a cancelled share must not
            // have contacted the platform at all.
            EXPECT_EQ(platform.requestCount(), 0);
        }
        // The hanging requests of this round must be let go before the routes are cleared and the
        // next round starts.
        platform.releaseHeldReplies();
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
        platform.clearRoutes();
        platform.clearRequests();
        cancelWhileCollecting = nullptr;
    }
}

TEST(SharedLogBundleTest, FindingTakesTheCatalogueTextsAndSumsTheFiles)
{
    SharedLogBundle shared;
    shared.bundleId = u"b-9"_s;
    shared.recipe = sharingRecipe();
    // Two files share the source S, so the evidence must count 3 files and 10 + 20 + 5 = 35 bytes
    // but name S only once.
    shared.manifest.files = {{u"s/a"_s, u"S"_s, 10, {}, false},
                             {u"s/b"_s, u"S"_s, 20, {}, false},
                             {u"unified_log/u"_s, u"unified_log"_s, 5, {}, true}};
    FindingCatalogue catalogue;
    FindingCatalogue::Entry entry;
    // Module, severity and needsHuman all differ from what an empty catalogue gives (process,
    // warning, true), so matching values can only come from this entry.
    entry.module = ModuleID::network;
    entry.severity = FindingSeverity::info;
    entry.title = u"Logs shared"_s;
    entry.explanation = u"We sent the logs."_s;
    entry.steps = {u"Wait"_s};
    entry.needsHuman = false;
    catalogue.findings.insert(u"APP_LOGS_SHARED"_s, entry);

    const Finding finding = shared.finding(catalogue);
    EXPECT_EQ(finding.title, u"Logs shared"_s);
    EXPECT_EQ(finding.explanation, u"We sent the logs."_s);
    EXPECT_EQ(finding.steps, QStringList({u"Wait"_s}));
    EXPECT_EQ(finding.module, ModuleID::network);
    EXPECT_EQ(finding.severity, FindingSeverity::info);
    EXPECT_FALSE(finding.needsHuman);
    EXPECT_TRUE(finding.checkIds.isEmpty());
    const Evidence expected = {
        {u"bundle_id"_s, EvidenceValue(u"b-9"_s)},
        {u"recipe"_s, EvidenceValue(u"example.app"_s)},
        {u"app"_s, EvidenceValue(u"Example App"_s)},
        {u"files"_s, EvidenceValue(std::int64_t(3))},
        {u"bytes"_s, EvidenceValue(std::int64_t(35))},
        {u"sources"_s, EvidenceValue(u"S, unified_log"_s)},
    };
    EXPECT_EQ(finding.evidence, expected);
    // The evidence is built from the bundle alone, so a missing catalogue entry changes the texts
    // and not the facts.
    EXPECT_EQ(shared.finding(FindingCatalogue{}).evidence, expected);
}

} // namespace
} // namespace olvane
