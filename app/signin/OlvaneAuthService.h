// OlvaneAuthService: this computer's enrolment with the platform, its device credential and the
// reports it sends with that credential.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceRows.h"
#include "app/platform/PlatformTransport.h"
#include "app/signin/AgentLink.h"
#include "app/signin/OlvaneAuthError.h"
#include "app/signin/SecretStore.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// Registers this computer with the platform for the signed-in person, records the decision,
/// fetches the device credential once an administrator approved it, hands the credential to the
/// agent, and sends device reports, speed tests and compliance rows with it. Talks to the platform
/// with its own requests (not the platform client). Instances share state only through the
/// secret-store items, so any number may exist at once. Used on the main thread; every operation
/// keeps the service alive until it ends.
class OlvaneAuthService : public std::enable_shared_from_this<OlvaneAuthService>
{
public:
    enum class EnrollmentStatus { notRequested, pending, approved, rejected };

    /// "not_requested", "pending_approval", "approved", "rejected".
    static QString toString(EnrollmentStatus status);
    /// Exactly the four raw texts, case-sensitive; nothing for any other text.
    static std::optional<EnrollmentStatus> enrollmentStatusFromString(const QString& raw);

    /// What the registration says about this computer.
    struct DeviceDescription
    {
        QString hostname;
        QString serial;
        QString model;
        QString osVersion;
    };

    /// What a service is made of; `live()` reads it from the bundle and this computer.
    struct Setup
    {
        /// The deployment settings; absent when the program runs outside a bundle.
        std::optional<QString> configPlistPath;
        /// For the not-found lines only.
        QString bundlePath;
        std::optional<QString> resourcePath;
        std::optional<QString> appVersion;
        std::shared_ptr<SecretStore> secrets;
        std::shared_ptr<PlatformTransport> transport;
        std::shared_ptr<AgentLink> agent;
        Clock* clock = &Clock::system();
        std::function<DeviceDescription()> describeDevice;
        /// The compliance catalogue's legacy map, read when rows are built.
        std::function<LegacyControlEntries()> legacyControls;

        /// The bundle's config.plist and version, the process's secret store and transport, the
        /// live device readers, and `agent` with a time limit on every call.
        static Setup live(std::shared_ptr<AgentLink> agent);
    };

    /// Prints the creation lines; nothing (after its lines) when config.plist is missing or is
    /// not a dictionary of texts.
    static std::shared_ptr<OlvaneAuthService> create(Setup setup);

    const QString olvaneBaseURL;
    const QString keychainService = QStringLiteral("net.olvane.monitor");
    const QString deviceTokenKey = QStringLiteral("device_token");
    const QString olvaneDeviceTokenKey = QStringLiteral("olvane_device_token");
    const QString deviceIDKey = QStringLiteral("device_id");
    const QString enrollmentStatusKey = QStringLiteral("enrollment_status");
    const QString enrollmentRequestTimeKey = QStringLiteral("enrollment_request_time");
    /// The install-link message of the last enroll; absent after one without an install token.
    std::optional<QString> lastInstallLinkMessage;

    // Enrolment, for the signed-in person (the caller passes the access token).

    /// POST /registered-devices; stores "device_id" and "enrollment_status". `install_token` and
    /// `personal` are sent only together, only with an install token.
    QCoro::Task<AuthResult<EnrollmentStatus>> enroll(QString accessToken,
                                                     std::optional<QString> installToken,
                                                     bool personal, CancellationToken cancel);
    /// POST /registered-devices/<id>/credential; true when the credential was issued and stored,
    /// false while it is not issued yet (409).
    QCoro::Task<AuthResult<bool>> fetchDeviceCredential(QString accessToken,
                                                        CancellationToken cancel);
    /// The whole decision: enrol, then make sure the credential reaches the agent or is held here.
    /// `approved` only once a credential exists; an approval whose credential is not issued yet
    /// answers `pending`, so callers keep waiting for it.
    QCoro::Task<AuthResult<EnrollmentStatus>> syncEnrollment(QString accessToken,
                                                             std::optional<QString> installToken,
                                                             bool personal,
                                                             CancellationToken cancel);
    /// This app holds the device token, or the agent reports that it holds one.
    QCoro::Task<bool> hasDeviceCredential();

    QCoro::Task<std::optional<QDateTime>> enrollmentRequestTime();
    QCoro::Task<EnrollmentStatus> storedEnrollmentStatus();
    QCoro::Task<std::optional<QString>> storedDeviceID();

    // The items under keychainService.

    /// Replaces the item in one step: a failed write leaves the old value in place.
    QCoro::Task<AuthResult<AuthDone>> saveKeychain(QString account, QString value);
    /// Nothing when the item does not exist.
    QCoro::Task<AuthResult<std::optional<QString>>> readKeychain(QString account);
    /// A missing item is no failure.
    QCoro::Task<AuthResult<AuthDone>> deleteKeychain(QString account);
    /// Deletes every enrolment item, ignoring failures.
    QCoro::Task<> resetDevice();

    /// The agent link's hand-over: while the agent runs and this app holds both the device id
    /// and the token, offers them to the agent and, when it accepts, deletes this app's copy,
    /// refreshes the agent's status and prints the hand-over line. Anything else changes nothing.
    QCoro::Task<> adoptDeviceCredential(CancellationToken cancel);

    // Device reports, with the device token.

    /// POST /registered-devices/<id>/<kind>, retried after 2, 4 and 8 s while the failure is
    /// retryable; success is 204 alone.
    QCoro::Task<AuthResult<AuthDone>> report(QString kind, nlohmann::ordered_json body,
                                             CancellationToken cancel);
    QCoro::Task<AuthResult<AuthDone>> sendReport(PlatformRequest request, QString kind,
                                                 CancellationToken cancel);
    /// Sent by this app while it holds the token, else through an agent that holds one.
    QCoro::Task<AuthResult<AuthDone>> submitSpeedTest(double download, double upload,
                                                      std::optional<double> ping,
                                                      CancellationToken cancel);
    /// One row per check (but "platform:" ones) and per standard of the check, in batches of 200
    /// sent in order; the first batch that fails ends the submission. `standards` is only counted.
    QCoro::Task<AuthResult<AuthDone>> submitCompliance(QList<ComplianceCheck> checks,
                                                       QList<ComplianceStandard> standards,
                                                       CancellationToken cancel);
    QCoro::Task<AuthResult<AuthDone>> sendComplianceBatch(PlatformRequest request,
                                                          CancellationToken cancel);

    /// Waits before attempts 2, 3 and 4.
    static constexpr int kRetryWaits[] = {2, 4, 8};
    static constexpr qsizetype kComplianceBatchSize = 200;
    /// Characters of a reply body that an error sentence (and so a console line) may hold.
    static constexpr qsizetype kMaxReplyDetail = 300;

    /// A reply body for an error sentence: its UTF-8 text, cut to `kMaxReplyDetail` characters
    /// and its length, or "[no body]".
    static QString replyDetail(const QByteArray& body);

private:
    OlvaneAuthService(QString baseURL, Setup setup);

    static QString notConfigured();

    /// The request form every call shares: POST, 60 s, channel, version and JSON content type.
    PlatformRequest request(const QUrl& url) const;
    /// The base address followed by `path`, when it forms an address requests may go to.
    std::optional<QUrl> address(const QString& path) const;
    /// Sends `request` once: the transport's failure, "Invalid response" for a status below 100,
    /// else the response whatever its status.
    QCoro::Task<AuthResult<PlatformResponse>> exchange(PlatformRequest request,
                                                       CancellationToken cancel);
    /// The device token held by this app; a read failure counts as absent.
    QCoro::Task<std::optional<QString>> heldDeviceToken();
    /// Sends `request` until it succeeds, fails for good, or the fourth attempt failed.
    QCoro::Task<AuthResult<AuthDone>> sendWithRetries(PlatformRequest request, QString name,
                                                      bool compliance, CancellationToken cancel);

    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<PlatformTransport> m_transport;
    std::shared_ptr<AgentLink> m_agent;
    Clock* m_clock;
    std::optional<QString> m_appVersion;
    std::function<DeviceDescription()> m_describeDevice;
    std::function<LegacyControlEntries()> m_legacyControls;
};

/// The host name the system reports for this process (gethostname).
QString processHostName();

} // namespace olvane
