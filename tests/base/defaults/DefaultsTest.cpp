// Tests for the typed preferences store: types kept apart, persistence, bad files, modes.
#include "base/defaults/Defaults.h"

#include "base/log/LogSink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks that a preferences store gives back each value under its own type only, and that the
// file-backed kind keeps values across instances. One helper fills a store with a value of each
// type and another compares them, so the same set serves the in-memory and the file tests. The
// file tests share a fixture with a temporary folder and a log sink that captures records, and
// they judge the store by the file left on disk, its mode and what was logged. This date carries
// 250 milliseconds, so whole-second storage would show.
const QDateTime kDate(QDate(2025, 3, 1), QTime(9, 30, 0, 250), Qt::UTC);
// The explicit length of 11 is needed because the first byte is NUL; without it the literal would
// convert to an empty array.
const QByteArray kBytes("\x00\x01\xfe\xff binary", 11);

/// Stores one value of each type under a key named after the type.
void fillEveryType(Defaults& defaults)
{
    defaults.setBool(u"bool"_s, true);
    defaults.setInt(u"int"_s, std::numeric_limits<qint64>::min());
    // 0.1 has no exact binary form, so the exact comparison after a reload holds only if the
    // file's text round-trips the double.
    defaults.setDouble(u"double"_s, 0.1);
    defaults.setString(u"string"_s, u"grüße \"quoted\" \U0001F600"_s);
    defaults.setData(u"data"_s, kBytes);
    defaults.setDate(u"date"_s, kDate);
}

// The getters return optionals, and an empty one equals no value, so each comparison also proves
// that the key is present with the right type.
void expectEveryType(const Defaults& defaults)
{
    EXPECT_EQ(defaults.boolValue(u"bool"_s), true);
    EXPECT_EQ(defaults.intValue(u"int"_s), std::numeric_limits<qint64>::min());
    EXPECT_EQ(defaults.doubleValue(u"double"_s), 0.1);
    EXPECT_EQ(defaults.stringValue(u"string"_s), u"grüße \"quoted\" \U0001F600"_s);
    EXPECT_EQ(defaults.dataValue(u"data"_s), kBytes);
    EXPECT_EQ(defaults.dateValue(u"date"_s), kDate);
}

TEST(Defaults, EachValueReadsOnlyAsItsOwnType)
{
    auto defaults = Defaults::inMemory();
    fillEveryType(*defaults);
    defaults->setInt(u"one"_s, 1);
    defaults->setString(u"true"_s, u"true"_s);

    const QString keys[] = {u"bool"_s, u"int"_s,  u"double"_s, u"string"_s,
                            u"data"_s, u"date"_s, u"one"_s,    u"true"_s};
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // Adds one for each getter that answers, so a sum of 1 means exactly one of the six types
        // claims the key. The keys "one" and "true" hold an int and a string that a lenient store
        // might also read as a bool.
        const int readable =
            int(defaults->boolValue(key).has_value()) + int(defaults->intValue(key).has_value()) +
            int(defaults->doubleValue(key).has_value()) +
            int(defaults->stringValue(key).has_value()) +
            int(defaults->dataValue(key).has_value()) + int(defaults->dateValue(key).has_value());
        EXPECT_EQ(readable, 1);
    }
    EXPECT_FALSE(defaults->boolValue(u"one"_s).has_value()) << "an int is not a bool";
    EXPECT_FALSE(defaults->doubleValue(u"one"_s).has_value()) << "an int is not a double";

    defaults->setBool(u"one"_s, false); // a new type replaces the old value
    EXPECT_EQ(defaults->boolValue(u"one"_s), false);
    EXPECT_FALSE(defaults->intValue(u"one"_s).has_value());

    defaults->remove(u"one"_s);
    EXPECT_FALSE(defaults->contains(u"one"_s));
    EXPECT_FALSE(defaults->contains(u"never set"_s));
}

class DefaultsFileTest : public ::testing::Test
{
protected:
    // The sink is in place before the test body opens a store, so records made while loading are
    // captured too.
    void SetUp() override { LogSinks::install(m_log); }
    void TearDown() override { LogSinks::remove(m_log); }

    QString path() const { return m_dir.filePath(u"prefs/net.olvane.json"_s); }
    // Creates the folder first, since no store has run yet to make it. A failed ASSERT leaves only
    // this helper, not the calling test.
    void writeRaw(const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path()).path());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits. If stat
    // fails, the zeroed struct yields 0, which matches no expected mode.
    static mode_t modeOf(const QString& file)
    {
        struct stat info
        {};
        ::stat(QFile::encodeName(file).constData(), &info);
        return info.st_mode & 07777;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<CaptureLogSink> m_log = std::make_shared<CaptureLogSink>();
};

TEST_F(DefaultsFileTest, ValuesSurviveANewInstance)
{
    {
        // The block ends this instance before the path is opened again, so the second one has to
        // load the values from disk.
        auto defaults = Defaults::file(path());
        fillEveryType(*defaults);
        // JSON has no literal for NaN or the infinities, so these two values need a form of their
        // own in the file.
        defaults->setDouble(u"nan"_s, std::numeric_limits<double>::quiet_NaN());
        defaults->setDouble(u"-inf"_s, -std::numeric_limits<double>::infinity());
        defaults->setDouble(u"whole"_s, 3.0);
        defaults->setString(u"gone"_s, u"x"_s);
        defaults->remove(u"gone"_s);
    }
    auto reopened = Defaults::file(path());
    expectEveryType(*reopened);
    // NaN is unequal even to itself, hence isnan; the fallback 0 makes an absent value fail the
    // check.
    EXPECT_TRUE(std::isnan(reopened->doubleValue(u"nan"_s).value_or(0)));
    EXPECT_EQ(reopened->doubleValue(u"-inf"_s), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(reopened->doubleValue(u"whole"_s), 3.0) << "a whole double stays a double";
    EXPECT_FALSE(reopened->contains(u"gone"_s));
    EXPECT_TRUE(m_log->records().isEmpty()) << m_log->messages().join(u'\n').toStdString();
}

TEST_F(DefaultsFileTest, FileFormatIsTaggedJson)
{
    writeRaw(R"({
        "flag": {"type": "bool", "value": true},
        "count": {"type": "int", "value": 9007199254740993},
        "ratio": {"type": "double", "value": 2},
        "name": {"type": "string", "value": "Olvane"},
        "blob": {"type": "data", "value": "AAH+/w=="},
        "when": {"type": "date", "value": 762514200.25}
    })");
    auto defaults = Defaults::file(path());
    EXPECT_EQ(defaults->boolValue(u"flag"_s), true);
    // This is 2^53 + 1; a detour through a double would give 9007199254740992.
    EXPECT_EQ(defaults->intValue(u"count"_s), 9007199254740993); // exact beyond 2^53
    EXPECT_EQ(defaults->doubleValue(u"ratio"_s), 2.0);
    EXPECT_EQ(defaults->stringValue(u"name"_s), u"Olvane"_s);
    EXPECT_EQ(defaults->dataValue(u"blob"_s), QByteArray("\x00\x01\xfe\xff", 4));
    // The stored number counts seconds from the start of 2001 in UTC: 8825 days of 86400 seconds
    // plus 34200 for 09:30 make 762514200, and .25 is the 250 milliseconds.
    EXPECT_EQ(defaults->dateValue(u"when"_s), kDate);
    // A rejected file would have been moved to this name, so its absence shows that the whole file
    // was accepted.
    EXPECT_FALSE(QFile::exists(path() + u".bad"_s));
}

TEST_F(DefaultsFileTest, UnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    struct Case
    {
        const char* name;
        // Held as a byte array with its own length because one case has a NUL inside: 38 bytes of
        // valid JSON, the NUL and 4 more bytes make its 43.
        QByteArray contents;
    };
    const Case cases[] = {
        {"not JSON", "{\"a\": "},
        {"empty", ""},
        {"top level array", "[]"},
        {"entry not tagged", R"({"a": true})"},
        {"unknown type", R"({"a": {"type": "url", "value": "https://x"}})"},
        {"value of another type", R"({"a": {"type": "bool", "value": 1}})"},
        {"double as int", R"({"a": {"type": "int", "value": 1.5}})"},
        {"int beyond 64 bits", R"({"a": {"type": "int", "value": 9223372036854775808}})"},
        {"bad base64", R"({"a": {"type": "data", "value": "not base64!"}})"},
        {"date as text", R"({"a": {"type": "date", "value": "2025-03-01T09:30:00Z"}})"},
        {"extra member", R"({"a": {"type": "bool", "value": true, "more": 1}})"},
        {"invalid UTF-8", "{\"a\": {\"type\": \"string\", \"value\": \"\xff\"}}"},
        {"NUL byte after the document",
         QByteArray("{\"a\": {\"type\": \"bool\", \"value\": true}}\0junk", 43)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left its own .bad file and log records; both are cleared so that the
        // checks below see only this case.
        QFile::remove(path() + u".bad"_s);
        writeRaw(c.contents);
        m_log->clear();

        auto defaults = Defaults::file(path());
        EXPECT_FALSE(defaults->contains(u"a"_s));
        EXPECT_FALSE(QFile::exists(path()));
        QFile bad(path() + u".bad"_s);
        ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
        EXPECT_EQ(bad.readAll(), c.contents);
        // Must be an ASSERT, as first() on an empty list is not allowed.
        ASSERT_EQ(m_log->records().size(), 1);
        EXPECT_EQ(m_log->records().first().level, LogPriority::error);
        EXPECT_EQ(m_log->records().first().category, u"defaults"_s);

        defaults->setBool(u"b"_s, true); // saving starts a fresh file
        // A second store reads the path, so the value must have reached the disk while the first
        // store is still alive.
        EXPECT_EQ(Defaults::file(path())->boolValue(u"b"_s), true);
    }
}

TEST_F(DefaultsFileTest, FileIsPrivateWhateverTheUmask)
{
    // With a umask of 0 nothing is masked out, so the private modes must come from the store
    // itself. The umask belongs to the whole process and is put back before the checks.
    const mode_t saved = ::umask(0);
    auto defaults = Defaults::file(path());
    defaults->setString(u"token"_s, u"secret"_s);
    ::umask(saved);
    EXPECT_EQ(modeOf(path()), 0600u);
    // No helper made this folder beforehand, so its mode is the one the store chose.
    EXPECT_EQ(modeOf(QFileInfo(path()).path()), 0700u);
}

TEST_F(DefaultsFileTest, FailedWriteIsLoggedAndTheValueStillChanges)
{
    // A file where the folder should be: the folder cannot be made, so nothing can be saved.
    QFile blocker(m_dir.filePath(u"prefs"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto defaults = Defaults::file(path());
    defaults->setInt(u"count"_s, 5);
    EXPECT_EQ(defaults->intValue(u"count"_s), 5);
    const QList<LogRecord> records = m_log->records();
    // The count covers opening the store as well as the failed save, so the two together may log
    // only once.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().level, LogPriority::error);
    EXPECT_EQ(records.first().category, u"defaults"_s);
}

TEST(Defaults, InvalidDateIsNotStored)
{
    auto defaults = Defaults::inMemory();
    defaults->setDate(u"when"_s, kDate);
    // A default QDateTime is invalid; setting it must leave the earlier date in place rather than
    // clear it.
    defaults->setDate(u"when"_s, QDateTime());
    EXPECT_EQ(defaults->dateValue(u"when"_s), kDate);
}

} // namespace
} // namespace olvane
