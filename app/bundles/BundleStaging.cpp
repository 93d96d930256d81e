// The per-file store pipeline of a bundle.
#include "app/bundles/BundleStaging.h"

#include "app/bundles/StreamRedactor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// The size of one read. Both store and RecipeFileTail::open keep a buffer of this size on the
// stack, so raising it raises their stack use.
constexpr qint64 kPiece = 64 * 1024;
/// Redacted text is written to the work file in pieces of about this size.
constexpr qsizetype kWriteBatch = 256 * 1024;
/// Less budget than this is not worth a cut file.
constexpr std::int64_t kMinimumCut = 1025;

// Reads the file's errorString at the moment of the call, so it must run before anything that
// resets the error, such as closing or removing that file.
Error fileSystemError(const QString& what, const QFileDevice& file)
{
    return Error{u"fileSystem"_s, what + u": "_s + file.errorString()};
}

/// SHA-256 of every stored byte. Through OpenSSL, which uses the processor's SHA instructions:
/// all of a log passes through the one thread that hashes it, so the digest is on the critical
/// path. Qt's own digest stands in when OpenSSL cannot start one.
class Sha256
{
public:
    // Leaves exactly one of the two digests active: when OpenSSL cannot start, its context is
    // dropped and the Qt digest is created. The other methods choose by whether m_fallback is set.
    Sha256()
        : m_context(EVP_MD_CTX_new())
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
            m_context.reset();
            m_fallback.emplace(QCryptographicHash::Sha256);
        }
    }

    void addData(QByteArrayView data)
    {
        if (m_fallback) {
            m_fallback->addData(data);
        } else if (m_ok) {
            // After one failed update m_ok stays false, later data is ignored and result gives
            // nothing, so a digest over part of the bytes cannot get out.
            m_ok = EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size())) == 1;
        }
    }

    /// The digest, or nothing when OpenSSL failed on the way.
    std::optional<QByteArray> result()
    {
        if (m_fallback) {
            return m_fallback->result();
        }
        // The buffer has room for OpenSSL's largest digest and is then cut to the length reported,
        // 32 bytes for SHA-256. Finalising ends the context's use, so result is called once, after
        // the last addData.
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        if (!m_ok ||
            EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                               &length) != 1) {
            return std::nullopt;
        }
        digest.truncate(int(length));
        return digest;
    }

private:
    struct Free
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
    std::optional<QCryptographicHash> m_fallback;
    bool m_ok = true;
};

Error digestError()
{
    return Error{u"digest"_s, u"cannot compute the SHA-256 digest of a bundle file"_s};
}

// Repeats a read that a signal interrupted. Otherwise it returns what read gave: possibly fewer
// bytes than asked, 0 at the end, or a negative value on failure.
qint64 readSome(int fd, char* into, qint64 max)
{
    for (;;) {
        const ssize_t n = ::read(fd, into, static_cast<size_t>(max));
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

} // namespace

QString sha256Hex(QByteArrayView digest)
{
    return QString::fromLatin1(digest.toByteArray().toHex());
}

// Hands out the next bytes and shortens m_bytes by them, so an empty rest gives 0, which store
// takes as the end. With 100000 bytes and a 65536-byte piece the calls return 65536, 34464 and 0.
qint64 BytesInput::read(char* into, qint64 max)
{
    const qint64 n = std::min<qint64>(max, m_bytes.size());
    std::memcpy(into, m_bytes.data(), static_cast<size_t>(n));
    m_bytes = m_bytes.sliced(n);
    return n;
}

RecipeFileTail::~RecipeFileTail()
{
    // open creates the object before it has a descriptor, so m_fd is negative when opening failed.
    // Its later early returns rely on this destructor to close the file.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Opens the last maxBytes of a regular file, moved forward to a line start when the file is
// longer. Gives nullptr when the file cannot be used, which includes an empty one; otherwise the
// caller owns the result.
std::unique_ptr<RecipeFileTail> RecipeFileTail::open(const QString& path, std::int64_t maxBytes,
                                                     std::optional<FileIdentity> expected)
{
    if (maxBytes < 1) {
        return nullptr;
    }
    std::unique_ptr<RecipeFileTail> tail(new RecipeFileTail);
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open
    // from hanging on a pipe without a writer, which the regular-file test then rejects. That test
    // uses the descriptor, so it concerns the same file that is read.
    tail->m_fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat info = {};
    if (tail->m_fd < 0 || ::fstat(tail->m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    // A file swapped in since the recipe chose it is not read.
    if (expected && (info.st_dev != expected->device || info.st_ino != expected->inode)) {
        return nullptr;
    }
    // The size is fixed here. Lines appended to a live log afterwards are not read, because m_left
    // counts down from this size.
    const off_t size = ::lseek(tail->m_fd, 0, SEEK_END);
    if (size < 0) {
        return nullptr;
    }
    const off_t wanted = size >= maxBytes ? size - maxBytes : 0;
    // If the seek fails, start becomes the size, m_left becomes 0 and the test below returns
    // nullptr.
    const off_t start = ::lseek(tail->m_fd, wanted, SEEK_SET) < 0 ? size : wanted;
    tail->m_left = size - start;
    tail->m_truncated = size > maxBytes;
    char first = 0;
    // pread proves that a byte can be read without moving the position that was just set.
    if (tail->m_left == 0 || ::pread(tail->m_fd, &first, 1, start) != 1) {
        return nullptr;
    }
    if (tail->m_truncated) {
        // Start at a line start: after the first line feed, when there is one.
        char piece[kPiece];
        qint64 offset = 0;
        // With 1000 bytes and a limit of 300, start is 700 and m_left 300. A first line feed at
        // index 41 of the piece makes offset 42, so m_left drops to 258 and reading begins at 742.
        while (offset < tail->m_left) {
            const qint64 n = readSome(tail->m_fd, piece, std::min(kPiece, tail->m_left - offset));
            if (n <= 0) {
                return nullptr;
            }
            if (const void* lf = std::memchr(piece, '\n', static_cast<size_t>(n))) {
                offset += static_cast<const char*>(lf) - piece + 1;
                tail->m_left -= offset;
                if (::lseek(tail->m_fd, start + offset, SEEK_SET) < 0) {
                    return nullptr;
                }
                return tail;
            }
            offset += n;
        }
        // No line feed in the whole tail: the scan moved the position, so go back and keep the
        // text from the middle of its line. m_left was not changed by the scan.
        if (::lseek(tail->m_fd, start, SEEK_SET) < 0) {
            return nullptr;
        }
    }
    return tail;
}

qint64 RecipeFileTail::read(char* into, qint64 max)
{
    if (m_left <= 0) {
        return 0;
    }
    const qint64 n = readSome(m_fd, into, std::min(max, m_left));
    if (n == 0) {
        // The file shrank: what was there is read.
        m_left = 0;
        return 0;
    }
    // A failed read leaves m_left as it was and passes the negative value on, which store reports
    // as unreadable.
    if (n > 0) {
        m_left -= n;
    }
    return n;
}

BundleStaging::BundleStaging(const Redactor& redactor, QString workDir, QString stagingDir,
                             std::int64_t budget)
    : m_redactor(redactor)
    , m_workDir(std::move(workDir))
    , m_stagingDir(std::move(stagingDir))
    , m_remaining(budget)
{}

// Redacts the input into a partial file while hashing it, then applies the budget, and only then
// takes a name and moves the file into staging. A file left out on the way therefore uses up
// neither a name nor budget.
Result<StoreOutcome> BundleStaging::store(BundleInput& input, const QString& sourceId,
                                          const QString& givenName, bool truncated)
{
    // The counter gives each call its own partial file, which NewOnly needs, since it fails on an
    // existing one.
    const QString partial = m_workDir + u"/partial-"_s + QString::number(++m_partials);
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return fileSystemError(u"cannot create a file in the work directory"_s, out);
    }
    auto discard = [&out] {
        out.close();
        out.remove();
    };

    Sha256 hash;
    std::int64_t length = 0;
    // Kept apart from m_report until the whole input is through, so a file that turns out binary
    // or unreadable halfway adds no counts.
    RedactionReport counted;
    // Groups are gathered into larger writes: a system call per group is a noticeable part of
    // a long log's collection.
    QByteArray pending;
    pending.reserve(kWriteBatch);
    const auto writePending = [&out, &pending] {
        const bool written = out.write(pending.constData(), pending.size()) == pending.size();
        // resize(0) keeps the reserved memory for the next batch, where clear would release it.
        pending.resize(0);
        return written;
    };
    // Hash and length cover the redacted bytes, the ones that are stored. The sink returns false
    // only when writing a full batch failed.
    StreamRedactor stream(m_redactor, counted, [&](QByteArrayView redacted) {
        hash.addData(redacted);
        length += redacted.size();
        pending.append(redacted);
        return pending.size() < kWriteBatch || writePending();
    });

    char piece[kPiece];
    for (;;) {
        const qint64 n = input.read(piece, kPiece);
        if (n < 0) {
            discard();
            return StoreOutcome::unreadable;
        }
        if (n == 0) {
            break;
        }
        // The raw piece is tested before redaction. One NUL anywhere, even in the last piece,
        // drops the whole file, including what was already written.
        if (std::memchr(piece, 0, static_cast<size_t>(n)) != nullptr) {
            discard();
            m_skipped.append(sourceId + u":binary"_s);
            return StoreOutcome::binary;
        }
        if (!stream.append(QByteArrayView(piece, n))) {
            // The error is built before discard, because closing and removing the file can reset
            // its error text.
            const Error error = fileSystemError(u"cannot write a bundle file"_s, out);
            discard();
            return error;
        }
    }
    // The order matters: text that finish hands to the sink lands in pending, writePending passes
    // it to the file, and flush empties QFile's own buffer.
    if (!stream.finish() || !writePending() || !out.flush()) {
        const Error error = fileSystemError(u"cannot write a bundle file"_s, out);
        discard();
        return error;
    }
    out.close();
    // The counts stand even when the text is then cut or left out.
    m_report.merge(counted);

    QString stored = partial;
    std::optional<QByteArray> digest = hash.result();
    if (!digest) {
        QFile::remove(partial);
        return digestError();
    }
    // With 5000 bytes left and 12000 redacted, the copy starts at 7000 and keeps the last 5000.
    // With 1024 left the file is skipped and the budget stays as it is, so a later file of 800
    // bytes still fits.
    if (length > m_remaining) {
        if (m_remaining < kMinimumCut) {
            QFile::remove(partial);
            m_skipped.append(sourceId + u":budget"_s);
            return StoreOutcome::budget;
        }
        // Keep exactly the last bytes that fit, even inside a line or a character.
        QFile whole(partial);
        QFile tail(partial + u"-tail"_s);
        if (!whole.open(QIODevice::ReadOnly) || !whole.seek(length - m_remaining) ||
            !tail.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            const Error error = fileSystemError(u"cannot cut a bundle file"_s, whole);
            QFile::remove(partial);
            tail.remove();
            return error;
        }
        // The first digest covers the whole text, so the cut file needs one of its own.
        Sha256 tailHash;
        for (;;) {
            const qint64 n = whole.read(piece, kPiece);
            if (n < 0 || (n > 0 && tail.write(piece, n) != n)) {
                const Error error = fileSystemError(u"cannot cut a bundle file"_s, tail);
                QFile::remove(partial);
                tail.remove();
                return error;
            }
            if (n == 0) {
                break;
            }
            tailHash.addData(QByteArrayView(piece, n));
        }
        tail.close();
        QFile::remove(partial);
        stored = tail.fileName();
        digest = tailHash.result();
        if (!digest) {
            QFile::remove(stored);
            return digestError();
        }
        // The seek left exactly this many bytes to copy, so the subtraction at the end brings
        // m_remaining to 0.
        length = m_remaining;
        truncated = true;
    }

    const QString folder = BundleNames::folderName(sourceId);
    // The name stays taken even if a step below fails, because BundleNames never gives one back.
    const QString name = m_names.take(folder, givenName);
    const QString folderPath = m_stagingDir + u'/' + folder;
    if (!QDir().mkpath(folderPath)) {
        QFile::remove(stored);
        return Error{u"fileSystem"_s, u"cannot create the folder of a source"_s};
    }
    QFile moved(stored);
    // QFile::rename does not overwrite an existing file, so a clash ends in an error and not in a
    // lost file.
    if (!moved.rename(folderPath + u'/' + name)) {
        const Error error = fileSystemError(u"cannot store a bundle file"_s, moved);
        QFile::remove(stored);
        return error;
    }
    // Budget and manifest entry change only once the file is in place, so m_files lists just what
    // staging really holds.
    m_remaining -= length;
    m_files.append({folder + u'/' + name, sourceId, length, sha256Hex(*digest), truncated});
    return StoreOutcome::stored;
}

} // namespace olvane
