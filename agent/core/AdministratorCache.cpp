// AdministratorCache: administrator answers kept until the databases change.
#include "agent/core/AdministratorCache.h"

#include <QFile>

#include <sys/stat.h>

namespace olvane::agent {

namespace {

// Accounts are few; a bound keeps a stream of made-up ids from growing the cache.
constexpr std::size_t kMostAnswers = 4096;

} // namespace

AdministratorCache::AdministratorCache(QStringList accountFiles, GroupReader group,
                                       Membership membership, Clock* clock)
    : m_files(std::move(accountFiles))
    , m_readGroup(std::move(group))
    , m_membership(std::move(membership))
    , m_clock(clock)
{}

QStringList AdministratorCache::liveAccountFiles()
{
    return {QStringLiteral("/etc/group"), QStringLiteral("/etc/passwd")};
}

std::vector<AdministratorCache::Stamp> AdministratorCache::stamps() const
{
    std::vector<Stamp> out;
    out.reserve(size_t(m_files.size()));
    for (const QString& file : m_files) {
        struct stat info = {};
        Stamp stamp;
        // A file that can't be inspected keeps the default stamp, whose size of -1 no real file
        // has, so its appearing or vanishing counts as a change.
        if (::stat(QFile::encodeName(file).constData(), &info) == 0) {
            stamp = Stamp{info.st_dev, info.st_ino, info.st_size,
                          std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
        }
        out.push_back(stamp);
    }
    return out;
}

bool AdministratorCache::isAdministrator(std::uint32_t uid)
{
    // Root is answered before the group is read, so it counts as an administrator even when no
    // group is set.
    if (uid == 0) {
        return true;
    }
    QString group = m_readGroup ? m_readGroup() : QString();
    // Stamps are taken before the membership lookup, so a file that changes during the lookup
    // differs at the next call and the answer is dropped.
    std::vector<Stamp> now = stamps();
    const Duration time = m_clock->monotonicNow();
    // Any one of these empties the whole cache. An age of exactly five minutes is already too old,
    // and a full cache is cleared even for a uid it holds.
    if (!m_filled || group != m_group || now != m_stamps || m_answers.size() >= kMostAnswers ||
        time - m_filledAt >= kLongestKept) {
        m_stamps = std::move(now);
        m_filled = true;
        m_filledAt = time;
        m_answers.clear();
        m_group = std::move(group);
    }
    const auto known = m_answers.find(uid);
    if (known != m_answers.end()) {
        return known->second;
    }
    // Without a lookup or a group name the answer is no, and refusals are cached like admissions.
    const bool answer = m_membership && !m_group.isEmpty() && m_membership(uid, m_group);
    m_answers.emplace(uid, answer);
    return answer;
}

} // namespace olvane::agent
