// RouteNetlinkChanges: a netlink routing socket watched by the calling thread's event loop.
#include "os/linux/RouteNetlinkChanges.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace olvane {

namespace {

/// Owns the socket and its notifier; both live on the thread that made them.
class Watch
{
public:
    Watch(int fd, std::function<void()> changed)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [this, changed = std::move(changed)] {
                             // One call for everything that arrived together.
                             std::array<char, 8192> buffer{};
                             while (::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                             }
                             changed();
                         });
    }
    ~Watch()
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    int m_fd;
    QSocketNotifier m_notifier;
};

} // namespace

std::shared_ptr<void> RouteNetlinkChanges::watch(std::function<void()> changed)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<Watch>(fd, std::move(changed));
}

} // namespace olvane
