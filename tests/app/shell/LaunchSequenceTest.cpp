// Tests of the launch sequence's order with fakes, and of the login item's opt-out across launches.
#include "app/shell/LaunchSequence.h"

#include "app/core/LoginItemPolicy.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Status = LoginItems::Status;

// Runs the launch sequence with callbacks that append their names to one list, and compares that
// list with the expected order. The login item is a fake with its own call log, which
// Launch::run() adds after the event loop has settled; login item entries therefore stand last in
// the result, whenever they happened. A real LoginItemPolicy sits between the sequence and the
// fake, on in-memory defaults. One Launch can be run several times, and the item's status and the
// opt-out carry over from run to run, which the tests of later launches rely on.
class FakeLoginItems final : public LoginItems
{
public:
    Status status() const override
    {
        log->append(u"status"_s);
        return current;
    }
    Result<void> registerItem() override
    {
        {
            // A slow disk: the write takes until the test lets it go.
            std::unique_lock lock(hold->mutex);
            // wait_for returns the predicate's last value: true at once when nothing is held,
            // false if ten seconds pass with the hold still set. So stuck means that the write
            // gave up waiting, not that release() ended it.
            hold->stuck = !hold->released.wait_for(lock, std::chrono::seconds(10),
                                                   [this] { return !hold->holding; });
        }
        // Logged after the wait, so a held registration leaves no entry until it is let go.
        log->append(u"register"_s);
        // A failing call is still logged, but current keeps its value, as a refused change would
        // leave it.
        if (fail) {
            return Error{u"denied"_s, u"Operation not permitted"_s};
        }
        current = Status::enabled;
        return {};
    }
    Result<void> unregisterItem() override
    {
        log->append(u"unregister"_s);
        if (fail) {
            return Error{u"denied"_s, u"Operation not permitted"_s};
        }
        current = Status::notRegistered;
        return {};
    }

    struct Hold
    {
        std::mutex mutex;
        std::condition_variable released;
        bool holding = false;
        bool stuck = false;

        void release()
        {
            // The flag changes under the mutex, so a waiter cannot test it, find it set and then
            // miss the notification before it sleeps.
            const std::lock_guard lock(mutex);
            holding = false;
            released.notify_all();
        }
    };

    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    Status current = Status::notRegistered;
    bool fail = false;
};

struct Launch
{
    std::shared_ptr<FakeLoginItems> items = std::make_shared<FakeLoginItems>();
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    // Built from the two members above, which must stay declared before it because members are
    // initialised in that order.
    LoginItemPolicy policy{items, defaults};
    std::optional<QString> previews;
    bool atLogin = false;
    QStringList steps;

    /// The steps, then the login item's calls once the background work has ended.
    QStringList run(bool settle = true)
    {
        // Each run gets a new list, so calls from an earlier launch do not show up in this one's
        // result.
        items->log = std::make_shared<QStringList>();
        steps.clear();
        LaunchSequence::Parts parts;
        auto step = [this](QString name) { return [this, name] { steps.append(name); }; };
        parts.environment = [this](const QString& name) -> std::optional<QString> {
            // Any other variable reads as unset.
            return name == u"XCODE_RUNNING_FOR_PREVIEWS"_s ? previews : std::nullopt;
        };
        parts.ensureSingleInstance = step(u"single instance"_s);
        parts.setRegularActivationPolicy = step(u"regular"_s);
        parts.activate = step(u"activate"_s);
        // The delay is written down and the action runs at once, so "present" follows "schedule
        // 100 ms" directly and the test does not have to wait.
        parts.schedule = [this](Duration delay, std::function<void()> action) {
            steps.append(u"schedule %1 ms"_s.arg(
                std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
            action();
        };
        parts.presentMainWindow = step(u"present"_s);
        parts.launchedAtLogin = atLogin;
        parts.loginItems = &policy;
        parts.installNotifications = step(u"notifications"_s);
        parts.createPushCoordinator = step(u"push coordinator"_s);
        // With no push environment the sequence prints a console line instead of registering, so
        // "register push" is missing from the expected steps.
        parts.pushEnvironment = [] { return std::optional<QString>(); };
        parts.registerForRemoteNotifications = step(u"register push"_s);
        parts.observeEnrollmentChanges = step(u"observe enrolment"_s);
        LaunchSequence::run(parts);
        if (!settle) {
            // Leaves before the login item's log is read, since a held registration may still have
            // to append to it.
            return steps;
        }
        test::settleEvents();
        for (const QString& call : *items->log) {
            steps.append(u"login item: "_s + call);
        }
        return steps;
    }
};

// The three launches share one Launch: the second and third find the item that the first one
// registered.
TEST(LaunchSequenceTest, FirstRunOpensTheWindowAndRegistersTheLoginItemInOrder)
{
    test::ConsoleCapture console;
    Launch launch;
    EXPECT_EQ(launch.run(),
              (QStringList{u"single instance"_s, u"regular"_s, u"activate"_s, u"schedule 100 ms"_s,
                           u"present"_s, u"notifications"_s, u"push coordinator"_s,
                           u"observe enrolment"_s, u"login item: status"_s, u"login item: status"_s,
                           u"login item: register"_s}));
    EXPECT_EQ(console.lines(),
              QStringList{u"[Push] No push entitlement in this build; not registering"_s});
    EXPECT_EQ(launch.items->current, Status::enabled);

    // A launch at login, with the item enabled, stays in the tray.
    launch.atLogin = true;
    EXPECT_EQ(launch.run(), (QStringList{u"single instance"_s, u"regular"_s, u"notifications"_s,
                                         u"push coordinator"_s, u"observe enrolment"_s,
                                         u"login item: status"_s}));

    // Started by hand, it shows the window and leaves the registered item alone.
    launch.atLogin = false;
    const QStringList byHand = launch.run();
    EXPECT_TRUE(byHand.contains(u"present"_s));
    EXPECT_FALSE(byHand.contains(u"login item: register"_s));
}

TEST(LaunchSequenceTest, TheFirstWindowDoesNotWaitForTheLoginItemToBeWritten)
{
    Launch launch;
    launch.items->hold->holding = true;
    const QStringList steps = launch.run(false);
    EXPECT_TRUE(steps.contains(u"present"_s));
    // The last step is reached while the registration is still held.
    EXPECT_EQ(steps.value(steps.size() - 1), u"observe enrolment"_s) << "the launch went on";
    launch.items->hold->release();
    ASSERT_TRUE(test::runEventsUntil([] { return pendingResumptions() == 0; }));
    // run() and release() are called one after the other on this thread. Had run() waited for the
    // write, only the ten-second limit could have ended the hold, and stuck would be true.
    EXPECT_FALSE(launch.items->hold->stuck) << "the launch waited for the write";
    EXPECT_EQ(launch.items->current, Status::enabled);
}

TEST(LaunchSequenceTest, PreviewsSkipEverythingOnlyForTheValueOne)
{
    Launch launch;
    launch.previews = u"1"_s;
    // An empty list also means that the login item was not even asked for its status.
    EXPECT_TRUE(launch.run().isEmpty());
    launch.previews = u"true"_s;
    EXPECT_EQ(launch.run().value(0), u"single instance"_s);
}

TEST(LaunchSequenceTest, AnItemAwaitingApprovalOpensTheWindowButIsNotRegisteredAgain)
{
    Launch launch;
    launch.items->current = Status::requiresApproval;
    const QStringList steps = launch.run();
    EXPECT_TRUE(steps.contains(u"present"_s));
    EXPECT_FALSE(steps.contains(u"login item: register"_s));
}

TEST(LaunchSequenceTest, TurningLaunchAtLoginOffIsHonouredByLaterLaunchesAndEnrolments)
{
    Launch launch;
    launch.run();
    ASSERT_EQ(launch.items->current, Status::enabled);

    ASSERT_TRUE(launch.policy.setLaunchAtLogin(false));
    EXPECT_TRUE(launch.policy.optedOut());
    const QStringList next = launch.run();
    EXPECT_TRUE(next.contains(u"present"_s)); // not started at login: the window opens
    // The item is not registered at this point, the same status that made the first launch
    // register it; the stored opt-out is what makes the difference.
    EXPECT_FALSE(next.contains(u"login item: register"_s));
    EXPECT_FALSE(launch.policy.registerUnlessOptedOut()); // after an enrolment run
    EXPECT_EQ(launch.items->current, Status::notRegistered);

    // The choice lives in the defaults, so a new process honours it too.
    LoginItemPolicy restarted(launch.items, launch.defaults);
    EXPECT_FALSE(restarted.registerUnlessOptedOut());

    ASSERT_TRUE(launch.policy.setLaunchAtLogin(true));
    EXPECT_FALSE(launch.policy.optedOut());
    EXPECT_EQ(launch.items->current, Status::enabled);
}

// A failure is tried in both directions, since the stored choice must survive each: a refused
// "off" leaves the person opted in, and a refused "on" leaves them opted out.
TEST(LaunchSequenceTest, AFailedSwitchKeepsThePersonsEarlierChoice)
{
    Launch launch;
    launch.items->fail = true;
    EXPECT_FALSE(launch.policy.setLaunchAtLogin(false));
    EXPECT_FALSE(launch.policy.optedOut());
    launch.items->fail = false;
    ASSERT_TRUE(launch.policy.setLaunchAtLogin(false));
    launch.items->fail = true;
    EXPECT_FALSE(launch.policy.setLaunchAtLogin(true));
    EXPECT_TRUE(launch.policy.optedOut());
}

} // namespace
} // namespace olvane
