// Tests for the logger: rendering, masking, sinks and console lines.
#include "base/log/Logger.h"

#include "base/log/Console.h"
#include "base/log/LogSink.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Text must be marked public or private; numbers and bools are public on their own.
static_assert(!std::is_convertible_v<QString, LogArg>);
// Pointers convert to bool by a standard conversion, so a plain bool constructor in LogArg would
// accept this one and log the text as "true" without any marking.
static_assert(!std::is_convertible_v<const char*, LogArg>);
static_assert(!std::is_convertible_v<QStringView, LogArg>);
static_assert(!std::is_convertible_v<std::string, LogArg>);
// A char is an integral type, so it could slip in as a number although it is text.
static_assert(!std::is_convertible_v<char, LogArg>);
// The same pointer-to-bool conversion would otherwise accept the address of a string.
static_assert(!std::is_convertible_v<const QString*, LogArg>);
// From here on, the types that may be passed without pub() or priv().
static_assert(std::is_convertible_v<int, LogArg>);
static_assert(std::is_convertible_v<unsigned, LogArg>);
static_assert(std::is_convertible_v<qint64, LogArg>);
static_assert(std::is_convertible_v<quint64, LogArg>);
static_assert(std::is_convertible_v<double, LogArg>);
static_assert(std::is_convertible_v<bool, LogArg>);

// The format must be scanned in one pass. Replacing the arguments one after another would search
// text already inserted, so an argument containing "%2" would be expanded again.
TEST(LogRender, SubstitutesPlaceholders)
{
    struct Case
    {
        const char* name;
        QString format;
        // An initializer_list does not own its elements. Here the backing arrays live as long as
        // the cases array, because they are bound during its aggregate initialization.
        std::initializer_list<LogArg> args;
        QString expected;
    };
    // A placeholder takes in all the digits after the percent sign: with one argument, "%10" names
    // a missing tenth argument and stays as written. Numbering starts at 1, so "%0" is ordinary
    // text.
    const Case cases[] = {
        {"in order", u"%1 and %2"_s, {pub("a"), pub("b")}, u"a and b"_s},
        {"reordered and repeated", u"%2 %1 %2"_s, {pub("a"), pub("b")}, u"b a b"_s},
        {"argument text is never substituted again",
         u"%1 %2"_s,
         {pub("%2 %1"), pub("x")},
         u"%2 %1 x"_s},
        {"missing argument stays as written", u"%1 then %3"_s, {pub("a")}, u"a then %3"_s},
        {"%10 is not %1 followed by 0", u"%10 %1"_s, {pub("a")}, u"%10 a"_s},
        {"%10 names the tenth argument",
         u"%10|%1"_s,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, pub("ten")},
         u"ten|1"_s},
        {"percent signs that are not placeholders", u"100% %0 %x %"_s, {}, u"100% %0 %x %"_s},
        {"private argument masked",
         u"user %1 (%2)"_s,
         {priv(u"alice"_s), pub("ok")},
         u"user <private> (ok)"_s},
        {"numbers and bools",
         u"%1 %2 %3 %4 %5"_s,
         {42, qint64(-7), 2.5, true, false},
         u"42 -7 2.5 true false"_s},
        {"whole double keeps its point", u"%1 %2"_s, {3.0, 1e-7}, u"3.0 1e-07"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderLogMessage(c.format, c.args), c.expected);
    }
}

// Sinks are shared by the whole process, so each test installs its own capture and takes it out
// again. One left behind would receive records of later tests and break the check that no sink is
// installed.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { LogSinks::install(m_capture); }
    void TearDown() override { LogSinks::remove(m_capture); }

    // The test keeps its own shared pointer, so it can still read the records whatever happens to
    // the list of installed sinks.
    std::shared_ptr<CaptureLogSink> m_capture = std::make_shared<CaptureLogSink>();
};

// The record stores the rendered text, so a private argument is already masked when a sink
// receives it and no sink can recover the value.
TEST_F(LoggerTest, RecordsCarryLevelOriginAndMaskedMessage)
{
    const Logger logger(u"net.olvane"_s, u"upload"_s);
    logger.debug("d");
    logger.info("size %1", 12);
    logger.notice("n");
    logger.error("failed for %1 at %2", priv(u"alice@example.com"_s), pub(u"/v1/items"_s));
    // Both the format and the argument contain non-ASCII characters, which must be read as UTF-8.
    logger.fault("größe %1", pub("ü"));

    const QList<LogRecord> expected = {
        {u"net.olvane"_s, u"upload"_s, LogPriority::debug, u"d"_s},
        {u"net.olvane"_s, u"upload"_s, LogPriority::info, u"size 12"_s},
        {u"net.olvane"_s, u"upload"_s, LogPriority::notice, u"n"_s},
        {u"net.olvane"_s, u"upload"_s, LogPriority::error, u"failed for <private> at /v1/items"_s},
        {u"net.olvane"_s, u"upload"_s, LogPriority::fault, u"größe ü"_s},
    };
    EXPECT_EQ(m_capture->records(), expected);
    EXPECT_TRUE(m_capture->contains(LogPriority::error, u"failed for <private> at /v1/items"_s));
    // The text exists, but at another level: contains() has to match both.
    EXPECT_FALSE(m_capture->contains(LogPriority::info, u"failed for <private> at /v1/items"_s));
}

// The second constructor argument is the category that messages() filters by; without an argument
// it returns the records of all categories in order.
TEST_F(LoggerTest, CaptureFiltersByCategoryAndClears)
{
    Logger(u"s"_s, u"a"_s).info("one");
    Logger(u"s"_s, u"b"_s).info("two");
    Logger(u"s"_s, u"a"_s).info("three");
    EXPECT_EQ(m_capture->messages(u"a"_s), QStringList({u"one"_s, u"three"_s}));
    EXPECT_EQ(m_capture->messages(), QStringList({u"one"_s, u"two"_s, u"three"_s}));
    m_capture->clear();
    EXPECT_TRUE(m_capture->records().isEmpty());
}

// Removing one sink must end delivery to that sink alone; the other goes on receiving records.
TEST_F(LoggerTest, SinksGetRecordsInOrderUntilRemoved)
{
    auto second = std::make_shared<CaptureLogSink>();
    LogSinks::install(second);
    const Logger logger(u"s"_s, u"c"_s);
    logger.info("both");
    LogSinks::remove(second);
    logger.info("first only");
    EXPECT_EQ(m_capture->messages(), QStringList({u"both"_s, u"first only"_s}));
    EXPECT_EQ(second->messages(), QStringList({u"both"_s}));
}

// Logging from inside write() would hang if a non-recursive lock were held while sinks are called.
// The nested record is also dropped: the capture sees only "outer", and Echo is not called again
// for its own output.
TEST_F(LoggerTest, SinkThatLogsDoesNotDeadlock)
{
    class Echo : public LogSink
    {
    public:
        void write(const LogRecord&) override { Logger(u"s"_s, u"echo"_s).error("nested"); }
    };
    auto echo = std::make_shared<Echo>();
    LogSinks::install(echo);
    Logger(u"s"_s, u"c"_s).info("outer");
    LogSinks::remove(echo);
    EXPECT_EQ(m_capture->messages(), QStringList({u"outer"_s}));
}

// Each thread logs under its own category, so the records can be told apart however the threads
// interleave.
TEST_F(LoggerTest, ConcurrentLoggingLosesNothing)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const Logger logger(u"s"_s, u"thread%1"_s.arg(t));
            for (int i = 0; i < kPerThread; ++i) {
                logger.info("message %1", i);
            }
        });
    }
    // All threads must be finished before the records are counted.
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        const QStringList messages = m_capture->messages(u"thread%1"_s.arg(t));
        ASSERT_EQ(messages.size(), kPerThread);
        // With the count at 250, the last message must be "message 249", which shows that later
        // records did not overtake it.
        EXPECT_EQ(messages.last(), u"message %1"_s.arg(kPerThread - 1));
    }
}

// Converting an argument to LogArg can be costly, so it must not happen when nobody listens.
TEST(LoggerWithoutSinks, DoesNotRenderArguments)
{
    struct Counted
    {
        int* conversions;
        operator LogArg() const
        {
            // Counts through a pointer, because the operator is const and the object may be copied
            // on its way to the logger.
            ++*conversions;
            return pub("x");
        }
    };
    int conversions = 0;
    // A sink left over from another test would make the count below meaningless, so the test stops
    // here.
    ASSERT_FALSE(LogSinks::anyInstalled());
    Logger(u"s"_s, u"c"_s).info("%1", Counted{&conversions});
    EXPECT_EQ(conversions, 0);

    auto capture = std::make_shared<CaptureLogSink>();
    LogSinks::install(capture);
    Logger(u"s"_s, u"c"_s).info("%1", Counted{&conversions});
    LogSinks::remove(capture);
    // The conversion runs exactly once for the delivered record.
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(capture->messages(), QStringList({u"x"_s}));
}

/// Points a standard descriptor at a temporary file while alive.
class RedirectedDescriptor
{
public:
    // Saves a duplicate of the original descriptor first; once dup2 has replaced it, there would
    // be nothing left to restore.
    explicit RedirectedDescriptor(int fd)
        : m_fd(fd)
    {
        EXPECT_TRUE(m_file.open());
        m_saved = ::dup(m_fd);
        ::dup2(m_file.handle(), m_fd);
    }
    // Restores even when a fatal assertion leaves the test early, so later output reaches the real
    // descriptor.
    ~RedirectedDescriptor() { restore(); }

    // Ends the redirection before reading, so what is written after this call is no longer
    // captured.
    QByteArray contents()
    {
        restore();
        // Duplicated descriptors share one file offset, and the writes have moved it to the end of
        // the file.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // May run twice, from contents() and from the destructor; the -1 turns the second run into a
    // no-op.
    void restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    int m_fd;
    int m_saved = -1;
    QTemporaryFile m_file;
};

// Uses the sink directly without installing it. The info record lies below the minimum level and
// must leave no line.
TEST(StderrSink, WritesOneLinePerRecordFromItsMinimumLevel)
{
    auto sink = LogSinks::stderrSink(LogPriority::notice);
    RedirectedDescriptor redirected(STDERR_FILENO);
    sink->write({u"net.olvane"_s, u"agent"_s, LogPriority::info, u"too low"_s});
    // The line break must come out as a backslash and an "n", or the message could pass off its
    // second half as a separate record.
    sink->write({u"net.olvane"_s, u"agent"_s, LogPriority::notice, u"started\nforged line"_s});
    sink->write({u"net.olvane"_s, u"agent"_s, LogPriority::fault, u"gone"_s});
    const QStringList lines = QString::fromUtf8(redirected.contents()).split(u'\n');

    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the final newline
    const QRegularExpression timestamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "_s);
    EXPECT_TRUE(timestamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(u" notice [net.olvane:agent] started\\nforged line"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u" fault [net.olvane:agent] gone"_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST(DefaultSinks, StandardErrorWhereNoJournalListensOrWhenAskedFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray socketPath = QFile::encodeName(dir.filePath(u"journal.socket"_s));
    // A bound datagram socket is enough to play the journal; the test never reads from it.
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case
    {
        const char* name;
        QByteArray socket;
        const char* environment;
        bool onStandardError;
    };
    // Standard error is used when the socket is absent or the environment variable is set; a
    // reachable socket alone keeps it quiet.
    const Case cases[] = {
        {"no journal socket", QFile::encodeName(dir.filePath(u"absent"_s)), nullptr, true},
        {"a journal", socketPath, nullptr, false},
        {"a journal, and a development run", socketPath, "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment) {
            qputenv("OLVANE_LOG_STDERR", c.environment);
        } else {
            qunsetenv("OLVANE_LOG_STDERR");
        }
        // A new redirection for each case, so that output of an earlier case cannot satisfy the
        // check.
        RedirectedDescriptor redirected(STDERR_FILENO);
        LogSinks::installDefault(c.socket.constData());
        Logger(u"net.olvane"_s, u"app"_s).error("%1", pub("started"));
        const QByteArray written = redirected.contents();
        EXPECT_EQ(written.contains("error [net.olvane:app] started"), c.onStandardError)
            << written.toStdString();
    }
    qunsetenv("OLVANE_LOG_STDERR");
    // A later call replaced the earlier defaults: one of each at most was ever in place.
    RedirectedDescriptor redirected(STDERR_FILENO);
    // The temporary QByteArray lives until the end of the full expression, so the pointer stays
    // valid during the call.
    const auto installed =
        LogSinks::installDefault(QFile::encodeName(dir.filePath(u"absent"_s)).constData());
    Logger(u"net.olvane"_s, u"app"_s).error("%1", pub("once"));
    // Had the earlier calls left their sinks in place, the line would appear more than once.
    EXPECT_EQ(redirected.contents().count("once"), 1);
    for (const auto& sink : installed) {
        LogSinks::remove(sink);
    }
    // Removing only the sinks of the last call must leave none, which shows that the earlier ones
    // were replaced and not just added to.
    EXPECT_FALSE(LogSinks::anyInstalled());
    ::close(listener);
}

TEST(Console, WriterCapturesLinesAndEmptyWriterRestoresStdout)
{
    QStringList captured;
    Console::setWriter([&](const QString& text) { captured.append(text); });
    Console::line(u"[PlatformAPIClient] GET /v1/status"_s);
    // The writer refers to a local list, so it must be taken out before the test ends.
    Console::setWriter({});
    EXPECT_EQ(captured, QStringList({u"[PlatformAPIClient] GET /v1/status"_s}));

    // Text still buffered in stdout would otherwise be flushed into the temporary file and spoil
    // the exact comparison.
    std::fflush(stdout);
    RedirectedDescriptor redirected(STDOUT_FILENO);
    Console::line(u"grüße"_s);
    // The literal is split because a hex escape takes in all hex digits that follow: "\x9fe" would
    // be read as a single value.
    EXPECT_EQ(redirected.contents(), QByteArray("gr\xc3\xbc\xc3\x9f"
                                                "e\n"));
    EXPECT_EQ(captured.size(), 1);
}

} // namespace
} // namespace olvane
