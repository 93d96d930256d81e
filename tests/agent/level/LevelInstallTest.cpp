// Tests of Level's install from a real vendor package: signed with gpg, checked with gpgv,
// installed with dpkg into a private root, its install step run with the key kept off every
// command line and out of every log line.
#include "LevelFixture.h"
#include "agent/survey/SurveyAssembler.h"

#include <QDirIterator>

#include <thread>

namespace olvane::agent::test {
namespace {

// The four parts between colons differ in length on purpose for the scrubbing test: SECRETKEY-77
// must be hidden even when it stands alone, while the three letters of lvl may stay. The other
// tests search for SECRETKEY to find a leak.
const QString kKey = u"lvl:SECRETKEY-77:ab:wxyz"_s;

// Table-driven: a row changes one thing in an otherwise fresh set-up, then the loop checks the
// sentence returned to the caller, the detail in the error log, and what is left on disk.
TEST_F(LevelFixture, EachInstallStepThatFailsGivesItsSentenceAndDetail)
{
    const QString unverified = LevelFailure::sentence(LevelFailure::Kind::downloadUnverified);
    const QString failedSentence = LevelFailure::sentence(LevelFailure::Kind::installFailed);
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        QString sentence;
        // Looked for with contains(), so a row may give just a fragment where the full line holds
        // a path or tool output.
        QString detail;
        /// Whether dpkg had installed the package by the time the steps ended.
        bool installed = false;
    } cases[] = {
        // The settings are checked before anything is downloaded (nothing is served for these).
        {"no download site", [this] { settings.downloadSite.reset(); }, failedSentence,
         u"No download site for Level is set (LevelDownloadSite, an https address)"_s},
        {"settings refused",
         [this] {
             settings.refused = {u"LevelKeyring \"vendor.gpg\" is refused: it must be an "
                                 "absolute path"_s};
         },
         failedSentence,
         u"LevelKeyring \"vendor.gpg\" is refused: it must be an absolute path; not installing."_s},
        {"package missing", [] {}, failedSentence, u"Download failed: HTTP 404"_s},
        {"oversized download",
         [this] {
             // The package has to be served although its bytes are never sent: the route answers
             // 404 for an unknown path before it looks at hugeBody. 5 MiB is 5242880 bytes, above
             // the 4194304 that context() allows.
             serveSigned();
             hugeBody = 5 * 1024 * 1024;
         },
         failedSentence, u"Download failed: larger than 4194304 bytes"_s},
        {"redirected to another origin",
         [this] {
             // This must come before the lock is taken, because serve() locks the same
             // non-recursive mutex and would deadlock. It is needed at all because the route looks
             // up the path before it considers redirectTo.
             serveSigned();
             const std::lock_guard<std::mutex> guard(lock);
             redirectTo =
                 u"https://localhost:%1%2"_s.arg(server.port()).arg(packagePath()).toStdString();
         },
         failedSentence, u"Download failed: HTTP 302"_s},
        {"tampered package",
         [this] {
             QByteArray package = buildPackage();
             // The signature is made over the intact package; the single bit flipped afterwards
             // leaves the size unchanged, so only the signature check can notice it.
             const QByteArray signature = sign(package);
             package[package.size() - 10] = char(package[package.size() - 10] ^ 0x01);
             serve(package, signature);
         },
         unverified, u"gpgv couldn't check the downloaded package (1); not installing."_s},
        {"signed by another key",
         [this] {
             // The signature is valid in itself, but vendor.gpg was exported with the vendor's key
             // alone, so gpgv has no key to check it with.
             const QByteArray package = buildPackage();
             serve(package, sign(package, false));
         },
         unverified, u"gpgv couldn't check the downloaded package"_s},
        {"no keyring", [this] { QFile::remove(keyring()); }, unverified,
         u"No trusted keyring for Level's packages at %1: there is none; not installing."_s.arg(
             keyring())},
        {"keyring others may change",
         [this] { ::chmod(QFile::encodeName(keyring()).constData(), 0666); }, unverified,
         u": other accounts may change it (mode 0666); not installing."_s},
        {"armoured keyring",
         [this] { writeBytes(keyring(), "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBGV=\n"); },
         unverified,
         u": it is ASCII-armoured, and gpgv reads only binary keyrings (convert it with gpg "
         "--dearmor); not installing."_s},
        {"another vendor's package",
         [this] {
             // serveSigned() still signs with the vendor's key, so the signature passes and it is
             // the package's own Maintainer field, compared with settings.maintainer, that gets it
             // refused.
             VendorPackage wanted;
             wanted.maintainer = u"Other Vendor <x@other.test>"_s;
             serveSigned(wanted);
         },
         unverified, u"made by Other Vendor <x@other.test>, not Level; not installing."_s},
        {"another package's name",
         [this] {
             // The download path doesn't depend on the package's name, so levelx is fetched from
             // the usual address and refused only once its control fields are read.
             VendorPackage wanted;
             wanted.name = u"levelx"_s;
             serveSigned(wanted);
         },
         unverified, u"it is the package levelx, not level; not installing."_s},
        {"no vendor maintainer set", [this] { settings.maintainer.reset(); }, unverified,
         u"no vendor maintainer is set; not installing."_s},
        {"folder others may change",
         [this] {
             // Group-writable. The mode can be seen on disk only after dpkg has unpacked the
             // package, which is why this row expects it installed, yet with an empty record
             // because the executable must not run.
             VendorPackage wanted;
             wanted.binMode = 0775;
             serveSigned(wanted);
         },
         unverified, u"/opt/level/bin can be changed by users other than root; not running it."_s,
         true},
        {"install step refuses",
         [this] {
             serveSigned();
             // The test tool then prints the key and exits with 3, the number in the expected
             // detail. freshRoot() unsets the variable again.
             qputenv("LEVEL_TEST_BEHAVIOUR", "fail");
         },
         failedSentence, u"Level's install step failed (3): Registering this computer with key "_s,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: freshRoot() resets the settings, the served files and the behaviour
        // variable, so arrange() has to follow it, and makeManager() comes last because context()
        // copies the settings as they are then.
        freshRoot();
        c.arrange();
        auto manager = makeManager();
        EXPECT_EQ(drive(manager->install(kKey)), std::optional<QString>(c.sentence));
        EXPECT_TRUE(failureLine().contains(c.detail)) << failureLine().toStdString();
        EXPECT_EQ(manager->status().lastResult, std::optional<QString>(c.sentence));
        EXPECT_EQ(manager->status().phase, LevelStatus::Phase::idle);
        EXPECT_EQ(QFile::exists(root() + u"/opt/level/bin/level"_s), c.installed);
        // The installed package is kept (and a step that failed stays pending); no download.
        EXPECT_EQ(workFolderEntries().filter(u"olvane-level-"_s), QStringList())
            << "the private download folder is left behind";
        // Where dpkg did install, the work folder may still hold the kept package, so it must be
        // wholly empty only in the other rows.
        if (!c.installed) {
            EXPECT_TRUE(workFolderEmpty());
        }
        // The install step's refusal is the one row in which Level's executable is meant to run;
        // in the others, even with the package installed, it must not have been started.
        if (!c.detail.startsWith(u"Level's install step"_s)) {
            EXPECT_TRUE(record().isEmpty()) << "Level's executable ran";
        }
    }
}

TEST_F(LevelFixture, AWholeInstallRunsLevelAndKeepsTheKeyOffCommandLinesAndLogs)
{
    const struct
    {
        const char* name;
        LevelKeyDelivery delivery;
        QString received;
    } cases[] = {
        {"standard input", LevelKeyDelivery::standardInput, u"key from input "_s + kKey},
        {"environment", LevelKeyDelivery::environment, u"key from environment "_s + kKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        settings.keyDelivery = c.delivery;
        serveSigned();
        setUnit(true);
        auto manager = makeManager();
        EXPECT_FALSE(manager->status().installed);

        EXPECT_EQ(drive(manager->install(kKey)), std::nullopt);
        const LevelStatus status = manager->status();
        EXPECT_TRUE(status.installed);
        EXPECT_TRUE(status.running);
        EXPECT_EQ(status.version, std::optional<QString>(u"2.4.1-1"_s));
        EXPECT_EQ(status.lastResult, std::optional<QString>(u"Installed Level 2.4.1-1"_s));
        // No download is left; the installed package is kept to put back after an upgrade.
        EXPECT_EQ(workFolderEntries(), QStringList{u"level-installed.deb"_s});
        // The survey lists what the agent just installed, by its package, folder and unit.
        const QList<ManagementToolMatch> found =
            SurveyAssembler::assemble({}, ManagementSignatureList::builtIn(),
                                      FileSystemEvidence::scan(root() + u"/"_s))
                .tools;
        // An assertion that ends the test, since the lines below index the first element.
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].id, u"level"_s);
        EXPECT_EQ(found[0].version, std::optional<QString>(u"2.4.1-1"_s));
        // Compared as a whole list, so a missing, extra or reordered kind of evidence fails.
        EXPECT_EQ(found[0].evidence,
                  (QList<ManagementToolMatch::Evidence>{ManagementToolMatch::Evidence::app,
                                                        ManagementToolMatch::Evidence::launchd,
                                                        ManagementToolMatch::Evidence::path}));

        const QStringList calls = record();
        EXPECT_TRUE(calls.contains(u"call -a install"_s)) << calls.join(u" | ").toStdString();
        EXPECT_TRUE(calls.contains(c.received)) << calls.join(u" | ").toStdString();
        // Only the "call " lines hold arguments. The "key from" line contains the key by design,
        // as proof that it arrived, so it must be left out of this check.
        for (const QString& line : calls) {
            if (line.startsWith(u"call "_s)) {
                EXPECT_FALSE(line.contains(u"SECRETKEY"_s)) << "the key was an argument";
            }
        }
        for (const LogRecord& record : logs.records()) {
            EXPECT_FALSE(record.message.contains(u"SECRETKEY"_s)) << record.message.toStdString();
        }
        // Installing again while it runs asks for nothing.
        logs.sink().clear();
        EXPECT_EQ(drive(manager->install(kKey)), std::nullopt);
        EXPECT_EQ(manager->status().lastResult,
                  std::optional<QString>(LevelManager::kAlreadyRunning));
        stopDaemons();
    }
}

TEST_F(LevelFixture, TheKeyAndItsLongerPartsAreScrubbedFromToolOutput)
{
    serveSigned();
    qputenv("LEVEL_TEST_BEHAVIOUR", "fail");
    auto manager = makeManager();
    drive(manager->install(kKey));
    const QString line = failureLine();
    // One mark followed directly by the line's end shows that the whole key was replaced at once,
    // not part by part with its colons left between.
    EXPECT_TRUE(line.contains(u"Registering this computer with key •••\n"_s)) << line.toStdString();
    EXPECT_FALSE(line.contains(u"SECRETKEY"_s));
    // The full key becomes one mark and the lone SECRETKEY-77 another, but lvl stays: a part that
    // short could occur in ordinary text.
    EXPECT_EQ(scrubLevelKey(u"k=lvl:SECRETKEY-77:ab:wxyz; again SECRETKEY-77 and lvl"_s, kKey),
              u"k=•••; again ••• and lvl"_s);
    EXPECT_EQ(scrubLevelKey(u"nothing to hide"_s, {}), u"nothing to hide"_s);
}

TEST_F(LevelFixture, AHungInstallStepIsStoppedWithItsHelperAndTheKeyIsInNoProcessList)
{
    serveSigned();
    qputenv("LEVEL_TEST_BEHAVIOUR", "hang");
    LevelSettings usedSettings = settings;
    LevelManager::Setup setup;
    // Built by hand rather than with makeManager(), to shorten the step's limit from 3 s to 2 s
    // before the manager takes the context.
    setup.context = context();
    setup.context.stepSeconds = 2;
    setup.settings = [usedSettings] { return usedSettings; };
    setup.clock = &clock;
    LevelManager manager(std::move(setup));

    // Started, not driven to its end, because the process list has to be read while the step is
    // still hanging.
    auto running = olvane::test::start(manager.install(kKey));
    // While the step hangs: no process shows the key on its command line.
    ASSERT_TRUE(olvane::test::runEventsUntil(
        [&] { return record().contains(u"key from input "_s + kKey); }, 30s));
    EXPECT_EQ(manager.status().phase, LevelStatus::Phase::installing);
    QDirIterator processes(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        // Entries of /proc that aren't processes have no cmdline and read as empty, so they pass.
        const QByteArray commandLine = readBytes(processes.next() + u"/cmdline"_s);
        EXPECT_FALSE(commandLine.contains("SECRETKEY")) << commandLine.toStdString();
    }
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return running.done(); }, 20s))
        << "the hung step was never ended";
    EXPECT_EQ(**running.result,
              std::optional<QString>(LevelFailure::sentence(LevelFailure::Kind::installFailed)));
    // A stopped step has no exit code of its own, hence -1 where the refusing step gives 3.
    EXPECT_TRUE(failureLine().contains(u"Level's install step failed (-1)"_s))
        << failureLine().toStdString();
    // Neither the step nor the helper that held its output is left.
    const QString executable = root() + u"/opt/level/bin/level"_s;
    std::this_thread::sleep_for(300ms);
    QDirIterator after(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
    while (after.hasNext()) {
        const QString folder = after.next();
        // Matching by executable finds the step and its helper without knowing their process ids.
        // A process that ends meanwhile reads as empty and doesn't match.
        const QString exe = QFile::symLinkTarget(folder + u"/exe"_s);
        const QByteArray stat = readBytes(folder + u"/stat"_s);
        // In stat the state letter follows the name in brackets; Z is a process that has ended and
        // only waits to be reaped.
        if (exe == executable && !stat.contains(") Z ")) {
            ADD_FAILURE() << "still running: " << folder.toStdString();
        }
    }
}

TEST_F(LevelFixture, AnInstalledLevelThatNeverRunsFailsAfterFifteenVirtualSeconds)
{
    serveSigned();
    qputenv("LEVEL_TEST_BEHAVIOUR", "no-daemon");
    setUnit(true);
    auto manager = makeManager();
    const Duration before = clock.continuousNow();
    // drive() moves the fake clock to the next wake-up whenever something sleeps, so the 15 s cost
    // almost no real time.
    EXPECT_EQ(drive(manager->install(kKey)),
              std::optional<QString>(LevelFailure::sentence(LevelFailure::Kind::installFailed)));
    EXPECT_TRUE(failureLine().contains(u"Level installed but wasn't running after 15 s"_s));
    EXPECT_GE(clock.continuousNow() - before, 15s);
    // The failure doesn't undo the installation: the package stays, only not running.
    EXPECT_TRUE(manager->status().installed);
    EXPECT_FALSE(manager->status().running);
}

TEST_F(LevelFixture, KeysAreCheckedBeforeAnythingAndABusyLevelRefusesASecondOperation)
{
    auto manager = makeManager();
    // In turn: seven characters, a leading colon, a leading dash, a space, and 201 characters.
    // kKey has colons and a dash further in, so those are refused only for where they stand.
    for (const QString& key :
         {u"abc1234"_s, u":abcdefgh"_s, u"-abcdefgh"_s, u"abcd efgh"_s, QString(201, u'a')}) {
        SCOPED_TRACE(key.toStdString());
        // Nothing is served yet, so a key that got past the check would end in the download's
        // failure sentence instead.
        EXPECT_EQ(drive(manager->install(key)), std::optional<QString>(LevelManager::kNotAKey));
    }
    EXPECT_TRUE(record().isEmpty());

    serveSigned();
    qputenv("LEVEL_TEST_BEHAVIOUR", "hang");
    auto first = olvane::test::start(manager->install(kKey));
    ASSERT_TRUE(olvane::test::runEventsUntil(
        [&] { return manager->status().phase == LevelStatus::Phase::installing; }));
    EXPECT_EQ(drive(manager->install(kKey)), std::optional<QString>(LevelManager::kBusy));
    EXPECT_EQ(drive(manager->uninstall()), std::optional<QString>(LevelManager::kBusy));
    // The refused calls must leave the first operation's phase alone.
    EXPECT_EQ(manager->status().phase, LevelStatus::Phase::installing);
    stopDaemons();
    // Lets the first operation finish while the manager it works on still exists. Its result
    // doesn't matter here.
    olvane::test::runEventsUntil([&] { return first.done(); }, 20s);
}

} // namespace
} // namespace olvane::agent::test
