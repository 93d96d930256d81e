// ComplianceService: the app's owner of the compliance result.
#include "app/monitoring/ComplianceService.h"

#include "app/monitoring/ComplianceSourceWatch.h"
#include "base/log/Console.h"

#include <QTimer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace olvane {

// Runs the compliance checks, shows their rows on a monitor, uploads them and keeps the delivered
// rows in the defaults store. start() must come first: it sets up the hourly loop, the source
// watch and the following of the compliance switch, which all lead into sync(). The m_isSyncing
// flag lets one sync run at a time, and a source change during a run is remembered in m_syncAgain.
// Because the service can be destroyed while a coroutine waits, the coroutines hold it through a
// QPointer and test that after each wait.
ComplianceMonitor::~ComplianceMonitor() = default;

ComplianceService::ComplianceService(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    // Later code uses the store and the clock without a null test, so both are filled in before
    // loadCache() reads.
    if (!m_setup.defaults) {
        m_setup.defaults = Defaults::inMemory();
    }
    if (!m_setup.clock) {
        m_setup.clock = &Clock::system();
    }
    loadCache();
}

ComplianceService::~ComplianceService()
{
    m_dailyTask.cancel();
}

bool ComplianceService::active() const
{
    // With no callable set, compliance counts as off.
    return m_setup.complianceActive && m_setup.complianceActive();
}

void ComplianceService::start(std::shared_ptr<ComplianceMonitor> monitor)
{
    if (!monitor) {
        return;
    }
    // A monitor that already has rows keeps them. The cache holds browser rows among the others,
    // so they are split off here and handed over as browsers.
    if (monitor->complianceChecks().isEmpty() && active()) {
        monitor->setComplianceChecks(withoutBrowserRows(m_cachedChecks));
        monitor->setInstalledBrowsers(installedBrowsers(m_cachedChecks));
    }
    // The first monitor stays the followed one: a later start() with another does not redirect
    // switch or source changes. It is held weakly here, but the loop below captures it strongly
    // and keeps it alive while running.
    if (!m_following) {
        m_following = true;
        m_lastActive = active();
        m_followedMonitor = monitor;
    }
    if (!m_sourceWatch && !m_setup.watchedPaths.isEmpty()) {
        m_sourceWatch = new ComplianceSourceWatch(m_setup.watchedPaths, this);
        connect(m_sourceWatch, &ComplianceSourceWatch::changed, this,
                &ComplianceService::sourcesChanged);
    }
    if (!m_dailyTask.isRunning()) {
        Clock* clock = m_setup.clock;
        QPointer<ComplianceService> self(this);
        m_dailyTask.start([self, monitor, clock](CancellationToken token) {
            return dailyLoop(self, monitor, clock, std::move(token));
        });
    }
}

void ComplianceService::sourcesChanged()
{
    const std::shared_ptr<ComplianceMonitor> monitor = m_followedMonitor.lock();
    if (!monitor || !active()) {
        return;
    }
    // A run under way may have read the old state already.
    if (m_isSyncing) {
        // However many changes arrive during a run, they become one further sync, queued by
        // setSyncing(false).
        m_syncAgain = true;
        return;
    }
    QCoro::connect(sync(monitor), this, [] {});
}

void ComplianceService::complianceActiveChanged()
{
    if (!m_following) {
        return;
    }
    const bool now = active();
    // A repeated signal without a real change must neither sync again nor clear again.
    if (now == m_lastActive) {
        return;
    }
    m_lastActive = now;
    const std::shared_ptr<ComplianceMonitor> monitor = m_followedMonitor.lock();
    if (!monitor) {
        return;
    }
    if (now) {
        QCoro::connect(sync(monitor), this, [] {});
        return;
    }
    monitor->setComplianceChecks({});
    monitor->setInstalledBrowsers({});
    clearCache();
}

// Static, with its arguments held in the coroutine frame, so the loop can wake after the service
// is gone and leave without touching a member.
QCoro::Task<> ComplianceService::dailyLoop(QPointer<ComplianceService> self,
                                           std::shared_ptr<ComplianceMonitor> monitor, Clock* clock,
                                           CancellationToken token)
{
    for (;;) {
        if (!self || token.isCancelled()) {
            co_return;
        }
        // A failed upload leaves the last sync date alone, so the sync is still due and is tried
        // again on the next hourly pass.
        if (self->active() && self->syncDue()) {
            // Picks up standards stored since the last load, as sync() limits its run to
            // m_activeStandards.
            self->loadCache();
            self->setSyncError(std::nullopt);
            co_await self->sync(monitor);
            if (!self || token.isCancelled()) {
                co_return;
            }
        }
        const bool slept = co_await clock->sleep(kDailyLoopInterval, token, ClockKind::continuous);
        if (!slept) {
            co_return;
        }
    }
}

bool ComplianceService::syncDue() const
{
    if (!m_lastSyncDate) {
        return true;
    }
    // Calendar days are compared, not 24 hours: after a sync at 23:30, a pass at 00:30 is due
    // again.
    const QDate today = m_setup.clock->wallNow().toTimeZone(m_setup.timeZone).date();
    return m_lastSyncDate->toTimeZone(m_setup.timeZone).date() != today;
}

QCoro::Task<> ComplianceService::sync(std::shared_ptr<ComplianceMonitor> monitor)
{
    if (m_isSyncing || !active() || !monitor) {
        co_return;
    }
    if (!m_setup.upload) {
        setSyncError(u"Device not enrolled. Enrol in Settings to enable compliance syncing."_s);
        co_return;
    }
    QPointer<ComplianceService> self(this);
    // Set before the first wait, so a second call meanwhile returns at once. Each later exit with
    // the service still alive must reset it, or no sync would run again.
    setSyncing(true);
    setSyncError(std::nullopt);
    monitor->setComplianceLoading(true);

    // One copy serves both the checks and the upload, so they agree even if loadCache() changes
    // the member in between.
    const QList<ComplianceStandard> standards = m_activeStandards;
    std::optional<QList<ComplianceStandard>> limit;
    if (!standards.isEmpty()) {
        limit = standards;
    }
    // The callables are copied into this frame: the service may be gone before they finish.
    const RunChecks runChecks = m_setup.runChecks;
    const Upload upload = m_setup.upload;
    QList<ComplianceCheck> rows;
    if (runChecks) {
        rows = co_await runChecks(limit);
    }
    // Compliance switched off meanwhile: the follower already emptied the rows and the cache, so
    // this result must not put them back.
    if (!self) {
        co_return;
    }
    if (!active()) {
        monitor->setComplianceLoading(false);
        setSyncing(false);
        co_return;
    }
    // Shown before the upload, so fresh results stay visible when sending fails.
    monitor->setComplianceChecks(withoutBrowserRows(rows));
    monitor->setInstalledBrowsers(installedBrowsers(rows));
    monitor->setComplianceLoading(false);

    // The upload gets the full list, browser rows included.
    const std::optional<ComplianceUploadFailure> failure = co_await upload(rows, standards);
    if (!self) {
        co_return;
    }
    if (!active()) {
        setSyncing(false);
        co_return;
    }
    if (failure) {
        monitor->setComplianceLoading(false);
        Console::line(u"⚠️ Compliance upload failed: "_s + failure->description);
        setSyncError(uploadErrorText(*failure));
        setSyncing(false);
        co_return;
    }
    // Reached only after a delivered upload, so the stored date and rows describe what was sent.
    // m_cachedChecks keeps its older rows until the next loadCache().
    const QDateTime now = m_setup.clock->wallNow();
    setLastSyncDate(now);
    m_setup.defaults->setDate(lastSyncKey, now);
    m_setup.defaults->setData(checksCacheKey, encodeComplianceChecks(rows));
    setSyncing(false);
}

QString ComplianceService::uploadErrorText(const ComplianceUploadFailure& failure) const
{
    if (failure.noDeviceCredential ||
        m_setup.defaults->boolValue(showUploadErrorsKey).value_or(false)) {
        return failure.description;
    }
    return u"Results not sent yet. Olvane will retry automatically"_s;
}

void ComplianceService::clearCache()
{
    m_cachedChecks.clear();
    // Without a date syncDue() is true, so the loop syncs on its next pass once compliance is on.
    setLastSyncDate(std::nullopt);
    setSyncError(std::nullopt);
    m_setup.defaults->remove(lastSyncKey);
    m_setup.defaults->remove(checksCacheKey);
}

void ComplianceService::loadCache()
{
    // No array type in the defaults store: the standards are kept as a JSON array of keys.
    if (const auto bytes = m_setup.defaults->dataValue(standardsCacheKey)) {
        // Parsing is told not to throw: malformed bytes give a value that is no array, and the
        // current standards stay.
        const nlohmann::json keys =
            nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        const bool strings = keys.is_array() &&
                             std::all_of(keys.begin(), keys.end(),
                                         [](const nlohmann::json& key) { return key.is_string(); });
        if (strings) {
            QList<ComplianceStandard> standards;
            for (const nlohmann::json& key : keys) {
                // Unknown keys are dropped one by one: "iso_27001" beside an unknown text leaves
                // just ISO 27001.
                if (const auto standard = complianceStandardFromString(
                        QString::fromStdString(key.get<std::string>()))) {
                    standards.append(*standard);
                }
            }
            if (standards != m_activeStandards) {
                m_activeStandards = standards;
                Q_EMIT activeStandardsChanged();
            }
        }
    }
    setLastSyncDate(m_setup.defaults->dateValue(lastSyncKey));
    if (const auto bytes = m_setup.defaults->dataValue(checksCacheKey)) {
        // Rows that fail to decode leave the ones loaded earlier in place.
        if (auto checks = decodeComplianceChecks(*bytes)) {
            m_cachedChecks = std::move(*checks);
        }
    }
}

void ComplianceService::setSyncing(bool syncing)
{
    if (m_isSyncing != syncing) {
        m_isSyncing = syncing;
        Q_EMIT isSyncingChanged();
    }
    if (!syncing && m_syncAgain) {
        m_syncAgain = false;
        // Queued through the event loop, so the sync that is ending can finish first;
        // sourcesChanged() then tests the monitor and the switch afresh.
        QTimer::singleShot(0, this, &ComplianceService::sourcesChanged);
    }
}

void ComplianceService::setSyncError(std::optional<QString> error)
{
    if (m_syncError != error) {
        m_syncError = std::move(error);
        Q_EMIT syncErrorChanged();
    }
}

void ComplianceService::setLastSyncDate(std::optional<QDateTime> date)
{
    if (m_lastSyncDate != date) {
        m_lastSyncDate = std::move(date);
        Q_EMIT lastSyncDateChanged();
    }
}

} // namespace olvane
