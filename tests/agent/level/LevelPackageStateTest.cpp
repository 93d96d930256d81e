// Tests of how Level's installs leave dpkg: real packages, real dpkg below a private root, and
// apt's own check of that root afterwards; and of what an interrupted install or download left
// when the agent starts again.
#include "LevelFixture.h"
#include "tests/support/PackageRoot.h"

#include <QElapsedTimer>

#include <thread>

namespace olvane::agent::test {
namespace {

// The SECRETKEY part is what a later test searches the log records for. Change it here alone and
// that search would pass whatever the log held.
const QString kPackageTestKey = u"lvl:SECRETKEY-77:ab:wxyz"_s;

// Each test works on a private root that holds a shell. Packages get there in two ways: through
// the manager under test, or by the helpers below, which run dpkg behind the manager's back to set
// up a state it must then cope with.
class LevelPackageState : public LevelFixture
{
protected:
    void SetUp() override
    {
        // The fixture goes first because the next line uses its root. The shell is needed since
        // dpkg runs maintainer scripts inside the root it is given, where the computer's own
        // /bin/sh can't be reached; a test that calls freshRoot() has to add the shell again.
        LevelFixture::SetUp();
        ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    }

    CommandResult dpkg(const QStringList& arguments)
    {
        // The root option is put before every caller's arguments, so no helper can touch the
        // computer's own packages.
        return runCommand(u"/usr/bin/dpkg"_s, QStringList{u"--root="_s + root()} + arguments);
    }

    /// Installs a package straight with dpkg, as an administrator would have.
    void installDirectly(VendorPackage wanted)
    {
        // The same file name is written over on each call. A failed ASSERT returns from this
        // helper only, and the calling test runs on, so tests that depend on the result also check
        // packageStatus().
        const QString file = dir.file(u"direct.deb"_s);
        ASSERT_TRUE(writeBytes(file, buildPackage(std::move(wanted))));
        const CommandResult installed = dpkg({u"-i"_s, file});
        ASSERT_EQ(installed.status, 0) << installed.output.toStdString();
    }

    /// dpkg's status and version of a package, or an empty text when it knows none.
    QString packageStatus(const QString& name = u"level"_s)
    {
        // dpkg-query exits with an error for a name it has no record of, which becomes the empty
        // text. Otherwise the status is three words, what is wanted, the error flag and the state,
        // then the version: "install ok half-configured 2.5.0-1" is an upgrade whose set-up didn't
        // finish.
        const CommandResult shown =
            runCommand(u"/usr/bin/dpkg-query"_s, {u"--root="_s + root(), u"--show"_s,
                                                  u"--showformat=${Status} ${Version}"_s, name});
        return shown.status == 0 ? QString::fromUtf8(shown.output) : QString();
    }

    /// Fails unless apt-get check and dpkg --audit find the root healthy.
    void expectAptHealthy()
    {
        // An empty audit is dpkg's way of saying that no package is half done. The checks here are
        // EXPECTs, so one failure doesn't hide what the others have to say.
        EXPECT_EQ(olvane::test::dpkgAudit(root()), QString());
        const auto [status, said] = olvane::test::aptCheck(root(), dir.file(u"apt"_s));
        EXPECT_EQ(status, 0) << said.toStdString();
        EXPECT_FALSE(said.contains(u"E:"_s)) << said.toStdString();
    }

    /// Starts `dpkg -i` of the package and kills it, and its maintainer script, with SIGKILL
    /// once the script has written its process id to /script-pid.
    void killMidInstall(VendorPackage wanted)
    {
        // The package passed in must have a script that writes /script-pid and then stays alive.
        // dpkg runs it inside the root, so the file shows up below root() here.
        const QString file = dir.file(u"killed.deb"_s);
        ASSERT_TRUE(writeBytes(file, buildPackage(std::move(wanted))));
        QProcess install;
        install.start(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, file});
        ASSERT_TRUE(install.waitForStarted());
        const QString pidFile = root() + u"/script-pid"_s;
        QElapsedTimer waited;
        waited.start();
        // The file reads as empty both before it exists and before the number is in it, so one
        // test covers both. After 20 seconds the loop gives up and the empty text turns into 0
        // below.
        while (readBytes(pidFile).trimmed().isEmpty() && waited.elapsed() < 20000) {
            std::this_thread::sleep_for(20ms);
        }
        // The check that follows is more than a test of the set-up: kill() with process id 0 would
        // signal the whole process group of the test itself. dpkg is then killed before its
        // script, so that it can't see the script fail and start undoing the install.
        const pid_t script = readBytes(pidFile).trimmed().toInt();
        ASSERT_GT(script, 0) << "the maintainer script never ran";
        ::kill(pid_t(install.processId()), SIGKILL);
        ::kill(script, SIGKILL);
        // Waiting until dpkg is gone also means that its lock is free for whatever runs next.
        install.waitForFinished();
        // A process id left behind would end the wait of a later call in the same root at once,
        // and a stale number would be killed.
        QFile::remove(pidFile);
    }
};

// Each case takes a fresh root, perhaps an installed release, and one install by the manager that
// has to fail. It then compares the reply, the log, dpkg's record and what the agent left on disk.
TEST_F(LevelPackageState, AFailedInstallLeavesDpkgAsItWasAndTheReplySaysWhy)
{
    VendorPackage older;
    older.version = u"1.0.0-1"_s;
    // A postinst runs after unpacking, so its failure leaves the new files in place and the
    // package half-configured; the agent has to deal with that remainder itself.
    VendorPackage failingSetUp;
    failingSetUp.postinst = "exit 1";
    // Copied after the script was set, so the upgrade fails in the same way; only its version
    // differs, above the 2.4.1-1 that a plain VendorPackage has.
    VendorPackage failingUpgrade = failingSetUp;
    failingUpgrade.version = u"2.5.0-1"_s;
    VendorPackage needsMore;
    needsMore.depends = u"libnot-here1 (>= 1.2)"_s;
    const struct
    {
        const char* name;
        /// Installed before the agent's install, if anything.
        std::optional<VendorPackage> installed;
        VendorPackage served;
        QString reply;
        /// The log's detail: why.
        QString detail;
        /// dpkg's record of Level afterwards.
        QString after;
        /// Whether apt finds the root healthy afterwards.
        bool healthy = true;
    } cases[] = {
        {"a dependency this computer lacks", std::nullopt, needsMore,
         LevelManager::kSoftwareMissing,
         u"Level needs libnot-here1 (>= 1.2), which this computer doesn't have, so nothing was "
         u"installed."_s,
         QString()},
        {"a set-up script that fails", std::nullopt, failingSetUp, LevelManager::kSetUpFailed,
         u"Level couldn't be installed (dpkg exited with status 1); nothing of it was left "
         u"installed."_s,
         QString()},
        // Installed by someone else, its package is not at hand to put back: it is left as
        // dpkg left it, with its data, never purged.
        {"an upgrade whose set-up script fails", VendorPackage(), failingUpgrade,
         LevelManager::kSetUpFailed,
         u"Level couldn't be installed (dpkg exited with status 1), and 2.4.1-1 couldn't be put "
         u"back; dpkg left it half-configured."_s,
         u"install ok half-configured 2.5.0-1"_s, false},
        {"an older release than the installed one", VendorPackage(), older,
         LevelManager::kNewerInstalled,
         u"Level's package 1.0.0-1 is older than the installed 2.4.1-1, so it wasn't installed."_s,
         u"install ok installed 2.4.1-1"_s},
    };
    // The root is made anew for each case, because the upgrade case ends with a half-configured
    // package that would spoil the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        ASSERT_TRUE(olvane::test::giveRootAShell(root()));
        if (c.installed) {
            installDirectly(*c.installed);
        }
        serveSigned(c.served);
        auto manager = makeManager();
        // An install answers with nothing when it succeeds and with the sentence for the person
        // when it fails. The same sentence has to stay in the status, while the exact cause goes
        // to the log only.
        EXPECT_EQ(drive(manager->install(kPackageTestKey)), std::optional<QString>(c.reply));
        EXPECT_EQ(manager->status().lastResult, std::optional<QString>(c.reply));
        EXPECT_TRUE(failureLine().contains(c.detail)) << failureLine().toStdString();
        EXPECT_EQ(packageStatus(), c.after);
        // Skipped for the upgrade that is left half-configured, since that is just what dpkg's
        // audit reports.
        if (c.healthy) {
            expectAptHealthy();
        }
        EXPECT_TRUE(record().isEmpty()) << "Level's executable ran";
        // A pending step left here would be taken up at the next start of the agent, for an
        // install that had failed.
        EXPECT_FALSE(QFile::exists(context().pendingStepFile()));
        EXPECT_TRUE(workFolderEmpty());
    }
}

// Where dpkg was stopped decides the outcome. A package cut off while unpacking can't be completed
// from what is there and is removed; one cut off in its set-up is configured again; one whose
// dependency is missing can't be configured and is removed too.
TEST_F(LevelPackageState, WhatAnInterruptedInstallLeftIsSettledWhenTheAgentStarts)
{
    VendorPackage stopsUnpacking;
    // A preinst runs before the files are unpacked, so a kill here leaves the package
    // half-installed. With exec, sleep takes over the shell's process id, so the number written is
    // the process to kill; a child sleep would outlive its shell.
    stopsUnpacking.preinst = "echo $$ > /script-pid; exec sleep 60";
    VendorPackage stopsSettingUp;
    // The script stops only while /stop-here exists. The repair runs this same postinst again, and
    // by then the file is gone, so it exits with 0 and the set-up can finish.
    stopsSettingUp.postinst = "[ -e /stop-here ] || exit 0; echo $$ > /script-pid; exec sleep 60";
    VendorPackage needsMore;
    needsMore.depends = u"libnot-here1"_s;
    const struct
    {
        const char* name;
        std::function<void()> interrupt;
        /// In the status, and in the log.
        QString shown;
        QString logged;
        QString after;
    } cases[] = {
        {"killed while unpacking", [&] { killMidInstall(stopsUnpacking); },
         LevelManager::kInterruptedRemoved,
         u"Level's package had been left half-installed; Olvane removed it."_s, QString()},
        {"killed while setting up",
         [&] {
             writeBytes(root() + u"/stop-here"_s, {});
             killMidInstall(stopsSettingUp);
             QFile::remove(root() + u"/stop-here"_s);
         },
         LevelManager::kInterruptedFinished,
         u"Level's package had been left half-configured; Olvane finished setting it up."_s,
         u"install ok installed 2.4.1-1"_s},
        {"unpacked without its dependency",
         [&] {
             // dpkg unpacks the package and then refuses to configure it, so it exits with an
             // error on purpose. That status is not looked at here; the check after the
             // interruption shows whether a record was left.
             const QString file = dir.file(u"unmet.deb"_s);
             writeBytes(file, buildPackage(needsMore));
             dpkg({u"-i"_s, file});
         },
         LevelManager::kInterruptedRemoved,
         u"Level's package had been left unpacked; Olvane removed it."_s, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        ASSERT_TRUE(olvane::test::giveRootAShell(root()));
        c.interrupt();
        // Two of the cases expect an empty status at the end. If the interruption had left no
        // trace, they would pass without any repair having taken place.
        ASSERT_NE(packageStatus(), QString()) << "dpkg recorded nothing of the interrupted install";
        // And a download cut short by the same stop.
        ASSERT_TRUE(writeBytes(workFolder() + u"/olvane-level-Ab12Cd34/level.deb"_s, "partial"));

        auto manager = makeManager();
        EXPECT_EQ(manager->status().lastResult, std::optional<QString>(c.shown));
        EXPECT_EQ(packageStatus(), c.after);
        expectAptHealthy();
        EXPECT_TRUE(workFolderEmpty());
        EXPECT_TRUE(logs.contains(LogPriority::notice, c.logged));
    }
}

// The gate holds the repair's dpkg in the set-up script, which gives the test time to look at the
// manager and to ask for an install. Once it opens, the repair of the old release must end before
// the newer one is fetched.
TEST_F(LevelPackageState, AnInstallWaitsForTheRepairAtStartWhichLeavesTheManagerFreeMeanwhile)
{
    leaveHalfConfigured();
    VendorPackage newer;
    newer.version = u"2.4.2-1"_s;
    serveSigned(newer);
    setUnit(true);
    ScriptGate gate(root(), 10s);

    // With false the manager is handed over while its repair is still under way; the tests that
    // leave the argument out read the settled result straight away.
    auto manager = makeManager(nullptr, false);
    EXPECT_FALSE(gate.isOpen()) << "the manager was made only once dpkg had ended";
    EXPECT_EQ(manager->status().lastResult, std::nullopt);
    ASSERT_TRUE(olvane::test::runEventsUntil(
        [&] { return QFile::exists(root() + u"/configuring"_s); }, 20s));
    // Run alongside the repair, the install would find dpkg locked: it starts nothing yet.
    auto installing = olvane::test::start(manager->install(kPackageTestKey));
    // The waiting install is not shown as one in progress: the phase changes only when its own
    // work begins.
    EXPECT_EQ(manager->status().phase, LevelStatus::Phase::idle);
    // The request counter is shared with the server that serves the package, so it is read under
    // the fixture's lock.
    const auto downloaded = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return requests > 0;
    };
    // This expects the wait to run out. A download within the 300 ms would mean that the install
    // had not held back for the repair.
    EXPECT_FALSE(olvane::test::runEventsUntil(downloaded, 300ms));
    EXPECT_FALSE(installing.done());

    gate.open();
    EXPECT_EQ(drive(installing), std::nullopt) << failureLine().toStdString();
    EXPECT_TRUE(logs.contains(
        LogPriority::notice,
        u"Level's package had been left half-configured; Olvane finished setting it up."_s));
    // The install's result replaces the one of the repair, which can then be found in the log
    // only.
    EXPECT_EQ(manager->status().lastResult, std::optional<QString>(u"Installed Level 2.4.2-1"_s));
    EXPECT_EQ(packageStatus(), u"install ok installed 2.4.2-1"_s);
    expectAptHealthy();
}

// Calls the dependency check directly, against a list of packages that real dpkg reports for the
// root. The packages are installed first because that list is read once and used for every case.
TEST_F(LevelPackageState, DependenciesAreMetOnlyByInstalledPackagesAtTheRightVersion)
{
    const QString tree = dir.path() + u"/helper"_s;
    // helper-api is provided without a version. That is why a plain dependency on it is met below,
    // while "helper-api (>= 1)" is not: there is no version to compare.
    writeBytes(tree + u"/DEBIAN/control"_s,
               "Package: helper-lib\nVersion: 1.2-1\nArchitecture: all\nMaintainer: H <h@h.test>\n"
               "Provides: helper-api\nDescription: helper\n");
    ASSERT_EQ(runCommand(u"/usr/bin/dpkg-deb"_s,
                         {u"--root-owner-group"_s, u"--build"_s, tree, tree + u".deb"_s})
                  .status,
              0);
    ASSERT_EQ(dpkg({u"-i"_s, tree + u".deb"_s}).status, 0);
    // Both packages have this computer's architecture and version 2.0-1, and differ only in
    // Multi-Arch, so the ":any" cases can turn on nothing else.
    for (const auto& [name, multiArch] :
         {std::pair{u"same-lib"_s, u"same"_s}, std::pair{u"allowed-lib"_s, u"allowed"_s}}) {
        const QString other = dir.path() + u"/"_s + name;
        writeBytes(
            other + u"/DEBIAN/control"_s,
            u"Package: %1\nVersion: 2.0-1\nArchitecture: %2\nMulti-Arch: %3\n"
            u"Maintainer: H <h@h.test>\nDescription: helper\n"_s.arg(name, architecture, multiArch)
                .toUtf8());
        ASSERT_EQ(runCommand(u"/usr/bin/dpkg-deb"_s,
                             {u"--root-owner-group"_s, u"--build"_s, other, other + u".deb"_s})
                      .status,
                  0);
        ASSERT_EQ(dpkg({u"-i"_s, other + u".deb"_s}).status, 0);
    }
    const QString known =
        QString::fromUtf8(runCommand(u"/usr/bin/dpkg-query"_s,
                                     context().packages.tools.knownPackages(root()).arguments)
                              .output);

    // An unmet entry comes back as it was written, and a group of alternatives comes back whole.
    // "missing | helper-lib (<< 2)" is met by its second half, as 1.2-1 is below 2, whereas "(>>
    // 1.2-1)" is strict and fails on the equal version. The last case also has a line break inside
    // the field.
    const struct
    {
        QString depends;
        QStringList unmet;
    } cases[] = {
        {u"helper-lib"_s, {}},
        {u"helper-lib (>= 1.0)"_s, {}},
        // dpkg's rule: ":any" only by a package that is Multi-Arch "allowed".
        {u"helper-lib:any (= 1.2-1)"_s, {u"helper-lib:any (= 1.2-1)"_s}},
        {u"same-lib:any"_s, {u"same-lib:any"_s}},
        {u"same-lib:"_s + architecture, {}},
        {u"same-lib"_s, {}},
        {u"allowed-lib:any (>= 2)"_s, {}},
        {u"missing | same-lib:any"_s, {u"missing | same-lib:any"_s}},
        {u"helper-lib (>> 1.2-1)"_s, {u"helper-lib (>> 1.2-1)"_s}},
        {u"missing | helper-lib (<< 2)"_s, {}},
        {u"helper-api"_s, {}},
        {u"helper-api (>= 1)"_s, {u"helper-api (>= 1)"_s}},
        {u"missing-a, helper-lib,\n missing-b (<< 2)"_s, {u"missing-a"_s, u"missing-b (<< 2)"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depends.toStdString());
        EXPECT_EQ(unmetDependencies(context().packages,
                                    u"Version: 1\nDepends: "_s + c.depends + u'\n', known),
                  c.unmet);
    }
    // Pre-Depends counts as well as Depends: missing-c is reported although the ordinary
    // dependency is met.
    EXPECT_EQ(unmetDependencies(context().packages,
                                u"Pre-Depends: missing-c\nDepends: helper-lib\n"_s, known),
              QStringList{u"missing-c"_s});
}

// The first release is installed by the manager here, not directly with dpkg. That makes the
// difference to the failed upgrade in the table above, which had nothing to put back and stayed
// half-configured.
TEST_F(LevelPackageState, AFailedUpgradePutsBackTheLevelThatWasInstalled)
{
    VendorPackage working;
    serveSigned(working);
    setUnit(true);
    auto manager = makeManager();
    ASSERT_EQ(drive(manager->install(kPackageTestKey)), std::nullopt)
        << failureLine().toStdString();
    ASSERT_EQ(packageStatus(), u"install ok installed 2.4.1-1"_s);
    // Stopped, so that an install is not answered "already installed and running".
    stopDaemons();
    setUnit(false);

    VendorPackage broken = working;
    broken.version = u"2.5.0-1"_s;
    broken.postinst = "exit 1";
    serveSigned(broken);
    // Forgets the calls of the first install, so that the empty record checked at the end speaks
    // of the upgrade alone.
    clearRecord();
    EXPECT_EQ(drive(manager->install(kPackageTestKey)),
              std::optional<QString>(LevelManager::kUpgradeUndone));
    EXPECT_TRUE(failureLine().contains(
        u"Level 2.5.0-1 couldn't be set up (dpkg exited with status 1); Olvane put back "
        u"2.4.1-1."_s))
        << failureLine().toStdString();
    EXPECT_EQ(packageStatus(), u"install ok installed 2.4.1-1"_s);
    EXPECT_TRUE(manager->status().installed);
    EXPECT_EQ(manager->status().version, std::optional<QString>(u"2.4.1-1"_s));
    expectAptHealthy();
    EXPECT_TRUE(record().isEmpty()) << "Level's executable ran";
    EXPECT_FALSE(QFile::exists(context().pendingStepFile()));
}

// The first manager is destroyed at the end of its block, as if the agent had stopped. The test
// then makes by hand what an upgrade would have left, a pending step that names the earlier
// version and a half-configured newer package, and a second manager has to settle it.
TEST_F(LevelPackageState, AnUpgradeCutShortIsPutBackAtStartNotRemoved)
{
    serveSigned();
    setUnit(true);
    {
        auto manager = makeManager();
        ASSERT_EQ(drive(manager->install(kPackageTestKey)), std::nullopt)
            << failureLine().toStdString();
    }
    stopDaemons();
    setUnit(false);
    // The agent stopped during an upgrade, whose set-up then failed in dpkg's own unit.
    ASSERT_TRUE(saveLevelPendingStep(context(), LevelPendingStep{kPackageTestKey, u"2.4.1-1"_s}));
    VendorPackage broken;
    broken.version = u"2.5.0-1"_s;
    broken.postinst = "exit 1";
    const QString file = dir.file(u"broken.deb"_s);
    ASSERT_TRUE(writeBytes(file, buildPackage(broken)));
    ASSERT_NE(dpkg({u"-i"_s, file}).status, 0);
    ASSERT_EQ(packageStatus(), u"install ok half-configured 2.5.0-1"_s);
    clearRecord();

    auto manager = makeManager();
    EXPECT_EQ(manager->status().lastResult,
              std::optional<QString>(LevelManager::kInterruptedRestored))
        << logs.messages(u"packages"_s).join(u'\n').toStdString();
    EXPECT_EQ(packageStatus(), u"install ok installed 2.4.1-1"_s);
    EXPECT_TRUE(manager->status().installed);
    expectAptHealthy();
    // The step belonged to the upgrade that was undone. It is dropped without being run, or the
    // key would go to a version it wasn't meant for.
    EXPECT_FALSE(QFile::exists(context().pendingStepFile()));
    EXPECT_TRUE(record().isEmpty()) << "Level's step ran for the version that was put back";
}

TEST_F(LevelPackageState, ABusyPackageSystemIsAReasonOfItsOwnAndNeverAPurge)
{
    serveSigned();
    {
        auto manager = makeManager();
        // Declared after the manager, the lock is taken once any repair at start is over, and it
        // is given back when the block ends.
        DpkgLockHolder other(root());
        ASSERT_TRUE(other.held());
        EXPECT_EQ(drive(manager->install(kPackageTestKey)),
                  std::optional<QString>(LevelManager::kPackagesBusy));
        EXPECT_TRUE(failureLine().contains(
            u"Another installation holds dpkg's lock, so Level wasn't installed."_s))
            << failureLine().toStdString();
        EXPECT_EQ(packageStatus(), QString());
        EXPECT_TRUE(record().isEmpty());
        EXPECT_FALSE(QFile::exists(context().pendingStepFile()));
    }

    // A lock taken just after the check, as unattended-upgrades may take it: dpkg --configure
    // meets it. That moment cannot be timed from here, so the first configure answers as dpkg
    // does then (its own words and status); every other run is the real dpkg's.
    freshRoot();
    ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    leaveHalfConfigured();
    QFile::remove(root() + u"/hold"_s);
    const QString met = dir.file(u"lock-met"_s);
    // A copy, so that only the repairs called below use the replaced dpkg.
    PackageSystem racing = context().packages;
    racing.tools.dpkg = dir.file(u"dpkg"_s);
    // The marker file makes the refusal happen once: the first --configure creates it and exits
    // with 2, and later runs find it and go on to the real dpkg. The mode is needed for the script
    // to be started as a program.
    ASSERT_TRUE(writeBytes(
        racing.tools.dpkg,
        u"#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = --configure ] && [ ! -e '%1' ]; then\n"
        u"    : > '%1'\n    echo 'dpkg: error: dpkg frontend lock was locked by another process "
        u"with pid 4242' >&2\n    exit 2\n  fi\ndone\nexec /usr/bin/dpkg \"$@\"\n"_s.arg(met)
            .toUtf8(),
        0755));
    const std::optional<Settled> settled =
        settleUnfinished(racing, u"level"_s, u"Level"_s, Repair::finishOrRemove);
    ASSERT_TRUE(QFile::exists(met));
    ASSERT_TRUE(settled.has_value());
    // Even with finishOrRemove a lock must not count as a failed set-up, or a package that only
    // had to wait would be removed.
    EXPECT_EQ(settled->kind, Settled::Kind::busy) << settled->sentence.toStdString();
    EXPECT_EQ(packageStatus(), u"install ok half-configured 2.4.1-1"_s);
    // Once the lock is free the same repair finishes it.
    const std::optional<Settled> later =
        settleUnfinished(racing, u"level"_s, u"Level"_s, Repair::finishOrRemove);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->kind, Settled::Kind::finished) << later->sentence.toStdString();
    EXPECT_EQ(packageStatus(), u"install ok installed 2.4.1-1"_s);
}

TEST_F(LevelPackageState, AtStartWhatADpkgStillAtWorkUsesStaysAndItsInstallStepRunsAfter)
{
    // The agent was stopped while dpkg ran on in its own unit: dpkg holds its lock, the
    // download is in its private folder, and the install step is recorded as pending.
    installDirectly(VendorPackage());
    const QString download = workFolder() + u"/olvane-level-Ab12Cd34/level.deb"_s;
    ASSERT_TRUE(writeBytes(download, "being installed"));
    ASSERT_TRUE(saveLevelPendingStep(context(), LevelPendingStep{kPackageTestKey, QString()}));
    // Held by pointer so that the lock can be released in the middle of the test.
    auto other = std::make_unique<DpkgLockHolder>(root());
    ASSERT_TRUE(other->held());
    setUnit(true);

    auto manager = makeManager(nullptr, false);
    // A sleeper on the test clock shows that the repair has met the lock and now waits to try
    // again; time on that clock moves only when the test advances it.
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return clock.sleeperCount() > 0; }, 30s));
    EXPECT_EQ(manager->status().lastResult,
              std::optional<QString>(LevelManager::kInterruptedWaiting));
    EXPECT_TRUE(QFile::exists(download));
    EXPECT_TRUE(record().isEmpty()) << "Level's step ran while dpkg was at work";
    // Nobody waits minutes for an answer meanwhile.
    EXPECT_EQ(drive(manager->install(kPackageTestKey), 10s),
              std::optional<QString>(LevelManager::kPackagesBusy));
    EXPECT_EQ(manager->status().lastResult,
              std::optional<QString>(LevelManager::kInterruptedWaiting));

    // The lock has to go first. Advanced earlier, the clock would wake the repair into the same
    // lock and it would go back to sleep.
    other.reset();
    clock.advance(*clock.timeUntilNextWake());
    EXPECT_TRUE(olvane::test::finish(manager->startRepairDone(), 60s).has_value());
    // The download could be cleared away only now, since the dpkg that held the lock might still
    // have been reading it.
    EXPECT_FALSE(QFile::exists(download));
    EXPECT_TRUE(record().contains(u"key from input "_s + kPackageTestKey))
        << record().join(u" | "_s).toStdString();
    EXPECT_FALSE(QFile::exists(context().pendingStepFile()));
    EXPECT_EQ(manager->status().lastResult, std::optional<QString>(u"Installed Level 2.4.1-1"_s));
    EXPECT_EQ(packageStatus(), u"install ok installed 2.4.1-1"_s);
    for (const LogRecord& record : logs.records()) {
        EXPECT_FALSE(record.message.contains(u"SECRETKEY"_s)) << record.message.toStdString();
    }
}

// The counterpart of the test before: the lock is held just the same, but there is no pending step
// and no download, so the repair has to end without the clock being advanced.
TEST_F(LevelPackageState, AtStartAnotherDpkgAtWorkIsNotTakenForAnInstallOfLevel)
{
    // dpkg works (the agent's own update, or unattended upgrades), but no install of Level was
    // cut short: nothing of Level's waits, and nothing says one does.
    installDirectly(VendorPackage());
    auto other = std::make_unique<DpkgLockHolder>(root());
    ASSERT_TRUE(other->held());
    setUnit(true);

    auto manager = makeManager(nullptr, false);
    EXPECT_TRUE(olvane::test::finish(manager->startRepairDone(), 30s).has_value())
        << "the repair waited for a dpkg that has nothing of Level's";
    EXPECT_NE(manager->status().lastResult,
              std::optional<QString>(LevelManager::kInterruptedWaiting));
    EXPECT_EQ(packageStatus(), u"install ok installed 2.4.1-1"_s);
}

TEST_F(LevelPackageState, AnInstallWhoseStepNeverRanIsNotAnsweredAlreadyRunning)
{
    serveSigned();
    setUnit(true);
    auto manager = makeManager();
    ASSERT_EQ(drive(manager->install(kPackageTestKey)), std::nullopt)
        << failureLine().toStdString();
    ASSERT_TRUE(manager->status().running);

    // A later install whose step never ran (the agent stopped after dpkg): Level runs, but
    // it never got this key.
    const QString newKey = u"lvl:NEWKEY-4242:cd"_s;
    // The pending step is the sign that this key never reached Level. Without it the running
    // daemon would be answer enough, as the last lines of the test show.
    ASSERT_TRUE(saveLevelPendingStep(context(), LevelPendingStep{newKey, QString()}));
    clearRecord();
    EXPECT_EQ(drive(manager->install(newKey)), std::nullopt) << failureLine().toStdString();
    EXPECT_EQ(manager->status().lastResult, std::optional<QString>(u"Installed Level 2.4.1-1"_s));
    EXPECT_TRUE(record().contains(u"key from input "_s + newKey))
        << record().join(u" | "_s).toStdString();
    EXPECT_FALSE(QFile::exists(context().pendingStepFile()));

    // With nothing pending, the answer is the usual one.
    EXPECT_EQ(drive(manager->install(newKey)), std::nullopt);
    // Already running counts as success, so the answer is empty as after a real install; only the
    // status tells the two apart.
    EXPECT_EQ(manager->status().lastResult, std::optional<QString>(LevelManager::kAlreadyRunning));
}

} // namespace
} // namespace olvane::agent::test
