// ComplianceFixStore: the compliance fixes the platform offers for this computer and the phase of
// each control's fix, followed from request to end.
#pragma once

#include "app/fixes/ComplianceFixAPI.h"
#include "app/fixes/FixRecords.h"
#include "app/fixes/FixTasks.h"
#include "app/fixes/MockComplianceFixAPI.h"
#include "app/monitoring/ComplianceCheck.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"
#include "base/defaults/Defaults.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace olvane {

class AppEventQueue;
class ReminderScheduler;
class SystemRestart;

/// The phase of one control's fix.
struct FixPhase
{
    enum class Kind {
        idle,
        starting,
        fixing,
        slow,
        needsRestart,
        fixed,
        checking,
        stillFailing,
        failed,
        refused,
        notChecked,
        stoppedWaiting,
    };

    Kind kind = Kind::idle;
    /// fixing: the latest unfinished status.
    FixStatus status = FixStatus::unknown;
    /// needsRestart: the person put the restart off (or the platform says so).
    bool deferred = false;
    /// failed: the failure code; refused: the reason code; notChecked: the sentence;
    /// needsRestart: why the last request to restart failed, if it did.
    QString text;

    static FixPhase idle() { return {Kind::idle, FixStatus::unknown, false, {}}; }
    static FixPhase starting() { return {Kind::starting, FixStatus::unknown, false, {}}; }
    static FixPhase fixing(FixStatus s) { return {Kind::fixing, s, false, {}}; }
    static FixPhase slow() { return {Kind::slow, FixStatus::unknown, false, {}}; }
    static FixPhase needsRestart(bool deferred, QString restartFailure = {})
    {
        return {Kind::needsRestart, FixStatus::unknown, deferred, std::move(restartFailure)};
    }
    static FixPhase fixed() { return {Kind::fixed, FixStatus::unknown, false, {}}; }
    static FixPhase checking() { return {Kind::checking, FixStatus::unknown, false, {}}; }
    static FixPhase stillFailing() { return {Kind::stillFailing, FixStatus::unknown, false, {}}; }
    static FixPhase failed(QString code)
    {
        return {Kind::failed, FixStatus::unknown, false, std::move(code)};
    }
    static FixPhase refused(QString reason)
    {
        return {Kind::refused, FixStatus::unknown, false, std::move(reason)};
    }
    static FixPhase notChecked(QString sentence)
    {
        return {Kind::notChecked, FixStatus::unknown, false, std::move(sentence)};
    }
    static FixPhase stoppedWaiting()
    {
        return {Kind::stoppedWaiting, FixStatus::unknown, false, {}};
    }

    friend bool operator==(const FixPhase&, const FixPhase&) = default;
};

/// What the store reads of the device monitor: the compliance rows of the last scan and whether a
/// scan runs. The app wires the monitor in through a small adapter of this class.
class ComplianceScanFeed : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isComplianceLoading() const = 0;
    virtual QList<ComplianceCheck> complianceChecks() const = 0;

Q_SIGNALS:
    void complianceLoadingChanged(bool loading);
    /// A new list of rows (a finished scan).
    void complianceChecksChanged(const QList<ComplianceCheck>& checks);
};

/// The app's one store of compliance fixes. Published: `fixes`, `phases`, `mockScenario`,
/// `lastRequestID` and `failureReasons`; `changed` follows every change of them. Delays run on the
/// continuous clock; wall-clock dates are kept only where they are stored or sent. Main thread
/// only; its background tasks are main-thread tasks cancelled through `polls`, `relists`,
/// `deferring` and `stoppedWatch`.
class ComplianceFixStore final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kPendingRestartsKey =
        QStringLiteral("ComplianceFixPendingRestarts");
    static inline const QString kMockKey = QStringLiteral("ComplianceFixMock");
    static inline const QString kReminderPrefix = QStringLiteral("fix-restart-");
    /// The failure code and reason of a fix that finished while this computer's next check of
    /// its control still fails.
    static inline const QString kDidNotTake = QStringLiteral("did_not_take");
    static constexpr double kDefaultPoll = 5;
    static constexpr double kGiveUpAfter = 990;
    static constexpr double kGiveUpAfterMock = 40;
    static constexpr double kRecheckWindow = 120;
    static constexpr double kReminderAfter = 14400;
    /// The longest wait the platform may ask for between two reads.
    static constexpr double kMaxPoll = 300;

    /// A fix that waits for a restart; stored with `savedAt` as seconds since 2001.
    struct Pending
    {
        QString controlID;
        QDateTime savedAt;

        friend bool operator==(const Pending&, const Pending&) = default;
    };
    using PendingMap = QHash<QString, Pending>;

    struct Parts
    {
        std::shared_ptr<Defaults> defaults;
        Clock* clock = &Clock::system();
        /// Where app events go; by default the process's queue.
        std::function<AppEventQueue*()> events;
        /// Restart reminders; none: no reminder is kept.
        std::shared_ptr<ReminderScheduler> reminders;
        /// Restart requests; none: a restart cannot be asked for.
        std::shared_ptr<SystemRestart> restart;
        /// Demonstration courses are allowed in a development build whatever the platform;
        /// nothing: the build's own answer.
        std::optional<bool> developmentBuild;
    };

    explicit ComplianceFixStore(Parts parts, QObject* parent = nullptr);
    ~ComplianceFixStore() override;

    // Published.
    QHash<QString, ComplianceFix> fixes;
    QHash<QString, FixPhase> phases;
    std::optional<FixMockScenario> mockScenario;
    QHash<QString, QString> lastRequestID;
    QHash<QString, QString> failureReasons;

    // Collaborators and settings.
    std::function<QCoro::Task<>()> onSettled;
    std::function<QHash<QString, QString>()> localStatus;
    /// Check id to platform rule id (the catalogue's legacy map); empty until the app sets it.
    std::function<QHash<QString, QString>()> ruleByCheckID;
    std::function<std::optional<QString>()> deviceID;
    std::shared_ptr<ComplianceFixAPI> apiOverride;
    double minPoll = 1.0;
    std::function<QCoro::Task<std::optional<QString>>(QString)> recheck;
    std::function<std::optional<QDateTime>()> bootTime;
    std::shared_ptr<PlatformComplianceFixAPI> platformAPI;
    std::optional<double> giveUpAfterOverride;
    double relistEvery = 5.0;
    double stoppedRelistEvery = 60.0;

    // State.
    /// On the continuous clock: compared only with each other.
    QHash<QString, Duration> fixedAt;
    std::optional<Duration> scanStartedAt;
    QList<QMetaObject::Connection> scanWatch;
    /// A control whose fixes are listed again after a scan: waiting for the agent's re-check
    /// (no deadline yet), then until its deadline on the continuous clock.
    struct Relist
    {
        quint64 generation = 0;
        std::optional<Duration> deadline;
    };
    QHash<QString, Relist> relists;
    /// The one loop that lists the fixes for every control in `relists`.
    TaskHandle relistLoop;
    FixTasks polls;
    FixTasks deferring;
    QSet<QString> stopped;
    TaskHandle stoppedWatch;

    FixPhase phase(const QString& controlID) const { return phases.value(controlID); }

    // Start-up and choice of service.

    /// Wires the store to the platform, the monitor's scans and the compliance service's sync.
    /// A second call replaces all of it.
    void configure(PlatformAPIClient client, QPointer<ComplianceScanFeed> monitor,
                   std::function<QCoro::Task<>()> sync);
    /// Settles the restarts that fixes waited for when the computer has started since, and shows
    /// reminders that fell due while the app was not running.
    QCoro::Task<> start();
    /// `apiOverride`; else the demonstration service while a scenario is in force; else the
    /// platform's service (none before `configure`).
    std::shared_ptr<ComplianceFixAPI> activeAPI();
    /// A scenario is set and may be honoured: in a development build, or against the development
    /// platform on this computer. Elsewhere the setting is ignored.
    bool mockInForce() const;
    void setMockScenario(std::optional<FixMockScenario> scenario);
    std::shared_ptr<MockComplianceFixAPI> mockAPI();

    // The fix list and the scan watch.

    QCoro::Task<> refresh();
    void watchScans(QPointer<ComplianceScanFeed> monitor);
    void scanFinished(const QHash<QString, QString>& localStatuses, Duration startedAt);
    /// A control marked fixed before `since` fails again: the platform's list says so (back to
    /// idle, whose controls follow the listed status) or, `locally`, this computer's scan did,
    /// while the platform may still list it passing (failed, "did_not_take").
    bool reopenIfRegressed(const QString& controlID, Duration since, bool locally);
    /// Rule id to "pass", "fail", "warning" or "unknown"; "fail" wins, "warning" beats "pass".
    QHash<QString, QString> localStatuses(const QList<ComplianceCheck>& checks) const;

    // Requests, polling and stopping.

    void request(const ComplianceFix& fix);
    void apply(const FixRequest& request);
    void track(const FixRequest& request);
    void stopWaiting(const QString& controlID);
    void keepWaiting(const QString& controlID);
    std::optional<QString> failureReason(const QString& controlID) const;
    /// The wait before the next read: the platform's wish within 1 to 300 s (and at least
    /// `minPoll`), 5 s when it says nothing.
    double pollDelay(std::optional<double> pollAfterSeconds) const;

    // Restarts, re-checks and guided fixes.

    PendingMap loadPending() const;
    void savePending(const PendingMap& pending);
    void rememberPending(const FixRequest& request);
    std::optional<QString> pendingRequestID(const QString& controlID) const;
    void restartNow(const QString& controlID);
    void restartLater(const QString& controlID, const QString& title);
    void scheduleRestartReminder(const QString& controlID, const QString& title);
    void guidedFixDone(const ComplianceFix& fix);

    static QByteArray encodePending(const PendingMap& pending);
    /// Nothing when the data is not an object of such records.
    static std::optional<PendingMap> decodePending(const QByteArray& data);

Q_SIGNALS:
    void changed();

private:
    void setPhase(const QString& controlID, const FixPhase& phase);
    void markFixed(const QString& controlID);
    void watchStopped();
    Duration now() const { return m_parts.clock->continuousNow(); }
    QDateTime wallNow() const { return m_parts.clock->wallNow(); }
    AppEventQueue* events() const;
    void startPoll(const FixRequest& request);
    void startRelist(const QString& controlID);
    void detach(QCoro::Task<> task);

    static QCoro::Task<> poll(QPointer<ComplianceFixStore> self, FixRequest request,
                              std::function<void()> release, CancellationToken cancel);
    static QCoro::Task<> settle(QPointer<ComplianceFixStore> self, FixRequest request);
    static QCoro::Task<> askRecheck(QPointer<ComplianceFixStore> self, QString controlID,
                                    quint64 generation);
    static QCoro::Task<> relistRun(QPointer<ComplianceFixStore> self, CancellationToken cancel);
    static QCoro::Task<> guidedRecheck(QPointer<ComplianceFixStore> self, ComplianceFix fix,
                                       QString eventKey, std::function<void()> release,
                                       CancellationToken cancel);
    static QCoro::Task<> sendRequest(QPointer<ComplianceFixStore> self,
                                     std::shared_ptr<ComplianceFixAPI> api, QString deviceID,
                                     ComplianceFix fix);
    static QCoro::Task<> sendStop(QPointer<ComplianceFixStore> self,
                                  std::shared_ptr<ComplianceFixAPI> api, QString controlID,
                                  QString requestID);
    static QCoro::Task<> readAgain(QPointer<ComplianceFixStore> self,
                                   std::shared_ptr<ComplianceFixAPI> api, QString controlID,
                                   QString requestID);
    static QCoro::Task<> reportDeferred(std::shared_ptr<ComplianceFixAPI> api, QString requestID,
                                        CancellationToken cancel);
    static QCoro::Task<> stoppedLoop(QPointer<ComplianceFixStore> self, CancellationToken cancel);
    static QCoro::Task<> askRestart(QPointer<ComplianceFixStore> self,
                                    std::shared_ptr<SystemRestart> restart, QString controlID);

    Parts m_parts;
    std::shared_ptr<MockComplianceFixAPI> m_mockAPI;
    quint64 m_relistGeneration = 0;
};

} // namespace olvane
