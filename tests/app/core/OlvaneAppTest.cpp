// Tests of the app description: its one-time wiring of the long-lived objects, the parts it hands
// on, its end, and the install links it takes from the desktop.
#include "app/core/OlvaneApp.h"

#include "app/fixes/ComplianceFixStore.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/NetworkTransport.h"
#include "app/signin/InstallLinkStore.h"
#include "app/signin/SecretStore.h"
#include "app/signin/SignInService.h"
#include "base/async/Resumption.h"
#include "os/SystemRestart.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/NoLoginItems.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Counts the restarts asked of it and refuses them, so nothing restarts.
class CountedRestart final : public SystemRestart
{
public:
    // Runs as a coroutine: the count goes up in the body, and the text handed back is the reason
    // for the refusal.
    QCoro::Task<std::optional<QString>> restart() override
    {
        ++asked;
        co_return u"not in a test"_s;
    }
    int asked = 0;
};

/// The secrets of the process's stores (the install links') in memory, for every test here.
std::shared_ptr<test::FakeSecretStore> processSecrets()
{
    // A static local is set up on the first call only, so the store is registered once per process
    // and later calls get the same pointer. What it holds outlives a single test, so a test that
    // reads it has to empty it first.
    static const auto secrets = [] {
        auto store = std::make_shared<test::FakeSecretStore>();
        setSharedSecretStore(store);
        return store;
    }();
    return secrets;
}

/// A signed-out app with no platform; it counts what its makers make.
class OlvaneAppTest : public ::testing::Test
{
protected:
    // Runs before the test body, so the shared store is in memory before the first OlvaneApp
    // exists.
    OlvaneAppTest() { processSecrets(); }

    // Each call gives a fresh set of parts, but the makers capture this fixture and count into its
    // fields. An app built from them must therefore end before the fixture does.
    OlvaneApp::Parts parts()
    {
        OlvaneApp::Parts p;
        p.defaults = Defaults::inMemory();
        p.loginItems = std::make_shared<test::NoLoginItems>();
        // The app shares this object with the fixture, so a test can read the count after the app
        // has used it.
        p.restart = restart;
        // Nothing here writes this file, so the service is given a path where there is no
        // configuration.
        const QString missingConfig = dir.file(u"missing-config.plist"_s);
        // The path is captured by value because the maker runs during the wiring, after parts()
        // has returned.
        p.makeAuthService = [this, missingConfig] {
            ++authServicesMade;
            SignInService::Dependencies deps;
            // The sign-in gets a store of its own, apart from processSecrets(), so its secrets
            // cannot mix with the install link the last test looks for.
            deps.secrets = std::make_shared<test::FakeSecretStore>();
            deps.transport = std::make_shared<NetworkTransport>();
            return std::make_unique<SignInService>(missingConfig, std::move(deps));
        };
        p.makeMonitor = [this] {
            ++monitorsMade;
            SystemMonitor::Setup setup;
            setup.readers = std::make_shared<test::FakeStateReaders>();
            setup.hostName = [] { return u"desk-7"_s; };
            setup.autoStart = false;
            return std::make_unique<SystemMonitor>(setup);
        };
        // Returns null on purpose: the tests need only the count of calls, which shows whether
        // compliance was asked for at all.
        p.makeComplianceService = [this](OlvaneApp&) -> std::unique_ptr<ComplianceService> {
            ++complianceServicesMade;
            return nullptr;
        };
        return p;
    }

    test::TempDir dir;
    std::shared_ptr<CountedRestart> restart = std::make_shared<CountedRestart>();
    int authServicesMade = 0;
    int monitorsMade = 0;
    int complianceServicesMade = 0;
};

TEST_F(OlvaneAppTest, TheWiringMakesEachLongLivedObjectOnceAndHandsOnItsParts)
{
    OlvaneApp app(parts());
    EXPECT_EQ(app.monitor(), nullptr) << "nothing is made before the wiring";
    EXPECT_EQ(authServicesMade, 0);

    app.wire();
    // The second call has to change nothing; the counts of 1 below would be 2 if it made the
    // objects again.
    app.wire();
    // Queued work runs before the counts are read, so an object made late would be counted too.
    test::settleEvents();
    EXPECT_EQ(authServicesMade, 1);
    EXPECT_EQ(monitorsMade, 1);
    ASSERT_NE(app.monitor(), nullptr);
    EXPECT_FALSE(app.authService().isAuthenticated());
    EXPECT_EQ(complianceServicesMade, 0) << "compliance starts only for a signed-in person";
    EXPECT_EQ(app.complianceService(), nullptr);
    // Comparing addresses shows that each accessor hands out one lasting object rather than a new
    // one per call.
    EXPECT_EQ(&app.alertsStore(), &app.alertsStore());
    EXPECT_EQ(&app.router(), &app.router());
    EXPECT_EQ(&app.fixStore(), &app.fixStore());

    // The fix store restarts through what the program handed in, and through nothing else.
    app.fixStore().restartNow(u"firewall"_s);
    // The restart may be reached only after some turns of the event loop, so the test waits for
    // the count instead of reading it at once.
    EXPECT_TRUE(test::runEventsUntil([&] { return restart->asked == 1; }));
}

TEST_F(OlvaneAppTest, WithoutARestartHandedInTheFixStoreSaysItCannotRestart)
{
    OlvaneApp::Parts noRestart = parts();
    // Only the app loses the restart; the fixture still holds its own, whose count can then show
    // that nobody asked it.
    noRestart.restart = nullptr;
    OlvaneApp app(std::move(noRestart));
    app.wire();
    app.fixStore().restartNow(u"firewall"_s);
    // A count of zero means something only after queued work has had its turn.
    test::settleEvents();
    EXPECT_EQ(restart->asked, 0);
}

TEST_F(OlvaneAppTest, ItsEndLeavesNoWorkOfItsServicesBehind)
{
    // Held by pointer so that the test can end the app at a chosen moment and look at what is
    // left.
    auto app = std::make_unique<OlvaneApp>(parts());
    app->wire();
    test::settleEvents();
    // A QPointer does not keep its object alive and turns null when the object is destroyed, so it
    // can be read after the app has gone.
    QPointer<SystemMonitor> monitor(app->monitor());
    ASSERT_TRUE(monitor);

    app.reset();
    EXPECT_FALSE(monitor) << "the monitor goes with the app";
    // The services' woken tasks ended inside the app's end, not on a later turn of the loop.
    EXPECT_EQ(pendingResumptions(), 0);
}

TEST_F(OlvaneAppTest, OnlyAnInstallLinkIsTakenAndItBringsTheMainWindow)
{
    // The accepted token here is "olv_" plus 43 letters, 47 characters in all; "olv_short" below
    // has the same prefix but not the length.
    const QString token = u"olv_"_s + QString(43, u'a');
    struct Case
    {
        const char* name;
        QUrl url;
        bool taken;
    };
    const Case cases[] = {
        {"an install link", QUrl(u"olvane://join?t="_s + token), true},
        {"the scheme and host in capitals", QUrl(u"OLVANE://JOIN?t="_s + token), true},
        {"another host", QUrl(u"olvane://open?t="_s + token), false},
        {"a token of another shape", QUrl(u"olvane://join?t=olv_short"_s), false},
        {"a web address", QUrl(u"https://olvane.example/join?t="_s + token), false},
        {"a file", QUrl(u"file:///etc/passwd"_s), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by the whole process, so a token left by an earlier case would make
        // a refused address look taken.
        processSecrets()->items.clear();
        OlvaneApp app(parts());
        // The spy has to be connected before the link is opened, or a signal sent during the call
        // would be missed.
        QSignalSpy wanted(&app, &OlvaneApp::mainWindowRequested);
        app.openURLs({c.url});
        test::settleEvents();
        EXPECT_EQ(wanted.count(), c.taken ? 1 : 0);
        // The entry is looked up under the service and account of the shared install link store,
        // the same store the app is expected to write to.
        const auto stored = processSecrets()->items.constFind(
            {InstallLinkStore::shared().service, InstallLinkStore::shared().account});
        EXPECT_EQ(stored != processSecrets()->items.constEnd(), c.taken);
        // EXPECT_EQ does not stop the test, so the iterator is checked again before it is read.
        // What is stored must be the bare token, not the whole link.
        if (c.taken && stored != processSecrets()->items.constEnd()) {
            EXPECT_EQ(QString::fromUtf8(*stored), token);
        }
    }
}

} // namespace
} // namespace olvane
