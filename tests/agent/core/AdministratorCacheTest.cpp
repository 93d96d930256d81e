// Tests of the administrator answers kept until the settings or the account databases change.
#include "agent/core/AdministratorCache.h"

#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(AdministratorCacheTest, LooksUpEachAccountOncePerChangeOfTheFilesItDependsOn)
{
    olvane::test::TempDir dir;
    const QString config = dir.file(u"agent.plist"_s);
    const QString groups = dir.file(u"group"_s);
    ASSERT_TRUE(write(config, "sudo"));
    ASSERT_TRUE(write(groups, "sudo:x:27:ann\n"));
    int lookups = 0;
    int settingsReads = 0;
    AdministratorCache cache(
        {config, groups},
        [&] {
            ++settingsReads;
            QFile file(config);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        },
        [&](std::uint32_t uid, const QString& group) {
            ++lookups;
            return uid == 1000 && group == u"sudo"_s;
        });

    struct Step
    {
        const char* name;
        std::function<bool()> change;
        std::uint32_t uid;
        bool administrator;
        int lookups;
        int settingsReads;
    };
    const Step steps[] = {
        {"first answer", nullptr, 1000, true, 1, 1},
        {"asked again", nullptr, 1000, true, 1, 1},
        {"another account", nullptr, 65534, false, 2, 1},
        {"refused again, without a lookup", nullptr, 65534, false, 2, 1},
        {"root needs none", nullptr, 0, true, 2, 1},
        {"the group file changed", [&] { return write(groups, "sudo:x:27:ann,bob\n"); }, 1000, true,
         3, 2},
        {"the settings name another group", [&] { return write(config, "wheel"); }, 1000, false, 4,
         3},
        {"the settings file went away", [&] { return QFile::remove(config); }, 1000, false, 4, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) {
            ASSERT_TRUE(step.change());
        }
        EXPECT_EQ(cache.isAdministrator(step.uid), step.administrator);
        EXPECT_EQ(lookups, step.lookups);
        EXPECT_EQ(settingsReads, step.settingsReads);
    }
}

TEST(AdministratorCacheTest, AMembershipChangedElsewhereCountsWithinFiveMinutes)
{
    // A directory service changes the group with no file here changing.
    olvane::test::TempDir dir;
    const QString groups = dir.file(u"group"_s);
    ASSERT_TRUE(write(groups, "sudo:x:27:\n"));
    olvane::test::FakeClock clock;
    bool member = true;
    int lookups = 0;
    AdministratorCache cache(
        {groups}, [] { return u"sudo"_s; },
        [&](std::uint32_t, const QString&) {
            ++lookups;
            return member;
        },
        &clock);
    ASSERT_TRUE(cache.isAdministrator(1000));
    member = false;
    const struct
    {
        const char* name;
        Duration after;
        bool administrator;
        int lookups;
    } steps[] = {
        {"at once", {}, true, 1},
        {"a minute before", std::chrono::minutes(4), true, 1},
        {"five minutes after the lookup", std::chrono::minutes(1), false, 2},
        {"kept again", std::chrono::minutes(1), false, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.after);
        EXPECT_EQ(cache.isAdministrator(1000), step.administrator);
        EXPECT_EQ(lookups, step.lookups);
    }
}

} // namespace
} // namespace olvane::agent
