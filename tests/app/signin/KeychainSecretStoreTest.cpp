// Tests of the Secret Service store against gnome-keyring on a private bus, and of the choice
// of store where no Secret Service runs.
#include "app/signin/KeychainSecretStore.h"

#include "app/signin/FileSecretStore.h"
#include "app/signin/SystemSecretStore.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/SecretServiceDaemon.h"
#include "tests/support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

std::optional<QByteArray> readStoredItem(SecretStore& store, const QString& service,
                                         const QString& account)
{
    auto read = test::finish(store.read(service, account));
    EXPECT_TRUE(read && read->ok())
        << (read && !read->ok() ? read->error().message.toStdString() : std::string());
    return read && read->ok() ? read->value() : std::nullopt;
}

TEST(KeychainSecretStoreTest, KeepsReplacesAndDeletesItemsInTheSecretService)
{
    test::SecretServiceDaemon daemon;
    ASSERT_TRUE(daemon.isRunning());
    ASSERT_TRUE(KeychainSecretStore::isAvailable());
    test::TempDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    auto store = makeSecretStore();
    ASSERT_TRUE(dynamic_cast<SystemSecretStore*>(store.get()));

    EXPECT_EQ(readStoredItem(*store, u"net.olvane.auth0"_s, u"credentials"_s), std::nullopt);
    const QByteArray binary("\x00\x01{\"token\":\"\xff\"}", 14);
    ASSERT_TRUE(test::finish(store->write(u"net.olvane.auth0"_s, u"credentials"_s, "first"))->ok());
    ASSERT_TRUE(test::finish(store->write(u"net.olvane.auth0"_s, u"credentials"_s, binary))->ok());
    ASSERT_TRUE(
        test::finish(store->write(u"net.olvane.monitor"_s, u"credentials"_s, "other"))->ok());
    EXPECT_EQ(readStoredItem(*store, u"net.olvane.auth0"_s, u"credentials"_s), binary);
    EXPECT_EQ(readStoredItem(*store, u"net.olvane.monitor"_s, u"credentials"_s),
              QByteArray("other"));
    KeychainSecretStore keyring;
    EXPECT_EQ(readStoredItem(keyring, u"net.olvane.auth0"_s, u"credentials"_s), binary)
        << "kept in the Secret Service";
    EXPECT_TRUE(QDir(data.file(u"com.olvane/secrets"_s)).entryList(QDir::Files).isEmpty());

    // A session kept in the files while the Secret Service was away is still found, and the
    // next write moves it into the Secret Service.
    FileSecretStore files(data.file(u"com.olvane/secrets"_s));
    ASSERT_TRUE(test::finish(files.write(u"net.olvane.moved"_s, u"credentials"_s, "kept"))->ok());
    EXPECT_EQ(readStoredItem(*store, u"net.olvane.moved"_s, u"credentials"_s), QByteArray("kept"));
    ASSERT_TRUE(test::finish(store->write(u"net.olvane.moved"_s, u"credentials"_s, "new"))->ok());
    EXPECT_EQ(readStoredItem(keyring, u"net.olvane.moved"_s, u"credentials"_s), QByteArray("new"));
    EXPECT_EQ(readStoredItem(files, u"net.olvane.moved"_s, u"credentials"_s), std::nullopt);

    ASSERT_TRUE(test::finish(store->remove(u"net.olvane.auth0"_s, u"credentials"_s))->ok());
    EXPECT_TRUE(test::finish(store->remove(u"net.olvane.auth0"_s, u"credentials"_s))->ok())
        << "deleting a missing item succeeds";
    EXPECT_EQ(readStoredItem(*store, u"net.olvane.auth0"_s, u"credentials"_s), std::nullopt);
    EXPECT_EQ(readStoredItem(*store, u"net.olvane.monitor"_s, u"credentials"_s),
              QByteArray("other"));
}

// A suite of its own, so a process of its own: the Secret Service library keeps the session bus
// it first reached for the rest of the process, and ends the process when that bus goes away.
TEST(KeychainFallbackTest, PrivateFilesWhereNoSecretServiceRuns)
{
    test::PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    test::TempDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());

    EXPECT_FALSE(KeychainSecretStore::isAvailable());
    test::LogCapture logs;
    auto store = makeSecretStore();
    ASSERT_TRUE(test::finish(store->write(u"net.olvane.auth0"_s, u"credentials"_s, "x"))->ok());
    EXPECT_EQ(QDir(data.file(u"com.olvane/secrets"_s)).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(readStoredItem(*store, u"net.olvane.auth0"_s, u"credentials"_s), QByteArray("x"));
    EXPECT_TRUE(logs.contains(LogPriority::error,
                              u"Keeping secrets in private files instead of the Secret Service: "
                              u"no Secret Service runs"_s));
}

} // namespace
} // namespace olvane
