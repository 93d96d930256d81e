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
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Whether this process has the Secret Service library mapped, or any of the threads GLib's bus
/// code starts once it is used.
bool holdsKeyringLibraries()
{
    QFile maps(u"/proc/self/maps"_s);
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libsecret-1.so")) {
        return true;
    }
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : "";
        if (name == "gdbus" || name == "gmain") {
            return true;
        }
    }
    return false;
}

void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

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
    auto store = makeSecretStore(QStringLiteral(OLVANE_KEYCHAIN_PROGRAM));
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
    KeychainSecretStore keyring(QStringLiteral(OLVANE_KEYCHAIN_PROGRAM));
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
    // The keyring's library, GLib's bus code and their threads came and went with the helper.
    EXPECT_FALSE(holdsKeyringLibraries());
}

// The helper's answers as the store reads them, from stand-ins for it: what it says, and what
// it does when it fails, crashes or is missing.
TEST(KeychainHelperAnswersTest, ReadsAndFailures)
{
    struct Case
    {
        const char* name;
        QByteArray script;
        std::optional<QByteArray> secret;
        QString errorCode;
    };
    const QByteArray binary("\x00\n\xff", 3);
    const QList<Case> cases{
        {"a secret with a line break", "printf 'ok\\n\\000\\n\\377'", binary, {}},
        {"no such item", "echo missing", std::nullopt, {}},
        {"refused", "printf 'error accessDenied\\nlocked'", std::nullopt, u"accessDenied"_s},
        {"ended with status 1", "echo ok; exit 1", std::nullopt, u"readFailed"_s},
        {"killed by a signal", "kill -9 $$", std::nullopt, u"readFailed"_s},
        {"no status line", "printf ok", std::nullopt, u"readFailed"_s},
        {"missing", "", std::nullopt, u"readFailed"_s},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString helper = dir.file(QString::fromLatin1(c.name).replace(u' ', u'-'));
        if (!c.script.isEmpty()) {
            writeScript(helper, c.script);
        }
        KeychainSecretStore store(helper);
        const auto read = test::finish(store.read(u"net.olvane.auth0"_s, u"credentials"_s));
        ASSERT_TRUE(read.has_value());
        if (c.errorCode.isEmpty()) {
            ASSERT_TRUE(read->ok()) << read->error().message.toStdString();
            EXPECT_EQ(read->value(), c.secret);
        } else {
            ASSERT_FALSE(read->ok());
            EXPECT_EQ(read->error().code, c.errorCode);
        }
    }
}

TEST(KeychainHelperAnswersTest, AWrittenSecretTravelsOnStandardInputOnly)
{
    test::TempDir dir;
    const QString helper = dir.file(u"helper"_s);
    writeScript(helper, "echo \"$@\" > \"$0.arguments\"; cat > \"$0.input\"; echo ok");
    KeychainSecretStore store(helper);
    const QByteArray secret("{\"refresh\":\"r-1\"}");
    const auto written = test::finish(store.write(u"net.olvane.auth0"_s, u"credentials"_s, secret));
    ASSERT_TRUE(written && written->ok());
    QFile arguments(helper + u".arguments"_s);
    QFile input(helper + u".input"_s);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly) && input.open(QIODevice::ReadOnly));
    EXPECT_EQ(arguments.readAll(), QByteArray("write net.olvane.auth0 credentials\n"));
    EXPECT_EQ(input.readAll(), secret);
}

// A suite of its own, so a process of its own: Qt keeps the session bus it first reached for the
// rest of the process.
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

// A helper whose keyring never answers goes with the app that started it, not later: here the
// bus hangs and the helper's parent, a shell, ends while it waits.
TEST(KeychainHelperLifetimeTest, EndsWithTheProcessThatStartedIt)
{
    test::PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    bus.pause();
    QProcess parent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    parent.setProcessEnvironment(environment);
    parent.start(u"/bin/sh"_s,
                 {u"-c"_s,
                  u"\"$0\" read net.olvane.auth0 credentials </dev/null >/dev/null 2>&1 & "
                  u"echo $!; sleep 0.5"_s,
                  QStringLiteral(OLVANE_KEYCHAIN_PROGRAM)});
    ASSERT_TRUE(parent.waitForFinished(10000));
    bool ok = false;
    const pid_t helper = pid_t(parent.readAllStandardOutput().trimmed().toInt(&ok));
    ASSERT_TRUE(ok && helper > 0);
    const auto running = [helper] {
        QFile stat(u"/proc/%1/stat"_s.arg(helper));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        // The state follows the command's closing parenthesis; a zombie has ended.
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    const bool ended = test::runEventsUntil([&] { return !running(); }, std::chrono::seconds(3));
    if (!ended) {
        ::kill(helper, SIGKILL);
    }
    bus.resume();
    EXPECT_TRUE(ended) << "the helper outlived its parent";
}

} // namespace
} // namespace olvane
