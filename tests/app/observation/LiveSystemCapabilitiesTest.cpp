// The identity capability: its record from readings, and this machine's identity read for real.
#include "app/observation/LiveSystemCapabilities.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks how a system identity record is derived, first through the static functions that work on
// values passed in, then through a real object that reads files below a root folder and asks the
// running kernel for the rest. Missing readings are modelled as empty optionals, so the fallbacks
// can be tested without touching the machine. The last test writes its files before it asks for
// the record, then compares the kernel values with the same system calls made here.
TEST(LiveSystemCapabilitiesTest, VersionIsAlwaysThreeNumbers)
{
    const struct
    {
        const char* name;
        std::optional<QString> versionId;
        std::optional<QString> kernel;
        QString expected;
    } cases[] = {
        {"major only", u"12"_s, u"6.1.0-18-amd64"_s, u"12.0.0"_s},
        {"major and minor", u"14.5"_s, std::nullopt, u"14.5.0"_s},
        {"all three", u"15.1.1"_s, std::nullopt, u"15.1.1"_s},
        {"leading zero read as a number", u"22.04"_s, std::nullopt, u"22.4.0"_s},
        {"fourth number dropped", u"1.2.3.4"_s, std::nullopt, u"1.2.3"_s},
        {"no VERSION_ID: kernel release", std::nullopt, u"6.1.0-18-amd64"_s, u"6.1.0"_s},
        {"word VERSION_ID: kernel release", u"rolling"_s, u"6.7-arch1"_s, u"6.7.0"_s},
        {"text after the digits ends it", std::nullopt, u"5.15rc2.7"_s, u"5.15.0"_s},
        {"nothing numeric", u"sid"_s, u"unknown"_s, QString()},
        {"nothing at all", std::nullopt, std::nullopt, QString()},
    };
    // The version id is used when it starts with a number, and missing places are filled with
    // zeros, so "14.5" gives 14.5.0. The kernel release steps in only when the id is absent or not
    // numeric: "rolling" with "6.7-arch1" gives 6.7.0. With neither, the result is an empty
    // string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveSystemCapabilities::threePartVersion(c.versionId, c.kernel), c.expected);
    }
}

TEST(LiveSystemCapabilitiesTest, RecordFromReadings)
{
    SystemReadings readings;
    readings.localHostName = u"studio"_s;
    readings.hardware.productName = u"ThinkPad X1 Carbon"_s;
    readings.hardware.productSku = u"LENOVO_MT_20XW"_s;
    readings.hardware.osVersion = u"12"_s;
    readings.processors = 8;
    // This is 16 × 1024³ bytes, so the result is exactly 16.0 and can be compared without a
    // tolerance.
    readings.memoryBytes = 17179869184;
    readings.uptimeSeconds = 3600.5;

    SystemInfo info = LiveSystemCapabilities::describe(readings);
    EXPECT_EQ(info.hostname, u"studio.local"_s);
    EXPECT_EQ(info.osVersion, u"12.0.0"_s);
    EXPECT_EQ(info.modelIdentifier, u"ThinkPad X1 Carbon"_s);
    // Not readable (not root, or no firmware table): the documented unknown form.
    EXPECT_EQ(info.serialNumber, u"unknown"_s);
    EXPECT_EQ(info.cpuCores, 8);
    EXPECT_EQ(info.memoryGB, 16.0);
    EXPECT_EQ(info.uptimeSeconds, 3600.5);

    readings.localHostName.reset();
    // With the product name gone, the SKU set above has to take its place as the model.
    readings.hardware.productName.reset();
    readings.hardware.serialNumber = u"PF2ABCDE"_s;
    readings.memoryBytes = 8589934592 + 536870912;
    info = LiveSystemCapabilities::describe(readings);
    EXPECT_EQ(info.hostname, QString()) << "no \".local\" on its own";
    EXPECT_EQ(info.modelIdentifier, u"LENOVO_MT_20XW"_s);
    EXPECT_EQ(info.serialNumber, u"PF2ABCDE"_s);
    EXPECT_EQ(info.memoryGB, 8.5) << "the fraction of a gibibyte is kept";
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Dropping the last path section leaves the folder, so ".../id/product_name" creates ".../id"
    // and its parents.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(LiveSystemCapabilitiesTest, ReadsThisMachine)
{
    // Firmware and os-release from a folder of our own, the rest from the kernel itself.
    test::TempDir root;
    writeFile(root.file(u"sys/class/dmi/id/product_name"_s), "OptiPlex 7090\n");
    writeFile(root.file(u"sys/class/dmi/id/product_serial"_s), "7XK2PQ3\n");
    writeFile(root.file(u"etc/os-release"_s), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");

    // Uptime moves on while the test runs, so the boot clock is read before and after the call and
    // the result must lie between the two.
    timespec before{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &before), 0);
    const auto info = test::finish(LiveSystemCapabilities(root.path()).getSystemInfo({}));
    timespec after{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &after), 0);
    ASSERT_TRUE(info && info->ok());
    const SystemInfo& read = info->value();

    char hostname[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
    // cut.
    ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
    const QString label = QString::fromLocal8Bit(hostname).section(u'.', 0, 0);
    EXPECT_EQ(read.hostname,
              label.isEmpty() || label == u"localhost"_s ? QString() : label + u".local"_s);
    EXPECT_EQ(read.cpuCores, sysconf(_SC_NPROCESSORS_ONLN));
    struct sysinfo memory = {};
    ASSERT_EQ(sysinfo(&memory), 0);
    // The kernel counts memory in units of mem_unit bytes; converting to double first keeps the
    // product from overflowing an integer.
    EXPECT_DOUBLE_EQ(read.memoryGB,
                     double(memory.totalram) * memory.mem_unit / (1024.0 * 1024.0 * 1024.0));
    EXPECT_GE(read.uptimeSeconds, double(before.tv_sec));
    // tv_sec drops the fraction, so the upper bound gets a second more: a clock at 100.9 gives 100
    // + 1.
    EXPECT_LE(read.uptimeSeconds, double(after.tv_sec) + 1);
    EXPECT_EQ(read.osVersion, u"12.0.0"_s);
    EXPECT_EQ(read.modelIdentifier, u"OptiPlex 7090"_s);
    EXPECT_EQ(read.serialNumber, u"7XK2PQ3"_s);

    // Without the firmware table (or without the rights to read the serial) the serial is unknown.
    QFile::remove(root.file(u"sys/class/dmi/id/product_serial"_s));
    const auto without = test::finish(LiveSystemCapabilities(root.path()).getSystemInfo({}));
    ASSERT_TRUE(without && without->ok());
    EXPECT_EQ(without->value().serialNumber, u"unknown"_s);
    EXPECT_EQ(without->value().modelIdentifier, u"OptiPlex 7090"_s);
}

} // namespace
} // namespace olvane
