// Tests of the app's reading of the compliance catalogue: the digest, the legacy control map, the
// catalogue-backed rules and the supported releases, and the shipped catalogue itself.
#include "app/monitoring/CatalogueFile.h"
#include "app/monitoring/CatalogueRowCheck.h"
#include "app/monitoring/LegacyControlMap.h"
#include "app/monitoring/SupportedSystem.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks the readers of the compliance catalogue and the support decision built on them. The
// readers take the catalogue bytes together with an expected digest and give nothing when the two
// don't match, so the tests with inline JSON compute that digest from the same bytes first. The
// later tests follow a release through its stages: entries come from the JSON, an instant becomes
// a UTC day string, both meet in the support answer, and that answer becomes a sentence. The
// running version is read from files under a temporary root, so the host's own release has no part
// in it.
const QString kSshSection = u"system_settings_ssh_disable"_s;
const QString kLogin = u"olvane_system_settings_automatic_login_disable"_s;

/// The bytes' own digest, as the program pins the shipped catalogue's.
QString pinnedFor(const QByteArray& bytes)
{
    // With the gate opened this way, an empty result in a test comes from the content of the JSON
    // and not from a digest mismatch.
    return catalogueDigest(bytes);
}

// A failed ASSERT_TRUE leaves only this helper, not the calling test, and it needs the void return
// type. The text must end in a zero byte, since that is where write() stops. The file closes on
// return, so a reader called next sees the whole content.
void writeText(const QString& path, const char* text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// EXPECT_TRUE stands here because ASSERT_TRUE can't be used in a function that returns a value. If
// the file can't be opened, the result is empty and the test's own digest check stops it.
QByteArray shippedCatalogue()
{
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(CatalogueSectionsTest, TheDigestGatesEverySection)
{
    // The adjacent raw strings join into one JSON text with one usable rule, one mapped check and
    // one Debian release, so each reader has something to return.
    const QByteArray bytes =
        R"({"rules":{"system_settings_ssh_disable":{"checks":{"linux":)"
        R"({"interpreter":"zsh","shell":"print off","result":{"string":"off"}}}}},)"
        R"("legacy_map":{"checks":[{"app":"mca","check_id":"ce-x","rule":"r"}]},)"
        R"("supported_os":{"debian":[{"major":"12"}]}})";
    const QString pinned = pinnedFor(bytes);
    // The digest is produced without upper-case letters, which makes the toUpper() form in the
    // loop a different string.
    EXPECT_EQ(pinned, pinned.toLower());
    EXPECT_EQ(pinned.size(), 64);
    // An upper-case digest must open the gate as well: the comparison ignores case.
    for (const QString& digest : {pinned, pinned.toUpper()}) {
        EXPECT_EQ(CatalogueRowCheck::rules(bytes, CatalogueRowCheck::ruleIDs(), digest).size(), 1);
        // Six is the mapped check "ce-x" plus the five built-in rule ids, which get an entry of
        // their own even when the file doesn't list them.
        EXPECT_EQ(LegacyControlMap::parse(bytes, digest).size(), 6);
        EXPECT_EQ(SupportedSystem::entries(bytes, digest).size(), 1);
    }
    // A trailing newline leaves the JSON valid and its content the same, so only the digest can
    // turn the three results empty.
    const QByteArray altered = bytes + "\n";
    EXPECT_TRUE(CatalogueRowCheck::rules(altered, CatalogueRowCheck::ruleIDs(), pinned).isEmpty());
    EXPECT_TRUE(LegacyControlMap::parse(altered, pinned).isEmpty());
    EXPECT_TRUE(SupportedSystem::entries(altered, pinned).isEmpty());
}

TEST(CatalogueSectionsTest, LegacyMapEntries)
{
    // Each check tests one rule of the map. Another app's check and a check without a rule are
    // dropped one by one, while a qualifier that isn't a string is only ignored. "ce-twice"
    // appears two times to show which entry stays, and the last check tries to claim a built-in id
    // for another rule.
    const QByteArray bytes = R"({
      "rules": {
        "browser_rule": {"title": "Browser Up To Date", "advisory": true},
        "blank_title": {"title": ""},
        "system_settings_ssh_disable": {"title": "SSH Off", "advisory": false},
        "odd_flag": {"advisory": "yes"}
      },
      "legacy_map": {"checks": [
        {"app": "mca", "check_id": "ce-sum-browser-com.google.Chrome", "rule": "browser_rule",
         "qualifier": "chrome"},
        {"app": "other", "check_id": "ce-other", "rule": "browser_rule"},
        {"app": "mca", "check_id": "ce-no-rule"},
        {"app": "mca", "check_id": "ce-number", "rule": "blank_title", "qualifier": 7},
        {"app": "mca", "check_id": "ce-twice", "rule": "missing_rule"},
        {"app": "mca", "check_id": "ce-twice", "rule": "odd_flag"},
        {"app": "mca", "check_id": "system_settings_ssh_disable", "rule": "browser_rule"}
      ]}
    })";
    const LegacyControlEntries entries = LegacyControlMap::parse(bytes, pinnedFor(bytes));
    // The values are the rule, the qualifier, the title, whether the rule is uploaded and whether
    // it is advisory. A blank title and a missing one both read as no title, and the advisory flag
    // "yes" counts as false because it isn't a boolean. For "ce-twice" the later line wins, giving
    // odd_flag. The SSH id keeps its own rule and its title "SSH Off" although the file maps it to
    // browser_rule: built-in ids are set over whatever the file says.
    const LegacyControlEntries expected = {
        {u"ce-sum-browser-com.google.Chrome"_s,
         {u"browser_rule"_s, u"chrome"_s, u"Browser Up To Date"_s, true, true}},
        {u"ce-number"_s, {u"blank_title"_s, std::nullopt, std::nullopt, true, false}},
        {u"ce-twice"_s, {u"odd_flag"_s, std::nullopt, std::nullopt, true, false}},
        {kSshSection, {kSshSection, std::nullopt, u"SSH Off"_s, false, false}},
        {kLogin, {kLogin, std::nullopt, std::nullopt, false, false}},
        {u"olvane_system_settings_install_macos_updates_enforce"_s,
         {u"olvane_system_settings_install_macos_updates_enforce"_s, std::nullopt, std::nullopt,
          false, false}},
        {u"system_settings_screen_sharing_disable"_s,
         {u"system_settings_screen_sharing_disable"_s, std::nullopt, std::nullopt, false, false}},
        {u"olvane_system_settings_critical_update_install_enforce"_s,
         {u"olvane_system_settings_critical_update_install_enforce"_s, std::nullopt, std::nullopt,
          false, false}},
    };
    EXPECT_EQ(entries, expected);

    // A wrong shape empties the whole map, and then even the five built-in entries are missing.
    // One element that isn't an object, as in [1], is enough, whereas an object that merely lacks
    // its rule loses only itself.
    const char* empty[] = {
        R"({"legacy_map": {}})",
        R"({"legacy_map": {"checks": {}}})",
        R"({"legacy_map": {"checks": [1]}})",
        R"({"legacy_map": []})",
        R"([])",
    };
    for (const char* text : empty) {
        SCOPED_TRACE(text);
        const QByteArray b(text);
        EXPECT_TRUE(LegacyControlMap::parse(b, pinnedFor(b)).isEmpty());
    }
}

TEST(CatalogueSectionsTest, ExpectedValues)
{
    const struct
    {
        const char* json;
        std::optional<QString> expected;
    } cases[] = {
        {R"({"integer":0})", u"0"_s},      {R"({"integer":-1})", u"-1"_s},
        {R"({"string":"on"})", u"on"_s},   {R"({"string":"1","integer":1})", std::nullopt},
        {R"({"string":1})", std::nullopt}, {R"({"integer":1.5})", std::nullopt},
        {R"("on")", std::nullopt},         {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const nlohmann::ordered_json value = nlohmann::ordered_json::parse(c.json);
        EXPECT_EQ(CatalogueRowCheck::expectedValue(&value), c.expected);
    }
    // A null pointer is allowed and reads like a result without a usable value.
    EXPECT_EQ(CatalogueRowCheck::expectedValue(nullptr), std::nullopt);
}

TEST(CatalogueSectionsTest, RulesAndTheirVariants)
{
    // Five rules are asked for and two survive. Screen sharing lacks an interpreter, automatic
    // login has two results at once, and the critical update rule has checks for another system
    // only. The last rule is well formed but isn't among the ids passed in. Under the SSH rule,
    // the variants "13", "x16", "", "17" and "99999999999" fall out for their interpreter, a key
    // that gives no major, a missing result and a number too large for an int. Losing a variant
    // doesn't cost the rule itself.
    const QByteArray bytes = R"({"rules": {
      "system_settings_ssh_disable": {"title": "  SSH  ", "checks": {"linux": {
        "interpreter": "zsh", "shell": "base", "result": {"integer": 0},
        "by_version": {
          "14.6": {"interpreter": null, "shell": "fourteen-six", "result": {"string": "b"}},
          "14": {"shell": "fourteen", "result": {"string": "a"}},
          "15.1": {"shell": "fifteen-one", "result": {"string": "h"}},
          ".15": {"interpreter": "zsh", "shell": "fifteen", "result": {"string": "c"}},
          "13": {"interpreter": "bash", "shell": "bash", "result": {"string": "d"}},
          "x16": {"shell": "letters", "result": {"string": "e"}},
          "": {"shell": "empty", "result": {"string": "f"}},
          "17": {"shell": "no result"},
          "99999999999": {"shell": "overflow", "result": {"string": "g"}}
        }}}},
      "system_settings_screen_sharing_disable": {"checks": {"linux": {
        "shell": "no interpreter", "result": {"string": "off"}}}},
      "olvane_system_settings_automatic_login_disable": {"checks": {"linux": {
        "interpreter": "zsh", "shell": "two", "result": {"string": "1", "integer": 1}}}},
      "olvane_system_settings_critical_update_install_enforce": {"checks": {"macos": {
        "interpreter": "zsh", "shell": "other system", "result": {"string": "on"}}}},
      "olvane_system_settings_install_macos_updates_enforce": {"title": 5, "checks": {"linux": {
        "interpreter": "zsh", "shell": "plain", "result": {"string": "on"}}}},
      "not_asked_for": {"checks": {"linux": {
        "interpreter": "zsh", "shell": "x", "result": {"string": "on"}}}}
    }})";
    const auto rules =
        CatalogueRowCheck::rules(bytes, CatalogueRowCheck::ruleIDs(), pinnedFor(bytes));
    // The keys compare in sorted order, "olvane…" before "system…", although the file has them the
    // other way round. The test stops here on a mismatch because the lookups below need both
    // rules.
    ASSERT_EQ(rules.keys(), (QStringList{u"olvane_system_settings_install_macos_updates_enforce"_s,
                                         kSshSection}));
    const CatalogueRowCheck::Rule& ssh = rules.value(kSshSection);
    // The title is passed on as written, with its outer spaces.
    EXPECT_EQ(ssh.title, u"  SSH  "_s);
    EXPECT_EQ(ssh.shell, u"base"_s);
    // The integer 0 arrives as the text "0", the same form expectedValue gives.
    EXPECT_EQ(ssh.expected, u"0"_s);
    // 14.6 and 14 name one major, as do 15.1 and .15: the later key in the file stays, whatever
    // the keys' own order.
    EXPECT_EQ(ssh.byMajor, (QMap<int, CatalogueRowCheck::Rule::Variant>{
                               {14, {u"fourteen"_s, u"a"_s}},
                               {15, {u"fifteen"_s, u"c"_s}},
                           }));
    // The title in the file is the number 5, so the rule's id takes its place.
    EXPECT_EQ(rules.value(u"olvane_system_settings_install_macos_updates_enforce"_s).title,
              u"olvane_system_settings_install_macos_updates_enforce"_s);
}

TEST(CatalogueSectionsTest, TheShippedCatalogueGivesEveryRowAndRelease)
{
    const QByteArray bytes = shippedCatalogue();
    const QString pinned = pinnedCatalogueDigest();
    // Stopping here separates a catalogue that no longer matches its pin from one with wrong
    // content. Without this check, a changed file would show up below only as empty results.
    ASSERT_TRUE(catalogueDigestMatches(bytes, pinned));
    // All five built-in rules must be readable from the shipped file. One that loses its Linux
    // check, interpreter or single result would lower this count.
    EXPECT_EQ(CatalogueRowCheck::rules(bytes, CatalogueRowCheck::ruleIDs(), pinned).size(), 5);
    const QList<SupportedSystem::Entry> releases = SupportedSystem::entries(bytes, pinned);
    // back() on an empty list is undefined, so the test has to end here if nothing was read.
    ASSERT_FALSE(releases.isEmpty());
    // Release 13 must be the last one listed and have no end date. Appending a release or giving
    // 13 an end date to the catalogue means changing this line too.
    EXPECT_EQ(releases.back(), (SupportedSystem::Entry{u"13"_s, std::nullopt}));
    const LegacyControlEntries legacy = LegacyControlMap::parse(bytes, pinned);
    // The built-in rows must not upload a rule id, whatever the shipped map says about them.
    for (const QString& id : CatalogueRowCheck::ruleIDs()) {
        EXPECT_FALSE(legacy.value(id).uploadsRule) << id.toStdString();
    }
}

TEST(CatalogueSectionsTest, SupportedReleaseEntries)
{
    const struct
    {
        const char* json;
        QList<SupportedSystem::Entry> expected;
    } cases[] = {
        {R"({"supported_os":{"debian":[{"major":"11","security_support_end":"2026-08-31"},)"
         R"({"major":12},{"major":"12","security_support_end":5},{"major":"13","x":1}]}})",
         {{u"11"_s, u"2026-08-31"_s}, {u"12"_s, std::nullopt}, {u"13"_s, std::nullopt}}},
        {R"({"supported_os":{"debian":[{"major":14}]}})", {}},
        {R"({"supported_os":{"debian":[{"major":"12"},"13"]}})", {}},
        {R"({"supported_os":{"macos":[{"major":"15"}]}})", {}},
        {R"({"supported_os":[]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const QByteArray bytes(c.json);
        EXPECT_EQ(SupportedSystem::entries(bytes, pinnedFor(bytes)), c.expected);
    }
}

TEST(CatalogueSectionsTest, SupportedAcrossDates)
{
    // The dates have the form year-month-day with leading zeros, so comparing them as text gives
    // the order of the calendar.
    const QList<SupportedSystem::Entry> releases = {
        {u"11"_s, u"2026-08-31"_s},
        {u"12"_s, u"2028-06-30"_s},
        {u"13"_s, std::nullopt},
    };
    const struct
    {
        const char* name;
        int major;
        QList<SupportedSystem::Entry> entries;
        const char* today;
        // No value means that the answer can't be known, which is different from false, a release
        // known to be out of support.
        std::optional<bool> expected;
    } cases[] = {
        {"the end day itself", 11, releases, "2026-08-31", true},
        {"the day after", 11, releases, "2026-09-01", false},
        {"well before", 12, releases, "2026-12-17", true},
        {"no end known", 13, releases, "2040-01-01", true},
        {"older than the newest listed", 9, releases, "2020-01-01", false},
        {"newer than any listed", 14, releases, "2026-12-17", std::nullopt},
        {"an empty list", 12, {}, "2026-12-17", std::nullopt},
        {"the first of two entries counts",
         12,
         {{u"12"_s, u"2020-01-01"_s}, {u"12"_s, std::nullopt}},
         "2026-12-17",
         false},
        {"no listed major reads as a number",
         5,
         {{u"bookworm"_s, std::nullopt}},
         "2026-12-17",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupportedSystem::isSupported(c.major, c.entries, QString::fromLatin1(c.today)),
                  c.expected);
    }
}

TEST(CatalogueSectionsTest, TodayIsTheUTCDay)
{
    const struct
    {
        const char* name;
        QDateTime instant;
        const char* day;
    } cases[] = {
        // Just after local midnight in a zone ahead of UTC it is still yesterday in UTC.
        {"Auckland 00:30",
         QDateTime(QDate(2026, 9, 1), QTime(0, 30), QTimeZone("Pacific/Auckland")), "2026-08-31"},
        {"Berlin 00:30", QDateTime(QDate(2026, 9, 1), QTime(0, 30), QTimeZone("Europe/Berlin")),
         "2026-08-31"},
        // Late in the evening in a zone behind UTC it is already tomorrow in UTC.
        {"New York 23:30",
         QDateTime(QDate(2026, 8, 31), QTime(23, 30), QTimeZone("America/New_York")), "2026-09-01"},
        {"UTC midnight", QDateTime(QDate(2026, 9, 1), QTime(0, 0), QTimeZone::utc()), "2026-09-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An instant built with a zone the system doesn't know is invalid. The test stops on that
        // and doesn't go on to report a wrong day.
        ASSERT_TRUE(c.instant.isValid());
        EXPECT_EQ(SupportedSystem::dayString(c.instant), QString::fromLatin1(c.day));
    }
    // So a release whose support ends on 31 August is still supported in Auckland's first half
    // hour of 1 September.
    const QList<SupportedSystem::Entry> releases = {{u"11"_s, u"2026-08-31"_s}};
    // cases[0] must stay the Auckland row, since this check takes its instant from there.
    EXPECT_EQ(
        SupportedSystem::isSupported(11, releases, SupportedSystem::dayString(cases[0].instant)),
        true);
}

TEST(CatalogueSectionsTest, SentencesAndTheRunningRelease)
{
    // The sentence writes all three places, including a patch number of zero.
    const SupportedSystem::Version version{12, 8, 0};
    EXPECT_EQ(SupportedSystem::sentence(version, true),
              u"Debian 12.8.0 still gets security updates."_s);
    EXPECT_EQ(SupportedSystem::sentence(version, false),
              u"Debian 12.8.0 no longer gets security updates. Update Debian, or replace this "
              u"computer if it can't run a newer version."_s);
    EXPECT_EQ(SupportedSystem::sentence({14, 0, 0}, std::nullopt),
              u"Olvane can't tell whether Debian 14.0.0 is still supported: it's newer than any "
              u"version Olvane knows."_s);

    const struct
    {
        const char* name;
        const char* debianVersion;
        const char* osRelease;
        std::optional<SupportedSystem::Version> expected;
    } cases[] = {
        {"point release", "12.8\n", "VERSION_ID=\"12\"\n", SupportedSystem::Version{12, 8, 0}},
        {"a testing name falls back to os-release", "trixie/sid\n", "VERSION_ID=\"13\"\n",
         SupportedSystem::Version{13, 0, 0}},
        {"three places", "10.13.2", nullptr, SupportedSystem::Version{10, 13, 2}},
        {"nothing readable", nullptr, "NAME=x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new root, so a file written for one case can't answer for the next.
        test::TempDir root;
        // QFile doesn't create directories, so etc has to exist before either file is written.
        QDir().mkpath(root.path() + u"/etc"_s);
        if (c.debianVersion) {
            writeText(root.path() + u"/etc/debian_version"_s, c.debianVersion);
        }
        if (c.osRelease) {
            writeText(root.path() + u"/etc/os-release"_s, c.osRelease);
        }
        EXPECT_EQ(SupportedSystem::runningVersion(root.path()), c.expected);
    }
}

} // namespace
} // namespace olvane
