// Tests of the `recheck` verb: its exit statuses and lines, the trigger it leaves and the kick.
#include "agent/compliance/RecheckCommand.h"

#include "agent/compliance/CatalogueChecks.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Runs the recheck verb in-process against a temporary app bundle and state folder, then checks
// the exit status, both output streams, the trigger file and the number of kicks. The fixture
// writes a catalogue and pins its hash before each test; run() builds a new context from the
// fixture's current fields, so a test sets the user or the catalogue first and calls run()
// afterwards. Two tests outside the fixture call kickstartAgent on a shell script in place of
// systemctl, and look for the app bundle around an executable.
const QByteArray kRecheckCatalogue =
    R"({"catalogue_version":"1","rules":{"a_rule":{"checks":{"linux":{"interpreter":"zsh",)"
    R"("shell":"print a"}}},"skipped":{"checks":{"linux":{"shell":"true"}}}}})";

struct Outcome
{
    // No test expects -1, so an outcome that was never filled in can't pass for a real exit
    // status.
    int status = -1;
    QString out;
    QString err;
    int kicks = 0;
};

class RecheckCommandTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    // Hashed from the constant and not from the file, so a test that rewrites the catalogue leaves
    // this pin pointing at the old bytes.
    QString pinned = sha256Hex(kRecheckCatalogue);
    // Handed to the command as the effective user, so the refusal of other accounts can be tested
    // whoever runs the tests.
    uid_t euid = 0;

    void SetUp() override
    {
        // QFile::open doesn't create missing folders, so the path must exist before the catalogue
        // is written. The state folder is deliberately not made here: a test checks that refusals
        // don't create it.
        QDir().mkpath(dir.file(u"Olvane.app/Contents/Resources"_s));
        writeCatalogue(kRecheckCatalogue);
    }

    void writeCatalogue(const QByteArray& bytes)
    {
        QFile file(dir.file(u"Olvane.app/Contents/Resources/catalogue.json"_s));
        // An ASSERT leaves only this helper, not the test that called it. The file is closed by
        // its destructor on return, so the bytes are on disk before run() reads them.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QString state() const { return dir.file(u"state/olvane"_s); }
    QString trigger(const QString& id) const { return state() + u"/recheck/"_s + id; }

    // Gives the command two files as its output descriptors and reads them back after closing
    // them. O_TRUNC empties them on each call, so an outcome holds the lines of its own run and
    // nothing from an earlier one.
    Outcome run(const QStringList& arguments)
    {
        Outcome outcome;
        const QByteArray outPath = QFile::encodeName(dir.file(u"out"_s));
        const QByteArray errPath = QFile::encodeName(dir.file(u"err"_s));
        RecheckCommandContext context;
        context.effectiveUID = euid;
        context.stateFolder = state();
        context.appBundle = dir.file(u"Olvane.app"_s);
        context.pinnedSHA256 = pinned;
        // Only counts the kick, so no service is touched. It holds a reference to the local
        // outcome and so must not be called after run() returns.
        context.kickstartAgent = [&] { ++outcome.kicks; };
        context.outFd = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        context.errFd = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        outcome.status = runRecheckCommand(arguments, context);
        ::close(context.outFd);
        ::close(context.errFd);
        QFile out(QFile::decodeName(outPath));
        QFile err(QFile::decodeName(errPath));
        EXPECT_TRUE(out.open(QIODevice::ReadOnly) && err.open(QIODevice::ReadOnly));
        outcome.out = QString::fromUtf8(out.readAll());
        outcome.err = QString::fromUtf8(err.readAll());
        return outcome;
    }
};

// The statuses are those of sysexits.h: 64 for usage, 77 for permission, 65 for bad data. The
// mixed cases fix the order of the checks: a wrong command line from user 501 gives 64 and not 77,
// and a malformed id from user 501 gives 77 and not 65.
TEST_F(RecheckCommandTest, RefusesBadUsageNonRootAndUnknownIds)
{
    const QString usage = u"Olvane: usage: olvane-agent recheck <control_id>\n"_s;
    const QString root = u"Olvane: olvane-agent recheck must be run as root\n"_s;
    // The refusal is expected to quote the first 128 of these 200 characters, which bounds the
    // line however long the argument is.
    const QString longID = QString(200, u'x');
    // The rule named skipped is in the catalogue and has a linux check, but without the
    // interpreter that a_rule names. It is refused with the same line as an id the catalogue
    // doesn't hold.
    const struct
    {
        const char* name;
        QStringList arguments;
        uid_t euid;
        int status;
        QString err;
    } cases[] = {
        {"verb alone", {u"recheck"_s}, 0, 64, usage},
        {"two ids", {u"recheck"_s, u"a_rule"_s, u"b"_s}, 0, 64, usage},
        {"verb in capitals", {u"RECHECK"_s, u"a_rule"_s}, 0, 64, usage},
        {"an option", {u"--help"_s}, 501, 64, usage},
        {"not root", {u"recheck"_s, u"a_rule"_s}, 501, 77, root},
        {"not root, bad id", {u"recheck"_s, u"Bad-Id"_s}, 501, 77, root},
        {"hyphen",
         {u"recheck"_s, u"a-rule"_s},
         0,
         65,
         u"Olvane: a-rule isn't a check in this Olvane's catalogue\n"_s},
        {"space",
         {u"recheck"_s, u"a rule"_s},
         0,
         65,
         u"Olvane: a rule isn't a check in this Olvane's catalogue\n"_s},
        {"long",
         {u"recheck"_s, longID},
         0,
         65,
         u"Olvane: "_s + QString(128, u'x') + u" isn't a check in this Olvane's catalogue\n"_s},
        {"unknown",
         {u"recheck"_s, u"b_rule"_s},
         0,
         65,
         u"Olvane: b_rule isn't a check in this Olvane's catalogue\n"_s},
        {"skipped rule",
         {u"recheck"_s, u"skipped"_s},
         0,
         65,
         u"Olvane: skipped isn't a check in this Olvane's catalogue\n"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // run() reads this field when it builds the context, so it must be set before the call.
        euid = c.euid;
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, u""_s);
        EXPECT_EQ(outcome.kicks, 0);
    }
    // None of the refusals above may have created the state folder, let alone a trigger.
    EXPECT_FALSE(QDir(state()).exists());

    // A catalogue that is not the pinned one knows no check.
    writeCatalogue(kRecheckCatalogue + "\n");
    // The added newline leaves the JSON meaning the same but changes its hash, while the pin still
    // covers the old bytes. Even a_rule is then refused with 65.
    euid = 0;
    EXPECT_EQ(run({u"recheck"_s, u"a_rule"_s}).status, 65);
}

TEST_F(RecheckCommandTest, QueuesATriggerAndKicksTheAgent)
{
    // The fixture's euid doesn't help here: the folder the command makes belongs to the account
    // really running the test.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the trigger folder must belong to root";
    }
    // Nothing is cleared between the rounds, so the second one finds the trigger of the first. It
    // must still succeed, print the same line and kick once; the count starts from 0 in each
    // outcome.
    for (int round = 0; round < 2; ++round) {
        const Outcome outcome = run({u"recheck"_s, u"a_rule"_s});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, u"Olvane: re-check of a_rule queued\n"_s);
        EXPECT_EQ(outcome.err, u""_s);
        EXPECT_EQ(outcome.kicks, 1);
    }
    struct stat info
    {};
    ASSERT_EQ(::lstat(QFile::encodeName(trigger(u"a_rule"_s)).constData(), &info), 0);
    // The mask removes the file type and keeps the setuid, setgid and sticky bits, so a stray one
    // of those would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    // A trigger folder of another owner.
    QDir(state() + u"/recheck"_s).removeRecursively();
    // mkdir makes one level only, which is enough because the rounds above created the state
    // folder. Removing the old folder also removed its trigger, so a trigger found below could
    // only be a new one.
    ASSERT_TRUE(QDir().mkdir(state() + u"/recheck"_s));
    ASSERT_EQ(::chown(QFile::encodeName(state() + u"/recheck"_s).constData(), 4242, 4242), 0);
    // Root could write to this folder all the same, so the refusal must come from the ownership
    // check. Status 73 is the sysexits.h code for output that can't be created, and no kick
    // follows.
    const Outcome unsafe = run({u"recheck"_s, u"a_rule"_s});
    EXPECT_EQ(unsafe.status, 73);
    EXPECT_EQ(unsafe.err, u"Olvane: couldn't queue the re-check: the re-check folder isn't safe: "
                          u"owned by uid 4242\n"_s);
    EXPECT_FALSE(QFile::exists(trigger(u"a_rule"_s)));
    EXPECT_EQ(unsafe.kicks, 0);
}

// The script's files are read straight after the call, so the test also relies on kickstartAgent
// waiting for the script to end. Exit status 5 and the noise on both streams must have no effect
// on the caller.
TEST(RecheckKick, StartsTheUnitWithACleanEnvironmentAndIgnoresFailure)
{
    test::TempDir dir;
    const QString script = dir.file(u"systemctl"_s);
    {
        // The inner block closes the file before the script runs. That writes out the buffered
        // text, and Linux can refuse to execute a file still open for writing.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // /proc/$$/environ holds the environment the shell was started with, not variables it set
        // itself, as entries ending in NUL that tr turns into lines. The exact comparison below
        // then catches any inherited variable.
        file.write(
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ntr '\\0' '\\n' < /proc/$$/environ "
            "> \"$0.env\"\necho noise; echo noise >&2; exit 5\n");
    }
    ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    kickstartAgent(script);
    QFile args(script + u".args"_s);
    QFile env(script + u".env"_s);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly) && env.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("start\nnet.olvane.agent.service\n"));
    EXPECT_EQ(env.readAll(), QByteArray("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"));
    // The agent not installed or not running: nothing to report, nothing hangs.
    kickstartAgent(dir.file(u"missing"_s));
}

TEST(RecheckCommand, FindsTheBundleAroundTheExecutable)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file(u"Olvane.app/Contents/MacOS"_s)));
    QFile exe(dir.file(u"Olvane.app/Contents/MacOS/olvane-agent"_s));
    // Opening for writing creates the empty file. It has to exist, since a missing path is
    // expected to give no bundle.
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    // The link lies outside the bundle, so the right answer can only come from resolving it to its
    // target.
    ASSERT_TRUE(QFile::link(exe.fileName(), dir.file(u"agent-link"_s)));
    // The temporary folder may itself be reached through a link, so the expected path is made
    // canonical before it is compared.
    const QString bundle = QFileInfo(dir.file(u"Olvane.app"_s)).canonicalFilePath();
    EXPECT_EQ(enclosingAppBundle(exe.fileName()), bundle);
    EXPECT_EQ(enclosingAppBundle(dir.file(u"agent-link"_s)), bundle);
    EXPECT_EQ(enclosingAppBundle(dir.file(u"missing"_s)), std::nullopt);
    // Without a bundle the set of ids is empty, and an empty set accepts no id.
    EXPECT_EQ(catalogueRuleIDs(std::nullopt, u""_s), QSet<QString>{});
}

} // namespace
} // namespace olvane::agent
