// Tests of the catalogue-backed rows run for real: the shared runner runs the scripts under zsh
// as the person, in a private folder.
#include "app/monitoring/CatalogueFile.h"
#include "app/monitoring/CatalogueRowCheck.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Used both as a rule's key and as its own id; one test below also passes it as a title to reach
// the fallback title.
const QString kSshRun = u"system_settings_ssh_disable"_s;

// Blocks until the asynchronous evaluation ends or 60 seconds pass. With no result it returns an
// empty list, so callers must assert the row count before they index into the rows.
QList<ComplianceCheck> evaluate(const QMap<QString, CatalogueRowCheck::Rule>& rules,
                                std::optional<int> major, const QString& folder, double limit = 20)
{
    return test::finish(CatalogueRowCheck::evaluate(rules, major, folder, limit),
                        std::chrono::seconds(60))
        .value_or(QList<ComplianceCheck>());
}

// Each case runs one script through a rule that expects "1" and checks the whole row. Exit code
// and output count together: "1" passes with exit 0 but gives info with exit 1, while "0" with
// exit 1 is a plain fail. Output is compared whole after trimming, so "10" fails although it
// begins with "1".
TEST(CatalogueRowRunTest, ScriptsAreJudgedByExitAndOutput)
{
    test::TempDir dir;
    const struct
    {
        const char* name;
        const char* script;
        ComplianceStatus status;
        const char* detail;
    } cases[] = {
        {"prints the value and exits 0", "print 1", ComplianceStatus::pass,
         "Remote Login (SSH) is turned off."},
        {"blanks around the value", "print '  1\t'; print", ComplianceStatus::pass,
         "Remote Login (SSH) is turned off."},
        {"the value with exit 1", "print 1; exit 1", ComplianceStatus::info,
         "Couldn't check this."},
        {"another value with exit 1", "print 0; exit 1", ComplianceStatus::fail,
         "Remote Login (SSH) is on. Turn it off unless it's needed."},
        {"another value with exit 0", "print 10", ComplianceStatus::fail,
         "Remote Login (SSH) is on. Turn it off unless it's needed."},
        {"exit 3 whatever it prints", "print 1; exit 3", ComplianceStatus::info,
         "Couldn't check this."},
        {"output that is not UTF-8", "print -n '\\xff'", ComplianceStatus::info,
         "Couldn't check this."},
        {"past the time limit", "sleep 30; print 1", ComplianceStatus::info,
         "Couldn't check this."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The title carries blanks, a tab and a newline on purpose: the row must show it trimmed,
        // as "SSH Off".
        const QMap<QString, CatalogueRowCheck::Rule> rules = {
            {kSshRun, {kSshRun, u" \tSSH Off \n"_s, QString::fromUtf8(c.script), u"1"_s, {}}}};
        // The limit of 1 is far below the script's sleep of 30, and that sleep is shorter than the
        // helper's 60-second wait. A limit that was ignored would therefore show up as a pass
        // instead of info.
        const QList<ComplianceCheck> rows = evaluate(rules, 12, dir.file(u"checks"_s), 1);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].status, c.status);
        EXPECT_EQ(rows[0].detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(rows[0].title, u"SSH Off"_s);
        EXPECT_EQ(rows[0].category, ComplianceCategory::secureConfiguration);
        EXPECT_EQ(rows[0].standards,
                  QList<ComplianceStandard>{ComplianceStandard::cyberEssentials});
    }
    // The scripts ran in the private folder and left nothing behind.
    EXPECT_EQ(QFileInfo(dir.file(u"checks"_s)).permissions() & 0x0077, 0);
    // Checked after the loop, so it also covers the script cut off by the time limit.
    EXPECT_TRUE(QDir(dir.file(u"checks"_s)).isEmpty());
}

TEST(CatalogueRowRunTest, VariantsTitlesAndTableOrder)
{
    test::TempDir dir;
    const QString updates = u"olvane_system_settings_install_macos_updates_enforce"_s;
    const QString login = u"olvane_system_settings_automatic_login_disable"_s;
    CatalogueRowCheck::Rule ssh{kSshRun, kSshRun, u"print base"_s, u"base"_s, {}};
    // Each script prints the text its own variant expects. A pass therefore shows that script and
    // expected text came from the same pair; the base script judged against "fifteen" would fail.
    ssh.byMajor.insert(15, {u"print fifteen"_s, u"fifteen"_s});
    const QMap<QString, CatalogueRowCheck::Rule> rules = {
        {kSshRun, ssh},
        {updates, {updates, u"   "_s, u"print off"_s, u"on"_s, {}}},
        {login, {login, u"Login Off"_s, u"print base"_s, u"base"_s, {}}},
    };
    struct Case
    {
        std::optional<int> major;
        ComplianceStatus ssh;
    };
    for (const Case& c : {Case{15, ComplianceStatus::pass}, Case{16, ComplianceStatus::pass},
                          Case{std::nullopt, ComplianceStatus::pass}}) {
        // -1 stands for an unknown major version in the failure trace.
        SCOPED_TRACE(c.major.value_or(-1));
        const QList<ComplianceCheck> rows = evaluate(rules, c.major, dir.file(u"checks"_s));
        ASSERT_EQ(rows.size(), 3);
        // The map above is written as SSH, updates, login, but the rows must come back as login,
        // updates, SSH.
        EXPECT_EQ(rows[0].id, login);
        EXPECT_EQ(rows[0].title, u"Login Off"_s);
        EXPECT_EQ(rows[1].id, updates);
        // This rule's title is only blanks, so the row falls back to another title instead of
        // showing an empty one.
        EXPECT_EQ(rows[1].title, u"System Updates Install Automatically"_s);
        EXPECT_EQ(rows[1].status, ComplianceStatus::fail);
        EXPECT_EQ(rows[1].category, ComplianceCategory::updateManagement);
        EXPECT_EQ(rows[2].id, kSshRun);
        // A title that merely repeats the rule's id is also replaced by the fallback.
        EXPECT_EQ(rows[2].title, u"Remote Login (SSH) Disabled"_s);
        EXPECT_EQ(rows[2].status, c.ssh);
    }
    // A variant's own expected text: on 15 the base output no longer matches.
    CatalogueRowCheck::Rule mismatched = ssh;
    mismatched.byMajor[15] = {u"print base"_s, u"fifteen"_s};
    // The script still prints "base", so this would pass if the base rule's expected text were
    // used by mistake.
    const QList<ComplianceCheck> rows =
        evaluate({{kSshRun, mismatched}}, 15, dir.file(u"checks"_s));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].status, ComplianceStatus::fail);
}

// Pass and fail are both accepted, because the settings differ from one computer to the next; only
// info, meaning no verdict, counts as a failure.
TEST(CatalogueRowRunTest, TheShippedScriptsGiveAVerdictOnThisComputer)
{
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto rules = CatalogueRowCheck::rules(file.readAll(), CatalogueRowCheck::ruleIDs(),
                                                pinnedCatalogueDigest());
    ASSERT_EQ(rules.size(), 5);
    test::TempDir dir;
    const QList<ComplianceCheck> rows = evaluate(rules, 12, dir.file(u"checks"_s));
    // Must stop the test on a mismatch, since the loop pairs each row with the built-in row at the
    // same index.
    ASSERT_EQ(rows.size(), 5);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id.toStdString());
        EXPECT_EQ(rows[i].id, CatalogueRowCheck::builtInRows()[i].id);
        // The tools the scripts rely on are on this computer: every script reaches a verdict.
        EXPECT_NE(rows[i].status, ComplianceStatus::info) << rows[i].detail.toStdString();
    }
}

// Every account can create entries directly in /tmp, so a fixed folder name there could already
// belong to someone else. The folder may have any other parent, as long as its last part is
// "olvane-checks".
TEST(CatalogueRowRunTest, TheScriptFolderIsThePersonsOwn)
{
    const QString folder = CatalogueRowCheck::scriptFolder();
    EXPECT_TRUE(folder.endsWith(u"/olvane-checks"_s));
    EXPECT_FALSE(folder.startsWith(u"/tmp/olvane-checks"_s));
    EXPECT_NE(QFileInfo(folder).absolutePath(), u"/tmp"_s);
}

} // namespace
} // namespace olvane
