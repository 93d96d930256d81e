// Tests of the evidence scan and the survey record made from it: the dpkg status reader, the
// unit folders, the administrators and the survey's JSON for a realistic tree.
#include "agent/survey/SurveyAssembler.h"
#include "tests/agent/survey/SurveyTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Checks the step from files on disk to a finished survey record. A dpkg status text becomes a map
// from package to version, and a folder tree becomes a FileSystemEvidence of packages, unit names
// and existing files. SurveyAssembler::assemble then joins that evidence with a signature list and
// the Inputs read elsewhere, and jsonData turns the record into bytes. The trees are built in
// temporary folders, so a scan must take its paths relative to the root it is given. A value that
// could not be read stays empty instead of becoming false, and several expectations depend on that
// difference.
TEST(SurveyEvidence, TheStatusFileGivesInstalledPackagesWithTheirVersions)
{
    const struct
    {
        const char* name;
        QByteArray status;
        // A missing key means the package does not count as installed, while a key holding nullopt
        // means it is installed but its stanza gave no version. Plain strings could not keep these
        // two apart.
        QHash<QString, std::optional<QString>> expected;
    } cases[] = {
        {"installed", test::stanza("xrdp", "0.9.21"), {{u"xrdp"_s, u"0.9.21"_s}}},
        {"removed, configuration left", test::stanza("xrdp", "1", "deinstall ok config-files"), {}},
        {"unpacked only", test::stanza("xrdp", "1", "install ok unpacked"), {}},
        {"waiting for triggers",
         test::stanza("xrdp", "1", "install ok triggers-pending"),
         {{u"xrdp"_s, u"1"_s}}},
        {"held but installed",
         test::stanza("xrdp", "1", "hold ok installed"),
         {{u"xrdp"_s, u"1"_s}}},
        {"no version", test::stanza("xrdp", nullptr), {{u"xrdp"_s, std::nullopt}}},
        {"two architectures: the later stanza",
         test::stanza("libfoo", "1.0") + test::stanza("libfoo", "1.1"),
         {{u"libfoo"_s, u"1.1"_s}}},
        {"no blank line at the end",
         "Package: a1\nStatus: install ok installed\nVersion: 2",
         {{u"a1"_s, u"2"_s}}},
        {"carriage returns and extra blanks",
         "Package: a1 \r\nStatus: install ok installed\r\nVersion:  2 \r\n\r\n\r\n",
         {{u"a1"_s, u"2"_s}}},
        {"a description line that looks like a field",
         "Package: a1\nStatus: install ok installed\nDescription: x\n Package: evil\n\n",
         {{u"a1"_s, std::nullopt}}},
        {"no status", "Package: a1\nVersion: 2\n\n", {}},
        {"not a status file", "\x00\x01garbage", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        // The trace puts the row's name into a failure message, and EXPECT lets the remaining rows
        // run after one fails.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDpkgStatus(c.status), c.expected);
    }
}

TEST(SurveyEvidence, TheScanReadsPackagesAndUnitNamesBelowItsRoot)
{
    olvane::test::TempDir root;
    // ASSERT stops the test here if the tree is incomplete, because the counts below would then
    // fail for a misleading reason.
    ASSERT_TRUE(test::writeRealisticTree(root.path()));
    // A unit masked through a link to /dev/null is still a unit name; other files are not units.
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/etc/systemd/system"_s));
    ASSERT_EQ(::symlink("/dev/null",
                        QFile::encodeName(root.path() + u"/etc/systemd/system/munin-node.service"_s)
                            .constData()),
              0);
    // The name contains .service but does not end in it, so it must stay out of the set below. The
    // .socket file on the next line must get in, which shows that services are not the one kind of
    // unit accepted.
    ASSERT_TRUE(test::put(root.path(), u"/lib/systemd/system/anydesk.service.bak"_s, ""));
    ASSERT_TRUE(test::put(root.path(), u"/lib/systemd/system/x11vnc.socket"_s, ""));
    // The root is passed with a trailing slash here and without one for the empty tree below, so
    // both spellings have to work when absolute paths are appended.
    const FileSystemEvidence evidence = FileSystemEvidence::scan(root.path() + u"/"_s);
    // The tree's status file holds ten stanzas. The one for clamav-daemon is marked deinstall with
    // only its configuration left, which leaves nine.
    EXPECT_EQ(evidence.packages().size(), 9);
    // The version is kept exactly as dpkg writes it, with the epoch before the colon and the
    // Debian suffix, because the survey passes it on unchanged.
    EXPECT_EQ(evidence.packages().value(u"zabbix-agent"_s), u"1:6.0.14+dfsg-1+b1"_s);
    EXPECT_FALSE(evidence.packages().contains(u"clamav-daemon"_s));
    // The whole set is compared, so an extra name fails too. Six units come from the tree and two
    // from this test, spread over three unit folders; the README inside multi-user.target.wants
    // and the .bak file must not appear.
    EXPECT_EQ(evidence.units(),
              (QSet<QString>{u"puppet.service"_s, u"zabbix-agent.service"_s, u"xrdp.service"_s,
                             u"fail2ban.service"_s, u"ssh.service"_s, u"tacticalagent.service"_s,
                             u"munin-node.service"_s, u"x11vnc.socket"_s}));
    // The path is given as the surveyed computer would see it, without the temporary root in
    // front.
    EXPECT_TRUE(evidence.fileExists(u"/etc/puppet/puppet.conf"_s));

    // A root without any of it is simply empty.
    olvane::test::TempDir empty;
    // Missing folders and a missing status file are an ordinary result with empty sets, not an
    // error the caller has to handle.
    const FileSystemEvidence nothing = FileSystemEvidence::scan(empty.path());
    EXPECT_TRUE(nothing.packages().isEmpty());
    EXPECT_TRUE(nothing.units().isEmpty());
}

TEST(SurveyAssembly, AdministratorsAreSortedWithoutRootAndTheConsoleUserMarked)
{
    // The list mixes the awkward entries: root and the empty name are dropped, and the repeated
    // support is kept once.
    const auto admins = SurveyAssembler::localAdmins(
        {u"root"_s, u"support"_s, u""_s, u"Tech"_s, u"support"_s, u"ann"_s}, u"support"_s);
    // The order goes by character code and ignores the language's rules, so the capital T of Tech
    // (0x54) comes before the a of ann (0x61). A case-insensitive sort would put ann first.
    const QList<ManagementSurvey::LocalAdmin> expected = {
        {u"Tech"_s, false}, {u"ann"_s, false}, {u"support"_s, true}};
    EXPECT_EQ(admins, expected);
    // With nobody at the console no entry is marked, but the administrators are still listed.
    EXPECT_EQ(SurveyAssembler::localAdmins({u"ann"_s}, std::nullopt),
              (QList<ManagementSurvey::LocalAdmin>{{u"ann"_s, false}}));
}

TEST(SurveyAssembly, VersionsAreWrittenMajorMinorAndAPatchAboveZero)
{
    const struct
    {
        QString read;
        QString written;
        // The rows 25.9 and 26 sit on either side of the limit: 25.9 gives false and 26.0 gives
        // true. An unreadable version becomes 0.0 and so falls on the false side.
        bool canMigrate;
    } cases[] = {
        {u"12"_s, u"12.0"_s, false},        {u"12.5"_s, u"12.5"_s, false},
        {u"22.04"_s, u"22.4"_s, false},     {u"15.6.1"_s, u"15.6.1"_s, false},
        {u"26"_s, u"26.0"_s, true},         {u"25.9"_s, u"25.9"_s, false},
        {u"trixie/sid"_s, u"0.0"_s, false}, {u""_s, u"0.0"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read.toStdString());
        SurveyAssembler::Inputs inputs;
        inputs.collectedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        // The parts are read as numbers, not copied as text, so 22.04 becomes 22 and 4 and is
        // written 22.4. A missing minor part is written as zero, as in 12 to 12.0, while a third
        // part appears only when it is above zero, as in 15.6.1.
        inputs.osVersion = SurveyAssembler::parseVersion(c.read);
        olvane::test::TempDir empty;
        // An empty signature list and an empty tree leave the version as the only input that
        // differs between rows.
        const ManagementSurvey survey = SurveyAssembler::assemble(
            inputs, ManagementSignatureList{}, FileSystemEvidence::scan(empty.path()));
        EXPECT_EQ(survey.macos.version, c.written);
        EXPECT_EQ(survey.macos.canMigrateWithoutWipe, c.canMigrate);
    }
}

TEST(SurveyAssembly, TheEnrolmentIsKnownOnlyFromTheStatusText)
{
    using Enrolment = ManagementSurvey::Enrolment;
    // A default Enrolment has its fields unset, which means unknown. Setting the three flags to
    // false says something stronger: the status text was read and answered no.
    Enrolment notEnrolled;
    notEnrolled.enrolled = false;
    notEnrolled.viaAppleBusiness = false;
    notEnrolled.userApproved = false;
    Enrolment organisationOnly;
    organisationOnly.organisation = u"Acme"_s;
    // The record names an organisation but carries no flags, so it must fill that one field and
    // leave the enrolled state unknown.
    const QString record = u"OrganizationName = \"Acme\";\n"_s;
    const struct
    {
        const char* name;
        std::optional<QString> status;
        std::optional<QString> record;
        Enrolment expected;
    } cases[] = {
        {"no status text: nothing is known", std::nullopt, std::nullopt, Enrolment{}},
        {"a record without a status: only its organisation", std::nullopt, record,
         organisationOnly},
        {"a status that says not enrolled", u"Enrolled via DEP: No\nMDM enrollment: No\n"_s,
         std::nullopt, notEnrolled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SurveyAssembler::Inputs inputs;
        inputs.collectedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        inputs.enrolmentStatus = c.status;
        inputs.appleBusinessRecord = c.record;
        olvane::test::TempDir empty;
        const ManagementSurvey survey = SurveyAssembler::assemble(
            inputs, ManagementSignatureList::builtIn(), FileSystemEvidence::scan(empty.path()));
        EXPECT_EQ(survey.enrolment, c.expected);
    }
}

TEST(SurveyAssembly, ARealisticTreeGivesTheWholeSurveyDocument)
{
    olvane::test::TempDir root;
    ASSERT_TRUE(test::writeRealisticTree(root.path()));
    SurveyAssembler::Inputs inputs;
    // The time is fixed and in UTC so that the document below can be compared byte for byte; it is
    // written there with a Z and whole seconds.
    inputs.collectedAt = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 15), Qt::UTC);
    inputs.osVersion = SurveyAssembler::parseVersion(u"12"_s);
    // root is in the list to show that it is left out of the document, where ann is marked as the
    // console user and ops is not.
    inputs.adminMembers = {u"ann"_s, u"root"_s, u"ops"_s};
    inputs.consoleUser = u"ann"_s;
    inputs.diskEncrypted = true;
    const ManagementSurvey survey = SurveyAssembler::assemble(
        inputs, ManagementSignatureList::builtIn(), FileSystemEvidence::scan(root.path()));
    const Result<QByteArray> json = SurveyAssembler::jsonData(survey);
    // The result is dereferenced below, which is valid only when it holds a value, so a failure
    // has to end the test here.
    ASSERT_TRUE(json.ok());
    // Tools in the list's order: the Tactical RMM agent (its file and unit, its JSON server),
    // then the Debian tools; the ones whose server file is a FIFO, a link to /etc/shadow or a
    // gigabyte are found without a server; ClamAV, removed, is not.
    const QByteArray expected =
        R"({"collected_at":"2026-12-17T09:30:15Z","enrolment":{},"file_vault":{"enabled":true},)"
        R"("find_my":{"find_my_mac":false},"local_admins":[{"is_console_user":true,)"
        R"("short_name":"ann"},{"is_console_user":false,"short_name":"ops"}],)"
        R"("macos":{"can_migrate_without_wipe":false,"version":"12.0"},"profiles":[],)"
        R"("schema":"olvane.management_survey/1","signature_list_version":3,"tools":[)"
        R"({"category":"rmm","confidence":"unconfirmed","evidence":["launchd","path"],)"
        R"("id":"tactical.rmm","name":"Tactical RMM","server_host":"api.rmm.example.org"},)"
        R"({"category":"mdm","confidence":"unconfirmed","evidence":["app","launchd","path"],)"
        R"("id":"puppet","name":"Puppet","server_host":"puppet.example.com",)"
        R"("version":"7.23.0-1+deb12u1"},)"
        R"({"category":"rmm","confidence":"unconfirmed","evidence":["app","launchd","path"],)"
        R"("id":"zabbix.agent","name":"Zabbix agent","server_host":"zabbix.example.net",)"
        R"("version":"1:6.0.14+dfsg-1+b1"},)"
        R"({"category":"rmm","confidence":"unconfirmed","evidence":["app","path"],)"
        R"("id":"fusioninventory","name":"FusionInventory agent","version":"1:2.6-3"},)"
        R"({"category":"rmm","confidence":"unconfirmed","evidence":["app","path"],)"
        R"("id":"ocsinventory","name":"OCS Inventory agent","version":"2:2.10.0-3"},)"
        R"({"category":"remote_access","confidence":"unconfirmed","evidence":["app","launchd"],)"
        R"("id":"xrdp","name":"xrdp","version":"0.9.21.1-1+deb12u3"},)"
        R"({"category":"security","confidence":"unconfirmed","evidence":["app","launchd"],)"
        R"("id":"fail2ban","name":"Fail2ban","version":"1.0.2-2"},)"
        R"({"category":"backup","confidence":"unconfirmed","evidence":["app"],)"
        R"("id":"borgbackup","name":"BorgBackup","version":"1.2.4-1"},)"
        R"({"category":"backup","confidence":"unconfirmed","evidence":["app","path"],)"
        R"("id":"bacula","name":"Bacula file daemon","version":"9.6.7-7"}]})";
    // This compares bytes, so the order of keys, the compact layout and the left-out fields all
    // count. Unknown values have no key at all: enrolment is an empty object, and tools without a
    // version or server lack those keys. A new field in the record changes this text.
    EXPECT_EQ(*json, expected);
    // The app reads it back as the same survey.
    EXPECT_EQ(ManagementSurvey::decode(*json).value(), survey);
}

} // namespace
} // namespace olvane::agent
