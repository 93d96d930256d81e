// The whole road of an update: the feed over https, the newest newer release fetched, its
// signature and package checked, and dpkg installing it into a private root; and each way a
// release is refused with nothing installed.
#include "tests/agent/updates/UpdateFixture.h"
#include "tests/support/PackageRoot.h"

#include <optional>

namespace olvane::agent::updates::test {
namespace {

// Adds nothing to UpdateFixture. It gives these tests their own suite name, while the server,
// feed, clock, log and private root come from the fixture.
class UpdateFlowTest : public UpdateFixture
{};

TEST_F(UpdateFlowTest, TheAutomaticCheckFetchesVerifiesAndInstallsTheNewestNewerRelease)
{
    // Three releases are on offer to an installed 1.0.0: 0.9.0, which is older, 2.0.0, and 3.0.0,
    // which asks for a newer system. Only 2.0.0 may be chosen, so neither the first item nor the
    // highest version wins by itself.
    const QByteArray package = buildPackage();
    FeedItem older;
    older.version = u"0.9.0"_s;
    older.displayVersion = u"0.9"_s;
    older.url = packageURL(u"old.deb"_s);
    older.length = 10;
    FeedItem current = offer(package);
    // Copied from the good offer, so address, length and signature still fit the package. The
    // version and the minimum system are what set this item apart, and with its higher version it
    // would win if the minimum system were ignored.
    FeedItem tooNew = current;
    tooNew.version = u"3.0.0"_s;
    tooNew.displayVersion = u"3.0"_s;
    tooNew.minimumSystem = u"13"_s;
    // Replaces the feed of one item that offer() had already published.
    setFeed({older, current, tooNew});

    const auto updater = makeUpdater();
    startUpdater(*updater);
    // The whole status is compared, so a field filled in too early fails here too. The third field
    // is the time of the last check and the fifth the last outcome; both are still empty.
    ASSERT_EQ(updater->status(), (AgentUpdateStatus{Phase::idle, {}, {}, {}, {}}));
    // The framework's first automatic check comes a minute after start.
    clock.advance(60s);
    // The clock moves only when the test advances it, but the download and dpkg take real time.
    // Events therefore have to run until the updater has settled, for up to 60 real seconds.
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return settled(*updater); }, 60s));
    olvane::test::settleEvents(100ms);

    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    // The clock has stood still since the advance, so the check and the outcome carry exactly the
    // same time. The outcome names the release by its display version, 2.0, while dpkg knows the
    // package as 2.0.0.
    EXPECT_EQ(updater->status(),
              (AgentUpdateStatus{Phase::idle,
                                 {},
                                 clock.wallNow(),
                                 {},
                                 AgentUpdateOutcome{AgentUpdateOutcome::Kind::installed, u"2.0"_s,
                                                    clock.wallNow()}}));
    const QStringList lines = logs.messages(u"updates"_s);
    EXPECT_TRUE(lines.contains(u"Update found: 2.0"_s)) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(u"Update 2.0 ready to install"_s));
    EXPECT_TRUE(lines.contains(u"Installing Olvane 2.0"_s));
    EXPECT_TRUE(downloadFolderEmpty());
    // The word struct is needed because the function stat() has the same name as the type.
    struct stat folder
    {};
    ASSERT_EQ(::stat(QFile::encodeName(downloadFolder()).constData(), &folder), 0);
    // The mask keeps the setuid, setgid and sticky bits beside the nine permission bits. Equality
    // with 0700 thus means that the owner alone has access and that no special bit is set.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(UpdateFlowTest, NoNewerReleaseLeavesTheUpdaterIdleAndFetchesNothing)
{
    // Neither item has a package behind it: the length is made up and no signature is set. That
    // does no harm as long as nothing is fetched, which the request count below confirms.
    FeedItem same;
    same.version = u"1.0.0"_s;
    same.displayVersion = u"1.0"_s;
    same.url = packageURL();
    same.length = 100;
    FeedItem older = same;
    older.version = u"0.5"_s;
    setFeed({same, older});
    const auto updater = makeUpdater();
    startUpdater(*updater);
    runCycle(*updater);
    // A check that finds nothing still counts as a check, so its time is recorded, but it leaves
    // no version, message or outcome.
    EXPECT_EQ(updater->status(), (AgentUpdateStatus{Phase::idle, {}, clock.wallNow(), {}, {}}));
    EXPECT_EQ(packageRequests, 0);
    EXPECT_EQ(installedVersion(), std::nullopt);
}

TEST_F(UpdateFlowTest, EveryUntrustedReleaseFailsWithNothingInstalled)
{
    const QByteArray good = buildPackage();
    // Signed and announced like a good release by offer(), so only the version inside the package
    // itself can give it away.
    const QByteArray older = buildPackage(u"olvane"_s, u"0.9.0"_s);
    const QByteArray foreign = buildPackage(u"olvane-tools"_s, u"2.0.0"_s);
    // The last argument lists the files to leave out, not those to include. This package lacks the
    // agent and its unit, and the refusal has to name both.
    const QByteArray oneFile =
        buildPackage(u"olvane"_s, u"2.0.0"_s, false, {kAgentFile, kUnitFile});
    const QByteArray noUnit = buildPackage(u"olvane"_s, u"2.0.0"_s, false, {kUnitFile});
    const QByteArray noApp = buildPackage(u"olvane"_s, u"2.0.0"_s, false, {kAppFile});
    const QByteArray noInfo = buildPackage(u"olvane"_s, u"2.0.0"_s, false, {kInfoFile});
    const SigningKey otherKey;
    // An origin is scheme, host and port together. The name localhost therefore makes another
    // origin, although the same server answers on the same port.
    const QString sameServerOtherOrigin =
        u"https://localhost:%1/packages/olvane.deb"_s.arg(server.port());

    // Each case holds a way to spoil one good offer and the start of the message it must lead to.
    // The lambdas capture by reference and run in the loop below, not while the table is built.
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        // Compared as a prefix, so a case may stop before details it doesn't fix. Where a single
        // file is missing, the prefix ends in a semicolon, which proves that no second file was
        // named.
        QString message;
    };
    const Case cases[] = {
        {"a package over http",
         [&] {
             FeedItem item = offer(good);
             item.url.replace(u"https://"_s, u"http://"_s);
             setFeed({item});
         },
         u"The update's address isn't https"_s},
        {"a feed redirected to another origin",
         [&] {
             // offer() publishes the feed itself, so the item it returns is needed only by cases
             // that change it.
             offer(good);
             feedRedirect = u"https://localhost:%1/appcast.xml"_s.arg(server.port()).toStdString();
         },
         u"The update feed was redirected away from its own site"_s},
        {"a feed redirected to http",
         [&] {
             // Host and port stay the same and only the scheme differs, so this fails if the
             // scheme is left out of the comparison of origins.
             offer(good);
             feedRedirect = u"http://127.0.0.1:%1/appcast.xml"_s.arg(server.port()).toStdString();
         },
         u"The update feed was redirected away from its own site"_s},
        {"a package redirected to another origin",
         [&] {
             // The feed itself loads normally here; the redirect is met only when the package is
             // requested.
             offer(good);
             packageRedirect = sameServerOtherOrigin.toStdString();
         },
         u"The update was redirected away from its own site"_s},
        {"a package longer than announced",
         [&] {
             FeedItem item = offer(good);
             // For a package of n bytes the feed announces n - 10, so the download runs past the
             // announced size.
             item.length -= 10;
             setFeed({item});
         },
         u"The update is larger than"_s},
        {"a package shorter than announced",
         [&] {
             FeedItem item = offer(good);
             // The opposite case: the download ends properly at n bytes while the feed announced n
             // + 10, and the message must give both numbers.
             item.length += 10;
             setFeed({item});
         },
         u"The downloaded update is %1 bytes, not the %2 the feed announced"_s.arg(good.size())
             .arg(good.size() + 10)},
        {"a download cut short",
         [&] {
             offer(good);
             // Here the transfer itself breaks off, so the message speaks of a failed download and
             // not of a wrong length as in the case above.
             cutShort = true;
         },
         u"The update couldn't be downloaded"_s},
        {"no signature",
         [&] {
             FeedItem item = offer(good);
             item.signature.clear();
             setFeed({item});
         },
         u"The update has no signature"_s},
        {"a signature by another key",
         [&] {
             FeedItem item = offer(good);
             // A well-formed signature of the right bytes, wrong only in its key. The next case
             // turns this round, with the right key over another package's bytes, and both must
             // end in the same message.
             item.signature = otherKey.sign(good);
             setFeed({item});
         },
         u"The update's signature doesn't match the app's signing key"_s},
        {"a signature of other bytes",
         [&] {
             FeedItem item = offer(good);
             item.signature = key.sign(older);
             setFeed({item});
         },
         u"The update's signature doesn't match the app's signing key"_s},
        {"a signature that isn't one",
         [&] {
             FeedItem item = offer(good);
             // An Ed25519 signature is 64 bytes long, more than twelve characters can carry. The
             // value is refused for its form, with another message than a signature that doesn't
             // match.
             item.signature = u"c2lnbmF0dXJl"_s;
             setFeed({item});
         },
         u"The update's signature isn't an Ed25519 signature"_s},
        {"an older package announced as newer", [&] { offer(older); },
         u"The update's package is version 0.9.0, not newer than the installed 1.0.0"_s},
        {"a package that isn't ours", [&] { offer(foreign); },
         u"The update is the package \"olvane-tools\", not olvane"_s},
        {"our name on a package of one file", [&] { offer(oneFile); },
         u"The update's package lacks "_s + kAgentFile + u" and "_s + kUnitFile},
        {"our name on a package without the agent's unit", [&] { offer(noUnit); },
         u"The update's package lacks "_s + kUnitFile + u";"_s},
        {"our name on a package without the app", [&] { offer(noApp); },
         u"The update's package lacks "_s + kAppFile + u";"_s},
        {"our name on a package without the bundle's Info.plist", [&] { offer(noInfo); },
         u"The update's package lacks "_s + kInfoFile + u";"_s},
        {"a feed that isn't RSS",
         [&] {
             // The feed is written directly here and not through setFeed() or offer(), so the case
             // has to take the lock itself.
             const std::lock_guard<std::mutex> guard(lock);
             feed = "<html><body>maintenance</body></html>";
         },
         u"The update feed isn't RSS"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: a fresh root first, then the case's feed and server settings, and
        // only then an updater that meets them. Each case has its own updater, so no status or
        // waiting install carries over from the one before.
        freshRoot();
        c.arrange();
        const auto updater = makeUpdater();
        startUpdater(*updater);
        runCycle(*updater);
        const AgentUpdateStatus status = updater->status();
        EXPECT_EQ(status.phase, Phase::failed);
        // A missing message becomes an empty string, which starts with none of the expected texts,
        // so it fails the check and prints as (none).
        EXPECT_TRUE(status.message.value_or(QString()).startsWith(c.message))
            << status.message.value_or(u"(none)"_s).toStdString();
        // The logged line is built from the status's full message, so the log and the status must
        // give the same reason, word for word.
        EXPECT_TRUE(logs.contains(LogPriority::error,
                                  u"Update failed: "_s + status.message.value_or(QString())));
        EXPECT_EQ(installedVersion(), std::nullopt);
        EXPECT_FALSE(updater->installWaiting());
        EXPECT_TRUE(downloadFolderEmpty());
        // A check that ends in a refusal still records when it was made.
        EXPECT_EQ(status.lastChecked, clock.wallNow());
    }
}

TEST_F(UpdateFlowTest, AnUpdateWaitsWhileTheAppRunsAndTheTimerInstallsItOnceTheAppIsGone)
{
    offer(buildPackage());
    // A copy of /bin/sleep at the app's own path gives a process whose executable is the app's,
    // which is what must hold the install back. It sleeps for 600 real seconds, and the jumps of
    // the test clock don't shorten that.
    const QString app = bundle() + u"/Contents/MacOS/Olvane"_s;
    QDir().mkpath(bundle() + u"/Contents/MacOS"_s);
    QFile::copy(u"/bin/sleep"_s, app);
    QFile::setPermissions(app, QFile::ReadOwner | QFile::ExeOwner);
    QProcess running;
    running.start(app, {u"600"_s});
    ASSERT_TRUE(running.waitForStarted());

    const auto updater = makeUpdater();
    startUpdater(*updater);
    runCycle(*updater);
    EXPECT_EQ(updater->status().phase, Phase::readyToInstall);
    EXPECT_EQ(updater->status().version, u"2.0"_s);
    EXPECT_TRUE(updater->installWaiting());
    // Another check meanwhile finds the same release and asks again without fetching it.
    const int fetched = packageRequests;
    runCycle(*updater);
    EXPECT_EQ(packageRequests, fetched);
    EXPECT_EQ(updater->status().phase, Phase::readyToInstall);

    // The waiting install is tried again after 900 seconds on the test clock. The first such step
    // finds the app running and changes nothing; the second, after the kill, installs.
    clock.advance(900s);
    EXPECT_EQ(updater->status().phase, Phase::readyToInstall) << "the app still runs";
    running.kill();
    // Waits until the process has really ended. Otherwise the next try could still find it and put
    // the install off again.
    running.waitForFinished();
    clock.advance(900s);
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return settled(*updater); }, 60s));
    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    EXPECT_EQ(updater->status().phase, Phase::idle);
}

TEST_F(UpdateFlowTest, DailyChecksLeaveAWaitingUpdateWaitingSoItInstallsAfterADayWhileTheAppRuns)
{
    offer(buildPackage());
    const QString app = bundle() + u"/Contents/MacOS/Olvane"_s;
    QDir().mkpath(bundle() + u"/Contents/MacOS"_s);
    QFile::copy(u"/bin/sleep"_s, app);
    QFile::setPermissions(app, QFile::ReadOwner | QFile::ExeOwner);
    QProcess running;
    running.start(app, {u"600"_s});
    ASSERT_TRUE(running.waitForStarted());

    const auto updater = makeUpdater();
    startUpdater(*updater);
    runCycle(*updater);
    ASSERT_EQ(updater->status().phase, Phase::readyToInstall);
    // Counted after the first fetch, so the comparison at the end shows that the scheduled checks
    // didn't download the package again.
    const int fetched = packageRequests;

    // The scheduled checks, a minute after start and a day later, each find the waiting release.
    clock.advance(60s);
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return settled(*updater); }, 60s));
    // 60 s and 86340 s make 86400 s since the update began to wait, which is exactly a day and
    // must not be enough yet.
    clock.advance(86400s - 60s);
    EXPECT_EQ(updater->status().phase, Phase::readyToInstall) << "exactly a day is not overdue";
    // Now 87300 s have passed, so the update is overdue and is installed although the app still
    // runs. A check that restarted the wait on finding the same release would put this off.
    clock.advance(900s);
    // settled() also holds while an update waits for the app, as in the wait above, so the end of
    // the install shows only together with installWaiting() being false.
    ASSERT_TRUE(olvane::test::runEventsUntil(
        [&] { return settled(*updater) && !updater->installWaiting(); }, 60s));
    EXPECT_EQ(packageRequests, fetched);
    EXPECT_EQ(installedVersion(), u"2.0.0"_s);
    EXPECT_EQ(updater->status().phase, Phase::idle);
}

TEST_F(UpdateFlowTest, AFailedInstallByDpkgIsReportedAndLeavesNothingBehind)
{
    // The package's own script refuses the install.
    offer(buildPackage(u"olvane"_s, u"2.0.0"_s, true));
    const auto updater = makeUpdater();
    startUpdater(*updater);
    runCycle(*updater);
    EXPECT_EQ(updater->status().phase, Phase::failed);
    // The prefix stops before the exit status, so the test doesn't depend on which number dpkg
    // returns.
    EXPECT_TRUE(updater->status().message.value_or(QString()).startsWith(
        u"Olvane 2.0 couldn't be installed (dpkg exited with status"_s))
        << updater->status().message.value_or(u"(none)"_s).toStdString();
    EXPECT_TRUE(downloadFolderEmpty());
    EXPECT_TRUE(updater->canCheckForUpdates());
    // A refused install is given up, not kept for another try as it is while the app runs, and a
    // new check may be asked for at once.
    EXPECT_FALSE(updater->installWaiting());
    EXPECT_EQ(installedVersion(), std::nullopt);
}

TEST_F(UpdateFlowTest, AnUpdateDpkgLeftHalfDoneIsFinishedAtStartAndShown)
{
    // With --root, dpkg runs a package's scripts chrooted into that root, so their /bin/sh has to
    // exist there.
    ASSERT_TRUE(olvane::test::giveRootAShell(root()));
    // Our package whose set-up fails while /fail-once exists in the root.
    const QString tree = dir.path() + u"/interrupted"_s;
    writeFile(tree + u"/DEBIAN/control"_s,
              "Package: olvane\nVersion: 1.0.0\nArchitecture: all\n"
              "Maintainer: Olvane <packages@olvane.test>\nDescription: managed IT\n");
    // The script sees the private root as /, so its /fail-once is the file that the test creates
    // and removes under root().
    writeFile(tree + u"/DEBIAN/postinst"_s, "#!/bin/sh\n[ -e /fail-once ] && exit 1\nexit 0\n");
    olvane::test::makeScriptExecutable(tree, u"postinst"_s);
    writeFile(tree + u"/opt/olvane/agent"_s, "agent");
    ASSERT_EQ(olvane::test::buildPackage(tree), QString());
    QProcess dpkg;
    // The marker must exist before dpkg starts. The package is then unpacked but its postinst
    // exits with 1, which leaves it half-configured.
    writeFile(root() + u"/fail-once"_s, {});
    dpkg.start(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, tree + u".deb"_s});
    ASSERT_TRUE(dpkg.waitForFinished(60000));
    ASSERT_NE(dpkg.exitCode(), 0);
    // With the marker gone, the same postinst succeeds when it runs next, so the updater's repair
    // can finish.
    QFile::remove(root() + u"/fail-once"_s);
    // A half-configured package doesn't count as installed. This makes sure that the version seen
    // later comes from the repair and not from the run above.
    ASSERT_EQ(installedVersion(), std::nullopt) << "dpkg finished the package";

    const auto updater = makeUpdater();
    startUpdater(*updater);
    const QString shown =
        u"Olvane's package had been left half-configured; Olvane finished setting it up."_s;
    // No check is run in this test: the repair belongs to the start and is over once
    // startUpdater() returns. The phase stays idle because a finished repair is news, not a
    // failure.
    EXPECT_EQ(updater->status().phase, Phase::idle);
    EXPECT_EQ(updater->status().message, std::optional<QString>(shown));
    EXPECT_EQ(installedVersion(), u"1.0.0"_s);
    // Looks at the result from outside the updater: apt must accept the root's packages and dpkg's
    // audit must have nothing to report.
    const auto [status, said] = olvane::test::aptCheck(root(), dir.path() + u"/apt"_s);
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_EQ(olvane::test::dpkgAudit(root()), QString());
    EXPECT_TRUE(logs.contains(LogPriority::notice, shown));
}

} // namespace
} // namespace olvane::agent::updates::test
