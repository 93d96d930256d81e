// SocketFrames: reading capped frames from a local socket without letting it buffer more.
#pragma once

#include "shared/agentlink/AgentFrame.h"

#include <QLocalSocket>

#include <functional>

namespace olvane {

/// How much the socket may buffer ahead of the frame assembler.
inline constexpr qint64 kSocketReadBuffer = 256 * 1024;

/// The most a frame's writer asks the kernel to hold for one connection. A frame larger than the
/// socket's read buffer, written while the peer has read everything before it, raises the
/// connection's send buffer to its size up to this (the kernel doubles what is asked, for its own
/// bookkeeping); one written while the peer has not puts the starting size back.
inline constexpr qint64 kMostSocketSendBuffer = 8 * 1024 * 1024;

/// Caps the socket's own buffer, so an oversized frame is refused at its header.
void limitSocketBuffer(QLocalSocket* socket);

/// Writes a whole frame after what the socket already holds. While nothing waits in the socket's
/// own buffer the frame goes straight to the kernel, and only what the kernel cannot take yet is
/// handed to the socket: a small frame then costs one system call, with no write notifier
/// switched on and off around it (each switch wakes the event loop once more). A large frame
/// first raises the connection's send buffer to fit it while the peer keeps up.
void writeFrame(QLocalSocket* socket, const QByteArray& frame);

/// Reads what the socket holds straight into the assembler's frames and hands each complete body
/// to `onFrame`, which returns false to stop; the rest of a body the assembler reads in place
/// comes straight from the kernel. Bodies left by a stop are handed out first next time. An error
/// when the framing broke.
Result<void> drainFrames(QLocalSocket* socket, FrameAssembler& assembler,
                         const std::function<bool(QByteArray)>& onFrame);

} // namespace olvane
