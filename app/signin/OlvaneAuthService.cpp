// The enrolment service: creation, enrolment, the device credential and the secret-store items.
#include "app/signin/OlvaneAuthService.h"

#include "app/monitoring/DeviceIdentity.h"
#include "app/platform/NetworkTransport.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"
#include "base/log/Console.h"
#include "base/text/Trim.h"
#include "os/MachineFacts.h"
#include "os/MainBundle.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

using EnrollmentStatus = OlvaneAuthService::EnrollmentStatus;

/// A member that must be text; nothing when it is missing or of another type.
std::optional<QString> textMember(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    // A null or a number counts as missing: an "id" of 42 gives nothing, not "42".
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

/// An id or kind as one path segment; nothing when no encoding makes it harmless.
std::optional<QString> segment(const QString& text)
{
    // Percent-encoding leaves dots as they are, so "." and ".." would still be taken as path
    // steps, and an empty text would leave a segment out.
    if (text.isEmpty() || text == u"."_s || text == u".."_s) {
        return std::nullopt;
    }
    return pathSegment(text);
}

/// A failed exchange of the transport, as the service passes it on.
OlvaneAuthFailure transportFailure(const PlatformFailure& failure)
{
    // Network failures keep their own error, so callers can still tell them apart; the others
    // become an unknown URL error that carries only their log text.
    if (failure.isNetwork()) {
        return OlvaneAuthFailure(failure.network());
    }
    return OlvaneAuthFailure(URLError{URLError::Code::unknown, failure.logText()});
}

} // namespace

// Turns a reply body into text short enough for an error message. An empty body is valid UTF-8 and
// gives an empty text, not the "[no body]" marker.
QString OlvaneAuthService::replyDetail(const QByteArray& body)
{
    if (!QByteArrayView(body).isValidUtf8()) {
        return u"[no body]"_s;
    }
    QString text = QString::fromUtf8(body);
    // Replies may be megabytes long and end up in console lines and error texts.
    if (text.size() > kMaxReplyDetail) {
        // The limit counts UTF-16 units, while the note at the end gives the size of the whole
        // body in bytes.
        qsizetype end = kMaxReplyDetail;
        // A cut between the halves of a surrogate pair would leave half a character. With a limit
        // of 10 and a pair at positions 9 and 10, the text ends after 9 units.
        if (text.at(end - 1).isHighSurrogate()) {
            --end;
        }
        text = text.left(end) + u"… ("_s + QString::number(body.size()) + u" bytes)"_s;
    }
    return text;
}

QString OlvaneAuthService::notConfigured()
{
    return u"APIBaseURL is not configured in config.plist"_s;
}

QString processHostName()
{
    return QSysInfo::machineHostName();
}

// These are the words kept in the secret store, not the platform's: enroll() receives "pending"
// and "declined" and stores "pending_approval" and "rejected". Changing one makes values already
// stored unreadable to enrollmentStatusFromString().
QString OlvaneAuthService::toString(EnrollmentStatus status)
{
    switch (status) {
    case EnrollmentStatus::notRequested:
        return u"not_requested"_s;
    case EnrollmentStatus::pending:
        return u"pending_approval"_s;
    case EnrollmentStatus::approved:
        return u"approved"_s;
    case EnrollmentStatus::rejected:
        return u"rejected"_s;
    }
    return u"not_requested"_s;
}

// Inverts toString() by trying each listed status, so the spellings exist once. A new status must
// be added to this list as well; otherwise it would be stored but read back as not requested.
std::optional<EnrollmentStatus> OlvaneAuthService::enrollmentStatusFromString(const QString& raw)
{
    for (const EnrollmentStatus status : {EnrollmentStatus::notRequested, EnrollmentStatus::pending,
                                          EnrollmentStatus::approved, EnrollmentStatus::rejected}) {
        if (raw == toString(status)) {
            return status;
        }
    }
    return std::nullopt;
}

// Fills a Setup from the running app. The clock and the provider of legacy controls are not
// touched here and keep whatever a fresh Setup has.
OlvaneAuthService::Setup OlvaneAuthService::Setup::live(std::shared_ptr<AgentLink> agent)
{
    Setup setup;
    setup.configPlistPath = MainBundle::resourcePath(u"config.plist"_s);
    // Outside a bundle the program's own directory takes the place of the bundle path, and the
    // resource path stays unset. create() uses both only in its messages.
    const std::optional<QString> bundle = MainBundle::path();
    setup.bundlePath = bundle.value_or(QCoreApplication::applicationDirPath());
    if (bundle) {
        setup.resourcePath = *bundle + u"/Contents/Resources"_s;
    }
    std::optional<QString> version = MainBundle::infoString(u"CFBundleShortVersionString"_s);
    // An empty version is treated as none, so request() leaves the version header out and does not
    // send it blank.
    if (version && !version->isEmpty()) {
        setup.appVersion = std::move(version);
    }
    setup.secrets = sharedSecretStore();
    setup.transport = NetworkTransport::shared();
    setup.agent = std::move(agent);
    // Stored as a function so that the host name and the other facts are read at each enrolment,
    // not once at start.
    setup.describeDevice = [] {
        return DeviceDescription{processHostName(), deviceSerialNumber().value_or(u"Unknown"_s),
                                 readModelIdentifier(), readOSVersion()};
    };
    return setup;
}

// Returns null when config.plist is missing or cannot be read as a dictionary. A missing or empty
// APIBaseURL is no reason to fail: the service is created, and each request then reports that it
// is not configured.
std::shared_ptr<OlvaneAuthService> OlvaneAuthService::create(Setup setup)
{
    Console::line(u"🔍 OlvaneAuthService init started"_s);
    if (!setup.configPlistPath || !QFileInfo(*setup.configPlistPath).isFile()) {
        Console::line(u"❌ Config.plist not found in bundle"_s);
        Console::line(u"Bundle path: "_s + setup.bundlePath);
        Console::line(u"Resource path: "_s + setup.resourcePath.value_or(u"nil"_s));
        return nullptr;
    }
    Console::line(u"✅ Config path: "_s + *setup.configPlistPath);
    const auto settings = MainBundle::readStringDictionary(*setup.configPlistPath);
    if (!settings) {
        Console::line(u"❌ Failed to load config.plist as dictionary"_s);
        return nullptr;
    }
    Console::line(u"✅ Config loaded with "_s + QString::number(settings->size()) + u" keys"_s);
    // Only slashes are trimmed: an address with blanks around it cannot be formed and every
    // request then fails as not configured.
    QString baseURL = trimmedCharacters(settings->value(u"APIBaseURL"_s), u"/");
    Console::line(u"✅ Olvane API URL: "_s + (baseURL.isEmpty() ? u"<not set>"_s : baseURL));
    Console::line(u"✅ User-based enrollment enabled"_s);
    // The service must be owned by a shared_ptr from the start, because its coroutines call
    // shared_from_this(), which throws without such an owner.
    return std::shared_ptr<OlvaneAuthService>(
        new OlvaneAuthService(std::move(baseURL), std::move(setup)));
}

// Replaces missing parts of the Setup with the shared secret store and transport, so the other
// methods can use them without testing for null.
OlvaneAuthService::OlvaneAuthService(QString baseURL, Setup setup)
    : olvaneBaseURL(std::move(baseURL))
    , m_secrets(setup.secrets ? std::move(setup.secrets) : sharedSecretStore())
    , m_transport(setup.transport ? std::move(setup.transport) : NetworkTransport::shared())
    , m_clock(setup.clock)
    , m_appVersion(std::move(setup.appVersion))
    , m_describeDevice(std::move(setup.describeDevice))
    , m_legacyControls(std::move(setup.legacyControls))
{
    // A missing agent is replaced by an absent one, so m_agent is never null and methods call it
    // without a test. The time limit wraps either kind and uses the same clock as the retries.
    m_agent = std::make_shared<TimeLimitedAgentLink>(
        setup.agent ? std::move(setup.agent) : std::make_shared<AbsentAgentLink>(), m_clock);
    // enroll() calls this function without testing it, so an empty one has to be replaced here.
    if (!m_describeDevice) {
        m_describeDevice = [] {
            return DeviceDescription{processHostName(), deviceSerialNumber().value_or(u"Unknown"_s),
                                     readModelIdentifier(), readOSVersion()};
        };
    }
}

// Joins the base address and a path that begins with a slash; create() trimmed the slashes from
// the base, so exactly one stands between them. Nothing comes back for an address that may not be
// used, and callers must stop then.
std::optional<QUrl> OlvaneAuthService::address(const QString& path) const
{
    if (olvaneBaseURL.isEmpty()) {
        return std::nullopt;
    }
    // Strict mode rejects a malformed address, where Qt's tolerant mode would try to repair it and
    // might send the request elsewhere.
    QUrl url(olvaneBaseURL + path, QUrl::StrictMode);
    // The bearer token and the device token go only to https, or to http on this computer.
    if (!url.isValid() || url.isRelative() || !isAllowedPlatformAddress(url)) {
        return std::nullopt;
    }
    return url;
}

// Builds what all requests share and adds no credential: callers set either the person's bearer
// token or the device token. The body stays empty unless a caller fills it.
PlatformRequest OlvaneAuthService::request(const QUrl& url) const
{
    PlatformRequest request;
    request.method = "POST";
    request.url = url;
    // Applies to one exchange, so each retry of a report gets its own 60 seconds.
    request.timeout = std::chrono::seconds(60);
    request.headers.set("X-Olvane-Channel", "mca");
    if (m_appVersion) {
        request.headers.set("X-Olvane-App-Version", m_appVersion->toUtf8());
    }
    request.headers.set("Content-Type", "application/json");
    return request;
}

// Registers this computer for the signed-in person, stores the id and the mapped status, and
// returns that status. Nothing is stored unless the reply has both an id and a status as text.
QCoro::Task<AuthResult<EnrollmentStatus>>
OlvaneAuthService::enroll(QString accessToken, std::optional<QString> installToken, bool personal,
                          CancellationToken cancel)
{
    const auto self = shared_from_this();
    const std::optional<QUrl> url = address(u"/registered-devices"_s);
    if (!url) {
        co_return OlvaneAuthFailure::auth(1, notConfigured());
    }

    DeviceDescription device = m_describeDevice();
    // The app cannot read the firmware's serial; the agent reads it as root. The same serial for
    // every person who signs in here lets the platform see one computer.
    const std::optional<QString> agentSerial = co_await m_agent->serialNumber(cancel);
    // An empty answer from the agent is ignored, which keeps the app's own reading, or "Unknown"
    // when that found nothing.
    if (agentSerial && !agentSerial->isEmpty()) {
        device.serial = *agentSerial;
    }
    nlohmann::ordered_json body;
    body["hostname"] = device.hostname.toStdString();
    body["serial"] = device.serial.toStdString();
    body["model"] = device.model.toStdString();
    body["macos_version"] = device.osVersion.toStdString();
    // The personal flag goes out only together with an install token; without one its value has no
    // effect.
    if (installToken) {
        body["install_token"] = installToken->toStdString();
        body["personal"] = personal;
    }
    Result<QByteArray> bytes = JsonWriter().write(body);
    if (!bytes) {
        co_return OlvaneAuthFailure::encoding(bytes.error());
    }

    PlatformRequest post = request(*url);
    post.headers.set("Authorization", "Bearer " + accessToken.toUtf8());
    post.body = *bytes;
    AuthResult<PlatformResponse> response = co_await exchange(std::move(post), cancel);
    if (!response) {
        co_return response.failure();
    }
    const int status = response->status;
    if (status != 200 && status != 201) {
        // The body may repeat the install token.
        const QString detail = installToken ? u"[not shown]"_s : replyDetail(response->body);
        co_return OlvaneAuthFailure::auth(status, u"Enrollment failed ("_s +
                                                      QString::number(status) + u"): "_s + detail);
    }

    // A reply that is not JSON, or is JSON but not an object, leaves both values unset and ends in
    // the same parse error as a missing member.
    const Result<nlohmann::json> json = parseJson(response->body);
    std::optional<QString> id;
    std::optional<QString> serverStatus;
    if (json && json->is_object()) {
        id = textMember(*json, "id");
        serverStatus = textMember(*json, "status");
    }
    if (!id || !serverStatus) {
        co_return OlvaneAuthFailure::auth(3, u"Failed to parse enrollment response"_s);
    }

    // Stored before the status, and needed by the next steps: fetchDeviceCredential() reads the id
    // back from the store, and syncEnrollment() compares it with the agent's.
    AuthResult<AuthDone> savedID = co_await saveKeychain(deviceIDKey, *id);
    if (!savedID) {
        co_return savedID.failure();
    }
    // Replaced at each enrolment that gets this far, so a message from an earlier install link
    // does not outlive an enrolment without one.
    lastInstallLinkMessage =
        installToken ? textMember(*json, "install_link_message") : std::nullopt;

    // The fallback for "disconnected" and for unknown words alike; only the unknown ones are
    // logged. An unfamiliar status therefore never counts as approved.
    EnrollmentStatus mapped = EnrollmentStatus::notRequested;
    if (*serverStatus == u"approved"_s) {
        mapped = EnrollmentStatus::approved;
    } else if (*serverStatus == u"declined"_s) {
        mapped = EnrollmentStatus::rejected;
    } else if (*serverStatus == u"pending"_s) {
        mapped = EnrollmentStatus::pending;
    } else if (*serverStatus != u"disconnected"_s) {
        Console::line(u"⚠️ Unrecognised enrolment status from the server: "_s + *serverStatus);
    }
    AuthResult<AuthDone> savedStatus = co_await saveKeychain(enrollmentStatusKey, toString(mapped));
    if (!savedStatus) {
        co_return savedStatus.failure();
    }
    Console::line(u"✅ Enrolled with olvane-platform — device_id "_s + *id + u", status "_s +
                  toString(mapped));
    co_return mapped;
}

// Asks for this device's token and stores it. True means stored, false means the platform has not
// approved the device yet, and a failure is anything else. Passing the token to the agent is left
// to adoptDeviceCredential().
QCoro::Task<AuthResult<bool>> OlvaneAuthService::fetchDeviceCredential(QString accessToken,
                                                                       CancellationToken cancel)
{
    const auto self = shared_from_this();
    if (olvaneBaseURL.isEmpty()) {
        co_return OlvaneAuthFailure::auth(1, notConfigured());
    }
    AuthResult<std::optional<QString>> id = co_await readKeychain(deviceIDKey);
    if (!id) {
        co_return id.failure();
    }
    // An empty stored id is treated like a missing one, since it cannot name a device in the path.
    if (!*id || (*id)->isEmpty()) {
        co_return OlvaneAuthFailure::auth(2,
                                          u"No device_id — enrol before requesting a credential"_s);
    }
    const std::optional<QString> idSegment = segment(**id);
    const std::optional<QUrl> url =
        idSegment ? address(u"/registered-devices/"_s + *idSegment + u"/credential"_s)
                  : std::nullopt;
    if (!url) {
        co_return OlvaneAuthFailure::auth(1, u"Invalid credential URL"_s);
    }

    PlatformRequest post = request(*url);
    post.headers.set("Authorization", "Bearer " + accessToken.toUtf8());
    AuthResult<PlatformResponse> response = co_await exchange(std::move(post), cancel);
    if (!response) {
        co_return response.failure();
    }
    const int status = response->status;
    // A normal answer while approval is pending, so it must be caught before the general status
    // test turns it into a failure.
    if (status == 409) {
        Console::line(
            u"ℹ️ Device credential not issued yet — awaiting admin approval (409)"_s);
        co_return false;
    }
    if (status != 200 && status != 201) {
        co_return OlvaneAuthFailure::auth(status, u"Credential issue failed ("_s +
                                                      QString::number(status) + u"): "_s +
                                                      replyDetail(response->body));
    }
    const Result<nlohmann::json> json = parseJson(response->body);
    const std::optional<QString> token =
        json && json->is_object() ? textMember(*json, "device_token") : std::nullopt;
    if (!token) {
        co_return OlvaneAuthFailure::auth(3, u"Failed to parse credential response"_s);
    }
    AuthResult<AuthDone> saved = co_await saveKeychain(olvaneDeviceTokenKey, *token);
    if (!saved) {
        co_return saved.failure();
    }
    // Only the prefix is logged, never the token. Reading the reply again is possible because a
    // token was found in it, which proves it is an object.
    Console::line(u"✅ Device credential issued and stored — "_s +
                  textMember(*json, "token_prefix").value_or(QString()) + u"…"_s);
    co_return true;
}

// Enrols and then makes sure that an approved computer has a credential, asking for a new one only
// when neither the app nor the agent has one that counts. "Approved" is returned only when a
// credential exists.
QCoro::Task<AuthResult<EnrollmentStatus>>
OlvaneAuthService::syncEnrollment(QString accessToken, std::optional<QString> installToken,
                                  bool personal, CancellationToken cancel)
{
    const auto self = shared_from_this();
    AuthResult<EnrollmentStatus> status =
        co_await enroll(accessToken, std::move(installToken), personal, cancel);
    // Failures and the pending, rejected and not requested states go back unchanged; no credential
    // is sought for them.
    if (!status || *status != EnrollmentStatus::approved) {
        co_return status;
    }
    const std::optional<QString> held = co_await heldDeviceToken();
    // A token still in the app's store has not been taken over by the agent, so the handover is
    // tried again. The result is approved either way, because report() can use the token from
    // here.
    if (held) {
        co_await adoptDeviceCredential(cancel);
        co_return EnrollmentStatus::approved;
    }
    // The agent's credential counts only when it is for the device the platform just named: one
    // for another registration (another person's, made before) would keep reporting as that one.
    const std::optional<AgentReportingStatus> agent = co_await m_agent->refreshNow(cancel);
    const std::optional<QString> enrolledID = co_await storedDeviceID();
    // Both ids must be present and equal. When the stored id cannot be read, the comparison fails
    // and the agent's credential is not accepted on this ground.
    if (agent && agent->hasCredential && agent->deviceID && agent->deviceID == enrolledID) {
        co_await adoptDeviceCredential(cancel);
        co_return EnrollmentStatus::approved;
    }
    // An agent that does not act for this person would refuse a new credential, and a platform
    // may revoke the one it holds when it issues another: while it reports for this computer
    // (the one enrolled under its serial), this person's sign-in leaves it alone.
    if (agent && agent->actsForCaller == false && agent->hasCredential &&
        !agent->needsReenrollment) {
        co_return EnrollmentStatus::approved;
    }
    AuthResult<bool> issued = co_await fetchDeviceCredential(accessToken, cancel);
    if (!issued) {
        co_return issued.failure();
    }
    if (!*issued) {
        // Approved, but no credential exists yet: reporting "approved" would end the callers'
        // polling and leave this computer without a credential for good.
        co_return EnrollmentStatus::pending;
    }
    // Must follow the fetch, which stores the token this call reads. If the agent does not accept
    // it, the token stays in the app's store and the computer still counts as approved.
    co_await adoptDeviceCredential(cancel);
    co_return EnrollmentStatus::approved;
}

// Sends one request and returns the reply whatever its HTTP status: a 404 or 500 is a success
// here, and the caller judges it. Only transport failures and statuses below 100, which HTTP does
// not have, become failures.
QCoro::Task<AuthResult<PlatformResponse>> OlvaneAuthService::exchange(PlatformRequest request,
                                                                      CancellationToken cancel)
{
    const auto self = shared_from_this();
    PlatformResult<PlatformResponse> response =
        co_await m_transport->send(std::move(request), cancel);
    if (!response) {
        co_return transportFailure(response.failure());
    }
    if (response->status < 100) {
        co_return OlvaneAuthFailure::auth(2, u"Invalid response"_s);
    }
    co_return std::move(response).value();
}

// For callers that only need to know whether a token can be used: a failed read and a missing item
// both give nothing. Use readKeychain() where the two must be told apart.
QCoro::Task<std::optional<QString>> OlvaneAuthService::heldDeviceToken()
{
    const auto self = shared_from_this();
    AuthResult<std::optional<QString>> token = co_await readKeychain(olvaneDeviceTokenKey);
    if (!token) {
        co_return std::nullopt;
    }
    co_return *token;
}

QCoro::Task<bool> OlvaneAuthService::hasDeviceCredential()
{
    const auto self = shared_from_this();
    const std::optional<QString> held = co_await heldDeviceToken();
    if (held) {
        co_return true;
    }
    // Asked only when the app holds no token, as is usual after a handover. This is a plain call,
    // not an awaited refresh.
    const std::optional<AgentReportingStatus> agent = m_agent->reportingStatus();
    co_return agent && agent->hasCredential;
}

// Moves the app's token to the agent. It reports no result: each early return leaves the token
// where it is, so the app can go on using it and a later call can try again.
QCoro::Task<> OlvaneAuthService::adoptDeviceCredential(CancellationToken cancel)
{
    const auto self = shared_from_this();
    if (!m_agent->isRunning()) {
        co_return;
    }
    AuthResult<std::optional<QString>> token = co_await readKeychain(olvaneDeviceTokenKey);
    if (!token || !*token) {
        co_return;
    }
    AuthResult<std::optional<QString>> id = co_await readKeychain(deviceIDKey);
    if (!id || !*id || (*id)->isEmpty()) {
        co_return;
    }
    // The id goes along with the token because the two belong together; syncEnrollment() later
    // compares the agent's id with the stored one.
    const bool accepted = co_await m_agent->adoptDeviceCredential(**id, **token, cancel);
    if (!accepted) {
        co_return;
    }
    // Deleted only after the agent has accepted the token; the other order could lose the only
    // copy. A failed deletion is ignored: the app then still holds a token, and the next
    // syncEnrollment() repeats the handover.
    AuthResult<AuthDone> deleted = co_await deleteKeychain(olvaneDeviceTokenKey);
    (void)deleted;
    // With the token gone from the app's store, hasDeviceCredential() depends on the agent's
    // status, so that status is refreshed at once.
    co_await m_agent->refreshNow(cancel);
    Console::line(u"🔐 Device credential handed to the background agent"_s);
}

// Gives nothing both when no time is stored and when the store cannot be read.
QCoro::Task<std::optional<QDateTime>> OlvaneAuthService::enrollmentRequestTime()
{
    const auto self = shared_from_this();
    AuthResult<std::optional<QString>> text = co_await readKeychain(enrollmentRequestTimeKey);
    if (!text || !*text) {
        co_return std::nullopt;
    }
    co_return parseIso8601(**text);
}

// Never fails: a store error, a missing item and an unknown word all read as not requested, so
// callers cannot tell them from a computer that never enrolled.
QCoro::Task<EnrollmentStatus> OlvaneAuthService::storedEnrollmentStatus()
{
    const auto self = shared_from_this();
    AuthResult<std::optional<QString>> raw = co_await readKeychain(enrollmentStatusKey);
    if (!raw || !*raw) {
        co_return EnrollmentStatus::notRequested;
    }
    co_return enrollmentStatusFromString(**raw).value_or(EnrollmentStatus::notRequested);
}

// Hides a store error as a missing id. enroll() and the request methods use readKeychain() or
// saveKeychain() directly, since they have to report such errors.
QCoro::Task<std::optional<QString>> OlvaneAuthService::storedDeviceID()
{
    const auto self = shared_from_this();
    AuthResult<std::optional<QString>> id = co_await readKeychain(deviceIDKey);
    if (!id) {
        co_return std::nullopt;
    }
    co_return *id;
}

QCoro::Task<AuthResult<AuthDone>> OlvaneAuthService::saveKeychain(QString account, QString value)
{
    const auto self = shared_from_this();
    // One replacing write: deleting first would lose the old value whenever the add fails.
    Result<void> written = co_await m_secrets->write(keychainService, account, value.toUtf8());
    // The store's own status becomes the failure's code as well as part of its text.
    if (!written) {
        const int status = secretStoreStatus(written.error());
        co_return OlvaneAuthFailure::auth(status, u"Failed to save to keychain: "_s +
                                                      QString::number(status));
    }
    co_return AuthDone{};
}

// Has three outcomes, so callers test twice: a failure when the store cannot be read, a success
// holding nothing when the item does not exist, and a success holding the text.
QCoro::Task<AuthResult<std::optional<QString>>> OlvaneAuthService::readKeychain(QString account)
{
    const auto self = shared_from_this();
    Result<std::optional<QByteArray>> read = co_await m_secrets->read(keychainService, account);
    if (!read) {
        const int status = secretStoreStatus(read.error());
        co_return OlvaneAuthFailure::auth(status, u"Failed to retrieve from keychain: "_s +
                                                      QString::number(status));
    }
    if (!*read) {
        co_return std::optional<QString>();
    }
    // The read itself succeeded, so there is no store status to pass on, and both code and text
    // carry 0. Decoding anyway would put replacement characters into an id or token.
    if (!QByteArrayView(**read).isValidUtf8()) {
        co_return OlvaneAuthFailure::auth(0, u"Failed to retrieve from keychain: 0"_s);
    }
    co_return std::optional<QString>(QString::fromUtf8(**read));
}

QCoro::Task<AuthResult<AuthDone>> OlvaneAuthService::deleteKeychain(QString account)
{
    const auto self = shared_from_this();
    Result<void> removed = co_await m_secrets->remove(keychainService, account);
    if (!removed) {
        const int status = secretStoreStatus(removed.error());
        co_return OlvaneAuthFailure::auth(status, u"Failed to delete from keychain: "_s +
                                                      QString::number(status));
    }
    co_return AuthDone{};
}

// Removes the app's own items and does not call the agent. If the agent has a credential,
// hasDeviceCredential() can still answer true afterwards.
QCoro::Task<> OlvaneAuthService::resetDevice()
{
    const auto self = shared_from_this();
    const QStringList accounts = {deviceTokenKey,      deviceIDKey,
                                  u"refresh_token"_s,  olvaneDeviceTokenKey,
                                  enrollmentStatusKey, enrollmentRequestTimeKey};
    for (const QString& account : accounts) {
        // A failed deletion is ignored so that the remaining items are still tried; stopping at
        // the first would leave the later ones in place.
        AuthResult<AuthDone> deleted = co_await deleteKeychain(account);
        (void)deleted;
    }
    Console::line(u"🔄 Device reset - all credentials cleared"_s);
}

} // namespace olvane
