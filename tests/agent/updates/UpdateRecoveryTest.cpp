// The updater beside a dpkg that is at work or was cut short: what it leaves, waits for and
// repairs, what its status says afterwards, and dpkg's order of package versions.
#include "tests/agent/updates/UpdateFixture.h"
#include "tests/support/PackageRoot.h"

#include <algorithm>

namespace olvane::agent::updates::test {
namespace {

using olvane::test::runEventsUntil;

/// A maintainer script that says it started and then waits (at most a minute) until the test
/// writes /release in the root.
const QByteArray kWaitingScript = "#!/bin/sh\n"
                                  ": > /script-started\n"
                                  "i=0\n"
                                  "while [ ! -e /release ] && [ $i -lt 600 ]; do\n"
                                  "    sleep 0.1; i=$((i + 1))\n"
                                  "done\n"
                                  ": > /script-done\n"
                                  "exit 0\n";

const QString kLeftForDpkg = u"dpkg was at work when the update folder was looked at, so its "
                             u"files were left to it; they are looked at again once it ends."_s;

class UpdateRecoveryTest : public UpdateFixture
{
protected:
    void TearDown() override
    {
        writeFile(root() + u"/release"_s, {});
        if (dpkg.state() != QProcess::NotRunning) {
            dpkg.waitForFinished(60000);
        }
    }

    /// dpkg installs `file` below the root, as another run (or an agent ended meanwhile)
    /// started it; returns once its waiting script runs, with dpkg's locks held.
    bool startDpkg(const QString& file)
    {
        QFile::remove(root() + u"/script-started"_s);
        dpkg.setProcessChannelMode(QProcess::MergedChannels);
        dpkg.start(u"/usr/bin/dpkg"_s,
                   {u"--root="_s + root(), u"--log=/dev/null"_s, u"-i"_s, file});
        return dpkg.waitForStarted() &&
               runEventsUntil([&] { return QFile::exists(root() + u"/script-started"_s); }, 30s);
    }

    bool finishDpkg()
    {
        writeFile(root() + u"/release"_s, {});
        return dpkg.waitForFinished(60000) && dpkg.exitCode() == 0;
    }

    /// Installs a package file below the root at once, its scripts not run.
    bool install(const QByteArray& package)
    {
        const QString file = dir.path() + u"/installed.deb"_s;
        writeFile(file, package);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"--force-script-chrootless"_s,
                                        u"--log=/dev/null"_s, u"-i"_s, file});
        return tool.waitForFinished(60000) && tool.exitCode() == 0;
    }

    /// Whether any log line so far holds `text`.
    bool saidAnywhere(const QString& text) const
    {
        const QStringList lines = logs.messages();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.contains(text); });
    }

    /// A package of another name, whose preinst waits, that holds no file of ours.
    QString otherPackage()
    {
        const QString tree = dir.path() + u"/other"_s;
        writeFile(tree + u"/DEBIAN/control"_s,
                  "Package: other-tool\nVersion: 1.0\nArchitecture: all\n"
                  "Maintainer: Other <other@example.test>\nDescription: another tool\n");
        writeFile(tree + u"/DEBIAN/preinst"_s, kWaitingScript);
        olvane::test::makeScriptExecutable(tree, u"preinst"_s);
        writeFile(tree + u"/usr/share/other-tool/readme"_s, "other\n");
        EXPECT_EQ(olvane::test::buildPackage(tree), QString());
        return tree + u".deb"_s;
    }

    QProcess dpkg;
};

TEST_F(UpdateRecoveryTest, AnInstallThatDpkgStillRunsKeepsItsPackageAndIsToldWhenItEnds)
{
    // An agent ended (kill -9) while dpkg ran its update's preinst: the package and the note of
    // the install are in the update folder, and dpkg still reads the package.
    ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    const QString file = downloadFolder() + u"/update-left.deb"_s;
    ASSERT_TRUE(writeFile(file, buildPackage(u"olvane"_s, u"2.0.0"_s, false, {}, kWaitingScript)));
    ASSERT_TRUE(writeFile(downloadFolder() + u"/installing"_s, "2.0.0\n2.0\n"));
    ASSERT_TRUE(startDpkg(file));

    const auto updater = makeUpdater();
    updater->start();
    ASSERT_TRUE(runEventsUntil([&] { return updater->status().message.has_value(); }, 30s));
    EXPECT_EQ(updater->status().phase, Phase::idle);
    EXPECT_EQ(updater->status().message, kLeftForDpkg);
    EXPECT_TRUE(QFile::exists(file));
    // A check asked for while dpkg works waits for it.
    ASSERT_TRUE(updater->canCheckForUpdates());
    updater->checkForUpdatesInBackground();
    EXPECT_EQ(updater->status().phase, Phase::idle) << "no check while dpkg works";

    ASSERT_TRUE(finishDpkg()) << dpkg.readAll().toStdString();
    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    // The next look, once dpkg has ended, tells how the install ended and tidies the folder.
    clock.advance(15s);
    ASSERT_TRUE(runEventsUntil([&] { return updater->updater()->tidied(); }, 30s));
    const AgentUpdateStatus status = updater->status();
    EXPECT_EQ(status.phase, Phase::idle);
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(status.lastOutcome,
              (AgentUpdateOutcome{AgentUpdateOutcome::Kind::installed, u"2.0"_s, clock.wallNow()}));
    EXPECT_TRUE(downloadFolderEmpty());
    ASSERT_TRUE(runEventsUntil([&] { return updater->status().lastChecked.has_value(); }, 30s))
        << "the check asked for meanwhile never ran";
    EXPECT_TRUE(updater->canCheckForUpdates());
}

TEST_F(UpdateRecoveryTest, TheRepairAtStartRunsWhileTheAgentGoesOnAnswering)
{
    ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    // Our package, left half-configured; its set-up then takes until the test releases it.
    const QString tree = dir.path() + u"/slow"_s;
    writeFile(tree + u"/DEBIAN/control"_s,
              "Package: olvane\nVersion: 1.0.0\nArchitecture: all\n"
              "Maintainer: Olvane <packages@olvane.test>\nDescription: managed IT\n");
    writeFile(tree + u"/DEBIAN/postinst"_s,
              "#!/bin/sh\n[ -e /fail-once ] && exit 1\n" +
                  kWaitingScript.mid(QByteArray("#!/bin/sh\n").size()));
    olvane::test::makeScriptExecutable(tree, u"postinst"_s);
    writeFile(tree + u"/opt/olvane/agent"_s, "agent");
    ASSERT_EQ(olvane::test::buildPackage(tree), QString());
    QProcess tool;
    writeFile(root() + u"/fail-once"_s, {});
    tool.start(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, tree + u".deb"_s});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_NE(tool.exitCode(), 0);
    QFile::remove(root() + u"/fail-once"_s);

    const auto updater = makeUpdater();
    updater->start();
    // start() is back while the set-up it started still waits.
    EXPECT_FALSE(QFile::exists(root() + u"/script-done"_s));
    EXPECT_EQ(updater->status().phase, Phase::idle);
    // A check asked for meanwhile is not lost: it runs once the repair has ended.
    ASSERT_TRUE(updater->canCheckForUpdates());
    updater->checkForUpdatesInBackground();
    EXPECT_EQ(updater->status().lastChecked, std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(root() + u"/script-started"_s); }, 30s));
    writeFile(root() + u"/release"_s, {});
    ASSERT_TRUE(runEventsUntil([&] { return updater->updater()->tidied(); }, 60s));
    EXPECT_EQ(updater->status().message,
              u"Olvane's package had been left half-configured; Olvane finished setting it up."_s);
    EXPECT_EQ(installedVersion(), u"1.0.0"_s);
    ASSERT_TRUE(runEventsUntil([&] { return updater->status().lastChecked.has_value(); }, 30s))
        << "the check asked for during the repair never ran";
    EXPECT_TRUE(updater->canCheckForUpdates());
}

TEST_F(UpdateRecoveryTest, ABusyDpkgPutsTheInstallOffUntilTheNextTryWithoutFailing)
{
    ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    // Another package's install holds dpkg's locks, as apt or unattended-upgrades would.
    const QString other = otherPackage();
    offer(buildPackage());
    const auto updater = makeUpdater();
    startUpdater(*updater);
    ASSERT_TRUE(startDpkg(other));

    runCycle(*updater);
    AgentUpdateStatus status = updater->status();
    EXPECT_EQ(status.phase, Phase::readyToInstall);
    EXPECT_EQ(status.message, u"Another program is installing software (dpkg is busy), so "
                              u"Olvane 2.0 waits for the next try."_s);
    EXPECT_EQ(status.lastOutcome, std::nullopt);
    EXPECT_TRUE(updater->installWaiting());
    EXPECT_FALSE(saidAnywhere(u"Update failed"_s));
    EXPECT_EQ(installedVersion(), std::nullopt);
    EXPECT_FALSE(downloadFolderEmpty()) << "the fetched package waits too";

    ASSERT_TRUE(finishDpkg()) << dpkg.readAll().toStdString();
    clock.advance(900s);
    ASSERT_TRUE(
        runEventsUntil([&] { return settled(*updater) && !updater->installWaiting(); }, 60s));
    status = updater->status();
    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    EXPECT_EQ(status.phase, Phase::idle);
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(status.lastOutcome,
              (AgentUpdateOutcome{AgentUpdateOutcome::Kind::installed, u"2.0"_s, clock.wallNow()}));
    EXPECT_TRUE(downloadFolderEmpty());
}

TEST_F(UpdateRecoveryTest, TheStatusKeepsTheLastOutcomeAndACleanCycleEndsAnOldFailure)
{
    const auto updater = makeUpdater();
    startUpdater(*updater);
    offer(buildPackage(u"olvane"_s, u"2.0.0"_s, true));
    runCycle(*updater);
    const QDateTime failedAt = clock.wallNow();
    const AgentUpdateOutcome rolledBack{AgentUpdateOutcome::Kind::rolledBack, u"2.0"_s, failedAt};
    ASSERT_EQ(updater->status().phase, Phase::failed);
    EXPECT_EQ(updater->status().lastOutcome, rolledBack);

    setFeed({});
    runCycle(*updater);
    EXPECT_EQ(updater->status(), (AgentUpdateStatus{Phase::idle, std::nullopt, clock.wallNow(),
                                                    std::nullopt, rolledBack}));

    // dpkg was cut short since: the package needs reinstalling, which the install itself does.
    ASSERT_TRUE(
        writeFile(root() + u"/var/lib/dpkg/status"_s,
                  "Package: olvane\nStatus: install reinstreq half-installed\n"
                  "Priority: optional\nVersion: 1.0.0\nArchitecture: all\n"
                  "Maintainer: Olvane <packages@olvane.test>\nDescription: managed IT\n\n"));
    offer(buildPackage());
    runCycle(*updater);
    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    EXPECT_EQ(updater->status(),
              (AgentUpdateStatus{Phase::idle, std::nullopt, clock.wallNow(), std::nullopt,
                                 AgentUpdateOutcome{AgentUpdateOutcome::Kind::installed, u"2.0"_s,
                                                    clock.wallNow()}}));
    EXPECT_FALSE(saidAnywhere(u"couldn't be finished"_s))
        << "said of a package that the same cycle reinstalled";
}

TEST_F(UpdateRecoveryTest, ABundleThatNamesNoFeedRemovesTheUpdateAnEarlierOneFetched)
{
    writeFile(bundle() + u"/Contents/Info.plist"_s,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleShortVersionString</key><string>2.0.0</string></dict></plist>\n");
    ASSERT_TRUE(writeFile(downloadFolder() + u"/update-fetched.deb"_s, buildPackage()));
    const auto updater = makeUpdater();
    updater->start();
    EXPECT_EQ(updater->status().phase, Phase::disabled);
    EXPECT_TRUE(runEventsUntil([&] { return downloadFolderEmpty(); }, 30s));
}

TEST_F(UpdateRecoveryTest, PackageVersionsCompareInDpkgsOrder)
{
    struct Case
    {
        const char* name;
        /// Our package as dpkg has it below the root first, if at all.
        std::optional<QString> installed;
        QString offered;
        /// None: installed; else the start of the failure.
        std::optional<QString> refusal;
    };
    const Case cases[] = {
        {"a binary rebuild of the installed version", u"1.0.0"_s, u"1.0.0+b1"_s, std::nullopt},
        {"an epoch on the installed package", u"1:1.0.0"_s, u"2.0.0"_s,
         u"The update's package is version 2.0.0, not newer than the installed 1:1.0.0"_s},
        {"the release after its candidate", u"1.0.1~rc1"_s, u"1.0.1"_s, std::nullopt},
        {"a candidate of the installed release", u"1.0.1"_s, u"1.0.1~rc2"_s,
         u"The update's package is version 1.0.1~rc2, not newer than the installed 1.0.1"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        if (c.installed) {
            ASSERT_TRUE(install(buildPackage(u"olvane"_s, *c.installed)));
        }
        FeedItem item = offer(buildPackage(u"olvane"_s, c.offered));
        // The feed's own version is newer than the bundle's in every case.
        item.version = u"1.0.5"_s;
        setFeed({item});
        const auto updater = makeUpdater();
        startUpdater(*updater);
        runCycle(*updater);
        const AgentUpdateStatus status = updater->status();
        if (c.refusal) {
            EXPECT_EQ(status.phase, Phase::failed);
            EXPECT_TRUE(status.message.value_or(QString()).startsWith(*c.refusal))
                << status.message.value_or(u"(none)"_s).toStdString();
            EXPECT_EQ(installedVersion(), c.installed);
        } else {
            EXPECT_EQ(status.phase, Phase::idle)
                << status.message.value_or(u"(none)"_s).toStdString();
            EXPECT_EQ(installedVersion(), c.offered);
        }
    }
}

} // namespace
} // namespace olvane::agent::updates::test
