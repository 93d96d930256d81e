// AdministratorCache: whether an account is an administrator, from the user and group databases
// read once per change of them instead of once per call.
#pragma once

#include "base/async/Clock.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace olvane::agent {

/// Answers from a cache that is dropped whenever the group the settings name or one of the
/// account databases changes, so a refused caller costs a few stat calls instead of NSS lookups.
/// The group is asked for on every answer: the settings' own reader decides when the file
/// changed and whether it counts, so a file refused there names no group of its own here at the
/// same moment. Groups kept in a directory service (sssd, LDAP) change with no file changing
/// here, so the cache is also dropped `kLongestKept` after it was filled. Used on one thread.
class AdministratorCache
{
public:
    /// The group's name as the settings stand now; asked on every answer, so it must be cheap
    /// (AgentSettings::current()).
    using GroupReader = std::function<QString()>;
    /// Whether `uid` belongs to `group` (the NSS lookup).
    using Membership = std::function<bool(std::uint32_t uid, const QString& group)>;

    static constexpr auto kLongestKept = std::chrono::minutes(5);

    AdministratorCache(QStringList accountFiles, GroupReader group, Membership membership,
                       Clock* clock = &Clock::system());

    bool isAdministrator(std::uint32_t uid);

    /// The live account databases: /etc/group and /etc/passwd.
    static QStringList liveAccountFiles();

private:
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        std::int64_t modifiedNs = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    std::vector<Stamp> stamps() const;

    QStringList m_files;
    GroupReader m_readGroup;
    Membership m_membership;
    Clock* m_clock;
    std::vector<Stamp> m_stamps;
    Duration m_filledAt{};
    bool m_filled = false;
    QString m_group;
    std::map<std::uint32_t, bool> m_answers;
};

} // namespace olvane::agent
