// AgentConfig: the agent's settings, read from a file only root can change.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane::agent {

struct AgentConfig
{
    /// The platform's base address, one trailing "/" dropped; https, or http to a loopback host.
    std::optional<QString> apiBaseURL;
    /// Members of this group may change the computer's state through the agent.
    QString administratorsGroup = QStringLiteral("sudo");
    /// The services asked for the public address ("PublicIPServices": addresses separated by
    /// white space, each https or http to a loopback host); absent, the built-in three.
    std::optional<QList<QUrl>> publicIPServices;
    /// Why there is no usable address: the file missing or refused for its owner or mode, or the
    /// address missing or refused for its scheme. A sentence for the log.
    std::optional<QString> problem;

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

/// Reads the settings file. A file that is missing, a link, not a regular file, not owned by this
/// process's user, writable by others, not a dictionary of texts, or holding a text with a NUL
/// character counts as no settings. An address that is not https (or http to 127.0.0.1, ::1 or
/// localhost) counts as none. Either way `problem` says which. Whether the file may be used and
/// what it says come from one open file.
AgentConfig readAgentConfig(const QString& path);

/// The settings file read once per change of it: each use costs one lstat, and the file is read
/// again only when its identity, size, times, owner or mode differ from the last read's. Whatever
/// depends on the settings asks here, so that a change of the file, or of who may change it,
/// counts for all of it at once. Used on one thread.
class AgentSettings
{
public:
    using Reader = std::function<AgentConfig(const QString& path)>;

    explicit AgentSettings(QString path, Reader reader = readAgentConfig);

    /// The settings as the file stands now.
    const AgentConfig& current();

private:
    struct Stamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        mode_t mode = 0;
        uid_t owner = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    Stamp stampNow() const;

    QString m_path;
    Reader m_reader;
    std::optional<Stamp> m_stamp;
    AgentConfig m_config;
};

/// The base address rule on its own: one trailing "/" dropped, nothing else trimmed; none when
/// empty or not an allowed address.
std::optional<QString> usableBaseURL(const QString& value);

/// The addresses of a white-space separated list that pass the base address rule, in order.
QList<QUrl> usableServiceURLs(const QString& value);

} // namespace olvane::agent
