// Peer credentials from the kernel and the socket folder's ownership check.
#include "shared/agentlink/PeerCredentials.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace olvane {

using namespace Qt::StringLiterals;

// Asks the kernel who is at the other end of a socket, and checks a folder's type, owner and mode
// before it is relied on. Both report failure through their return value.
std::optional<PeerCredentials> peerCredentials(qintptr socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    if (socketDescriptor < 0 ||
        getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                   &size) != 0 ||
        size != sizeof(credentials)) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.uid, credentials.gid, credentials.pid};
}

Result<void> checkSocketFolder(const QString& folder, quint32 owner)
{
    struct stat info = {};
    const QByteArray path = folder.toLocal8Bit();
    // lstat does not follow a final symbolic link, so a link to a folder fails the type check
    // below.
    if (lstat(path.constData(), &info) != 0) {
        return Error{u"folder"_s, u"the agent's folder is missing"_s};
    }
    if (!S_ISDIR(info.st_mode)) {
        return Error{u"folder"_s, u"the agent's folder is not a folder"_s};
    }
    if (info.st_uid != owner) {
        return Error{u"folder"_s, u"the agent's folder has another owner"_s};
    }
    // Mode 0755 passes; 0775 fails on the group's write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error{u"folder"_s, u"others may write to the agent's folder"_s};
    }
    return {};
}

} // namespace olvane
