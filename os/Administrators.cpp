// Administrators: a user's primary and supplementary groups from the group database.
#include "os/Administrators.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace olvane {
namespace {

// Answers whether a user is in a group by comparing group ids: the user is looked up by uid, the
// group by name, then the primary group is tried before the longer supplementary list. A lookup
// that fails gives false, just like a user who is no member.
constexpr int kFirstGroupListSize = 64;

} // namespace

bool isAdministrator(std::uint32_t uid, const QString& group)
{
    // `user.pw_name` points into this buffer, so it must live until the last getgrouplist call.
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(uid_t(uid), &user, buffer.data(), buffer.size(), &foundUser) != 0 ||
        foundUser == nullptr) {
        return false;
    }
    std::vector<char> groupBuffer(16384);
    ::group entry{};
    ::group* foundGroup = nullptr;
    if (::getgrnam_r(group.toUtf8().constData(), &entry, groupBuffer.data(), groupBuffer.size(),
                     &foundGroup) != 0 ||
        foundGroup == nullptr) {
        return false;
    }
    const gid_t administrators = foundGroup->gr_gid;
    if (user.pw_gid == administrators) {
        return true;
    }
    // In: the room in the list; out: the number of groups. With 80 groups the first call fails,
    // sets 80, and the second has room.
    int count = kFirstGroupListSize;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        // `count` now holds how many there are.
        groups.resize(size_t(std::max(count, 0)));
        if (count <= 0 || ::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // Cuts off unused entries: they are zero, which is a real group id.
    groups.resize(size_t(count));
    return std::find(groups.begin(), groups.end(), administrators) != groups.end();
}

} // namespace olvane
