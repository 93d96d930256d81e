// ComplianceService: the app's owner of the compliance result: runs the local checks, shows the
// rows, uploads them once a day and keeps the last uploaded rows.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"
#include "base/defaults/Defaults.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// Where the compliance rows are shown: the system monitor's compliance fields.
class ComplianceMonitor
{
public:
    virtual ~ComplianceMonitor();

    virtual QList<ComplianceCheck> complianceChecks() const = 0;
    virtual void setComplianceChecks(QList<ComplianceCheck> checks) = 0;
    virtual void setInstalledBrowsers(QList<InstalledBrowser> browsers) = 0;
    virtual void setComplianceLoading(bool loading) = 0;
};

/// Why an upload of the rows failed.
struct ComplianceUploadFailure
{
    QString description;
    /// The enrolment service refused for want of a device credential; its sentence is shown.
    bool noDeviceCredential = false;
};

class ComplianceSourceWatch;

class ComplianceService final : public QObject
{
    Q_OBJECT

public:
    using RunChecks = std::function<QCoro::Task<QList<ComplianceCheck>>(
        std::optional<QList<ComplianceStandard>> standards)>;
    /// Nothing when the rows were delivered.
    using Upload = std::function<QCoro::Task<std::optional<ComplianceUploadFailure>>(
        QList<ComplianceCheck> checks, QList<ComplianceStandard> standards)>;

    struct Setup
    {
        std::shared_ptr<Defaults> defaults;
        Clock* clock = &Clock::system();
        /// The person's time zone, whose calendar days the daily sync follows.
        QTimeZone timeZone = QTimeZone::systemTimeZone();
        /// Whether the platform has compliance switched on for this computer, as the agent last
        /// reported; the service follows its changes through complianceActiveChanged().
        std::function<bool()> complianceActive;
        RunChecks runChecks;
        /// The enrolment service's compliance submission; empty when there is none.
        Upload upload;
        /// The files and folders the rows are read from: a change of one starts a new sync
        /// while compliance is on, so the rows never show a state that is gone.
        QStringList watchedPaths;
    };

    static inline const QString standardsCacheKey = QStringLiteral("olvane_compliance_standards");
    static inline const QString lastSyncKey = QStringLiteral("olvane_compliance_last_sync");
    static inline const QString checksCacheKey = QStringLiteral("olvane_compliance_checks");
    static inline const QString showUploadErrorsKey = QStringLiteral("ShowUploadErrors");
    static constexpr Duration kDailyLoopInterval = std::chrono::hours(1);

    /// Loads the cache; nothing runs until start().
    explicit ComplianceService(Setup setup, QObject* parent = nullptr);
    ~ComplianceService() override;

    /// The frameworks the rows are limited to; empty means all rows.
    QList<ComplianceStandard> activeStandards() const { return m_activeStandards; }
    /// The time of the last successful upload.
    std::optional<QDateTime> lastSyncDate() const { return m_lastSyncDate; }
    bool isSyncing() const { return m_isSyncing; }
    /// The sentence on the last failed sync.
    std::optional<QString> syncError() const { return m_syncError; }
    /// The rows of the cache as last loaded.
    QList<ComplianceCheck> cachedChecks() const { return m_cachedChecks; }
    bool isStarted() const { return m_following; }

    /// Shows the cached rows while compliance is on and the monitor has none, follows the
    /// compliance switch and starts the hourly loop; each piece is set up once.
    void start(std::shared_ptr<ComplianceMonitor> monitor);
    /// Runs the checks, shows and uploads the rows; returns at once while a sync runs or
    /// compliance is off. A result that arrives after compliance went off is dropped.
    QCoro::Task<> sync(std::shared_ptr<ComplianceMonitor> monitor);
    void clearCache();
    void loadCache();

    /// The sentence shown for a failed upload.
    QString uploadErrorText(const ComplianceUploadFailure& failure) const;

public Q_SLOTS:
    /// The compliance switch may have changed: on syncs, off empties the rows and the cache.
    void complianceActiveChanged();

Q_SIGNALS:
    void activeStandardsChanged();
    void lastSyncDateChanged();
    void isSyncingChanged();
    void syncErrorChanged();

private:
    static QCoro::Task<> dailyLoop(QPointer<ComplianceService> self,
                                   std::shared_ptr<ComplianceMonitor> monitor, Clock* clock,
                                   CancellationToken token);
    bool active() const;
    /// A source of the rows changed: sync now, or once the running sync has ended.
    void sourcesChanged();
    bool syncDue() const;
    void setSyncing(bool syncing);
    void setSyncError(std::optional<QString> error);
    void setLastSyncDate(std::optional<QDateTime> date);

    Setup m_setup;
    QList<ComplianceStandard> m_activeStandards;
    std::optional<QDateTime> m_lastSyncDate;
    bool m_isSyncing = false;
    std::optional<QString> m_syncError;
    QList<ComplianceCheck> m_cachedChecks;
    TaskHandle m_dailyTask;
    bool m_following = false;
    bool m_lastActive = false;
    std::weak_ptr<ComplianceMonitor> m_followedMonitor;
    ComplianceSourceWatch* m_sourceWatch = nullptr;
    bool m_syncAgain = false;
};

} // namespace olvane
