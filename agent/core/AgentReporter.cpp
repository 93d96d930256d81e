// AgentReporter: the agent's platform client: credential, check-in, switches and revocation.
#include "agent/core/AgentReporter.h"

#include "agent/core/SurveyUpload.h"
#include "base/dates/Dates.h"
#include "os/ReplyEnd.h"
#include "shared/device/DeviceHelpers.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace olvane::agent {

namespace {

// Holds the device credential and makes the agent's posts to the platform with it: check-ins that
// schedule their own successor, uploads and observations with short retries, the management
// survey, and the reports that Level was installed or removed. Requests go through post(), which
// picks the credential and address, and then send(), which does the exchange. A 401 for the
// current credential drops it together with the switches and reports that belong to it. Long tasks
// are coroutines holding a QPointer, as the reporter may go while they wait. start() loads the
// saved credential and sets the first timer.
constexpr int kRequestTimeoutMs = 60000;
// Replies are small JSON objects; anything longer is not read further.
constexpr qint64 kMaxReplyBytes = 1024 * 1024;
// Only this much of an error reply is kept in a ReportingError.
constexpr int kReplyTextBytes = 300;
// Seconds to wait before each further try. Three waits allow four sends in all, with 14 seconds of
// waiting between the first and the last.
constexpr std::array<int, 3> kUploadRetryDelays{2, 4, 8};

const QString kRevokedText = QStringLiteral("Device credential revoked; re-enrollment needed");
constexpr auto kLevelReportInterval = std::chrono::seconds(60);
const QByteArray kEmptyObject = QByteArrayLiteral("{}");

// ASCII letters and digits only; QChar's own letter test would also accept other alphabets.
bool isIDCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

/// The published URL-loading codes for the transport failures Qt reports.
std::optional<int> urlErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return -1004; // cannot connect to host
    case QNetworkReply::RemoteHostClosedError:
        return -1005; // network connection lost
    case QNetworkReply::HostNotFoundError:
        return -1003;
    case QNetworkReply::TimeoutError:
    // Qt ends a request that exceeds its transfer timeout as a cancelled operation, so this counts
    // as a time-out too. send() sorts out its own abort of an oversized reply before it asks for a
    // code.
    case QNetworkReply::OperationCanceledError:
        return -1001;
    case QNetworkReply::SslHandshakeFailedError:
        return -1200;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return -1009;
    default:
        return std::nullopt;
    }
}

QString replyText(const QByteArray& body)
{
    const QByteArray head = body.left(kReplyTextBytes);
    const QString text = QString::fromUtf8(head);
    // Text that does not survive a round trip was not valid UTF-8.
    return text.toUtf8() == head ? text : QString();
}

// Gives the member only from a 200 reply whose body is a JSON object holding a real true or false
// under `key`. Anything else, such as a 204, a null or the text "true", gives no value, so callers
// can tell "not said" from "false". The last argument of parse() makes bad JSON a discarded value
// instead of an exception.
std::optional<bool> booleanMember(const QByteArray& body, int status, const char* key)
{
    if (status != 200) {
        return std::nullopt;
    }
    const nlohmann::json parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    const auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

// Builds a path such as "/registered-devices/abc-1/check-in". An id that passes isValidDeviceID()
// comes through the encoding unchanged; any other id still stays within its one path segment.
QString devicePath(const QString& deviceID, const QString& rest)
{
    return QStringLiteral("/registered-devices/") +
           QString::fromLatin1(QUrl::toPercentEncoding(deviceID)) + rest;
}

/// A failure for the log, in two parts: our own words in the clear (transport failures such as a
/// refused connection, a time-out or a TLS error, and our sentences), and only what a server
/// sent (an HTTP reply's text) kept private.
LogArg failureInClear(const ReportingError& error)
{
    return error.kind == ReportingError::Kind::http
               ? pub(QStringLiteral("HTTP %1: ").arg(error.status))
               : pub(error.description());
}

LogArg failureFromServer(const ReportingError& error)
{
    // The empty text fills the placeholder that the log messages keep for the server's words.
    return error.kind == ReportingError::Kind::http ? priv(error.text) : pub(QString());
}

/// Logs a Level verdict after `label`; the platform's own code or reason in it stays private.
void logLevelVerdict(const Logger& log, LogPriority level, const QString& label,
                     const QString& verdict)
{
    for (const QString& prefix :
         {QStringLiteral("not grouped: "), QStringLiteral("not removed: ")}) {
        // "not removed: no answer" is our own wording, so it is logged whole in the clear. With
        // "not grouped: xyz", the prefix is in the clear and "xyz" is private.
        if (verdict.startsWith(prefix) && verdict != QStringLiteral("not removed: no answer")) {
            log.log(level, "%1: %2%3", {pub(label), pub(prefix), priv(verdict.mid(prefix.size()))});
            return;
        }
    }
    log.log(level, "%1: %2", {pub(label), pub(verdict)});
}

// Compares id and token, as the same device may be given a new token. The remembered console user
// is left out on purpose: a check-in may change it while its own request is under way, and that
// must not make the credential look replaced.
bool sameCredential(const std::optional<DeviceCredential>& a, const DeviceCredential& b)
{
    return a && a->deviceID == b.deviceID && a->token == b.token;
}

} // namespace

QString ReportingError::description() const
{
    switch (kind) {
    case Kind::http:
        return QStringLiteral("HTTP %1: %2").arg(status).arg(text);
    case Kind::noCredential:
        return QStringLiteral("No device credential");
    case Kind::noAPIBaseURL:
        return QStringLiteral("APIBaseURL missing from the agent's settings");
    case Kind::credentialRevoked:
        return kRevokedText;
    case Kind::transport:
        return text;
    }
    return text;
}

AgentReporter::AgentReporter(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_state(m_setup.stateFolder)
    , m_log(QStringLiteral("com.olvane.agent"), QStringLiteral("reporting"))
    , m_network(new QNetworkAccessManager(this))
{
    // A redirect comes back as an ordinary 3xx reply, so the device token is never carried on to
    // another address. isRetryable() does not count a 3xx as worth repeating.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // send() still reads a reply after it has finished and then disposes of it itself.
    m_network->setAutoDeleteReplies(false);
    // The saved switch and Level availability are loaded here but reach m_status only in start(),
    // which first checks that there is a credential for them to belong to.
    if (const auto saved = m_state.readComplianceSwitch()) {
        m_compliance = *saved;
    }
    if (const auto saved = m_state.readLevelAvailability()) {
        m_levelAvailability = *saved;
    }
}

AgentReporter::~AgentReporter()
{
    // The report tasks wake from their waits and end, as they find the reporter gone; posts
    // still waiting for a reply end when the reply goes with the network manager.
    cancelLevelGrouping();
    cancelLevelRemoval();
}

// Takes 1 to 128 characters: a letter or digit first, then letters, digits, dots, hyphens and
// underscores. "a.b-1" passes; "..", "-a" and "a/b" do not, so an id can't change the shape of the
// path it is put into.
bool AgentReporter::isValidDeviceID(const QString& deviceID)
{
    if (deviceID.isEmpty() || deviceID.size() > 128 || !isIDCharacter(deviceID.front())) {
        return false;
    }
    return std::all_of(deviceID.cbegin(), deviceID.cend(), [](QChar c) {
        return isIDCharacter(c) || c == u'.' || c == u'-' || c == u'_';
    });
}

// Needs the prefix, at least one character after it, and at most 512 characters in all. The
// allowed characters are ASCII without spaces or line breaks, so send() can turn the token into a
// header value with toLatin1() and lose nothing.
bool AgentReporter::isValidToken(const QString& token)
{
    if (!token.startsWith(kDeviceTokenPrefix) || token.size() <= kDeviceTokenPrefix.size() ||
        token.size() > 512) {
        return false;
    }
    return std::all_of(token.cbegin() + kDeviceTokenPrefix.size(), token.cend(), [](QChar c) {
        return isIDCharacter(c) || QStringView(u"-._~+/=").contains(c);
    });
}

void AgentReporter::start()
{
    m_credential = m_state.readCredential();
    if (m_credential && !isValidDeviceID(m_credential->deviceID)) {
        // A file from an older agent may hold an id this one would not send.
        m_credential.reset();
    }
    // A switch or Level state saved without a usable credential is left from an earlier enrolment
    // and must not count for the next one.
    if (!m_credential) {
        if (m_compliance.active) {
            resetComplianceSwitch();
        }
        if (m_levelAvailability.available) {
            resetLevelState();
        }
    }
    m_status.complianceActive = m_compliance.active;
    m_status.levelAvailable = m_levelAvailability.available;
    refreshCredentialStatus();
    // The timer is set even without a credential. checkInTask() then ends at once and sets no
    // further timer, so check-ins rest until adoptCredential() schedules one.
    scheduleCheckIn(std::chrono::seconds(kFirstCheckInSeconds));
}

// The time is on the clock's continuous scale, not wall time. It is empty while no timer runs, so
// a time left in the field is never shown as a coming check-in.
std::optional<Duration> AgentReporter::nextCheckInAt() const
{
    return m_nextCheckIn.isRunning() ? m_nextCheckInAt : std::nullopt;
}

void AgentReporter::scheduleCheckIn(Duration after)
{
    m_nextCheckInAt = m_setup.clock->continuousNow() + after;
    // The clock pointer is passed on its own, so the timer's coroutine can wait without reaching
    // through the reporter.
    Clock* clock = m_setup.clock;
    QPointer<AgentReporter> self(this);
    m_nextCheckIn.start([self, clock, after](CancellationToken token) {
        return timerBody(self, clock, after, token);
    });
}

QCoro::Task<> AgentReporter::timerBody(QPointer<AgentReporter> self, Clock* clock, Duration after,
                                       CancellationToken token)
{
    const bool fired = co_await clock->sleep(after, token);
    if (!fired || !self) {
        co_return;
    }
    self->m_nextCheckInAt.reset();
    // The check-in outlives this timer: it schedules the next timer itself.
    checkInTask(self);
}

// Runs one check-in: notes the console user, reads the facts, posts the body, applies the switches
// in the reply and schedules the next check-in by the outcome. The reporter is tested again after
// each wait, since it may have been destroyed meanwhile.
QCoro::Task<> AgentReporter::checkInTask(QPointer<AgentReporter> self)
{
    // A timer that fires during a check-in is dropped, because the running one schedules the next
    // by itself.
    if (!self || self->m_inFlight || !self->m_credential) {
        co_return;
    }
    self->m_inFlight = true;
    // The hook is copied so that it can run even when the reporter has gone. The guard stands
    // after the early return, so a tick that does nothing does not set it off.
    const std::function<void()> ended = self->onCheckInEnded;
    const auto atEnd = qScopeGuard([ended] {
        if (ended) {
            ended();
        }
    });
    // One request, one credential: the token sent and the one a 401 revokes are this one.
    const DeviceCredential sent = *self->m_credential;
    const QString path = devicePath(sent.deviceID, QStringLiteral("/check-in"));

    // The console user is noted before the facts are read, as the body names it.
    const auto person = self->m_setup.console ? self->m_setup.console->current() : std::nullopt;
    // The name is written to disk only when it has changed, not at each check-in.
    if (person && self->m_credential && self->m_credential->lastConsoleUser != person->name) {
        self->m_credential->lastConsoleUser = person->name;
        (void)self->m_state.saveCredential(*self->m_credential);
    }
    // With nobody at the console, the last known name is sent, or an empty one if there never was
    // any. The credential is still present here, as nothing has been awaited since the check at
    // the top.
    const QString userName =
        person ? person->name : self->m_credential->lastConsoleUser.value_or(QString());
    // A local copy keeps the function alive across the wait even if the reporter and its setup go.
    FactsReader facts = self->m_setup.facts;
    CheckInFacts read;
    if (facts) {
        read = co_await facts();
    }
    if (!self) {
        co_return;
    }
    if (facts) {
        // The app shows these where it cannot read them itself.
        self->m_status.firewallEnabled = read.firewallEnabled;
        self->m_status.firewallDropsUnasked = read.firewallDropsUnasked;
    }
    const QByteArray body = self->checkInBody(read, userName);
    const PostResult result = co_await self->post(path, body, sent);
    if (!self) {
        co_return;
    }
    // This must happen before any of the returns below; left set, it would make each later timer
    // end at the top and check-ins would stop.
    self->m_inFlight = false;

    if (!sameCredential(self->m_credential, sent)) {
        // The credential was adopted, cleared or revoked meanwhile: this reply speaks for the
        // old one. A newly adopted credential still gets its prompt check-in.
        if (self->m_credential) {
            self->scheduleCheckIn(std::chrono::seconds(1));
        }
        co_return;
    }

    std::optional<ReportingError> failure;
    if (const auto* reply = std::get_if<PostReply>(&result)) {
        if (reply->status == 200 || reply->status == 204) {
            const bool changed = self->applyComplianceActive(reply->body, reply->status);
            self->applyLevelAvailable(reply->body, reply->status);
            self->m_status.lastCheckIn = self->m_setup.clock->wallNow();
            self->m_status.lastError.reset();
            self->m_failures = 0;
            // A removal the platform has not settled yet is reported again.
            self->startLevelRemovalReport(false);
            // A survey that came before there was a credential goes out now, as the platform has
            // just accepted this one. It is moved out and the slot emptied first, because the send
            // may store a survey there again. The send is not awaited, so the next check-in is
            // scheduled without waiting for it.
            if (self->m_surveyHeld) {
                ManagementSurvey held = std::move(*self->m_surveyHeld);
                self->m_surveyHeld.reset();
                sendHeldSurvey(self, std::move(held));
            }
            self->m_log.info("Checked in (user: %1)",
                             pub(person ? person->name : QStringLiteral("none")));
            // After a changed compliance switch the next check-in follows in a second, so that the
            // new compliance_tab value reaches the platform without waiting a whole interval.
            self->scheduleCheckIn(std::chrono::seconds(changed ? 1 : kCheckInSeconds));
            co_return;
        }
        failure = ReportingError{ReportingError::Kind::http, reply->status, replyText(reply->body),
                                 std::nullopt};
    } else {
        failure = std::get<ReportingError>(result);
    }
    if (failure->kind == ReportingError::Kind::credentialRevoked) {
        co_return;
    }
    const QString description = failure->description();
    self->m_status.lastError = description;
    // send() gives this kind for an address that isn't a valid URL as well. The failure count is
    // left alone, so time spent with wrong settings does not lengthen later waits.
    if (failure->kind == ReportingError::Kind::noAPIBaseURL) {
        // Not the platform's doing: say what is wrong with the settings, in the status as in
        // the log, and look again soon.
        const QString why =
            self->m_setup.settingsProblem ? self->m_setup.settingsProblem() : QString();
        if (!why.isEmpty()) {
            self->m_status.lastError = why;
        }
        self->m_log.error("Check-in not possible: %1; trying again in %2s",
                          pub(why.isEmpty() ? description : why), kSettingsRetrySeconds);
        self->scheduleCheckIn(std::chrono::seconds(kSettingsRetrySeconds));
    } else if (isRetryable(*failure)) {
        self->m_failures += 1;
        // The wait doubles from 30 seconds: 30, 60, 120 for the first three failures, and never
        // more than kCheckInSeconds. The exponent stops at 10, which keeps the shift in range
        // however long the platform stays away.
        const std::int64_t exponent = std::min<std::int64_t>(self->m_failures - 1, 10);
        const std::int64_t delay = std::min<std::int64_t>(30LL << exponent, kCheckInSeconds);
        self->m_log.error("Check-in failed (%1): %2%3; retry in %4s", self->m_failures,
                          failureInClear(*failure), failureFromServer(*failure), delay);
        self->scheduleCheckIn(std::chrono::seconds(delay));
    } else {
        // A refusal such as a 400 would not be mended by asking again sooner, so the normal
        // interval applies and the failure count stays as it is.
        self->m_log.error("Check-in rejected: %1%2; retry in %3s", failureInClear(*failure),
                          failureFromServer(*failure), kCheckInSeconds);
        self->scheduleCheckIn(std::chrono::seconds(kCheckInSeconds));
    }
}

// The keys are the platform's field names and keep the order in which they are set here. A fact
// that is optional and unknown is left out of the body, so that the platform doesn't take it for
// false or zero. With no word yet from the platform, compliance_tab is false.
QByteArray AgentReporter::checkInBody(const CheckInFacts& facts, const QString& userName)
{
    nlohmann::ordered_json object;
    object["hostname"] = facts.hostname.toStdString();
    object["macos_version"] = facts.osVersion.toStdString();
    object["macos_version_extra"] = facts.osVersionExtra.toStdString();
    object["macos_username"] = userName.toStdString();
    if (facts.firewallEnabled) {
        object["firewall_enabled"] = *facts.firewallEnabled;
    }
    object["filevault_enabled"] = facts.fileVaultEnabled;
    object["cpu_cores"] = facts.cpuCores;
    object["memory_used_gb"] = facts.memoryUsedGB;
    object["memory_total_gb"] = facts.memoryTotalGB;
    object["disk_used_gb"] = facts.diskUsedGB;
    object["disk_total_gb"] = facts.diskTotalGB;
    object["compliance_tab"] = m_compliance.active.value_or(false);
    // JSON has no way to write NaN or infinity; the library would write null in their place.
    if (facts.cpuPercent && std::isfinite(*facts.cpuPercent)) {
        object["cpu_percent"] = *facts.cpuPercent;
    }
    if (facts.localIP) {
        object["local_ip"] = facts.localIP->toStdString();
    }
    if (facts.publicIP) {
        object["public_ip"] = facts.publicIP->toStdString();
    }
    return QByteArray::fromStdString(object.dump());
}

// Sends one request with the given credential, or with the current one if none is given. A missing
// credential is reported before a missing address. The address is asked for on each call, so a
// changed settings file counts from the next post on.
QCoro::Task<PostResult> AgentReporter::post(QString path, QByteArray body,
                                            std::optional<DeviceCredential> credential)
{
    if (!credential) {
        credential = m_credential;
    }
    if (!credential) {
        co_return ReportingError{ReportingError::Kind::noCredential, 0, {}, std::nullopt};
    }
    const std::optional<QString> base =
        m_setup.apiBaseURL ? m_setup.apiBaseURL() : std::optional<QString>();
    if (!base) {
        co_return ReportingError{ReportingError::Kind::noAPIBaseURL, 0, {}, std::nullopt};
    }
    QPointer<AgentReporter> self(this);
    // This copy is what the reply is judged by, because m_credential may be replaced or cleared
    // during the wait.
    const DeviceCredential sent = *credential;
    PostResult result = co_await send(*base + path, body, sent.token, path);
    if (!self) {
        co_return result;
    }
    if (auto* reply = std::get_if<PostReply>(&result); reply && reply->status == 401) {
        // Only the credential this request carried is revoked; one adopted meanwhile stays.
        if (sameCredential(m_credential, sent)) {
            markCredentialRevoked(sent);
        }
        // The caller learns of the refusal even when another credential is already in place, since
        // its own request was turned down.
        co_return ReportingError{ReportingError::Kind::credentialRevoked, 401, {}, std::nullopt};
    }
    co_return result;
}

// Does one exchange and sorts the outcome: any HTTP status is a PostReply, and no status at all is
// a transport error. `path` serves only the log line about skipped rules.
QCoro::Task<PostResult> AgentReporter::send(QString address, QByteArray body, QString token,
                                            QString path)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        co_return ReportingError{ReportingError::Kind::noAPIBaseURL, 0, {}, std::nullopt};
    }
    QNetworkRequest request(url);
    // Qt counts this time without any bytes moving, so a slow transfer that keeps going may last
    // longer.
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (m_setup.tls) {
        request.setSslConfiguration(*m_setup.tls);
    }
    request.setRawHeader("X-Olvane-Channel", "mca");
    if (m_setup.appVersion) {
        request.setRawHeader("X-Olvane-App-Version", m_setup.appVersion->toUtf8());
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("X-Device-Token", token.toLatin1());

    QPointer<AgentReporter> self(this);
    QNetworkReply* reply = m_network->post(request, body);
    // Tells our own abort from a time-out, as Qt reports both as a cancelled operation. It is set
    // before abort(), which may signal the end of the reply at once and resume the coroutine.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge](qint64 received, qint64) {
                         if (received > kMaxReplyBytes && !*tooLarge) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    const QPointer<QNetworkReply> replyAlive(reply);
    co_await replyEnd(reply);
    if (!replyAlive) {
        // Deleted with the reporter's network manager: the reporter is going.
        co_return ReportingError{ReportingError::Kind::transport, 0, QStringLiteral("cancelled"),
                                 -999};
    }
    // The coroutine may be resumed from within one of the reply's own signals, so the reply is
    // deleted later and not on the spot.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (!self) {
        co_return ReportingError{ReportingError::Kind::transport, 0, QStringLiteral("cancelled"),
                                 -999};
    }
    if (*tooLarge) {
        co_return ReportingError{ReportingError::Kind::transport, 0,
                                 QStringLiteral("The reply was too large"), std::nullopt};
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived. Qt also sets error() for answers such as 404 or
    // 500, so the status is what decides here.
    if (!statusAttribute.isValid()) {
        const auto error = reply->error();
        co_return ReportingError{ReportingError::Kind::transport, 0, reply->errorString(),
                                 urlErrorCode(error)};
    }
    const int status = statusAttribute.toInt();
    const QByteArray skipped = reply->rawHeader("X-Olvane-Skipped");
    if (!skipped.isEmpty()) {
        // The platform's list may name the computer's own rules: kept out of public logs.
        m_log.info("%1: the platform skipped rules it doesn't know: %2", pub(path),
                   priv(QString::fromUtf8(skipped)));
    }
    co_return PostReply{status, reply->read(kMaxReplyBytes)};
}

// Only a time-out, too many requests or a server error (408, 429, 500 to 599) and transient
// transport failures are worth repeating. A missing credential, a missing address or a revoked
// credential needs a change from elsewhere first.
bool AgentReporter::isRetryable(const ReportingError& error)
{
    if (error.kind == ReportingError::Kind::http) {
        return error.status == 408 || error.status == 429 ||
               (error.status >= 500 && error.status <= 599);
    }
    if (error.kind != ReportingError::Kind::transport) {
        return false;
    }
    return isTransientNetworkError(error.urlErrorCode);
}

// Takes over a credential in an order that keeps disk and memory together: check, save, drop the
// old device's state, then switch. If the save fails, the previous credential stays in force and
// the answer is false.
bool AgentReporter::adoptCredential(const QString& deviceID, const QString& token)
{
    if (!isValidDeviceID(deviceID) || !isValidToken(token)) {
        return false;
    }
    // Nothing is written and no check-in is brought forward, or repeated hand-overs would cause a
    // check-in each time.
    if (m_credential && m_credential->deviceID == deviceID && m_credential->token == token) {
        // The app hands the same credential over again after every status read.
        return true;
    }
    DeviceCredential next{deviceID, token, m_setup.clock->wallNow(), std::nullopt};
    // The remembered console user carries over from the old credential; with none, the person now
    // at the console is taken, if there is one.
    if (m_credential) {
        next.lastConsoleUser = m_credential->lastConsoleUser;
    } else if (m_setup.console) {
        if (const auto person = m_setup.console->current()) {
            next.lastConsoleUser = person->name;
        }
    }
    const Result<void> saved = m_state.saveCredential(next);
    if (!saved) {
        m_log.error("Couldn't store the device credential: %1", pub(saved.error().message));
        return false;
    }
    // A new token for the same device keeps the compliance switch and Level state. Another device,
    // or the first credential, starts without them.
    if (!m_credential || m_credential->deviceID != deviceID) {
        resetComplianceSwitch();
        resetLevelState();
    }
    m_credential = next;
    m_status.needsReenrollment = false;
    m_status.lastError.reset();
    m_failures = 0;
    refreshCredentialStatus();
    m_log.info("Adopted device credential for %1", pub(deviceID));
    // If a check-in with the old credential is still under way, it sees the change when its reply
    // comes and schedules a prompt one itself.
    scheduleCheckIn(std::chrono::seconds(1));
    return true;
}

// Forgets the credential, the switches and the Level reports, and empties the whole status. The
// credential goes first, so a listener called by resetComplianceSwitch() already finds none. A
// timer still running ends by itself at the credential check.
void AgentReporter::clearCredential()
{
    m_state.clearCredential();
    m_credential.reset();
    resetComplianceSwitch();
    resetLevelState();
    m_status = AgentReportingStatus{};
    m_log.info("Device credential cleared");
}

// Called by post() when a 401 answers the current credential. Unlike clearCredential(), it keeps
// the device id and last check-in in the status and asks for re-enrolment; adoptCredential()
// clears that request. `sent` supplies the id because m_credential is already empty when the
// status is written.
void AgentReporter::markCredentialRevoked(const DeviceCredential& sent)
{
    m_log.error("Platform rejected the device credential (401); waiting for re-enrollment");
    m_state.clearCredential();
    m_credential.reset();
    m_nextCheckIn.cancel();
    m_nextCheckInAt.reset();
    resetComplianceSwitch();
    resetLevelState();
    const auto lastCheckIn = m_status.lastCheckIn;
    m_status = AgentReportingStatus{};
    m_status.deviceID = sent.deviceID;
    m_status.lastCheckIn = lastCheckIn;
    m_status.lastError = kRevokedText;
    m_status.needsReenrollment = true;
}

void AgentReporter::refreshCredentialStatus()
{
    m_status.hasCredential = m_credential.has_value();
    m_status.deviceID =
        m_credential ? std::optional<QString>(m_credential->deviceID) : std::nullopt;
}

// Goes back to "no word from the platform", which is not the same as a stored false. The field,
// file and status are cleared before the listener is called, so it sees the new state, and it is
// called only if compliance had been on.
void AgentReporter::resetComplianceSwitch()
{
    const bool wasOn = m_compliance.active.value_or(false);
    m_compliance.active.reset();
    m_state.clearComplianceSwitch();
    m_status.complianceActive.reset();
    if (wasOn && onComplianceChange) {
        onComplianceChange(false);
    }
}

// Ends both Level reports and deletes the pending removal, which belongs to the device being left
// behind.
void AgentReporter::resetLevelState()
{
    cancelLevelGrouping();
    cancelLevelRemoval();
    m_state.clearLevelRemoval();
    m_levelAvailability.available.reset();
    m_state.clearLevelAvailability();
    m_status.levelAvailable.reset();
}

// Stores the platform's word and tells whether it was a change to act on. Off to on and on to off
// give true. A repeated word, or a reply without one, gives false and leaves everything as it was.
bool AgentReporter::applyComplianceActive(const QByteArray& reply, int status)
{
    const std::optional<bool> word = ComplianceSwitch::fromReply(status, reply).active;
    if (!word || m_compliance.active == word) {
        return false;
    }
    const bool hadWord = m_compliance.active.has_value();
    m_compliance.active = word;
    (void)m_state.saveComplianceSwitch(m_compliance);
    m_status.complianceActive = word;
    // A first word of "off" is stored but not announced, because no word already counted as off.
    if (!hadWord && !*word) {
        return false;
    }
    m_log.info("compliance turned %1 by the platform", pub(*word ? "on" : "off"));
    if (onComplianceChange) {
        onComplianceChange(*word);
    }
    return true;
}

// A reply that doesn't mention Level leaves the last known answer standing.
void AgentReporter::applyLevelAvailable(const QByteArray& reply, int status)
{
    const std::optional<bool> word = booleanMember(reply, status, "level_available");
    if (!word || m_levelAvailability.available == word) {
        return;
    }
    m_levelAvailability.available = word;
    (void)m_state.saveLevelAvailability(m_levelAvailability);
    m_status.levelAvailable = word;
    m_log.info("Level %1 for this Mac", pub(*word ? "available" : "not available"));
}

// Posts a JSON object or array to `path`, or to the device's own path ending in `kind`, with up to
// three retries. An empty result means success; otherwise the text says why. With neither `path`
// nor `kind`, the body is only checked and nothing is sent. `kind` wins if both are given.
QCoro::Task<std::optional<QString>> AgentReporter::upload(std::optional<QString> path,
                                                          std::optional<QString> kind,
                                                          QByteArray body, bool quiet)
{
    const QString label = kind ? *kind : path ? *path : QStringLiteral("upload");
    const nlohmann::json parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
        co_return QStringLiteral("Invalid JSON");
    }
    if (!kind && !path) {
        co_return std::nullopt;
    }
    QPointer<AgentReporter> self(this);
    Clock* clock = m_setup.clock;
    for (std::size_t attempt = 0;; ++attempt) {
        std::optional<ReportingError> failure;
        if (kind && !m_credential) {
            failure = ReportingError{ReportingError::Kind::noCredential, 0, {}, std::nullopt};
        } else {
            // For `kind` the path is built anew on each try, so a credential adopted during a wait
            // is the one used.
            const QString target =
                kind ? devicePath(m_credential->deviceID, QStringLiteral("/") + *kind) : *path;
            const PostResult result = co_await post(target, body);
            if (!self) {
                co_return QStringLiteral("failed");
            }
            if (const auto* reply = std::get_if<PostReply>(&result)) {
                if (reply->status == 200 || reply->status == 204) {
                    co_return std::nullopt;
                }
                failure = ReportingError{ReportingError::Kind::http, reply->status,
                                         replyText(reply->body), std::nullopt};
            } else {
                failure = std::get<ReportingError>(result);
            }
        }
        // `attempt` counts from 0, so the fourth failed send finds no delay left and ends the
        // loop. A failure that isn't worth repeating ends it at once.
        if (attempt >= kUploadRetryDelays.size() || !isRetryable(*failure)) {
            QString text = failure->description();
            // The caller gets the shortened text too, such as "HTTP 503", without the body of the
            // reply.
            if (quiet) {
                text = failure->kind == ReportingError::Kind::http
                           ? QStringLiteral("HTTP %1").arg(failure->status)
                           : QStringLiteral("failed");
            }
            // The quiet texts carry no words of the server's.
            if (quiet) {
                m_log.error("%1 upload failed: %2", pub(label), pub(text));
            } else {
                m_log.error("%1 upload failed: %2%3", pub(label), failureInClear(*failure),
                            failureFromServer(*failure));
            }
            co_return text;
        }
        const int wait = kUploadRetryDelays[attempt];
        if (quiet) {
            m_log.error("%1: trying again", pub(label));
        } else {
            m_log.error("%1 failed (attempt %2): %3%4; retrying in %5s", pub(label),
                        static_cast<int>(attempt + 1), failureInClear(*failure),
                        failureFromServer(*failure), wait);
        }
        const bool slept = co_await clock->sleep(std::chrono::seconds(wait));
        if (!self || !slept) {
            co_return QStringLiteral("failed");
        }
    }
}

// Retries like upload() but hands the outcome back whole, so the caller can judge the status
// itself. A status that isn't worth repeating, good or bad, is returned as the reply; one that
// still fails after the last retry comes back as a ReportingError.
QCoro::Task<PostResult> AgentReporter::sendObservations(QByteArray batch)
{
    QPointer<AgentReporter> self(this);
    Clock* clock = m_setup.clock;
    for (std::size_t attempt = 0;; ++attempt) {
        PostResult result = co_await post(QStringLiteral("/compliance/observations"), batch);
        if (!self) {
            co_return result;
        }
        ReportingError failure;
        if (const auto* reply = std::get_if<PostReply>(&result)) {
            const int status = reply->status;
            // These are the same statuses that isRetryable() accepts. If the two lists differed, a
            // status held back here would come out as an error without any retry.
            if (status != 408 && status != 429 && (status < 500 || status > 599)) {
                co_return result;
            }
            failure =
                ReportingError{ReportingError::Kind::http, status,
                               QString::fromUtf8(reply->body.left(kReplyTextBytes)), std::nullopt};
        } else {
            failure = std::get<ReportingError>(result);
            if (failure.kind == ReportingError::Kind::credentialRevoked) {
                // The 401 reply itself, so the engine sees the revocation.
                co_return PostReply{401, {}};
            }
        }
        if (attempt >= kUploadRetryDelays.size() || !isRetryable(failure)) {
            co_return failure;
        }
        const int wait = kUploadRetryDelays[attempt];
        m_log.error("observations failed (attempt %1): %2%3; retrying in %4s",
                    static_cast<int>(attempt + 1), failureInClear(failure),
                    failureFromServer(failure), wait);
        const bool slept = co_await clock->sleep(std::chrono::seconds(wait));
        if (!self || !slept) {
            co_return failure;
        }
    }
}

// Ends the report for good: with the stored record gone, a later check-in finds nothing to start
// again.
void AgentReporter::abandonLevelRemovalReport()
{
    cancelLevelRemoval();
    m_state.clearLevelRemoval();
}

// Ends the running report but leaves its record, so the next successful check-in starts it again.
void AgentReporter::pauseLevelRemovalReport()
{
    cancelLevelRemoval();
}

// No word from the platform counts as switched off.
QCoro::Task<std::optional<QString>> AgentReporter::submitCompliance(QByteArray rows)
{
    if (m_compliance.active.value_or(false)) {
        co_return co_await upload(QStringLiteral("/compliance-controls"), std::nullopt, rows);
    }
    m_log.info("compliance-controls upload not sent: no active framework");
    co_return QStringLiteral("Compliance isn't switched on for this computer");
}

// Sends one survey at a time and keeps at most one waiting, the newest. If B and then C arrive
// while A is being sent, B is dropped and C follows A. The callers of B and C get the sentence at
// once, and the caller of A gets the outcome of C.
QCoro::Task<std::optional<QString>> AgentReporter::submitSurvey(ManagementSurvey survey)
{
    if (m_surveySending) {
        m_surveyWaiting = std::move(survey);
        co_return QStringLiteral("Another survey is being sent; this one follows");
    }
    QPointer<AgentReporter> self(this);
    m_surveySending = true;
    std::optional<ManagementSurvey> next = std::move(survey);
    std::optional<QString> result;
    while (next) {
        m_surveyWaiting.reset();
        result = co_await sendSurvey(*next);
        if (!self) {
            co_return result;
        }
        // Moving from an optional leaves it holding an emptied value, so the slot is cleared by
        // hand afterwards.
        next = std::move(m_surveyWaiting);
        m_surveyWaiting.reset();
    }
    m_surveySending = false;
    co_return result;
}

QCoro::Task<> AgentReporter::sendHeldSurvey(QPointer<AgentReporter> self, ManagementSurvey survey)
{
    if (!self) {
        co_return;
    }
    const std::optional<QString> answer = co_await self->submitSurvey(std::move(survey));
    if (answer) {
        Logger(QStringLiteral("com.olvane.agent"), QStringLiteral("survey"))
            .info("survey not sent: %1", pub(*answer));
    }
}

// Sends a survey unless the stored record shows it isn't due; both a sent survey and one not due
// give an empty result. Without a credential the survey is held, and the next successful check-in
// sends it.
QCoro::Task<std::optional<QString>> AgentReporter::sendSurvey(ManagementSurvey survey)
{
    if (!m_credential) {
        m_surveyHeld = survey;
        co_return QStringLiteral("No device credential yet");
    }
    // This survey takes the place of any held one, which must not go out after it.
    m_surveyHeld.reset();
    // The id is copied so that the path and the stored record name the same device, even if the
    // credential changes during the upload.
    const QString deviceID = m_credential->deviceID;
    const Result<QByteArray> body = surveyUploadPayload(survey);
    if (!body) {
        co_return QStringLiteral("Survey couldn't be encoded");
    }
    const QString digest = surveyUploadDigest(*body);
    const auto stored = m_state.readSurveySent();
    const std::optional<SurveySent> record = stored ? decodeSurveySent(*stored) : std::nullopt;
    if (!shouldSendSurvey(record, deviceID, digest, survey.collectedAt)) {
        co_return std::nullopt;
    }
    QPointer<AgentReporter> self(this);
    const std::optional<QString> failure = co_await upload(
        devicePath(deviceID, QStringLiteral("/management-survey")), std::nullopt, *body, true);
    // The record is written only after a successful upload, so a survey that failed does not count
    // as sent.
    if (!self || failure) {
        co_return failure;
    }
    (void)m_state.saveSurveySent(encode(SurveySent{deviceID, digest, survey.collectedAt}));
    m_log.info("management survey sent");
    co_return std::nullopt;
}

// Asks once, without retries. No credential and a failed request both give a default result. When
// a reply brings no key, the log gets only its status.
QCoro::Task<LevelInstallKeyResult> AgentReporter::requestLevelInstallKey()
{
    if (!m_credential) {
        co_return LevelInstallKeyResult{};
    }
    const QString path = devicePath(m_credential->deviceID, QStringLiteral("/level/install-key"));
    const PostResult result = co_await post(path, kEmptyObject);
    const auto* reply = std::get_if<PostReply>(&result);
    if (!reply) {
        const ReportingError& failure = std::get<ReportingError>(result);
        m_log.error("Level install key request failed: %1%2", failureInClear(failure),
                    failureFromServer(failure));
        co_return LevelInstallKeyResult{};
    }
    LevelInstallKeyResult answer = parseLevelInstallKey(reply->status, reply->body);
    if (answer.kind != LevelInstallKeyResult::Kind::key) {
        m_log.error("Level install key not given: HTTP %1", reply->status);
    }
    co_return answer;
}

void AgentReporter::cancelLevelGrouping()
{
    if (m_levelGrouping) {
        m_levelGrouping->source.cancel();
        m_levelGrouping.reset();
    }
}

void AgentReporter::cancelLevelRemoval()
{
    if (m_levelRemoval) {
        m_levelRemoval->source.cancel();
        m_levelRemoval.reset();
    }
}

// Does nothing if a grouping report is already running or there is no credential. A pending
// removal is dropped, as it no longer fits a computer that has Level again.
void AgentReporter::startLevelGrouping(std::function<bool()> isInstalled)
{
    if (m_levelGrouping || !m_credential) {
        return;
    }
    const QString deviceID = m_credential->deviceID;
    cancelLevelRemoval();
    m_state.clearLevelRemoval();
    LevelReport report{CancellationSource(), QUuid::createUuid()};
    // Stored before the task is called, because the coroutine runs at once up to its first wait
    // and may even finish there. It could not clear an entry stored afterwards.
    m_levelGrouping = report;
    levelGroupingTask(QPointer<AgentReporter>(this), deviceID, std::move(isInstalled), report.run,
                      report.source.token());
}

// Tells the platform once a minute that Level is installed, until levelGroupingOutcome() gives a
// verdict. It stops early when it is cancelled, the credential is gone or names another device, or
// Level is no longer installed. An empty `isInstalled` counts as not installed.
QCoro::Task<> AgentReporter::levelGroupingTask(QPointer<AgentReporter> self, QString deviceID,
                                               std::function<bool()> isInstalled, QUuid run,
                                               CancellationToken token)
{
    const QString path = devicePath(deviceID, QStringLiteral("/level/installed"));
    for (int attempt = 0;; ++attempt) {
        if (!self) {
            co_return;
        }
        const bool cancelled = token.isCancelled();
        const bool installed = isInstalled && isInstalled();
        if (cancelled || !self->m_credential || self->m_credential->deviceID != deviceID ||
            !installed) {
            break;
        }
        const PostResult result = co_await self->post(path, kEmptyObject);
        if (!self) {
            co_return;
        }
        std::optional<QString> verdict;
        if (const auto* reply = std::get_if<PostReply>(&result)) {
            verdict = levelGroupingOutcome(reply->status, false, reply->body, attempt);
        } else if (std::get<ReportingError>(result).kind ==
                   ReportingError::Kind::credentialRevoked) {
            break;
        } else {
            verdict = levelGroupingOutcome(0, true, {}, attempt);
        }
        if (verdict) {
            logLevelVerdict(self->m_log, LogPriority::info, QStringLiteral("Level grouping"),
                            *verdict);
            break;
        }
        // A cancelled wait ends the task at the next pass's check.
        Clock* clock = self->m_setup.clock;
        (void)co_await clock->sleep(kLevelReportInterval, token, ClockKind::continuous);
    }
    // A cancelled task may end after a newer one has been started; the run id keeps it from
    // clearing the newer one's entry.
    if (self && self->m_levelGrouping && self->m_levelGrouping->run == run) {
        self->m_levelGrouping.reset();
    }
}

// The removal is saved before the report starts, as startLevelRemovalReport() reads it back from
// there. A report cut off by the agent's end can so be taken up after a later check-in. The
// restart replaces a report that still carries an older time.
void AgentReporter::reportLevelRemoval()
{
    if (!m_credential) {
        return;
    }
    cancelLevelGrouping();
    (void)m_state.saveLevelRemoval(
        PendingLevelRemoval{m_credential->deviceID, m_setup.clock->wallNow()});
    startLevelRemovalReport(true);
}

void AgentReporter::startLevelRemovalReport(bool restart)
{
    if (restart) {
        cancelLevelRemoval();
    }
    // Each successful check-in calls this with `restart` false, and a report already running is
    // then left alone.
    if (m_levelRemoval) {
        return;
    }
    const std::optional<PendingLevelRemoval> record = m_state.readLevelRemoval();
    if (!record) {
        return;
    }
    const QString when = iso8601(record->uninstalledAt);
    // When the time can't be written as text, the removal is reported without one.
    const QByteArray body =
        when.isEmpty() ? kEmptyObject
                       : QByteArray::fromStdString(
                             nlohmann::json{{"uninstalled_at", when.toStdString()}}.dump());
    LevelReport report{CancellationSource(), QUuid::createUuid()};
    m_levelRemoval = report;
    levelRemovalTask(QPointer<AgentReporter>(this), *record, body, report.run,
                     report.source.token());
}

// Tells the platform once a minute that Level is gone. How it ends decides about the stored
// record: cancelled, busy or stopped keeps it for a later check-in, while a finished report or a
// removal that no longer applies deletes it.
QCoro::Task<> AgentReporter::levelRemovalTask(QPointer<AgentReporter> self,
                                              PendingLevelRemoval record, QByteArray body,
                                              QUuid run, CancellationToken token)
{
    const QString path = devicePath(record.deviceID, QStringLiteral("/level/uninstalled"));
    for (int attempt = 0;; ++attempt) {
        if (!self) {
            co_return;
        }
        if (token.isCancelled() || (self->levelBusy && self->levelBusy())) {
            break;
        }
        // Noted before levelBack() is called, which may refresh Level's status. The token is asked
        // again before the record is deleted, so if the report was cancelled meanwhile, the record
        // is left to whoever cancelled it.
        const bool cancelled = token.isCancelled();
        const bool back = self->levelBack && self->levelBack();
        if (cancelled || !self->m_credential || self->m_credential->deviceID != record.deviceID ||
            back) {
            // No credential, another device or Level back make the record moot.
            if (!token.isCancelled()) {
                self->m_state.clearLevelRemoval();
            }
            break;
        }
        const PostResult result = co_await self->post(path, body);
        if (!self) {
            co_return;
        }
        LevelRemovalStep step;
        if (const auto* reply = std::get_if<PostReply>(&result)) {
            step = levelRemovalOutcome(reply->status, false, reply->body, attempt);
        } else if (std::get<ReportingError>(result).kind ==
                   ReportingError::Kind::credentialRevoked) {
            self->m_state.clearLevelRemoval();
            break;
        } else {
            step = levelRemovalOutcome(0, true, {}, attempt);
        }
        if (step.kind == LevelRemovalStep::Kind::finished) {
            logLevelVerdict(self->m_log, LogPriority::notice,
                            QStringLiteral("Level removal on the platform"), step.text);
            // A newer removal stored meanwhile stays for its own report.
            if (self->m_state.readLevelRemoval() == record) {
                self->m_state.clearLevelRemoval();
            }
            break;
        }
        // The record stays, so the next successful check-in starts a new report that counts its
        // attempts from 0.
        if (step.kind == LevelRemovalStep::Kind::stopped) {
            logLevelVerdict(self->m_log, LogPriority::notice,
                            QStringLiteral("Level removal on the platform"), step.text);
            break;
        }
        Clock* clock = self->m_setup.clock;
        (void)co_await clock->sleep(kLevelReportInterval, token, ClockKind::continuous);
    }
    // As in levelGroupingTask(), only the task that still owns the entry clears it; otherwise a
    // restarted report would be forgotten and a second one could start beside it.
    if (self && self->m_levelRemoval && self->m_levelRemoval->run == run) {
        self->m_levelRemoval.reset();
    }
}

} // namespace olvane::agent
