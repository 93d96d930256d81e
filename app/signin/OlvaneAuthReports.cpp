// The enrolment service's device reports: check-ins, speed tests and compliance rows.
#include "app/platform/PlatformAPIClient.h"
#include "app/signin/OlvaneAuthService.h"
#include "base/dates/Dates.h"
#include "base/json/JsonWriter.h"
#include "base/log/Console.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Shared by report() and submitCompliance(), which both pair it with code 4 when no credential can
// be used.
const QString kNoCredential = u"No device credential — device not approved yet"_s;

} // namespace

// Sends one report with the credential the app itself holds; the agent is never asked here. The
// checks run in a fixed order and each has its own code: 1 for no base address, 2 for no device
// id, 4 for no credential, then 1 again for a path that cannot be formed. Nothing is sent until
// all of them pass.
QCoro::Task<AuthResult<AuthDone>>
OlvaneAuthService::report(QString kind, nlohmann::ordered_json body, CancellationToken cancel)
{
    // Keeps the service alive while the coroutine is suspended; the coroutine frame holds only a
    // plain this, and the caller may drop its reference during an await.
    const auto self = shared_from_this();
    if (olvaneBaseURL.isEmpty()) {
        co_return OlvaneAuthFailure::auth(1, notConfigured());
    }
    AuthResult<std::optional<QString>> id = co_await readKeychain(deviceIDKey);
    if (!id) {
        co_return id.failure();
    }
    if (!*id || (*id)->isEmpty()) {
        co_return OlvaneAuthFailure::auth(2, u"No device_id — enrol before reporting"_s);
    }
    // heldDeviceToken() turns a failed read of the secret store into nothing, so such a failure
    // also ends here as code 4, unlike the failed id read above, which is passed on.
    const std::optional<QString> token = co_await heldDeviceToken();
    if (!token) {
        co_return OlvaneAuthFailure::auth(4, kNoCredential);
    }
    // Dots are not changed by percent-encoding, so a segment of one or two dots would still act as
    // a path step: an id of ".." would turn /registered-devices/../speed-test into /speed-test.
    // The id is already known not to be empty, so only the kind is tested for that.
    const bool harmless =
        !kind.isEmpty() && kind != u"."_s && kind != u".."_s && **id != u"."_s && **id != u".."_s;
    const std::optional<QUrl> url =
        harmless ? address(u"/registered-devices/"_s + pathSegment(**id) + u'/' + pathSegment(kind))
                 : std::nullopt;
    if (!url) {
        co_return OlvaneAuthFailure::auth(1, u"Invalid "_s + kind + u" URL"_s);
    }
    Result<QByteArray> bytes = JsonWriter().write(body);
    if (!bytes) {
        co_return OlvaneAuthFailure::encoding(bytes.error());
    }
    PlatformRequest post = request(*url);
    post.headers.set("X-Device-Token", token->toUtf8());
    post.body = *bytes;
    co_return co_await sendWithRetries(std::move(post), kind, false, cancel);
}

// Runs one request until it succeeds, fails for good or is cancelled. There is one attempt more
// than there are waits: three waits would give four attempts, with a pause after each of the first
// three.
QCoro::Task<AuthResult<AuthDone>> OlvaneAuthService::sendWithRetries(PlatformRequest request,
                                                                     QString name, bool compliance,
                                                                     CancellationToken cancel)
{
    const auto self = shared_from_this();
    constexpr int attempts = int(std::size(kRetryWaits)) + 1;
    for (int attempt = 0;; ++attempt) {
        // Awaited apart: g++ 12 miscompiles an await inside a conditional expression.
        AuthResult<AuthDone> sent = AuthDone{};
        // The request is passed as an lvalue, so each attempt sends a fresh copy. Moving it here
        // would leave later attempts with an emptied request.
        if (compliance) {
            sent = co_await sendComplianceBatch(request, cancel);
        } else {
            sent = co_await sendReport(request, name, cancel);
        }
        if (sent) {
            co_return sent;
        }
        const OlvaneAuthFailure failure = sent.failure();
        // The last attempt must return here, before kRetryWaits is indexed: with three waits,
        // attempt 3 leaves and kRetryWaits[3] is never read. A failure that is not retryable, or a
        // cancelled token, returns the failure itself without waiting.
        if (attempt == attempts - 1 || !isRetryableReportError(failure) || cancel.isCancelled()) {
            co_return failure;
        }
        const int wait = kRetryWaits[attempt];
        Console::line(name + u" failed (attempt "_s + QString::number(attempt + 1) + u"): "_s +
                      failure.description() + u"; retrying in "_s + QString::number(wait) + u"s"_s);
        // A pause that does not run to its end makes the result "cancelled" and hides the failure
        // that led to the retry, which by then is in the console.
        const bool waited =
            co_await m_clock->sleep(std::chrono::seconds(wait), cancel, ClockKind::continuous);
        if (!waited) {
            co_return OlvaneAuthFailure::cancelled();
        }
    }
}

// Makes a single attempt. Success is exactly 204; even a 200 becomes a failure that carries the
// status as its code, which sendWithRetries() then judges.
QCoro::Task<AuthResult<AuthDone>>
OlvaneAuthService::sendReport(PlatformRequest request, QString kind, CancellationToken cancel)
{
    const auto self = shared_from_this();
    AuthResult<PlatformResponse> response = co_await exchange(std::move(request), cancel);
    if (!response) {
        co_return response.failure();
    }
    const int status = response->status;
    if (status != 204) {
        co_return OlvaneAuthFailure::auth(status, kind + u" failed ("_s + QString::number(status) +
                                                      u"): "_s + replyDetail(response->body));
    }
    co_return AuthDone{};
}

// Chooses who sends the result: the app when it holds a token, otherwise the agent when it has a
// credential. The agent's path needs neither the base address nor the stored device id, as
// report() does the checks for those.
QCoro::Task<AuthResult<AuthDone>> OlvaneAuthService::submitSpeedTest(double download, double upload,
                                                                     std::optional<double> ping,
                                                                     CancellationToken cancel)
{
    const auto self = shared_from_this();
    nlohmann::ordered_json body;
    body["download_mbps"] = download;
    body["upload_mbps"] = upload;
    // An unmeasured ping leaves the member out of the body; it is not sent as null or zero.
    if (ping) {
        body["ping_ms"] = *ping;
    }
    const std::optional<QString> token = co_await heldDeviceToken();
    if (!token) {
        const std::optional<AgentReportingStatus> agent = co_await m_agent->refreshNow(cancel);
        if (agent && agent->hasCredential) {
            Result<QByteArray> bytes = JsonWriter().write(body);
            if (!bytes) {
                co_return OlvaneAuthFailure::encoding(bytes.error());
            }
            const std::optional<QString> sentence =
                co_await m_agent->submitSpeedTest(*bytes, cancel);
            // The agent answers with a sentence when it fails and with nothing when it succeeds,
            // so a value here means failure.
            if (sentence) {
                co_return OlvaneAuthFailure::auth(5, *sentence);
            }
            co_return AuthDone{};
        }
    }
    // Also reached when neither the app nor the agent has a credential. report() reads the token
    // again and then supplies the fitting error.
    co_return co_await report(u"speed-test"_s, std::move(body), cancel);
}

// Turns the checks into rows, one for each pair of check and standard, and sends them in batches.
// The sender is chosen once, before the first batch, so all batches of a call go the same way. The
// first failing batch ends the call, and batches before it stay delivered.
QCoro::Task<AuthResult<AuthDone>>
OlvaneAuthService::submitCompliance(QList<ComplianceCheck> checks,
                                    QList<ComplianceStandard> standards, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const std::optional<QUrl> url = address(u"/compliance-controls"_s);
    if (!url) {
        co_return OlvaneAuthFailure::auth(1, notConfigured());
    }
    const std::optional<QString> token = co_await heldDeviceToken();
    if (!token) {
        const std::optional<AgentReportingStatus> agent = co_await m_agent->refreshNow(cancel);
        if (!agent || !agent->hasCredential) {
            co_return OlvaneAuthFailure::auth(4, kNoCredential);
        }
    }

    // Fetched once so that all rows are built from the same entries; without a provider the
    // entries are empty.
    const LegacyControlEntries legacy =
        m_legacyControls ? m_legacyControls() : LegacyControlEntries();
    std::vector<nlohmann::ordered_json> rows;
    for (const ComplianceCheck& check : checks) {
        // Checks with this prefix are never reported. For the rest, a check with two standards
        // gives two rows and one without standards gives none.
        if (check.id.startsWith(u"platform:"_s)) {
            continue;
        }
        for (const ComplianceStandard standard : check.standards) {
            rows.push_back(platformRow(check, olvane::toString(standard), legacy));
        }
    }
    // Having nothing to report counts as success, and no request is made.
    if (rows.empty()) {
        Console::line(
            u"ℹ️ No compliance controls to report — nothing mapped to a standard"_s);
        co_return AuthDone{};
    }

    // Taken before the loop so that all batches of one scan carry the same time, even when retries
    // delay the later ones.
    const std::string scannedAt = iso8601(m_clock->wallNow()).toStdString();
    for (std::size_t start = 0; start < rows.size(); start += kComplianceBatchSize) {
        // The last batch may be short: with a batch size of 100, 250 rows would go out as 0 to 99,
        // 100 to 199 and 200 to 249.
        const std::size_t end = std::min(rows.size(), start + std::size_t(kComplianceBatchSize));
        nlohmann::ordered_json body;
        body["controls"] = nlohmann::ordered_json::array();
        for (std::size_t i = start; i < end; ++i) {
            body["controls"].push_back(rows[i]);
        }
        body["scanned_at"] = scannedAt;
        Result<QByteArray> bytes = JsonWriter().write(body);
        if (!bytes) {
            co_return OlvaneAuthFailure::encoding(bytes.error());
        }
        // The agent gets each batch once; the retries of sendWithRetries() apply only to batches
        // the app sends itself.
        if (!token) {
            const std::optional<QString> sentence =
                co_await m_agent->submitCompliance(*bytes, cancel);
            if (sentence) {
                co_return OlvaneAuthFailure::auth(5, u"Compliance submit failed: "_s + *sentence);
            }
            continue;
        }
        PlatformRequest post = request(*url);
        post.headers.set("X-Device-Token", token->toUtf8());
        post.body = *bytes;
        AuthResult<AuthDone> sent =
            co_await sendWithRetries(std::move(post), u"compliance-controls"_s, true, cancel);
        if (!sent) {
            co_return sent;
        }
    }
    Console::line(u"✅ Compliance reported to olvane-platform — "_s + QString::number(rows.size()) +
                  u" control rows across "_s + QString::number(standards.size()) +
                  u" standard(s)"_s);
    co_return AuthDone{};
}

// Makes a single attempt at one batch, with 204 as the only success, as in sendReport().
QCoro::Task<AuthResult<AuthDone>> OlvaneAuthService::sendComplianceBatch(PlatformRequest request,
                                                                         CancellationToken cancel)
{
    const auto self = shared_from_this();
    AuthResult<PlatformResponse> response = co_await exchange(std::move(request), cancel);
    if (!response) {
        co_return response.failure();
    }
    const int status = response->status;
    // Read before the status is judged, so that skipped rules are logged for a refused batch too.
    // They do not change the result.
    const std::optional<QByteArray> header = response->headers.value("X-Olvane-Skipped");
    const std::optional<QStringList> skipped =
        skippedRules(header ? std::optional<QString>(QString::fromUtf8(*header)) : std::nullopt);
    if (skipped) {
        Console::line(u"ℹ️ The platform skipped rules it doesn't know: "_s +
                      skipped->join(u", "_s));
    }
    if (status != 204) {
        co_return OlvaneAuthFailure::auth(status, u"Compliance submit failed ("_s +
                                                      QString::number(status) + u"): "_s +
                                                      replyDetail(response->body));
    }
    co_return AuthDone{};
}

} // namespace olvane
