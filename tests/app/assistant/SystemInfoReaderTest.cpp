// Tests of the System Information outline on captured profiler documents and on the rules' edges,
// and of the sources that produce the documents.
#include "app/assistant/SystemInfoReader.h"

#include "app/observation/LiveAudioCapabilities.h"
#include "app/observation/LiveBluetoothCapabilities.h"
#include "app/observation/LivePrintCapabilities.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeDeviceFacts.h"
#include "tests/support/FakeSystemProbe.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// The profiler's output in a captured sample: the JSON document after the header lines.
QByteArray sampleDocument(const QString& name)
{
    const QByteArray bytes = test::fixture(u"system_profiler/"_s + name);
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    // The search for the opening brace starts at the marker, so a brace in the header lines can't
    // be taken for the start of the document.
    const auto start = bytes.indexOf('{', bytes.indexOf(marker));
    // The last closing brace of the whole file ends the document, so a final line feed or other
    // text after it is dropped. Both positions are inside the document, hence the + 1 in the
    // length: braces at 10 and 19 make 10 bytes.
    const auto end = bytes.lastIndexOf('}');
    return bytes.mid(start, end - start + 1);
}

// Goes straight to the formatting step, so the callers need no process, coroutine or temporary
// folder. It takes a real document; the test for a missing one has to call summaryOfDocument
// itself, because only there can the document be nullopt.
QString outlineOf(SystemInfoSection section, const QByteArray& document,
                  std::optional<QString> marketingName = std::nullopt)
{
    return SystemInfoReader::summaryOfDocument(section, document, marketingName);
}

// Whole outlines are compared, not fragments. A key that is no longer skipped, a changed order, a
// lost indent step or a new label therefore fails here just as a wrong value does, and a
// deliberate change to the outline rules means updating these texts too.
TEST(SystemInfoReaderTest, OutlinesCapturedDocumentsWithoutIdentifiers)
{
    struct Case
    {
        const char* file;
        SystemInfoSection section;
        QString outline;
    };
    // Several results look odd but are pinned on purpose. The battery values keep the percent sign
    // in front, as "%100". Storage shows two size lines per entry, a text such as "524.3 MB" and a
    // computed "524 MB", since a size_in_bytes key is also labelled "size". The three USB buses
    // share one name and still stay three separate entries, so names must not be used to merge or
    // look up entries.
    const Case cases[] = {
        {"spbluetooth-json-non-us-locale-percent-prefix.txt", SystemInfoSection::bluetooth,
         u"Summary: 1 connected now (Someone’s AirPods Pro); 2 paired but not connected.\n"
         u"properties:\n"
         u"  state: on\n"
         u"connected now:\n"
         u"  Someone’s AirPods Pro\n"
         u"    batteryLevelCase: %100\n"
         u"    batteryLevelLeft: %85\n"
         u"    batteryLevelRight: %90\n"
         u"    minorType: Headphones\n"
         u"not connected right now (only paired):\n"
         u"  Keyboard\n"
         u"  Device"_s},
        {"spdisplays-json-m5max-builtin-only.txt", SystemInfoSection::displays,
         u"Apple M5 Max\n"
         u"  displays connected:\n"
         u"    Color LCD\n"
         u"      pixels: 3456 x 2234\n"
         u"      resolution: 1728 x 1117 @ 120.00Hz\n"
         u"      ambient brightness: yes\n"
         u"      connection type: internal\n"
         u"      display type: built-in-liquid-retina-xdr\n"
         u"      main: yes\n"
         u"      mirror: off\n"
         u"      online: yes\n"
         u"      pixelresolution: 3456x2234Retina\n"
         u"  vendor: vendor Apple\n"
         u"  bus: builtin\n"
         u"  cores: 40\n"
         u"  device type: gpu\n"
         u"  model: Apple M5 Max"_s},
        {"sphardware-json-virtualmac-chip-unknown.txt", SystemInfoSection::hardware,
         u"hardware overview\n"
         u"  activation lock status: activation lock disabled\n"
         u"  boot rom version: 8419.80.7\n"
         u"  chip type: Unknown\n"
         u"  machine model: VirtualMac2,1\n"
         u"  machine name: Mac\n"
         u"  number processors: 6\n"
         u"  os loader version: 8419.80.7\n"
         u"  physical memory: 14 GB\n"
         u"  provisioning UDID: F00DCAFE-0162-5E0E-9CEA-0123456789AB"_s},
        {"spstorage-spnvme-spsata-json-apple-silicon.txt", SystemInfoSection::storage,
         u"Apple SSD Controller\n"
         u"  items:\n"
         u"    APPLE SSD AP0256Z\n"
         u"      detachable drive: no\n"
         u"      model: APPLE SSD AP0256Z\n"
         u"      revision: 561.100.\n"
         u"      partition map type: guid partition map type\n"
         u"      removable media: no\n"
         u"      size: 251 GB\n"
         u"      size: 251.0 GB\n"
         u"      smart status: Verified\n"
         u"      trim support: Yes\n"
         u"      volumes:\n"
         u"        iSCPreboot\n"
         u"          iocontent: Apple APFS ISC\n"
         u"          size: 524.3 MB\n"
         u"          size: 524 MB\n"
         u"        Macintosh HD\n"
         u"          iocontent: Apple APFS\n"
         u"          size: 245.11 GB\n"
         u"          size: 245.1 GB\n"
         u"        Recovery\n"
         u"          iocontent: Apple APFS Recovery\n"
         u"          size: 5.37 GB\n"
         u"          size: 5.4 GB"_s},
        {"spusb-json-m2-palm-handheld-trailing-space-name.txt", SystemInfoSection::usb,
         u"USB31Bus\n"
         u"  host controller: AppleT8112USBXHCI\n"
         u"USB31Bus\n"
         u"  items:\n"
         u"    Palm Handheld\n"
         u"      bcd device: 1.00\n"
         u"      bus power: 500\n"
         u"      bus power used: 2\n"
         u"      speed: full speed\n"
         u"      extra current used: 0\n"
         u"      manufacturer: Palm, Inc.\n"
         u"  host controller: AppleT8112USBXHCI\n"
         u"USB31Bus\n"
         u"  host controller: AppleT8112USBXHCI"_s},
    };
    // The trace names the sample, since a mismatch in the loop would otherwise show two long texts
    // without telling which capture they belong to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(outlineOf(c.section, sampleDocument(QString::fromUtf8(c.file))), c.outline);
    }
}

// The marketing name is not part of the document. It is handed in beside it and becomes a line of
// its own above the outline, at the outer level, so the profiler's lines keep their usual
// indentation.
TEST(SystemInfoReaderTest, HardwareStartsWithTheMarketingNameWhenKnown)
{
    const auto document = sampleDocument(u"sphardware-json-m2-macbookpro.txt"_s);
    const auto named = outlineOf(SystemInfoSection::hardware, document, u"MacBook Pro (14-inch)"_s);
    EXPECT_TRUE(named.startsWith(u"Marketing name: MacBook Pro (14-inch)\nhardware overview\n"_s))
        << named.toStdString();
    // The check above looks at the first two lines only. These strings could turn up further down,
    // so they are searched for in the whole outline.
    EXPECT_FALSE(named.contains(u"K7QW2X9LMN"_s));
    EXPECT_FALSE(named.contains(u"A1B2C3D4"_s));
    EXPECT_FALSE(named.contains(u"Z16T0004TJ"_s));
    // Without a name there is no "Marketing name:" line at all, not even an empty one.
    EXPECT_TRUE(
        outlineOf(SystemInfoSection::hardware, document).startsWith(u"hardware overview"_s));
    // Only the hardware section carries it.
    EXPECT_EQ(outlineOf(SystemInfoSection::software, R"({"SPSoftwareDataType": []})", u"X"_s),
              u"Nothing reported for software."_s);
}

// Covers the cut twice: on a captured document that is too long, where the layout is real, and on
// made-up lines, where the exact boundary can be hit.
TEST(SystemInfoReaderTest, LongOutlinesAreCutAfterTheLastWholeLine)
{
    const auto usb =
        outlineOf(SystemInfoSection::usb,
                  sampleDocument(u"spusb-json-m1-with-thunderbolt-and-lg-displays.txt"_s));
    // The cut goes by lines and not by blocks, so a label such as "items:" may stay as the last
    // line while the entries below it are gone. The notice stands at the outer level whatever the
    // depth of the line before it.
    EXPECT_TRUE(usb.endsWith(u"    USB2.1 Hub\n      items:\n… (more left out)"_s))
        << usb.toStdString();
    // The bound is the longest kept text plus the notice: 999 characters, one line feed and the 17
    // characters of "… (more left out)" make 1017. Changing the limit or the wording of the notice
    // changes this number.
    EXPECT_LE(usb.size(), 1017);

    struct Case
    {
        const char* name;
        QStringList lines;
        QString joined;
    };
    // The longest single line the table shows to fit. One more line after it, even a single
    // character, needs a line feed as well and is left out.
    const QString line999(999, u'x');
    // When the first line is already too long, the notice stands alone, without a line feed before
    // it. The flag case has 998 letters and one flag, which is 999 characters to a reader but 1002
    // UTF-16 units, so a limit based on QString::size() would wrongly cut it. The last case joins
    // to a line feed, "a" and a line feed, of which just "a" remains.
    const Case cases[] = {
        {"exactly fits", {line999}, line999},
        {"first line too long", {QString(1000, u'y'), u"z"_s}, u"… (more left out)"_s},
        {"second line does not fit", {line999, u"z"_s}, line999 + u"\n… (more left out)"_s},
        // Characters as a person sees them: a flag is one.
        {"graphemes count once", {QString(998, u'x') + u"🇩🇪"_s}, QString(998, u'x') + u"🇩🇪"_s},
        {"line feeds at both ends trimmed", {QString(), u"a"_s, QString()}, u"a"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemInfoReader::joinedWithinLimit(c.lines), c.joined);
    }
}

// The rules are checked on small documents, one rule per case, because a captured document mixes
// them and would not tell which one broke. The expected value is a list of lines, before any
// joining or cutting.
TEST(SystemInfoReaderTest, OutlineRulesForKeysAndValues)
{
    struct Case
    {
        // Also the text of the trace, so it states the rule that failed.
        const char* name;
        // Raw JSON rather than a built object, so a case can fix the order and the number form
        // that the outline is given, such as 3.0 as opposed to 3.
        const char* json;
        // An empty list means that the entry vanishes completely. That differs from a list holding
        // one empty string, which is what a name leaves behind when nothing of it remains after
        // its prefix is removed.
        QStringList lines;
    };
    // Sorting uses the raw key: spz_alpha is labelled "alpha" yet comes after beta and ipp_uri,
    // and Free_Bytes precedes exp_bytes because capitals sort first. Skipping looks at the key as
    // well: "uri" goes, "ipp_uri" stays, and a skipped key takes its nested object along. Prefixes
    // of values match by case, so "Spdisplays_x" keeps its first word. Byte counts use decimal
    // units, 500107862016 becoming 500.1 GB, while 4096 stays plain and " 5000000" is merely
    // trimmed.
    const Case cases[] = {
        {"keys in key order, not label order; skipped keys leave with their values",
         R"({"spz_alpha": "1", "beta": "2", "Serial_Number": {"x": "y"}, "mac_address": "aa",
             "device_productID": "0x1", "ipp_uri": "u", "uri": "x"})",
         {u"beta: 2"_s, u"ipp uri: u"_s, u"alpha: 1"_s}},
        {"values lose one known prefix",
         R"({"a": "spdisplays_yes", "b": "attrib_on", "c": "spdisplays_supported_value",
             "d": "Spdisplays_x", "e": "sp_x", "f": "  _ "})",
         {u"a: yes"_s, u"b: on"_s, u"c: supported value"_s, u"d: Spdisplays x"_s, u"e: sp x"_s}},
        {"one key holding an object is a name line",
         R"({"My Speaker": {"device_minorType": "Speaker"}})",
         {u"My Speaker"_s, u"  minorType: Speaker"_s}},
        {"one skipped key is not", R"({"controller_chipset": {"x": "y"}})", {}},
        {"a name of any kind keeps the entries",
         R"({"_name": 5, "only": {"k": "v"}})",
         {u"only:"_s, u"  k: v"_s}},
        {"empty nested values are left out",
         R"({"_name": "spx_", "list": [], "obj": {"serial": "1"}, "n": null})",
         {QString()}},
        {"byte sizes",
         R"({"size_in_bytes": 500107862016, "Free_Bytes": "250000000", "small_bytes": 4096,
             "odd_bytes": " 5000000", "exp_bytes": "2e9"})",
         {u"Free Bytes: 250 MB"_s, u"exp bytes: 2.0 GB"_s, u"odd bytes: 5000000"_s,
          u"size: 500.1 GB"_s, u"small bytes: 4096"_s}},
        {"numbers and booleans in their plain form",
         R"({"a": 6, "b": 2.5, "c": 3.0, "d": true, "e": -1})",
         {u"a: 6"_s, u"b: 2.5"_s, u"c: 3"_s, u"d: true"_s, u"e: -1"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ordered_json keeps the keys as written in the case, so sorted lines show that the
        // outline sorts by itself and doesn't lean on the parser. Depth 0 puts the first level at
        // the left edge; nested lines add two blanks per level.
        EXPECT_EQ(SystemInfoReader::outline(nlohmann::ordered_json::parse(c.json), 0), c.lines);
    }
}

// A paired device that isn't connected is shown by its kind, never by its name, while a connected
// one is named. A test that looked at the counts alone would miss a name slipping into the lower
// part.
TEST(SystemInfoReaderTest, PairedDevicesAreListedByKindButCounted)
{
    // The groups are spread over two entries, so the totals must be summed: two connected from the
    // second, two unconnected from the first. "Old Mouse" holds a text instead of an object and
    // has no kind, so it is listed as "Device" but still counted. The plain "x" under
    // device_not_connected names no device; it is printed as an ordinary value and adds nothing to
    // the count.
    const auto document = R"({"SPBluetoothDataType": [
        {"device_not_connected": [{"Pat’s Headphones": {"device_minorType": "Headphones"},
                                   "Old Mouse": "gone"}]},
        {"device_connected": [{"Desk Speaker": {}}, {"Car": {}}], "device_not_connected": "x"}]})";
    // The summary always puts the connected devices first, but the groups below keep the order of
    // the entries. Within the first group the document's order is kept too: "Headphones" comes
    // before "Device" although "Old Mouse" would sort ahead of "Pat’s Headphones".
    EXPECT_EQ(outlineOf(SystemInfoSection::bluetooth, document),
              u"Summary: 2 connected now (Desk Speaker, Car); 2 paired but not connected.\n"
              u"not connected right now (only paired):\n"
              u"  Headphones\n"
              u"  Device\n"
              u"connected now:\n"
              u"  Desk Speaker\n"
              u"  Car\n"
              u"not connected right now (only paired): x"_s);
    // An object where a list is expected still gives a full sentence with zeros. Bluetooth
    // therefore doesn't use the "Nothing reported" wording that the power section gives for an
    // empty document.
    EXPECT_EQ(outlineOf(SystemInfoSection::bluetooth, R"({"SPBluetoothDataType": {}})"),
              u"Summary: 0 connected now; 0 paired but not connected."_s);
}

// Separates two answers that a reader must be able to tell apart: the section could not be read,
// or it was read and has nothing in it.
TEST(SystemInfoReaderTest, UnreadableOrEmptyDocumentsBecomeSentences)
{
    struct Case
    {
        const char* name;
        // nullopt stands for a source that delivered nothing, which is a different case from an
        // empty but valid document.
        std::optional<QByteArray> document;
        QString text;
    };
    // "3" is valid JSON but has no entries to outline, so it counts as unreadable, like plain
    // text. An empty object and an empty list are readable and empty. A top-level array is taken
    // as the list of entries itself, without the data type key around it.
    const Case cases[] = {
        {"no document", std::nullopt, u"Couldn't read power."_s},
        {"not JSON", QByteArray("power: on"), u"Couldn't read power."_s},
        {"a bare value", QByteArray("3"), u"Couldn't read power."_s},
        {"empty list", QByteArray(R"({"SPPowerDataType": []})"), u"Nothing reported for power."_s},
        {"empty object", QByteArray("{}"), u"Nothing reported for power."_s},
        {"top-level array", QByteArray(R"([{"_name": "x"}])"), u"x"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            SystemInfoReader::summaryOfDocument(SystemInfoSection::power, c.document, std::nullopt),
            c.text);
    }
}

// Pins the names, their order and the data type strings. The names appear in the sentences shown
// to the user and are parsed back from text, so a renamed section breaks both directions.
TEST(SystemInfoReaderTest, SectionsKeepTheirNamesAndDataTypes)
{
    QStringList names;
    for (const auto section : allSystemInfoSections()) {
        names.append(toString(section));
        // The round trip runs over the full list, so a section added to one of the two conversions
        // and forgotten in the other is noticed here.
        EXPECT_EQ(systemInfoSectionFromString(toString(section)), section);
    }
    EXPECT_EQ(names,
              (QStringList{u"displays"_s, u"hardware"_s, u"storage"_s, u"usb"_s, u"bluetooth"_s,
                           u"power"_s, u"printers"_s, u"software"_s, u"audio"_s}));
    EXPECT_EQ(dataType(SystemInfoSection::usb), u"SPUSBDataType"_s);
    EXPECT_EQ(dataType(SystemInfoSection::printers), u"SPPrintersDataType"_s);
    // Names are matched by case; there is no lenient second try with "Displays" turned to lower
    // case.
    EXPECT_FALSE(systemInfoSectionFromString(u"Displays"_s));
}

class SystemProfileSourceTest : public ::testing::Test
{
protected:
    /// A stand-in profiler: prints a document naming its arguments, or fails.
    QString profiler(const QByteArray& body)
    {
        // The path is the same for every call, so a second script in one test replaces the first,
        // and a ToolTable filled earlier would then run the new one.
        const QString path = m_dir.file(u"system_profiler"_s);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + body);
        // Closing has to come before the script is run: it writes out the buffered text, and Linux
        // refuses to execute a file that is still open for writing.
        script.close();
        // A new file has no execute permission, and without it the start would fail and look like
        // a profiler that couldn't be read.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Runs the whole path from the source to the finished text. waitFor blocks until the coroutine
    // is done while events are still handled, so sources that wait for a process or a reply over a
    // socket can finish.
    QString read(SystemInfoSection section, std::shared_ptr<SystemProfileSource> source)
    {
        return QCoro::waitFor(SystemInfoReader::summary(section, std::move(source), {}));
    }

    // Made anew for each test, since the fixture object is. Scripts and made-up system folders go
    // in here, and a name that was never written serves as a missing path.
    test::TempDir m_dir;
};

TEST_F(SystemProfileSourceTest, ToolSourceRunsTheProfilerForOneDataType)
{
    ToolTable tools;
    tools.systemProfiler =
        profiler(R"(printf '{"%s": [{"_name": "%s %s %s"}]}' "$4" "$1" "$2" "$3")");
    EXPECT_EQ(read(SystemInfoSection::audio, std::make_shared<ToolSystemProfileSource>(tools)),
              u"-json -detailLevel mini"_s);

    // The output is valid JSON and would read as "Nothing reported for audio." on its own. The
    // exit status of 1 must win, so that a failed run is not mistaken for an empty section.
    tools.systemProfiler = profiler("echo '{}'; exit 1\n");
    EXPECT_EQ(read(SystemInfoSection::audio, std::make_shared<ToolSystemProfileSource>(tools)),
              u"Couldn't read audio."_s);
    // A program that can't be started gives the same sentence as one that fails, with no error
    // text of the system mixed in.
    tools.systemProfiler = m_dir.file(u"missing"_s);
    EXPECT_EQ(read(SystemInfoSection::usb, std::make_shared<ToolSystemProfileSource>(tools)),
              u"Couldn't read usb."_s);
}

// Every part is a fake or a made-up folder here, so the texts are exact on any machine. The live
// source's results pass through the same outline rules as the profiler's, which is why the layout
// matches the captured samples.
TEST_F(SystemProfileSourceTest, LiveSourceAnswersFromThisComputer)
{
    auto facts = std::make_shared<test::FakeDeviceFacts>();
    DisplayInfo builtIn;
    builtIn.name = u"Built-in Display"_s;
    builtIn.isBuiltIn = true;
    builtIn.isMain = true;
    builtIn.widthPx = 2560;
    builtIn.heightPx = 1600;
    builtIn.refreshHz = 60;
    // The name, the refresh rate and both flags are left unset. The outline then says "Display",
    // drops the "@ … Hz" part and has no lines for the connection type or for being the main
    // display.
    DisplayInfo external;
    external.widthPx = 1920;
    external.heightPx = 1080;
    facts->displayList = QList<DisplayInfo>{builtIn, external};
    facts->hardwareInfo = HardwareInfo{u"ThinkPad X1"_s, u"20XW"_s, u"Intel Core i7"_s, 16, {}};
    auto system = std::make_shared<test::FakeSystemProbe>();
    // Total first, then free: 500107862016 bytes print as 500.1 GB and 120000000000 as 120.0 GB.
    system->volume = VolumeStatus{500'107'862'016, 120'000'000'000};
    auto bluetooth = std::make_shared<test::FakeBluetoothCapabilities>();
    // Both are paired and only the first is connected. Addresses are present so that the exact
    // comparison further down would show one if it reached the text.
    bluetooth->paired = QList<BluetoothDevice>{
        {u"AA:BB:CC:DD:EE:FF"_s, u"Pat’s Buds"_s, u"headset"_s, true, true, -40},
        {u"11:22:33:44:55:66"_s, u"Office Mouse"_s, u"peripheral"_s, false, true, {}}};
    // Laid out as the Linux kernel does it: a folder per supply with one small text file per
    // attribute.
    const QString power = m_dir.file(u"power_supply"_s);
    // The file is closed when the lambda returns, so the value is on disk before the source looks.
    // The line feed is added because the kernel ends these values with one, and the reader has to
    // trim it.
    const auto attribute = [&](const QString& supply, const QString& name, const QByteArray& v) {
        QDir().mkpath(power + u'/' + supply);
        QFile file(power + u'/' + supply + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(v + "\n");
    };
    attribute(u"AC"_s, u"type"_s, "Mains");
    attribute(u"AC"_s, u"online"_s, "1");
    attribute(u"BAT0"_s, u"type"_s, "Battery");
    attribute(u"BAT0"_s, u"capacity"_s, "85");
    attribute(u"BAT0"_s, u"status"_s, "Charging");
    attribute(u"BAT0"_s, u"cycle_count"_s, "312");
    // Health is the present full capacity against the designed one: 45000000 of 50000000 gives the
    // 90% expected below.
    attribute(u"BAT0"_s, u"energy_full"_s, "45000000");
    attribute(u"BAT0"_s, u"energy_full_design"_s, "50000000");
    attribute(u"BAT0"_s, u"serial_number"_s, "SECRET1");

    ToolTable tools;
    // No such program exists, so the tool source handed in below can only fail.
    tools.systemProfiler = m_dir.file(u"missing"_s);
    auto source = std::make_shared<LiveSystemProfileSource>(
        LiveSystemProfileSource::Parts{facts,
                                       system,
                                       bluetooth,
                                       power,
                                       std::make_shared<ToolSystemProfileSource>(tools),
                                       nullptr,
                                       nullptr,
                                       {}});

    EXPECT_EQ(read(SystemInfoSection::displays, source), u"displays connected:\n"
                                                         u"  Built-in Display\n"
                                                         u"    resolution: 2560 x 1600 @ 60.00Hz\n"
                                                         u"    connection type: internal\n"
                                                         u"    main: yes\n"
                                                         u"    mirror: off\n"
                                                         u"    online: yes\n"
                                                         u"  Display\n"
                                                         u"    resolution: 1920 x 1080\n"
                                                         u"    mirror: off\n"
                                                         u"    online: yes"_s);
    // Just the end is compared, which leaves room for a line above the overview.
    EXPECT_TRUE(read(SystemInfoSection::hardware, source)
                    .endsWith(u"hardware overview\n"
                              u"  chip type: Intel Core i7\n"
                              u"  machine model: 20XW\n"
                              u"  machine name: ThinkPad X1\n"
                              u"  physical memory: 16 GB"_s));
    EXPECT_EQ(read(SystemInfoSection::storage, source),
              u"/\n  free space: 120.0 GB\n  mount point: /\n  size: 500.1 GB"_s);
    EXPECT_EQ(read(SystemInfoSection::bluetooth, source),
              u"Summary: 1 connected now (Pat’s Buds); 1 paired but not connected.\n"
              u"connected now:\n"
              u"  Pat’s Buds\n"
              u"    minorType: headset\n"
              u"not connected right now (only paired):\n"
              u"  peripheral"_s);
    EXPECT_EQ(read(SystemInfoSection::power, source), u"information\n"
                                                      u"  battery charge:\n"
                                                      u"    battery fully charged: FALSE\n"
                                                      u"    battery is charging: TRUE\n"
                                                      u"    battery state of charge: 85\n"
                                                      u"  battery health:\n"
                                                      u"    battery cycle count: 312\n"
                                                      u"    battery health maximum capacity: 90%\n"
                                                      u"ac charger information\n"
                                                      u"  battery charger connected: TRUE"_s);
    // None of these four gets an answer from the parts given, and each must end as a sentence, not
    // as an empty text.
    for (const auto section : {SystemInfoSection::usb, SystemInfoSection::printers,
                               SystemInfoSection::software, SystemInfoSection::audio}) {
        SCOPED_TRACE(toString(section).toStdString());
        EXPECT_EQ(read(section, source), u"Couldn't read "_s + toString(section) + u"."_s);
    }

    // The fakes are shared by pointer, so these changes reach the next source as well. A missing
    // list and an error both have to read as "couldn't", unlike an empty list of devices, which is
    // an answer.
    facts->displayList.reset();
    bluetooth->paired = Error{u"bluez"_s, u"not running"_s};
    // Here the tool source is null too, so the reader's USB request must end in the same sentence
    // without a tool to ask.
    auto bare = std::make_shared<LiveSystemProfileSource>(LiveSystemProfileSource::Parts{
        facts, system, bluetooth, m_dir.file(u"no-power"_s), nullptr, nullptr, nullptr, {}});
    EXPECT_EQ(read(SystemInfoSection::displays, bare), u"Couldn't read displays."_s);
    EXPECT_EQ(read(SystemInfoSection::bluetooth, bare), u"Couldn't read bluetooth."_s);
    EXPECT_EQ(read(SystemInfoSection::power, bare), u"Couldn't read power."_s);
    EXPECT_EQ(read(SystemInfoSection::usb, bare), u"Couldn't read usb."_s);
}

// USB, printers, software and audio come from this computer: the kernel's USB folder and dpkg's
// status under a root folder, a private print scheduler and a private sound server.
TEST_F(SystemProfileSourceTest, LiveSourceReadsUsbPrintersSoftwareAndAudio)
{
    const QString root = m_dir.file(u"root"_s);
    // Paths are given as absolute ones and placed under the root folder, so they read like the
    // real locations.
    const auto put = [&](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(root + path).path());
        QFile file(root + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const QString usb = u"/sys/bus/usb/devices/"_s;
    // usb1 is the controller's own hub and stays out of the outline although it has a product
    // name. 1-2:1.0 is an interface of device 1-2 and not a device. 2-1 has no product and is
    // listed as "USB device". That leaves two entries from four folders, and the serial must not
    // appear.
    put(usb + u"usb1/idVendor"_s, "1d6b\n");
    put(usb + u"usb1/product"_s, "xHCI Host Controller\n");
    put(usb + u"1-2/idVendor"_s, "046d\n");
    put(usb + u"1-2/product"_s, "USB Receiver\n");
    put(usb + u"1-2/manufacturer"_s, "Logitech\n");
    put(usb + u"1-2/speed"_s, "12\n");
    put(usb + u"1-2/serial"_s, "SECRET2\n");
    put(usb + u"1-2:1.0/bInterfaceClass"_s, "03\n");
    put(usb + u"2-1/idVendor"_s, "0bda\n");
    // Three packages but a count of 2: "old" has been removed and has left just its configuration
    // behind. zsh has no version and counts all the same.
    put(u"/var/lib/dpkg/status"_s, "Package: bash\nStatus: install ok installed\nVersion: 5.2\n\n"
                                   "Package: old\nStatus: deinstall ok config-files\n\n"
                                   "Package: zsh\nStatus: install ok installed\n");
    // The outline shows PRETTY_NAME; the shorter NAME is there to prove that the right one is
    // taken.
    put(u"/etc/os-release"_s, "NAME=\"Debian GNU/Linux\"\n"
                              "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");

    // The servers are declared before the sources that talk to them, so they are destroyed after
    // them.
    test::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.isRunning());
    ASSERT_TRUE(cupsd.addPrinter(u"Office"_s));
    // Makes the printer the default, which the "default: yes" line depends on.
    ASSERT_TRUE(cupsd.run(u"lpadmin"_s, {u"-d"_s, u"Office"_s}));
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.isReady()) << pulse.setupLog().toStdString();
    ASSERT_TRUE(pulse.pactl({u"set-default-sink"_s, u"test"_s}));

    LiveSystemProfileSource::Parts parts;
    // The tools are those of this machine, but the address points to the private scheduler, so the
    // printers set up on the computer can't change the result.
    parts.print = std::make_shared<LivePrintCapabilities>(
        ToolTable::thisMachine(), PrintServiceAddress{u"127.0.0.1"_s, cupsd.port()},
        &Clock::system());
    parts.audio = std::make_shared<LiveAudioCapabilities>(pulse.address());
    parts.root = root;
    auto source = std::make_shared<LiveSystemProfileSource>(parts);

    EXPECT_EQ(read(SystemInfoSection::usb, source), u"USB Receiver\n"
                                                    u"  manufacturer: Logitech\n"
                                                    u"  speed: 12 Mb/s\n"
                                                    u"USB device"_s);
    EXPECT_EQ(read(SystemInfoSection::printers, source), u"Office\n"
                                                         u"  accepting jobs: yes\n"
                                                         u"  default: yes\n"
                                                         u"  pending jobs: 0\n"
                                                         u"  status: idle"_s);
    // The kernel version differs between machines, so the text is compared on both sides of it.
    const QString software = read(SystemInfoSection::software, source);
    EXPECT_TRUE(software.startsWith(u"os overview\n  installed packages: 2\n  kernel version: "_s))
        << software.toStdString();
    EXPECT_TRUE(software.endsWith(u"\n  os version: Debian GNU/Linux 12 (bookworm)"_s))
        << software.toStdString();
    EXPECT_EQ(read(SystemInfoSection::audio, source), u"output devices\n"
                                                      u"  devices:\n"
                                                      u"    Null Output\n"
                                                      u"      connection: other\n"
                                                      u"      default output: yes"_s);

    // Without the kernel's folder and dpkg's status, those sections say they couldn't be read.
    parts.root = m_dir.file(u"nothing"_s);
    // Print and audio stay in place; the changed root matters to the two sections that read files.
    auto bare = std::make_shared<LiveSystemProfileSource>(parts);
    for (const auto section : {SystemInfoSection::usb, SystemInfoSection::software}) {
        SCOPED_TRACE(toString(section).toStdString());
        EXPECT_EQ(read(section, bare), u"Couldn't read "_s + toString(section) + u"."_s);
    }
}

TEST_F(SystemProfileSourceTest, LiveSourceReadsBluetoothFromTheBluetoothService)
{
    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    ASSERT_TRUE(bus.own(u"org.bluez"_s)) << bus.setupLog().toStdString();
    // Each value is wrapped in an object whose key is its D-Bus type: s for text, u for an
    // unsigned number, b for a boolean. The class is a double because JSON numbers are.
    const auto device = [&](const QString& path, const QString& name, double deviceClass,
                            bool connected) {
        return bus.set(path, u"org.bluez.Device1"_s,
                       {{u"Address"_s, QJsonObject{{u"s"_s, u"00:11:22:33:44:55"_s}}},
                        {u"Name"_s, QJsonObject{{u"s"_s, name}}},
                        {u"Class"_s, QJsonObject{{u"u"_s, deviceClass}}},
                        {u"Paired"_s, QJsonObject{{u"b"_s, true}}},
                        {u"Connected"_s, QJsonObject{{u"b"_s, connected}}}});
    };
    // The kind is derived from the device class, whose bits 8 to 12 hold the major class: 0x240404
    // gives 4, audio, shown as a headset, and 0x002540 gives 5, a peripheral.
    ASSERT_TRUE(device(u"/org/bluez/hci0/dev_1"_s, u"Desk Headset"_s, 0x240404, true));
    ASSERT_TRUE(device(u"/org/bluez/hci0/dev_2"_s, u"Pat’s Keyboard"_s, 0x002540, false));

    auto source = std::make_shared<LiveSystemProfileSource>(LiveSystemProfileSource::Parts{
        nullptr,
        nullptr,
        std::make_shared<LiveBluetoothCapabilities>(bus.connection()),
        {},
        nullptr,
        nullptr,
        nullptr,
        {}});
    const auto text = read(SystemInfoSection::bluetooth, source);
    EXPECT_EQ(text, u"Summary: 1 connected now (Desk Headset); 1 paired but not connected.\n"
                    u"connected now:\n"
                    u"  Desk Headset\n"
                    u"    minorType: headset\n"
                    u"not connected right now (only paired):\n"
                    u"  peripheral"_s);
    EXPECT_FALSE(text.contains(u"00:11"_s));

    // Without the service the capability reports no devices, as for a computer without Bluetooth.
    bus.stopService();
    // The same source is asked again, so the answer must follow the service and not the earlier
    // reading.
    EXPECT_EQ(read(SystemInfoSection::bluetooth, source),
              u"Summary: 0 connected now; 0 paired but not connected."_s);
}

} // namespace
} // namespace olvane
