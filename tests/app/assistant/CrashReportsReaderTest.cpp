// Tests of the crash-report reader on a crash folder written by the test.
#include "app/assistant/CrashReportsReader.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

const QDateTime kNow = QDateTime::fromString(u"2026-12-16T12:00:00Z"_s, Qt::ISODate);

/// A JSON crash report of `app` that crashed in a plug-in; `bugType` as the header gives it.
QByteArray crashLog(
    const std::string& app, const Json& bugType = "309",
    const std::string& pluginPath = "/Users/me/Library/Plugins/Spam.bundle/Contents/MacOS/Spam")
{
    const Json header = {{"app_name", app}, {"app_version", "16.8"}, {"bug_type", bugType}};
    const Json body = {
        {"procName", app},
        {"procPath", "/Applications/" + app + ".app/Contents/MacOS/" + app},
        {"faultingThread", 0},
        {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
        {"usedImages",
         {{{"path", "/Applications/" + app + ".app/Contents/MacOS/" + app}, {"name", app}},
          {{"path", "/usr/lib/system/libsystem_kernel.dylib"}},
          {{"path", pluginPath}, {"CFBundleIdentifier", "com.example.spam"}}}},
        {"threads",
         {{{"frames",
            {{{"imageIndex", 1}, {"imageOffset", 1}, {"symbol", "__pthread_kill"}},
             {{"imageIndex", 2}, {"imageOffset", 2}, {"symbol", "scan"}},
             {{"imageIndex", 0}, {"imageOffset", 3}, {"symbol", "main"}}}}}}}};
    return QByteArray::fromStdString(header.dump() + "\n" + body.dump(2));
}

class CrashReportsReaderTest : public ::testing::Test
{
protected:
    /// Writes a report modified `age` before kNow.
    void write(const QString& name, const QByteArray& content, std::chrono::seconds age)
    {
        QFile file(m_dir.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        setAge(m_dir.file(name), age);
    }

    static void setAge(const QString& path, std::chrono::seconds age)
    {
        const auto when = kNow.toSecsSinceEpoch() - age.count();
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
            0);
    }

    QString summary(std::optional<QString> app, int hours = CrashReportsReader::maxHours) const
    {
        return CrashReportsReader::summary(app, hours, kNow, m_dir.path());
    }

    test::TempDir m_dir;
};

using namespace std::chrono_literals;

TEST_F(CrashReportsReaderTest, AgesCountWholeMinutes)
{
    struct Case
    {
        std::chrono::seconds age;
        const char* text;
    };
    const Case cases[] = {{-5min, "0 minutes ago"},     {59min + 59s, "59 minutes ago"},
                          {60min, "1 hours ago"},       {61min, "1 hours ago"},
                          {2879min, "47 hours ago"},    {2880min, "2 days ago"},
                          {10 * 1440min, "10 days ago"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CrashReportsReader::ageText(kNow.addSecs(-c.age.count()), kNow),
                  QString::fromUtf8(c.text));
    }
}

TEST_F(CrashReportsReaderTest, WindowIsLimitedToOneHourUpToAWeek)
{
    write(u"Word-2026-12-16-110100.crash"_s, "x", 59min);
    write(u"Word-2026-12-16-105900.crash"_s, "x", 61min);
    write(u"Word-2026-12-09-130000.crash"_s, "x", 167h);
    write(u"Word-2026-12-09-110000.crash"_s, "x", 169h);
    struct Case
    {
        int hours;
        const char* text;
    };
    const Case cases[] = {
        {0, "App crashes in the last 1 hours:\nWord: 1"},
        {-4, "App crashes in the last 1 hours:\nWord: 1"},
        {2, "App crashes in the last 2 hours:\nWord: 2"},
        {500, "App crashes in the last 168 hours:\nWord: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(summary(std::nullopt, c.hours), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(summary(u"Excel"_s, 0), u"No crashes of Excel in the last 1 hours."_s);
}

TEST_F(CrashReportsReaderTest, CountsOnlyVisibleRegularCrashLogsOfTheFolderItself)
{
    write(u"Good-2026-12-16-100000.ips"_s, crashLog("Good"), 2h);
    write(u"Plain-2026-12-16-100000.crash"_s, "any text", 2h);
    write(u"Upper-2026-12-16-100000.IPS"_s, crashLog("Upper"), 2h);
    write(u"Capital-2026-12-16-100000.Crash"_s, "any text", 2h);
    write(u"Other-2026-12-16-100000.ips"_s, crashLog("Other", "288"), 2h);
    write(u"Number-2026-12-16-100000.ips"_s, crashLog("Number", 309), 2h);
    write(u"Broken-2026-12-16-100000.ips"_s, "{\"bug_type\": \"309\"", 2h);
    write(u"Empty-2026-12-16-100000.ips"_s, "", 2h);
    write(u".Hidden-2026-12-16-100000.crash"_s, "any text", 2h);
    write(u"NoStamp.crash"_s, "any text", 2h);
    write(u"-2026-12-16-100000.crash"_s, "any text", 2h);
    // A header line longer than what is read is no crash log.
    write(u"Long-2026-12-16-100000.ips"_s,
          "{\"bug_type\": \"309\", \"pad\": \"" + QByteArray(3000, 'p') + "\"}\n{}", 2h);
    // A FIFO would block a plain open; a link would lead out of the folder.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(m_dir.file(u"Fifo-2026-12-16-100000.ips"_s)).constData(), 0600),
        0);
    test::TempDir elsewhere;
    QFile target(elsewhere.file(u"Linked-2026-12-16-100000.ips"_s));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(crashLog("Linked"));
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), m_dir.file(u"Linked-2026-12-16-100000.ips"_s)));
    setAge(m_dir.file(u"Linked-2026-12-16-100000.ips"_s), 2h);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"Nested-2026-12-16-100000.crash"_s));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"sub"_s));
    write(u"sub/Deep-2026-12-16-100000.crash"_s, "any text", 2h);

    EXPECT_EQ(summary(std::nullopt), u"App crashes in the last 168 hours:\nGood: 1\nPlain: 1"_s);
    // Asked directly, the header test neither blocks on the FIFO nor follows the link.
    EXPECT_FALSE(CrashReportsReader::isCrashLog(m_dir.file(u"Fifo-2026-12-16-100000.ips"_s)));
    EXPECT_FALSE(CrashReportsReader::isCrashLog(m_dir.file(u"Linked-2026-12-16-100000.ips"_s)));
    EXPECT_TRUE(CrashReportsReader::isCrashLog(target.fileName()));
    EXPECT_EQ(summary(u"  -- "_s), summary(std::nullopt));
    EXPECT_EQ(summary(std::nullopt), summary(u""_s));
}

TEST_F(CrashReportsReaderTest, ListsTheEightAppsThatCrashedMostThenByName)
{
    const QStringList apps = {u"Zed"_s, u"Alpha"_s, u"Beta"_s, u"Gamma"_s, u"Delta"_s,
                              u"Eps"_s, u"Eta"_s,   u"Iota"_s, u"Kappa"_s};
    for (qsizetype i = 0; i < apps.size(); ++i) {
        write(apps[i] + u"-2026-12-16-100000.crash"_s, "x", 2h);
    }
    write(u"Zed-2026-12-16-090000.crash"_s, "x", 3h);
    EXPECT_EQ(summary(std::nullopt), u"App crashes in the last 168 hours:\nZed: 2\nAlpha: 1\n"
                                     u"Beta: 1\nDelta: 1\nEps: 1\nEta: 1\nGamma: 1\nIota: 1"_s);
    EXPECT_EQ(summary(std::nullopt, 1), u"No app crashes in the last 1 hours."_s);
}

TEST_F(CrashReportsReaderTest, OneAppTakesDetailsFromTheNewestReportThatParses)
{
    // The newest cannot be parsed, the second can; the word "word" matches "Microsoft Word".
    write(u"Microsoft Word-2026-12-16-115000.crash"_s, "not a report", 10min);
    write(u"Microsoft Word-2026-12-16-110000.ips"_s, crashLog("Microsoft Word"), 1h);
    write(u"Microsoft Word-2026-12-15-110000.ips"_s, crashLog("Microsoft Word"), 25h);
    write(u"Wordle-2026-12-16-115500.crash"_s, "x", 5min);

    const QString text = summary(u"WORD"_s);
    EXPECT_TRUE(text.startsWith(u"Microsoft Word crashed 3 times in the last 168 hours. "
                                u"Newest: 10 minutes ago.\nVersion: 16.8\n"
                                u"Exception: EXC_BAD_ACCESS (SIGSEGV)\nCrashed in: Spam"_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"\nTop frames: "_s)) << text.toStdString();
    // The suspect is the only third-party image, so it is not listed twice.
    EXPECT_FALSE(text.contains(u"Third-party code loaded"_s)) << text.toStdString();
    EXPECT_EQ(summary(u"Excel"_s), u"No crashes of Excel in the last 168 hours."_s);
}

TEST_F(CrashReportsReaderTest, OnlyTheThreeNewestReportsAreTriedForDetails)
{
    write(u"Word-2026-12-16-115000.crash"_s, "not a report", 10min);
    write(u"Word-2026-12-16-114000.crash"_s, "not a report either", 20min);
    // Over the size limit, so it is not read.
    write(u"Word-2026-12-16-113000.ips"_s, crashLog("Word") + "\n" + QByteArray(4'194'304, ' '),
          30min);
    write(u"Word-2026-12-16-112000.ips"_s, crashLog("Word"), 40min);
    EXPECT_EQ(summary(u"Word"_s),
              u"Word crashed 4 times in the last 168 hours. Newest: 10 minutes ago."_s);
}

} // namespace
} // namespace olvane
