// Tests of Level's removal and status on a real temporary tree: links, foreign owners, files
// where folders belong, a folder the computer refuses to delete, and which processes count.
#include "LevelFixture.h"

#include <unistd.h>

namespace olvane::agent::test {
namespace {

// Lays out a small file tree under the fixture's root(), runs LevelManager against it and compares
// the reply, the log and the paths that are left. An empty reply stands for success; a failure
// comes back as a sentence. The tree has to be arranged before the manager acts or the status is
// probed, and processes that a test starts itself are remembered and killed in TearDown. Changing
// owners and switching users need the tests to run as root.
const QString kUninstallFailed = LevelFailure::sentence(LevelFailure::Kind::uninstallFailed);

class LevelRemovalTest : public LevelFixture
{
protected:
    // Creates missing parents too, but gives only the last folder to `owner`: for /opt/level/bin,
    // a new /opt/level stays with the user running the test.
    void makeFolder(const QString& path, uid_t owner = 0)
    {
        QDir().mkpath(root() + path);
        ::chown(QFile::encodeName(root() + path).constData(), owner, 0);
    }

    /// Level installed from its package as dpkg leaves it.
    void installPackage()
    {
        const QByteArray package = buildPackage();
        const QString file = dir.path() + u"/installed.deb"_s;
        writeBytes(file, package);
        const CommandResult installed =
            runCommand(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, file});
        ASSERT_EQ(installed.status, 0) << installed.output.toStdString();
    }

    /// A process running the installed executable, as `user`.
    pid_t startProcess(const QString& executable, uid_t user = 0)
    {
        const QByteArray path = QFile::encodeName(executable);
        const pid_t child = ::fork();
        if (child == 0) {
            if (user != 0 && ::setuid(user) != 0) {
                ::_exit(126);
            }
            ::execl(path.constData(), path.constData(), "daemon", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_children.append(child);
        // Until exec succeeds, /proc/PID/exe still names the test program, and a status probe made
        // then would miss the process. The outcome of the wait isn't returned, so a test that
        // depends on it checks the link again.
        olvane::test::runEventsUntil(
            [&] { return QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(child)) == executable; });
        return child;
    }

    void TearDown() override
    {
        // A child that something else has killed stays a zombie until waitpid, so its number can't
        // have passed to another process and the kill here can't hit a stranger. SIGKILL can't be
        // ignored, so the wait ends.
        for (const pid_t child : m_children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        m_children.clear();
        LevelFixture::TearDown();
    }

    QList<pid_t> m_children;
};

TEST_F(LevelRemovalTest, RemovalRulesOnARealTree)
{
    const QString app = u"/opt/level"_s;
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        std::optional<QString> reply;
        /// A line the removal logs, or the failure's detail.
        QString logged;
        // Paths that must still exist afterwards; whichever of the two checked paths isn't listed
        // must be gone.
        QStringList left;
    } cases[] = {
        {"nothing of Level", [] {}, std::nullopt, u"Level's folder: gone"_s, {}},
        {"only its folder, owned by root",
         [&] {
             makeFolder(app + u"/bin"_s);
             writeBytes(root() + app + u"/bin/level"_s, "stale", 0755);
         },
         std::nullopt,
         u"Level's folder: removed by Olvane"_s,
         {}},
        {"a link to another program",
         [&] {
             QDir().mkpath(root() + u"/usr/bin"_s);
             QFile::link(u"/usr/bin/true"_s, root() + u"/usr/bin/level"_s);
         },
         kUninstallFailed,
         u"Level was uninstalled but these remain: /usr/bin/level"_s,
         {u"/usr/bin/level"_s}},
        {"a plain file where the link goes",
         [&] { writeBytes(root() + u"/usr/bin/level"_s, "#!/bin/sh\n", 0755); },
         kUninstallFailed,
         u"Level was uninstalled but these remain: /usr/bin/level"_s,
         {u"/usr/bin/level"_s}},
        {"its folder owned by another user",
         [&] { makeFolder(app, 65534); },
         kUninstallFailed,
         u"Level was uninstalled but these remain: /opt/level"_s,
         {app}},
        {"a file where its folder goes",
         [&] {
             QDir().mkpath(root() + u"/opt"_s);
             writeBytes(root() + app, "not a folder");
         },
         kUninstallFailed,
         u"Level's folder: not removed: /opt/level isn't a folder owned by root"_s,
         {app}},
        {"its link, to Level",
         [&] {
             // The target is written as the installed system sees it, without root(), and this
             // case puts nothing there in the tree. The link must therefore be recognised by where
             // it points, not by finding Level behind it.
             QDir().mkpath(root() + u"/usr/bin"_s);
             QFile::link(u"/opt/level/bin/level"_s, root() + u"/usr/bin/level"_s);
         },
         std::nullopt,
         u"Level's link /usr/bin/level: removed"_s,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        c.arrange();
        auto manager = makeManager();
        EXPECT_EQ(drive(manager->uninstall()), c.reply);
        const QStringList messages = logs.messages(u"level"_s);
        EXPECT_TRUE(messages.join(u'\n').contains(c.logged)) << messages.join(u'\n').toStdString();
        for (const QString& path : {app, u"/usr/bin/level"_s}) {
            EXPECT_EQ(inspectLevelPath(root() + path).has_value(), c.left.contains(path))
                << path.toStdString();
        }
        // Level's own uninstaller never ran: nothing of Level's was there to run.
        EXPECT_TRUE(record().isEmpty());
        if (!c.reply) {
            EXPECT_EQ(manager->status().lastResult,
                      std::optional<QString>(LevelManager::kUninstalled));
        }
    }
}

TEST_F(LevelRemovalTest, AnInstalledPackageIsUninstalledByItsOwnStepThenPurged)
{
    installPackage();
    setUnit(true);
    const pid_t daemon = startProcess(root() + u"/opt/level/bin/level"_s);
    // The vendor tool's uninstall step reads lines such as `daemon 4321` from this record and
    // kills those processes. The test started this daemon itself, so it has to write the line for
    // it.
    writeBytes(recordFile(), u"daemon %1\n"_s.arg(daemon).toUtf8());
    auto manager = makeManager();
    EXPECT_TRUE(manager->status().installed);
    EXPECT_TRUE(manager->status().running);

    auto running = olvane::test::start(manager->uninstall());
    // While it runs, the status stays as the removal found it.
    EXPECT_EQ(manager->status().phase, LevelStatus::Phase::uninstalling);
    EXPECT_TRUE(manager->status().installed);
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return running.done(); }, 60s));
    EXPECT_EQ(**running.result, std::nullopt) << failureLine().toStdString();
    EXPECT_TRUE(record().contains(u"call --action uninstall"_s));
    EXPECT_FALSE(inspectLevelPath(root() + u"/opt/level"_s).has_value());
    EXPECT_FALSE(inspectLevelPath(root() + u"/usr/bin/level"_s).has_value());
    // dpkg-query answers 1 for a package its database doesn't know. One that was removed but not
    // purged can still be known there.
    EXPECT_EQ(
        runCommand(u"/usr/bin/dpkg-query"_s, {u"--root="_s + root(), u"-W"_s, u"level"_s}).status,
        1);
    EXPECT_FALSE(manager->status().installed);
}

TEST_F(LevelRemovalTest, AChangedExecutableIsNeverRun)
{
    installPackage();
    // The replacement is a working script with the executable bit set, so nothing but the
    // comparison with the packaged file keeps it from being run.
    writeBytes(root() + u"/opt/level/bin/level"_s, "#!/bin/sh\necho replaced\n", 0755);
    auto manager = makeManager();
    EXPECT_EQ(drive(manager->uninstall()), std::optional<QString>(LevelFailure::sentence(
                                               LevelFailure::Kind::installedUnverified)));
    EXPECT_TRUE(failureLine().contains(
        u"/opt/level/bin/level isn't the file Level's package installed; not running it."_s))
        << failureLine().toStdString();
    EXPECT_TRUE(QFile::exists(root() + u"/opt/level/bin/level"_s));
}

// In its "account" mode the vendor tool's uninstall prints the service account error, exits with 1
// and stops no daemon. That exit is the same in both rounds; the unit file alone decides whether
// the removal fails.
TEST_F(LevelRemovalTest, TheServiceAccountErrorCountsOnlyOnceTheDaemonIsGone)
{
    for (const bool unitLeft : {false, true}) {
        SCOPED_TRACE(unitLeft ? "unit file left" : "daemon gone");
        freshRoot();
        qputenv("LEVEL_TEST_BEHAVIOUR", "account");
        installPackage();
        if (!unitLeft) {
            QFile::remove(root() + u"/lib/systemd/system/level.service"_s);
        }
        auto manager = makeManager();
        const auto reply = drive(manager->uninstall());
        if (unitLeft) {
            EXPECT_EQ(reply, std::optional<QString>(kUninstallFailed));
            EXPECT_TRUE(
                failureLine().contains(u"Level's uninstall failed (1); daemon unit remains"_s))
                << failureLine().toStdString();
        } else {
            EXPECT_EQ(reply, std::nullopt) << failureLine().toStdString();
        }
    }
}

TEST_F(LevelRemovalTest, AFolderTheComputerRefusesToDeleteIsLeftForThePerson)
{
    makeFolder(u"/opt/level/bin"_s);
    const QString stuck = root() + u"/opt/level/bin/level"_s;
    writeBytes(stuck, "stale", 0755);
    // An immutable file cannot be deleted even by root: the kernel answers EPERM.
    if (runCommand(u"/usr/bin/chattr"_s, {u"+i"_s, stuck}).status != 0) {
        GTEST_SKIP() << "this file system keeps no immutable flag";
    }
    auto manager = makeManager();
    const auto reply = drive(manager->uninstall());
    // Cleared before the checks: while the flag is set, the temporary tree can't be deleted
    // either.
    runCommand(u"/usr/bin/chattr"_s, {u"-i"_s, stuck});
    // A refusal by the kernel isn't a failed uninstall: the reply is empty as after success, and
    // lastResult and appLeftBehind tell that the folder stayed.
    EXPECT_EQ(reply, std::nullopt) << failureLine().toStdString();
    EXPECT_EQ(manager->status().lastResult, std::optional<QString>(LevelManager::kLeftBehind));
    EXPECT_EQ(manager->status().appLeftBehind, std::optional<bool>(true));
    EXPECT_TRUE(
        logs.messages(u"level"_s).join(u'\n').contains(u"refused to remove it (errno 1)"_s));
}

TEST_F(LevelRemovalTest, OnlyRootRunningTheInstalledExecutableCountsAsLevelRunning)
{
    makeFolder(u"/opt/level/bin"_s);
    const QString installed = root() + u"/opt/level/bin/level"_s;
    // A compiled program is copied, not a script: /proc/PID/exe of a script would name its
    // interpreter and never match the installed path.
    QFile::copy(QStringLiteral(OLVANE_TEST_VENDOR_TOOL), installed);
    ::chmod(QFile::encodeName(installed).constData(), 0755);
    const QString elsewhere = dir.path() + u"/elsewhere/level"_s;
    QDir().mkpath(dir.path() + u"/elsewhere"_s);
    QFile::copy(QStringLiteral(OLVANE_TEST_VENDOR_TOOL), elsewhere);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(dir.path() + u"/elsewhere"_s).constData(), 0755);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);

    auto probe = [&] { return LevelManager::currentStatus(context()).status; };
    // A folder with an executable but no package and no running daemon counts as left behind, not
    // installed.
    EXPECT_FALSE(probe().installed);
    EXPECT_EQ(probe().appLeftBehind, std::optional<bool>(true));

    // A process named "level" that root runs from another place, and the installed executable
    // run by another user, are not Level.
    startProcess(elsewhere);
    EXPECT_FALSE(probe().running);
    const pid_t foreign = startProcess(installed, 65534);
    // Without this, the process might have failed to start and the checks below would pass for the
    // wrong reason.
    ASSERT_EQ(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(foreign)), installed);
    EXPECT_FALSE(probe().running);
    EXPECT_FALSE(probe().installed);

    // The same file that didn't count for user 65534 counts for root, and a running daemon is
    // enough for `installed` without a package.
    startProcess(installed);
    EXPECT_TRUE(probe().running);
    EXPECT_TRUE(probe().installed);
    EXPECT_EQ(probe().appLeftBehind, std::optional<bool>(false));
}

TEST_F(LevelRemovalTest, WithOnlyItsFolderLeftARootDaemonNamedLevelWhoseExecutableIsHiddenRuns)
{
    // The agent's unit lacks the capabilities Level's daemon holds, so the kernel hides where
    // the daemon runs from; with no unit file there is no main process to ask for either.
    makeFolder(u"/opt/level/bin"_s);
    // Processes are faked as folders here, without an `exe` link, so the executable can't be found
    // out and the name and user have to decide.
    const QString proc = dir.path() + u"/proc"_s;
    const auto addProcess = [&](int pid, const QByteArray& name, int user) {
        // Follows proc(5): number, name in brackets, state, parent, then fields 5 to 52. Those are
        // all 0 except field 22, the start time: `4242 (level) S 1 0 0 ... 100 ... 0`.
        QByteArray stat = QByteArray::number(pid) + " (" + name + ") S 1";
        for (int field = 5; field <= 52; ++field) {
            stat += field == 22 ? " 100" : " 0";
        }
        const QString folder = proc + u"/"_s + QString::number(pid);
        writeBytes(folder + u"/stat"_s, stat + '\n');
        // The Uid line holds the real, effective, saved and file system user; all four get the
        // same number, and the folder's owner agrees with them.
        const QByteArray id = QByteArray::number(user);
        writeBytes(folder + u"/status"_s, "Name:\t" + name + "\nUid:\t" + id + '\t' + id + '\t' +
                                              id + '\t' + id + "\nGid:\t0\t0\t0\t0\n");
        ::chown(QFile::encodeName(folder).constData(), uid_t(user), 0);
    };
    const struct
    {
        const char* name;
        QByteArray process;
        int user;
        bool seen;
    } cases[] = {
        {"root's daemon named level", "level", 0, true},
        {"root's process of another name", "levelx", 0, false},
        {"another user's process named level", "level", 65534, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(proc).removeRecursively();
        addProcess(4242, c.process, c.user);
        LevelContext hidden = context();
        hidden.procFolder = proc;
        const LevelStatus status = LevelManager::currentStatus(hidden).status;
        EXPECT_EQ(status.installed, c.seen);
        EXPECT_EQ(status.running, c.seen);
        EXPECT_EQ(status.appLeftBehind, std::optional<bool>(!c.seen));
    }
}

} // namespace
} // namespace olvane::agent::test
