// Reading capped frames from a local socket.
#include "shared/agentlink/SocketFrames.h"

#include <sys/socket.h>

#include <cerrno>

namespace olvane {

void limitSocketBuffer(QLocalSocket* socket)
{
    socket->setReadBufferSize(kSocketReadBuffer);
}

void writeFrame(QLocalSocket* socket, const QByteArray& frame)
{
    qsizetype sent = 0;
    const int fd = int(socket->socketDescriptor());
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
