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
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(kSocketReadBuffer);
        if (chunk.isEmpty()) {
            break;
        }
        Result<void> appended = assembler.append(chunk);
        if (!appended) {
            return appended;
        }
        while (std::optional<QByteArray> body = assembler.takeFrame()) {
            if (!onFrame(std::move(*body))) {
                return {};
            }
        }
    }
    return {};
}

} // namespace olvane
