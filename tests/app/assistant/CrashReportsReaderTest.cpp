// Tests of the crash-report reader on a crash folder and journal files written by the test.
#include "app/assistant/CrashReportsReader.h"

#include "os/linux/JournalLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// A fixed present: file times and expected ages are both counted from it, so the results don't
// depend on the day the tests run.
const QDateTime kNow = QDateTime::fromString(u"2026-12-16T12:00:00Z"_s, Qt::ISODate);

/// A crash reporter's file for a crash of `executable`.
QByteArray crashFile(const QByteArray& executable)
{
    // The app's name is taken from the last part of the executable path, so "/opt/Zed" is reported
    // as Zed.
    return "ProblemType: Crash\nExecutablePath: " + executable + "\nSignal: 11\n";
}

class CrashReportsReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The crash folder must exist even when a test writes nothing to it: an empty folder means
        // no crashes, while a missing one, with no journal either, means they are unknown.
        ASSERT_TRUE(QDir().mkpath(m_dir.path()));
        ASSERT_TRUE(QDir().mkpath(m_journal.path()));
    }

    /// Writes a crash file modified `age` before kNow.
    void write(const QString& name, const QByteArray& content, std::chrono::seconds age)
    {
        QFile file(m_dir.file(name));
        // The ASSERT macros return from the function they stand in, so this helper has to return
        // void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the buffered content. If that happened after the time was set below, the
        // file would be stamped with the present time again.
        file.close();
        const auto when = kNow.toSecsSinceEpoch() - age.count();
        // The first entry is the access time and the second the modification time, both on a whole
        // second.
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(m_dir.file(name)).constData(), times,
                              AT_SYMLINK_NOFOLLOW),
                  0);
    }

    CrashRecords::Settings sources() const
    {
        // Builds a new store on each call, so a test can write its files first and then ask for a
        // summary.
        return {std::make_shared<JournalLogStore>(m_journal.path()), m_dir.path()};
    }

    QString summary(std::optional<QString> app, int hours = CrashReportsReader::maxHours) const
    {
        return CrashReportsReader::summary(app, hours, kNow, sources());
    }

    test::TempDir m_dir;
    test::TempDir m_journal;
};

using namespace std::chrono_literals;

TEST_F(CrashReportsReaderTest, AgesCountWholeMinutes)
{
    struct Case
    {
        std::chrono::seconds age;
        const char* text;
    };
    // Ages are rounded down: 59 minutes and 59 seconds is still 59 minutes, and 2879 minutes is 47
    // hours. Hours run up to 48, so 2880 minutes is the first age told in days. A crash dated
    // after the present counts as 0 minutes old.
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
    // The ages lie on either side of the limits: 59 minutes is inside one hour and 61 is not; 167
    // hours is inside a week and 169 is not.
    write(u"a.crash"_s, crashFile("/usr/bin/word"), 59min);
    write(u"b.crash"_s, crashFile("/usr/bin/word"), 61min);
    write(u"c.crash"_s, crashFile("/usr/bin/word"), 167h);
    write(u"d.crash"_s, crashFile("/usr/bin/word"), 169h);
    struct Case
    {
        int hours;
        const char* text;
    };
    // Hours below 1 are raised to 1 and hours above 168 are lowered to 168, and the text names the
    // limited window, not the one asked for. The four files thus give 1, 1, 2 and 3 crashes.
    const Case cases[] = {
        {0, "App crashes in the last 1 hours:\nword: 1"},
        {-4, "App crashes in the last 1 hours:\nword: 1"},
        {2, "App crashes in the last 2 hours:\nword: 2"},
        {500, "App crashes in the last 168 hours:\nword: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(summary(std::nullopt, c.hours), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(summary(u"Excel"_s, 0), u"No crashes of Excel in the last 1 hours."_s);
    // A name with nothing but blanks and dashes counts as no name, so all apps are listed.
    EXPECT_EQ(summary(u"  -- "_s), summary(std::nullopt));
    EXPECT_EQ(summary(std::nullopt), summary(u""_s));
}

TEST_F(CrashReportsReaderTest, ListsTheEightAppsThatCrashedMostThenByName)
{
    // Nine apps for a list of eight. Zed has two crashes and comes first although its name sorts
    // last; the others tie at one and go by name, which leaves out Kappa.
    const QStringList apps = {u"Zed"_s, u"Alpha"_s, u"Beta"_s, u"Gamma"_s, u"Delta"_s,
                              u"Eps"_s, u"Eta"_s,   u"Iota"_s, u"Kappa"_s};
    for (const QString& app : apps) {
        write(app + u".crash"_s, crashFile("/opt/" + app.toUtf8()), 2h);
    }
    // Counted under Zed because of the path inside it, whatever the file is called.
    write(u"Zed-again.crash"_s, crashFile("/opt/Zed"), 3h);
    EXPECT_EQ(summary(std::nullopt), u"App crashes in the last 168 hours:\nZed: 2\nAlpha: 1\n"
                                     u"Beta: 1\nDelta: 1\nEps: 1\nEta: 1\nGamma: 1\nIota: 1"_s);
    // The newest of these crashes is two hours old, so a one-hour window finds none.
    EXPECT_EQ(summary(std::nullopt, 1), u"No app crashes in the last 1 hours."_s);
}

TEST_F(CrashReportsReaderTest, OneAppTakesDetailsFromItsNewestCrash)
{
    // The journal's coredump is the newest crash of "Microsoft Word"; the word "word" matches it.
    const std::int64_t crashed = (kNow.toMSecsSinceEpoch() - 10 * 60'000) * 1000;
    // Times are in microseconds, and the record is written one second after the crash. Counted
    // from the record, the age would be 9 minutes and 59 seconds and read "9 minutes", so the
    // expected 10 shows that COREDUMP_TIMESTAMP is what counts.
    test::JournalRecord dump{crashed + 1'000'000, {}};
    // The version stands only in this record, not in the crash files. Signal 11 is shown as
    // SIGSEGV, the raise frame from libc is left out of the top frames, and a module given as a
    // path is cut to its last part.
    dump.with("_TRANSPORT", "journal")
        .with("MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1")
        .with("COREDUMP_EXE", "/opt/office/Microsoft Word")
        .with("COREDUMP_PID", "812")
        .with("COREDUMP_SIGNAL", "11")
        .with("COREDUMP_TIMESTAMP", QByteArray::number(crashed))
        .with("COREDUMP_PACKAGE_VERSION", "16.8")
        .with("MESSAGE", "Process 812 (Microsoft Word) of user 1000 dumped core.\n\n"
                         "Stack trace of thread 812:\n"
                         "#0  0x00007f3c2b2a8e2c raise (libc.so.6 + 0x3bfb2)\n"
                         "#1  0x00005612a0b01131 scan (libspam.so + 0x1131)\n"
                         "#2  0x00005612a0b01200 main (/opt/office/Microsoft Word + 0x1200)\n");
    ASSERT_TRUE(test::writeJournal(m_journal.path(), {dump}));
    write(u"word-1.crash"_s, crashFile("/opt/office/Microsoft Word"), 1h);
    write(u"word-2.crash"_s, crashFile("/opt/office/Microsoft Word"), 25h);
    // The newest file of all, but the search matches whole words: if it matched here, the summary
    // would say 4 crashes and 5 minutes.
    write(u"wordle.crash"_s, crashFile("/usr/games/Wordle"), 5min);

    // Case doesn't matter in the search, and the heading uses the app's own name instead of the
    // word typed. The three crashes are the journal's one and the files aged 1 and 25 hours.
    EXPECT_EQ(summary(u"WORD"_s),
              u"Microsoft Word crashed 3 times in the last 168 hours. Newest: 10 minutes ago.\n"
              u"Version: 16.8\nException: SIGSEGV\n"
              u"Top frames: libspam.so: scan; Microsoft Word: main"_s);
    EXPECT_EQ(summary(u"Excel"_s), u"No crashes of Excel in the last 168 hours."_s);
}

TEST_F(CrashReportsReaderTest, UnreadableRecordsSayCrashesAreUnknown)
{
    // No journal file and no crash folder: never "no crashes".
    const CrashRecords::Settings none{std::make_shared<JournalLogStore>(m_journal.path()),
                                      m_dir.file(u"missing"_s)};
    const QString unknown =
        u"Couldn't read this computer's crash records, so its crashes are unknown."_s;
    // The answer is the same with or without an app name, because neither question can be
    // answered.
    EXPECT_EQ(CrashReportsReader::summary(std::nullopt, 168, kNow, none), unknown);
    EXPECT_EQ(CrashReportsReader::summary(u"Word"_s, 168, kNow, none), unknown);
    // A readable, empty folder is a measurement.
    EXPECT_EQ(summary(std::nullopt), u"No app crashes in the last 168 hours."_s);
}

} // namespace
} // namespace olvane
