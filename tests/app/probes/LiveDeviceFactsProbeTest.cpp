// Tests of LiveDeviceFactsProbe: display naming and sharing on scripted screen lists, this
// program's offscreen screen, and the hardware summary from a fixture system tree.
#include "app/probes/LiveDeviceFactsProbe.h"

#include "tests/support/FakeClock.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// EDID packs a maker's three letters into five bits each, with A as 1. APP is 1, 16, 16, so 1*1024
// + 16*32 + 16 = 1552; DEL is 4, 5, 12, which gives 0x10AC.
constexpr std::uint32_t kApple = 1552;
constexpr std::uint32_t kDell = 0x10AC;

/// Points OLVANE_ROOT at `root` for one test.
class ScopedRoot
{
public:
    // The initialisers read the old state before the body overwrites the variable; reading it
    // later would save `root` itself.
    explicit ScopedRoot(const QString& root)
        : m_wasSet(qEnvironmentVariableIsSet("OLVANE_ROOT"))
        , m_previous(qgetenv("OLVANE_ROOT"))
    {
        qputenv("OLVANE_ROOT", root.toUtf8());
    }
    ~ScopedRoot()
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so the
        // flag decides between writing the old value back and removing the variable.
        if (m_wasSet) {
            qputenv("OLVANE_ROOT", m_previous);
        } else {
            qunsetenv("OLVANE_ROOT");
        }
    }

private:
    bool m_wasSet;
    QByteArray m_previous;
};

// Builds a screen with two physical pixels per logical one, so a 1512x982 geometry becomes
// 3024x1964. isBuiltIn follows from the connector name, so a test chooses it through `connector`.
ScreenFacts screen(const QString& connector, const QString& model, QRect geometry,
                   double refresh = 60, bool primary = false)
{
    ScreenFacts facts;
    facts.connector = connector;
    facts.model = model;
    facts.geometry = geometry;
    facts.pixelSize = geometry.size() * 2;
    facts.refreshRate = refresh;
    facts.isPrimary = primary;
    facts.isBuiltIn = isBuiltInConnector(connector);
    return facts;
}

LiveDeviceFactsProbe::VendorLookup vendors(QHash<QString, std::uint32_t> byConnector)
{
    // The lambda keeps its own copy of the hash, since the parameter is gone once this function
    // returns.
    return [byConnector](const QString& connector) -> std::optional<std::uint32_t> {
        // value() alone would return 0 for a missing connector, which must stay distinct from a
        // stored maker number 0.
        if (!byConnector.contains(connector)) {
            return std::nullopt;
        }
        return byConnector.value(connector);
    };
}

TEST(LiveDeviceFactsProbeTest, laptopWithAnExternalDisplay)
{
    const QList<ScreenFacts> screens{
        screen(u"eDP-1"_s, u"Alex’s Panel"_s, QRect(0, 0, 1512, 982), 120, true),
        screen(u"HDMI-1"_s, u"DELL U2720Q"_s, QRect(1512, 0, 1920, 1080), 59.94),
    };
    const auto displays = LiveDeviceFactsProbe::describeDisplays(
        screens, vendors({{u"eDP-1"_s, kApple}, {u"HDMI-1"_s, kDell}}));
    ASSERT_EQ(displays.size(), 2);

    // The panel keeps whatever name it has; the monitor is named because its maker is known.
    EXPECT_EQ(displays[0],
              (DisplayInfo{u"Alex’s Panel"_s, true, true, 3024, 1964, 120, false, false}));
    // 59.94 Hz rounds to 60, and 1920x1080 doubles to 3840x2160. This geometry starts at x 1512,
    // where the panel's ends, so the two are not mirrored.
    EXPECT_EQ(displays[1],
              (DisplayInfo{u"DELL U2720Q"_s, false, false, 3840, 2160, 60, false, false}));
}

TEST(LiveDeviceFactsProbeTest, externalNamesLeaveOnlyWithAKnownMakerAndNoPossessive)
{
    struct Case
    {
        const char* name;
        QString model;
        std::optional<std::uint32_t> vendor;
        std::optional<QString> expected;
    };
    // The possessive counts with either apostrophe, but just when the word ends after the s, so
    // "Alex'sMonitor" keeps its name. An absent maker and maker number 0 both withhold the name.
    const Case cases[] = {
        {"known maker", u"Studio Display"_s, kApple, u"Studio Display"_s},
        {"straight apostrophe", u"Alex's Monitor"_s, kDell, std::nullopt},
        {"typographic apostrophe", u"Alex’s Monitor"_s, kDell, std::nullopt},
        {"no word end after the s", u"Alex'sMonitor"_s, kDell, u"Alex'sMonitor"_s},
        {"unreadable EDID", u"DELL U2720Q"_s, std::nullopt, std::nullopt},
        {"maker number 0", u"DELL U2720Q"_s, 0u, std::nullopt},
        {"no model name", QString(), kDell, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, std::uint32_t> known;
        if (c.vendor) {
            known.insert(u"DP-2"_s, *c.vendor);
        }
        const auto displays = LiveDeviceFactsProbe::describeDisplays(
            {screen(u"DP-2"_s, c.model, QRect(0, 0, 800, 600))}, vendors(known));
        // A withheld name must not drop the display itself from the list.
        ASSERT_EQ(displays.size(), 1);
        EXPECT_EQ(displays[0].name, c.expected);
    }
}

TEST(LiveDeviceFactsProbeTest, refreshMirroringAndAnEmptyList)
{
    // Rate 0 means unknown and is left out; 59.5 rounds up to 60 and 74.4 down to 74. The first
    // two rectangles are identical, which makes both mirrored, while the third starts beside them
    // at x 1280.
    const QList<ScreenFacts> screens{
        screen(u"LVDS-1"_s, QString(), QRect(0, 0, 1280, 800), 0, true),
        screen(u"VGA-1"_s, u"Projector"_s, QRect(0, 0, 1280, 800), 59.5),
        screen(u"DP-1"_s, u"Side"_s, QRect(1280, 0, 1280, 800), 74.4),
    };
    const auto displays = LiveDeviceFactsProbe::describeDisplays(screens, {});
    ASSERT_EQ(displays.size(), 3);
    EXPECT_TRUE(displays[0].isBuiltIn);
    EXPECT_FALSE(displays[0].refreshHz);
    EXPECT_EQ(displays[1].refreshHz, 60);
    EXPECT_EQ(displays[2].refreshHz, 74);
    EXPECT_TRUE(displays[0].isMirrored);
    EXPECT_TRUE(displays[1].isMirrored);
    EXPECT_FALSE(displays[2].isMirrored);
    EXPECT_FALSE(displays[0].name);

    EXPECT_TRUE(LiveDeviceFactsProbe::describeDisplays({}, {}).isEmpty());
}

TEST(LiveDeviceFactsProbeTest, thisProgramsScreens)
{
    test::FakeClock clock;
    LiveDeviceFactsProbe probe;
    const auto displays = test::drive(clock, probe.displays({}));
    ASSERT_TRUE(displays);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(displays->size(), screens.size());
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // geometry() is in device-independent pixels, so the ratio turns it into the physical
        // size. The size check above stops the test on a mismatch, as this loop indexes both
        // lists.
        const qreal ratio = screens[i]->devicePixelRatio();
        EXPECT_EQ((*displays)[i].widthPx, std::lround(screens[i]->geometry().width() * ratio));
        EXPECT_EQ((*displays)[i].heightPx, std::lround(screens[i]->geometry().height() * ratio));
        EXPECT_EQ((*displays)[i].isMain, screens[i] == QGuiApplication::primaryScreen());
    }
}

TEST(LiveDeviceFactsProbeTest, makersFromTheConnectorsEdid)
{
    const QString root = test::fixturePath(u"machine-root"_s);
    EXPECT_EQ(edidVendorNumber(u"HDMI-A-1"_s, root), kDell);
    EXPECT_EQ(edidVendorNumber(u"HDMI-1"_s, root), kDell);  // the X11 name of the connector
    // L, G, D are 12, 7, 4: 12*1024 + 7*32 + 4 = 0x30E4.
    EXPECT_EQ(edidVendorNumber(u"eDP-1"_s, root), 0x30E4u); // "LGD"
    EXPECT_FALSE(edidVendorNumber(u"DP-1"_s, root));        // nothing plugged in
    EXPECT_FALSE(edidVendorNumber(u"DP-2"_s, root));
    // 128 bytes is the length of one EDID block, so the right size alone does not yield a maker.
    EXPECT_FALSE(vendorNumberFromEdid(QByteArray(128, '\0')));
}

TEST(LiveDeviceFactsProbeTest, hardwareFromTheSystemTree)
{
    // Set before the probe exists and, being declared first, restored after the probe is
    // destroyed.
    const ScopedRoot root(test::fixturePath(u"machine-root"_s));
    test::FakeClock clock;
    LiveDeviceFactsProbe probe;
    const auto hardware = test::drive(clock, probe.hardware({}));
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->modelName, u"20XW0055GE"_s);
    EXPECT_EQ(hardware->modelId, u"LENOVO_MT_20XW_BU_Think_FM_ThinkPad X1 Carbon Gen 9"_s);
    EXPECT_EQ(hardware->chip, u"11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz"_s);
    EXPECT_EQ(hardware->macOSVersion, u"12"_s);
    EXPECT_EQ(LiveDeviceFactsProbe::productName(), u"20XW0055GE"_s);

    // Memory is this machine's own.
    struct sysinfo info
    {};
    // totalram counts units of mem_unit bytes, hence the product below. One GB is 2^30 bytes here,
    // so 33,400,000,000 bytes is 31.1 and reads as 31.
    ASSERT_EQ(sysinfo(&info), 0);
    EXPECT_EQ(hardware->memoryGB,
              std::llround(double(info.totalram) * info.mem_unit / 1073741824.0));

    const HardwareIdentity identity = readHardwareIdentity(test::fixturePath(u"machine-root"_s));
    EXPECT_EQ(identity.vendor, u"LENOVO"_s);
    EXPECT_EQ(identity.serialNumber, u"PF2ABCDE"_s);
}

TEST(LiveDeviceFactsProbeTest, anEmptyTreeLeavesFieldsAbsent)
{
    test::TempDir empty;
    const ScopedRoot root(empty.path());
    test::FakeClock clock;
    LiveDeviceFactsProbe probe;
    const auto hardware = test::drive(clock, probe.hardware({}));
    ASSERT_TRUE(hardware);
    // The memory figure comes from the running machine, not the tree, so the actual value is
    // copied into the expectation and its presence is checked separately.
    EXPECT_EQ(*hardware, (HardwareInfo{std::nullopt, std::nullopt, std::nullopt, hardware->memoryGB,
                                       std::nullopt}));
    EXPECT_TRUE(hardware->memoryGB);
    EXPECT_FALSE(LiveDeviceFactsProbe::productName());
    EXPECT_FALSE(readHardwareIdentity(empty.path()).serialNumber);
}

TEST(LiveDeviceFactsProbeTest, firmwareTextsAndVersions)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // Lengths are passed because a QByteArray built from a plain literal ends at the first NUL: 11
    // characters and 3 NULs make 14. The byte 0xff cannot occur in UTF-8 and becomes U+FFFD.
    const Case texts[] = {
        {"trailing NULs", QByteArray("XPS 13 9310\0\0\0", 14), u"XPS 13 9310"_s},
        {"only NULs and blanks", QByteArray("  \0\0", 4), std::nullopt},
        {"a placeholder", "To be filled by O.E.M.\n", std::nullopt},
        {"default string", "Default string\n", std::nullopt},
        {"invalid UTF-8 replaced", "Model \xff\n", u"Model \uFFFD"_s},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firmwareText(c.bytes), c.expected);
    }

    // A zero third part is dropped, so 14.0.0 becomes 14.0, while 15.1.1 and 22.04 stay as they
    // are. Without a version, a build alone gives nothing.
    EXPECT_EQ(LiveDeviceFactsProbe::osVersionText(u"14.0.0"_s, u"23A344"_s), u"14.0 (23A344)"_s);
    EXPECT_EQ(LiveDeviceFactsProbe::osVersionText(u"15.1.1"_s, std::nullopt), u"15.1.1"_s);
    EXPECT_EQ(LiveDeviceFactsProbe::osVersionText(u"22.04"_s, u"rolling"_s), u"22.04 (rolling)"_s);
    EXPECT_FALSE(LiveDeviceFactsProbe::osVersionText(std::nullopt, u"x"_s));
    // The Hardware line is not taken as a processor name.
    EXPECT_EQ(processorFromCpuinfo("processor\t: 0\nHardware\t: BCM2835\n"), std::nullopt);
}

} // namespace
} // namespace olvane
