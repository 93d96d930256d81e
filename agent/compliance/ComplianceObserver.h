// ComplianceObserver: runs the catalogue's checks as root on a daily rhythm and on request, queues
// and sends their observations, and serves re-checks of single controls.
#pragma once

#include "agent/compliance/CatalogueChecks.h"
#include "agent/compliance/ObservationSending.h"
#include "agent/compliance/Observations.h"
#include "agent/compliance/RecheckTrigger.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/files/Files.h"
#include "base/log/Logger.h"
#include "resources/CatalogueDigest.h"
#include "shared/gates/CheckInNowGate.h"
#include "shared/scripts/ScriptRunner.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <sys/types.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace olvane::agent {

/// Runs one check script; the live one is ScriptRunner::run with the engine's runner settings.
using CheckScriptRunner =
    std::function<QCoro::Task<ScriptRun>(QString script, QString folder, double timeoutSeconds)>;

struct ComplianceObserverSettings
{
    /// The agent state folder ("/var/lib/olvane" below $OLVANE_ROOT).
    QString stateFolder;
    /// The app bundle holding the agent; without one there is no catalogue.
    std::optional<QString> appBundle;
    QString pinnedSHA256 = QString::fromLatin1(pinnedCatalogueSHA256);
    Clock* clock = &Clock::system();
    /// The uid of the person at the console, if anyone is logged in there.
    std::function<std::optional<uid_t>()> consoleUserID;
    /// The running system's major version, for the catalogue's per-version scripts.
    std::optional<int> osMajorVersion;
    /// Left empty, ScriptRunner::run with `runner`.
    CheckScriptRunner runScript;
    ScriptRunnerSettings runner;
    double checkTimeoutSeconds = 60;
    /// Owner of the re-check folder and its triggers: root.
    uid_t triggerOwner = 0;

    /// "/var/lib/olvane" below $OLVANE_ROOT, the bundle as given, this system's version.
    static ComplianceObserverSettings live(std::optional<QString> appBundle,
                                           std::function<std::optional<uid_t>()> consoleUserID);
};

class ComplianceObserver final : public QObject
{
    Q_OBJECT

public:
    static constexpr double kFirstRunDelay = 30;
    static constexpr double kTickInterval = 3600;
    static constexpr std::int64_t kDailySeconds = 86400;
    static constexpr double kCheckInSpacing = 30;
    static constexpr double kBusyPoll = 2;
    static constexpr double kRecheckSpacing = 10;
    static constexpr std::size_t kMaxRechecksPerPass = 20;
    static constexpr double kRecheckRetryDelay = 10;

    ComplianceObserver(ObservationSending& reporter, ComplianceObserverSettings settings,
                       QObject* parent = nullptr);
    ~ComplianceObserver() override;

    /// Loads the queue, watches the re-check folder, serves triggers left from before, and starts
    /// the hourly look and the first run 30 s from now. Call once.
    void start();

    /// A full run unless one is under way (then one follows it), the agent is not enrolled or
    /// compliance is off.
    QCoro::Task<> runChecks();
    /// The hourly look: watch again if needed, serve triggers, run when a day has passed, or resend
    /// a queue whose last send failed in passing.
    QCoro::Task<> tick(QDateTime now);
    /// The platform turned compliance on (run now) or off (drop the queue, now or when idle).
    void applyComplianceSwitch(bool active);
    /// The app's request to check in and run the checks; false when not enrolled.
    bool checkInAndRunChecks(QDateTime now);
    /// A re-check of one control asked for by `uid`; nothing when queued, else the sentence for
    /// the person. Answers before the script runs.
    std::optional<QString> recheck(const QString& controlID, uid_t uid, const QDateTime& now);

    /// The verified catalogue; `useCache` serves the last one while the file is unchanged.
    std::optional<CatalogueChecks> catalogue(bool useCache);
    /// One pass over the re-check triggers.
    QCoro::Task<> consumeTriggers();
    void startWatcher();
    QCoro::Task<> sendQueue();
    void dropQueue();

    // What tests and the status report look at.
    bool isRunning() const { return m_running; }
    bool isWatching() const { return m_watcher != nullptr; }
    bool retryQueueSoon() const { return m_retryQueueSoon; }
    std::optional<QDateTime> lastRun() const { return m_lastRun; }
    const ObservationQueue& queue() const { return m_queue; }
    QString checksFolder() const;
    QString recheckFolder() const;

private:
    struct Watch;
    using CacheKey = FileStamp;

    bool isEnrolled() const { return m_reporter.hasDeviceCredential(); }
    bool complianceIsOn() const { return m_reporter.complianceActive() == true; }
    QDateTime now() const { return m_settings.clock->wallNow(); }

    QCoro::Task<> runAllChecks();
    QCoro::Task<ScriptRun> runScript(QString script);
    void loadQueue();
    void appendBatch(ObservationBatch batch);
    void saveQueue();
    void logOutcome(const ObservationOutcome& outcome, const ObservationBatch& sent);
    QCoro::Task<> resendQueue();
    void checkInNow();
    void scheduleRecheckRetry();
    void stopWatcher();
    void onWatchEvents();

    static QCoro::Task<> firstRun(QPointer<ComplianceObserver> self, Clock* clock,
                                  CancellationToken stop);
    static QCoro::Task<> tickNow(QPointer<ComplianceObserver> self);
    static QCoro::Task<> hourly(QPointer<ComplianceObserver> self, Clock* clock,
                                CancellationToken stop);
    static QCoro::Task<> runChecksThenConsume(QPointer<ComplianceObserver> self);
    static QCoro::Task<> consumeLater(QPointer<ComplianceObserver> self);
    static QCoro::Task<> checkInNowLater(QPointer<ComplianceObserver> self, Clock* clock,
                                         double seconds, CancellationToken stop);
    static QCoro::Task<> checkInNowWork(QPointer<ComplianceObserver> self, Clock* clock,
                                        CancellationToken stop);
    static QCoro::Task<> recheckRetryLater(QPointer<ComplianceObserver> self, Clock* clock,
                                           CancellationToken stop);

    ObservationSending& m_reporter;
    ComplianceObserverSettings m_settings;
    Logger m_log{QStringLiteral("com.olvane.agent"), QStringLiteral("compliance")};
    CancellationSource m_lifetime;
    bool m_started = false;
    bool m_running = false;
    bool m_dropQueueWhenIdle = false;
    bool m_runPending = false;
    std::optional<QDateTime> m_lastRun;
    bool m_retryQueueSoon = false;
    ObservationQueue m_queue;
    ObservationQueueFile m_queueFile;
    std::unique_ptr<Watch> m_watcher;
    bool m_recheckPending = false;
    bool m_recheckRetryScheduled = false;
    std::map<QString, QDateTime> m_lastRecheck;
    CheckInNowGate m_checkInNowGate{kCheckInSpacing};
    std::optional<std::pair<CacheKey, CatalogueChecks>> m_catalogueCache;
    RecheckTrigger::RateLimiter m_recheckLimiter;
};

} // namespace olvane::agent
