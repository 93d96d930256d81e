// Tests of the administrator answers kept until the settings or the account databases change.
#include "agent/core/AdministratorCache.h"

#include "agent/core/AgentConfig.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Checks how long an answer to whether an account is an administrator is kept. The cache is given
// the files to watch, a function that names the group and one that does the lookup, and the tests
// count or steer those lookups. A kept answer must go when a watched file changes, when the
// group's name changes or when five minutes have passed. The steps of a test share one cache and
// run in order, so each expected count includes the lookups before it.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(AdministratorCacheTest, LooksUpEachAccountOncePerChangeOfTheGroupOrTheFilesItDependsOn)
{
    olvane::test::TempDir dir;
    const QString groups = dir.file(u"group"_s);
    ASSERT_TRUE(write(groups, "sudo:x:27:ann\n"));
    int lookups = 0;
    // The cache's function reads this variable by reference, so a step can change the group the
    // settings name between two questions.
    QString named = u"sudo"_s;
    AdministratorCache cache(
        {groups}, [&] { return named; },
        [&](std::uint32_t uid, const QString& group) {
            ++lookups;
            return uid == 1000 && group == u"sudo"_s;
        });

    struct Step
    {
        const char* name;
        // Null where a step changes nothing; the loop tests for that, because calling an empty
        // std::function throws.
        std::function<bool()> change;
        std::uint32_t uid;
        bool administrator;
        int lookups;
    };
    // A refusal is kept just like a consent, so asking again for 65534 leaves the count at 2. Root
    // is answered without a lookup. Going back to sudo costs a fifth lookup, since the answers for
    // it went when the group changed. With no group named, everyone but root can be refused
    // without one, and the count stays at 5.
    const Step steps[] = {
        {"first answer", nullptr, 1000, true, 1},
        {"asked again", nullptr, 1000, true, 1},
        {"another account", nullptr, 65534, false, 2},
        {"refused again, without a lookup", nullptr, 65534, false, 2},
        {"root needs none", nullptr, 0, true, 2},
        {"the group file changed", [&] { return write(groups, "sudo:x:27:ann,bob\n"); }, 1000, true,
         3},
        {"the settings name another group", [&] { return !(named = u"wheel"_s).isEmpty(); }, 1000,
         false, 4},
        {"and the first again", [&] { return !(named = u"sudo"_s).isEmpty(); }, 1000, true, 5},
        {"the settings name none", [&] { return (named = QString()).isEmpty(); }, 1000, false, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) {
            ASSERT_TRUE(step.change());
        }
        EXPECT_EQ(cache.isAdministrator(step.uid), step.administrator);
        EXPECT_EQ(lookups, step.lookups);
    }
}

// The lookup gives the same answer throughout, and the settings file is not among the files the
// cache watches. A changed answer can therefore only come through the group that the settings
// report.
TEST(AdministratorCacheTest, TheSettingsRefusedOrTrustedAgainChangeTheAdministratorsAtOnce)
{
    // As the agent puts them together: the group comes from the settings as they are read.
    olvane::test::TempDir dir;
    const QString groups = dir.file(u"group"_s);
    const QString path = dir.file(u"agent.plist"_s);
    ASSERT_TRUE(write(groups, "wheel:x:10:ann\n"));
    ASSERT_TRUE(write(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                            "<key>APIBaseURL</key><string>https://api.example.com</string>"
                            "<key>AdministratorsGroup</key><string>wheel</string>"
                            "</dict></plist>"));
    const QByteArray file = QFile::encodeName(path);
    // The mode is set outright because the umask of the test run might leave the file writable by
    // its group, which is one of the states the settings refuse.
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    AgentSettings settings(path);
    // The function holds a reference to the settings, which are declared first and so are
    // destroyed after the cache.
    AdministratorCache cache(
        {groups}, [&] { return settings.current().administratorsGroup; },
        [](std::uint32_t uid, const QString& group) { return uid == 1000 && group == u"wheel"_s; });

    struct Step
    {
        const char* name;
        std::function<bool()> change;
        bool refused;
        bool administrator;
    };
    // A vector and not an array, because the steps that change the owner are added only when the
    // test runs as root.
    std::vector<Step> steps = {
        {"as root wrote it", nullptr, false, true},
        {"made writable by its group", [&] { return ::chmod(file.constData(), 0664) == 0; }, true,
         false},
        {"writable by root alone again", [&] { return ::chmod(file.constData(), 0644) == 0; },
         false, true},
    };
    if (::geteuid() == 0) {
        // Only root may give a file away. The next step gives it back, so it has to follow this
        // one.
        steps.push_back({"given to another account",
                         [&] { return ::chown(file.constData(), 65534, 65534) == 0; }, true,
                         false});
        steps.push_back({"given back to root", [&] { return ::chown(file.constData(), 0, 0) == 0; },
                         false, true});
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) {
            ASSERT_TRUE(step.change());
        }
        EXPECT_EQ(settings.current().problem.has_value(), step.refused);
        // Settings that are refused must leave account 1000 without administrator rights, and the
        // very next question must show it, with no waiting for a kept answer to expire.
        EXPECT_EQ(cache.isAdministrator(1000), step.administrator);
    }
}

TEST(AdministratorCacheTest, AMembershipChangedElsewhereCountsWithinFiveMinutes)
{
    // A directory service changes the group with no file here changing.
    olvane::test::TempDir dir;
    const QString groups = dir.file(u"group"_s);
    ASSERT_TRUE(write(groups, "sudo:x:27:\n"));
    olvane::test::FakeClock clock;
    // Changing this variable alters what the lookup would say while the watched file stays the
    // same, so only the age of the answer can bring the change to light.
    bool member = true;
    int lookups = 0;
    AdministratorCache cache(
        {groups}, [] { return u"sudo"_s; },
        [&](std::uint32_t, const QString&) {
            ++lookups;
            return member;
        },
        &clock);
    // This first question makes lookup number 1 and starts the five minutes.
    ASSERT_TRUE(cache.isAdministrator(1000));
    member = false;
    // The times add up: the questions come 0, 4, 5 and 6 minutes after the first lookup. At
    // exactly 5 the old answer no longer counts and a second lookup finds the account removed. At
    // 6 that new answer is one minute old and is used without a third.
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
