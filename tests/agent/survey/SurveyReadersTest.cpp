// The readers of the other system's survey texts, on texts its tools printed (kept in
// tests/fixtures/survey/ with the note of where each came from) and on the forms around them.
#include "agent/survey/SurveyReaders.h"

#include "agent/survey/SurveyAssembler.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace olvane::agent::SurveyAssembler {
namespace {

using namespace Qt::StringLiterals;

/// A captured output without the note above it.
QByteArray captured(const QString& name)
{
    // The fixtures carry a note on their origin above the sample, and that note must not reach the
    // readers as if a tool had printed it.
    const QByteArray file = olvane::test::fixture(u"survey/"_s + name);
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    const qsizetype at = file.indexOf(marker);
    // The marker includes its line break, so the result starts with the first byte of the sample.
    // A file without the marker is returned whole.
    return at < 0 ? file : file.mid(at + marker.size());
}

// Both the purchase line and the enrolment line must be present for any result; with either
// missing the answer is nullopt, not a guess of false. A server named beside an enrolment of No is
// dropped.
TEST(SurveyReaders, TheEnrolmentStatusGivesItsFlagsAndTheServerOnlyWhenEnrolled)
{
    const struct
    {
        const char* name;
        QString text;
        // The first flag is the purchase programme, the second the enrolment and the third the
        // user's approval. ManagementSurvey::Enrolment, used further down, starts with the
        // enrolment instead, so the values cannot be copied across by position.
        std::optional<ProfilesEnrolment> expected;
    } cases[] = {
        {"enrolled through the company's purchase, approved (captured)",
         QString::fromUtf8(captured(u"profiles-status-type-enrollment-dep-uamdm-macos11.txt"_s)),
         ProfilesEnrolment{true, true, true, u"mdmserver"_s}},
        {"not enrolled (captured)",
         QString::fromUtf8(captured(u"profiles-status-type-enrollment-not-enrolled.txt"_s)),
         ProfilesEnrolment{false, false, false, std::nullopt}},
        {"not enrolled though a server is named",
         u"Enrolled via DEP: No\nMDM enrollment: No\nMDM server: https://mdm.example.com/x\n"_s,
         ProfilesEnrolment{false, false, false, std::nullopt}},
        {"enrolled by hand, not approved, carriage returns",
         u"Enrolled via DEP: No\r\nMDM enrollment: Yes\r\nMDM server: https://MDM.Example.com:8443/a:b\r\n"_s,
         ProfilesEnrolment{false, true, false, u"mdm.example.com"_s}},
        {"no line for the purchase programme", u"MDM enrollment: Yes (User Approved)\n"_s,
         std::nullopt},
        {"no enrolment line", u"Enrolled via DEP: Yes\n"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the carriage return row the server address is reduced to its host: the capitals
        // become lower case, and port 8443 and the path are cut off, including the colon inside
        // the path.
        EXPECT_EQ(parseEnrolmentStatus(c.text), c.expected);
    }
}

TEST(SurveyReaders, TheEnrolmentRecordGivesTheOrganisationAndTheConfigurationHost)
{
    const struct
    {
        const char* name;
        QString text;
        // One usable key is enough for a record. An empty organisation counts as absent while the
        // host is still given, and only a text with neither key yields nullopt.
        std::optional<AppleBusinessRecord> expected;
    } cases[] = {
        {"both",
         u"{\n    ConfigurationURL = \"https://Mdm.Example.com/cfg?x=1\";\n"
         u"    OrganizationName = \"Harbour Lane\";\n}\n"_s,
         AppleBusinessRecord{u"Harbour Lane"_s, u"mdm.example.com"_s}},
        {"an empty organisation",
         u"ConfigurationURL = \"https://mdm.example.com\";\nOrganizationName = \"\";\n"_s,
         AppleBusinessRecord{std::nullopt, u"mdm.example.com"_s}},
        {"neither key", u"IsSupervised = 1;\n"_s, std::nullopt},
        {"keys are exact", u"organizationname = \"x\";\n"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address loses its scheme, path and query and is lower-cased, so hosts from the
        // record and from the status text can be compared in one form. Key names, in contrast,
        // must match in case.
        EXPECT_EQ(parseAppleBusinessRecord(c.text), c.expected);
    }
}

TEST(SurveyReaders, InstalledProfilesKeepTheirOrderAndTheFirstUsableServerOfAnMdmPayload)
{
    const auto captured2 = parseInstalledProfiles(
        captured(u"profiles-show-output-stdout-xml-two-config-profiles.txt"_s));
    // ASSERT guards the arrow operators that follow, which need a value to be present.
    ASSERT_TRUE(captured2.has_value());
    // The list is compared in the order the tool printed it; nothing is sorted here.
    EXPECT_EQ(captured2->profiles,
              (QList<ManagementSurvey::Profile>{
                  {u"com.company.mdm.com.apple.security.firewall"_s, u"Company"_s},
                  {u"com.company.profiles.PasswordPolicy"_s, u"Company"_s}}));
    // Ordinary configuration profiles name no management server, so the profiles are read and the
    // host stays empty.
    EXPECT_EQ(captured2->mdmServerHost, std::nullopt);

    // Builds one payload item with the server address nested in its content dictionary, so the
    // cases below differ in the address alone.
    const auto mdm = [](const char* url) {
        return QByteArray("<dict><key>PayloadType</key><string>com.apple.mdm</string>"
                          "<key>PayloadContent</key><dict><key>ServerURL</key><string>") +
               url + "</string></dict></dict>";
    };
    // A server address holding a NUL is no address: cut there it would name another host.
    QByteArray withNul = mdm("https://cut.example.com");
    // The search finds the dot of .com directly before the closing tag, and adding 4 lands between
    // the m and the angle bracket, so the NUL becomes the last character of the address.
    withNul.insert(withNul.indexOf(".com<") + 4, '\0');
    // The first profile has no identifier, so it must vanish together with its otherwise usable
    // server. In the second the address with the NUL and the one that is no host are passed over,
    // the third is taken and the fourth comes too late.
    const QByteArray list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>_computerlevel</key><array>"
        "<dict><key>ProfileItems</key><array>" +
        mdm("https://unnamed.example.com") +
        "</array></dict>"
        "<dict><key>ProfileIdentifier</key><string>com.example.mdm</string><key>ProfileItems</key>"
        "<array>" +
        withNul + mdm("not a host!") + mdm("https://MDM.example.com:443/mdm") +
        mdm("https://later.example.com") +
        "</array></dict></array><key>user</key><array/></dict></plist>";
    const auto made = parseInstalledProfiles(list);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->profiles,
              (QList<ManagementSurvey::Profile>{{u"com.example.mdm"_s, std::nullopt}}));
    // The winner is the third address of the named profile, lower-cased and without port 443 or
    // path.
    EXPECT_EQ(made->mdmServerHost, std::optional<QString>(u"mdm.example.com"_s));

    EXPECT_EQ(parseInstalledProfiles("not a property list"), std::nullopt);
    // This is a well-formed property list, but its top level is an array where a dictionary is
    // needed, so it is refused just like text that cannot be parsed.
    EXPECT_EQ(parseInstalledProfiles("<plist version=\"1.0\"><array/></plist>"), std::nullopt);
}

TEST(SurveyReaders, DiskEncryptionRecoveryKeysAndActivationLockReadAsTheirToolsWordThem)
{
    EXPECT_EQ(parseFileVaultStatus(QString::fromUtf8(captured(u"fdesetup-status-on.txt"_s))),
              std::optional<bool>(true));
    EXPECT_EQ(parseFileVaultStatus(
                  QString::fromUtf8(captured(u"fdesetup-status-off-and-isactive.txt"_s))),
              std::optional<bool>(false));
    // The wording is matched with its capitals, so a line that differs only in its first letter is
    // unknown. It must not read as off, which would report an unencrypted disk without evidence.
    EXPECT_EQ(parseFileVaultStatus(u"fileVault is on."_s), std::nullopt);
    EXPECT_EQ(parseFileVaultStatus(u""_s), std::nullopt);

    const struct
    {
        QString text;
        // Blanks around the word and its capitals do not matter, but only true and false are
        // answers; yes and an empty text stay unknown.
        std::optional<bool> expected;
    } answers[] = {{u"true\n"_s, true},
                   {u"TRUE"_s, true},
                   {u" false \n"_s, false},
                   {u"yes"_s, std::nullopt},
                   {u""_s, std::nullopt}};
    for (const auto& a : answers) {
        EXPECT_EQ(parseTrueFalse(a.text), a.expected) << a.text.toStdString();
    }

    const QString overview = u"Hardware:\n\n    Hardware Overview:\n\n      Model Name: Mac\n"_s;
    // An overview without the lock line says nothing about the lock, so the result is empty and
    // not false.
    EXPECT_EQ(parseActivationLock(overview), std::nullopt);
    EXPECT_EQ(parseActivationLock(overview + u"      Activation Lock Status: Disabled\n"_s),
              std::optional<bool>(false));
    EXPECT_EQ(parseActivationLock(overview + u"      Activation Lock Status: Enabled\n"_s),
              std::optional<bool>(true));
}

TEST(SurveyReaders, TheSurveyTakesItsEnrolmentDiskEncryptionAndLockFromTheTexts)
{
    const QString enrolled =
        QString::fromUtf8(captured(u"profiles-status-type-enrollment-dep-uamdm-macos11.txt"_s));
    const QString notEnrolled =
        QString::fromUtf8(captured(u"profiles-status-type-enrollment-not-enrolled.txt"_s));
    // The host in this record differs from those in the status text and the profile, so a wrong
    // order of preference shows up in the expected server.
    const QString record = u"ConfigurationURL = \"https://other.example.com\";\n"
                           u"OrganizationName = \"Harbour Lane\";\n"_s;
    const QByteArray mdmProfile =
        "<plist version=\"1.0\"><dict><key>_computerlevel</key><array><dict>"
        "<key>ProfileIdentifier</key><string>com.example.mdm</string><key>ProfileItems</key>"
        "<array><dict><key>PayloadType</key><string>com.apple.mdm</string><key>PayloadContent</key>"
        "<dict><key>ServerURL</key><string>https://acme.jamfcloud.com/mdm</string></dict></dict>"
        "</array></dict></array></dict></plist>";
    using Enrolment = ManagementSurvey::Enrolment;
    const struct
    {
        const char* name;
        std::optional<QString> status;
        std::optional<QByteArray> profiles;
        std::optional<QString> record;
        // The server is taken from the status text first, then from the profile, then from the
        // record. The signature list turns the host into a tool id, with unknown for an enrolled
        // computer whose server is missing or unrecognised. When not enrolled, server and tool are
        // both left empty even though the profile and the record name hosts.
        Enrolment expected;
    } cases[] = {
        {"enrolled with a server of no known tool", enrolled, std::nullopt, record,
         Enrolment{true, true, true, u"mdmserver"_s, u"Harbour Lane"_s, u"unknown"_s}},
        {"enrolled, the server from the profile before the record's",
         u"Enrolled via DEP: No\nMDM enrollment: Yes\n"_s, mdmProfile, record,
         Enrolment{true, false, false, u"acme.jamfcloud.com"_s, u"Harbour Lane"_s, u"jamf.pro"_s}},
        {"enrolled with no server anywhere", u"Enrolled via DEP: No\nMDM enrollment: Yes\n"_s,
         std::nullopt, std::nullopt,
         Enrolment{true, false, false, std::nullopt, std::nullopt, u"unknown"_s}},
        {"not enrolled, the organisation still named", notEnrolled, mdmProfile, record,
         Enrolment{false, false, false, std::nullopt, u"Harbour Lane"_s, std::nullopt}},
        {"an unreadable status", u"profiles: command not found"_s, std::nullopt, std::nullopt,
         Enrolment{}},
        {"no texts: this computer's answer, unknown", std::nullopt, std::nullopt, std::nullopt,
         Enrolment{}},
    };
    olvane::test::TempDir empty;
    // One scan of an empty folder serves all the rows, because assemble only reads it; nothing in
    // the enrolment can then come from local files.
    const FileSystemEvidence evidence = FileSystemEvidence::scan(empty.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs inputs;
        inputs.enrolmentStatus = c.status;
        inputs.installedProfiles = c.profiles;
        inputs.appleBusinessRecord = c.record;
        const ManagementSurvey survey =
            assemble(inputs, ManagementSignatureList::builtIn(), evidence);
        EXPECT_EQ(survey.enrolment, c.expected);
        // The profile is listed whenever its text was given, also in the row that is not enrolled,
        // so the list does not depend on the enrolment.
        EXPECT_EQ(survey.profiles.size(), c.profiles ? 1 : 0);
    }

    Inputs inputs;
    // This contradicts the status text on the next line on purpose: the expected first value is
    // true, so the text overrides the flag.
    inputs.diskEncrypted = false;
    inputs.fileVaultStatus = QString::fromUtf8(captured(u"fdesetup-status-on.txt"_s));
    inputs.personalRecoveryKey = u"TRUE\n"_s;
    inputs.institutionalRecoveryKey = u"maybe"_s;
    inputs.hardwareOverview = u"Hardware Overview:\n  Activation Lock Status: Enabled\n"_s;
    const ManagementSurvey survey = assemble(inputs, ManagementSignatureList::builtIn(), evidence);
    // The three values are the disk's state, the personal key and the institutional key. The
    // answer maybe is neither true nor false and therefore stays empty.
    EXPECT_EQ(survey.fileVault, (ManagementSurvey::FileVault{true, true, std::nullopt}));
    // The second value comes from the Enabled line of the overview, which is indented less here
    // than in the reader's own test and must still be found.
    EXPECT_EQ(survey.findMy, (ManagementSurvey::FindMy{false, true}));
}

} // namespace
} // namespace olvane::agent::SurveyAssembler
