// FileSecretStore: secrets in files of mode 0600 inside a folder of mode 0700.
#include "app/signin/FileSecretStore.h"

#include "base/async/RunBlocking.h"
#include "base/files/Files.h"

#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Tokens are a few kilobytes; anything far larger is not ours.
constexpr qint64 kMaxSecretBytes = 1024 * 1024;

} // namespace

// Keeps each secret in a file of its own below m_folder. read, write and remove work out the path
// first and hand a lambda holding only copies to runBlocking, so the file work never refers back
// to this object. Failures come back as a SecretError code with the underlying message.
FileSecretStore::FileSecretStore(QString folder)
    : m_folder(std::move(folder))
{
    // A write killed midway leaves a temporary copy of a token behind.
    (void)removeLeftoverTemporariesIn(m_folder);
}

// Hex yields only digits and the letters a to f, so the one dash always marks where the service
// ends: service "ab" with account "c" gives 6162-63, and no other pair gives the same name.
QString FileSecretStore::itemPath(const QString& service, const QString& account) const
{
    return m_folder + u'/' + QString::fromLatin1(service.toUtf8().toHex()) + u'-' +
           QString::fromLatin1(account.toUtf8().toHex());
}

QCoro::Task<Result<std::optional<QByteArray>>> FileSecretStore::read(QString service,
                                                                     QString account)
{
    const QString path = itemPath(service, account);
    auto work = [path]() -> Result<std::optional<QByteArray>> {
        Result<QByteArray> bytes = readFileCapped(path, kMaxSecretBytes, /*noFollow=*/true);
        if (!bytes) {
            // A missing file is an answer and not a failure: the empty optional lets a caller tell
            // an item that is not there from one that could not be read.
            if (bytes.error().code == FileError::kNotFound) {
                return std::optional<QByteArray>();
            }
            return Error{SecretError::kReadFailed.toString(), bytes.error().message};
        }
        return std::optional<QByteArray>(std::move(bytes).value());
    };
    Result<std::optional<QByteArray>> result = co_await runBlocking(std::move(work));
    co_return result;
}

QCoro::Task<Result<void>> FileSecretStore::write(QString service, QString account,
                                                 QByteArray secret)
{
    const QString folder = m_folder;
    const QString path = itemPath(service, account);
    auto work = [folder, path, secret]() -> Result<void> {
        // Tightens a folder that others could reach before a secret goes in.
        Result<void> made = makeDirectory(folder, 0700, ExistingFolder::setMode);
        if (!made) {
            return Error{SecretError::kWriteFailed.toString(), made.error().message};
        }
        // Runs only once the folder has its mode. The rename replaces the old secret in one step,
        // so a failed write leaves the old one in place.
        Result<void> written = writeFileAtomically(path, secret, 0600);
        if (!written) {
            return Error{SecretError::kWriteFailed.toString(), written.error().message};
        }
        return {};
    };
    Result<void> result = co_await runBlocking(std::move(work));
    co_return result;
}

QCoro::Task<Result<void>> FileSecretStore::remove(QString service, QString account)
{
    const QString path = itemPath(service, account);
    auto work = [path]() -> Result<void> {
        // An item that is already gone counts as removed, so removing twice succeeds both times.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            return Error{SecretError::kDeleteFailed.toString(),
                         u"unlink: "_s + QString::fromLocal8Bit(std::strerror(errno))};
        }
        return {};
    };
    Result<void> result = co_await runBlocking(std::move(work));
    co_return result;
}

} // namespace olvane
