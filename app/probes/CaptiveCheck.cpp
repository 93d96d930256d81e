// CaptiveCheck: a raw HTTP/1.0 exchange over a non-blocking socket with a deadline.
#include "app/probes/CaptiveCheck.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace olvane::CaptiveCheck {
namespace {

// Fetches a known page over a plain socket and judges from the answer whether a captive portal
// stands in between. The run resolves the host, tries its addresses in turn until one connects,
// sends the request, collects the answer and hands it to the judge. The socket never blocks;
// connecting, sending and receiving go through one wait function, which watches the deadline and
// the cancellation token. Running out of time or being cancelled gives unknown, even when part of
// an answer has arrived.
constexpr qsizetype kReadSize = 16384;
// Waits are sliced so a cancellation is seen soon.
constexpr int kSliceMs = 100;

// Owns the descriptor and closes it on every return path of the exchange. Copying is deleted
// because two owners would close the same number twice.
class Socket
{
public:
    explicit Socket(int fd)
        : m_fd(fd)
    {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A passed deadline and a cancellation both count as stopped; failed means that poll or the
// descriptor reported an error.
enum class Wait { ready, failed, stopped };

/// Waits for `events` until the deadline or the token.
Wait waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline,
             const CancellationToken& cancel)
{
    for (;;) {
        if (cancel.isCancelled()) {
            return Wait::stopped;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The cast drops fractions, so less than a whole millisecond left already counts as the
        // deadline.
        if (left <= 0) {
            return Wait::stopped;
        }
        pollfd entry{fd, events, 0};
        // With 250 ms left the poll lasts at most 100 ms, then the loop checks the token and the
        // clock again. A timeout or EINTR simply goes round once more.
        const int ready = ::poll(&entry, 1, int(std::min<long long>(left, kSliceMs)));
        if (ready < 0 && errno != EINTR) {
            return Wait::failed;
        }
        if (ready > 0) {
            // An error flag counts as failure only if the awaited event is not set too, so data
            // still readable is not lost. A hang-up alone counts as ready, and the following recv
            // then finds the end.
            return (entry.revents & (POLLERR | POLLNVAL)) != 0 && (entry.revents & events) == 0
                       ? Wait::failed
                       : Wait::ready;
        }
    }
}

/// A connected socket, or -1; `stopped` tells the deadline or the token apart from a failure.
int connectTo(const addrinfo* candidate, std::chrono::steady_clock::time_point deadline,
              const CancellationToken& cancel, bool& stopped)
{
    const int fd =
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 candidate->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    const Wait wait = waitFor(fd, POLLOUT, deadline, cancel);
    int error = 0;
    socklen_t length = sizeof error;
    // A socket also turns writable when its connect has failed, so SO_ERROR must be read to learn
    // the outcome.
    if (wait != Wait::ready || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        // Set only for a deadline or cancellation, which ends the caller's loop; after a plain
        // failure the next address is tried.
        stopped = wait == Wait::stopped;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// HTTP/1.0 with "Connection: close" lets the end of the connection mark the end of the answer, so
// no length or chunk parsing is needed.
QByteArray request(const QString& host)
{
    return "GET /hotspot-detect.html HTTP/1.0\r\nHost: " + host.toUtf8() +
           "\r\nUser-Agent: CaptiveNetworkSupport/1.0 wispr\r\nConnection: close\r\n\r\n";
}

CaptivePortalState judge(const QByteArray& answer)
{
    const QString text = QString::fromUtf8(answer);
    if (text.isEmpty()) {
        return CaptivePortalState::unknown;
    }
    // The whole answer, headers included, is searched, and the status line is not examined. A
    // redirect without this title therefore counts as detected.
    if (text.contains(u"<TITLE>Success</TITLE>"_s) || text.contains(u"<title>Success</title>"_s)) {
        return CaptivePortalState::clear;
    }
    return CaptivePortalState::detected;
}

CaptivePortalState run(const QString& host, quint16 port,
                       std::chrono::steady_clock::time_point deadline,
                       const CancellationToken& cancel)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0) {
        return CaptivePortalState::unknown;
    }
    int fd = -1;
    bool stopped = false;
    for (const addrinfo* candidate = found; candidate != nullptr && fd < 0 && !stopped;
         candidate = candidate->ai_next) {
        fd = connectTo(candidate, deadline, cancel, stopped);
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return CaptivePortalState::unknown;
    }
    // From here the descriptor belongs to this object; connectTo has already closed those of
    // failed attempts.
    const Socket socket(fd);

    const QByteArray message = request(host);
    qsizetype sent = 0;
    while (sent < message.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process. A send may take only part of the message, hence the offset.
        const ssize_t n = ::send(socket.fd(), message.constData() + sent,
                                 std::size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (waitFor(socket.fd(), POLLOUT, deadline, cancel) != Wait::ready) {
                return CaptivePortalState::unknown;
            }
            continue;
        }
        return CaptivePortalState::unknown;
    }

    QByteArray answer;
    // The cap is tested before each read, so the answer can exceed it by up to 16383 bytes.
    while (answer.size() < kAnswerCap) {
        const Wait wait = waitFor(socket.fd(), POLLIN, deadline, cancel);
        if (wait == Wait::stopped) {
            return CaptivePortalState::unknown;
        }
        if (wait == Wait::failed) {
            break; // judge what arrived
        }
        char buffer[kReadSize];
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        break; // the end of the answer, or an error after part of it
    }
    return judge(answer);
}

} // namespace olvane::CaptiveCheck
