// Tests of the live network probe's reach: HTTPS against loopback servers with certificates made
// here, the error-kind table, the server clock, web timing phases and the captive-portal check.
#include "app/probes/CaptiveCheck.h"
#include "app/probes/LiveNetworkProbe.h"
#include "app/probes/WebFetch.h"
#include "base/text/Regex.h"
#include "tests/support/FakeNetworkState.h"
#include "tests/support/ServingThread.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// The fixed routes send this date, and the HTTPS test compares against the same moment built as
// 1994-11-06 08:49:37 UTC, so the two must change together.
constexpr char kOldDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

/// A test root, a second unknown root, and server certificates for 127.0.0.1 in every state.
class Certificates
{
public:
    // Runs the script in the temporary directory and blocks for up to 60 seconds. It does not
    // throw when openssl fails; the outcome is left in ok, which has to be checked before any
    // certificate is used.
    Certificates()
    {
        // With set -e the first failing command ends the script with a non-zero exit code. This is
        // a raw string, so each \n reaches printf as written and printf makes the line break. $k
        // stays unquoted so that the shell splits it into separate options. All server
        // certificates come from one srv.csr and therefore share srv.key. The last two use
        // "openssl ca" with explicit start and end dates: one ended in February 2020, the other
        // starts in 2099. They have the same subject, which unique_subject = no permits.
        const QString script = uR"(set -e
k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $k -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Test Root CA"
openssl req -x509 $k -keyout other-ca.key -out other-ca.crt -days 3650 -subj "/CN=Other Root CA"
openssl req $k -keyout srv.key -out srv.csr -subj "/CN=localhost"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > good.ext
printf 'subjectAltName=DNS:wrong.example,IP:127.0.0.2\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > wrong.ext
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile good.ext -out valid.crt
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile wrong.ext -out wronghost.crt
openssl x509 -req -in srv.csr -CA other-ca.crt -CAkey other-ca.key -CAcreateserial -days 30 -extfile good.ext -out unknownroot.crt
openssl x509 -req -in srv.csr -signkey srv.key -days 30 -extfile good.ext -out selfsigned.crt
mkdir -p ca.db; : > ca.db/index.txt; echo 1000 > ca.db/serial
printf '[ ca ]\ndefault_ca = test_ca\n[ test_ca ]\ndir = %s/ca.db\ndatabase = $dir/index.txt\nserial = $dir/serial\nnew_certs_dir = $dir\ncertificate = %s/ca.crt\nprivate_key = %s/ca.key\ndefault_md = sha256\npolicy = pol\nunique_subject = no\ncopy_extensions = none\n[ pol ]\ncommonName = supplied\n' "$PWD" "$PWD" "$PWD" > ca.cnf
openssl ca -config ca.cnf -batch -notext -in srv.csr -extfile good.ext -startdate 20200101000000Z -enddate 20200201000000Z -out expired.crt
openssl ca -config ca.cnf -batch -notext -in srv.csr -extfile good.ext -startdate 20990101000000Z -enddate 20991231000000Z -out notyet.crt
)"_s;
        QProcess shell;
        shell.setWorkingDirectory(m_dir.path());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // Because the channels are merged, openssl's error messages land in this log too.
        shell.setStandardOutputFile(m_dir.file(u"openssl.log"_s));
        shell.start(u"/bin/sh"_s, {u"-c"_s, script});
        // A timeout, a shell that could not start, death by a signal and a non-zero exit code each
        // leave ok false.
        ok = shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit &&
             shell.exitCode() == 0;
        // Still running here means the 60 seconds ran out. The shell is killed and then waited
        // for, so that it has ended before the QProcess is destroyed.
        if (shell.state() != QProcess::NotRunning) {
            shell.kill();
            shell.waitForFinished();
        }
    }

    QString file(const QString& name) const { return m_dir.file(name); }
    bool ok = false;

private:
    test::TempDir m_dir;
};

/// Routes shared by the HTTP and HTTPS stand-ins.
void addRoutes(httplib::Server& server, const std::shared_ptr<std::atomic<bool>>& stopping)
{
    // Makes a handler that answers with one status and one Date header, or sets no Date when the
    // text is empty. The handler copies both values because it runs long after this function has
    // returned.
    const auto fixed = [](int status, std::string date) {
        return [status, date](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (!date.empty()) {
                res.set_header("Date", date);
            }
        };
    };
    server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
        // The C locale keeps day and month names in English, as HTTP dates require, whatever the
        // system language is.
        res.set_header("Date", QLocale::c()
                                   .toString(QDateTime::currentDateTimeUtc(),
                                             u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s)
                                   .toStdString());
    });
    server.Get("/old", fixed(204, kOldDate));
    server.Get("/nodate", fixed(204, ""));
    // This text and the ISO form below are not HTTP dates. The probe is expected to report the
    // answer as reachable but without a server clock.
    server.Get("/garbage", fixed(204, "yesterday at noon"));
    server.Get("/iso", fixed(204, "2024-05-01T10:00:00Z"));
    server.Get("/404", fixed(404, kOldDate));
    server.Get("/500", fixed(500, kOldDate));
    server.Get("/503", fixed(503, kOldDate));
    // A client that follows this redirect ends with the 204 and the date of /old, which is how the
    // test tells that it was followed.
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/old", 301);
    });
    // Waits up to 300 × 10 ms = 3 s, well past the 1 s limit used against it. The flag is checked
    // on every turn, so a server being shut down need not sit out the rest.
    server.Get("/slow", [stopping](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 300 && !*stopping; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        res.status = 204;
    });
}

/// One loopback web server, HTTPS with the given certificate or plain HTTP without one.
class WebServer
{
public:
    // The routes are added and the port is bound before serving starts, so url() is usable as soon
    // as the constructor returns. With a null certificates pointer the certificate name is
    // ignored.
    WebServer(const Certificates* certificates, const QString& certificate)
        : m_stopping(std::make_shared<std::atomic<bool>>(false))
    {
        if (certificates != nullptr) {
            // The temporary byte arrays live until the end of this full expression, so the
            // pointers stay valid throughout the SSLServer constructor.
            m_server = std::make_unique<httplib::SSLServer>(
                certificates->file(certificate).toLocal8Bit().constData(),
                certificates->file(u"srv.key"_s).toLocal8Bit().constData());
        } else {
            m_server = std::make_unique<httplib::Server>();
        }
        addRoutes(*m_server, m_stopping);
        // The system picks a free port, so several servers can run side by side in one test.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_serving.start(*m_server);
    }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    // The flag is raised before the serving thread is stopped, so that a /slow handler still in
    // its loop ends early instead of holding up the shutdown.
    ~WebServer()
    {
        *m_stopping = true;
        m_serving.stop();
    }

    QUrl url(const QString& path, const QString& scheme = u"https"_s) const
    {
        return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(m_port).arg(path));
    }

private:
    // Shared with the /slow handler, which keeps its own reference to the flag.
    std::shared_ptr<std::atomic<bool>> m_stopping;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    // Declared after m_server, so it is destroyed first and the server object outlives the thread
    // helper that was given a reference to it.
    test::ServingThread m_serving;
};

/// A loopback TCP server that reads one request and then does what the test says.
class RawServer
{
public:
    using Behaviour = std::function<void(int fd)>;

    // The socket is already listening when the thread starts, so a client may connect as soon as
    // the constructor returns; the connection waits in the backlog until serve() accepts it.
    explicit RawServer(Behaviour behaviour)
        : m_behaviour(std::move(behaviour))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port passed to bind is 0 and the kernel chooses a free one.
        // getsockname then writes the chosen port back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    // The thread is joined before the listener is closed, because serve() polls that descriptor.
    // An idle loop notices the flag within about 20 ms, but a running behaviour is waited for: one
    // that sleeps 3 s can delay destruction that long.
    ~RawServer()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // Returns a copy of what the latest connection sent, or an empty array before the first one.
    // The lock is needed because serve() writes it on another thread.
    QByteArray request() const
    {
        std::lock_guard lock(m_mutex);
        return m_request;
    }

private:
    // Handles one connection at a time: read the request, store it, run the behaviour, close.
    // Later clients wait in the backlog until the current behaviour returns.
    void serve()
    {
        while (!m_stopping) {
            pollfd entry{m_listener, POLLIN, 0};
            // The short timeout lets the loop look at m_stopping again even when no client comes.
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            QByteArray received;
            char buffer[4096];
            // The blank line ends the request headers, and a body is not waited for. Searching the
            // whole accumulated buffer finds the marker even when it is split between two reads.
            // Two seconds of silence, a closed connection or an error ends the loop with whatever
            // has arrived.
            while (!received.contains("\r\n\r\n")) {
                pollfd client{fd, POLLIN, 0};
                if (::poll(&client, 1, 2000) <= 0) {
                    break;
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                received.append(buffer, n);
            }
            {
                // Stored before the behaviour runs, so a test that has seen the server's reaction
                // can already read the request.
                std::lock_guard lock(m_mutex);
                m_request = received;
            }
            // The behaviour borrows the descriptor and must not close it, since serve() does so
            // right afterwards. A behaviour that does nothing therefore hangs up without an
            // answer.
            m_behaviour(fd);
            ::close(fd);
        }
    }

    // Runs on the server thread, so anything it captures by reference must outlive this server.
    Behaviour m_behaviour;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;
    QByteArray m_request;
    std::thread m_thread;
};

// Repeats because send may accept only part of the data. On an error it gives up quietly, as
// happens when the client closes before reading everything.
void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += n;
    }
}

void resetConnection(int fd)
{
    // Lingering switched on with a time of zero makes the later close send a reset instead of an
    // orderly end. The reset itself happens when serve() closes the descriptor.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

/// A port nothing listens on.
quint16 closedPort()
{
    // Binding to port 0 reserves a free port whose number is read back before the socket is
    // closed. listen is not called, so a connection to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Each call makes new fakes, so probes do not share state between tests. Callers override single
// parts, such as the lookup or the captive host, before building the probe.
LiveNetworkProbe::Parts baseParts()
{
    LiveNetworkProbe::Parts parts;
    parts.network = std::make_shared<test::FakeNetworkState>();
    parts.wifi = std::make_shared<test::FakeWiFiState>();
    parts.cost = std::make_shared<test::FakeNetworkCost>();
    // Never the real resolver: nothing may leave this machine.
    parts.lookup = [](const QString&) { return QStringList{u"127.0.0.1"_s}; };
    return parts;
}

class NetworkReachTest : public ::testing::Test
{
protected:
    // The certificates are made once for the whole suite, since each construction runs openssl
    // many times.
    static void SetUpTestSuite() { s_certificates = new Certificates; }
    static void TearDownTestSuite()
    {
        delete s_certificates;
        s_certificates = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no server is started
        // with missing certificate files.
        ASSERT_TRUE(s_certificates->ok) << "openssl could not make the certificates";
    }

    // Gives the probe the test root as its CA file, so valid.crt is accepted while a certificate
    // from the second root is not. An empty lookup keeps the loopback one from baseParts.
    static LiveNetworkProbe probe(std::function<QStringList(const QString&)> lookup = {})
    {
        LiveNetworkProbe::Parts parts = baseParts();
        parts.fetch.caFile = s_certificates->file(u"ca.crt"_s);
        if (lookup) {
            parts.lookup = std::move(lookup);
        }
        return LiveNetworkProbe(parts);
    }

    static Certificates* s_certificates;
};

Certificates* NetworkReachTest::s_certificates = nullptr;

TEST_F(NetworkReachTest, HttpsAnswersGiveStatusServerClockAndLatency)
{
    const WebServer server(s_certificates, u"valid.crt"_s);
    const QDateTime old = QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    struct Case
    {
        const char* path;
        bool reachable;
        std::int64_t status;
        std::optional<QDateTime> date;
    };
    // An answer with status 404 still counts as reachable, while 500 and 503 do not. Unreadable or
    // absent dates leave only the date empty.
    const Case cases[] = {
        {"/old", true, 204, old},
        {"/404", true, 404, old},
        {"/500", false, 500, old},
        {"/503", false, 503, old},
        {"/moved", true, 204, old},
        {"/nodate", true, 204, std::nullopt},
        {"/garbage", true, 204, std::nullopt},
        {"/iso", true, 204, std::nullopt},
    };
    LiveNetworkProbe reach = probe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // waitFor runs an event loop until the coroutine finishes, so the test reads as plain
        // sequential code.
        const HTTPProbeResult result =
            QCoro::waitFor(reach.httpsProbe(server.url(QString::fromUtf8(c.path)), 5s, {}));
        EXPECT_EQ(result.reachable, c.reachable);
        EXPECT_EQ(result.statusCode, c.status);
        EXPECT_EQ(result.serverDate, c.date);
        ASSERT_TRUE(result.latencyMs.has_value());
        EXPECT_GE(*result.latencyMs, 0);
        EXPECT_LT(*result.latencyMs, 5000);
        // Even a 500 gives no error kind: the server did answer, and its status code already tells
        // the result.
        EXPECT_EQ(result.errorKind, std::nullopt);
    }

    const HTTPProbeResult now = QCoro::waitFor(reach.httpsProbe(server.url(u"/ok"_s), 5s, {}));
    ASSERT_TRUE(now.serverDate.has_value());
    // The difference may have either sign, so its absolute value is checked, with a minute of
    // slack.
    EXPECT_LT(std::abs(now.serverDate->secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST_F(NetworkReachTest, EachFailureGivesItsErrorKind)
{
    const WebServer expired(s_certificates, u"expired.crt"_s);
    const WebServer notYet(s_certificates, u"notyet.crt"_s);
    const WebServer unknownRoot(s_certificates, u"unknownroot.crt"_s);
    const WebServer wrongHost(s_certificates, u"wronghost.crt"_s);
    const WebServer selfSigned(s_certificates, u"selfsigned.crt"_s);
    const WebServer slow(s_certificates, u"valid.crt"_s);
    // Reads the request, does nothing and closes, which the client sees as a connection lost
    // before any answer.
    const RawServer hangUp([](int) {});
    const quint16 closed = closedPort();

    struct Case
    {
        const char* name;
        QUrl url;
        Duration limit;
        QString kind;
    };
    // Both date problems give certDate, while the other certificate failures share tlsFailed.
    // Plain HTTP to loopback is let through and fails only because the server hangs up, whereas
    // the same scheme to another host yields "ats".
    const Case cases[] = {
        {"expired certificate", expired.url(u"/old"_s), 5s, u"certDate"_s},
        {"certificate not yet valid", notYet.url(u"/old"_s), 5s, u"certDate"_s},
        {"unknown root", unknownRoot.url(u"/old"_s), 5s, u"tlsFailed"_s},
        {"wrong host name", wrongHost.url(u"/old"_s), 5s, u"tlsFailed"_s},
        {"self-signed", selfSigned.url(u"/old"_s), 5s, u"tlsFailed"_s},
        {"slow server", slow.url(u"/slow"_s), 1s, u"timedOut"_s},
        {"refused", QUrl(u"https://127.0.0.1:%1/"_s.arg(closed)), 5s, u"cannotConnectToHost"_s},
        {"closed without an answer", QUrl(u"http://127.0.0.1:%1/"_s.arg(hangUp.port())), 5s,
         u"networkConnectionLost"_s},
        {"plain http beyond this machine", QUrl(u"http://example.com/"_s), 5s, u"ats"_s},
        {"another scheme", QUrl(u"ftp://127.0.0.1/"_s), 5s, u"other"_s},
    };
    LiveNetworkProbe reach = probe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPProbeResult result = QCoro::waitFor(reach.httpsProbe(c.url, c.limit, {}));
        // Compares the whole result, so a failure must also leave status, date and latency empty.
        EXPECT_EQ(result,
                  (HTTPProbeResult{false, std::nullopt, std::nullopt, std::nullopt, c.kind}));
    }
}

// Calls the mapping directly, which covers results that loopback servers do not readily produce,
// such as an unreachable network.
TEST(WebFetchTest, LibcurlResultsMapToErrorKinds)
{
    struct Case
    {
        CURLcode code;
        long verify;
        long osError;
        QString kind;
    };
    // The libcurl code alone does not always decide. CURLE_COULDNT_CONNECT is split by the system
    // error, and CURLE_PEER_FAILED_VERIFICATION by the verify result: 9 and 10 give certDate, 20
    // and 1 give tlsFailed.
    const Case cases[] = {
        {CURLE_OPERATION_TIMEDOUT, 0, 0, u"timedOut"_s},
        {CURLE_COULDNT_RESOLVE_HOST, 0, 0, u"cannotFindHost"_s},
        {CURLE_COULDNT_CONNECT, 0, ECONNREFUSED, u"cannotConnectToHost"_s},
        {CURLE_COULDNT_CONNECT, 0, ENETUNREACH, u"notConnectedToInternet"_s},
        {CURLE_RECV_ERROR, 0, ECONNRESET, u"networkConnectionLost"_s},
        {CURLE_SEND_ERROR, 0, EPIPE, u"networkConnectionLost"_s},
        {CURLE_PEER_FAILED_VERIFICATION, 10, 0, u"certDate"_s},
        {CURLE_PEER_FAILED_VERIFICATION, 9, 0, u"certDate"_s},
        {CURLE_PEER_FAILED_VERIFICATION, 20, 0, u"tlsFailed"_s},
        {CURLE_PEER_FAILED_VERIFICATION, 1, 0, u"tlsFailed"_s},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, u"tlsFailed"_s},
        {CURLE_ABORTED_BY_CALLBACK, 0, 0, u"other"_s},
        {CURLE_URL_MALFORMAT, 0, 0, u"other"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(WebFetch::errorKindFor(c.code, c.verify, c.osError), c.kind);
    }
}

TEST_F(NetworkReachTest, WebTimingPhasesArePresentAndOrdered)
{
    const WebServer secure(s_certificates, u"valid.crt"_s);
    const WebServer plain(nullptr, QString());
    // The list and its lock are shared with the lookup by value, so they stay alive as long as the
    // probe holds the callback, and access is safe if it runs on another thread.
    auto names = std::make_shared<QStringList>();
    auto namesLock = std::make_shared<std::mutex>();
    LiveNetworkProbe timing = probe([names, namesLock](const QString& name) {
        std::lock_guard lock(*namesLock);
        names->append(name);
        // An empty answer still counts as a timed lookup: lookupMs is expected below although no
        // address came back.
        return QStringList();
    });

    const WebTiming tls = QCoro::waitFor(timing.webTiming(secure.url(u"/old"_s), 5s, {}));
    EXPECT_TRUE(tls.reachable);
    EXPECT_EQ(tls.errorKind, std::nullopt);
    ASSERT_TRUE(tls.lookupMs && tls.connectMs && tls.tlsMs && tls.serverMs && tls.totalMs);
    // The TLS time is part of the connect time, so the two must not be added together.
    EXPECT_LE(*tls.tlsMs, *tls.connectMs);
    // The extra millisecond allows for rounding: phases of 3 and 4 ms pass against a total of 6.
    EXPECT_LE(*tls.connectMs + *tls.serverMs, *tls.totalMs + 1);
    {
        std::lock_guard lock(*namesLock);
        ASSERT_EQ(names->size(), 1);
        // The looked-up name is the host with a varying label in front, for example
        // olvane-k3x9.127.0.0.1, and not the bare host.
        const Regex label(u"olvane-[0-9a-z]{1,13}\\.127\\.0\\.0\\.1"_s);
        EXPECT_TRUE(label.matches(names->at(0)).valueOr(false)) << names->at(0).toStdString();
    }

    const WebTiming http =
        QCoro::waitFor(timing.webTiming(plain.url(u"/404"_s, u"http"_s), 5s, {}));
    EXPECT_TRUE(http.reachable);
    EXPECT_TRUE(http.connectMs && http.serverMs && http.totalMs);
    EXPECT_EQ(http.tlsMs, std::nullopt) << "no TLS on plain HTTP";

    // As with the HTTPS probe, a 500 is not reachable, yet its phases are still reported because
    // the exchange was completed.
    const WebTiming failing = QCoro::waitFor(timing.webTiming(secure.url(u"/500"_s), 5s, {}));
    EXPECT_FALSE(failing.reachable);
    EXPECT_TRUE(failing.connectMs && failing.tlsMs && failing.serverMs && failing.totalMs);
    EXPECT_EQ(failing.errorKind, std::nullopt);

    const WebServer expired(s_certificates, u"expired.crt"_s);
    const WebTiming refused = QCoro::waitFor(timing.webTiming(expired.url(u"/old"_s), 5s, {}));
    EXPECT_FALSE(refused.reachable);
    // The lookup is timed apart from the fetch, so it survives a rejected certificate while all
    // the fetch phases are empty.
    EXPECT_TRUE(refused.lookupMs.has_value());
    EXPECT_EQ(refused.connectMs, std::nullopt);
    EXPECT_EQ(refused.tlsMs, std::nullopt);
    EXPECT_EQ(refused.serverMs, std::nullopt);
    EXPECT_EQ(refused.totalMs, std::nullopt);
    EXPECT_EQ(refused.errorKind, u"certDate"_s);

    // A URL without a host leaves nothing to look up, so no lookup time is given.
    const WebTiming noHost = QCoro::waitFor(timing.webTiming(QUrl(u"https:///path"_s), 5s, {}));
    EXPECT_EQ(noHost.lookupMs, std::nullopt);
}

TEST_F(NetworkReachTest, ASlowLookupIsLeftOutAndTheFetchStillTimed)
{
    const WebServer secure(s_certificates, u"valid.crt"_s);
    // Starts at zero, so the lookup blocks until the test releases it. The callback shares
    // ownership, so the semaphore exists for as long as the lookup waits on it.
    auto release = std::make_shared<std::binary_semaphore>(0);
    LiveNetworkProbe timing = probe([release](const QString&) {
        release->acquire();
        return QStringList();
    });
    QElapsedTimer clock;
    clock.start();
    const WebTiming result = QCoro::waitFor(timing.webTiming(secure.url(u"/old"_s), 5s, {}));
    // Released only once the result is in, which proves that webTiming did not need the lookup to
    // finish. Without this call the lookup would stay blocked for good.
    release->release();
    // Shows that the lookup was given nearly two seconds before it was left out, rather than being
    // skipped at once.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(result.lookupMs, std::nullopt);
    EXPECT_TRUE(result.reachable);
    EXPECT_TRUE(result.totalMs.has_value());
}

// Points the captive check at a local raw server in place of its usual host.
LiveNetworkProbe captiveProbe(quint16 port)
{
    LiveNetworkProbe::Parts parts = baseParts();
    parts.captiveHost = u"127.0.0.1"_s;
    parts.captivePort = port;
    return LiveNetworkProbe(parts);
}

TEST(CaptivePortalTest, TheAnswerIsJudged)
{
    const QByteArray success = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                               "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY>"
                               "</HTML>";
    const QByteArray portal = "HTTP/1.0 200 OK\r\n\r\n<html><head><title>Hotel Wi-Fi login"
                              "</title></head><body><form>Room number</form></body></html>";
    struct Case
    {
        const char* name;
        RawServer::Behaviour behaviour;
        CaptivePortalState expected;
    };
    // The title is accepted in all upper or all lower case, but not mixed. No bytes at all means
    // unknown, while any other page, even a partial one, means detected. The lambdas may hold the
    // two pages by reference because each server is destroyed inside the loop below.
    const Case cases[] = {
        {"success page", [&](int fd) { sendAll(fd, success); }, CaptivePortalState::clear},
        {"lower-case title",
         [](int fd) { sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n<title>Success</title>"); },
         CaptivePortalState::clear},
        {"other capitalisation is not success",
         [](int fd) { sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n<Title>Success</Title>"); },
         CaptivePortalState::detected},
        {"portal page", [&](int fd) { sendAll(fd, portal); }, CaptivePortalState::detected},
        {"empty answer", [](int) {}, CaptivePortalState::unknown},
        {"reset without an answer", [](int fd) { resetConnection(fd); },
         CaptivePortalState::unknown},
        {"reset after part of a portal page",
         [&](int fd) {
             // Sixty bytes are the 19 of the status line and blank line plus 41 of the page, so
             // the cut falls inside the closing title tag.
             sendAll(fd, portal.left(60));
             // Gives the client time to read the first part, since a reset can discard data that
             // has not been delivered or read yet.
             std::this_thread::sleep_for(200ms);
             resetConnection(fd);
         },
         CaptivePortalState::detected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawServer server(c.behaviour);
        LiveNetworkProbe probe = captiveProbe(server.port());
        EXPECT_EQ(QCoro::waitFor(probe.captivePortal(4s, {})), c.expected);
        // The server reads the request before it acts, so the exact bytes can be checked even in
        // the cases that reset or send nothing.
        EXPECT_EQ(server.request(), CaptiveCheck::request(u"127.0.0.1"_s));
    }
    // The host name captive.example has 15 characters, which leaves 109 bytes for the rest of the
    // request.
    EXPECT_EQ(CaptiveCheck::request(u"captive.example"_s).size(), 109 + 15);
}

TEST(CaptivePortalTest, ALongAnswerIsCutAtTheCapWithoutWaitingForItsEnd)
{
    const RawServer server([](int fd) {
        sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(100'000, 'a'));
        // Keeps the connection open: reading must stop at the cap, not at the end.
        std::this_thread::sleep_for(3s);
    });
    LiveNetworkProbe probe = captiveProbe(server.port());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QCoro::waitFor(probe.captivePortal(10s, {})), CaptivePortalState::detected);
    // Below the 3 s for which the server holds the connection open, so the answer cannot have come
    // from waiting for the close. The clock is read before the server's destructor, which does
    // wait.
    EXPECT_LT(clock.elapsed(), 2500);
}

TEST(CaptivePortalTest, SilenceRefusalAndCancellationGiveUnknown)
{
    const RawServer silent([](int) { std::this_thread::sleep_for(3s); });
    LiveNetworkProbe quiet = captiveProbe(silent.port());
    QElapsedTimer clock;
    clock.start();
    // Only whole seconds of the limit count.
    EXPECT_EQ(QCoro::waitFor(quiet.captivePortal(1900ms, {})), CaptivePortalState::unknown);
    // Together the bounds pin the wait to about 1 s for a limit of 1900 ms; a wait of the full 1.9
    // s would break the upper one.
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 1800);

    LiveNetworkProbe refused = captiveProbe(closedPort());
    EXPECT_EQ(QCoro::waitFor(refused.captivePortal(4s, {})), CaptivePortalState::unknown);

    CancellationSource source;
    // Fires inside the event loop that waitFor runs, while the check is still waiting for an
    // answer.
    QTimer::singleShot(100ms, [source] { source.cancel(); });
    clock.restart();
    // The same silent server is used again. If it is still asleep from the first check, this
    // connection just waits in its backlog, which is equally silent to the client.
    EXPECT_EQ(QCoro::waitFor(quiet.captivePortal(10s, source.token())),
              CaptivePortalState::unknown);
    // Far below the 10 s limit, so it was the cancellation that ended the wait.
    EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace
} // namespace olvane
