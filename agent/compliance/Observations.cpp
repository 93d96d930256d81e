// Observation records: building results from runs, pruning, reply mapping, JSON and the queue file.
#include "agent/compliance/Observations.h"

#include "base/dates/Dates.h"
#include "base/files/Files.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"
#include "base/log/SaveFailures.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <QFile>

#include <cmath>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

constexpr qsizetype kReplyTextBytes = 2'000;
/// Far above what 60 batches of 500 capped results take.
constexpr qint64 kQueueFileCap = 512LL * 1024 * 1024;

// Takes its argument by value, so the caller's string stays as it was. Callers strip NULs before
// trimming, so white space that sat next to a NUL at the edge is trimmed too.
QString withoutNul(QString text)
{
    text.remove(QChar(u'\0'));
    return text;
}

/// White space and line breaks removed from the end only.
QString trimmedAtEnd(const QString& text)
{
    const QString both = trimmedWhitespaceAndNewlines(text);
    // An all-blank text has to leave here. Further down, `leading` would equal the full length and
    // the blank text would come back untrimmed.
    if (both.isEmpty()) {
        return {};
    }
    // The appended x shields the end from trimming, so the length lost is the leading white space
    // alone. For "  ab \n" (6 units) the text with x has 7 and trims to 5, so `leading` is 2; with
    // "ab" that keeps the first 4 units, "  ab".
    const qsizetype leading = text.size() + 1 - trimmedWhitespaceAndNewlines(text + u'x').size();
    return text.left(leading + both.size());
}

QString cleanedError(const QByteArray& bytes)
{
    // The cut comes last, so NULs and outer white space don't use up any of the 1,000 scalars.
    return prefixScalars(trimmedWhitespaceAndNewlines(withoutNul(QString::fromUtf8(bytes))),
                         ObservationResult::kErrorScalars);
}

QString cleanedError(const QString& text)
{
    return prefixScalars(trimmedWhitespaceAndNewlines(withoutNul(text)),
                         ObservationResult::kErrorScalars);
}

// Absent optionals are left out instead of being written as null. An output that is present but
// empty is still written as "", so the two cases stay distinct in the queue file and the upload.
nlohmann::json toJson(const ObservationResult& result)
{
    nlohmann::json json = nlohmann::json::object();
    json["rule_id"] = result.rule_id.toStdString();
    json["fact"] = result.fact.toStdString();
    if (result.output) {
        json["output"] = result.output->toStdString();
    }
    if (result.exit_code) {
        json["exit_code"] = *result.exit_code;
    }
    if (result.error) {
        json["error"] = result.error->toStdString();
    }
    // Written in whole seconds, so a result that has been through the queue file loses its
    // milliseconds and may not compare equal to the one in memory.
    json["observed_at"] = iso8601(result.observed_at).toStdString();
    return json;
}

nlohmann::json toJson(const ObservationBatch& batch)
{
    nlohmann::json results = nlohmann::json::array();
    for (const ObservationResult& result : batch.results) {
        results.push_back(toJson(result));
    }
    return {{"pack_version", batch.pack_version.toStdString()},
            {"catalogue_version", batch.catalogue_version.toStdString()},
            {"observed_at", iso8601(batch.observed_at).toStdString()},
            {"results", std::move(results)}};
}

// Used for both the upload body and the queue file, so a batch has the same form in each.
Result<QByteArray> write(const nlohmann::json& json)
{
    JsonWriteOptions options;
    options.sortKeys = true;
    options.escapeSlashes = false;
    return JsonWriter(options).write(json);
}

// A missing or mistyped value returns the reader's own error; text that doesn't parse as a date
// gives a "dateError" naming the path of the key.
Result<QDateTime> requiredDate(const JsonObjectReader& object, std::string_view key)
{
    const auto text = object.requiredString(key);
    if (!text) {
        return text.error();
    }
    const auto date = parseIso8601(*text);
    if (!date) {
        return Error{u"dateError"_s, object.pathOf(key) + u": not an ISO 8601 date"_s};
    }
    return *date;
}

Result<ObservationResult> decodeResult(const JsonObjectReader& object)
{
    ObservationResult result;
    const auto ruleID = object.requiredString("rule_id");
    const auto fact = object.requiredString("fact");
    const auto output = object.optionalString("output");
    const auto exitCode = object.optionalInt("exit_code");
    const auto error = object.optionalString("error");
    const auto observedAt = requiredDate(object, "observed_at");
    // Every field is read first, then the first failure in this order is returned. The
    // dereferences below rely on this loop having found none.
    for (const Error* failure :
         {ruleID ? nullptr : &ruleID.error(), fact ? nullptr : &fact.error(),
          output ? nullptr : &output.error(), exitCode ? nullptr : &exitCode.error(),
          error ? nullptr : &error.error(), observedAt ? nullptr : &observedAt.error()}) {
        if (failure) {
            return *failure;
        }
    }
    // The first star opens the Result, the second the optional inside it. The check must come
    // before the cast to 32 bits, which would turn 3,000,000,000 into -1,294,967,296.
    if (*exitCode && (**exitCode < INT32_MIN || **exitCode > INT32_MAX)) {
        return Error{u"rangeError"_s, object.pathOf("exit_code") + u": out of range"_s};
    }
    result.rule_id = *ruleID;
    result.fact = *fact;
    result.output = *output;
    if (*exitCode) {
        result.exit_code = std::int32_t(**exitCode);
    }
    result.error = *error;
    result.observed_at = *observedAt;
    return result;
}

Result<ObservationBatch> decodeBatch(const JsonObjectReader& object)
{
    const auto packVersion = object.requiredString("pack_version");
    if (!packVersion) {
        return packVersion.error();
    }
    const auto catalogueVersion = object.requiredString("catalogue_version");
    if (!catalogueVersion) {
        return catalogueVersion.error();
    }
    const auto observedAt = requiredDate(object, "observed_at");
    if (!observedAt) {
        return observedAt.error();
    }
    const auto resultsArray = object.requiredArray("results");
    if (!resultsArray) {
        return resultsArray.error();
    }
    // An error here fails the batch, then the whole queue in decodeObservationQueue, and load()
    // then moves the file aside.
    auto results = resultsArray->mapObjects<ObservationResult>(decodeResult);
    if (!results) {
        return results.error();
    }
    return ObservationBatch{*packVersion, *catalogueVersion, *observedAt, std::move(*results)};
}

// All three members are required, even when `ignored` is an empty array. An error here doesn't
// make the upload a failure: fromReply turns it into an acceptance without counts.
Result<ObservationReply> decodeReply(const QByteArray& body)
{
    const auto document = parseJson(body);
    if (!document) {
        return document.error();
    }
    const auto object = JsonObjectReader::from(*document);
    if (!object) {
        return object.error();
    }
    const auto accepted = object->requiredInt("accepted");
    if (!accepted) {
        return accepted.error();
    }
    const auto ignoredArray = object->requiredArray("ignored");
    if (!ignoredArray) {
        return ignoredArray.error();
    }
    auto ignored = ignoredArray->mapObjects<ObservationReply::Ignored>(
        [](const JsonObjectReader& entry) -> Result<ObservationReply::Ignored> {
            const auto ruleID = entry.requiredString("rule_id");
            if (!ruleID) {
                return ruleID.error();
            }
            const auto fact = entry.requiredString("fact");
            if (!fact) {
                return fact.error();
            }
            const auto reason = entry.requiredString("reason");
            if (!reason) {
                return reason.error();
            }
            return ObservationReply::Ignored{*ruleID, *fact, *reason};
        });
    if (!ignored) {
        return ignored.error();
    }
    const auto version = object->requiredString("catalogue_version");
    if (!version) {
        return version.error();
    }
    return ObservationReply{*accepted, std::move(*ignored), *version};
}

} // namespace

// A timeout is looked at first, then a launch error, and only then the script's own output. In the
// first two cases `output` and `exit_code` stay absent, whatever the run holds.
ObservationResult ObservationResult::make(const LiveOSCheck& check, const ScriptRun& run,
                                          const QDateTime& observedAt, double timeoutSeconds)
{
    ObservationResult result;
    result.rule_id = check.ruleID;
    result.fact = check.fact;
    result.observed_at = observedAt;
    if (run.timedOut) {
        // Fractions are dropped, so 59.9 reads "timed out after 59s". Infinity and NaN become 0,
        // because converting them to an integer is undefined.
        const double whole = std::isfinite(timeoutSeconds) ? std::trunc(timeoutSeconds) : 0;
        result.error = u"timed out after "_s + QString::number(qint64(whole)) + u"s"_s;
        return result;
    }
    if (run.launchError) {
        result.error = cleanedError(*run.launchError);
        return result;
    }
    // Leading white space is kept, and the cut to 8,000 scalars comes after the end is trimmed. A
    // script that prints nothing still gets a present, empty output.
    result.output =
        prefixScalars(trimmedAtEnd(withoutNul(QString::fromUtf8(run.stdout))), kOutputScalars);
    result.exit_code = run.exitCode;
    // Blank stderr leaves `error` absent. A non-zero exit code alone doesn't set it either.
    const QString error = cleanedError(run.stderr);
    if (!error.isEmpty()) {
        result.error = error;
    }
    return result;
}

// Works in the order age, split, count. Batches are rebuilt into `kept` and replace the old ones
// only at the end, since the results are moved out on the way.
void ObservationQueue::prune(const QDateTime& now)
{
    std::vector<ObservationBatch> kept;
    for (ObservationBatch& batch : batches) {
        std::vector<ObservationResult> fresh;
        for (ObservationResult& result : batch.results) {
            // A result dated after `now` stays: its age is negative.
            if (result.observed_at.msecsTo(now) <= kMaxAgeSeconds * 1000) {
                fresh.push_back(std::move(result));
            }
        }
        // 1,200 fresh results become pieces of 500, 500 and 200, each with the batch's versions
        // and date. With no fresh results the loop doesn't run, which is how an emptied batch
        // disappears.
        for (std::size_t start = 0; start < fresh.size(); start += kMaxResultsPerBatch) {
            const std::size_t end = std::min(fresh.size(), start + kMaxResultsPerBatch);
            ObservationBatch piece{
                batch.pack_version, batch.catalogue_version, batch.observed_at, {}};
            piece.results.assign(std::make_move_iterator(fresh.begin() + std::ptrdiff_t(start)),
                                 std::make_move_iterator(fresh.begin() + std::ptrdiff_t(end)));
            kept.push_back(std::move(piece));
        }
    }
    // Counted after splitting, so each piece takes one of the 60 places. Erasing from the front
    // drops the oldest only because `batches` is kept oldest first: of 63, the first 3 go.
    if (kept.size() > kMaxBatches) {
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(kMaxBatches));
    }
    batches = std::move(kept);
}

ObservationOutcome ObservationOutcome::fromReply(int status, const QByteArray& body)
{
    // Cut in bytes before decoding, so a character split at the limit ends up as a replacement
    // character.
    const QString text = QString::fromUtf8(body.left(kReplyTextBytes));
    if (status >= 200 && status <= 299) {
        auto reply = decodeReply(body);
        if (!reply) {
            return acceptedWithoutCounts();
        }
        return accepted(std::move(*reply));
    }
    switch (status) {
    case 401:
        return revoked();
    case 404:
        return areaOff();
    case 409:
        return noAsset();
    case 422:
        return rejected(text);
    default:
        break;
    }
    // Timeouts, rate limiting and server errors may pass: 503 gives a transient failure. Other
    // statuses that reach this point, such as 403 or a redirect, are final.
    const bool transient = status == 408 || status == 429 || (status >= 500 && status <= 599);
    return failed(u"HTTP "_s + QString::number(status) + u": "_s + text, transient);
}

Result<QByteArray> encodeObservationBatch(const ObservationBatch& batch)
{
    return write(toJson(batch));
}

Result<QByteArray> encodeObservationQueue(const ObservationQueue& queue)
{
    nlohmann::json batches = nlohmann::json::array();
    for (const ObservationBatch& batch : queue.batches) {
        batches.push_back(toJson(batch));
    }
    // The outer braces hold a single key and value pair, which makes this an object with the one
    // member "batches".
    return write(nlohmann::json{{"batches", std::move(batches)}});
}

Result<ObservationQueue> decodeObservationQueue(const QByteArray& bytes)
{
    const auto document = parseJson(bytes);
    if (!document) {
        return document.error();
    }
    const auto object = JsonObjectReader::from(*document);
    if (!object) {
        return object.error();
    }
    const auto array = object->requiredArray("batches");
    if (!array) {
        return array.error();
    }
    auto batches = array->mapObjects<ObservationBatch>(decodeBatch);
    if (!batches) {
        return batches.error();
    }
    return ObservationQueue{std::move(*batches)};
}

// `m_path` is built from `m_folder`, as the argument has already been moved from. This needs
// `m_folder` to stay declared before `m_path` in the class.
ObservationQueueFile::ObservationQueueFile(QString stateFolder)
    : m_folder(std::move(stateFolder))
    , m_path(m_folder + u'/' + QString::fromLatin1(kFileName))
{}

ObservationQueue ObservationQueueFile::load(const QDateTime& now) const
{
    const auto bytes = readFileCapped(m_path, kQueueFileCap, false);
    // Only a missing file counts as a plain empty queue. Other read errors, including a file above
    // the cap, go on to be moved aside like undecodable content.
    if (!bytes && bytes.error().code == FileError::kNotFound) {
        return {};
    }
    std::optional<ObservationQueue> queue;
    if (bytes) {
        queue = decodeObservationQueue(*bytes).toOptional();
    }
    if (!queue) {
        // Kept aside for a person to look at, never overwritten by the next save.
        (void)moveAside(m_path, QStringLiteral("unreadable"));
        return {};
    }
    // Results may have aged out while the file lay on disk. The pruned queue is not written back
    // here; the file changes at the next save.
    queue->prune(now);
    return std::move(*queue);
}

void ObservationQueueFile::save(const ObservationQueue& queue) const
{
    // Removing the file keeps sent or dropped batches from coming back at the next load, which
    // reads a missing file as an empty queue.
    if (queue.batches.empty()) {
        QFile::remove(m_path);
        return;
    }
    const auto bytes = encodeObservationQueue(queue);
    // The file on disk stays as it was when encoding fails.
    if (!bytes) {
        return;
    }
    // `saved` carries the first failure: if the folder can't be made, the write is skipped and
    // noteSave gets the folder's error.
    Result<void> saved = makePrivateFolder(m_folder);
    if (saved) {
        // Created 0600 from the start and renamed over the old file, so a crash mid-write leaves
        // the old queue whole.
        saved = writeFileAtomically(m_path, *bytes, 0600);
    }
    noteSave(Logger(QStringLiteral("com.olvane.agent"), QStringLiteral("compliance")),
             QStringLiteral("the queued observations"), m_path, saved);
}

} // namespace olvane::agent
