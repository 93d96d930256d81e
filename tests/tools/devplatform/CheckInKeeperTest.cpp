// The development platform's record of each device's last check-in, across a restart.
#include "tools/devplatform/CheckInKeeper.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane::devplatform {
namespace {

TEST(CheckInKeeperTest, TheLastCheckInOfEachDeviceOutlivesARestart)
{
    test::TempDir dir;
    const QString file = dir.file(u"platform.json.check-ins"_s);
    const QDateTime first(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC);
    {
        // The inner scope destroys this keeper, so the one made below can know only what reached
        // the file.
        CheckInKeeper keeper(file);
        keeper.record(u"rd-1"_s, {{"hostname", "studio-7"}, {"macos_version", "Debian 12"}}, first);
        // The second record replaces the first as a whole and is not merged with it: macos_version
        // is gone afterwards, which is why the summary shows "?" for rd-1.
        keeper.record(u"rd-1"_s, {{"hostname", "studio-7b"}}, first.addSecs(300));
        keeper.record(u"rd-2"_s, {{"hostname", "desk"}}, first);
    }
    // Neither the group nor others may read the file.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const CheckInKeeper again(file);
    const auto last = again.last(u"rd-1"_s);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->body["hostname"], "studio-7b");
    // 10:00 plus 300 seconds is the 10:05:00 that the summary prints.
    EXPECT_EQ(last->receivedAt, first.addSecs(300));
    EXPECT_EQ(again.summary(),
              (QStringList{u"last check-in of rd-1 at 2025-03-01T10:05:00Z (studio-7b, ?)"_s,
                           u"last check-in of rd-2 at 2025-03-01T10:00:00Z (desk, ?)"_s}));
    EXPECT_FALSE(again.last(u"rd-3"_s).has_value());
}

TEST(CheckInKeeperTest, TheCompanysDeviceCarriesWhatItsCheckInsSaid)
{
    // Starts with a version already set, so the first check-in shows that a reported value
    // replaces it. The second check-in names fewer fields: cpu_percent goes from 12.5 to 30, while
    // the firewall, the cores, the memory and the disk keep what the first one said.
    PlatformAsset asset;
    asset.macosVersion = u"14.5"_s;
    // The agent (root) reads the firewall; the app's own check-in leaves it out.
    applyCheckIn(asset, nlohmann::json::parse(R"({"hostname":"studio-7",
        "macos_version":"Debian GNU/Linux 12","firewall_enabled":true,"filevault_enabled":false,
        "cpu_cores":8,"cpu_percent":12.5,"memory_used_gb":3.5,"memory_total_gb":16,
        "disk_used_gb":40,"disk_total_gb":250,"compliance_tab":true})"));
    applyCheckIn(asset, nlohmann::json::parse(R"({"hostname":"studio-7",
        "filevault_enabled":false,"cpu_percent":30,"local_ip":"192.0.2.4"})"));
    EXPECT_EQ(asset.hostname, u"studio-7"_s);
    EXPECT_EQ(asset.macosVersion, u"Debian GNU/Linux 12"_s);
    EXPECT_EQ(asset.firewallEnabled, true);
    EXPECT_EQ(asset.filevaultEnabled, false);
    EXPECT_EQ(asset.cpuCores, 8);
    EXPECT_EQ(asset.cpuPercent, 30.0);
    EXPECT_EQ(asset.memoryTotalGb, 16.0);
    EXPECT_EQ(asset.diskUsedGb, 40.0);
}

TEST(CheckInKeeperTest, AFileThatDoesNotReadStartsEmpty)
{
    test::TempDir dir;
    // Three ways to be unreadable: no JSON, JSON that is not an object, and an object whose
    // received_at is a number. Each must give an empty keeper, not a failure.
    for (const QByteArray& junk : {QByteArray("not json"), QByteArray("[1,2]"),
                                   QByteArray(R"({"rd-1": {"received_at": 5, "body": {}}})")}) {
        SCOPED_TRACE(junk.toStdString());
        const QString file = dir.file(u"junk"_s);
        QFile out(file);
        // The rounds share one file name, so each must replace the bytes of the round before.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(junk);
        out.close();
        const CheckInKeeper keeper(file);
        EXPECT_TRUE(keeper.summary().isEmpty());
    }
}

} // namespace
} // namespace olvane::devplatform
