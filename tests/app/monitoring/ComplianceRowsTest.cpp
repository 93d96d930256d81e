// Tests of the compliance-controls rows, the skipped-rules header and the device identity the
// platform receives.
#include "app/monitoring/ComplianceRows.h"

#include "app/monitoring/DeviceIdentity.h"
#include "os/MachineFacts.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks what the platform is told about this device: one JSON row per check and framework, and
// the serial, model and system version that identify the machine. Row building joins a local check
// with the legacy map, which decides whether a rule id and qualifier go along. The skipped-rules
// header is reduced to a list of names or to no value. The identity tests put firmware and system
// files under a root directory of their own, so the readers never depend on the host except for
// the kernel fallback.
TEST(ComplianceRowsTest, ARowPerFrameworkNamesTheRuleTheLegacyMapUploads)
{
    // The entries differ in what decides the upload: a rule with and without a qualifier, an
    // advisory rule, and a built-in rule whose upload flag is off. The title "Firewall" is there
    // to show that it does not replace the row's own title.
    const LegacyControlEntries legacy = {
        {u"ce-fw-01"_s, {u"os_firewall_enable"_s, std::nullopt, u"Firewall"_s, true, false}},
        {u"ce-br-01"_s, {u"browser_update"_s, u"chrome"_s, std::nullopt, true, false}},
        {u"ce-adv-01"_s, {u"advice_rule"_s, std::nullopt, std::nullopt, false, true}},
        {u"system_settings_ssh_disable"_s,
         {u"system_settings_ssh_disable"_s, std::nullopt, std::nullopt, false, false}},
    };
    struct Case
    {
        const char* name;
        QString id;
        ComplianceStatus status;
        const char* expected;
    };
    // The platform knows fewer states than the app: a warning is sent as "fail" and info as
    // "unknown". Built-in catalogue rows are named by their built-in title even without an entry
    // in the map, while other rows keep the title they carry, "Shown". If no rule may be uploaded,
    // the rule_id key is left out and not sent empty.
    const Case cases[] = {
        {"a rule without qualifier", u"ce-fw-01"_s, ComplianceStatus::pass,
         R"({"framework":"soc2","check_name":"Shown","status":"pass","rule_id":"os_firewall_enable"})"},
        {"a rule with qualifier", u"ce-br-01"_s, ComplianceStatus::warning,
         R"({"framework":"soc2","check_name":"Shown","status":"fail","rule_id":"browser_update",)"
         R"("qualifier":"chrome"})"},
        {"advice uploads no rule", u"ce-adv-01"_s, ComplianceStatus::fail,
         R"({"framework":"soc2","check_name":"Shown","status":"fail"})"},
        {"a catalogue row keeps its built-in title", u"system_settings_ssh_disable"_s,
         ComplianceStatus::info,
         R"({"framework":"soc2","check_name":"Remote Login (SSH) Disabled","status":"unknown"})"},
        {"a catalogue row without an entry",
         u"olvane_system_settings_critical_update_install_enforce"_s, ComplianceStatus::pass,
         R"({"framework":"soc2","check_name":"Security Updates Install Automatically",)"
         R"("status":"pass"})"},
        {"an unmapped row", u"local-only"_s, ComplianceStatus::fail,
         R"({"framework":"soc2","check_name":"Shown","status":"fail"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComplianceCheck check{c.id,     ComplianceCategory::firewall, u"Shown"_s, u"detail"_s,
                                    c.status, {ComplianceStandard::soc2}};
        // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON
        // values might not notice.
        EXPECT_EQ(platformRow(check, u"soc2"_s, legacy).dump(), std::string(c.expected));
    }
}

TEST(ComplianceRowsTest, SkippedRulesSplitTrimAndDropEmptyPieces)
{
    struct Case
    {
        std::optional<QString> header;
        std::optional<QStringList> names;
    };
    // A header without a single name gives no value, the same as an absent header, and never an
    // empty list. In " a ,\t,b\t" the middle piece is only a tab and disappears, leaving "a" and
    // "b". Spaces inside a name stay, so "a b" is one name.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {u""_s, std::nullopt},
        {u" ,\t, "_s, std::nullopt},
        {u" a ,\t,b\t"_s, QStringList{u"a"_s, u"b"_s}},
        {u"os_firewall_enable"_s, QStringList{u"os_firewall_enable"_s}},
        {u"a b, c"_s, QStringList{u"a b"_s, u"c"_s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skippedRules(c.header), c.names)
            << c.header.value_or(u"<absent>"_s).toStdString();
    }
}

TEST(ComplianceRowsTest, TheDeviceSerialIsTheFirmwaresElseOneOfThisInstallation)
{
    const QByteArray id = "4f2a9c0d1e3b4a5f8e7d6c5b4a392817";
    struct Case
    {
        const char* name;
        QByteArray serial;
        QByteArray machineId;
        /// Empty: none; "derived": the installation's identifier.
        QString expected;
    };
    // Only a usable machine-id of 32 hex digits that aren't all zero can stand in for the
    // firmware's serial. The trailing newline and the letter case must not matter, because the
    // same installation has to give the same identifier. "Default string" is a filler text that
    // many boards share, so it can't tell one computer from another.
    const Case cases[] = {
        {"the firmware's serial wins", "PF2ABCDE\n", id + "\n", u"PF2ABCDE"_s},
        {"a placeholder serial", "Default string\n", id + "\n", u"derived"_s},
        {"no serial", {}, id, u"derived"_s},
        {"upper-case machine-id", {}, id.toUpper() + "\n", u"derived"_s},
        {"a machine-id not yet set", {}, "uninitialized\n", QString()},
        {"an all-zero machine-id", {}, QByteArray(32, '0'), QString()},
        {"a short machine-id", {}, id.left(31), QString()},
        {"neither", {}, {}, QString()},
    };
    // Kept outside the loop so that the cases can be compared with each other. The first derived
    // serial is compared with itself and then stored, and each later one has to equal it.
    std::optional<QString> derived;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        // An empty value means that the file isn't created at all. The file object ends with this
        // block, so its content is written out before the serial is read.
        if (!c.serial.isEmpty()) {
            QDir().mkpath(root.file(u"sys/class/dmi/id"_s));
            QFile file(root.file(u"sys/class/dmi/id/product_serial"_s));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.serial);
        }
        if (!c.machineId.isEmpty()) {
            QDir().mkpath(root.file(u"etc"_s));
            QFile file(root.file(u"etc/machine-id"_s));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.machineId);
        }
        const std::optional<QString> serial = deviceSerialNumber(root.path());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(serial, std::nullopt);
        } else if (c.expected == u"derived"_s) {
            ASSERT_TRUE(serial.has_value());
            // The search ignores case because one of the cases supplies the id in upper-case
            // letters.
            EXPECT_FALSE(serial->contains(QString::fromLatin1(id), Qt::CaseInsensitive))
                << "the machine-id itself is never sent";
            EXPECT_EQ(serial, derived.value_or(*serial)) << "one installation, one identifier";
            derived = serial;
        } else {
            EXPECT_EQ(serial, c.expected);
        }
    }
    // Another installation is another computer.
    test::TempDir other;
    QDir().mkpath(other.file(u"etc"_s));
    QFile file(other.file(u"etc/machine-id"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef0123456789abcdef\n");
    // This file object lives to the end of the test, so it must be closed by hand before the id is
    // read. Otherwise the text could still be sitting in its buffer.
    file.close();
    const std::optional<QString> another = deviceSerialNumber(other.path());
    ASSERT_TRUE(another.has_value());
    EXPECT_NE(another, derived);
}

TEST(ComplianceRowsTest, DeviceIdentityFromTheFirmwareAndOsRelease)
{
    // The fixture root holds a complete set of firmware and release files, so all three values are
    // known exactly.
    const QString root = test::fixturePath(u"machine-root"_s);
    EXPECT_EQ(readSerialNumber(root), u"PF2ABCDE"_s);
    EXPECT_EQ(readModelIdentifier(root), u"20XW0055GE"_s);
    EXPECT_EQ(readOSVersion(root), u"Debian GNU/Linux 12"_s);

    test::TempDir empty;
    EXPECT_EQ(readSerialNumber(empty.path()), u"Unknown"_s);
    EXPECT_EQ(readModelIdentifier(empty.path()), u"Unknown"_s);
    // Without a release file the version comes from the kernel of the machine running the test, so
    // only the prefix can be checked.
    EXPECT_TRUE(readOSVersion(empty.path()).startsWith(u"Linux "_s));

    struct Case
    {
        const char* name;
        std::optional<QString> osName;
        std::optional<QString> version;
        QString kernel;
        QString expected;
    };
    // The distribution is named only when both its name and its version are known. Otherwise the
    // kernel release is used, cut to its numbers: "6.7.2-arch1-1" gives 6.7.2, and "6.1" is filled
    // up to 6.1.0. In the third case the version 12 is dropped, as it means nothing without a
    // name.
    const Case cases[] = {
        {"both read", u"Ubuntu"_s, u"22.04"_s, u"6.5.0-14-generic"_s, u"Ubuntu 22.04"_s},
        {"no version", u"Arch Linux"_s, std::nullopt, u"6.7.2-arch1-1"_s, u"Linux 6.7.2"_s},
        {"no name", std::nullopt, u"12"_s, u"6.1.0-18-amd64"_s, u"Linux 6.1.0"_s},
        {"a short kernel release", std::nullopt, std::nullopt, u"6.1"_s, u"Linux 6.1.0"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HardwareIdentity identity;
        identity.osName = c.osName;
        identity.osVersion = c.version;
        EXPECT_EQ(osVersionText(identity, c.kernel), c.expected);
    }
}

} // namespace
} // namespace olvane
