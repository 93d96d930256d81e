// AgentReporter: the agent's platform client: the device credential, the check-in every 300 s
// with back-off, the compliance and Level switches of each reply, and revocation.
#pragma once

#include "agent/core/ConsoleUser.h"
#include "agent/core/StateFiles.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"
#include "base/log/Logger.h"
#include "shared/status/AgentStatus.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace olvane::agent {

/// Why a device-token request failed.
struct ReportingError
{
    enum class Kind { http, noCredential, noAPIBaseURL, credentialRevoked, transport };
    Kind kind = Kind::transport;
    int status = 0;
    /// The reply's first 300 bytes (http), or the transport's description.
    QString text;
    /// The URL-loading error code of a transport failure, when it has one.
    std::optional<int> urlErrorCode;

    QString description() const;
    friend bool operator==(const ReportingError&, const ReportingError&) = default;
};

struct PostReply
{
    int status = 0;
    QByteArray body;
};

using PostResult = std::variant<PostReply, ReportingError>;

/// The facts of this computer a check-in sends; absent ones are left out.
struct CheckInFacts
{
    QString hostname;
    QString osVersion;
    QString osVersionExtra;
    bool firewallEnabled = false;
    bool fileVaultEnabled = false;
    int cpuCores = 0;
    double memoryUsedGB = 0;
    double memoryTotalGB = 0;
    double diskUsedGB = 0;
    double diskTotalGB = 0;
    std::optional<double> cpuPercent;
    std::optional<QString> localIP;
    std::optional<QString> publicIP;
};

/// Reads the facts; may take a while (the processor sample lasts a second).
using FactsReader = std::function<QCoro::Task<CheckInFacts>()>;

class AgentReporter : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCheckInSeconds = 300;
    static constexpr int kFirstCheckInSeconds = 10;
    /// The platform's device-token prefix: a short lower-case word and "_", seven characters.
    static inline const QString kDeviceTokenPrefix = QStringLiteral("olvdev_");

    struct Setup
    {
        QString stateFolder;
        Clock* clock = &Clock::system();
        const ConsoleUser* console = nullptr;
        /// The platform's base address, read for every request from root's settings.
        std::function<std::optional<QString>()> apiBaseURL;
        FactsReader facts;
        /// The agent's own short version, sent as X-Olvane-App-Version when present.
        std::optional<QString> appVersion;
        /// Trusted roots for the platform's certificate; the system's when not set.
        std::optional<QSslConfiguration> tls;
    };

    explicit AgentReporter(Setup setup, QObject* parent = nullptr);
    ~AgentReporter() override;

    /// Loads the credential and schedules the first check-in 10 s later.
    void start();

    bool adoptCredential(const QString& deviceID, const QString& token);
    void clearCredential();
    void scheduleCheckIn(Duration after);

    /// Sends `body` to the base address plus `path` with `credential`'s token (the credential in
    /// use when none is given). A 401 revokes that credential only if it is still the one in use.
    QCoro::Task<PostResult> post(QString path, QByteArray body,
                                 std::optional<DeviceCredential> credential = std::nullopt);
    static bool isRetryable(const ReportingError& error);

    /// Sends with bounded retries (2, 4, 8 s) to `path`, or below the device's own path when
    /// `kind` is given. Nothing on success, else a failure text.
    QCoro::Task<std::optional<QString>> upload(std::optional<QString> path,
                                               std::optional<QString> kind, QByteArray body,
                                               bool quiet = false);
    QCoro::Task<std::optional<QString>> submitCompliance(QByteArray rows);
    /// Sends one encoded observation batch to "/compliance/observations", retrying HTTP 408, 429
    /// and 5xx and passing network failures under the upload's rule. The reply that ended it
    /// (any other status, 401 included), or the error it gave up with; the compliance engine
    /// turns either into its outcome.
    QCoro::Task<PostResult> sendObservations(QByteArray batch);
    /// Before a new Level install: an earlier removal is no longer reported.
    void abandonLevelRemovalReport();

    const AgentReportingStatus& status() const { return m_status; }
    const std::optional<DeviceCredential>& credential() const { return m_credential; }
    std::optional<bool> complianceActive() const { return m_compliance.active; }
    std::optional<bool> levelAvailable() const { return m_levelAvailability.available; }
    std::int64_t failures() const { return m_failures; }
    bool checkInInFlight() const { return m_inFlight; }
    /// When the pending check-in fires, on the continuous clock; none when none is pending.
    std::optional<Duration> nextCheckInAt() const;

    std::function<void(bool)> onComplianceChange;
    std::function<bool()> levelBack = [] { return false; };
    /// Called when a check-in that was sent has ended, whatever its outcome.
    std::function<void()> onCheckInEnded;

    /// The check-in body for these facts and the console user's name (else the last one seen).
    QByteArray checkInBody(const CheckInFacts& facts, const QString& userName);

    /// A device id: a letter or digit, then up to 127 letters, digits, ".", "-" or "_".
    static bool isValidDeviceID(const QString& deviceID);
    /// The prefix, then 1 to 505 of letters, digits and "-._~+/=" (it goes into a header).
    static bool isValidToken(const QString& token);

private:
    static QCoro::Task<> timerBody(QPointer<AgentReporter> self, Clock* clock, Duration after,
                                   CancellationToken token);
    static QCoro::Task<> checkInTask(QPointer<AgentReporter> self);
    QCoro::Task<PostResult> send(QString url, QByteArray body, QString token, QString path);

    bool applyComplianceActive(const QByteArray& reply, int status);
    void applyLevelAvailable(const QByteArray& reply, int status);
    void refreshCredentialStatus();
    void resetComplianceSwitch();
    void resetLevelState();
    void markCredentialRevoked(const DeviceCredential& sent);

    Setup m_setup;
    StateFolder m_state;
    Logger m_log;
    QNetworkAccessManager* m_network;
    AgentReportingStatus m_status;
    ComplianceSwitch m_compliance;
    LevelAvailability m_levelAvailability;
    std::optional<DeviceCredential> m_credential;
    TaskHandle m_nextCheckIn;
    std::optional<Duration> m_nextCheckInAt;
    std::int64_t m_failures = 0;
    bool m_inFlight = false;
};

} // namespace olvane::agent
