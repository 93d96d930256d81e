// AgentManager: the app's one client of the background agent: its connection, the status mirror
// and mode, and one operation per agent call with its fallback answer.
#pragma once

#include "app/signin/AgentLink.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/OneShot.h"
#include "base/defaults/Defaults.h"
#include "shared/AppLogSummary.h"
#include "shared/agentlink/AgentLinkConnection.h"
#include "shared/recipes/RecipeFiles.h"
#include "shared/status/AgentStatus.h"
#include "shared/survey/ManagementSurvey.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace olvane {

class AppEventQueue;

/// Owns the one connection to the agent (made on first use, dropped when it ends), reads the
/// agent's status at construction, on every activation, every 300 s and after the operations that
/// change the agent, and publishes what it learnt as `mode`. Every operation answers: with the
/// agent's reply, or with its fallback when the agent cannot be reached; each call's answer is
/// delivered once. Main thread only.
class AgentManager : public QObject, public AgentLink
{
    Q_OBJECT

public:
    /// What the app last learnt about the agent.
    struct Mode
    {
        enum class Kind { running, unknown, notResponding, notInstalled };

        Kind kind = Kind::unknown;
        /// Present exactly while running.
        std::optional<AgentStatus> status;

        static Mode running(AgentStatus status) { return {Kind::running, std::move(status)}; }
        static Mode unknown() { return {Kind::unknown, std::nullopt}; }
        static Mode notResponding() { return {Kind::notResponding, std::nullopt}; }
        static Mode notInstalled() { return {Kind::notInstalled, std::nullopt}; }
        bool isRunning() const { return kind == Kind::running; }

        friend bool operator==(const Mode&, const Mode&) = default;
    };

    /// Why a management survey was not run.
    struct SurveyError
    {
        QString message;

        friend bool operator==(const SurveyError&, const SurveyError&) = default;
    };

    /// Periodic status reads.
    static constexpr Duration kRefreshInterval = std::chrono::seconds(300);
    /// The app quits for an update at most this often per version, and this many times.
    static constexpr qint64 kQuitSpacingSeconds = 1800;
    static constexpr qint64 kMaxQuitsPerVersion = 2;

    /// What a manager is made of; `live()` gives the app's own.
    struct Setup
    {
        QString socketPath;
        /// The agent counts as installed while this file exists.
        QString unitPath;
        AgentPeerPolicy peerPolicy;
        std::shared_ptr<Defaults> defaults;
        Clock* clock = &Clock::system();
        /// Where the Level operations record their app events; none records nothing.
        std::function<AppEventQueue*()> events;
        /// The running app's bundle folder; the app quits for an update only from the installed
        /// one, where the package puts it.
        std::optional<QString> bundlePath;
        QString installedBundlePath = QStringLiteral("/opt/olvane/Olvane.app");
        /// Ends the app through its normal path.
        std::function<void()> quit;
        /// Told when the agent starts or stops holding a device credential (push registration).
        std::function<void()> credentialChanged;
        /// Hands a credential waiting in this app's keychain to the agent (enrolment's hand-off,
        /// which calls back into `adoptDeviceCredential(deviceID, token, cancel)`).
        std::function<QCoro::Task<>()> handOff;
        /// The registered device id in this app's keychain; a failure counts as none.
        std::function<std::optional<QString>()> keychainDeviceID;
        /// Level sentences shown unchanged; the known Level sentences when not set.
        std::function<bool(const QString&)> isKnownLevelMessage;
        /// Reads the status on every activation of the application.
        bool watchActivation = true;

        /// The socket and unit below $OLVANE_ROOT, a root agent, the app's defaults and event
        /// queue, this process's bundle.
        static Setup live();
    };

    explicit AgentManager(Setup setup, QObject* parent = nullptr);
    ~AgentManager() override;

    /// Created on first use with `Setup::live()`; never freed.
    static AgentManager& shared();

    // Published state.
    const Mode& mode() const { return m_mode; }
    /// The newest status read whose answer was taken, equal or not (reads are numbered from 1).
    quint64 readsAnswered() const { return m_readApplied; }
    bool complianceActive() const { return m_complianceActive; }
    const std::optional<QString>& dismissedUpdateVersion() const
    {
        return m_dismissedUpdateVersion;
    }
    void setDismissedUpdateVersion(std::optional<QString> version);
    /// Who is told when the agent starts or stops holding a device credential; the push
    /// coordinator, once it exists.
    void setCredentialChanged(std::function<void()> told)
    {
        m_setup.credentialChanged = std::move(told);
    }

    // Derived from the mode on every read.
    std::optional<AgentUpdateStatus> updateStatus() const;
    std::optional<QString> readyUpdateVersion() const;
    bool canCheckForUpdates() const;
    std::optional<AgentReportingStatus> reportingStatus() const override;
    std::optional<bool> levelAvailable() const;
    std::optional<QString> deviceID() const;

    // Status.

    /// Starts a status read and returns; the mode changes when the answer comes.
    void refresh();
    /// Reads the status and sets the mode; the status, or nothing when the agent is not installed,
    /// not reachable or its answer does not decode.
    QCoro::Task<std::optional<AgentStatus>> refreshNow();

    // Operations.

    /// Starts an update check; the status is read about 2, 12 and 72 s later.
    void checkForUpdates();
    /// As checkForUpdates, awaited: whether the agent started a check (it runs none while
    /// updates are off or one is under way); nothing when it could not be reached. A refusal
    /// reads the status again at once, so that it says why.
    QCoro::Task<std::optional<bool>> checkForUpdatesAnswered();
    void installUpdateNow();
    /// As installUpdateNow, awaited: nothing when the agent took the request, otherwise the
    /// sentence to show (the agent refused, or could not be reached). The status is read again.
    QCoro::Task<std::optional<QString>> installUpdateNowAnswered();
    /// Asks for a check-in; the status is read 5 s later.
    void checkInNow();
    /// Hands a credential waiting in this app to the agent; only while running.
    QCoro::Task<> adoptDeviceCredential();
    QCoro::Task<bool> clearDeviceCredential();
    QCoro::Task<bool> checkInAndRunChecks();
    /// What the agent collected; nothing outside running, when the agent cannot be reached or
    /// its reply does not decode.
    QCoro::Task<std::optional<AgentRecipeLogs>> collectRecipeLogs(QString recipeID);
    /// The summary, or the agent's reason; nothing outside running or when unreachable.
    QCoro::Task<std::optional<std::variant<AppLogSummary, QString>>> searchAppLogs(QString app,
                                                                                   qint64 minutes);
    /// The agent's last management survey, if any.
    QCoro::Task<std::optional<ManagementSurvey>> managementSurvey();
    /// Runs a management survey: the survey, or why not.
    QCoro::Task<std::variant<ManagementSurvey, SurveyError>> runManagementSurvey();
    /// Nothing when the agent accepted the re-check; otherwise a sentence.
    QCoro::Task<std::optional<QString>> recheckControl(QString controlID);
    QCoro::Task<std::optional<QString>> installLevelFromPlatform();
    QCoro::Task<std::optional<QString>> uninstallLevel(QString unreachableSentence);

    // AgentLink, as enrolment and the device reports use it.
    bool isRunning() const override;
    QCoro::Task<std::optional<AgentReportingStatus>> refreshNow(CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> serialNumber(CancellationToken cancel) override;
    /// Sends the credential, unless this same credential was already accepted and the agent
    /// still reports holding it, or is being handed over right now: then nothing is sent, so a
    /// keychain copy that could not be deleted is not handed over again after every status read.
    QCoro::Task<bool> adoptDeviceCredential(QString deviceID, QString token,
                                            CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> submitSpeedTest(QByteArray json,
                                                        CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> submitCompliance(QByteArray json,
                                                         CancellationToken cancel) override;

    /// The connection now, if one exists (tests).
    AgentLinkConnection* connection() const { return m_connection.data(); }

Q_SIGNALS:
    /// Emitted when the mode becomes another value; a read that finds the same says nothing
    /// (`readsAnswered` counts every read).
    void modeChanged();
    void complianceActiveChanged();
    void dismissedUpdateVersionChanged();

private:
    using Values = QList<QCborValue>;

    /// The shared connection, made when absent.
    AgentLinkConnection* proxy();
    void dropConnection();
    bool isInstalled() const;

    /// Sends one call and waits for its one answer: the reply's values, or nothing when the
    /// connection fails it or `cancel` fires first.
    QCoro::Task<std::optional<Values>> call(AgentOperation operation, Values arguments,
                                            CancellationToken cancel = {});
    /// A call whose reply is one optional sentence.
    QCoro::Task<std::optional<QString>> sentenceCall(AgentOperation operation, Values arguments,
                                                     QString fallback,
                                                     CancellationToken cancel = {});
    /// A call whose reply is optional bytes and an optional sentence.
    struct DataReply
    {
        std::optional<QByteArray> data;
        std::optional<QString> sentence;
    };
    QCoro::Task<std::optional<DataReply>> dataCall(AgentOperation operation, Values arguments);
    QCoro::Task<bool> boolCall(AgentOperation operation);
    /// Fire and forget; `onReply` runs when a reply comes.
    void post(AgentOperation operation, std::function<void()> onReply = {});

    /// A new status read's place in line; a read's answer is applied only when no later read's
    /// answer has been applied.
    quint64 beginRead();
    bool applyRead(quint64 read, Mode mode);
    void setMode(Mode mode);
    void modeDidChange(const Mode& previous);
    void mirrorComplianceActive();
    void quitForUpdateIfNeeded();

    static QCoro::Task<> refreshTask(QPointer<AgentManager> self);
    static QCoro::Task<> refreshLater(QPointer<AgentManager> self, QList<Duration> waits,
                                      Clock* clock, CancellationToken stop);
    static QCoro::Task<> periodicRefresh(QPointer<AgentManager> self, Clock* clock,
                                         CancellationToken stop);
    QCoro::Task<std::optional<QString>> levelOperation(AgentOperation operation, QString event,
                                                       QString fallback, QString generic);
    std::optional<QString> recordLevelEvent(const QString& event, bool pending,
                                            const std::optional<QString>& reason,
                                            const std::optional<QString>& follows);

    Setup m_setup;
    Mode m_mode;
    bool m_complianceActive = false;
    std::optional<QString> m_dismissedUpdateVersion;
    QPointer<AgentLinkConnection> m_connection;
    CancellationSource m_lifetime;
    quint64 m_readsBegun = 0;
    quint64 m_readApplied = 0;

    /// The credential the agent last accepted (device id and a digest of the token) and the one
    /// being handed over now.
    struct HandedCredential
    {
        QString deviceID;
        QByteArray tokenDigest;
        friend bool operator==(const HandedCredential&, const HandedCredential&) = default;
    };
    std::optional<HandedCredential> m_accepted;
    std::optional<HandedCredential> m_handingOver;
};

} // namespace olvane
