// AgentReporter: the agent's platform client: the device credential, the check-in every 300 s
// with back-off, the compliance and Level switches of each reply, and revocation.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "agent/core/LevelReplies.h"
#include "agent/core/StateFiles.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"
#include "base/log/Logger.h"
#include "shared/status/AgentStatus.h"
#include "shared/survey/ManagementSurvey.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUuid>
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
    /// Nothing when the firewall could not be read (the agent not running as root).
    std::optional<bool> firewallEnabled;
    std::optional<bool> firewallDropsUnasked;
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

class AgentReporter : public QObject, public StatusPart
{
    Q_OBJECT

public:
    static constexpr int kCheckInSeconds = 300;
    static constexpr int kFirstCheckInSeconds = 10;
    /// How soon a check-in is tried again while the settings give no address.
    static constexpr int kSettingsRetrySeconds = 30;
    /// The platform's device-token prefix: a short lower-case word and "_", seven characters.
    static inline const QString kDeviceTokenPrefix = QStringLiteral("olvdev_");

    struct Setup
    {
        QString stateFolder;
        Clock* clock = &Clock::system();
        const ConsoleUser* console = nullptr;
        /// The platform's base address, read for every request from root's settings.
        std::function<std::optional<QString>()> apiBaseURL;
        /// Why the settings give no address (the file missing, refused for its mode, or the
        /// address refused for its scheme), for the log; empty when unknown.
        std::function<QString()> settingsProblem;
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
    /// Hands a survey to the one-at-a-time survey sending: a survey that arrives while another
    /// is being sent waits (replacing any that waited) and the caller gets "Another survey is
    /// being sent; this one follows". Nothing when sent or not needed, else a failure text.
    QCoro::Task<std::optional<QString>> submitSurvey(ManagementSurvey survey);

    /// Asks the platform for the company's Level install key.
    QCoro::Task<LevelInstallKeyResult> requestLevelInstallKey();
    /// Reports an installed Level every 60 s until the platform gives a final answer (at most
    /// 11 POSTs); ends early when `isInstalled` answers false. A running report is kept.
    void startLevelGrouping(std::function<bool()> isInstalled);
    /// After an uninstall: stores the removal and starts reporting it.
    void reportLevelRemoval();
    /// Reports the stored removal every 60 s (at most 9 POSTs per run) until the platform
    /// settles it; `restart` replaces a running report.
    void startLevelRemovalReport(bool restart);
    /// After a Level install succeeded: an earlier removal is no longer reported.
    void abandonLevelRemovalReport();
    /// While a Level install runs: the removal's report stops, and its record stays for a
    /// later report should the install fail.
    void pauseLevelRemovalReport();
    bool levelGroupingRunning() const { return m_levelGrouping.has_value(); }
    bool levelRemovalRunning() const { return m_levelRemoval.has_value(); }

    const AgentReportingStatus& status() const { return m_status; }
    /// The reporting state as it stands; only callers allowed to see the device get the reply.
    void addStatusPart(AgentStatus& status) override { status.reporting = m_status; }
    const std::optional<DeviceCredential>& credential() const { return m_credential; }
    std::optional<bool> complianceActive() const { return m_compliance.active; }
    std::optional<bool> levelAvailable() const { return m_levelAvailability.available; }
    std::int64_t failures() const { return m_failures; }
    bool checkInInFlight() const { return m_inFlight; }
    /// When the pending check-in fires, on the continuous clock; none when none is pending.
    std::optional<Duration> nextCheckInAt() const;

    std::function<void(bool)> onComplianceChange;
    /// Whether Level is on the computer again, which makes a pending removal moot.
    std::function<bool()> levelBack = [] { return false; };
    /// Whether a Level install or removal is under way: a removal report then waits for a later
    /// run, keeping its record, as the outcome is not known yet.
    std::function<bool()> levelBusy = [] { return false; };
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
    QCoro::Task<std::optional<QString>> sendSurvey(ManagementSurvey survey);
    static QCoro::Task<> sendHeldSurvey(QPointer<AgentReporter> self, ManagementSurvey survey);

    /// A running Level report and the identifier of its run.
    struct LevelReport
    {
        CancellationSource source;
        QUuid run;
    };
    static QCoro::Task<> levelGroupingTask(QPointer<AgentReporter> self, QString deviceID,
                                           std::function<bool()> isInstalled, QUuid run,
                                           CancellationToken token);
    static QCoro::Task<> levelRemovalTask(QPointer<AgentReporter> self, PendingLevelRemoval record,
                                          QByteArray body, QUuid run, CancellationToken token);
    void cancelLevelGrouping();
    void cancelLevelRemoval();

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
    std::optional<LevelReport> m_levelGrouping;
    std::optional<LevelReport> m_levelRemoval;
    bool m_surveySending = false;
    std::optional<ManagementSurvey> m_surveyWaiting;
    /// The last survey refused for want of a credential, sent at the first check-in that
    /// succeeds with one instead of waiting for the next day's survey.
    std::optional<ManagementSurvey> m_surveyHeld;
};

} // namespace olvane::agent
