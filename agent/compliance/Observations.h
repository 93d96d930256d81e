// Observation records: one check's result, one run's batch, the queue waiting for the platform, the
// platform's reply and the outcome of one upload, with their JSON forms and the queue file.
#pragma once

#include "agent/compliance/CatalogueChecks.h"
#include "base/core/Result.h"
#include "shared/scripts/ScriptRunner.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace olvane::agent {

struct ObservationResult
{
    static constexpr qsizetype kOutputScalars = 8'000;
    static constexpr qsizetype kErrorScalars = 1'000;

    QString rule_id;
    QString fact;
    std::optional<QString> output;
    std::optional<std::int32_t> exit_code;
    std::optional<QString> error;
    QDateTime observed_at;

    /// The result of `check` from its run, which had a limit of `timeoutSeconds`.
    static ObservationResult make(const LiveOSCheck& check, const ScriptRun& run,
                                  const QDateTime& observedAt, double timeoutSeconds);

    friend bool operator==(const ObservationResult&, const ObservationResult&) = default;
};

struct ObservationBatch
{
    QString pack_version;
    QString catalogue_version;
    QDateTime observed_at;
    std::vector<ObservationResult> results;

    friend bool operator==(const ObservationBatch&, const ObservationBatch&) = default;
};

struct ObservationQueue
{
    static constexpr std::int64_t kMaxAgeSeconds = 604'800;
    static constexpr std::size_t kMaxResultsPerBatch = 500;
    static constexpr std::size_t kMaxBatches = 60;

    /// Oldest first.
    std::vector<ObservationBatch> batches;

    /// Drops results older than seven days and batches left empty, splits batches over 500
    /// results, and keeps the newest 60 batches.
    void prune(const QDateTime& now);

    friend bool operator==(const ObservationQueue&, const ObservationQueue&) = default;
};

struct ObservationReply
{
    struct Ignored
    {
        QString rule_id;
        QString fact;
        QString reason;

        friend bool operator==(const Ignored&, const Ignored&) = default;
    };

    std::int64_t accepted = 0;
    std::vector<Ignored> ignored;
    QString catalogue_version;

    friend bool operator==(const ObservationReply&, const ObservationReply&) = default;
};

/// The outcome of one upload to "/compliance/observations".
struct ObservationOutcome
{
    enum class Kind { accepted, rejected, failed, areaOff, noAsset, revoked };

    Kind kind = Kind::failed;
    /// accepted only.
    ObservationReply reply;
    /// rejected and failed: the reply text (cut at 2,000 bytes) or the failure's description.
    QString text;
    /// failed only: a later retry may succeed.
    bool transient = false;
    /// accepted only: the reply gave its counts. A success without them (204, or a body that is
    /// not the platform's reply) stored the whole batch.
    bool counted = true;

    static ObservationOutcome accepted(ObservationReply reply)
    {
        return {Kind::accepted, std::move(reply), {}, false};
    }
    /// A success whose reply gave no counts: the whole batch was stored.
    static ObservationOutcome acceptedWithoutCounts()
    {
        return {Kind::accepted, {}, {}, false, false};
    }
    static ObservationOutcome rejected(QString text)
    {
        return {Kind::rejected, {}, std::move(text), false};
    }
    static ObservationOutcome failed(QString text, bool transient)
    {
        return {Kind::failed, {}, std::move(text), transient};
    }
    static ObservationOutcome areaOff() { return {Kind::areaOff, {}, {}, false}; }
    static ObservationOutcome noAsset() { return {Kind::noAsset, {}, {}, false}; }
    static ObservationOutcome revoked() { return {Kind::revoked, {}, {}, false}; }

    /// The outcome of an HTTP reply; never fails.
    static ObservationOutcome fromReply(int status, const QByteArray& body);

    friend bool operator==(const ObservationOutcome&, const ObservationOutcome&) = default;
};

/// Sorted keys, "/" unescaped, dates as whole seconds with "Z"; the upload body of one batch.
Result<QByteArray> encodeObservationBatch(const ObservationBatch& batch);
/// The queue file's content.
Result<QByteArray> encodeObservationQueue(const ObservationQueue& queue);
Result<ObservationQueue> decodeObservationQueue(const QByteArray& bytes);

/// The queue file in the agent's state folder.
class ObservationQueueFile
{
public:
    static constexpr char kFileName[] = "compliance-observations.json";

    explicit ObservationQueueFile(QString stateFolder);

    const QString& path() const { return m_path; }

    /// The stored queue pruned against `now`; empty when the file is missing or unreadable.
    ObservationQueue load(const QDateTime& now) const;
    /// Replaces the file atomically (created 0600 in a 0700 folder), or removes it when the queue
    /// is empty. Failures are silent: the queue in memory stays the authority.
    void save(const ObservationQueue& queue) const;

private:
    QString m_folder;
    QString m_path;
};

} // namespace olvane::agent
