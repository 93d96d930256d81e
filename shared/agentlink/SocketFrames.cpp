// Reading capped frames from a local socket.
#include "shared/agentlink/SocketFrames.h"

#include <QVariant>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace olvane {

void limitSocketBuffer(QLocalSocket* socket)
{
    socket->setReadBufferSize(kSocketReadBuffer);
}

namespace {

// The send buffer a connection had before a large frame raised it, kept on the socket.
constexpr const char* kStartingSendBuffer = "olvaneStartingSendBuffer";

int sendBuffer(int fd)
{
    int size = 0;
    socklen_t length = sizeof(size);
    return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 ? size : -1;
}

void setSendBuffer(int fd, int asked)
{
    // Root may pass the system's cap on buffer sizes (the agent runs as root); anyone else
    // gets at most that cap.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &asked, sizeof(asked)) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof(asked));
    }
}

/// Lets the kernel hold the whole of a large frame (up to `kMostSocketSendBuffer`), so that it
/// goes out in one system call and the peer takes it in at one wake-up, instead of a wake-up on
/// each side per default-sized buffer's worth, each one a chance to wait for a processor. Only
/// while the peer keeps up: a frame written while the last one is still unread puts the starting
/// size back, so a peer that does not read makes the kernel hold at most one large frame more
/// than before, and the rest waits in the socket's buffer, where the server's limits see it.
void fitSendBuffer(QLocalSocket* socket, int fd, qsizetype frameSize)
{
    int unread = 0;
    if (::ioctl(fd, SIOCOUTQ, &unread) != 0) {
        return;
    }
    const QVariant starting = socket->property(kStartingSendBuffer);
    if (unread > 0) {
        if (starting.isValid() && sendBuffer(fd) != starting.toInt()) {
            // The kernel reports twice the size asked for, the other half its own bookkeeping.
            setSendBuffer(fd, starting.toInt() / 2);
        }
        return;
    }
    const int current = sendBuffer(fd);
    const int wanted = int(std::min<qint64>(frameSize, kMostSocketSendBuffer));
    if (current < 0 || current >= 2 * wanted) {
        return;
    }
    if (!starting.isValid()) {
        socket->setProperty(kStartingSendBuffer, current);
    }
    setSendBuffer(fd, wanted);
}

} // namespace

void writeFrame(QLocalSocket* socket, const QByteArray& frame)
{
    qsizetype sent = 0;
    const int fd = int(socket->socketDescriptor());
    if (fd >= 0 && frame.size() > kSocketReadBuffer) {
        fitSendBuffer(socket, fd, frame.size());
    }
    if (fd >= 0 && socket->bytesToWrite() == 0) {
        while (sent < frame.size()) {
            const ssize_t n = ::send(fd, frame.constData() + sent, size_t(frame.size() - sent),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Full for now, or failing: the socket takes the rest and reports its errors.
                break;
            }
        }
    }
    if (sent < frame.size()) {
        socket->write(sent == 0 ? frame : frame.sliced(sent));
    }
}

Result<void> drainFrames(QLocalSocket* socket, FrameAssembler& assembler,
                         const std::function<bool(QByteArray)>& onFrame)
{
    for (;;) {
        // Frames left over from a stop come first.
        while (std::optional<QByteArray> body = assembler.takeFrame()) {
            if (!onFrame(std::move(*body))) {
                return {};
            }
        }
        if (socket->bytesAvailable() <= 0) {
            // The rest of a large frame is read from the kernel straight into it, at once:
            // through the socket it would come a buffer's worth per wake-up, and be copied twice.
            const int fd = int(socket->socketDescriptor());
            if (fd >= 0 && assembler.readsBodyInPlace() && assembler.receiveBody(fd) > 0) {
                continue;
            }
            return {};
        }
        const Result<qint64> read = assembler.readFrom(*socket, kSocketReadBuffer);
        if (!read) {
            return read.error();
        }
        if (*read == 0) {
            return {};
        }
    }
}

} // namespace olvane
