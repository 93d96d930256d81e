// Tests of the shared device helpers, on tables of cases and this computer's own files.
#include "shared/device/DeviceHelpers.h"

#include "tests/support/TempDir.h"

#include <QFile>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

TEST(DeviceHelpersTest, BusyPercentFollowsTheWrapRule)
{
    const CPUTicks before{100, 50, 800, 50};
    const CPUTicks after{200, 100, 1600, 100};
    struct Case
    {
        const char* name;
        QList<CPUTicks> previous;
        QList<CPUTicks> current;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"one processor", {before}, {after}, 20.0},
        {"counter went back", {{200, 0, 0, 0}}, {{100, 0, 10, 0}}, std::nullopt},
        {"counter wrapped", {{4'294'967'290u, 0, 11, 0}}, {{5, 0, 22, 0}}, 50.0},
        {"no ticks", {before}, {before}, std::nullopt},
        {"empty readings", {}, {}, std::nullopt},
        {"different lengths", QList<CPUTicks>(8), QList<CPUTicks>(10), std::nullopt},
        {"two processors", {before, {0, 0, 0, 0}}, {after, {0, 0, 1000, 0}}, 200.0 / 2000 * 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CPUSampler::busyPercent(c.previous, c.current), c.expected);
    }
}

TEST(DeviceHelpersTest, SampleNeedsTwoReadingsInARow)
{
    QList<std::optional<QList<CPUTicks>>> readings = {
        QList<CPUTicks>{{100, 50, 800, 50}}, QList<CPUTicks>{{200, 100, 1600, 100}}, std::nullopt,
        QList<CPUTicks>{{300, 100, 1600, 100}}, QList<CPUTicks>{{400, 100, 1700, 100}}};
    CPUSampler sampler;
    sampler.read = [&readings] { return readings.takeFirst(); };
    EXPECT_EQ(sampler.sample(), std::nullopt);
    EXPECT_EQ(sampler.sample(), 20.0);
    EXPECT_EQ(sampler.sample(), std::nullopt);
    EXPECT_FALSE(sampler.previous);
    EXPECT_EQ(sampler.sample(), std::nullopt);
    EXPECT_EQ(sampler.sample(), 50.0);
}

TEST(DeviceHelpersTest, ReadsProcStatCutTo32Bits)
{
    const QByteArray text = "cpu  4294967396 10 300 5000 20 7 3 0 0 0\n"
                            "cpu0 100 5 150 2500 10 4 1 0 0 0\n"
                            "cpu1 4294967296 5 150 2500 10 3 2 0 0 0\n"
                            "intr 12345 0 0\nctxt 999\n";
    const auto parsed = parseProcStat(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->machine, (CPUTicks{100, 310, 5020, 10}));
    EXPECT_EQ(parsed->processors, (QList<CPUTicks>{{100, 155, 2510, 5}, {0, 155, 2510, 5}}));
    EXPECT_FALSE(parseProcStat("intr 1\n"));
    EXPECT_FALSE(parseProcStat("cpu 1 2 x 4\n"));

    const auto live = readProcStat();
    ASSERT_TRUE(live);
    EXPECT_GE(live->processors.size(), 1);
    CPUSampler sampler{CPUSampler::wholeMachine(), std::nullopt};
    sampler.sample();
    ::usleep(20'000);
    const auto busy = sampler.sample();
    if (busy) {
        EXPECT_GE(*busy, 0.0);
        EXPECT_LE(*busy, 100.0);
    }
}

TEST(DeviceHelpersTest, ReadsTheFirewallText)
{
    struct Case
    {
        QString text;
        bool enabled;
    };
    const Case cases[] = {
        {u"Firewall is enabled. (State = 1)"_s, true},
        {u"STATE = 2"_s, true},
        {u"Firewall is disabled. (State = 0)"_s, false},
        {u"Status: active\n\nTo Action From"_s, true},
        {u"Status: inactive"_s, false},
        {u""_s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firewallEnabled(c.text), c.enabled) << c.text.toStdString();
    }
}

TEST(DeviceHelpersTest, WordsTheMonitoringToolsVersionsAndResults)
{
    struct VersionCase
    {
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    const VersionCase versions[] = {
        {std::nullopt, std::nullopt},
        {u" 1.2.3\n"_s, u"1.2.3"_s},
        {u"2024.1-beta"_s, u"2024.1-beta"_s},
        {u"0.0"_s, std::nullopt},
        {u"0"_s, std::nullopt},
        {u"-1.0"_s, std::nullopt},
        {u"1 2"_s, std::nullopt},
        {QString(33, u'1'), std::nullopt},
        {QString(32, u'1'), QString(32, u'1')},
        {u"1.0\n2.0"_s, std::nullopt},
    };
    for (const auto& c : versions) {
        EXPECT_EQ(levelVersionText(c.text), c.expected)
            << c.text.value_or(u"<none>"_s).toStdString();
    }
    EXPECT_EQ(installedLevelText(std::nullopt), u"Installed Level");
    EXPECT_EQ(installedLevelText(u""_s), u"Installed Level");
    EXPECT_EQ(installedLevelText(u"3.1"_s), u"Installed Level 3.1");

    EXPECT_EQ(knownLevelMessages().size(), 17);
    struct ResultCase
    {
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    const ResultCase results[] = {
        {std::nullopt, std::nullopt},
        {u"Level is busy. Try again in a minute."_s, u"Level is busy. Try again in a minute."_s},
        {u"Uninstalled Level"_s, u"Uninstalled Level"_s},
        {u"Installed Level"_s, u"Installed Level"_s},
        {u"Installed Level 0.0"_s, u"Installed Level"_s},
        {u"Installed Level 4.2.1"_s, u"Installed Level 4.2.1"_s},
        {u"Installed Level <script>"_s, u"Installed Level"_s},
        {u"Installed Levels"_s, std::nullopt},
        {u"Something went wrong: /etc/shadow"_s, std::nullopt},
    };
    for (const auto& c : results) {
        EXPECT_EQ(levelResultText(c.text), c.expected)
            << c.text.value_or(u"<none>"_s).toStdString();
    }
}

TEST(DeviceHelpersTest, FindsAdministratorsByPrimaryAndSupplementaryGroup)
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

TEST(DeviceHelpersTest, ReadsTheVersionExtraAndNeverAnswersNothing)
{
    test::TempDir dir;
    auto plist = [&dir](const QString& name, const QString& entry) {
        const QString path = dir.file(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   u"<key>ProductVersion</key><string>14.4</string>%1</dict></plist>\n"_s.arg(entry)
                       .toUtf8());
        return path;
    };
    EXPECT_EQ(macOSVersionExtra(
                  plist(u"a"_s, u"<key>ProductVersionExtra</key><string> (a)\n</string>"_s)),
              u"(a)");
    EXPECT_EQ(macOSVersionExtra(plist(u"b"_s, u"<key>ProductVersionExtra</key><string>"_s +
                                                  QString(30, u'x') + u"</string>"_s)),
              QString(20, u'x'));
    EXPECT_EQ(macOSVersionExtra(plist(u"c"_s, u""_s)), u"");
    EXPECT_EQ(
        macOSVersionExtra(plist(u"d"_s, u"<key>ProductVersionExtra</key><integer>3</integer>"_s)),
        u"");
    EXPECT_EQ(macOSVersionExtra(dir.file(u"missing"_s)), u"");
    EXPECT_EQ(macOSVersionExtra(), u"") << "this computer has no such file";
    // The test program runs from no bundle.
    EXPECT_FALSE(appShortVersion());
}

TEST(DeviceHelpersTest, RetriesOnlyPassingNetworkFailures)
{
    for (int code :
         {-1009, -1005, -1001, -1003, -1004, -1006, -1018, -1020, -1019, -1200, -1011, -1008}) {
        EXPECT_TRUE(isTransientNetworkError(code)) << code;
    }
    for (std::optional<int> code : std::initializer_list<std::optional<int>>{
             -999, -1000, -1002, -1007, -1013, -1100, 0, 500, std::nullopt}) {
        EXPECT_FALSE(isTransientNetworkError(code)) << code.value_or(0);
    }
}

} // namespace
} // namespace olvane
