// Sharing a collected log bundle with the platform.
#include "app/bundles/LogBundleSharing.h"

#include "app/bundles/BundleStaging.h"
#include "app/diagnostics/DiagnosticsLog.h"
#include "base/async/RunBlocking.h"
#include "base/log/Logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Kind = PlatformAPIError::Kind;

// Carries a recipe's logs from collection to a bundle the platform reports ready. share() gathers
// the agent's part, collects the bundle and puts its work directory under a guard;
// shareCollected() then hashes the zip, asks for an upload slot, uploads, reports completion and
// polls the status. That order is fixed: the slot request carries the digest and size, and the
// later calls need the slot's id. Each step ends the share early with a ShareFailure, and
// cancellation is told apart from ordinary failures on the way. The finding and the slot decoder
// serve the two ends of this exchange.
const Logger& sharingLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"bundle"_s);
    return logger;
}

/// Removes a collected bundle's work directory however the share ends, a dropped task included.
class WorkDirGuard
{
public:
    explicit WorkDirGuard(CollectedBundle bundle)
        : m_bundle(std::move(bundle))
    {}
    ~WorkDirGuard() { m_bundle.removeWorkDir(); }
    WorkDirGuard(const WorkDirGuard&) = delete;
    WorkDirGuard& operator=(const WorkDirGuard&) = delete;

private:
    // A copy of its own, so the removal does not depend on the collection result it was made from.
    CollectedBundle m_bundle;
};

struct ZipDigest
{
    QString sha256;
    /// The bytes the digest covers: what is sent as the zip's size.
    std::int64_t bytes = 0;
};

// Hashes in pieces of 64 KiB, so memory use does not grow with the zip. Size and digest come from
// the same reads and therefore describe the same bytes; an empty file gives 0 bytes and the digest
// of no data.
Result<ZipDigest> digestFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Error{u"fileSystem"_s, u"cannot read the bundle's zip: "_s + file.errorString()};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ZipDigest digest;
    char piece[64 * 1024];
    for (;;) {
        const qint64 n = file.read(piece, sizeof piece);
        if (n < 0) {
            return Error{u"fileSystem"_s, u"cannot read the bundle's zip: "_s + file.errorString()};
        }
        if (n == 0) {
            break;
        }
        hash.addData(QByteArrayView(piece, n));
        digest.bytes += n;
    }
    digest.sha256 = sha256Hex(hash.result());
    return digest;
}

/// A failure during a request of a cancelled share is the cancellation.
ShareFailure requestFailure(const PlatformFailure& failure, const CancellationToken& cancel)
{
    // Both conditions are needed: a request cancelled without the token being set stays a network
    // failure, and a different failure, such as a server error, is still reported as itself after
    // a cancel.
    if (cancel.isCancelled() && failure.isNetwork(URLError::Code::cancelled)) {
        return ShareFailure::cancelled();
    }
    return failure;
}

// Decides which refusals of the slot request mean that bundles are not accepted: forbidden, or a
// server error with status 404 or 405. A status of 500 is not one and is passed on as the
// platform's failure. The status is read only after the kind has matched.
bool refusesBundles(const PlatformFailure& failure)
{
    if (failure.isPlatform(Kind::forbidden)) {
        return true;
    }
    return failure.isPlatform(Kind::serverError) &&
           (failure.platform().status == 404 || failure.platform().status == 405);
}

// Parameters are taken by value because the coroutine frame must own them across every suspension.
// The clock is only pointed to and has to outlive the share.
QCoro::Task<ShareResult> shareCollected(PlatformAPIClient client, Clock* clock, AppRecipe recipe,
                                        std::optional<QString> sessionId, CollectedBundle bundle,
                                        CancellationToken cancel)
{
    // Collection takes no token, so a cancel during it is first noticed here, before the zip is
    // hashed.
    if (cancel.isCancelled()) {
        co_return ShareFailure::cancelled();
    }
    // The job holds its own copy of the path and refers to nothing in this coroutine.
    auto readZip = [path = bundle.zipURL] { return digestFile(path); };
    const Result<ZipDigest> digest = co_await runBlocking(std::move(readZip));
    if (!digest) {
        co_return ShareFailure(digest.error());
    }

    nlohmann::json body = {{"recipe_id", recipe.id.toStdString()},
                           {"bytes", digest->bytes},
                           {"sha256", digest->sha256.toStdString()},
                           {"manifest", toJson(bundle.manifest)}};
    // Without a session the key is left out of the body, not sent as null.
    if (sessionId) {
        body["session_id"] = sessionId->toStdString();
    }
    const PlatformResult<GrantedBundleSlot> granted = co_await client.send<GrantedBundleSlot>(
        u"POST"_s, u"/support/diagnostics-bundles"_s, {}, std::move(body), cancel);
    if (!granted) {
        // Only this request turns a refusal into notAllowed; the same answer to a later request
        // goes through requestFailure.
        if (refusesBundles(granted.failure())) {
            co_return LogBundleError::notAllowed;
        }
        co_return requestFailure(granted.failure(), cancel);
    }
    const GrantedBundleSlot slot = *granted;
    if (cancel.isCancelled()) {
        co_return ShareFailure::cancelled();
    }
    // A pre-signed address goes to a store outside the platform: only https (or http to this
    // computer), never file: or another scheme that would write somewhere else.
    if (!isAllowedPlatformAddress(slot.slot.uploadURL)) {
        co_return PlatformFailure(
            URLError{URLError::Code::unsupportedURL, u"The upload address is not allowed."_s});
    }

    const PlatformResult<PlatformDone> uploaded =
        co_await client.uploadBundle(bundle.zipURL, slot.slot, cancel);
    if (!uploaded) {
        // Tested before cancellation, so a failure of this kind is uploadFailed even when the
        // token is already set.
        if (uploaded.failure().kind() == PlatformFailure::Kind::uploadFailed) {
            co_return LogBundleError::uploadFailed;
        }
        co_return requestFailure(uploaded.failure(), cancel);
    }

    // The answer to the completion is the first state examined, so a bundle that is ready at once
    // is never polled.
    PlatformResult<BundleState> state = co_await client.completeBundle(slot.id, cancel);
    if (!state) {
        co_return requestFailure(state.failure(), cancel);
    }
    // Counted from the completion's answer, so hashing and uploading use up none of the limit. If
    // answers came instantly, polls would fall at 2, 4, ... 60 s, and a state still undecided at
    // the 30th would end as timedOut.
    const Duration deadline = clock->continuousNow() + PlatformLogBundleSharer::kPollLimit;
    for (;;) {
        // The status is judged before the deadline, so a "ready" or "rejected" brought by the last
        // poll still counts. Any other status means keep waiting.
        if (state->status == u"ready"_s) {
            break;
        }
        if (state->status == u"rejected"_s) {
            co_return LogBundleError::rejected;
        }
        if (clock->continuousNow() >= deadline) {
            co_return LogBundleError::timedOut;
        }
        const bool slept = co_await clock->sleep(PlatformLogBundleSharer::kPollInterval, cancel,
                                                 ClockKind::continuous);
        // A sleep cut short is taken as the cancellation, without another request.
        if (!slept) {
            co_return ShareFailure::cancelled();
        }
        state = co_await client.send<BundleState>(
            u"GET"_s, u"/support/diagnostics-bundles/"_s + pathSegment(slot.id), {}, std::nullopt,
            cancel);
        if (!state) {
            co_return requestFailure(state.failure(), cancel);
        }
    }
    sharingLog().info("bundle %1 ready: %2, %3 bytes", pub(slot.id), pub(recipe.id),
                      bundle.zipBytes);
    co_return SharedLogBundle{slot.id, recipe, bundle.manifest};
}

} // namespace

QCoro::Task<std::optional<AgentRecipeLogs>> UnavailableAgentRecipeLogs::collectRecipeLogs(QString)
{
    co_return std::nullopt;
}

QString toString(LogBundleError error)
{
    // There is no default case, so a compiler can warn when a new enumerator is not handled; the
    // empty string below is left for values outside the enumeration.
    switch (error) {
    case LogBundleError::notAllowed:
        return u"notAllowed"_s;
    case LogBundleError::uploadFailed:
        return u"uploadFailed"_s;
    case LogBundleError::rejected:
        return u"rejected"_s;
    case LogBundleError::timedOut:
        return u"timedOut"_s;
    }
    return {};
}

std::optional<LogBundleError> ShareFailure::logBundleError() const
{
    if (const auto* error = std::get_if<LogBundleError>(&m_value)) {
        return *error;
    }
    return std::nullopt;
}

Finding SharedLogBundle::finding(const FindingCatalogue& catalogue) const
{
    static const QString code = u"APP_LOGS_SHARED"_s;
    QStringList sources;
    std::int64_t bytes = 0;
    // Files are counted singly but sources once, in the order first seen: files of 10, 20 and 5
    // bytes from sources a, b and a give 3 files, 35 bytes and "a, b".
    for (const auto& file : manifest.files) {
        if (!sources.contains(file.source)) {
            sources.append(file.source);
        }
        bytes += file.bytes;
    }
    Finding finding;
    finding.code = code;
    finding.evidence = {
        {u"bundle_id"_s, EvidenceValue(bundleId)},
        {u"recipe"_s, EvidenceValue(recipe.id)},
        {u"app"_s, EvidenceValue(recipe.title)},
        {u"files"_s, EvidenceValue(std::int64_t(manifest.files.size()))},
        {u"bytes"_s, EvidenceValue(bytes)},
        {u"sources"_s, EvidenceValue(sources.join(u", "_s))},
    };
    // Without a catalogue entry the finding still goes out, but its explanation and steps stay at
    // their defaults.
    if (const auto it = catalogue.findings.constFind(code); it != catalogue.findings.cend()) {
        finding.module = it->module;
        finding.severity = it->severity;
        finding.title = it->title;
        finding.explanation = it->explanation;
        finding.steps = it->steps;
        finding.needsHuman = it->needsHuman;
    } else {
        finding.module = ModuleID::process;
        finding.severity = FindingSeverity::warning;
        finding.title = code;
        finding.needsHuman = true;
    }
    return finding;
}

Result<GrantedBundleSlot> decodePlatformValue(const JsonValue& value,
                                              std::type_identity<GrantedBundleSlot>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    GrantedBundleSlot granted;
    QString address;
    reader->required("id", granted.id);
    reader->required("upload_url", address);
    reader->optional("expires_at", granted.expiresAt);
    // Used only to learn whether the fields read so far were acceptable; the slot is filled into
    // `granted` afterwards, and that is what is returned.
    Result<GrantedBundleSlot> partial = reader->finish(granted);
    if (!partial) {
        return partial;
    }
    // Strict mode makes a malformed address invalid where the tolerant mode would repair it. The
    // scheme is not judged here; shareCollected does that before uploading.
    granted.slot.uploadURL = QUrl(address, QUrl::StrictMode);
    if (address.isEmpty() || !granted.slot.uploadURL.isValid()) {
        return value.error(kPlatformDataCorruptedError, u"upload_url is not a URL"_s);
    }
    const Result<JsonObjectReader> object = value.asObject();
    const std::optional<JsonValue> headers = object->value("upload_headers");
    // Missing and null both leave the header list empty.
    if (headers && !headers->isNull()) {
        const Result<JsonObjectReader> fields = headers->asObject();
        if (!fields) {
            return fields.error();
        }
        // By name: the parser keeps members sorted.
        for (const auto& [name, field] : headers->json().items()) {
            // One member that is not text, such as a number, fails the whole grant, so no upload
            // starts with part of its headers.
            if (!field.is_string()) {
                return value.error(kPlatformDataCorruptedError, u"an upload header is not text"_s);
            }
            granted.slot.uploadHeaders.append(
                {QString::fromStdString(name), QString::fromStdString(field.get<std::string>())});
        }
    }
    return granted;
}

// A null clock selects the system one. A clock passed in is not owned and must outlive the shares
// that use it.
PlatformLogBundleSharer::PlatformLogBundleSharer(PlatformAPIClient client,
                                                 std::shared_ptr<AgentRecipeLogsSource> agent,
                                                 BundleCollector collector, Clock* clock)
    : m_client(std::move(client))
    , m_agent(std::move(agent))
    , m_collector(std::move(collector))
    , m_clock(clock ? clock : &Clock::system())
{}

QCoro::Task<ShareResult> PlatformLogBundleSharer::share(AppRecipe recipe,
                                                        std::optional<QString> sessionId,
                                                        CancellationToken cancel)
{
    // Copies: the sharer may go away while a share runs.
    const PlatformAPIClient client = m_client;
    // Sharing ownership keeps the source alive while its task is awaited.
    const std::shared_ptr<AgentRecipeLogsSource> agent = m_agent;
    const BundleCollector collector = m_collector;
    Clock* clock = m_clock;

    // Stays empty both without an agent and when the agent gives no answer; the collector gets the
    // same value in either case.
    std::optional<AgentRecipeLogs> agentLogs;
    if (agent) {
        agentLogs = co_await agent->collectRecipeLogs(recipe.id);
    }
    // The agent's call takes no token, so a cancel during it takes effect only now, before
    // collection begins.
    if (cancel.isCancelled()) {
        co_return ShareFailure::cancelled();
    }
    const Result<CollectedBundle> collected = co_await collector.collect(recipe, agentLogs);
    if (!collected) {
        co_return ShareFailure(collected.error());
    }
    // From here on the work directory has an owner. The guard lives in this coroutine's frame, so
    // destroying a suspended share removes the directory too.
    const WorkDirGuard guard(*collected);
    // Awaited here, not handed back as a task: the guard must last until the upload has finished
    // reading the zip.
    co_return co_await shareCollected(client, clock, std::move(recipe), std::move(sessionId),
                                      *collected, cancel);
}

} // namespace olvane
