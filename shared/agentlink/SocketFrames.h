// SocketFrames: reading capped frames from a local socket without letting it buffer more.
#pragma once

#include "shared/agentlink/AgentFrame.h"

#include <QLocalSocket>

#include <functional>

namespace olvane {

/// How much the socket may buffer ahead of the frame assembler.
inline constexpr qint64 kSocketReadBuffer = 256 * 1024;

/// Caps the socket's own buffer, so an oversized frame is refused at its header.
void limitSocketBuffer(QLocalSocket* socket);

/// Reads what the socket holds straight into the assembler's frames and hands each complete body
/// to `onFrame`,
/// which returns false to stop; bodies left by a stop are handed out first next time. An error
/// when the framing broke.
Result<void> drainFrames(QLocalSocket* socket, FrameAssembler& assembler,
                         const std::function<bool(QByteArray)>& onFrame);

} // namespace olvane
