// FakePlatform: scripted routes on a cpp-httplib server, recorded requests, held and broken
// replies.
#include "tests/support/FakePlatform.h"

#include "tests/support/ServingThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {

// Converts from network byte order, so the result compares directly with httplib's port numbers.
// Other address families give -1, which equals no real port.
int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

/// httplib does not hand its handlers the socket, so find it by its two ports.
int connectionSocket(int localPort, int remotePort)
{
    // Linux lists this process's open descriptors here, one entry per number.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // Besides the standard streams this drops "." and "..", which `atoi` turns into 0, and the
        // descriptor used for the listing itself.
        if (fd <= 2 || fd == dirfd(dir)) {
            continue;
        }
        struct stat info = {};
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        sockaddr_storage local = {};
        sockaddr_storage peer = {};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // A listening socket has no peer, so `getpeername` fails and it is passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        // The order of the ports matters when the client lives in the same process. With the
        // server on 40000 and the client on 51000, the server's end is 40000/51000 and the
        // client's end is 51000/40000; only the first matches.
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    // The descriptor still belongs to httplib; callers may shut it down but must not close it.
    return found;
}

// Decodes percent escapes only: "%20" becomes a space, while "+" stays a plus sign.
QString decoded(const QByteArray& text)
{
    return QUrl::fromPercentEncoding(text);
}

// Splits the target before decoding anything, so an escaped "&" or "=" inside a value cannot break
// it apart. "/a?x=1&y" gives path "/a", raw query "x=1&y", and the pairs x with "1" and y with an
// empty value. The path keeps its escapes as sent.
RecordedRequest record(const httplib::Request& request)
{
    RecordedRequest recorded;
    recorded.method = QString::fromStdString(request.method);
    recorded.target = QString::fromStdString(request.target);
    const qsizetype mark = recorded.target.indexOf(u'?');
    recorded.path = mark < 0 ? recorded.target : recorded.target.left(mark);
    if (mark >= 0) {
        // Set for a bare trailing "?" as well, where the raw query is empty.
        recorded.hasQuery = true;
        recorded.rawQuery = recorded.target.mid(mark + 1);
        for (const QString& item : recorded.rawQuery.split(u'&', Qt::SkipEmptyParts)) {
            // Only the first "=" separates, so "t=a=b" has the value "a=b".
            const qsizetype equals = item.indexOf(u'=');
            const QString name = equals < 0 ? item : item.left(equals);
            const QString value = equals < 0 ? QString() : item.mid(equals + 1);
            recorded.query.append({decoded(name.toLatin1()), decoded(value.toLatin1())});
        }
    }
    // A header sent several times gives one entry for each occurrence.
    for (const auto& [name, value] : request.headers) {
        recorded.headers.append(
            {QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    recorded.body = QByteArray::fromStdString(request.body);
    return recorded;
}

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

} // namespace

// Returns the first match, ignoring case as HTTP header names require. Nullopt means the header
// was absent, which differs from present but empty.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Names are compared after decoding and with case. A name sent without "=" returns an empty string
// rather than nullopt.
std::optional<QString> RecordedRequest::queryValue(const QString& name) const
{
    for (const auto& [key, value] : query) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// With exceptions turned off, a body that is not JSON gives a discarded value; check
// `is_discarded()` before relying on the result.
nlohmann::json RecordedRequest::json() const
{
    return nlohmann::json::parse(body.toStdString(), nullptr, false);
}

FakeReply FakeReply::json(int status, const nlohmann::json& body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(body.dump());
    return reply;
}

FakeReply FakeReply::text(int status, QByteArray body, QByteArray contentType)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

// With body and content type both empty, `handle` sets no content at all.
FakeReply FakeReply::empty(int status)
{
    return text(status, {}, {});
}

// Stores only the size; `handle` generates the bytes while sending, so a large reply needs no
// matching buffer.
FakeReply FakeReply::huge(qint64 bytes, bool chunked)
{
    FakeReply reply;
    reply.hugeBytes = bytes;
    reply.chunked = chunked;
    return reply;
}

FakeReply FakeReply::redirect(int status, const QString& location)
{
    FakeReply reply = empty(status);
    reply.headers.append({"Location", location.toUtf8()});
    return reply;
}

FakeReply FakeReply::hang()
{
    FakeReply reply;
    reply.mode = Mode::hang;
    return reply;
}

FakeReply FakeReply::dropped()
{
    FakeReply reply;
    reply.mode = Mode::drop;
    return reply;
}

FakeReply FakeReply::droppedAfterHeaders(int status)
{
    FakeReply reply;
    reply.mode = Mode::dropAfterHeaders;
    reply.status = status;
    return reply;
}

// The bytes go straight to the socket with no status line or headers added, and then the
// connection ends.
FakeReply FakeReply::junk(QByteArray bytes)
{
    FakeReply reply;
    reply.mode = Mode::junk;
    reply.body = std::move(bytes);
    return reply;
}

// Callable on temporaries only, to chain on the factory functions. It appends, so headers set
// earlier stay, and moves the reply out.
FakeReply FakeReply::withHeader(QByteArray name, QByteArray value) &&
{
    headers.append({std::move(name), std::move(value)});
    return std::move(*this);
}

FakeReply FakeReply::after(std::chrono::milliseconds wait) &&
{
    delay = wait;
    return std::move(*this);
}

// Used by the test's thread and by httplib's worker threads. `mutex` guards the routes, fallback,
// requests, release count and stop flag; the server and port are set up before serving starts.
struct FakePlatform::State
{
    // Holds either a handler or a sequence; when a handler is set, the sequence is not consulted.
    struct Route
    {
        std::function<FakeReply(const RecordedRequest&)> handler;
        QList<FakeReply> sequence;
        qsizetype next = 0;
    };

    httplib::Server server;
    ServingThread serving;
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // A growing count rather than a flag: each hold compares it with the value it started from, so
    // nothing has to be reset between releases.
    std::uint64_t releases = 0;
    std::map<QString, Route> routes;
    FakeReply fallback = FakeReply::json(404, {{"detail", "Not Found"}});
    QList<RecordedRequest> requests;

    // Upper-cases the method, so "get" and "GET" name the same route: "GET /items". The path must
    // match exactly, without the query.
    static QString key(const QString& method, const QString& path)
    {
        return method.toUpper() + u' ' + path;
    }

    /// `releasesSeen` is the count of releases when the request was recorded: a release the
    /// test makes once it has seen the request ends the request's hold, however soon it comes.
    FakeReply replyFor(const RecordedRequest& request, std::uint64_t& releasesSeen)
    {
        std::function<FakeReply(const RecordedRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            // Recorded before the route lookup, so requests that get the fallback are kept too.
            requests.append(request);
            releasesSeen = releases;
            const auto it = routes.find(key(request.method, request.path));
            if (it == routes.end()) {
                return fallback;
            }
            Route& route = it->second;
            if (!route.handler) {
                // The last reply repeats once the sequence runs out. With two replies the indexes
                // are 0, 1, 1 and so on, while `next` stops at 2. The sequence must hold at least
                // one reply.
                const qsizetype index = std::min(route.next, route.sequence.size() - 1);
                route.next = std::min(route.next + 1, route.sequence.size());
                return route.sequence.at(index);
            }
            handler = route.handler;
        }
        // Called on a copy and after the lock is released, so a handler may use the platform's own
        // methods without deadlock, and replacing its route meanwhile does not destroy it.
        return handler(request);
    }

    /// Waits `delay`, or without end when `forever`; false when released after `start` releases,
    /// or stopping, first.
    bool hold(std::chrono::milliseconds delay, bool forever, std::uint64_t start)
    {
        std::unique_lock lock(mutex);
        const auto released = [&] { return stopping || releases != start; };
        if (forever) {
            wake.wait(lock, released);
            return false;
        }
        // `wait_for` returns the predicate's value, so true here means the full delay passed with
        // no release or stop.
        return !wake.wait_for(lock, delay, released);
    }

    // Runs on an httplib worker thread, and a held reply blocks that worker until it is released.
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        std::uint64_t releasesSeen = 0;
        const FakeReply reply = replyFor(record(request), releasesSeen);
        // The result is ignored on purpose: a release only cuts the delay short, and the reply
        // then goes out as scripted. The delay comes before the mode is looked at, so it applies
        // to hangs and drops too.
        if (reply.delay.count() > 0) {
            hold(reply.delay, false, releasesSeen);
        }
        // Uses shutdown rather than close because httplib owns the descriptor and closes it
        // itself. Closing it here could let the number be reused while httplib still holds it.
        const auto closeConnection = [&](const QByteArray& before) {
            const int fd = connectionSocket(request.local_port, request.remote_port);
            if (fd >= 0) {
                if (!before.isEmpty()) {
                    [[maybe_unused]] const auto sent =
                        ::send(fd, before.constData(), size_t(before.size()), MSG_NOSIGNAL);
                }
                ::shutdown(fd, SHUT_RDWR);
            }
        };
        switch (reply.mode) {
        case FakeReply::Mode::hang:
            // Waits for a release or the stop; even then the client gets no answer, only a closed
            // connection.
            hold({}, true, releasesSeen);
            closeConnection({});
            return;
        case FakeReply::Mode::drop:
            closeConnection({});
            return;
        case FakeReply::Mode::junk:
            closeConnection(reply.body);
            return;
        case FakeReply::Mode::dropAfterHeaders:
            response.status = reply.status;
            // Announces 4096 bytes, then the provider refuses to deliver any. The client receives
            // the status and headers, and the connection ends before the promised body.
            response.set_content_provider(4096, "application/json",
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        case FakeReply::Mode::answer:
            break;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(text(name), text(value));
        }
        // From zero upwards the generated body replaces `body`; the status and headers set above
        // still apply.
        if (reply.hugeBytes >= 0) {
            const auto total = size_t(reply.hugeBytes);
            // Captures the size by value because httplib calls the provider after `handle` has
            // returned. For 100000 bytes it writes 65536 at offset 0 and 34464 at offset 65536; a
            // chunked reply then ends with `done` at offset 100000.
            const auto produce = [total](size_t offset, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'x');
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                const size_t size = std::min(block.size(), total - offset);
                return sink.write(block.data(), size);
            };
            if (reply.chunked) {
                response.set_chunked_content_provider("application/octet-stream", produce);
            } else {
                response.set_content_provider(
                    total, "application/octet-stream",
                    [produce](size_t offset, size_t, httplib::DataSink& sink) {
                        return produce(offset, sink);
                    });
            }
            return;
        }
        // An empty body with a content type still goes through, so the header is sent.
        if (!reply.body.isEmpty() || !reply.contentType.isEmpty()) {
            response.set_content(text(reply.body), text(reply.contentType).c_str());
        }
    }
};

FakePlatform::FakePlatform()
    : m_state(std::make_shared<State>())
{
    // A client that closes early must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // A raw pointer, because the server that stores the handler lives inside the state. A shared
    // pointer here would make the state own itself and never be freed.
    State* state = m_state.get();
    const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    // One pattern catches all paths; the choice of route happens in `replyFor`. httplib also sends
    // HEAD requests to the Get handlers, and these look up their own "HEAD" key.
    state->server.Get(".*", handler);
    state->server.Post(".*", handler);
    state->server.Put(".*", handler);
    state->server.Patch(".*", handler);
    state->server.Delete(".*", handler);
    state->server.Options(".*", handler);
    // One request per connection: no worker lingers in keep-alive when the server stops.
    state->server.set_keep_alive_max_count(1);
    state->server.set_tcp_nodelay(true);
    // The system picks a free port, so several platforms can run side by side.
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) {
        ADD_FAILURE() << "the fake platform could not bind to 127.0.0.1";
        // Serving is not started; the test goes on with a recorded failure.
        return;
    }
    state->serving.start(state->server);
}

// The stop flag must be set and the waiters woken before serving stops, since a worker in an
// endless hold leaves it only that way.
FakePlatform::~FakePlatform()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    m_state->serving.stop();
}

int FakePlatform::port() const
{
    return m_state->port;
}

QString FakePlatform::baseURL() const
{
    // Has no trailing slash, so a path such as "/items" can be appended directly.
    return u"http://127.0.0.1:"_s + QString::number(m_state->port);
}

void FakePlatform::on(const QString& method, const QString& path, FakeReply reply)
{
    // A sequence of one, so the same reply answers every request to this route.
    onSequence(method, path, {std::move(reply)});
}

void FakePlatform::onSequence(const QString& method, const QString& path, QList<FakeReply> replies)
{
    std::lock_guard lock(m_state->mutex);
    State::Route route;
    route.sequence = std::move(replies);
    // Replaces any route under the same key, and the new sequence starts from its first reply.
    m_state->routes[State::key(method, path)] = std::move(route);
}

// The handler runs on a server thread, so whatever it shares with the test needs its own guarding.
void FakePlatform::onRequest(const QString& method, const QString& path,
                             std::function<FakeReply(const RecordedRequest&)> handler)
{
    std::lock_guard lock(m_state->mutex);
    State::Route route;
    route.handler = std::move(handler);
    m_state->routes[State::key(method, path)] = std::move(route);
}

void FakePlatform::setFallback(FakeReply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->fallback = std::move(reply);
}

// The fallback and the recorded requests stay.
void FakePlatform::clearRoutes()
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes.clear();
}

QList<RecordedRequest> FakePlatform::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

// The method is compared as it was received, without the upper-casing routes get, so pass "GET"
// rather than "get".
QList<RecordedRequest> FakePlatform::requests(const QString& method, const QString& path) const
{
    QList<RecordedRequest> matching;
    // Works on the copy returned by the other overload, which takes the lock itself; locking here
    // as well would deadlock.
    for (const RecordedRequest& request : requests()) {
        if (request.method == method && request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

qsizetype FakePlatform::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests.size();
}

RecordedRequest FakePlatform::lastRequest() const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->requests.isEmpty()) {
        ADD_FAILURE() << "the fake platform received no request";
        // An empty request lets the test carry on to its own checks after the failure is recorded.
        return {};
    }
    return m_state->requests.last();
}

void FakePlatform::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

// Counts all requests recorded since the start or the last `clearRequests`, not just new ones.
bool FakePlatform::waitForRequests(qsizetype count, std::chrono::milliseconds limit) const
{
    QElapsedTimer timer;
    timer.start();
    while (requestCount() < count) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        // Keeps the event loop turning, so a client living on the calling thread can send the
        // requests being waited for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Ends only the holds of requests already recorded. One recorded at count 2 is freed when the
// count becomes 3; a later one starts from 3 and waits for the next release.
void FakePlatform::releaseHeldReplies()
{
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->releases;
    }
    m_state->wake.notify_all();
}

} // namespace olvane::test
