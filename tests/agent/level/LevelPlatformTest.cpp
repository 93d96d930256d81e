// Tests of the install a person asks for through the platform: the install key from a fake
// platform on loopback, the pending removal kept until an install has succeeded, and the status
// left alone while another operation runs.
#include "LevelFixture.h"
#include "agent/core/AgentReporter.h"
#include "tests/support/FakePlatform.h"

namespace olvane::agent::test {
namespace {

using olvane::test::FakePlatform;
using olvane::test::FakeReply;

// PLATFORMKEY is the part searched for in the log records, so the two have to change together.
const QString kPlatformKey = u"lvl_PLATFORMKEY-9"_s;

// A real AgentReporter talks to the fake platform and the manager gets the install key through it.
// The reporter in turn asks the manager whether Level is busy before it reports a removal, so the
// tests can watch both sides of that agreement.
class LevelPlatformTest : public LevelFixture
{
protected:
    void SetUp() override
    {
        LevelFixture::SetUp();
        AgentReporter::Setup setup;
        setup.stateFolder = stateFolder();
        setup.clock = &clock;
        setup.apiBaseURL = [this] { return std::optional<QString>(platform.baseURL()); };
        reporter = std::make_unique<AgentReporter>(std::move(setup));
        // The platform offers Level in its check-in reply.
        platform.on(u"POST"_s, u"/registered-devices/dev-1/check-in"_s,
                    FakeReply::json(200, {{"level_available", true}}));
        ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s));
        // The first check-in is due on the test clock, so it is sent only when that clock moves.
        // Waiting for its reply, and then for the request to end, keeps it out of the tests
        // themselves.
        clock.advance(1s);
        ASSERT_TRUE(olvane::test::runEventsUntil(
            [this] { return reporter->levelAvailable() == std::optional<bool>(true); }));
        ASSERT_TRUE(olvane::test::runEventsUntil([this] { return !reporter->checkInInFlight(); }));
        platform.on(u"POST"_s, path(u"install-key"_s),
                    FakeReply::json(200, {{"install_key", kPlatformKey.toStdString()}}));
        platform.on(u"POST"_s, path(u"installed"_s), FakeReply::json(200, {{"grouped", true}}));
        // Reports of a removal are refused, so a record that disappears during a test was dropped
        // by an install and not by a report that got through.
        platform.on(u"POST"_s, path(u"uninstalled"_s), FakeReply::empty(503));
        manager = makeManager(reporter.get());
        // Set once the manager exists, because the reporter calls it later through this pointer.
        // The second half covers the time when the key is being fetched and the phase may still be
        // idle.
        reporter->levelBusy = [this] {
            return manager->status().phase != LevelStatus::Phase::idle ||
                   manager->installingFromPlatform();
        };
    }

    void TearDown() override
    {
        // Reports still talking to the platform end first, so that none is left suspended.
        olvane::test::runEventsUntil([this] { return !reporter->levelGroupingRunning(); });
        // The condition is never true, so this just lets events run for 300 ms.
        const auto quiet = [] { olvane::test::runEventsUntil([] { return false; }, 300ms); };
        quiet();
        reporter->pauseLevelRemovalReport();
        quiet();
        // The manager was given a bare pointer to the reporter and has to go first. No events run
        // between the two resets, when levelBusy would find no manager.
        manager.reset();
        reporter.reset();
        olvane::test::settleEvents(100ms);
        LevelFixture::TearDown();
    }

    /// Runs an operation to its end in real time; the check-in timer is left alone.
    std::optional<QString> run(QCoro::Task<std::optional<QString>> task)
    {
        // The outer optional is empty when the time ran out, the inner one when the operation
        // succeeded. The made-up text keeps a hang from passing as a success.
        const auto answer = olvane::test::finish(std::move(task), 60s);
        return answer ? *answer : std::optional<QString>(u"(never ended)"_s);
    }

    static QString path(const QString& end) { return u"/registered-devices/dev-1/level/"_s + end; }
    QString stateFolder() const { return dir.path() + u"/state"_s; }
    std::optional<PendingLevelRemoval> pendingRemoval() const
    {
        // Read from disk each time, so the tests see the record that would survive a restart and
        // not what the reporter remembers.
        return StateFolder(stateFolder()).readLevelRemoval();
    }

    FakePlatform platform;
    std::unique_ptr<AgentReporter> reporter;
    std::unique_ptr<LevelManager> manager;
};

TEST_F(LevelPlatformTest, AFailedInstallKeepsTheRemovalForThePlatform)
{
    const PendingLevelRemoval removal{u"dev-1"_s, clock.wallNow()};
    ASSERT_TRUE(StateFolder(stateFolder()).saveLevelRemoval(removal));
    const QByteArray package = buildPackage();
    // The signature is made not to match, so the install fails after the key was fetched and the
    // package downloaded.
    serve(package, sign(package, false));

    EXPECT_EQ(run(manager->installFromPlatform()), std::optional<QString>(LevelFailure::sentence(
                                                       LevelFailure::Kind::downloadUnverified)));
    EXPECT_FALSE(manager->installingFromPlatform());
    EXPECT_EQ(pendingRemoval(), std::optional<PendingLevelRemoval>(removal));
    // Its report goes on once the install has failed.
    EXPECT_TRUE(olvane::test::runEventsUntil(
        [&] { return !platform.requests(u"POST"_s, path(u"uninstalled"_s)).isEmpty(); }));
    EXPECT_TRUE(platform.requests(u"POST"_s, path(u"installed"_s)).isEmpty());
}

TEST_F(LevelPlatformTest, ARemovalReportDuringAnInstallWaitsAndKeepsItsRecord)
{
    const PendingLevelRemoval removal{u"dev-1"_s, clock.wallNow()};
    ASSERT_TRUE(StateFolder(stateFolder()).saveLevelRemoval(removal));
    serveSigned();
    qputenv("LEVEL_TEST_BEHAVIOUR", "hang");
    auto running = olvane::test::start(manager->installFromPlatform());
    ASSERT_TRUE(olvane::test::runEventsUntil(
        [&] { return manager->status().phase == LevelStatus::Phase::installing; }, 30s));
    // A check-in now would resume the report: it must neither send nor drop the record.
    reporter->startLevelRemovalReport(false);
    olvane::test::settleEvents(200ms);
    EXPECT_TRUE(platform.requests(u"POST"_s, path(u"uninstalled"_s)).isEmpty());
    EXPECT_EQ(pendingRemoval(), std::optional<PendingLevelRemoval>(removal));
    EXPECT_EQ(run(manager->installFromPlatform()),
              std::optional<QString>(u"Level is already being installed."_s));
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return running.done(); }, 30s));
    // The record is still there after the held-up install has ended; only a successful one may
    // drop it.
    EXPECT_EQ(pendingRemoval(), std::optional<PendingLevelRemoval>(removal));
}

TEST_F(LevelPlatformTest, ASuccessfulInstallDropsTheRemovalAndReportsLevelInstalled)
{
    ASSERT_TRUE(StateFolder(stateFolder()).saveLevelRemoval({u"dev-1"_s, clock.wallNow()}));
    serveSigned();
    setUnit(true);
    EXPECT_EQ(run(manager->installFromPlatform()), std::nullopt) << failureLine().toStdString();
    EXPECT_FALSE(pendingRemoval().has_value());
    EXPECT_TRUE(record().contains(u"key from input "_s + kPlatformKey));
    EXPECT_TRUE(olvane::test::runEventsUntil(
        [&] { return !platform.requests(u"POST"_s, path(u"installed"_s)).isEmpty(); }));
    for (const LogRecord& line : logs.records()) {
        EXPECT_FALSE(line.message.contains(u"PLATFORMKEY"_s)) << line.message.toStdString();
    }
}

TEST_F(LevelPlatformTest, RefusalsComeInOrderAndTheKeyRepliesBecomeSentences)
{
    // A reply set here takes the place of the one from SetUp. A 403 is a plain no, with a sentence
    // of its own.
    platform.on(u"POST"_s, path(u"install-key"_s), FakeReply::empty(403));
    EXPECT_EQ(run(manager->installFromPlatform()),
              std::optional<QString>(u"Level isn't available for this computer."_s));
    // The request succeeds but the key of seven characters is not accepted, and the person reads
    // the same as if no key could be fetched.
    platform.on(u"POST"_s, path(u"install-key"_s),
                FakeReply::json(200, {{"install_key", "short12"}}));
    EXPECT_EQ(
        run(manager->installFromPlatform()),
        std::optional<QString>(u"Couldn't get the install key from Olvane. Try again later."_s));
    EXPECT_FALSE(manager->installingFromPlatform());
    EXPECT_TRUE(record().isEmpty());
}

TEST_F(LevelPlatformTest, TheStatusIsNotProbedWhileARemovalRuns)
{
    const QByteArray package = buildPackage();
    const QString file = dir.path() + u"/installed.deb"_s;
    writeBytes(file, package);
    ASSERT_EQ(runCommand(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, file}).status, 0);
    qputenv("LEVEL_TEST_BEHAVIOUR", "hang");
    // The package was installed behind the manager's back, so it has to look again before it can
    // remove anything.
    manager->refreshStatus();
    ASSERT_TRUE(manager->status().installed);

    auto removing = olvane::test::start(manager->uninstall());
    ASSERT_TRUE(olvane::test::runEventsUntil(
        [&] { return record().contains(u"call --action uninstall"_s); }, 30s));
    // What a probe would now find differs from what the removal started with.
    QFile::remove(root() + u"/usr/bin/level"_s);
    QFile::remove(root() + u"/lib/systemd/system/level.service"_s);
    QDir(root() + u"/opt/level"_s).removeRecursively();
    // A refused install must not refresh the status either: with the files gone, a probe would
    // report Level as not installed in the middle of its removal.
    EXPECT_EQ(run(manager->installFromPlatform()), std::optional<QString>(LevelManager::kBusy));
    EXPECT_EQ(manager->status().phase, LevelStatus::Phase::uninstalling);
    EXPECT_TRUE(manager->status().installed);
    ASSERT_TRUE(olvane::test::runEventsUntil([&] { return removing.done(); }, 30s));
    EXPECT_FALSE(manager->status().installed);
}

} // namespace
} // namespace olvane::agent::test
