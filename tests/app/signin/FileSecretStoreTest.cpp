// Tests of the file secret store: modes, names that try to leave the folder, replacing and
// deleting items, and a write that fails leaving the old secret.
#include "app/signin/FileSecretStore.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Exercises the file store on a real temporary folder, changing items through the store and then
// checking modes and directory entries on disk. Reads, writes and removals are tasks, which
// test::finish drives to their end before the test looks at the result. Where a test needs the
// file behind an item it asks itemPath, so the naming scheme stays the store's own business. Some
// tests plant a folder, a link or a leftover file at such a path to provoke one particular
// failure.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: a regular
    // file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// A missing item and a failed read both come back as nothing, but the failed read also fails the
// test. A test that expects a read to fail must therefore call store.read itself.
std::optional<QByteArray> readItem(SecretStore& store, const QString& service,
                                   const QString& account)
{
    auto read = test::finish(store.read(service, account));
    EXPECT_TRUE(read && read->ok());
    return read && read->ok() ? read->value() : std::nullopt;
}

TEST(FileSecretStoreTest, KeepsItemsPrivateAndReplacesThemWhole)
{
    test::TempDir temp;
    const QString folder = temp.file(u"data/secrets"_s);
    FileSecretStore store(folder);

    EXPECT_EQ(readItem(store, u"net.olvane.auth0"_s, u"credentials"_s), std::nullopt);
    EXPECT_FALSE(QDir(folder).exists()) << "a read makes no folder";

    ASSERT_TRUE(test::finish(store.write(u"net.olvane.auth0"_s, u"credentials"_s, "first"))->ok());
    ASSERT_TRUE(test::finish(store.write(u"net.olvane.auth0"_s, u"credentials"_s, "second"))->ok());
    // The same account under another service must be an item of its own; the checks after the
    // removal rely on it too.
    ASSERT_TRUE(
        test::finish(store.write(u"net.olvane.monitor"_s, u"credentials"_s, "other"))->ok());

    EXPECT_EQ(readItem(store, u"net.olvane.auth0"_s, u"credentials"_s), QByteArray("second"));
    EXPECT_EQ(readItem(store, u"net.olvane.monitor"_s, u"credentials"_s), QByteArray("other"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.itemPath(u"net.olvane.auth0"_s, u"credentials"_s)), 0600u);
    // Three writes to two items leave two files. Hidden entries are listed because a temporary's
    // name starts with a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary left";

    ASSERT_TRUE(test::finish(store.remove(u"net.olvane.auth0"_s, u"credentials"_s))->ok());
    ASSERT_TRUE(test::finish(store.remove(u"net.olvane.auth0"_s, u"credentials"_s))->ok())
        << "deleting a missing item succeeds";
    EXPECT_EQ(readItem(store, u"net.olvane.auth0"_s, u"credentials"_s), std::nullopt);
    EXPECT_EQ(readItem(store, u"net.olvane.monitor"_s, u"credentials"_s), QByteArray("other"));
}

TEST(FileSecretStoreTest, TightensAFolderOthersCanReach)
{
    test::TempDir temp;
    const QString folder = temp.file(u"secrets"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Sets the mode explicitly, since the one mkpath gives depends on the process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    FileSecretStore store(folder);
    ASSERT_TRUE(test::finish(store.write(u"s"_s, u"a"_s, "x"))->ok());
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(FileSecretStoreTest, NamesNeverLeaveTheFolder)
{
    test::TempDir temp;
    const QString folder = temp.file(u"secrets"_s);
    FileSecretStore store(folder);
    // Each name serves as both service and account, the empty one included, and must still give a
    // file that can be written and read back.
    for (const QString& name : {u".."_s, u"../../escape"_s, u"/etc/passwd"_s, u"a/b"_s, u""_s}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = store.itemPath(name, name);
        // The parent must be the folder itself: a name like "a/b" may not even create a level
        // below it.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        ASSERT_TRUE(test::finish(store.write(name, name, "v"))->ok());
        EXPECT_EQ(readItem(store, name, name), QByteArray("v"));
    }
    EXPECT_FALSE(QFile::exists(temp.file(u"escape"_s)));
}

TEST(FileSecretStoreTest, AFailedWriteIsReportedAndLeavesNothingBehind)
{
    test::TempDir temp;
    const QString folder = temp.file(u"secrets"_s);
    FileSecretStore store(folder);
    ASSERT_TRUE(test::finish(store.write(u"s"_s, u"old"_s, "kept"))->ok());
    // A folder where the item should be cannot be replaced, even by root.
    ASSERT_TRUE(QDir().mkpath(store.itemPath(u"s"_s, u"a"_s)));
    const auto written = test::finish(store.write(u"s"_s, u"a"_s, "new"));
    ASSERT_FALSE(written->ok());
    EXPECT_EQ(written->error().code, SecretError::kWriteFailed.toString());
    // The message may end up in a log, so it must not carry the secret's value.
    EXPECT_FALSE(written->error().message.contains(u"new"_s));
    // The planted folder is not counted, as the filter lists files; the one entry is the "old"
    // item.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";
    EXPECT_EQ(readItem(store, u"s"_s, u"old"_s), QByteArray("kept"));
}

TEST(FileSecretStoreTest, RefusesAnItemThatIsALink)
{
    test::TempDir temp;
    const QString folder = temp.file(u"secrets"_s);
    FileSecretStore store(folder);
    // This write creates the folder, without which the link below could not be placed.
    ASSERT_TRUE(test::finish(store.write(u"s"_s, u"other"_s, "x"))->ok());
    QFile outside(temp.file(u"outside"_s));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("not a secret");
    outside.close();
    // The link's target is an ordinary readable file, so a store that followed links would succeed
    // and return its text.
    ASSERT_TRUE(QFile::link(outside.fileName(), store.itemPath(u"s"_s, u"a"_s)));
    const auto read = test::finish(store.read(u"s"_s, u"a"_s));
    EXPECT_FALSE(read->ok());
}

TEST(FileSecretStoreTest, OpeningRemovesTokensAKilledWriteLeftBehind)
{
    test::TempDir temp;
    const QString folder = temp.file(u"secrets"_s);
    QString item;
    {
        FileSecretStore store(folder);
        ASSERT_TRUE(test::finish(store.write(u"s"_s, u"a"_s, "token"))->ok());
        item = store.itemPath(u"s"_s, u"a"_s);
    }
    // What a write killed before its rename leaves: a hidden copy of the token.
    const QString leftover = folder + u"/."_s + QFileInfo(item).fileName() + u".tmp-1x2y"_s;
    // The name is a dot, the item's file name, then ".tmp-" and a suffix. It has to keep the shape
    // of the store's own temporaries, or the clean-up would pass it by.
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new token");
    file.close();

    FileSecretStore reopened(folder);
    // Nothing has been read or written through the reopened store yet, so the constructor alone
    // must have removed the leftover.
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(readItem(reopened, u"s"_s, u"a"_s), QByteArray("token"));
}

} // namespace
} // namespace olvane
