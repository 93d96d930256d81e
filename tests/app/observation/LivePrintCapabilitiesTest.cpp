// LivePrintCapabilities against a private cupsd (lpstat and IPP), and its IPP exchange against a
// loopback HTTP server that answers what each case needs.
#include "app/observation/LivePrintCapabilities.h"

#include "app/observation/PrintObserver.h"
#include "app/observation/PrintParsing.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Status = PrinterInfo::Status;

// Blocks for up to five seconds and ignores whether lpstat started or finished in time. A failed
// run therefore gives empty or partial text, which suits a caller that polls for a phrase and
// simply tries again.
QString lpstatOutput(const QStringList& arguments)
{
    QProcess lpstat;
    lpstat.start(u"lpstat"_s, arguments);
    lpstat.waitForFinished(5000);
    return QString::fromUtf8(lpstat.readAllStandardOutput());
}

class LivePrintCupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cupsd.isRunning());
        // The page is 1500 bytes because job sizes are compared in whole KiB: 1500 / 1024 is about
        // 1.46, counted as 2. The file is closed before its name is kept, so lp finds all the
        // bytes on disk.
        QFile file(m_dir.file(u"page.txt"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1500, 'x'));
        file.close();
        m_page = file.fileName();
    }

    // Combines the lpstat of this machine with the port of the private scheduler. The system clock
    // is used because these tests wait for real programs, not for simulated time.
    LivePrintCapabilities capabilities() const
    {
        return LivePrintCapabilities(ToolTable::thisMachine(),
                                     PrintServiceAddress{u"127.0.0.1"_s, m_cupsd.port()},
                                     &Clock::system());
    }

    // Members are destroyed in reverse order, so the folder with the page outlives the scheduler
    // that may still be reading from it.
    test::TempDir m_dir;
    test::PrivateCupsd m_cupsd;
    QString m_page;
};

TEST_F(LivePrintCupsTest, ReadsQueuesStatesReasonsAndJobs)
{
    // The listener takes the place of a printer that does not answer, so the job sent to Busy
    // stays in progress while the test looks at it.
    test::SilentListener sink;
    ASSERT_TRUE(m_cupsd.addPrinter(u"Idle"_s));
    ASSERT_TRUE(m_cupsd.run(u"lpadmin"_s, {u"-d"_s, u"Idle"_s}));
    ASSERT_TRUE(m_cupsd.addPrinter(u"Off"_s));
    // The hold keeps this job pending. As the first job of a fresh scheduler it gets number 1, and
    // the later job for Busy gets 2, since both queues share one numbering.
    ASSERT_TRUE(m_cupsd.run(u"lp"_s, {u"-d"_s, u"Off"_s, u"-H"_s, u"hold"_s, m_page}));
    // The last message set is the one lpstat shows under the disabled queue.
    ASSERT_TRUE(m_cupsd.run(u"cupsreject"_s, {u"-r"_s, u"maintenance"_s, u"Off"_s}));
    // Rejecting makes the queue refuse jobs and disabling makes it stopped. These are separate
    // properties, and the expected entry for Off shows both.
    ASSERT_TRUE(m_cupsd.run(u"cupsdisable"_s, {u"-r"_s, u"Out of paper"_s, u"Off"_s}));
    ASSERT_TRUE(m_cupsd.run(u"lpadmin"_s, {u"-p"_s, u"Busy"_s, u"-E"_s, u"-v"_s,
                                           u"ipp://127.0.0.1:%1/ipp/print"_s.arg(sink.port())}));
    ASSERT_TRUE(m_cupsd.run(u"lp"_s, {u"-d"_s, u"Busy"_s, m_page}));
    // The job reaches the printing state some time after lp returns, so the test polls for it.
    // Reading the queues sooner could find Busy still idle.
    ASSERT_TRUE(test::runEventsUntil([] {
        return lpstatOutput({u"-p"_s, u"Busy"_s}).contains(u"now printing"_s);
    })) << "the job to the silent listener should be printing";

    auto capabilities = this->capabilities();
    const auto printers = test::finish(capabilities.getPrinters({}));
    ASSERT_TRUE(printers && printers->ok());
    const auto& list = printers->value();
    ASSERT_EQ(list.size(), 3) << "queues in the printing and disabled forms are kept";

    // Busy is compared field by field and its reason is left open, while Idle and Off are compared
    // whole, including the reason.
    EXPECT_EQ(list[0].name, u"Busy"_s);
    EXPECT_EQ(list[0].status, Status::printing);
    EXPECT_EQ(list[0].pendingJobs, 1);
    EXPECT_TRUE(list[0].isAccepting);
    EXPECT_FALSE(list[0].isDefault);

    EXPECT_EQ(list[1], (PrinterInfo{u"Idle"_s, Status::idle, true, {}, {}, true, 0, {}}));

    EXPECT_EQ(list[2],
              (PrinterInfo{u"Off"_s, Status::stopped, false, {}, {}, false, 1, u"Out of paper"_s}));

    // A title is the queue name joined to the job number, as in Off-1. The owner is the account
    // that runs the test, so it is copied from the result into the expected value and then checked
    // separately for not being empty.
    const auto jobs = test::finish(capabilities.getQueuedJobs({}));
    ASSERT_TRUE(jobs && jobs->ok());
    ASSERT_EQ(jobs->value().size(), 2);
    EXPECT_EQ(jobs->value()[0], (PrintJob{u"1"_s, u"Off"_s, u"Off-1"_s, jobs->value()[0].owner,
                                          PrintJob::State::pending, 2}))
        << "CUPS counts 1500 bytes as 2 KiB";
    EXPECT_FALSE(jobs->value()[0].owner.isEmpty());
    EXPECT_EQ(jobs->value()[1].title, u"Busy-2"_s);

    // These answers come over IPP, not from lpstat. A queue without a problem and a queue that
    // does not exist give the same empty list, so a caller cannot tell them apart by this method.
    const auto offReasons = test::finish(capabilities.fetchStateReasons(u"Off"_s, {}));
    EXPECT_TRUE(offReasons->contains(u"paused"_s)) << offReasons->join(u","_s).toStdString();
    EXPECT_EQ(test::finish(capabilities.fetchStateReasons(u"Idle"_s, {})), QStringList());
    EXPECT_EQ(test::finish(capabilities.fetchStateReasons(u"Missing"_s, {})), QStringList());
}

TEST_F(LivePrintCupsTest, UsesIppReasonsWhenLpstatGivesNone)
{
    ASSERT_TRUE(m_cupsd.addPrinter(u"Office"_s));
    // lpstat calls the queue "holding new jobs", a state of no known kind; IPP names the reason.
    ASSERT_TRUE(m_cupsd.run(u"cupsdisable"_s, {u"--hold"_s, u"Office"_s}));
    auto capabilities = this->capabilities();
    const auto printers = test::finish(capabilities.getPrinters({}));
    ASSERT_TRUE(printers && printers->ok());
    ASSERT_EQ(printers->value().size(), 1);
    // The IPP keyword fills in both what lpstat left open: the queue counts as stopped and the
    // keyword becomes its reason. In the test above, the text from lpstat won over the IPP keyword
    // for the disabled queue.
    EXPECT_EQ(printers->value()[0].status, Status::stopped);
    EXPECT_EQ(printers->value()[0].reason, u"hold-new-jobs"_s);
}

// Reads until the stream ends, so the writing side has to be finished or the task does not
// complete. The shared pointer is taken by value and so keeps the stream alive while the coroutine
// is suspended.
QCoro::Task<QList<InvestigationEvent>> readAllEvents(std::shared_ptr<EventStream> stream)
{
    QList<InvestigationEvent> out;
    for (;;) {
        auto event = co_await stream->next();
        if (!event) {
            co_return out;
        }
        out.append(*event);
    }
}

TEST_F(LivePrintCupsTest, TheObserverDescribesTheScheduler)
{
    ASSERT_TRUE(m_cupsd.addPrinter(u"Front"_s));
    ASSERT_TRUE(m_cupsd.run(u"lp"_s, {u"-d"_s, u"Front"_s, u"-H"_s, u"hold"_s, m_page}));
    ASSERT_TRUE(m_cupsd.run(u"cupsdisable"_s, {u"-r"_s, u"Out of paper"_s, u"Front"_s}));
    // The emitter gets a copy of the continuation and the test keeps its own, which it uses after
    // the snapshot to end the same stream.
    auto [stream, continuation] = EventStream::make();
    auto events = std::make_shared<EventStream>(std::move(stream));
    auto emitter = std::make_shared<EventEmitter>(continuation);
    auto observer =
        std::make_shared<PrintObserver>(std::make_shared<LivePrintCapabilities>(capabilities()));
    const auto result = test::finish(observer->snapshot(emitter, {}));
    ASSERT_TRUE(result && result->ok());
    continuation.finish();
    const auto all = test::finish(readAllEvents(events));
    ASSERT_TRUE(all);
    // One event sums up the scheduler, one describes the stopped queue and one the held job. They
    // come in that order, and the checks below index into it.
    ASSERT_EQ(all->size(), 3);
    EXPECT_EQ((*all)[0].summary,
              u"1 printer(s) configured, 1 job(s) in queue, 1 stopped/offline"_s);
    EXPECT_EQ((*all)[0].severity, EventSeverity::error);
    EXPECT_EQ((*all)[1].summary, u"Front: stopped — 1 job(s) queued — reason: Out of paper"_s);
    // The owner depends on the account that runs the test, so the expected text takes it from the
    // metadata of the event itself.
    EXPECT_EQ((*all)[2].summary, u"Job 1 on Front: \"Front-1\" (owner: "_s +
                                     *(*all)[2].metadata.value(u"owner"_s).stringValue() + u')');
}

TEST(LivePrintCapabilitiesTest, AMissingToolGivesEmptyLists)
{
    ToolTable tools;
    // The path cannot be started. Such a failure is reported as a successful reading with nothing
    // in it, not as an error, for printers and jobs alike.
    tools.lpstat = u"/nonexistent/lpstat"_s;
    LivePrintCapabilities capabilities(tools, PrintServiceAddress{u"127.0.0.1"_s, 1},
                                       &Clock::system());
    const auto printers = test::finish(capabilities.getPrinters({}));
    ASSERT_TRUE(printers && printers->ok());
    EXPECT_TRUE(printers->value().isEmpty());
    const auto jobs = test::finish(capabilities.getQueuedJobs({}));
    ASSERT_TRUE(jobs && jobs->ok());
    EXPECT_TRUE(jobs->value().isEmpty());
}

TEST(LivePrintCapabilitiesTest, OutputThatIsNotUtf8CountsAsEmpty)
{
    struct Case
    {
        const char* name;
        // The doubled backslash leaves the escape for the shell's printf to turn into a byte.
        // "\\377" becomes 0xFF, which UTF-8 does not use, and "\\342\\202" becomes the first two
        // bytes of a three-byte sequence whose third byte is missing.
        const char* queue; // printf escapes
        qsizetype jobs;
    };
    const Case cases[] = {
        {"a well-formed name", "Office", 1},
        {"a byte that starts nothing", "Offic\\377e", 0},
        {"a sequence cut short", "Office\\342\\202", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString script = dir.file(u"lpstat"_s);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Builds a small lpstat that prints one job line. For the first case that is "Office-42
        // alice 2048 today", which parses to one job. The other two lines have the same shape, so
        // it is the bad bytes alone that bring the count to 0.
        file.write("#!/bin/sh\nprintf '" + QByteArray(c.queue) + "-42 alice 2048 today\\n'\n");
        file.close();
        // The script is started as a program, so its owner needs the execute permission, which a
        // newly written file lacks.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        ToolTable tools;
        tools.lpstat = script;
        LivePrintCapabilities capabilities(tools, PrintServiceAddress{u"127.0.0.1"_s, 1},
                                           &Clock::system());
        const auto jobs = test::finish(capabilities.getQueuedJobs({}));
        ASSERT_TRUE(jobs && jobs->ok());
        ASSERT_EQ(jobs->value().size(), c.jobs);
        for (const PrintJob& job : jobs->value()) {
            // U+FFFD is what a lenient decoder puts in place of bad bytes. Finding it in a queue
            // name would mean that damaged output had been decoded and kept.
            EXPECT_FALSE(job.printer.contains(QChar(0xFFFD)));
        }
    }
}

/// A loopback HTTP server that keeps the last request and answers with `status` and `body`, or
/// not at all.
class FakeIppServer
{
public:
    FakeIppServer()
    {
        // Port 0 lets the system choose a free port, which port() then reports. The connections
        // belong to the server object and go away with it.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    // The tests set status, body and silent between requests, and onData reads them when a request
    // is complete, so one server can serve several cases in turn.
    int status = 200;
    QByteArray body;
    bool silent = false;
    QByteArray requestHead;
    QByteArray requestBody;
    // Counts complete requests, including those left without an answer, so a test can tell that a
    // request arrived even when the server stays silent.
    int requests = 0;

private:
    // A request can arrive in several pieces, so data gathers in the buffer and the method returns
    // until the head and the whole body are there. All connections share the one buffer, which
    // works as long as requests come one after another.
    void onData(QTcpSocket* socket)
    {
        m_buffer += socket->readAll();
        const auto headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        const auto head = m_buffer.left(headEnd);
        qsizetype length = 0;
        for (const auto& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // "content-length:" is 15 characters long. From "Content-Length: 120\r" this
                // leaves " 120\r", and trimming removes the space and the carriage return to give
                // 120. Without the header the length stays 0 and the body counts as empty.
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // The 4 stands for the blank line that ends the head. With a head of 200 bytes and a
        // length of 120, the request is complete at 324 bytes.
        if (m_buffer.size() < headEnd + 4 + length) {
            return;
        }
        requestHead = head;
        requestBody = m_buffer.mid(headEnd + 4, length);
        // Emptying the buffer here makes the next request start clean; otherwise its head would be
        // searched for behind the old one.
        m_buffer.clear();
        ++requests;
        if (silent) {
            return;
        }
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Type: application/ipp\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // The socket closes after the pending bytes are written, so the answer is not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_buffer;
};

// Builds an IPP answer that holds the keywords as values of one attribute. The first value carries
// the attribute name, and each further one has an empty name, which in IPP marks it as another
// value of the same attribute.
QByteArray reasonsAnswer(const QList<QByteArray>& keywords)
{
    // The length is given explicitly because the text contains zero bytes, and without it the
    // array would end at the first of them.
    QByteArray out("\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9);
    bool first = true;
    for (const auto& keyword : keywords) {
        const QByteArray name = first ? "printer-state-reasons" : "";
        first = false;
        out += char(0x44);
        // Lengths take two bytes, the high one first. The name "printer-state-reasons" has 21
        // characters, so it is written as 0 and 21.
        out += char(name.size() >> 8);
        out += char(name.size() & 0xFF);
        out += name;
        out += char(keyword.size() >> 8);
        out += char(keyword.size() & 0xFF);
        out += keyword;
    }
    return out + '\x03';
}

TEST(LivePrintIppTest, SendsTheRequestToTheEncodedQueueAndReadsTheAnswer)
{
    FakeIppServer server;
    server.body = reasonsAnswer({"media-low-report", "media-empty-error", "none"});
    LivePrintCapabilities capabilities(
        ToolTable(), PrintServiceAddress{u"127.0.0.1"_s, server.port()}, &Clock::system());
    // The name has characters that would split or redirect a path if sent as they are. Encoded,
    // the slash becomes %2F, the question mark %3F and the hash %23, so the whole name stays one
    // segment below /printers/.
    const auto queue = u"Front Desk/../admin?x#y"_s;
    const auto reasons = test::finish(capabilities.fetchStateReasons(queue, {}));
    // Three keywords are sent and two come back: "none" means that there is no reason and is
    // dropped.
    EXPECT_EQ(reasons, (QStringList{u"media-low-report"_s, u"media-empty-error"_s}));
    EXPECT_TRUE(server.requestHead.startsWith(
        "POST /printers/Front%20Desk%2F..%2Fadmin%3Fx%23y HTTP/1.1\r\n"))
        << server.requestHead.toStdString();
    EXPECT_TRUE(server.requestHead.toLower().contains("content-type: application/ipp"));
    // Inside the request body the queue address is built from the plain name and has no port,
    // unlike the encoded path in the request line.
    EXPECT_EQ(server.requestBody,
              *Ipp::getPrinterStateReasonsRequest(u"ipp://127.0.0.1/printers/"_s + queue));

    struct Case
    {
        const char* name;
        int status;
        QByteArray body;
    };
    // The two status cases carry a valid answer, so the status alone must lead to the empty list.
    // The short body stops one byte before the 9 with which a full answer begins. The large one
    // adds as many zero bytes as the cap allows to an answer of 42 bytes, so it exceeds the cap by
    // 42.
    const Case failures[] = {
        {"not found", 404, reasonsAnswer({"paused"})},
        {"server error", 500, reasonsAnswer({"paused"})},
        {"short body", 200, QByteArray("\x02\x00\x00\x00\x00\x00\x00\x01", 8)},
        {"too large", 200, reasonsAnswer({"paused"}) + QByteArray(LivePrintLimits::kIppBodyCap, 0)},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        server.status = c.status;
        server.body = c.body;
        EXPECT_EQ(test::finish(capabilities.fetchStateReasons(u"Office"_s, {})), QStringList());
    }
}

TEST(LivePrintIppTest, GivesNothingForUnsafeAddressesSilenceAndCancellation)
{
    FakeIppServer server;
    server.body = reasonsAnswer({"paused"});
    for (const auto& host : {u"printer.example.com"_s, u"10.0.0.1"_s}) {
        LivePrintCapabilities remote(ToolTable(), PrintServiceAddress{host, server.port()},
                                     &Clock::system());
        EXPECT_EQ(test::finish(remote.fetchStateReasons(u"Office"_s, {})), QStringList());
    }
    LivePrintCapabilities local(ToolTable(), PrintServiceAddress{u"127.0.0.1"_s, server.port()},
                                &Clock::system());
    // Percent encoding leaves dots as they are, so "." and ".." would keep their meaning as path
    // steps. They are turned away before a request is sent, as the count of 0 below shows.
    for (const auto& name : {u""_s, u"."_s, u".."_s}) {
        EXPECT_EQ(test::finish(local.fetchStateReasons(name, {})), QStringList());
    }
    EXPECT_EQ(server.requests, 0);

    CancellationSource cancelled;
    cancelled.cancel();
    // The server would answer "paused" to this call, so the empty list can only come from the
    // cancelled token.
    EXPECT_EQ(test::finish(local.fetchStateReasons(u"Office"_s, cancelled.token())), QStringList());

    server.silent = true;
    test::FakeClock clock;
    LivePrintCapabilities waiting(ToolTable(), PrintServiceAddress{u"127.0.0.1"_s, server.port()},
                                  &clock);
    auto running = test::start(waiting.fetchStateReasons(u"Office"_s, {}));
    // Time is moved only once the request has arrived, so the call is surely under way. The count
    // can be compared with 1 because the calls before it sent nothing.
    ASSERT_TRUE(test::runEventsUntil([&] { return server.requests == 1; }));
    // The limit is 5000 ms of the fake clock. At 4999 ms the call must still be waiting, and the
    // 50 ms of real time give a wrongly early end the chance to show. One more millisecond ends it
    // with an empty list.
    clock.advance(std::chrono::milliseconds(4999));
    test::settleEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(running.done());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(test::finish(running), QStringList());
}

} // namespace
} // namespace olvane
