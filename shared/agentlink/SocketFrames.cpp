// Reading capped frames from a local socket.
#include "shared/agentlink/SocketFrames.h"

namespace olvane {

void limitSocketBuffer(QLocalSocket* socket)
{
    socket->setReadBufferSize(kSocketReadBuffer);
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
