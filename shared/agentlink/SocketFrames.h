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

/// Writes a whole frame after what the socket already holds. While nothing waits in the socket's
/// own buffer the frame goes straight to the kernel, and only what the kernel cannot take yet is
/// handed to the socket: a small frame then costs one system call, with no write notifier
/// switched on and off around it (each switch wakes the event loop once more).
void writeFrame(QLocalSocket* socket, const QByteArray& frame);

/// Reads what the socket holds straight into the assembler's frames and hands each complete body
/// to `onFrame`,
/// which returns false to stop; bodies left by a stop are handed out first next time. An error
/// when the framing broke.
Result<void> drainFrames(QLocalSocket* socket, FrameAssembler& assembler,
                         const std::function<bool(QByteArray)>& onFrame);

} // namespace olvane
