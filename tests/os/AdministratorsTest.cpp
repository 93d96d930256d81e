// Tests of the administrators' test on this computer's own group database.
#include "os/Administrators.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <optional>
#include <utility>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

TEST(AdministratorsTest, FindsAdministratorsByPrimaryAndSupplementaryGroup)
{
    EXPECT_TRUE(isAdministrator(0, u"root"_s));
    EXPECT_FALSE(isAdministrator(0, u"no-such-group"_s));
    EXPECT_FALSE(isAdministrator(4'000'000'000u, u"root"_s));
    EXPECT_EQ(kAdministratorsGroup, u"sudo");

    // A supplementary membership that this computer's group file records.
    ::setgrent();
    std::optional<std::pair<uid_t, QString>> member;
    while (const ::group* entry = ::getgrent()) {
        for (char** name = entry->gr_mem; name && *name && !member; ++name) {
            if (const passwd* user = ::getpwnam(*name); user && user->pw_gid != entry->gr_gid) {
                member = std::pair{user->pw_uid, QString::fromUtf8(entry->gr_name)};
            }
        }
    }
    ::endgrent();
    if (!member) {
        GTEST_SKIP() << "no supplementary group membership on this computer";
    }
    EXPECT_TRUE(isAdministrator(member->first, member->second));
}

} // namespace
} // namespace olvane
