// Tests of the real olvane-agent program attacked at its socket by other local accounts (through
// setpriv) under a low descriptor limit: what it holds, how much memory it takes, and whether it
// still serves root afterwards. Each test prints its figures ("figure: ...").
#include "AgentProgram.h"
#include "shared/agentlink/AgentFrame.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SocketFlood.h"
#include "tests/support/TempDir.h"

#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::kAgentProgram;
using test::runEventsUntil;
using test::SocketFlood;

/// The real agent under a temporary root that other accounts can reach, with `descriptors` as
/// its descriptor limit.
class FloodedAgent
{
public:
    explicit FloodedAgent(rlim_t descriptors,
                          const std::function<void(const QString& root)>& beforeStart = {})
    {
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        if (beforeStart) {
            beforeStart(m_root.path());
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLVANE_ROOT"_s, m_root.path());
        // No system bus: nobody is at the console, so only root passes the caller checks.
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path=/nonexistent"_s);
        // A sanitizer build keeps freed memory aside; without that, resident memory is what a
        // release build would show.
        environment.insert(u"ASAN_OPTIONS"_s,
                           environment.value(u"ASAN_OPTIONS"_s) + u":quarantine_size_mb=0"_s);
        m_agent.setProcessEnvironment(environment);
        m_agent.setChildProcessModifier([descriptors] {
            const rlimit limit{descriptors, descriptors};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        m_agent.setProcessChannelMode(QProcess::SeparateChannels);
        m_agent.start(kAgentProgram, {});
        m_started = m_agent.waitForStarted() &&
                    runEventsUntil([&] { return QFile::exists(socketPath()); }, 20s);
    }

    ~FloodedAgent()
    {
        m_agent.kill();
        m_agent.waitForFinished();
    }

    bool started() const { return m_started; }
    QString root() const { return m_root.path(); }
    QString socketPath() const { return m_root.path() + u"/run/olvane/agent.sock"_s; }
    QProcess& process() { return m_agent; }
    qint64 pid() const { return m_agent.processId(); }

    /// Resident memory, KiB.
    qint64 residentKiB() const
    {
        QFile status(u"/proc/%1/status"_s.arg(pid()));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return -1;
    }

    /// Connections the agent holds on its socket: its socket descriptors other than the
    /// listener's and the few it keeps for itself, counted from the kernel's table.
    int openDescriptors() const
    {
        return static_cast<int>(QDir(u"/proc/%1/fd"_s.arg(pid()))
                                    .entryList(QDir::NoDotAndDotDot | QDir::System)
                                    .size());
    }

    /// A file the attacking accounts can read.
    QString payload(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_root.path() + u"/"_s + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        return path;
    }

    /// Whether a call from root is answered within the time.
    bool servesRoot(std::chrono::milliseconds limit = 10s)
    {
        const QString call =
            payload(u"status-call"_s, encodeRequest({1, AgentOperation::getStatus, {}}));
        SocketFlood caller(socketPath(), {std::nullopt, 1, call, true});
        if (!caller.ready()) {
            return false;
        }
        return runEventsUntil(
            [&] {
                const auto held = caller.held();
                return held && held->second > 4;
            },
            limit);
    }

private:
    test::TempDir m_root;
    QProcess m_agent;
    bool m_started = false;
};

void figure(const char* name, const QString& text)
{
    std::printf("figure: %s: %s\n", name, text.toUtf8().constData());
    std::fflush(stdout);
}

QByteArray header(quint32 length)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(length, out.data());
    return out;
}

TEST(AgentFloodTest, AConnectionFloodFromManyAccountsLeavesTheSocketServingRoot)
{
    // Room for what the agent keeps open for itself and its caps, not for the whole flood.
    FloodedAgent agent(192);
    ASSERT_TRUE(agent.started());
    const int ownDescriptors = agent.openDescriptors();
    const qint64 before = agent.residentKiB();

    std::vector<std::unique_ptr<SocketFlood>> floods;
    for (quint32 uid = 65534; uid > 65534 - 12; --uid) {
        floods.push_back(std::make_unique<SocketFlood>(agent.socketPath(),
                                                       SocketFlood::Options{uid, 40, {}, false}));
    }
    for (const auto& flood : floods) {
        ASSERT_TRUE(flood->ready());
    }
    test::settleEvents(1s);
    int held = 0;
    for (const auto& flood : floods) {
        const auto counts = flood->held();
        held += counts ? counts->first : 0;
    }
    const int descriptors = agent.openDescriptors();
    figure("connection flood",
           u"12 accounts x 40 connections: %1 held by the agent (%2 descriptors), "
           "resident memory +%3 KiB, socket present: %4"_s.arg(held)
               .arg(descriptors)
               .arg(agent.residentKiB() - before)
               .arg(QFile::exists(agent.socketPath())));
    EXPECT_LE(held, 128);
    // Beside the connections, the agent's own descriptors vary a little (its threads' wake-ups).
    EXPECT_LE(descriptors - ownDescriptors, 128 + 12);
    EXPECT_TRUE(QFile::exists(agent.socketPath()));
    EXPECT_TRUE(agent.servesRoot()) << "root is served during the flood";
    floods.clear();
    EXPECT_TRUE(agent.servesRoot()) << "and after it";
    EXPECT_EQ(agent.process().state(), QProcess::Running);
}

TEST(AgentFloodTest, StrangersHoldingAllTheyMayLeaveAnAdministratorRoomToConnect)
{
    // "nobody" administers here: its own group is the settings' administrators' group.
    constexpr quint32 kAdministrator = 65534;
    FloodedAgent agent(1024, [](const QString& root) {
        QDir().mkpath(root + u"/etc/olvane"_s);
        QFile settings(root + u"/etc/olvane/agent.plist"_s);
        if (settings.open(QIODevice::WriteOnly)) {
            settings.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>"
                           "AdministratorsGroup</key><string>nogroup</string></dict></plist>");
        }
        settings.close();
        ::chmod(QFile::encodeName(settings.fileName()).constData(), 0644);
    });
    ASSERT_TRUE(agent.started());
    std::vector<std::unique_ptr<SocketFlood>> strangers;
    for (quint32 uid = 65526; uid < 65534; ++uid) {
        strangers.push_back(std::make_unique<SocketFlood>(
            agent.socketPath(), SocketFlood::Options{uid, 16, {}, false}));
    }
    for (const auto& flood : strangers) {
        ASSERT_TRUE(flood->ready());
    }
    // The agent ends what is over the strangers' room as it accepts: on a loaded machine that
    // takes a while, so the count is asked again until it falls or the time is up.
    const auto countHeld = [&] {
        int held = 0;
        for (const auto& flood : strangers) {
            const auto counts = flood->held();
            held += counts ? counts->first : 0;
        }
        return held;
    };
    int held = countHeld();
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         held >= 128 && std::chrono::steady_clock::now() < deadline; held = countHeld()) {
        test::settleEvents(100ms);
    }
    SocketFlood administrator(agent.socketPath(), {kAdministrator, 4, {}, false});
    ASSERT_TRUE(administrator.ready());
    test::settleEvents(300ms);
    figure("reserved room",
           u"8 strangers x 16 connections: %1 held; an administrator then holds %2 of 4"_s.arg(held)
               .arg(administrator.held().value_or(std::pair<int, qint64>(-1, 0)).first));
    EXPECT_LT(held, 128);
    EXPECT_EQ(administrator.held(), std::optional(std::pair<int, qint64>(4, 0)));
}

TEST(AgentFloodTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfClosingTheSocket)
{
    // Fewer descriptors than the caps allow: accepting fails with EMFILE during the flood.
    FloodedAgent agent(64);
    ASSERT_TRUE(agent.started());
    std::vector<std::unique_ptr<SocketFlood>> floods;
    for (quint32 uid = 65534; uid > 65534 - 6; --uid) {
        floods.push_back(std::make_unique<SocketFlood>(agent.socketPath(),
                                                       SocketFlood::Options{uid, 16, {}, false}));
    }
    for (const auto& flood : floods) {
        ASSERT_TRUE(flood->ready());
    }
    test::settleEvents(500ms);
    floods.clear();
    EXPECT_TRUE(QFile::exists(agent.socketPath()));
    EXPECT_TRUE(agent.servesRoot()) << "the listener came back once descriptors were free";
    const QByteArray errors = agent.process().readAllStandardError();
    figure("descriptor exhaustion", u"socket present afterwards: %1, root served: yes"_s.arg(
                                        QFile::exists(agent.socketPath())));
    EXPECT_EQ(errors.count("couldn't accept a connection"), 1) << errors.toStdString();
}

TEST(AgentFloodTest, StalledAndOversizedCallsCostTheAgentLittleMemory)
{
    FloodedAgent agent(1024);
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.servesRoot());
    struct Case
    {
        const char* name;
        QByteArray bytes;
        int connections;
    };
    // A body of one-byte items, the shape that costs most to decode.
    QByteArray items =
        QCborMap{{u"id"_s, 1}, {u"op"_s, u"recheckControl:withReply:"_s}}.toCborValue().toCbor();
    items[0] = char(0xa3);
    items += QCborValue(u"args"_s).toCbor() + QByteArray("\x9a\x00\xff\xff\xff", 5) +
             QByteArray(16 * 1024 * 1024 - 64, char(0x01));
    const Case cases[] = {
        {"16 connections announcing 31 MiB and sending 8 MiB",
         header(31 * 1024 * 1024) + QByteArray(8 * 1024 * 1024, 'x'), 16},
        {"16 connections holding the largest unfinished call",
         header(1024 * 1024) + QByteArray(1024 * 1024 - 1, 'x'), 16},
        {"one 16 MiB call of one-byte items", header(quint32(items.size())) + items, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = agent.residentKiB();
        const QString file = agent.payload(u"stall"_s, c.bytes);
        SocketFlood flood(agent.socketPath(), {65534, c.connections, file, false});
        ASSERT_TRUE(flood.ready(60s));
        test::settleEvents(1s);
        const qint64 grew = agent.residentKiB() - before;
        const auto held = flood.held();
        QElapsedTimer answered;
        answered.start();
        EXPECT_TRUE(agent.servesRoot());
        figure(c.name,
               u"resident memory +%1 KiB, %2 connections still held, root answered in %3 ms"_s
                   .arg(grew)
                   .arg(held ? held->first : -1)
                   .arg(answered.elapsed()));
        EXPECT_LT(grew, 48 * 1024);
        EXPECT_LT(answered.elapsed(), 5000);
    }
}

TEST(AgentFloodTest, AnUnreadingCallerMakesTheAgentHoldLittle)
{
    FloodedAgent agent(1024);
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.servesRoot());
    QByteArray calls;
    for (int i = 1; i <= 200000; ++i) {
        calls += encodeRequest({i, AgentOperation::checkInNow, {}});
    }
    const qint64 before = agent.residentKiB();
    // Each call is answered at once (the account is refused); the answers are never read.
    SocketFlood deaf(agent.socketPath(), {65534, 1, agent.payload(u"calls"_s, calls), false});
    ASSERT_TRUE(deaf.ready(60s));
    test::settleEvents(2s);
    const qint64 grew = agent.residentKiB() - before;
    QElapsedTimer answered;
    answered.start();
    EXPECT_TRUE(agent.servesRoot());
    figure("unread replies", u"200000 calls whose answers are never read: resident memory +%1 KiB, "
                             "root answered in %2 ms"_s.arg(grew)
                                 .arg(answered.elapsed()));
    EXPECT_LT(grew, 24 * 1024);
    EXPECT_EQ(agent.process().state(), QProcess::Running);
}

TEST(AgentFloodTest, ASecondAgentLeavesTheFirstServingAndTermRemovesTheSocket)
{
    FloodedAgent agent(1024);
    ASSERT_TRUE(agent.started());
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OLVANE_ROOT"_s, agent.root());
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path=/nonexistent"_s);
    second.setProcessEnvironment(environment);
    second.start(kAgentProgram, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.contains("olvane-agent: not starting: another agent is already serving this "
                              "socket (pid " +
                              QByteArray::number(agent.pid()) + ")"))
        << said.toStdString();
    EXPECT_TRUE(agent.servesRoot());

    agent.process().terminate();
    ASSERT_TRUE(agent.process().waitForFinished(10000));
    // It ends as the signal asks, not as a crash the service manager would restart.
    EXPECT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFile::exists(agent.socketPath()));
    EXPECT_FALSE(QFile::exists(QFileInfo(agent.socketPath()).absolutePath() + u"/agent.pid"_s));
    EXPECT_TRUE(agent.process().readAllStandardError().contains("olvane-agent stopping"));
}

TEST(AgentFloodTest, AWriteCutShortByAKillLeavesNoCopyOfTheCredentialAfterTheNextStart)
{
    const QString leftover = u"/var/lib/olvane/.device.json.tmp-a1B2c3"_s;
    FloodedAgent agent(1024, [&](const QString& root) {
        ASSERT_TRUE(test::writeFile(root + leftover, R"({"token":"olvdev_secret"})"));
    });
    ASSERT_TRUE(agent.started());
    EXPECT_FALSE(QFile::exists(agent.root() + leftover));
}

} // namespace
} // namespace olvane
