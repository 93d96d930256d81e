// The offline conversations: their file, what happens to a file that cannot be read, ordered
// background writes, and the summary.
#include "app/chat/OfflineChatStore.h"

#include "base/files/Files.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using OfflineSource = OfflineConversation::Message::Source;

// Whole seconds in UTC survive the file's text format exactly, so at(1) is written as
// 2025-03-14T09:01:53Z and reads back equal. Minutes must stay within 0 to 59.
QDateTime at(int minute)
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, minute, 53), Qt::UTC);
}

// Each call makes a new id, so two messages with the same text still differ. A test that compares
// a message later has to keep the value it passed in.
OfflineConversation::Message message(OfflineSource source, QString text, int minute,
                                     std::optional<DiagnosticsResult> result = std::nullopt)
{
    return {QUuid::createUuid(), source, std::move(text), at(minute), std::move(result)};
}

// Each title becomes a warning coded by its position, and a finding without a set severity follows
// at the end. Two titles give NET_0, NET_1 and NET_FINE; an empty list gives just NET_FINE, which
// stands for a clean check.
DiagnosticsResult resultWith(QStringList problemTitles)
{
    DiagnosticsResult result;
    result.modules = {ModuleID::network};
    result.finishedAt = at(5);
    for (const QString& title : problemTitles) {
        Finding finding;
        finding.code = u"NET_"_s + QString::number(result.findings.size());
        finding.severity = FindingSeverity::warning;
        finding.title = title;
        result.findings.append(finding);
    }
    Finding fine;
    fine.code = u"NET_FINE"_s;
    fine.title = u"All good"_s;
    result.findings.append(fine);
    return result;
}

// The title mixes a dash, guillemets and an accent, so the encoding of non-ASCII text is tested
// too. The update time is fixed at minute 2 and does not follow the messages.
OfflineConversation offlineConversation(QList<OfflineConversation::Message> messages)
{
    OfflineConversation record;
    record.id = QUuid::createUuid();
    record.title = u"Wi-Fi keeps dropping — «café»"_s;
    record.createdAt = at(1);
    record.updatedAt = at(2);
    record.messages = std::move(messages);
    record.reason = u"offline"_s;
    return record;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty expected bytes fails
// instead of passing unnoticed.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must already exist. A failed assertion leaves this helper but does not stop the test
// that called it.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type bits and keeps the permissions. If stat fails, the zeroed
    // struct gives mode 0, which matches none of the expected modes.
    return info.st_mode & 07777;
}

class OfflineChatStoreTest : public ::testing::Test
{
protected:
    // This is a path inside the temporary directory that nothing has created yet, so the store's
    // own creation of the folder can be checked.
    QString folder() const { return m_dir.file(u"support"_s); }
    QString file() const { return folder() + u"/offline-chats.json"_s; }
    // A further store on the same folder reads what an earlier one wrote, which is how the tests
    // look at the saved state.
    std::unique_ptr<OfflineChatStore> makeStore()
    {
        return std::make_unique<OfflineChatStore>(folder(), &clock);
    }
    // Saves finish in the background, so a test has to wait here before it looks at the file or at
    // isNotSaved().
    void settleWrites(OfflineChatStore& store) { test::drive(clock, store.whenWritten()); }
    QStringList asideFiles() const
    {
        // QDir::System is needed because a FIFO is not a regular file and would otherwise be left
        // out of the list. Sorting by name puts the plain name before the one ending in -2.
        return QDir(folder()).entryList({u"offline-chats.json.unreadable-*"_s},
                                        QDir::Files | QDir::System, QDir::Name);
    }
    // The name carries the fake clock's time in seconds, so it matches as long as the clock stays
    // within the second in which the file was moved.
    QString asideStem() const
    {
        return u"offline-chats.json.unreadable-"_s +
               QString::number(clock.wallNow().toSecsSinceEpoch());
    }

    test::FakeClock clock;
    test::LogCapture log;

private:
    test::TempDir m_dir;
};

TEST_F(OfflineChatStoreTest, RoundTripThroughThePrivateFile)
{
    auto store = makeStore();
    EXPECT_TRUE(store->conversations.isEmpty());
    // Starting without a file creates nothing on disk; the folder first appears with a save.
    EXPECT_FALSE(QFileInfo::exists(folder()));

    store->conversations = {
        offlineConversation({message(OfflineSource::user, u"My Wi-Fi is slow 📶"_s, 3),
                             message(OfflineSource::onDeviceModel, u"Your router answers slowly."_s,
                                     4, resultWith({u"Slow router"_s}))}),
        offlineConversation({message(OfflineSource::scripted, u"Try again \"later\""_s, 6)})};
    // One conversation has the flag set and the other does not, so both values go through the
    // file.
    store->conversations[1].summaryDeclined = true;
    store->save();
    settleWrites(*store);

    // Conversations are private, so the folder and the file are open to their owner alone.
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    const QByteArray bytes = readAll(file());
    EXPECT_TRUE(bytes.startsWith("[{"));
    EXPECT_TRUE(bytes.contains("\"createdAt\":\"2025-03-14T09:01:53Z\""));
    // Ids are written in upper case without braces, and a message without a result leaves the key
    // out instead of writing null.
    EXPECT_TRUE(bytes.contains(
        store->conversations[0].id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    EXPECT_FALSE(bytes.contains("\"result\":null"));
    EXPECT_FALSE(store->isNotSaved());

    auto again = makeStore();
    EXPECT_EQ(again->conversations, store->conversations);
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(OfflineChatStoreTest, AMissingOrNullResultReadsAsNone)
{
    ASSERT_TRUE(makeDirectory(folder(), 0700));
    // The first message has no result key and the second has an explicit null. Both must load,
    // although the store itself leaves the key out.
    writeBytes(file(), R"([{"id":"0E4A3B44-1E2C-4C4B-9B1A-2B9F4E0C7A11","sessionId":"","title":"t",
        "createdAt":"2025-03-14T09:26:53Z","updatedAt":"2025-03-14T09:26:53Z","reason":"offline",
        "summarySent":false,"summaryDeclined":false,"messages":[
        {"id":"1E4A3B44-1E2C-4C4B-9B1A-2B9F4E0C7A11","source":"user","text":"a","at":"2025-03-14T09:26:53Z"},
        {"id":"2E4A3B44-1E2C-4C4B-9B1A-2B9F4E0C7A11","source":"scripted","text":"b","at":"2025-03-14T09:26:53Z","result":null}]}])");
    auto store = makeStore();
    ASSERT_EQ(store->conversations.size(), 1);
    ASSERT_EQ(store->conversations[0].messages.size(), 2);
    EXPECT_FALSE(store->conversations[0].messages[0].result);
    EXPECT_FALSE(store->conversations[0].messages[1].result);
}

TEST_F(OfflineChatStoreTest, AnUnreadableFileIsKeptAsideAndNeverOverwritten)
{
    // The first two cases start from properly encoded bytes and change one detail, so nothing else
    // can be the reason for the rejection. The replacements rely on the encoder's exact compact
    // spelling.
    const QByteArray valid = encodeOfflineConversations(
                                 {offlineConversation({message(OfflineSource::user, u"hi"_s, 3)})})
                                 .value();
    QByteArray noDeclined = valid;
    noDeclined.replace(",\"summaryDeclined\":false", "");
    QByteArray badSource = valid;
    // One unknown source makes the whole file unreadable; the message is not simply dropped.
    badSource.replace("\"source\":\"user\"", "\"source\":\"engineer\"");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"missing key", noDeclined},
        {"unknown source", badSource},
        {"not JSON", "[{\"id\":"},
        {"not an array", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files set aside in the previous case would otherwise appear in this case's list.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(makeDirectory(folder(), 0700));
        writeBytes(file(), c.bytes);
        // An earlier set-aside file of the same second must survive the next one.
        writeBytes(folder() + u"/"_s + asideStem(), "earlier");
        // The log is later compared as an exact list, so entries from the previous case have to
        // go.
        log.sink().clear();

        auto store = makeStore();
        EXPECT_TRUE(store->conversations.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file()));
        // The plain name is already taken, so the damaged file gets the suffix -2 and the earlier
        // one keeps its contents.
        EXPECT_EQ(asideFiles(), (QStringList{asideStem(), asideStem() + u"-2"_s}));
        EXPECT_EQ(readAll(folder() + u"/"_s + asideStem()), "earlier");
        EXPECT_EQ(readAll(folder() + u"/"_s + asideStem() + u"-2"_s), c.bytes);
        EXPECT_EQ(log.messages(u"offline-chat"_s),
                  QStringList{u"offline chats unreadable, moved aside: <private>"_s});

        // Once the damaged file is out of the way, saving works as usual and does not touch the
        // copy set aside.
        store->conversations = {offlineConversation({})};
        store->save();
        settleWrites(*store);
        EXPECT_EQ(makeStore()->conversations, store->conversations);
        EXPECT_EQ(readAll(folder() + u"/"_s + asideStem() + u"-2"_s), c.bytes);
    }
}

TEST_F(OfflineChatStoreTest, AFileThatCannotBeOpenedIsMovedAsideToo)
{
    ASSERT_TRUE(makeDirectory(folder(), 0700));
    // A FIFO exists at the path but is not a regular file. A plain blocking open for reading would
    // wait for a writer and hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    auto store = makeStore();
    EXPECT_EQ(asideFiles(), QStringList{asideStem()});
    store->conversations = {offlineConversation({})};
    store->save();
    settleWrites(*store);
    EXPECT_EQ(makeStore()->conversations.size(), 1);
}

/// Makes a folder refuse renames and new files, even to root, for as long as it lives.
class LockedFolder
{
public:
    explicit LockedFolder(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        // Root is not held back by permission bits, so it needs the immutable flag. For other
        // users, mode 0500 still allows listing and entering the folder but not renaming or
        // creating files in it.
        if (::geteuid() != 0) {
            m_chmodded = ::chmod(m_path.constData(), 0500) == 0;
            return;
        }
        m_immutable = setImmutable(true);
    }
    // The lock has to go before the temporary directory is removed. A local LockedFolder is
    // destroyed before the fixture's members, which gives that order.
    ~LockedFolder() { unlock(); }
    // False when neither method worked, for instance on a file system without inode flags; the
    // test is then skipped.
    bool isLocked() const { return m_chmodded || m_immutable; }
    // Both markers are cleared, so a call from the test followed by the destructor undoes the lock
    // once.
    void unlock()
    {
        if (m_chmodded) {
            ::chmod(m_path.constData(), 0700);
            m_chmodded = false;
        }
        if (m_immutable) {
            setImmutable(false);
            m_immutable = false;
        }
    }

private:
    // Reads the current flags first and changes a single bit, so the folder's other flags are
    // kept: 0x80000 becomes 0x80010 and goes back again. Returns false if the folder cannot be
    // opened or either ioctl fails.
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray m_path;
    bool m_chmodded = false;
    bool m_immutable = false;
};

TEST_F(OfflineChatStoreTest, WhenTheFileCannotBeMovedAsideNothingIsSavedOverIt)
{
    ASSERT_TRUE(makeDirectory(folder(), 0700));
    const QByteArray damaged = "[{\"id\":\"half a conversation";
    writeBytes(file(), damaged);
    LockedFolder locked(folder());
    if (!locked.isLocked()) {
        GTEST_SKIP() << "this file system cannot lock a folder";
    }
    // The store has to be created while the folder is locked, because it tries to move the file
    // aside as it loads.
    auto store = makeStore();
    int notSavedSignals = 0;
    // The connection comes after loading, so the count covers later changes alone. It stays at
    // zero because the state is not saved from beginning to end.
    QObject::connect(store.get(), &OfflineChatStore::notSavedChanged, [&] { ++notSavedSignals; });
    EXPECT_TRUE(store->isNotSaved());
    EXPECT_TRUE(store->conversations.isEmpty());
    EXPECT_TRUE(log.messages(u"offline-chat"_s)
                    .constFirst()
                    .startsWith(u"offline chats unreadable and not moved aside"_s));

    // Even once the folder could be written again, this store never replaces the kept file.
    locked.unlock();
    store->conversations = {offlineConversation({message(OfflineSource::user, u"hi"_s, 3)})};
    store->save();
    store->append(message(OfflineSource::scripted, u"answer"_s, 4), store->conversations[0].id);
    settleWrites(*store);
    EXPECT_EQ(readAll(file()), damaged);
    EXPECT_TRUE(store->isNotSaved());
    EXPECT_EQ(notSavedSignals, 0);
    // Neither the save nor the append counted as a new generation, so no write was even queued.
    EXPECT_EQ(store->generation(), 0);
    EXPECT_TRUE(
        log.messages(u"offline-chat"_s)
            .contains(u"offline chats not saved: an unreadable file is kept in their place"_s));
    // The conversations still work in memory: the question given above and the appended answer
    // make two.
    EXPECT_EQ(store->conversations[0].messages.size(), 2);
}

TEST_F(OfflineChatStoreTest, AFailedWriteIsLoggedAndTheNextSaveWritesEverything)
{
    // A file where the folder should be: the folder cannot be made, whether the file was there
    // when the store started (there is then no offline file to keep) or came later.
    for (const bool atStart : {false, true}) {
        SCOPED_TRACE(atStart ? "in the way at start" : "in the way after start");
        QFile::remove(folder());
        if (atStart) {
            // A plain file takes the folder's path, so there is no offline file beneath it to read
            // or protect. The store may therefore save again once the obstacle is gone.
            writeBytes(folder(), "in the way");
        }
        auto store = makeStore();
        store->conversations = {offlineConversation({})};
        if (!atStart) {
            writeBytes(folder(), "in the way");
        }
        store->save();
        settleWrites(*store);
        EXPECT_TRUE(store->isNotSaved());
        EXPECT_TRUE(
            log.messages(u"offline-chat"_s).contains(u"offline chats not saved: <private>"_s));

        ASSERT_TRUE(QFile::remove(folder()));
        // A save writes the full list, so the conversation from the failed attempt reaches the
        // disk along with this one.
        store->conversations.append(offlineConversation({}));
        store->save();
        settleWrites(*store);
        EXPECT_FALSE(store->isNotSaved());
        EXPECT_EQ(makeStore()->conversations.size(), 2);
        // The next round needs the path free, as it puts a plain file there.
        ASSERT_TRUE(QDir(folder()).removeRecursively());
    }
}

TEST_F(OfflineChatStoreTest, SavesAreWrittenInOrderAndNeverOlderOverNewer)
{
    auto store = makeStore();
    store->conversations = {offlineConversation({})};
    store->save();
    store->conversations.append(offlineConversation({}));
    store->save();
    // Each save takes the next generation number at once, before its write has finished.
    EXPECT_EQ(store->generation(), 2);
    settleWrites(*store);
    EXPECT_EQ(makeStore()->conversations, store->conversations);

    // A separate writer is given explicit generation numbers, so the order can be tested without
    // depending on background timing.
    OfflineChatWriter writer(file());
    const QList<OfflineConversation> newest = {offlineConversation({})};
    ASSERT_TRUE(writer.write(newest, 3));
    // Generation 2 is older than the written 3, and 3 is a repeat. Both calls report success but
    // leave the file as it is, and written() stays at 3.
    for (qint64 stale : {2, 3}) {
        ASSERT_TRUE(writer.write({offlineConversation({}), offlineConversation({})}, stale));
        EXPECT_EQ(makeStore()->conversations, newest);
    }
    EXPECT_EQ(writer.written(), 3);
}

TEST_F(OfflineChatStoreTest, AKilledWriterLeavesTheOldOrTheNewFileWhole)
{
    // Two states far apart in size, so a torn write could not pass for either.
    const QList<OfflineConversation> small = {
        offlineConversation({message(OfflineSource::user, u"a"_s, 1)})};
    QList<OfflineConversation> large;
    // The texts alone come to 100,000 characters, against a single letter in the small state.
    for (int i = 0; i < 200; ++i) {
        large.append(offlineConversation(
            {message(OfflineSource::user, QString(500, u'x'), 1),
             message(OfflineSource::onDeviceModel, u"b"_s, 2, resultWith({u"t"_s}))}));
    }
    // With a complete file in place from the start, even a kill during the child's first write has
    // an old state to fall back on.
    ASSERT_TRUE(OfflineChatWriter(file()).write(small, 1));

    // The rounds wait 0, 3, 6, 9 and 12 milliseconds before the kill, so it lands at different
    // moments of a write.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child needs a new writer, since its generations start at 1 again in each round.
            // Odd generations write the large state and even ones the small state.
            OfflineChatWriter writer(file());
            // The loop has no exit, so the child does not return into the test framework or delete
            // the temporary directory that the parent still uses. It ends when it is killed.
            for (qint64 generation = 1;; ++generation) {
                (void)writer.write(generation % 2 ? large : small, generation);
                // The byte is sent after three writes, so the parent does not kill a child that
                // has yet to start writing.
                if (generation == 3) {
                    (void)!::write(ready[1], "r", 1);
                }
            }
        }
        ::close(ready[1]);
        // The parent has closed its own writing end, so if the child dies early the read returns 0
        // and the assertion fails instead of waiting for good.
        char signal = 0;
        ASSERT_EQ(::read(ready[0], &signal, 1), 1);
        ::close(ready[0]);
        // The child is somewhere in its next writes now; where does not matter.
        ::usleep(static_cast<useconds_t>(round * 3000));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);

        auto store = makeStore();
        EXPECT_TRUE(store->conversations == small || store->conversations == large);
        EXPECT_TRUE(asideFiles().isEmpty());
    }
}

TEST_F(OfflineChatStoreTest, AppendingAndPendingSummaries)
{
    auto store = makeStore();
    OfflineConversation first = offlineConversation({message(OfflineSource::user, u"q"_s, 3)});
    // This time is later than the message appended below, which shows that an append takes over
    // the message's time even when that moves it back, here from minute 30 to 10.
    first.updatedAt = at(30);
    OfflineConversation answered = offlineConversation(
        {message(OfflineSource::user, u"q"_s, 3), message(OfflineSource::scripted, u"a"_s, 4)});
    // The copies get ids of their own, so the list of pending summaries can tell them apart.
    OfflineConversation sent = answered;
    sent.id = QUuid::createUuid();
    sent.summarySent = true;
    OfflineConversation declined = answered;
    declined.id = QUuid::createUuid();
    declined.summaryDeclined = true;
    store->conversations = {first, answered, sent, declined};

    // A message for an unknown conversation is dropped without a save, so the generation stays at
    // 0.
    store->append(message(OfflineSource::user, u"lost"_s, 9), QUuid::createUuid());
    EXPECT_EQ(store->generation(), 0);

    const auto earlier = message(OfflineSource::user, u"again"_s, 10);
    store->append(earlier, first.id);
    EXPECT_EQ(store->generation(), 1);
    EXPECT_EQ(store->conversation(first.id)->updatedAt, at(10));
    EXPECT_EQ(store->conversation(first.id)->messages.constLast(), earlier);
    EXPECT_FALSE(store->conversation(QUuid::createUuid()));

    QList<QUuid> pending;
    for (const auto& c : store->pendingSummaries()) {
        pending.append(c.id);
    }
    // The first conversation holds two questions but no answer, and the other two were already
    // sent or declined. That leaves the answered one.
    EXPECT_EQ(pending, QList<QUuid>{answered.id});
    // The append started a background write, which should finish before the temporary folder goes
    // away.
    settleWrites(*store);
}

TEST(OfflineConversationSummary, SaysWhatWasAskedAndFound)
{
    const QString head = u"While I was offline I used Olvane's local help on my computer."_s;
    const QString tail = u"Can you help me with anything still outstanding?"_s;
    // A cut at exactly 200 characters keeps all of the y and none of the z, so being off by one in
    // either direction shows.
    const QString longText = QString(200, u'y') + QString(50, u'z');
    struct Case
    {
        const char* name;
        QList<OfflineConversation::Message> messages;
        QString expected;
    };
    // The second case ends with a message that has no result, so the summary must look back to the
    // latest message that has one. "Old" is left out because a newer result replaces it. Quotes
    // inside a question are kept as they are, and the lines for questions and findings disappear
    // when there is nothing to report.
    const Case cases[] = {
        {"a question and a clean result",
         {message(OfflineSource::user, u"Is my \"Wi-Fi\" ok?"_s, 1),
          message(OfflineSource::onDeviceModel, u"Yes"_s, 2, resultWith({}))},
         head + u"\nWhat I asked: \"Is my \"Wi-Fi\" ok?\"\nThe checks didn't find a problem.\n"_s +
             tail},
        {"problems of the latest result",
         {message(OfflineSource::user, u"a"_s, 1),
          message(OfflineSource::scripted, u"x"_s, 2, resultWith({u"Old"_s})),
          message(OfflineSource::user, u"b"_s, 3),
          message(OfflineSource::scripted, u"y"_s, 4, resultWith({u"Slow router"_s, u"No DNS"_s})),
          message(OfflineSource::scripted, u"z"_s, 5)},
         head + u"\nWhat I asked: \"a\"; \"b\"\nThe checks found: Slow router; No DNS.\n"_s + tail},
        {"no result, no question",
         {message(OfflineSource::scripted, u"hello"_s, 1)},
         head + u"\n"_s + tail},
        {"a long question is cut to 200 characters",
         {message(OfflineSource::user, longText, 1)},
         head + u"\nWhat I asked: \""_s + QString(200, u'y') + u"\"\n"_s + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offlineConversation(c.messages).summaryText(), c.expected);
    }
}

} // namespace
} // namespace olvane
