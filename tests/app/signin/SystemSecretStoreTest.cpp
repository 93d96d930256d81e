// Tests of the store that falls back from the Secret Service to private files: refused writes,
// a secret that moved between the two, a store that never answers, and the availability probe
// kept off the main thread.
#include "app/signin/SystemSecretStore.h"

#include "base/async/OneShot.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const QString kService = u"net.olvane.auth0"_s;
const QString kAccount = u"credentials"_s;

/// A keyring that is locked and never answers.
class SilentSecretStore final : public SecretStore
{
public:
    // Answers "nothing stored" once released. By then the caller has given up, so the value does
    // not matter.
    QCoro::Task<Result<std::optional<QByteArray>>> read(QString, QString) override
    {
        co_await wait();
        co_return std::optional<QByteArray>();
    }
    QCoro::Task<Result<void>> write(QString, QString, QByteArray) override
    {
        co_await wait();
        co_return Result<void>();
    }
    QCoro::Task<Result<void>> remove(QString, QString) override
    {
        co_await wait();
        co_return Result<void>();
    }
    /// Lets the abandoned operations end, so nothing is left suspended at exit.
    void answer()
    {
        // Takes the gates out of the list before resuming them, so the loop is unaffected if a
        // resumed operation starts another wait.
        for (const OneShot<bool>& waiting : std::exchange(m_waiting, {})) {
            waiting.resume(true);
        }
    }

private:
    // Each operation gets its own gate, and the list keeps a copy through which `answer()` can
    // wake it later.
    QCoro::Task<> wait()
    {
        OneShot<bool> never;
        m_waiting.append(never);
        co_await never;
    }

    QList<OneShot<bool>> m_waiting;
};

// Turns a failed read and a missing item alike into `nullopt`, so it suits checks of what is
// stored but not checks of errors.
std::optional<QByteArray> readBack(SecretStore& store)
{
    auto read = test::finish(store.read(kService, kAccount));
    return read && read->ok() ? read->value() : std::nullopt;
}

// Two fakes take the places of the Secret Service and the private files, so a test can see which
// of them holds a secret.
class SystemSecretStoreTest : public ::testing::Test
{
protected:
    std::shared_ptr<test::FakeSecretStore> keychain = std::make_shared<test::FakeSecretStore>();
    std::shared_ptr<test::FakeSecretStore> files = std::make_shared<test::FakeSecretStore>();
    test::FakeClock clock;
    test::LogCapture logs;
};

// Wherever the last accepted write went, reading must find that value and not an older copy in the
// other place.
TEST_F(SystemSecretStoreTest, ARefusedWriteGoesToTheFilesAndTheSecretIsFoundAfterEitherMove)
{
    SystemSecretStore store(
        keychain, files, [] { return true; }, &clock);
    keychain->items.insert({kService, kAccount}, "older");
    // Just writes are refused; the older item stays readable, which is what could mislead a later
    // read.
    keychain->writeFailure = Error{u"accessDenied"_s, u"refused"_s};
    ASSERT_TRUE(test::finish(store.write(kService, kAccount, "newer"))->ok());
    ASSERT_TRUE(test::finish(store.write(kService, kAccount, "newest"))->ok());
    EXPECT_EQ(files->item(kService, kAccount), QByteArray("newest"));
    EXPECT_EQ(readBack(store), QByteArray("newest")) << "not the older keychain item";
    // Two writes were refused, but the move to files is logged once.
    EXPECT_EQ(logs.messages().count(
                  u"Keeping secrets in private files instead of the Secret Service: the "
                  u"Secret Service refused a write (accessDenied)"_s),
              1);

    // The keyring takes writes again: the secret moves back, and the file copy goes.
    keychain->writeFailure.reset();
    ASSERT_TRUE(test::finish(store.write(kService, kAccount, "back"))->ok());
    EXPECT_EQ(keychain->item(kService, kAccount), QByteArray("back"));
    // Removing the file copy matters: the files were preferred a moment ago, so a leftover
    // "newest" could hide the "back" now in the keychain.
    EXPECT_EQ(files->item(kService, kAccount), std::nullopt);
    EXPECT_EQ(readBack(store), QByteArray("back"));

    ASSERT_TRUE(test::finish(store.remove(kService, kAccount))->ok());
    // After removal neither place may still give up a copy.
    EXPECT_EQ(readBack(store), std::nullopt);
}

// When the probe says that no Secret Service runs, the keychain must not be touched, even though
// it holds an item for the same key.
TEST_F(SystemSecretStoreTest, WithoutASecretServiceFilesServeAndTheFallbackIsLoggedOnce)
{
    keychain->items.insert({kService, kAccount}, "unreachable");
    SystemSecretStore store(
        keychain, files, [] { return false; }, &clock);
    ASSERT_TRUE(test::finish(store.write(kService, kAccount, "one"))->ok());
    ASSERT_TRUE(test::finish(store.write(kService, kAccount, "two"))->ok());
    EXPECT_EQ(readBack(store), QByteArray("two"));
    // The counts cannot be negative, so a sum of zero means neither a read nor a write.
    EXPECT_EQ(keychain->writes + keychain->reads, 0);
    EXPECT_EQ(
        logs.messages().count(u"Keeping secrets in private files instead of the Secret Service: no "
                              u"Secret Service runs"_s),
        1);
}

// A silent keyring must not block its caller for ever. The two operations end differently: a read
// fails with the time-out, while a write is kept in the files and succeeds.
TEST_F(SystemSecretStoreTest, AKeyringThatNeverAnswersFailsAfterTheLimit)
{
    auto silent = std::make_shared<SilentSecretStore>();
    SystemSecretStore store(
        silent, files, [] { return true; }, &clock);
    // The store was given the fake clock, so the limit can pass without the test really waiting.
    const auto read = test::drive(clock, store.read(kService, kAccount));
    ASSERT_FALSE(read.ok());
    // The time-out is reported as an error and not as "nothing stored", so a caller can tell a
    // stuck keyring from a missing secret.
    EXPECT_EQ(read.error().code, SystemSecretStore::kTimedOut);
    const auto written = test::drive(clock, store.write(kService, kAccount, "x"));
    EXPECT_TRUE(written.ok()) << "kept in the files instead";
    EXPECT_EQ(files->item(kService, kAccount), QByteArray("x"));
    // The operations that were given up are still suspended in the silent store; they are woken,
    // and the events run, while the objects they use still exist.
    silent->answer();
    test::settleEvents();
}

TEST_F(SystemSecretStoreTest, AsksForTheSecretServiceOffTheMainThreadAndOnce)
{
    // Atomic because the probe runs on another thread while the test reads the values on the main
    // one.
    std::atomic<int> probes = 0;
    std::atomic<bool> onMain = false;
    QThread* main = QCoreApplication::instance()->thread();
    SystemSecretStore store(
        keychain, files,
        [&] {
            ++probes;
            onMain = QThread::currentThread() == main;
            return true;
        },
        &clock);
    // Constructing the store must not probe; the first operation does.
    EXPECT_EQ(probes, 0) << "nothing asked while the app starts";
    ASSERT_TRUE(test::finish(store.write(kService, kAccount, "x"))->ok());
    EXPECT_EQ(readBack(store), QByteArray("x"));
    // The write and the read share one answer, so the probe is not repeated for each operation.
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(onMain);
}

} // namespace
} // namespace olvane
