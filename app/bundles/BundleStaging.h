// BundleStaging: the working state of one collection and its per-file store pipeline.
#pragma once

#include "app/bundles/BundleNames.h"
#include "app/bundles/BundleRecords.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "base/core/Result.h"
#include "shared/recipes/RecipeFiles.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// The bytes of one source, read in pieces from wherever they are.
class BundleInput
{
public:
    virtual ~BundleInput() = default;
    /// Up to `max` bytes into `into`: the count read, 0 at the end, -1 when reading failed.
    virtual qint64 read(char* into, qint64 max) = 0;
};

/// Bytes already in memory (an agent's file, the unified-log text); not copied.
class BytesInput final : public BundleInput
{
public:
    explicit BytesInput(QByteArrayView bytes)
        : m_bytes(bytes)
    {}
    qint64 read(char* into, qint64 max) override;

private:
    QByteArrayView m_bytes;
};

/// The end of a local log file, read as a recipe reads it: at most `maxBytes` from the end and,
/// when that cut the file, from just after the first line feed of what lies there.
class RecipeFileTail final : public BundleInput
{
public:
    ~RecipeFileTail() override;
    RecipeFileTail(const RecipeFileTail&) = delete;
    RecipeFileTail& operator=(const RecipeFileTail&) = delete;

    /// Nothing when `maxBytes` is below 1, or the file cannot be opened (a regular file only,
    /// never through a final symbolic link, and the one `expected` names when given), sized or
    /// read, or holds no bytes where reading starts. Reading stops at the size the file had when
    /// it was opened, so a log that grows meanwhile cannot make the read endless.
    static std::unique_ptr<RecipeFileTail> open(const QString& path, std::int64_t maxBytes,
                                                std::optional<FileIdentity> expected = {});

    bool truncated() const { return m_truncated; }
    qint64 read(char* into, qint64 max) override;

private:
    RecipeFileTail() = default;

    int m_fd = -1;
    qint64 m_left = 0;
    bool m_truncated = false;
};

/// What became of one source's bytes.
enum class StoreOutcome {
    stored,
    /// Held a zero byte; skipped as "<source>:binary".
    binary,
    /// Did not fit the budget; skipped as "<source>:budget".
    budget,
    /// Reading failed part-way: left out without a trace, as a file that could not be read.
    unreadable,
};

/// One collection's staging folder, budget, redaction report, stored files and skipped entries.
/// Every text is decoded, redacted and written as a stream into the work directory, so a file
/// is never held whole in memory; only what is stored reaches the staging folder.
class BundleStaging
{
public:
    /// `workDir` holds the half-written files; `stagingDir` receives the stored ones.
    BundleStaging(const Redactor& redactor, QString workDir, QString stagingDir,
                  std::int64_t budget);

    /// The store pipeline: zero-byte test, UTF-8 decoding, redaction, budget, name, write.
    /// Fails only with the file system's error (a folder or file that cannot be written).
    Result<StoreOutcome> store(BundleInput& input, const QString& sourceId,
                               const QString& givenName, bool truncated);

    void skip(const QString& entry) { m_skipped.append(entry); }

    std::int64_t remainingBudget() const { return m_remaining; }
    const RedactionReport& report() const { return m_report; }
    const QList<BundleManifest::File>& files() const { return m_files; }
    const QStringList& skipped() const { return m_skipped; }

private:
    const Redactor& m_redactor;
    QString m_workDir;
    QString m_stagingDir;
    std::int64_t m_remaining = 0;
    RedactionReport m_report;
    QList<BundleManifest::File> m_files;
    QStringList m_skipped;
    BundleNames m_names;
    int m_partials = 0;
};

/// The text form of a SHA-256 digest: 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView digest);

} // namespace olvane
