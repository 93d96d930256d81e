// The program scripts/run starts: it listens, writes the app's config.plist for itself, keeps its
// ports, and ends with its issuer when it is terminated.
#include "tests/support/TempDir.h"
#include "tools/devplatform/DevUpdateFeed.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

struct Ready
{
    int api = 0;
    int issuer = 0;
};

Ready waitForReady(QProcess& program)
{
    if (!program.waitForStarted(5000)) {
        ADD_FAILURE() << "the program did not start";
        return {};
    }
    QByteArray output;
    for (int i = 0; i < 300 && program.state() == QProcess::Running; ++i) {
        program.waitForReadyRead(100);
        output += program.readAllStandardOutput();
        const QList<QByteArray> words = output.simplified().split(' ');
        if (words.size() >= 3 && words[0] == "ready") {
            return {words[1].toInt(), words[2].toInt()};
        }
    }
    ADD_FAILURE() << "not ready: " << program.readAllStandardError().toStdString();
    return {};
}

bool answers(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    return bool(client.Get("/"));
}

TEST(DevPlatformProgramTest, WritesTheConfigKeepsItsPortsAndEndsWithItsIssuer)
{
    test::TempDir temp;
    const QString config = temp.file(u"config.plist"_s);
    const QString state = temp.file(u"state"_s);
    const QStringList arguments{u"--config-out"_s, config, u"--state"_s, state};

    QProcess program;
    // Whatever fails below, the program does not outlive the test.
    const std::unique_ptr<QProcess, void (*)(QProcess*)> stopping(&program, [](QProcess* p) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    });
    program.start(QStringLiteral(OLVANE_DEVPLATFORM_PROGRAM), arguments);
    const Ready first = waitForReady(program);
    ASSERT_GT(first.api, 0);
    QFile written(config);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray plist = written.readAll();
    EXPECT_TRUE(plist.contains("<key>APIBaseURL</key>\n\t<string>http://127.0.0.1:" +
                               QByteArray::number(first.api) + "</string>"));
    EXPECT_TRUE(plist.contains("<key>Auth0Domain</key>\n\t<string>http://127.0.0.1:" +
                               QByteArray::number(first.issuer) + "</string>"));
    EXPECT_TRUE(plist.contains("<key>Auth0ClientID</key>\n\t<string>desktop</string>"));
    httplib::Client api("127.0.0.1", first.api);
    auto refused = api.Get("/me");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(answers(first.api));
    EXPECT_FALSE(answers(first.issuer)) << "the issuer outlived the program";

    // The next start takes the same ports again, so the app's settings and sign-in still hold.
    program.start(QStringLiteral(OLVANE_DEVPLATFORM_PROGRAM), arguments);
    const Ready second = waitForReady(program);
    EXPECT_EQ(second.api, first.api);
    EXPECT_EQ(second.issuer, first.issuer);
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}

TEST(DevPlatformProgramTest, ARelativeStateFolderIsTakenFromWhereItStarted)
{
    test::TempDir temp;
    QProcess program;
    const std::unique_ptr<QProcess, void (*)(QProcess*)> stopping(&program, [](QProcess* p) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    });
    program.setWorkingDirectory(temp.path());
    program.start(QStringLiteral(OLVANE_DEVPLATFORM_PROGRAM),
                  {u"--config-out"_s, u"config.plist"_s, u"--state"_s, u"state"_s});
    const Ready ready = waitForReady(program);
    ASSERT_GT(ready.issuer, 0);
    // The issuer keeps its keys in the state folder; a path it resolved in its own folder left
    // it without them and it ended at its first request.
    httplib::Client issuer("127.0.0.1", ready.issuer);
    issuer.set_connection_timeout(5);
    auto discovery = issuer.Get("/.well-known/openid-configuration");
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->status, 200);
    EXPECT_TRUE(QFile::exists(temp.file(u"state/ports"_s)));
    EXPECT_TRUE(QFile::exists(temp.file(u"config.plist"_s)));
    EXPECT_EQ(program.state(), QProcess::Running);
}

// The program ends by stopping its servers at once after the ready line when it is terminated
// then: a server whose loop had not run yet ignored the stop and was waited for without end.
TEST(DevPlatformProgramTest, TheUpdateFeedStopsEvenRightAfterItStarted)
{
    test::TempDir temp;
    const QString agent = temp.file(u"olvane-agent"_s);
    const QString unit = temp.file(u"net.olvane.agent.service"_s);
    for (const QString& path : {agent, unit}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stand-in\n");
    }
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Heap parts: a start and stop that never end are left behind rather than freed under
        // the thread still in them.
        auto* feed = new devplatform::DevUpdateFeed;
        auto* ended = new std::promise<bool>;
        std::future<bool> result = ended->get_future();
        const devplatform::DevUpdateFeed::Options options{
            temp.file(u"feed-"_s + QString::number(round)), u"1.0.0"_s, false, agent, unit, {}, {}};
        std::thread startAndStop([feed, ended, options] {
            const bool started = bool(feed->start(options));
            feed->stop();
            ended->set_value(started);
        });
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            startAndStop.detach();
            FAIL() << "the feed's stop did not end";
        }
        startAndStop.join();
        EXPECT_TRUE(result.get()) << "the feed did not start";
        delete ended;
        delete feed;
    }
}

} // namespace
} // namespace olvane
