// Tests of the single running copy: a second real start hands over its link and exits, a peer of
// another user is turned away, junk and oversized messages end the connection.
#include "app/shell/SingleInstance.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Runs a listening SingleInstance inside the test process and reaches it over its local socket,
// once from the whole program and otherwise from a bare QLocalSocket. The fixture gives each test
// a runtime folder of its own through XDG_RUNTIME_DIR and puts the variable back afterwards.
// Outcomes are read from the activated and refused signals and from the client's state, so the
// tests keep the event loop turning while they wait.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // socketPath gives no path for a runtime folder that others may enter, so without mode
        // 0700 the tests that ask it for one would fail.
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    void TearDown() override
    {
        // A variable that was unset and one that was set but empty both end up unset.
        if (saved.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", saved);
        }
    }

    test::TempDir runtime;
    test::TempDir home;
    // Read when the fixture is constructed, which is before SetUp overwrites the variable.
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
};

TEST_F(SingleInstanceTest, ASecondStartOfTheProgramForwardsItsLinkAndExits)
{
    const std::optional<QString> path = SingleInstance::socketPath(u"com.olvane"_s);
    ASSERT_TRUE(path);
    SingleInstance running(*path);
    ASSERT_TRUE(running.listen());
    QSignalSpy activated(&running, &SingleInstance::activated);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The second process must work out the same socket path as the listener above, so it gets the
    // same runtime folder.
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.file(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.file(u"data"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    second.setProcessEnvironment(environment);
    const QString link = u"olvane://join?t=olv_abc"_s;
    second.start(QStringLiteral(OLVANE_APP_PROGRAM), {link});
    ASSERT_TRUE(second.waitForStarted());
    // The link's arrival and the process's end can be seen in either order, so both are awaited.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return !activated.isEmpty() && second.state() == QProcess::NotRunning; },
        std::chrono::seconds(60)))
        << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().value<QList<QUrl>>(), QList<QUrl>{QUrl(link)});
    // The second copy opened no window and wrote nothing of its own.
    EXPECT_FALSE(QFile::exists(home.file(u"config/autostart"_s)));
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsTurnedAway)
{
    const QString path = runtime.file(u"app.sock"_s);
    SingleInstance running(path);
    // Reports a uid one above the test's own, so the refusal can be tried without a second
    // account. It is set before listen(), ahead of any connection.
    running.readPeerUid = [](qintptr) { return std::optional<uid_t>(::getuid() + 1); };
    ASSERT_TRUE(running.listen());
    QSignalSpy activated(&running, &SingleInstance::activated);
    QSignalSpy refused(&running, &SingleInstance::refused);

    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write("olvane://join?t=x\n\n");
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return !refused.isEmpty() && client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(activated.isEmpty());
    EXPECT_FALSE(client.readAll().contains("ok"));
}

TEST_F(SingleInstanceTest, PeerChecksAndRuntimeFolders)
{
    EXPECT_TRUE(SingleInstance::acceptsPeer(::getuid(), ::getuid()));
    // Only an equal uid is accepted: root (0) gets no exception against 1000, and a uid that could
    // not be read is refused too.
    EXPECT_FALSE(SingleInstance::acceptsPeer(0, 1000));
    EXPECT_FALSE(SingleInstance::acceptsPeer(std::nullopt, ::getuid()));
    EXPECT_FALSE(SingleInstance::peerUid(-1));

    EXPECT_EQ(SingleInstance::socketPath(u"com.olvane"_s), runtime.path() + u"/com.olvane.sock"_s);
    // An application id that would lead out of the runtime folder yields no path.
    EXPECT_FALSE(SingleInstance::socketPath(u"../x"_s));
    // This comes after the check that expects a path, because the folder stays open to others for
    // the rest of the test.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    EXPECT_FALSE(SingleInstance::socketPath(u"com.olvane"_s)); // open to others
    qputenv("XDG_RUNTIME_DIR", "relative/dir");
    EXPECT_FALSE(SingleInstance::socketPath(u"com.olvane"_s));
}

TEST_F(SingleInstanceTest, AnEndlessLineEndsTheConnectionWithoutActivating)
{
    const QString path = runtime.file(u"app.sock"_s);
    SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    QSignalSpy activated(&running, &SingleInstance::activated);
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(2000));
    // The line runs 10 bytes past the limit before its first newline, so its length alone has to
    // end the connection.
    client.write(QByteArray(SingleInstance::kMaxLineBytes + 10, 'a') + "\n\n");
    client.flush();
    ASSERT_TRUE(
        test::runEventsUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(activated.isEmpty());
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced)
{
    const QString path = runtime.file(u"app.sock"_s);
    {
        QLocalServer leftover;
        ASSERT_TRUE(leftover.listen(path));
        leftover.close();
    }
    QFile stale(path);
    // Closing the server can remove its socket file. A plain file then takes its place, so that
    // listen() finds the path occupied either way.
    if (!stale.exists()) {
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // a file where the socket was
        stale.close();
    }
    SingleInstance running(path);
    EXPECT_TRUE(running.listen());
}

} // namespace
} // namespace olvane
