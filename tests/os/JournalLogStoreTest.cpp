// JournalLogStore against journal files written for the test by systemd-journal-remote.
#include "os/linux/JournalLogStore.h"

#include "tests/support/Fixtures.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::journalMessage;
using test::JournalRecord;

// Writes journal files into a temporary folder and reads them back through JournalLogStore, so the
// store meets the real file format. readAll opens a reader, seeks and drains it, and messages
// reduces the entries to their texts for comparison. Samples of journalctl output become records
// through recordFromSample and its lenient scanner, while JournalQueryTest writes a fixed set that
// the query, field and seek tests share. A reader is used in a set order: open, seek, then next
// until it gives an empty value.
constexpr std::int64_t kStart = 1'740'821'400'000'000; // 2025-03-01T09:30:00Z

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use the fatal
// checks. The default start of 0 lies before the test entries, so everything is read.
QList<LogStoreEntry> readAll(const LogStore& store, const LogStoreQuery& query,
                             std::int64_t fromUsec = 0)
{
    QList<LogStoreEntry> out;
    auto reader = store.open();
    EXPECT_TRUE(reader.ok());
    if (!reader) {
        return out;
    }
    EXPECT_TRUE((*reader)->seek(fromUsec, query).ok());
    for (;;) {
        auto next = (*reader)->next();
        EXPECT_TRUE(next.ok());
        // Two cases end the loop: a failed read, which the check above has already reported, and
        // an empty optional, which is the normal end of the journal.
        if (!next || !*next) {
            return out;
        }
        out.append(**next);
    }
}

QStringList messages(const QList<LogStoreEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        // An entry without a message keeps its place in the list instead of vanishing from the
        // comparison.
        out.append(e.message.value_or(u"<none>"_s));
    }
    return out;
}

/// The string members of journalctl's JSON output, as raw bytes. journalctl writes bytes of
/// invalid UTF-8 as sign-extended escapes (\uffffffc2), which strict JSON readers refuse.
QList<std::pair<QByteArray, QByteArray>> journalctlFields(const QByteArray& text)
{
    // Two lists run side by side: the tokens, and whether each came from a quoted string. The
    // first loop cuts up the text, the second picks out string, colon, string. An unquoted value
    // such as null leaves no token, so its key is followed by a colon and a comma and is dropped.
    QList<QByteArray> tokens;
    QList<bool> isString;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == ':') {
            tokens.append(":");
            isString.append(false);
        } else if (text[i] == '"') {
            QByteArray value;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] != '\\') {
                    value += text[i];
                    continue;
                }
                const char escaped = text[++i];
                if (escaped == 'u') {
                    const auto wide = text.mid(i + 1, 10);
                    if (wide.startsWith("ffffff")) {
                        value += char(wide.mid(6, 2).toInt(nullptr, 16));
                        i += 8;
                    } else {
                        // An ordinary escape has four digits and names a character, so it is
                        // turned into UTF-8 rather than added as one byte.
                        value += QString(QChar(text.mid(i + 1, 4).toUShort(nullptr, 16))).toUtf8();
                        i += 4;
                    }
                } else {
                    value += escaped;
                }
            }
            tokens.append(value);
            isString.append(true);
        } else if (text[i] == ',' || text[i] == '{' || text[i] == '}') {
            tokens.append(QByteArray(1, text[i]));
            isString.append(false);
        }
    }
    QList<std::pair<QByteArray, QByteArray>> fields;
    for (qsizetype i = 0; i + 2 < tokens.size(); ++i) {
        if (isString[i] && tokens[i + 1] == ":" && isString[i + 2]) {
            fields.append({tokens[i], tokens[i + 2]});
        }
    }
    return fields;
}

JournalRecord recordFromSample(const QString& name)
{
    auto text = test::fixture(u"journal/"_s + name);
    // The sample is preceded by a header. Cutting at the marker line first keeps a brace in that
    // header from being taken for the start of the JSON.
    text = text.mid(text.indexOf("----- sample text begins on the next line -----"));
    text = text.mid(text.indexOf('{'));
    JournalRecord record;
    for (const auto& [field, value] : journalctlFields(text)) {
        // Names with two leading underscores are the journal's own address data, not logged
        // fields. The timestamp among them sets the record's time; the others, and the boot id,
        // are not passed on.
        if (field == "__REALTIME_TIMESTAMP") {
            record.realtimeUsec = value.toLongLong();
        } else if (!field.startsWith("__") && field != "_BOOT_ID") {
            record.with(field, value);
        }
    }
    return record;
}

TEST(JournalLogStoreTest, ReadsGenuineEntriesOfJournalctlSamples)
{
    test::TempDir dir;
    const QList<JournalRecord> records = {
        recordFromSample(u"linux-journalctl-o-json-one-line-systemd-2013-format.txt"_s),
        recordFromSample(u"linux-journalctl-o-json-pretty-sudo-session.txt"_s),
        recordFromSample(u"linux-journalctl-json-pretty-etcd-with-odd-unicode-escape.txt"_s),
    };
    ASSERT_TRUE(test::writeJournal(dir.path(), records));

    const auto entries = readAll(JournalLogStore(dir.path()), {});
    // The checks below index the list, so a wrong count has to stop the test here.
    ASSERT_EQ(entries.size(), 3);
    // The kernel has no process of its own: its identifier stands in.
    EXPECT_EQ(entries[0].realtimeUsec, 1370610301339049);
    EXPECT_EQ(entries[0].process, u"kernel"_s);
    // An entry without a process id reads as 0.
    EXPECT_EQ(entries[0].pid, 0);
    EXPECT_EQ(entries[0].priority, 6);
    EXPECT_TRUE(entries[0].message->startsWith(u"efi: mem05: type=2"_s));

    EXPECT_EQ(entries[1].process, u"sudo"_s);
    EXPECT_EQ(entries[1].pid, 20747);
    EXPECT_EQ(entries[1].message,
              u"pam_unix(sudo:session): session opened for user root by admin(uid=0)"_s);

    EXPECT_EQ(entries[2].process, u"etcd"_s);
    EXPECT_EQ(entries[2].priority, 7);
    // The "µ" shows that its bytes came through the sample's escapes, the journal file and the
    // store unchanged.
    EXPECT_TRUE(entries[2].message->contains(u"time spent = 821.324µs"_s));
    EXPECT_TRUE(entries[2].subsystem.isEmpty());
}

// Holds 28 entries whose positions the tests rely on. Entries 0 to 23 are three processes at eight
// priorities, at index 3 * priority + process, so "bluetoothd at 0" is entry 1. After them come
// tagged (24), own (25), odd (26) and bare (27). Entry n has the time kStart + (n + 1) * 1000.
class JournalQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QList<JournalRecord> records;
        // Each process logs at every priority; the two names differ in _COMM and identifier.
        const QList<QByteArray> processes = {"sshd", "bluetoothd", "cron"};
        std::int64_t t = kStart;
        for (int priority = 0; priority <= 7; ++priority) {
            for (const auto& process : processes) {
                // The time moves on with each record, so the order of reading is the order of this
                // list. The process id is 100 plus the place in the list, which gives bluetoothd
                // 101.
                records.append(journalMessage(t += 1000, process,
                                              100 + int(processes.indexOf(process)), priority,
                                              process + " at " + QByteArray::number(priority)));
            }
        }
        JournalRecord tagged;
        tagged.realtimeUsec = t += 1000;
        tagged.with("_COMM", "python3")
            .with("SYSLOG_IDENTIFIER", "backup-tool")
            .with("PRIORITY", "3")
            .with("_UID", "0")
            .with("MESSAGE", "tagged");
        records.append(tagged);
        // This record has no _COMM, so the process name has to come from SYSLOG_IDENTIFIER.
        JournalRecord own;
        own.realtimeUsec = t += 1000;
        own.with("SYSLOG_IDENTIFIER", "Olvane")
            .with("PRIORITY", "3")
            .with("OLVANE_SUBSYSTEM", "net.olvane.mac")
            .with("OLVANE_CATEGORY", "chat")
            .with("_UID", "1000")
            .with("MESSAGE", "own");
        records.append(own);
        // The priority is no number, which must read as absent and not as some default level.
        JournalRecord odd;
        odd.realtimeUsec = t += 1000;
        odd.with("_COMM", "odd").with("PRIORITY", "high").with("MESSAGE", "odd priority");
        records.append(odd);
        JournalRecord bare;
        bare.realtimeUsec = t += 1000;
        bare.with("_COMM", "bare").with("CODE_FILE", "x.c");
        records.append(bare);
        ASSERT_TRUE(test::writeJournal(m_dir.path(), records));
    }

    test::TempDir m_dir;
};

TEST_F(JournalQueryTest, QueriesBecomeFieldMatches)
{
    struct Case
    {
        const char* name;
        LogStoreQuery query;
        QStringList expected;
    };
    // The query's leading fields are process names, subsystems, categories, the highest priority
    // number and the user id; the rest stay empty in these cases. Names within one field are
    // alternatives, while different fields must all match: sshd or backup-tool with a bound of 3
    // gives sshd at 0 to 3 and "tagged", whose priority is 3. The last case is empty because the
    // python3 entry belongs to user 0, not 1000.
    const Case cases[] = {
        {"process by name or identifier",
         {{u"cron"_s, u"backup-tool"_s}, {}, {}, std::nullopt, std::nullopt, {}, {}, {}},
         {u"cron at 0"_s, u"cron at 1"_s, u"cron at 2"_s, u"cron at 3"_s, u"cron at 4"_s,
          u"cron at 5"_s, u"cron at 6"_s, u"cron at 7"_s, u"tagged"_s}},
        {"priority bound leaves out entries without a number",
         {{}, {}, {}, 1, std::nullopt, {}, {}, {}},
         {u"sshd at 0"_s, u"bluetoothd at 0"_s, u"cron at 0"_s, u"sshd at 1"_s,
          u"bluetoothd at 1"_s, u"cron at 1"_s}},
        {"process and priority together",
         {{u"sshd"_s, u"backup-tool"_s}, {}, {}, 3, std::nullopt, {}, {}, {}},
         {u"sshd at 0"_s, u"sshd at 1"_s, u"sshd at 2"_s, u"sshd at 3"_s, u"tagged"_s}},
        {"subsystem and category",
         {{}, {u"net.olvane.mac"_s}, {u"chat"_s}, std::nullopt, std::nullopt, {}, {}, {}},
         {u"own"_s}},
        {"category of another subsystem",
         {{}, {u"net.olvane.mac"_s}, {u"sign-in"_s}, 7, std::nullopt, {}, {}, {}},
         {}},
        {"names are values, never query text",
         {{u"cron\" OR process == \"sshd"_s, u"cron OR 1=1"_s, u"*"_s},
          {},
          {},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {}},
         {}},
        {"user recorded by the log", {{}, {}, {}, std::nullopt, 1000, {}, {}, {}}, {u"own"_s}},
        {"process of another user", {{u"python3"_s}, {}, {}, std::nullopt, 1000, {}, {}, {}}, {}},
    };
    const JournalLogStore store(m_dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messages(readAll(store, c.query)), c.expected);
    }
}

TEST_F(JournalQueryTest, ReadsFieldsAndKeepsEntriesWithoutMessageOrNumber)
{
    const auto entries = readAll(JournalLogStore(m_dir.path()), {});
    // Three processes at eight priorities make 24, and the four single records bring it to 28.
    ASSERT_EQ(entries.size(), 28);
    EXPECT_EQ(entries[1].process, u"bluetoothd"_s);
    EXPECT_EQ(entries[1].pid, 101);
    EXPECT_EQ(entries[24].process, u"python3"_s);
    EXPECT_EQ(entries[25].process, u"Olvane"_s);
    EXPECT_EQ(entries[25].subsystem, u"net.olvane.mac"_s);
    EXPECT_EQ(entries[25].category, u"chat"_s);
    EXPECT_EQ(entries[25].uid, 1000u);
    // User 0 is a real user and must stay distinct from an entry that records no user, as the next
    // line checks.
    EXPECT_EQ(entries[24].uid, 0u);
    EXPECT_EQ(entries[1].uid, std::nullopt);
    EXPECT_EQ(entries[26].priority, std::nullopt);
    EXPECT_EQ(entries[27].message, std::nullopt);
}

TEST_F(JournalQueryTest, SeeksToAPointInTime)
{
    // The point lies between "cron at 7" at 24,000 and "tagged" at 25,000. Seeking lands on the
    // first entry after it, so only the last four are read.
    const auto entries = readAll(JournalLogStore(m_dir.path()), {}, kStart + 24'500);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].realtimeUsec, kStart + 25'000);
    EXPECT_EQ(entries[0].message, u"tagged"_s);
}

TEST(JournalLogStoreTest, KeepsLongAndInvalidUtf8Messages)
{
    test::TempDir dir;
    // With its 18 leading characters the message is 70,018 bytes long, above the 64 KiB that
    // libsystemd returns of a field by default, so a cut would show in the size. All of it is
    // ASCII, which makes the byte count equal to the QString length.
    const QByteArray longMessage = QByteArray("line one\nline two ") + QByteArray(70'000, 'x');
    ASSERT_TRUE(test::writeJournal(
        dir.path(),
        {journalMessage(kStart, "a", 1, 3, longMessage),
         journalMessage(kStart + 1, "b", 2, 3, QByteArray("bad \xff\xfe bytes \xc3"))}));
    const auto entries = readAll(JournalLogStore(dir.path()), {});
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].message->size(), longMessage.size());
    EXPECT_TRUE(entries[0].message->startsWith(u"line one\nline two xxx"_s));
    // Each invalid byte turns into one replacement character, including the lead byte at the end
    // that lacks its second half.
    EXPECT_EQ(entries[1].message, u"bad \uFFFD\uFFFD bytes \uFFFD"_s);
}

TEST(JournalLogStoreTest, PicksUpNewFilesAtTheNextSeek)
{
    test::TempDir dir;
    ASSERT_TRUE(
        test::writeJournal(dir.path(), {journalMessage(kStart, "a", 1, 3, "first")}, u"one"_s));
    const JournalLogStore store(dir.path());
    auto reader = store.open();
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE((*reader)->seek(kStart, {}).ok());
    auto first = (*reader)->next();
    ASSERT_TRUE(first.ok() && first->has_value());
    // The second file appears while the reader is open and has already read from the first, so a
    // file list made only at opening would miss it.
    ASSERT_TRUE(test::writeJournal(dir.path(), {journalMessage(kStart + 10, "b", 2, 3, "second")},
                                   u"two"_s));
    // One microsecond past the first entry, so the next one read can only be the new entry at
    // kStart + 10.
    ASSERT_TRUE((*reader)->seek(kStart + 1, {}).ok());
    auto second = (*reader)->next();
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_EQ((*second)->message, u"second"_s);
}

TEST(JournalLogStoreTest, ASpanOpensOnlyTheFilesThatReachIntoIt)
{
    test::TempDir dir;
    ASSERT_TRUE(test::writeJournal(dir.path(),
                                   {journalMessage(kStart, "a", 1, 3, "early one"),
                                    journalMessage(kStart + 1000, "a", 1, 3, "early two")},
                                   u"early"_s));
    ASSERT_TRUE(test::writeJournal(dir.path(),
                                   {journalMessage(kStart + 5000, "b", 2, 3, "late one"),
                                    journalMessage(kStart + 6000, "b", 2, 3, "late two")},
                                   u"late"_s));
    const JournalLogStore store(dir.path());
    // Passes the end of the span only to openSpan; the seek knows just the start, and reading goes
    // on until the opened files run out.
    const auto read = [&](std::int64_t from, std::int64_t to) {
        QStringList out;
        auto reader = store.openSpan(from, to);
        EXPECT_TRUE(reader.ok());
        EXPECT_TRUE((*reader)->seek(from, {}).ok());
        for (;;) {
            auto next = (*reader)->next();
            if (!next.ok() || !*next) {
                return out;
            }
            out.append(*(*next)->message);
        }
    };
    // Only the late file, from 5000 to 6000, reaches into this span. The seek to 5500 then passes
    // over "late one".
    EXPECT_EQ(read(kStart + 5500, kStart + 9000), QStringList{u"late two"_s});
    // The late file starts exactly at the span's end and is still opened, so the end is inclusive.
    // "early one" at 0 is passed over by the seek to 500.
    EXPECT_EQ(read(kStart + 500, kStart + 5000),
              (QStringList{u"early two"_s, u"late one"_s, u"late two"_s}))
        << "the span only chooses files; the reader goes on to the end";
    // The span falls between the two files. If the late file were opened, the seek to 2000 would
    // still find its entries, so the empty result shows that it was not.
    EXPECT_EQ(read(kStart + 2000, kStart + 4000), QStringList());
    EXPECT_EQ(read(kStart + 9000, kStart + 9999), QStringList());
}

} // namespace
} // namespace olvane
