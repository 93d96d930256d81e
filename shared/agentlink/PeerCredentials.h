// PeerCredentials: who is at the other end of a local socket, and whether a socket's folder is
// safe to trust.
#pragma once

#include "base/core/Result.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace olvane {

/// The peer process as the kernel saw it when it connected.
struct PeerCredentials
{
    quint32 uid = 0;
    quint32 gid = 0;
    qint64 pid = 0;

    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

/// The credentials of the peer of a connected Unix socket (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(qintptr socketDescriptor);

/// The folder is a real folder (not a link), owned by `owner` and writable by nobody else, so
/// no other user can have put a socket of their own there.
Result<void> checkSocketFolder(const QString& folder, quint32 owner);

} // namespace olvane
