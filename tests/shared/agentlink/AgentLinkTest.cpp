// Tests of the agent socket end to end: the real server and the app's connection on a temporary
// socket.
#include "shared/agentlink/AgentLinkConnection.h"
#include "shared/agentlink/FrameMemory.h"
#include "shared/agentlink/SocketFrames.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SocketFlood.h"
#include "tests/support/TestAgent.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::runEventsUntil;
using test::TestAgent;

/// What one call received: each handler counted, so a double answer shows.
struct Outcome
{
    int replies = 0;
    int errors = 0;
    QList<QCborValue> values;
    QString error;
    // True from the first answer of either kind. A second answer would come later, so tests that
    // demand exact counts run the events a little longer after this turns true.
    bool done() const { return replies + errors > 0; }
};

// Sends one operation and hands back the record its two handlers fill in. The arguments are moved
// into the connection, and the result is filled only while the event loop runs, so callers wait on
// done().
std::shared_ptr<Outcome> call(AgentLinkConnection& connection, AgentOperation operation,
                              QList<QCborValue> arguments = {})
{
    // Shared by the caller and both handlers: an answer that comes after the test has let go of
    // its copy still writes into live memory.
    auto outcome = std::make_shared<Outcome>();
    connection.send(
        operation, std::move(arguments),
        [outcome](QList<QCborValue> values) {
            ++outcome->replies;
            outcome->values = std::move(values);
        },
        [outcome](QString reason) {
            ++outcome->errors;
            outcome->error = std::move(reason);
        });
    return outcome;
}

// The policy that accepts the test's own server. The first uid is the one the agent must run as,
// the second the one that must own the socket's folder; here both are the account running the
// test.
AgentPeerPolicy asThisUser()
{
    return AgentPeerPolicy{static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
}

TEST(AgentLinkTest, CallsGetTheirRepliesAndTheAgentSeesThePeer)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
    // Builds its text from both arguments, so the caller can tell from the reply that the string
    // and the integer crossed the socket unchanged.
    agent.dispatcher.handlers[AgentOperation::searchAppLogs] = [](const AgentCall& c) {
        c.replier.reply(
            {QCborValue(nullptr), QCborValue(c.request.arguments[0].toString() + u" for "_s +
                                             QString::number(c.request.arguments[1].toInteger()))});
    };
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    auto status = call(connection, AgentOperation::getStatus);
    // 1 << 40 is 1099511627776, which does not fit in 32 bits: an integer cut short on either way
    // would show in the text compared below.
    auto search = call(connection, AgentOperation::searchAppLogs,
                       {QCborValue(u"Mail"_s), QCborValue(qint64(1) << 40)});
    ASSERT_TRUE(runEventsUntil([&] { return status->done() && search->done(); }));
    EXPECT_EQ(status->replies, 1);
    EXPECT_EQ(status->values, QList<QCborValue>{QCborValue(QByteArray("{}"))});
    EXPECT_EQ(search->values[1].toString(), u"Mail for 1099511627776"_s);
    // The peer is noted per call, not per connection: two calls over one connection give two
    // entries.
    ASSERT_EQ(agent.dispatcher.peers.size(), 2u);
    EXPECT_EQ(agent.dispatcher.peers[0].uid, ::getuid());
    EXPECT_EQ(agent.dispatcher.peers[0].pid, ::getpid());
    ASSERT_TRUE(connection.peer().has_value());
    EXPECT_EQ(connection.peer()->pid, ::getpid()) << "the server runs in this process";
}

// Leaves three calls unanswered at the agent, closes the server under them, and then answers one
// of them anyway. The counters show whether a call was failed twice, or failed and answered.
TEST(AgentLinkTest, EveryPendingCallGetsItsErrorOnceWhenThePeerCloses)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    int invalidated = 0;
    QObject::connect(&connection, &AgentLinkConnection::invalidated, [&] { ++invalidated; });
    std::vector<std::shared_ptr<Outcome>> calls;
    // None of these operations has a scripted answer or a handler here, so the dispatcher keeps
    // the calls in `held` until the test answers them.
    for (AgentOperation op : {AgentOperation::getStatus, AgentOperation::checkInNow,
                              AgentOperation::getManagementSurvey}) {
        calls.push_back(call(connection, op));
    }
    ASSERT_TRUE(runEventsUntil([&] { return agent.dispatcher.held.size() == 3; }));
    // A reply the agent writes after the peer is gone must not reach anyone twice.
    std::vector<AgentCall> held = std::move(agent.dispatcher.held);
    // The calls were moved into a local first, so that their repliers outlive the connections that
    // close() ends.
    agent.server.close();
    ASSERT_TRUE(runEventsUntil([&] { return !connection.isValid(); }));
    held.front().replier.reply({QCborValue(QByteArray("{}"))});
    held.clear();
    // That something does not happen cannot be waited for, so the events run for a while to give a
    // wrong second answer the time to show up.
    test::settleEvents();
    for (const auto& outcome : calls) {
        EXPECT_EQ(outcome->errors, 1);
        EXPECT_EQ(outcome->replies, 0);
    }
    EXPECT_EQ(invalidated, 1);
    // Later calls fail too, after `send` returns.
    auto late = call(connection, AgentOperation::getStatus);
    // Still open right after the call, although the connection is known to be dead: a caller may
    // rely on its handlers not running inside `send`.
    EXPECT_FALSE(late->done());
    ASSERT_TRUE(runEventsUntil([&] { return late->done(); }));
    EXPECT_EQ(late->errors, 1);
}

// Three ways a call can go wrong without the connection being at fault: the agent lets it go
// unanswered, the reply has the wrong type for the operation, or the arguments do not fit the
// operation. Each must give one error and leave the connection usable.
TEST(AgentLinkTest, AnUnansweredCallFailsInsteadOfHanging)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    // Neither answers the call nor keeps a copy of it for later.
    agent.dispatcher.handlers[AgentOperation::checkInNow] = [](const AgentCall&) {};
    agent.dispatcher.handlers[AgentOperation::clearDeviceCredential] = [](const AgentCall& c) {
        c.replier.reply({QCborValue(u"not a bool"_s)});
    };
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    auto dropped = call(connection, AgentOperation::checkInNow);
    auto misfit = call(connection, AgentOperation::clearDeviceCredential);
    // The argument does not fit this operation, and the client finds that out by itself: the
    // dispatcher's count for it stays at 0.
    auto wrong = call(connection, AgentOperation::recheckControl, {QCborValue(true)});
    ASSERT_TRUE(runEventsUntil([&] { return dropped->done() && misfit->done() && wrong->done(); }));
    EXPECT_EQ(dropped->errors, 1);
    EXPECT_EQ(misfit->errors, 1);
    EXPECT_EQ(wrong->errors, 1);
    EXPECT_EQ(agent.dispatcher.count(AgentOperation::recheckControl), 0) << "never sent";
    EXPECT_TRUE(connection.isValid()) << "a failed call leaves the connection up";
}

// Each case departs in one point from what the client accepts, which is policy {me, me} and folder
// mode 0755, so a refusal can have no other cause.
TEST(AgentLinkTest, AgentOfAnotherUserOrUnsafeFolderIsRefusedBeforeAnythingIsSent)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
    const quint32 me = ::getuid();
    struct Case
    {
        const char* name;
        AgentPeerPolicy policy;
        mode_t folderMode;
    };
    const Case cases[] = {
        {"agent runs as another user", {me + 1000, me}, 0755},
        {"folder of another owner", {me, me + 1000}, 0755},
        {"folder others may write", {me, me}, 0777},
        {"folder its group may write", {me, me}, 0775},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(QFile::encodeName(agent.folder()).constData(), c.folderMode);
        // Made after the mode is set, since the folder's state at the time of connecting is what
        // decides.
        AgentLinkConnection connection(agent.socketPath(), c.policy);
        // A call that carries a secret, because that is what must not reach an agent that fails
        // the checks. Had it been sent, it would be among the dispatcher's requests below.
        auto outcome = call(connection, AgentOperation::adoptDeviceCredential,
                            {QCborValue(u"dev"_s), QCborValue(u"secret"_s)});
        ASSERT_TRUE(runEventsUntil([&] { return outcome->done(); }));
        EXPECT_EQ(outcome->errors, 1);
        EXPECT_FALSE(connection.isValid());
    }
    // Lets anything that was wrongly written reach the dispatcher before its list is found empty.
    test::settleEvents();
    EXPECT_TRUE(agent.dispatcher.requests.empty()) << "the credential never left the app";
}

// The folder exists but nothing was ever bound at the path. The call must end in an error, not
// wait for an agent to turn up.
TEST(AgentLinkTest, MissingAgentFailsEveryCall)
{
    test::TempDir root;
    AgentLinkConnection connection(root.file(u"agent.sock"_s), asThisUser());
    auto outcome = call(connection, AgentOperation::getStatus);
    ASSERT_TRUE(runEventsUntil([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->errors, 1);
    EXPECT_FALSE(connection.isValid());
}

/// A raw peer on the server's socket, writing whatever the test wants.
class RawPeer
{
public:
    explicit RawPeer(const QString& path)
    {
        // Blocking here is fine although the server shares this thread: the kernel completes the
        // connection from the listening queue before the server has accepted it.
        m_socket.connectToServer(path);
        m_socket.waitForConnected(5000);
    }
    void write(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        // Hands the bytes to the kernel now, without waiting for this side's event loop to do it.
        m_socket.flush();
    }
    // Waits for the server to hang up. The event loop has to run, as the server does its work
    // there, and the short waitForReadyRead lets this socket notice the close. False if the
    // connection is still up when the waiting time is over.
    bool closedByServer()
    {
        return runEventsUntil([&] {
            m_socket.waitForReadyRead(1);
            return m_socket.state() == QLocalSocket::UnconnectedState;
        });
    }
    QByteArray readAll() { return m_socket.readAll(); }
    QLocalSocket m_socket;
};

// The length prefix of a frame: four bytes, most significant first, so 6 becomes 00 00 00 06. It
// is made apart from any body so that tests can announce a length that does not match what they
// send.
QByteArray frameHeader(quint32 length)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(length, out.data());
    return out;
}

// Separates two kinds of bad input. Bytes that cannot be read as a call end the connection, as
// there is no id to answer to; a well-formed call with an unknown operation gets an error under
// its own id and costs the peer nothing.
TEST(AgentLinkTest, ServerDropsPeersThatBreakTheFraming)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    QStringList reasons;
    QObject::connect(&agent.server, &AgentLinkServer::connectionEnded,
                     [&](const QString& r) { reasons.append(r); });
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // The first case sends 1 MiB of a frame that claims one byte more than the cap, so the refusal
    // rests on the header. The second has a correct length, 6, and fails only when its body is
    // decoded.
    const Case cases[] = {
        {"a frame over the cap", frameHeader(kMaxAgentFrameBytes + 1) + QByteArray(1 << 20, 'x')},
        {"garbage without a call id", frameHeader(6) + QByteArray("\xff\x00\x01zz!", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(agent.socketPath());
        peer.write(c.bytes);
        EXPECT_TRUE(peer.closedByServer());
    }
    // The cases run one after the other, so reasons[0] belongs to the frame over the cap.
    ASSERT_TRUE(runEventsUntil([&] { return reasons.size() == 2; }));
    EXPECT_TRUE(reasons[0].contains(u"refused"_s)) << reasons[0].toStdString();

    // A readable call the agent does not know is answered with an error; the peer stays.
    RawPeer peer(agent.socketPath());
    // Put together by hand, because encodeRequest takes an AgentOperation and this name is not one
    // of them.
    QCborMap unknown;
    unknown.insert(u"id"_s, 5);
    unknown.insert(u"op"_s, u"formatDiskWithReply:"_s);
    unknown.insert(u"args"_s, QCborArray());
    const QByteArray body = unknown.toCborValue().toCbor();
    peer.write(frameHeader(static_cast<quint32>(body.size())) + body);
    QByteArray answer;
    ASSERT_TRUE(runEventsUntil([&] {
        peer.m_socket.waitForReadyRead(1);
        answer += peer.readAll();
        // More than four bytes means that something of the body has come as well; the answer is
        // short enough to arrive in one piece. The four bytes of the length are skipped before
        // decoding.
        return answer.size() > 4;
    }));
    Result<AgentResponse> response = decodeResponse(answer.mid(4));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->id, 5);
    EXPECT_TRUE(response->error.has_value());
    EXPECT_EQ(peer.m_socket.state(), QLocalSocket::ConnectedState);
    // Neither the garbage nor the unknown operation got as far as the dispatcher.
    EXPECT_TRUE(agent.dispatcher.requests.empty());
}

// Puts a bare QLocalServer in the agent's place, which can write any bytes it likes, and checks
// that the client turns broken replies into one error per pending call and never into a reply.
TEST(AgentLinkTest, ClientDropsAnAgentThatBreaksTheFraming)
{
    test::TempDir root;
    QDir().mkpath(root.file(u"run"_s));
    ::chmod(QFile::encodeName(root.file(u"run"_s)).constData(), 0755);
    // The folder above gets mode 0755 so that it passes the client's folder check. Otherwise the
    // calls would fail before connecting and the cases would prove nothing about framing.
    const QString path = root.file(u"run/agent.sock"_s);
    QLocalServer fake;
    ASSERT_TRUE(fake.listen(path));
    struct Case
    {
        const char* name;
        QByteArray reply;
    };
    // chopped(3) keeps the header but drops the last three bytes, so the frame ends short of its
    // announced length. The id 99 belongs to neither of the two calls made below, though that
    // frame itself is well formed.
    const Case cases[] = {
        {"a reply over the cap", frameHeader(kMaxAgentFrameBytes + 1) + QByteArray(1 << 20, 'x')},
        {"a truncated reply, then close",
         encodeResponse({1, {QCborValue(QByteArray("{}"))}, std::nullopt}).chopped(3)},
        {"garbage", frameHeader(4) + QByteArray("\xff\xff\xff\xff", 4)},
        {"a reply to no call", encodeResponse({99, {QCborValue(true)}, std::nullopt})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentLinkConnection connection(path, asThisUser());
        auto first = call(connection, AgentOperation::getStatus);
        // A second pending call, so that the failure is seen to reach the calls the bad reply was
        // not about.
        auto second = call(connection, AgentOperation::checkInNow);
        ASSERT_TRUE(runEventsUntil([&] { return fake.hasPendingConnections(); }));
        QLocalSocket* peer = fake.nextPendingConnection();
        peer->write(c.reply);
        peer->flush();
        // Closes once the written bytes are out. Every case therefore ends with a close, and what
        // is checked is that the bad bytes before it were not delivered and that the close did not
        // fail a call a second time.
        peer->disconnectFromServer();
        ASSERT_TRUE(runEventsUntil([&] { return first->done() && second->done(); }));
        test::settleEvents();
        EXPECT_EQ(first->errors, 1);
        EXPECT_EQ(second->errors, 1);
        EXPECT_EQ(first->replies + second->replies, 0);
        // Freed here, at the end of its case, instead of staying with the fake server as its child
        // until the test ends.
        delete peer;
    }
}

TEST(AgentLinkTest, ServerListensOnlyInAFolderOfItsOwn)
{
    test::TempDir root;
    test::ScriptedDispatcher dispatcher;
    AgentLinkServer server(&dispatcher);
    EXPECT_FALSE(server.listen(u"relative/agent.sock"_s).ok());
    const QString shared = root.file(u"shared"_s);
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    // The sticky bit, as on /tmp, does not make up for a folder that anyone may write to.
    EXPECT_FALSE(server.listen(shared + u"/agent.sock"_s).ok());
    // The refusal comes before anything is bound, so no socket file is left behind.
    EXPECT_FALSE(QFile::exists(shared + u"/agent.sock"_s));
    // A missing folder is made for it, closed to others.
    const QString made = root.file(u"run/olvane"_s);
    // Both levels, run and run/olvane, are absent at this point.
    ASSERT_TRUE(server.listen(made + u"/agent.sock"_s).ok());
    EXPECT_EQ(QFile::permissions(made) & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
}

// Watches the folder through inotify while the server starts. The socket must arrive under its
// final name by a rename, after it has begun to listen, and must never be created under that name.
TEST(AgentLinkTest, TheSocketsPathAppearsOnlyOnceItAcceptsCallers)
{
    // A client finding the path bound but not yet listening would be refused.
    test::TempDir root;
    const QString folder = root.file(u"run/olvane"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString path = folder + u"/agent.sock"_s;
    // A stale socket of an earlier run is replaced the same way.
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "over a stale socket" : "fresh");
        // The second pass also depends on the first one's server having removed its socket when it
        // was destroyed, since bind fails on a path that exists.
        if (stale) {
            // Left as a crashed agent leaves it: the file stays, nobody listens.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // The address was zeroed above, so the copied path is followed by a zero byte.
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        }
        // Set up after the stale socket was made and before listen(), so the creation of the stale
        // file is not among the events. Non-blocking, so that a server that caused no event fails
        // the checks instead of hanging the read.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(folder).constData(),
                                      IN_CREATE | IN_MOVED_TO),
                  0);
        test::ScriptedDispatcher dispatcher;
        AgentLinkServer server(&dispatcher);
        ASSERT_TRUE(server.listen(path).ok());
        QList<std::pair<QString, quint32>> events;
        // Aligned for inotify_event, because the records are read in place through a cast pointer.
        alignas(inotify_event) char buffer[4096];
        const ssize_t size = ::read(watch, buffer, sizeof(buffer));
        // Records vary in length: a fixed head followed by `len` bytes of name with padding, so
        // each step is the sum of the two. After a failed read `size` is -1, the loop does not
        // run, and the count of 1 below fails.
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            events.append({QString::fromLocal8Bit(event->name), event->mask});
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
        ::close(watch);
        const std::pair<QString, quint32> placed{u"agent.sock"_s, IN_MOVED_TO};
        EXPECT_EQ(events.count(placed), 1);
        // A creation under some other, temporary name is allowed; under this name it would mean
        // that clients could find the socket too early.
        EXPECT_EQ(events.count({u"agent.sock"_s, IN_CREATE}), 0);
        // The complete list of what is left in the folder: the lock file and the socket, and no
        // temporary name. QDir::System is needed for the socket to be listed.
        EXPECT_EQ(QDir(folder).entryList(QDir::System | QDir::Files),
                  QStringList({u"agent.pid"_s, u"agent.sock"_s}));
        // Shows that the renamed socket really takes callers, in the second pass in place of the
        // stale one.
        AgentLinkConnection connection(path, asThisUser());
        dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
        auto status = call(connection, AgentOperation::getStatus);
        ASSERT_TRUE(runEventsUntil([&] { return status->done(); }));
        EXPECT_EQ(status->replies, 1);
    }
}

// Each call is answered twice from a thread of its own. The answers have to be carried over to the
// thread of the connection, and the second one of each call must be dropped.
TEST(AgentLinkTest, RepliesFromAnotherThreadReachTheCaller)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    std::vector<std::thread> workers;
    agent.dispatcher.handlers[AgentOperation::checkInNow] = [&](const AgentCall& c) {
        // A copy, because the call is only lent to the handler while the thread may answer after
        // it has returned. The thread captures its own copy in turn.
        AgentReplier replier = c.replier;
        workers.emplace_back([replier] {
            replier.reply({QCborValue(true)});
            replier.reply({QCborValue(false)});
        });
    };
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    std::vector<std::shared_ptr<Outcome>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(call(connection, AgentOperation::checkInNow));
    }
    ASSERT_TRUE(runEventsUntil([&] {
        return std::all_of(calls.begin(), calls.end(), [](const auto& o) { return o->done(); });
    }));
    // A call counts as done after its first answer, when its thread may not have given the second
    // one yet. Joining first and then running the events makes sure that a second answer had its
    // chance to arrive before the counts are checked.
    for (std::thread& worker : workers) {
        worker.join();
    }
    test::settleEvents();
    for (const auto& outcome : calls) {
        EXPECT_EQ(outcome->replies, 1);
        EXPECT_EQ(outcome->values, QList<QCborValue>{QCborValue(true)}) << "the first answer wins";
    }
    EXPECT_TRUE(connection.isValid());
}

TEST(AgentLinkTest, LargeRepliesArriveWholeAndInOrderWithTheRepliesAroundThem)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    QByteArray logs(6 * 1024 * 1024, Qt::Uninitialized);
    // A repeating alphabet instead of one byte value, so that lost, doubled or shifted bytes make
    // the comparison fail.
    for (qsizetype i = 0; i < logs.size(); ++i) {
        logs[i] = static_cast<char>('a' + i % 26);
    }
    agent.dispatcher.answer(AgentOperation::collectRecipeLogs,
                            {QCborValue(logs), QCborValue(nullptr)});
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    // Sent together, so that the replies follow each other closely in the kernel: a large body
    // read there in place must end exactly where the next frame starts.
    std::vector<std::shared_ptr<Outcome>> outcomes;
    // Queues six calls, a large reply and a small one in turn: even places in `outcomes` hold
    // logs, odd ones a status. The checks below rely on this.
    for (int i = 0; i < 3; ++i) {
        outcomes.push_back(
            call(connection, AgentOperation::collectRecipeLogs, {QCborValue(u"mail"_s)}));
        outcomes.push_back(call(connection, AgentOperation::getStatus));
    }
    ASSERT_TRUE(runEventsUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done(); });
    }));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(outcomes[i]->replies, 1) << outcomes[i]->error.toStdString();
        if (i % 2 == 0) {
            EXPECT_EQ(outcomes[i]->values[0].toByteArray(), logs);
        } else {
            EXPECT_EQ(outcomes[i]->values[0].toByteArray(), QByteArray("{}"));
        }
    }
    EXPECT_TRUE(connection.isValid());
}

/// A socket pair whose first end writes through a QLocalSocket; the second is read by hand.
struct WrittenPair
{
    // The writer takes over ends[0] and closes it. ends[1] stays with this struct, which is why
    // the destructor closes that one alone.
    int ends[2] = {-1, -1};
    QLocalSocket writer;

    WrittenPair()
    {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends);
        writer.setSocketDescriptor(ends[0]);
    }
    ~WrittenPair() { ::close(ends[1]); }

    /// Reads until `size` bytes came, running the events that let the writer go on.
    QByteArray receive(qsizetype size) const
    {
        QByteArray received;
        runEventsUntil([&] {
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            // The pair is non-blocking: with nothing to read this returns at once, and the event
            // loop can go on moving the writer's remaining bytes into the kernel. Errors count as
            // nothing read yet.
            const ssize_t n = ::recv(ends[1], chunk.data(), size_t(chunk.size()), 0);
            if (n > 0) {
                received.append(chunk.first(n));
            }
            return received.size() >= size;
        });
        return received;
    }
};

// The size as the kernel reports it, which on Linux is twice what was set. -1 if it cannot be
// read.
int sendBufferOf(int fd)
{
    int size = 0;
    socklen_t length = sizeof(size);
    return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 ? size : -1;
}

QByteArray patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The values step by 7 and repeat after 256 bytes. The seed shifts them, so two frames of
        // equal size differ everywhere: seed 1 starts 1, 8, 15 and seed 2 starts 2, 9, 16.
        bytes[i] = static_cast<char>(i * 7 + seed);
    }
    return bytes;
}

/// What the kernel grants this account for `asked` bytes: twice the size, root past the cap.
qint64 grantedSendBuffer(qint64 asked)
{
    QFile capFile(u"/proc/sys/net/core/wmem_max"_s);
    const qint64 systemCap =
        capFile.open(QIODevice::ReadOnly) ? capFile.readAll().trimmed().toLongLong() : 0;
    // With a cap of 212992, asking for 3 MiB gets an ordinary account 425984 bytes and root
    // 6291456. If the cap cannot be read it counts as 0, so an ordinary account is expected to get
    // nothing and the checks that need room do not apply.
    return 2 * (::geteuid() == 0 ? asked : std::min(asked, systemCap));
}

// Writes one frame per case into a fresh socket pair, compares the kernel's send buffer before and
// after, and then reads the frame back. How much is expected depends on what the running account
// may ask for.
TEST(AgentLinkTest, OnlyALargeFrameRaisesTheKernelsRoomForItAndEveryFrameArrivesWhole)
{
    const struct
    {
        const char* name;
        qsizetype bytes;
        bool raises;
    } frames[] = {
        {"a status reply", 500, false},
        {"a frame the size of the socket's read buffer", kSocketReadBuffer, false},
        {"a 6 MB reply", 6 * 1024 * 1024, true},
        {"a reply over the most asked for", kMostSocketSendBuffer + 1024 * 1024, true},
    };
    // The second case sits right on the limit: a frame of exactly kSocketReadBuffer bytes must not
    // raise anything yet.
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        // A new pair for each frame, since a raised buffer would otherwise carry over to the next
        // case.
        WrittenPair pair;
        const int before = sendBufferOf(pair.ends[0]);
        const QByteArray frame = patterned(f.bytes, 1);
        // Writes the bytes as they are, with no length added, so the receiving end can be compared
        // with `frame` directly.
        writeFrame(&pair.writer, frame);
        // The request itself is limited: for the last case it stays at kMostSocketSendBuffer
        // although the frame is 1 MiB larger.
        const qint64 granted = grantedSendBuffer(std::min<qint64>(f.bytes, kMostSocketSendBuffer));
        if (!f.raises) {
            EXPECT_EQ(sendBufferOf(pair.ends[0]), before);
        } else {
            // The starting size is part of the bound because an account with a low cap may be
            // granted less than the socket already has, and the buffer must not shrink then.
            EXPECT_GE(sendBufferOf(pair.ends[0]), std::max<qint64>(before, granted));
            EXPECT_LE(sendBufferOf(pair.ends[0]), 2 * kMostSocketSendBuffer);
            // The kernel charges its own bookkeeping against the buffer, so the frame is expected
            // to fit at once only with a quarter to spare: 6 MiB needs 7.5 MiB. With less, the
            // rest goes out while receive() runs the events.
            if (granted >= f.bytes + f.bytes / 4) {
                EXPECT_EQ(pair.writer.bytesToWrite(), 0) << "the kernel took it at once";
            }
        }
        EXPECT_EQ(pair.receive(frame.size()), frame);
    }
}

// Sends two large frames to a peer that reads nothing. The first may fill a raised buffer; for the
// second the buffer must be back at its first size, so that most of the frame stays in the writer,
// where it is counted.
TEST(AgentLinkTest, APeerThatLeavesALargeFrameUnreadGetsNoMoreRoomInTheKernel)
{
    const qsizetype size = 3 * 1024 * 1024;
    // The test needs the first frame to fit into the kernel whole: 3 MiB and a quarter, 3932160
    // bytes. Without that grant its starting point cannot be reached.
    if (grantedSendBuffer(size) < size + size / 4) {
        GTEST_SKIP() << "this account may not raise the send buffer enough";
    }
    WrittenPair pair;
    const int before = sendBufferOf(pair.ends[0]);
    const QByteArray first = patterned(size, 1);
    const QByteArray second = patterned(size, 2);
    writeFrame(&pair.writer, first);
    // The starting point: the first frame is wholly in the kernel and still unread.
    ASSERT_EQ(pair.writer.bytesToWrite(), 0);
    writeFrame(&pair.writer, second);
    EXPECT_EQ(sendBufferOf(pair.ends[0]), before);
    // At most `before` bytes of the second frame can have found room in the kernel, so more than
    // the difference must still be waiting in the writer.
    EXPECT_GT(pair.writer.bytesToWrite(), size - before)
        << "the second frame waits where the server's limits see it";
    EXPECT_EQ(pair.receive(2 * size), first + second);
    // Read up: the next large frame has the room again.
    writeFrame(&pair.writer, first);
    EXPECT_GE(sendBufferOf(pair.ends[0]), grantedSendBuffer(size));
    EXPECT_EQ(pair.receive(size), first);
}

/// What the heap was told, in order.
std::vector<std::string> heapCalls;

TEST(FrameMemoryTest, PagesAreKeptWhileAnyConnectionGetsLargeFramesAndHandedBackOnceAllSettle)
{
    using std::chrono::milliseconds;
    const FramePagesWhileBusy::Heap watched{[] { heapCalls.push_back("keep"); },
                                            [] { heapCalls.push_back("hand back"); }};
    heapCalls.clear();
    {
        // With a quiet time of 20 ms: `first` stops keeping by itself once keep() has not been
        // called for that long.
        FramePagesWhileBusy first(milliseconds(20), watched);
        first.keep();
        first.keep();
        EXPECT_TRUE(first.keeping());
        {
            FramePagesWhileBusy second(milliseconds(20), watched);
            // `second` goes away at the end of this block while `first` is still busy, so its end
            // must not hand the pages back.
            second.keep();
        }
        // Three calls of keep() gave two entries: the heap is not told again on each large frame.
        EXPECT_EQ(heapCalls, (std::vector<std::string>{"keep", "keep"}))
            << "nothing is handed back while another connection is busy";
        ASSERT_TRUE(runEventsUntil([&] { return !first.keeping(); }));
        EXPECT_EQ(heapCalls, (std::vector<std::string>{"keep", "keep", "hand back"}));
        // Starts a new burst that is cut off by the end of the block, before the quiet time has
        // passed.
        first.keep();
    }
    // The five are keep, keep, hand back, keep, hand back; the last one comes from the destructor.
    EXPECT_EQ(heapCalls.size(), 5u);
    EXPECT_EQ(heapCalls.back(), "hand back") << "a connection going away settles its burst";

    // A process that keeps its freed pages for good (the agent) is left as it is.
    heapCalls.clear();
    // Holds for the whole process from here on, so it has to follow the checks above: called
    // earlier, keep() would have told the heap nothing.
    keepFreedPagesForLargeFrames();
    FramePagesWhileBusy agentSide(milliseconds(20), watched);
    agentSide.keep();
    EXPECT_FALSE(agentSide.keeping());
    EXPECT_TRUE(heapCalls.empty());
}

/// The test agent's root made reachable by other accounts, and a payload file they can read.
QString payloadFor(TestAgent& agent, const QByteArray& bytes)
{
    ::chmod(QFile::encodeName(agent.root()).constData(), 0755);
    const QString path = agent.root() + u"/payload"_s;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    // Closed before the path is handed out, so that buffered bytes are in the file when another
    // process reads it.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    return path;
}

// Two accounts try ten connections each against limits of 4 per account and 6 in all. The first
// gets 4, its own limit; the second gets 2, which is what the total leaves, although its own limit
// would allow 4.
TEST(AgentLinkTest, ConnectionsAreCappedPerAccountAndInAllWithOneLogLinePerAccount)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.connectionsPerUser = 4;
    limits.connections = 6;
    limits.reservedConnections = 0;
    agent.server.setLimits(limits);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
    payloadFor(agent, {});
    // In place before the floods start, so that the first refusal is caught too.
    test::LogCapture log;

    test::SocketFlood nobody(agent.socketPath(), {65534, 10, {}, false});
    ASSERT_TRUE(nobody.ready());
    ASSERT_TRUE(runEventsUntil([&] { return agent.server.connectionCount() == 4; }));
    test::SocketFlood another(agent.socketPath(), {65533, 10, {}, false});
    ASSERT_TRUE(another.ready());
    ASSERT_TRUE(runEventsUntil([&] { return agent.server.connectionCount() == 6; }));
    // Leaves time for a connection beyond the limits to be let in by mistake, or for an accepted
    // one to be dropped, before the floods are asked.
    test::settleEvents(std::chrono::milliseconds(200));
    // The pair is the number of connections still open and the bytes received on them. No calls
    // were sent, so the second number is 0.
    EXPECT_EQ(nobody.held(), std::optional(std::pair<int, qint64>(4, 0)));
    EXPECT_EQ(another.held(), std::optional(std::pair<int, qint64>(2, 0)));

    // Root is never refused, and the socket still serves.
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    // Made while the six places are taken.
    auto status = call(connection, AgentOperation::getStatus);
    ASSERT_TRUE(runEventsUntil([&] { return status->done(); }));
    EXPECT_EQ(status->replies, 1);

    int nobodyLines = 0;
    int anotherLines = 0;
    for (const QString& message : log.messages()) {
        nobodyLines += message.startsWith(u"connection of uid 65534 refused"_s) ? 1 : 0;
        anotherLines += message.startsWith(u"connection of uid 65533 refused"_s) ? 1 : 0;
    }
    // Six refusals for this account and eight for the other must each give a single line, so a
    // flood of connections does not become a flood of log lines.
    EXPECT_EQ(nobodyLines, 1) << log.messages().join(u'\n').toStdString();
    EXPECT_EQ(anotherLines, 1);
}

// Of 8 places 3 are reserved, which leaves 5 to strangers: the first takes 4, its own limit, and
// the second the 1 that remains. The privileged account then gets 3, the distance from 5 to 8, not
// the 4 its own limit would allow.
TEST(AgentLinkTest, StrangersHoldingAllTheyMayLeaveRoomForPrivilegedAccounts)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.connectionsPerUser = 4;
    limits.connections = 8;
    limits.reservedConnections = 3;
    agent.server.setLimits(limits);
    constexpr quint32 kConsole = 65532;
    // Decides by uid who may use the reserved places. Set before the first flood connects.
    agent.server.setPrivileged([](quint32 uid) { return uid == kConsole; });
    payloadFor(agent, {});

    // Two strangers share the five unreserved places...
    test::SocketFlood nobody(agent.socketPath(), {65534, 10, {}, false});
    ASSERT_TRUE(nobody.ready());
    ASSERT_TRUE(runEventsUntil([&] { return agent.server.connectionCount() == 4; }));
    test::SocketFlood stranger(agent.socketPath(), {65533, 10, {}, false});
    ASSERT_TRUE(stranger.ready());
    ASSERT_TRUE(runEventsUntil([&] { return agent.server.connectionCount() == 5; }));
    // ...and the privileged account still gets the reserved ones, up to the total.
    test::SocketFlood console(agent.socketPath(), {kConsole, 10, {}, false});
    ASSERT_TRUE(console.ready());
    ASSERT_TRUE(runEventsUntil([&] { return agent.server.connectionCount() == 8; }));
    test::settleEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(nobody.held(), std::optional(std::pair<int, qint64>(4, 0)));
    EXPECT_EQ(stranger.held(), std::optional(std::pair<int, qint64>(1, 0)));
    EXPECT_EQ(console.held(), std::optional(std::pair<int, qint64>(3, 0)));
}

// Three connections side by side for three times the idle limit: one that sends nothing, one with
// an unanswered call, and one that keeps calling. Only the first may be ended.
TEST(AgentLinkTest, AConnectionOnWhichNothingMovesIsEndedUnlessItAwaitsAReply)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.idleLimit = std::chrono::milliseconds(300);
    agent.server.setLimits(limits);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
    QStringList reasons;
    QObject::connect(&agent.server, &AgentLinkServer::connectionEnded,
                     [&](const QString& r) { reasons.append(r); });

    RawPeer silent(agent.socketPath());
    RawPeer waiting(agent.socketPath());
    // No answer is scripted for this operation, so the call stays in the dispatcher's `held` and
    // the connection goes on waiting for it.
    waiting.write(encodeRequest({1, AgentOperation::checkInNow, {}}));
    RawPeer busy(agent.socketPath());
    const auto start = std::chrono::steady_clock::now();
    for (qint64 id = 1; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900);
         ++id) {
        busy.write(encodeRequest({id, AgentOperation::getStatus, {}}));
        // One call about every 100 ms against a limit of 300 ms keeps the connection well away
        // from being idle.
        test::settleEvents(std::chrono::milliseconds(100));
        busy.readAll();
    }
    EXPECT_EQ(silent.m_socket.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(waiting.m_socket.state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(busy.m_socket.state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(reasons, QStringList{u"the connection was idle"_s});
    // `waiting` and `busy` are left.
    EXPECT_EQ(agent.server.connectionCount(), 2);

    // Once answered, the waiting one is idle too.
    ASSERT_EQ(agent.dispatcher.held.size(), 1u);
    // The pending call was what kept this connection open. With the reply out, nothing exempts it
    // any longer and the 300 ms apply.
    agent.dispatcher.held.front().replier.reply({QCborValue(true)});
    EXPECT_TRUE(waiting.closedByServer());
}

// Three bounds on calls that are not complete: the announced size, the time a frame may take, and
// the unfinished bytes of the connections together. Each block uses peers of its own.
TEST(AgentLinkTest, UnfinishedCallsAreBoundedInSizeTimeAndTotal)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.frameDeadline = std::chrono::milliseconds(300);
    limits.bufferedBytes = 96 * 1024;
    agent.server.setLimits(limits);

    // A call larger than any call is refused at its header, though replies may be larger.
    {
        RawPeer peer(agent.socketPath());
        // Only 1 KiB of the body is sent, so a close here shows that the server judged by the
        // header and did not wait for the rest.
        peer.write(frameHeader(kMaxAgentRequestBytes + 1) + QByteArray(1024, 'x'));
        EXPECT_TRUE(peer.closedByServer());
    }
    // A frame left unfinished ends its connection once its time is up; a whole call sent in
    // pieces within the time is served.
    {
        RawPeer stalled(agent.socketPath());
        stalled.write(frameHeader(1000) + QByteArray(10, 'x'));
        RawPeer slow(agent.socketPath());
        const QByteArray frame = encodeRequest({1, AgentOperation::getStatus, {}});
        // Three bytes cut even the four-byte length in two. The rest follows after about 100 ms,
        // inside the 300 ms allowed.
        slow.write(frame.first(3));
        test::settleEvents(std::chrono::milliseconds(100));
        slow.write(frame.sliced(3));
        EXPECT_TRUE(stalled.closedByServer());
        EXPECT_EQ(slow.m_socket.state(), QLocalSocket::ConnectedState);
        // The one request is the call that came in pieces; the stalled frame never became one.
        EXPECT_EQ(agent.dispatcher.requests.size(), 1u);
    }
    // Unfinished bytes across connections: the one holding the most is ended.
    {
        // Raised so that the deadline cannot be what ends a connection in this block. The new
        // limits are set on the server while it runs.
        limits.frameDeadline = std::chrono::seconds(10);
        agent.server.setLimits(limits);
        RawPeer small(agent.socketPath());
        // 40 KiB here and 60 KiB below make 100 KiB, over the 96 KiB allowed together, though
        // neither is over it alone. Both frames announce 512 KiB and so stay unfinished.
        small.write(frameHeader(512 * 1024) + QByteArray(40 * 1024, 'a'));
        // Lets the server take in these bytes first, so that the total is exceeded when the larger
        // peer's bytes come.
        test::settleEvents(std::chrono::milliseconds(100));
        RawPeer large(agent.socketPath());
        large.write(frameHeader(512 * 1024) + QByteArray(60 * 1024, 'b'));
        EXPECT_TRUE(large.closedByServer());
        EXPECT_EQ(small.m_socket.state(), QLocalSocket::ConnectedState);
    }
}

// Sends 2000 calls with replies of 8 KiB each, first from a peer that never reads and then from
// one that does. The server must stop taking calls from the first once 64 KiB of replies, about
// eight, wait unsent.
TEST(AgentLinkTest, ACallerThatDoesNotReadItsRepliesIsNotRead)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.unsentReplyBytes = 64 * 1024;
    agent.server.setLimits(limits);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray(8192, 's'))});
    QByteArray calls;
    constexpr int kCalls = 2000;
    for (int i = 1; i <= kCalls; ++i) {
        calls += encodeRequest({i, AgentOperation::getStatus, {}});
    }
    const QString payload = payloadFor(agent, calls);

    test::SocketFlood deaf(agent.socketPath(), {std::nullopt, 1, payload, false});
    ASSERT_TRUE(deaf.ready());
    // Served until the replies it does not read fill the buffers; then nothing more.
    EXPECT_TRUE(runEventsUntil([&] { return !agent.dispatcher.requests.empty(); }));
    // Time enough to serve far more calls than the bound below if the server did not hold back.
    test::settleEvents(std::chrono::milliseconds(500));
    // What the kernel's buffers take, plus what waits here: far fewer than were sent.
    const std::size_t served = agent.dispatcher.requests.size();
    EXPECT_GT(served, 0u);
    // 200 replies are about 1.6 MB out of 16 MB: room for what the kernel's buffers swallow on top
    // of the 64 KiB, and still far from the 2000 calls sent.
    EXPECT_LT(served, 200u);

    // Held calls are bounded too: a peer cannot open more than its share at once.
    test::SocketFlood reader(agent.socketPath(), {std::nullopt, 1, payload, true});
    ASSERT_TRUE(reader.ready());
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto held = reader.held();
            // The bodies alone come to 16384000 bytes; headers and encoding add to that, hence at
            // least.
            return held && held->second >= qint64(kCalls) * 8192;
        },
        std::chrono::seconds(30)));
}

/// This process's open descriptors, and its resident memory in KiB.
std::pair<int, qint64> processHolds()
{
    // QDir::System has to be among the filters, because sockets appear here as links that lead to
    // no real file and would be left out. Opening the folder may add a descriptor of its own, but
    // it does so in each measurement alike.
    const int descriptors =
        int(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    QFile status(u"/proc/self/status"_s);
    qint64 resident = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                // Takes the number out of a line such as "VmRSS:   123456 kB". The value stays -1
                // if the file cannot be opened or has no such line.
                resident = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
    }
    return {descriptors, resident};
}

TEST(AgentLinkTest, ACallerThatStopsReadingItsRepliesIsEndedOnceNothingMovesForTheIdleLimit)
{
    // Its unread replies stop the reading of its calls, which then wait unread for good: that
    // must not hold its place in the shared room.
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.unsentReplyBytes = 64 * 1024;
    // Far shorter than the 30 seconds allowed for the wait below, so a connection that is never
    // ended fails the test instead of passing late.
    limits.idleLimit = std::chrono::seconds(2);
    agent.server.setLimits(limits);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray(8192, 's'))});
    QStringList reasons;
    QObject::connect(&agent.server, &AgentLinkServer::connectionEnded,
                     [&](const QString& r) { reasons.append(r); });
    QByteArray calls;
    // More than the agent takes in before it stops reading: the rest waits in the kernel.
    constexpr int kCalls = 200000;
    for (int i = 1; i <= kCalls; ++i) {
        calls += encodeRequest({i, AgentOperation::getStatus, {}});
    }
    const QString payload = payloadFor(agent, calls);
    const auto before = processHolds();

    // Measured from its first call on: its writing may block for longer than the limit.
    test::SocketFlood deaf(agent.socketPath(), {std::nullopt, 1, payload, false});
    ASSERT_TRUE(runEventsUntil([&] { return !agent.dispatcher.requests.empty(); }));
    const auto start = std::chrono::steady_clock::now();
    // Taken while the peer is still connected, so its descriptor is in this count and must be gone
    // from the later one.
    const auto stalled = processHolds();
    ASSERT_TRUE(runEventsUntil([&] { return agent.server.connectionCount() == 0; },
                               std::chrono::seconds(30)));
    const auto endedAfter = std::chrono::steady_clock::now() - start;
    test::settleEvents(std::chrono::milliseconds(100));
    const auto after = processHolds();
    // Printed for whoever runs the test. Of these figures the memory is not checked, since it
    // depends on the allocator and on the tests that ran before.
    std::printf("figure: stalled reader: %zu of %d calls served; descriptors %d before, %d while "
                "stalled, %d after; resident memory %lld KiB before, %lld while stalled, %lld "
                "after; ended after %lld ms\n",
                agent.dispatcher.requests.size(), kCalls, before.first, stalled.first, after.first,
                static_cast<long long>(before.second), static_cast<long long>(stalled.second),
                static_cast<long long>(after.second),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(endedAfter).count()));
    EXPECT_LT(agent.dispatcher.requests.size(), std::size_t(kCalls)) << "it was stalled";
    // Half the limit, not the whole, because the clock starts when this test notices the first
    // call and not when the last byte moved.
    EXPECT_GE(endedAfter, limits.idleLimit / 2);
    EXPECT_EQ(reasons, QStringList{u"the connection was idle"_s});
    EXPECT_LT(after.first, stalled.first) << "its descriptor is closed";
}

// Twelve calls on one connection that allows five in flight reach the dispatcher in turns, for
// example 5, 5 and 2, each turn let in by the answers to the one before.
TEST(AgentLinkTest, CallsAwaitingRepliesAreCappedPerConnection)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    AgentLinkLimits limits;
    limits.callsInFlight = 5;
    agent.server.setLimits(limits);
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 12; ++i) {
        outcomes.push_back(call(connection, AgentOperation::checkInNow));
    }
    ASSERT_TRUE(runEventsUntil([&] { return agent.dispatcher.held.size() == 5; }));
    // Gives a sixth call the time to slip through before the count is checked again.
    test::settleEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(agent.dispatcher.held.size(), 5u);
    // Answering lets the rest in, never more than five at a time.
    while (!agent.dispatcher.held.empty()) {
        EXPECT_LE(agent.dispatcher.held.size(), 5u);
        std::vector<AgentCall> held = std::move(agent.dispatcher.held);
        // Moving leaves the vector in a state that is not specified, so it is emptied explicitly.
        // Calls let in by the replies below then gather here and not in the list being walked.
        agent.dispatcher.held.clear();
        for (const AgentCall& c : held) {
            c.replier.reply({QCborValue(true)});
        }
        runEventsUntil([&] {
            // The second condition ends the wait after the last turn, when the twelve calls have
            // all arrived and no new one will be held.
            return !agent.dispatcher.held.empty() || agent.dispatcher.requests.size() == 12;
        });
    }
    ASSERT_TRUE(runEventsUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [](const auto& o) { return o->done(); });
    }));
    for (const auto& o : outcomes) {
        EXPECT_EQ(o->replies, 1);
    }
}

// Two servers in one process compete for one path. The lock beside the socket decides: the second
// is turned away while the first serves, and can listen with the same object once the first has
// closed.
TEST(AgentLinkTest, ASecondServerCannotTakeTheSocketAndClosingRemovesIt)
{
    TestAgent agent;
    ASSERT_TRUE(agent.ok);
    agent.dispatcher.answer(AgentOperation::getStatus, {QCborValue(QByteArray("{}"))});
    test::ScriptedDispatcher other;
    AgentLinkServer second(&other);
    const Result<void> refused = second.listen(agent.socketPath());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, u"locked"_s);
    // The message names the process that holds the lock, which here is the test itself.
    EXPECT_TRUE(refused.error().message.contains(QString::number(::getpid())))
        << refused.error().message.toStdString();

    // The first still serves, on the same socket.
    AgentLinkConnection connection(agent.socketPath(), asThisUser());
    auto status = call(connection, AgentOperation::getStatus);
    ASSERT_TRUE(runEventsUntil([&] { return status->done(); }));
    EXPECT_EQ(status->replies, 1);
    // The call went to the first server; the refused one had not taken over the path.
    EXPECT_TRUE(other.requests.empty());

    const QString pidFile = AgentLinkServer::lockPath(agent.socketPath());
    EXPECT_TRUE(QFile::exists(pidFile));
    // Closing has to remove both the socket and the lock file, or the next listen() would meet
    // what is left of this one.
    agent.server.close();
    EXPECT_FALSE(QFile::exists(agent.socketPath()));
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_TRUE(second.listen(agent.socketPath()).ok());
    EXPECT_TRUE(QFile::exists(agent.socketPath()));
}

} // namespace
} // namespace olvane
