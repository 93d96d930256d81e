// Tests of the agent's service: who may call each operation, and the replies, through the
// dispatcher and through the real socket from another user.
#include "agent/core/AgentService.h"

#include "agent/core/AgentLogServices.h"
#include "agent/core/ComplianceEngineAdapter.h"
#include "agent/core/StandInServices.h"
#include "os/linux/JournalLogStore.h"
#include "shared/agentlink/AgentFrame.h"
#include "tests/agent/core/FakeConsoleUser.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using Op = AgentOperation;
using olvane::test::runEventsUntil;

constexpr std::uint32_t kConsole = 1000;
constexpr std::uint32_t kAdmin = 1001;
constexpr std::uint32_t kOther = 1002;
constexpr std::uint32_t kRoot = 0;

// Gives each operation arguments that the test over the whole operation list can send without
// knowing what the operation does. An operation without a case gets an empty list, so a new one
// that takes arguments needs a case here.
QList<QCborValue> argumentsFor(Op operation)
{
    switch (operation) {
    case Op::adoptDeviceCredential:
        return {QCborValue(u"dev-1"_s), QCborValue(u"olvdev_tokenAAAA"_s)};
    case Op::submitCompliance:
    case Op::submitSpeedTest:
        return {QCborValue(QByteArray("{}"))};
    case Op::installLevelWithInstallKey:
    case Op::recheckControl:
        return {QCborValue(u"x"_s)};
    case Op::collectRecipeLogs:
        return {QCborValue(u"adobe.photoshop"_s)};
    case Op::searchAppLogs:
        return {QCborValue(u"Mail"_s), QCborValue(qint64(10))};
    default:
        return {};
    }
}

class AgentServiceTest : public ::testing::Test
{
protected:
    AgentServiceTest()
    {
        console.person = ConsolePerson{kConsole, u"ann"_s};
        AgentReporter::Setup setup;
        setup.stateFolder = dir.path() + u"/state"_s;
        setup.console = &console;
        // With no platform address, this reporter has nowhere to send a check-in. The spacing test
        // needs real requests and therefore builds a reporter of its own.
        setup.apiBaseURL = [] { return std::optional<QString>(); };
        reporter = std::make_unique<AgentReporter>(std::move(setup));
        ComplianceObserverSettings checking;
        checking.stateFolder = dir.path() + u"/state"_s;
        // Asks the fake console at each call instead of copying the uid, so a test that changes
        // `console.person` later is seen here too.
        checking.consoleUserID = [this]() -> std::optional<uid_t> {
            return console.consoleUserID();
        };
        // The adapter keeps a plain pointer to the reporter, so the reporter must be built first
        // and must outlive it.
        compliance = std::make_unique<ComplianceEngineAdapter>(reporter.get(), std::move(checking));
        surveyor = std::make_unique<StandInSurveyor>(
            &console, [](std::uint32_t uid) { return uid == kAdmin; });
        AgentLogServices::Setup logSetup;
        logSetup.console = &console;
        logSetup.store = std::make_shared<JournalLogStore>(dir.path());
        logSetup.systemLogs = dir.path() + u"/log"_s;
        logs = std::make_unique<AgentLogServices>(std::move(logSetup));
        // `parts` holds plain pointers and owns nothing: the fixture's members own the objects,
        // and a test that puts its own object here must keep it alive for as long as calls are
        // made.
        parts.reporter = reporter.get();
        parts.compliance = compliance.get();
        parts.updater = &updater;
        parts.level = &level;
        parts.surveyor = surveyor.get();
        parts.logs = logs.get();
        parts.console = &console;
        parts.startedAt = QDateTime::currentDateTimeUtc();
        // Names uid 1001 alone. The tests still expect root to be served as an administrator, so
        // that part of the rule has to come from the service and not from this function.
        parts.isAdministrator = [](std::uint32_t uid) { return uid == kAdmin; };
    }

    // Destroys the adapter before the reporter it points to, and does so by hand so that the event
    // loop can still run afterwards. `parts` keeps the old addresses, so nothing may call the
    // service after this.
    void TearDown() override
    {
        // A pending check-in timer ends once the event loop sees its cancellation.
        compliance.reset();
        reporter.reset();
        olvane::test::settleEvents(std::chrono::milliseconds(100));
    }

    // What came back from one call. `values` stays empty until the reply callback runs, and
    // `atOnce` is true when that happened before handle() returned.
    struct Answer
    {
        bool atOnce = false;
        std::optional<QList<QCborValue>> values;
    };

    // Sends one operation as `uid` and waits for its reply, failing the test if the callback fires
    // twice. After a time-out it still returns, with empty `values`, so a caller that reads the
    // values must check them first.
    Answer call(Op operation, std::uint32_t uid)
    {
        auto answer = std::make_shared<Answer>();
        // True just while handle() is on the stack. A callback run from inside handle() copies
        // true into `atOnce`; one run later by the event loop finds false.
        bool inside = true;
        service.handle(AgentRequest{1, operation, argumentsFor(operation)},
                       PeerCredentials{uid, uid, 4242},
                       [answer, &inside](QList<QCborValue> values) {
                           EXPECT_FALSE(answer->values.has_value()) << "answered twice";
                           answer->atOnce = inside;
                           answer->values = std::move(values);
                       });
        inside = false;
        EXPECT_TRUE(runEventsUntil([&] { return answer->values.has_value(); }));
        return *answer;
    }

    // Declared first and so destroyed last, after the objects that keep files in it.
    olvane::test::TempDir dir;
    test::FakeConsoleUser console;
    std::unique_ptr<AgentReporter> reporter;
    std::unique_ptr<ComplianceEngineAdapter> compliance;
    StandInUpdater updater;
    StandInLevel level;
    std::unique_ptr<StandInSurveyor> surveyor;
    std::unique_ptr<AgentLogServices> logs;
    AgentServiceParts parts;
    // Takes the address of `parts` before the constructor's body has filled it. This works because
    // the service looks the parts up when it handles a request, which is also what lets a test
    // replace one afterwards.
    AgentService service{&parts};
};

// Works in two steps: it first pins the rule of each operation to a table written out here, then
// makes the calls and derives the expected refusal from that rule. Without the first step, a rule
// loosened by mistake would loosen the expectation with it.
TEST_F(AgentServiceTest, ChecksEveryOperationsCallerBeforeAnyWork)
{
    // Any local account can reach the socket: only the rows below are served to it.
    struct Row
    {
        CallerCheck check;
        std::vector<Op> operations;
    };
    const Row rows[] = {
        {CallerCheck::anyone, {Op::getStatus}},
        {CallerCheck::consoleOrAdministrator,
         {Op::checkForUpdates, Op::installUpdateNow, Op::adoptDeviceCredential,
          Op::clearDeviceCredential, Op::checkInNow, Op::checkInAndRunChecks, Op::submitCompliance,
          Op::submitSpeedTest, Op::installLevelFromPlatform, Op::getManagementSurvey,
          Op::runManagementSurvey}},
        {CallerCheck::administrator, {Op::installLevelWithInstallKey, Op::uninstallLevel}},
        {CallerCheck::caller, {Op::collectRecipeLogs, Op::searchAppLogs, Op::recheckControl}},
    };
    // The rows hold 1 + 11 + 2 + 3 = 17 operations. An operation added to the agent but not to a
    // row makes this count fall short of the full list, so nobody can add one without deciding who
    // may call it.
    std::size_t listed = 0;
    for (const Row& row : rows) {
        for (const Op operation : row.operations) {
            EXPECT_EQ(callerCheck(operation), row.check) << selector(operation).toStdString();
            ++listed;
        }
    }
    EXPECT_EQ(listed, std::size_t(allAgentOperations().size())) << "an operation without a row";

    for (const Op operation : allAgentOperations()) {
        // Each operation is called from all four accounts, 68 calls on one fixture, so a
        // credential adopted by one call is still there for the next. The checks below therefore
        // look at refusal and reply shape, not at what an allowed call achieved.
        for (const std::uint32_t uid : {kConsole, kAdmin, kOther, kRoot}) {
            SCOPED_TRACE(selector(operation).toStdString() + " from uid " + std::to_string(uid));
            const Answer answer = call(operation, uid);
            ASSERT_TRUE(answer.values.has_value());
            EXPECT_TRUE(valuesMatch(*answer.values, signature(operation).reply));
            // Root counts as an administrator here although the fixture's isAdministrator says
            // false for uid 0.
            const bool administrator = uid == kAdmin || uid == kRoot;
            bool refused = false;
            switch (callerCheck(operation)) {
            case CallerCheck::anyone:
                break;
            case CallerCheck::consoleOrAdministrator:
                // The other three accounts are the console user, an administrator and root, which
                // this rule lets through.
                refused = uid == kOther;
                break;
            case CallerCheck::administrator:
                refused = !administrator;
                break;
            case CallerCheck::caller:
                // The strictest rule for administrators: searchAppLogs from uid 1001 or from root
                // is refused like one from uid 1002, because the work is done for the person at
                // the console.
                refused = uid != kConsole;
                break;
            }
            // A refusal is given inside handle(), before any work is queued, and an allowed call
            // is answered later. getStatus from uid 1002 is allowed, so even that one must not be
            // answered at once.
            EXPECT_EQ(answer.atOnce, refused);
            if (!refused) {
                continue;
            }
            // The refusal in the reply's own shape, and in this system's words.
            const QList<WireKind>& shape = signature(operation).reply;
            const QString sentence = callerRule(operation).refusal;
            EXPECT_FALSE(sentence.contains(u"Mac"_s) || sentence.contains(u"macOS"_s));
            if (shape == QList<WireKind>{WireKind::boolean}) {
                EXPECT_EQ(*answer.values, QList<QCborValue>{QCborValue(false)});
            } else if (shape == QList<WireKind>{WireKind::bytes}) {
                EXPECT_EQ(*answer.values, QList<QCborValue>{QCborValue(QByteArray())});
            } else if (shape.size() == 2) {
                EXPECT_EQ(*answer.values,
                          (QList<QCborValue>{QCborValue(QCborValue::Null), QCborValue(sentence)}));
            } else {
                EXPECT_EQ(*answer.values, QList<QCborValue>{QCborValue(sentence)});
            }
        }
    }
}

// Follows one credential through adopt, check-in and clear, with a refused attempt before each
// accepted one. The reporter is asked after the adopt and clear calls, so a reply of false that
// changed the state anyway would be caught.
TEST_F(AgentServiceTest, AnotherUserCannotChangeTheCredentialWhileTheConsoleUserCan)
{
    EXPECT_EQ(call(Op::adoptDeviceCredential, kOther).values, QList<QCborValue>{false});
    EXPECT_FALSE(reporter->credential().has_value());
    EXPECT_EQ(call(Op::adoptDeviceCredential, kConsole).values, QList<QCborValue>{true});
    EXPECT_TRUE(reporter->credential().has_value());
    // A credential is stored at this point, so the next check can tell a refused clear from one
    // that went through.
    EXPECT_EQ(call(Op::clearDeviceCredential, kOther).values, QList<QCborValue>{false});
    EXPECT_TRUE(reporter->credential().has_value());
    EXPECT_EQ(call(Op::checkInNow, kOther).values, QList<QCborValue>{false});
    EXPECT_EQ(call(Op::checkInNow, kConsole).values, QList<QCborValue>{true});
    EXPECT_EQ(call(Op::clearDeviceCredential, kAdmin).values, QList<QCborValue>{true});
    EXPECT_FALSE(reporter->credential().has_value());
    // Nobody at the console: only administrators may change the state.
    console.person.reset();
    // The same uid was accepted above. The right to adopt belongs to whoever is at the console
    // now, not to a fixed account.
    EXPECT_EQ(call(Op::adoptDeviceCredential, kConsole).values, QList<QCborValue>{false});
}

// Counts the requests that reach a fake platform, since the reply is true whether or not a
// check-in was sent. Time comes from a fake clock, so the 30 s spacing takes no real waiting.
TEST_F(AgentServiceTest, ImmediateCheckInsAreSpacedForEachAccount)
{
    using namespace std::chrono_literals;
    olvane::test::FakeClock clock;
    olvane::test::FakePlatform platform;
    const QString path = u"/registered-devices/dev-1/check-in"_s;
    platform.on(u"POST"_s, path, olvane::test::FakeReply::empty(204));
    AgentReporter::Setup setup;
    setup.stateFolder = dir.path() + u"/spaced"_s;
    setup.clock = &clock;
    setup.console = &console;
    setup.apiBaseURL = [base = platform.baseURL()] { return std::optional<QString>(base); };
    // Empty facts keep the check-in from reading this computer, which would be slow and is not
    // what is measured here.
    setup.facts = []() -> QCoro::Task<CheckInFacts> { co_return CheckInFacts{}; };
    AgentReporter spaced(std::move(setup));
    parts.reporter = &spaced;
    parts.clock = &clock;
    ASSERT_TRUE(spaced.adoptCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s));
    struct Step
    {
        const char* name;
        std::uint32_t uid;
        Duration after;
        bool checksIn;
    };
    // The console user's check-in at 0 s blocks one at 0 s and one at 29 s, and the one at 30 s
    // passes. The blocked request at 29 s must not restart the interval, or the last step would
    // fail. The administrator passes at 0 s because each account has its own interval.
    const Step steps[] = {
        {"the console user asks", kConsole, 0s, true},
        {"and asks again at once", kConsole, 0s, false},
        {"an administrator is spaced apart from the console user", kAdmin, 0s, true},
        {"the console user, 29 s on", kConsole, 29s, false},
        {"the console user, 30 s on", kConsole, 1s, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.after);
        const auto before = platform.requests(u"POST"_s, path).size();
        EXPECT_EQ(call(Op::checkInNow, step.uid).values, QList<QCborValue>{true});
        if (step.checksIn) {
            EXPECT_TRUE(runEventsUntil(
                [&] { return platform.requests(u"POST"_s, path).size() == before + 1; }));
        } else {
            // Nothing signals that a request was not sent, so the test gives a stray one 300 ms of
            // real time to arrive before it counts.
            olvane::test::settleEvents(std::chrono::milliseconds(300));
            EXPECT_EQ(platform.requests(u"POST"_s, path).size(), before);
        }
        // Wait for the check-in to end, so that the next request finds none in flight.
        EXPECT_TRUE(runEventsUntil([&] { return spaced.nextCheckInAt().has_value(); }));
    }
    // `spaced` is local to this test and ends with it, so the fixture's reporter goes back into
    // `parts`.
    parts.reporter = reporter.get();
}

TEST_F(AgentServiceTest, StatusTellsEveryoneTheAgentReportsButItsDetailsOnlyToThoseAllowed)
{
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s));
    parts.serialNumber = u"LNX-0123"_s;
    struct Case
    {
        const char* name;
        std::uint32_t uid;
        bool allowed;
    };
    const Case cases[] = {
        {"the person at the console", kConsole, true},
        {"an administrator", kAdmin, true},
        {"root", kRoot, true},
        {"another person", kOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = call(Op::getStatus, c.uid);
        ASSERT_TRUE(answer.values && !answer.values->isEmpty());
        const Result<AgentStatus> status = decodeAgentStatus(answer.values->first().toByteArray());
        ASSERT_TRUE(status.ok()) << status.error().message.toStdString();
        // Everyone learns that the agent runs and reports for this computer, and which.
        EXPECT_TRUE(status->reporting.hasCredential);
        EXPECT_EQ(status->serialNumber, std::optional<QString>(u"LNX-0123"_s));
        // The service runs inside the test process, so the pid it reports is the test's own.
        EXPECT_EQ(status->pid, static_cast<std::int32_t>(::getpid()));
        // Compared in whole seconds, so that a fraction lost in the encoding does not matter.
        EXPECT_EQ(status->startedAt.toSecsSinceEpoch(), parts.startedAt.toSecsSinceEpoch());
        // Only those the agent acts for learn the registration it reports as.
        EXPECT_EQ(status->reporting.deviceID,
                  c.allowed ? std::optional<QString>(u"dev-1"_s) : std::nullopt);
        // An allowed caller gets no value here rather than true; false is sent to the others, so a
        // reader must treat a missing value as allowed.
        EXPECT_EQ(status->reporting.actsForCaller,
                  c.allowed ? std::nullopt : std::optional<bool>(false));
    }
}

/// A Level whose probe finds a new version each time it runs.
class ProbedLevel final : public LevelService
{
public:
    LevelStatus status() const override { return current; }
    // Each probe changes the version, 2.1 then 2.2, so the version in a reply tells which probe it
    // came from.
    void refreshStatus() override { current.version = u"2.%1"_s.arg(++probes); }
    QCoro::Task<std::optional<QString>> install(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> uninstall() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> installFromPlatform() override { co_return std::nullopt; }
    bool installingFromPlatform() const override { return false; }

    LevelStatus current;
    int probes = 0;
};

TEST_F(AgentServiceTest, StatusCarriesEachServicesOwnPartAndProbesLevelOnlyAfterReplying)
{
    olvane::test::FakeClock clock;
    parts.clock = &clock;
    ProbedLevel probed;
    parts.level = &probed;
    // Starts at -1, a count that no probe can give, so a reply callback that never ran cannot pass
    // for one that saw zero probes.
    int probesAtReply = -1;
    const auto status = [&] {
        std::optional<QList<QCborValue>> values;
        service.handle(AgentRequest{1, Op::getStatus, {}}, PeerCredentials{kConsole, kConsole, 1},
                       [&](QList<QCborValue> got) {
                           values = std::move(got);
                           probesAtReply = probed.probes;
                       });
        EXPECT_TRUE(runEventsUntil([&] { return values.has_value(); }));
        return values ? decodeAgentStatus(values->value(0).toByteArray()).toOptional()
                      : std::nullopt;
    };
    // The reply carries the state as last probed; a probe follows it once that state is older
    // than the freshness allows, never mid-install (its own phase is the answer then).
    const struct
    {
        const char* name;
        LevelStatus::Phase phase;
        Duration after;
        std::optional<QString> versionShown;
        int probesAfter;
    } cases[] = {
        {"first", LevelStatus::Phase::idle, {}, std::nullopt, 1},
        {"fresh", LevelStatus::Phase::idle, std::chrono::seconds(1), u"2.1"_s, 1},
        {"installing", LevelStatus::Phase::installing, std::chrono::seconds(5), u"2.1"_s, 1},
        {"idle again", LevelStatus::Phase::idle, {}, u"2.1"_s, 2},
        {"fresh again", LevelStatus::Phase::idle, std::chrono::seconds(1), u"2.2"_s, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(c.after);
        probed.current.phase = c.phase;
        const int probesBefore = probed.probes;
        const std::optional<AgentStatus> got = status();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->level.version, c.versionShown);
        EXPECT_EQ(got->level.phase, c.phase);
        EXPECT_EQ(probesAtReply, probesBefore) << "probed before the reply";
        // Lets a probe queued behind the reply run before the count is read; where none is
        // expected, the same wait gives a wrong one time to show.
        olvane::test::settleEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(probed.probes, c.probesAfter);
        EXPECT_EQ(got->update, updater.status());
        EXPECT_EQ(got->reporting, reporter->status());
    }
}

TEST_F(AgentServiceTest, OneAccountsQueuedCallsHoldAnothersForAtMostOneTurnEach)
{
    std::vector<std::uint32_t> order;
    // Queues calls without running the event loop. Status replies are never given inside handle(),
    // so all 303 calls are waiting before the first is answered.
    const auto queue = [&](std::uint32_t uid, int count) {
        for (int i = 0; i < count; ++i) {
            service.handle(AgentRequest{i, Op::getStatus, {}}, PeerCredentials{uid, uid, 4242},
                           [&order, uid](QList<QCborValue>) { order.push_back(uid); });
        }
    };
    queue(kConsole, 300);
    queue(kAdmin, 2);
    queue(kRoot, 1);
    ASSERT_TRUE(runEventsUntil([&] { return order.size() == 303u; }));
    const std::vector<std::uint32_t> first(order.begin(), order.begin() + 5);
    // The accounts take turns, one call each: 1000, 1001, 0, then 1000 and 1001 again, as root has
    // nothing left. In plain order of arrival, uid 1001 would have waited behind 300 calls.
    EXPECT_EQ(first, (std::vector<std::uint32_t>{kConsole, kAdmin, kRoot, kConsole, kAdmin}));
    EXPECT_EQ(std::count(order.begin(), order.end(), kConsole), 300);
}

/// Sends one request over the socket as `uid` (a separate client process) and reads the reply.
std::optional<AgentResponse> callAs(const QString& socketPath, std::optional<std::uint32_t> uid,
                                    const AgentRequest& request)
{
    // The client sends its whole input, reads a four-byte big-endian length, then exactly that
    // many bytes, looping because recv may return fewer. It prints the body without the length,
    // and exits with status 3 if the server closes early.
    const QString script = uR"(import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.stdin.buffer.read())
def take(n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c: sys.exit(3)
        b += c
    return b
n = struct.unpack('>I', take(4))[0]
sys.stdout.buffer.write(take(n))
)"_s;
    QStringList arguments;
    QString program = u"/usr/bin/python3"_s;
    // Changing to another uid needs privilege, so a call with a uid works when the tests run as
    // root. Clearing the groups keeps the client from reaching the socket through a group of the
    // test's own account.
    if (uid) {
        arguments = {u"--reuid=%1"_s.arg(*uid), u"--regid=%1"_s.arg(*uid), u"--clear-groups"_s,
                     program};
        program = u"/usr/bin/setpriv"_s;
    }
    arguments << u"-c"_s << script << socketPath;
    QProcess client;
    client.start(program, arguments);
    if (!client.waitForStarted()) {
        return std::nullopt;
    }
    client.write(encodeRequest(request));
    // The script's read() returns at the end of its input, so without this the client would wait
    // for more and send nothing.
    client.closeWriteChannel();
    // The server answers on this thread's event loop.
    if (!runEventsUntil([&] { return client.state() == QProcess::NotRunning; })) {
        client.kill();
        client.waitForFinished();
        return std::nullopt;
    }
    const Result<AgentResponse> response = decodeResponse(client.readAllStandardOutput());
    return response ? std::optional<AgentResponse>(response.value()) : std::nullopt;
}

TEST_F(AgentServiceTest, OverTheSocketTheKernelsPeerUidDecides)
{
    olvane::test::TempDir root;
    // The client runs as another user, who must reach the socket.
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    // The socket gets a temporary folder of its own, so that opening it to other users leaves the
    // fixture's state folder as it was. Nothing here creates run/olvane; listen() has to.
    const QString folder = root.path() + u"/run/olvane"_s;
    AgentLinkServer server(&service);
    ASSERT_TRUE(server.listen(folder + u"/agent.sock"_s).ok());
    const AgentRequest adopt{7, Op::adoptDeviceCredential, argumentsFor(Op::adoptDeviceCredential)};

    // Uid 65534 is neither the console user, the administrator nor root. The request itself claims
    // no identity, so the refusal can rest on nothing but what the kernel says about the peer.
    const auto refused = callAs(folder + u"/agent.sock"_s, 65534, adopt);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->values, QList<QCborValue>{false});
    EXPECT_FALSE(reporter->credential().has_value());
    EXPECT_FALSE(QFile::exists(dir.path() + u"/state/device.json"_s));

    // Without a uid the client keeps the test's own account, which must be one the service
    // accepts, such as root. The request is the same as the refused one, so the account alone
    // makes the difference.
    const auto accepted = callAs(folder + u"/agent.sock"_s, std::nullopt, adopt);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->values, QList<QCborValue>{true});
    EXPECT_TRUE(QFile::exists(dir.path() + u"/state/device.json"_s));
}

/// A Level that an administrator removes without trouble.
class RemovableLevel final : public LevelService
{
public:
    LevelStatus status() const override { return {}; }
    void refreshStatus() override {}
    QCoro::Task<std::optional<QString>> install(QString) override { co_return std::nullopt; }
    // No sentence means that it worked; the service passes this on as null.
    QCoro::Task<std::optional<QString>> uninstall() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> installFromPlatform() override { co_return std::nullopt; }
    bool installingFromPlatform() const override { return false; }
};

TEST_F(AgentServiceTest, AnUninstallThatSucceedsRecordsTheRemovalForThePlatform)
{
    RemovableLevel removable;
    parts.level = &removable;
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s));
    // A second view of the reporter's folder, so the checks read what was written to disk and not
    // what the reporter remembers.
    const StateFolder state(dir.path() + u"/state"_s);
    EXPECT_EQ(call(Op::uninstallLevel, kAdmin).values,
              QList<QCborValue>{QCborValue(QCborValue::Null)});
    const auto record = state.readLevelRemoval();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->deviceID, u"dev-1"_s);
    EXPECT_TRUE(reporter->levelRemovalRunning());

    // A new install with a key drops it before installing.
    EXPECT_EQ(call(Op::installLevelWithInstallKey, kAdmin).values,
              QList<QCborValue>{QCborValue(QCborValue::Null)});
    // The install here succeeds, so Level is wanted again and a removal still waiting to be
    // reported would be wrong. The last test covers an install that fails.
    EXPECT_FALSE(state.readLevelRemoval().has_value());
    EXPECT_FALSE(reporter->levelRemovalRunning());
}

/// A Level whose install never checks out.
class UnverifiedLevel final : public LevelService
{
public:
    LevelStatus status() const override { return {}; }
    void refreshStatus() override {}
    QCoro::Task<std::optional<QString>> install(QString) override
    {
        co_return u"Couldn't install Level: the download didn't check out. Try again later."_s;
    }
    QCoro::Task<std::optional<QString>> uninstall() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> installFromPlatform() override { co_return std::nullopt; }
    bool installingFromPlatform() const override { return false; }
};

TEST_F(AgentServiceTest, AnInstallThatFailsKeepsTheRemovalForThePlatform)
{
    UnverifiedLevel unverified;
    parts.level = &unverified;
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s));
    const StateFolder state(dir.path() + u"/state"_s);
    const PendingLevelRemoval removal{u"dev-1"_s, QDateTime::currentDateTimeUtc()};
    // Written straight to the folder, so the test needs no uninstall first and starts with a
    // removal waiting.
    ASSERT_TRUE(state.saveLevelRemoval(removal));
    EXPECT_EQ(call(Op::installLevelWithInstallKey, kAdmin).values,
              QList<QCborValue>{QCborValue(
                  u"Couldn't install Level: the download didn't check out. Try again later."_s)});
    // Whatever order the service works in, the record must be there once a failed install has been
    // answered, or the platform would never hear of the removal.
    const auto kept = state.readLevelRemoval();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->deviceID, u"dev-1"_s);
}

} // namespace
} // namespace olvane::agent
