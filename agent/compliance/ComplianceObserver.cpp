// The compliance observer: full runs, the hourly look, check-in-now, the queue and its sending,
// and re-checks from the trigger folder.
#include "agent/compliance/ComplianceObserver.h"

#include "base/files/Files.h"
#include "shared/agentlink/AgentProtocol.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

constexpr qint64 kObserverCatalogueCap = 16LL * 1024 * 1024;

// Shared by recheck for a malformed ID, an ID the catalogue doesn't hold and an unusable
// catalogue, so the answer doesn't tell which it was.
const QString kNotACheck = u"That isn't a check Olvane runs on this computer."_s;

} // namespace

struct ComplianceObserver::Watch
{
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Watch()
    {
        // The notifier goes first because it still watches fd; members are destroyed only after
        // this body, when the descriptor would already be closed.
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

ComplianceObserverSettings
ComplianceObserverSettings::live(std::optional<QString> appBundle,
                                 std::function<std::optional<uid_t>()> consoleUserID)
{
    ComplianceObserverSettings settings;
    settings.stateFolder = agentStateFolder();
    settings.appBundle = std::move(appBundle);
    settings.consoleUserID = std::move(consoleUserID);
    settings.osMajorVersion = systemMajorVersion();
    return settings;
}

// m_queueFile takes its folder from m_settings, not from settings, which has been moved from by
// then; m_settings must therefore stay declared ahead of m_queueFile in the class.
ComplianceObserver::ComplianceObserver(ObservationSending& reporter,
                                       ComplianceObserverSettings settings, QObject* parent)
    : QObject(parent)
    , m_reporter(reporter)
    , m_settings(std::move(settings))
    , m_queueFile(m_settings.stateFolder)
{}

ComplianceObserver::~ComplianceObserver()
{
    // The sleeping tasks were given this token; a sleep that reports it didn't finish makes them
    // return without touching the observer.
    m_lifetime.cancel();
}

QString ComplianceObserver::checksFolder() const
{
    return m_settings.stateFolder + u"/checks"_s;
}

QString ComplianceObserver::recheckFolder() const
{
    return m_settings.stateFolder + u'/' + QString::fromLatin1(RecheckTrigger::kFolderName);
}

// Works once; later calls return at once. The queue is loaded before any task that could send it,
// and the watcher starts before the folder is read, so a trigger written in between is still
// noticed.
void ComplianceObserver::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // The trigger folder is never made with its parents, so the state folder must exist first.
    (void)makePrivateFolder(m_settings.stateFolder);
    loadQueue();
    startWatcher();
    // Triggers written while the agent was not running are served now.
    consumeLater(QPointer(this));
    hourly(QPointer(this), m_settings.clock, m_lifetime.token());
    firstRun(QPointer(this), m_settings.clock, m_lifetime.token());
}

// The sleeping tasks are handed self as a QPointer and clock apart from it, because the observer
// may be destroyed during the sleep and its members can't be read until self has been tested.
QCoro::Task<> ComplianceObserver::firstRun(QPointer<ComplianceObserver> self, Clock* clock,
                                           CancellationToken stop)
{
    const bool slept = co_await clock->sleep(seconds(kFirstRunDelay), stop);
    if (!slept || !self) {
        co_return;
    }
    co_await self->runChecks();
}

QCoro::Task<> ComplianceObserver::hourly(QPointer<ComplianceObserver> self, Clock* clock,
                                         CancellationToken stop)
{
    for (;;) {
        const bool slept = co_await clock->sleep(seconds(kTickInterval), stop);
        if (!slept || !self) {
            co_return;
        }
        // Each look is a task of its own, so a long run never delays the next look.
        tickNow(self);
    }
}

QCoro::Task<> ComplianceObserver::tickNow(QPointer<ComplianceObserver> self)
{
    co_await self->tick(self->now());
}

QCoro::Task<> ComplianceObserver::consumeLater(QPointer<ComplianceObserver> self)
{
    if (self) {
        co_await self->consumeTriggers();
    }
}

QCoro::Task<> ComplianceObserver::runChecksThenConsume(QPointer<ComplianceObserver> self)
{
    co_await self->runChecks();
    if (!self) {
        co_return;
    }
    co_await self->consumeTriggers();
}

// One hourly look: it retries a missing watcher, serves triggers, then starts a full run when one
// is due or else resends the queue. It never does both, as a full run ends by sending the queue
// itself.
QCoro::Task<> ComplianceObserver::tick(QDateTime now)
{
    QPointer<ComplianceObserver> self(this);
    if (!m_watcher) {
        startWatcher();
    }
    co_await consumeTriggers();
    if (!self || m_running) {
        co_return;
    }
    // m_lastRun is empty before the first run and after compliance is switched on, which makes a
    // run due at once. msecsTo gives milliseconds, hence the factor of 1000.
    if (!m_lastRun || m_lastRun->msecsTo(now) >= kDailySeconds * 1000) {
        co_await runChecks();
        co_return;
    }
    if (m_retryQueueSoon && isEnrolled()) {
        co_await resendQueue();
    }
}

// m_running marks one pass at a time across full runs, resends and trigger passes. It is held
// across the co_awaits of the pass's work, and requests that arrive meanwhile leave a flag behind
// instead of starting a second pass.
QCoro::Task<> ComplianceObserver::runChecks()
{
    QPointer<ComplianceObserver> self(this);
    if (m_running) {
        m_runPending = true;
        co_return;
    }
    if (!isEnrolled()) {
        m_log.info("compliance checks: not enrolled yet; waiting");
        co_return;
    }
    if (!complianceIsOn()) {
        m_log.info("compliance checks: the company has no active framework; not running");
        co_return;
    }
    m_running = true;
    // Stamped at the start and only after the tests above, so a run refused for enrolment or
    // compliance leaves the daily run due and the next hourly look tries again.
    m_lastRun = now();
    co_await runAllChecks();
    if (!self) {
        co_return;
    }
    m_running = false;
    if (m_dropQueueWhenIdle) {
        dropQueue();
    }
    if (m_runPending) {
        m_runPending = false;
        co_await runChecks();
        if (!self) {
            co_return;
        }
        // A nested run that went through has served the triggers itself; this covers one that
        // returned early because enrolment or compliance had ended.
        if (m_recheckPending) {
            co_await consumeTriggers();
        }
    } else if (m_recheckPending) {
        co_await consumeTriggers();
    }
}

QCoro::Task<ScriptRun> ComplianceObserver::runScript(QString script)
{
    if (m_settings.runScript) {
        ScriptRun run =
            co_await m_settings.runScript(script, checksFolder(), m_settings.checkTimeoutSeconds);
        co_return run;
    }
    ScriptRun run = co_await ScriptRunner::run(script, checksFolder(),
                                               m_settings.checkTimeoutSeconds, m_settings.runner);
    co_return run;
}

// Called with m_running set. The catalogue is held here as a copy, so a re-check request that
// refreshes the cache during a script can't change the list being walked.
QCoro::Task<> ComplianceObserver::runAllChecks()
{
    QPointer<ComplianceObserver> self(this);
    const std::optional<CatalogueChecks> checks = catalogue(false);
    if (!checks) {
        // Batches queued earlier still go out.
        co_await sendQueue();
        co_return;
    }
    const QDateTime started = now();
    const Duration startedAt = m_settings.clock->continuousNow();
    std::vector<ObservationResult> results;
    for (const LiveOSCheck& check : checks->checks) {
        const ScriptRun run = co_await runScript(check.script(m_settings.osMajorVersion));
        if (!self) {
            co_return;
        }
        results.push_back(
            ObservationResult::make(check, run, now(), m_settings.checkTimeoutSeconds));
        if (run.timedOut) {
            m_log.error("check %1 timed out", pub(check.ruleID));
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        m_settings.clock->continuousNow() - startedAt);
    m_log.info("ran %1 compliance checks (catalogue %2) in %3s", std::int64_t(results.size()),
               pub(checks->catalogueVersion), std::int64_t(elapsed.count()));
    if (!results.empty()) {
        appendBatch(
            {checks->catalogueVersion, checks->catalogueVersion, started, std::move(results)});
    }
    co_await sendQueue();
}

// A full run passes false and so reads and verifies the file afresh; recheck and consumeTriggers
// pass true and may get the parsed copy while the file's stamp is unchanged. Nothing comes back
// when the bundle, the file or its digest fails, with the cause logged.
std::optional<CatalogueChecks> ComplianceObserver::catalogue(bool useCache)
{
    if (!m_settings.appBundle) {
        m_log.error("compliance checks: not running from Olvane.app; no catalogue");
        return std::nullopt;
    }
    const QString path = *m_settings.appBundle + u"/Contents/Resources/catalogue.json"_s;
    // The key and the bytes come from one open file, so the cache never pairs one file's identity
    // with another file's content.
    Result<SafeFile> file = SafeFile::open(path, LinkRule::refuseLast);
    if (!file) {
        m_log.error("compliance checks not run: %1", pub(file.error().message));
        return std::nullopt;
    }
    const CacheKey key = file->stamp();
    if (useCache && m_catalogueCache && m_catalogueCache->first == key) {
        return m_catalogueCache->second;
    }
    const Result<QByteArray> bytes = file->readAll(kObserverCatalogueCap);
    if (!bytes) {
        m_log.error("compliance checks not run: %1", pub(bytes.error().message));
        return std::nullopt;
    }
    auto loaded = CatalogueChecks::load(*bytes, m_settings.pinnedSHA256);
    if (const auto* error = std::get_if<CatalogueChecks::LoadError>(&loaded)) {
        m_log.error("compliance checks not run: %1", pub(error->description()));
        return std::nullopt;
    }
    CatalogueChecks checks = std::get<CatalogueChecks>(std::move(loaded));
    // Every failure has returned by now, so only content that matched the pinned digest is cached.
    // An older entry that survives a failed load is served only for an equal stamp.
    m_catalogueCache.emplace(key, checks);
    if (!useCache) {
        for (auto it = checks.skipped.cbegin(); it != checks.skipped.cend(); ++it) {
            m_log.info("skipping %1: %2", pub(it.key()), pub(it.value()));
        }
    }
    return checks;
}

// Switching on withdraws a pending drop and makes a run due, so that if this run can't start the
// hourly look tries again. Switching off empties the queue at once when idle; a pass under way may
// still be sending or about to append, so the drop waits for its end.
void ComplianceObserver::applyComplianceSwitch(bool active)
{
    if (active) {
        m_dropQueueWhenIdle = false;
        m_lastRun.reset();
        runChecksThenConsume(QPointer(this));
        return;
    }
    if (!m_running) {
        dropQueue();
    } else {
        m_dropQueueWhenIdle = true;
    }
}

// False means only that the computer isn't enrolled. A request that waits or joins one already
// queued still answers true, as work covering it is under way or due.
bool ComplianceObserver::checkInAndRunChecks(QDateTime at)
{
    if (!isEnrolled()) {
        return false;
    }
    const CheckInNowGate::Decision decision = m_checkInNowGate.request(at);
    switch (decision.kind) {
    case CheckInNowGate::Decision::Kind::runNow:
        checkInNow();
        break;
    case CheckInNowGate::Decision::Kind::waitThenRun:
        checkInNowLater(QPointer(this), m_settings.clock, decision.seconds, m_lifetime.token());
        break;
    // Nothing to start here: checkInNowWork asks the gate at the end of the run, and a request
    // already queued serves this one as well.
    case CheckInNowGate::Decision::Kind::queuedBehindRun:
    case CheckInNowGate::Decision::Kind::alreadyQueued:
        break;
    }
    return true;
}

QCoro::Task<> ComplianceObserver::checkInNowLater(QPointer<ComplianceObserver> self, Clock* clock,
                                                  double wait, CancellationToken stop)
{
    const bool slept = co_await clock->sleep(seconds(wait), stop);
    if (!slept || !self) {
        co_return;
    }
    self->m_checkInNowGate.startQueuedRun();
    self->checkInNow();
}

void ComplianceObserver::checkInNow()
{
    m_log.info("check in now: checking in and running the compliance checks");
    // Enrolment is tested again because a queued request may arrive here after a wait. The work
    // task starts either way, since it is what reports the end of the run to m_checkInNowGate.
    if (isEnrolled()) {
        m_reporter.scheduleCheckIn(0);
    }
    checkInNowWork(QPointer(this), m_settings.clock, m_lifetime.token());
}

QCoro::Task<> ComplianceObserver::checkInNowWork(QPointer<ComplianceObserver> self, Clock* clock,
                                                 CancellationToken stop)
{
    co_await self->runChecks();
    // The request joined work already under way: wait for it to end too.
    for (;;) {
        // runChecks returns at once when a pass is already running, having only set m_runPending,
        // so the busy flag is polled until that work ends. self is tested on each round because
        // the observer may go during a sleep.
        if (!self) {
            co_return;
        }
        if (!self->m_running) {
            break;
        }
        const bool slept = co_await clock->sleep(seconds(kBusyPoll), stop);
        if (!slept) {
            co_return;
        }
    }
    if (self->m_checkInNowGate.runEnded(self->now())) {
        checkInNowLater(self, clock, self->m_checkInNowGate.spacing, stop);
    }
}

// The queue and its sending.

void ComplianceObserver::loadQueue()
{
    m_queue = m_queueFile.load(now());
}

void ComplianceObserver::appendBatch(ObservationBatch batch)
{
    m_queue.batches.push_back(std::move(batch));
    m_queue.prune(now());
    // Saved before any sending starts, so results outlive a restart of the agent.
    saveQueue();
}

void ComplianceObserver::saveQueue()
{
    m_queueFile.save(m_queue);
}

void ComplianceObserver::dropQueue()
{
    m_dropQueueWhenIdle = false;
    m_queue.batches.clear();
    saveQueue();
    m_retryQueueSoon = false;
    m_log.info("compliance off: queued results dropped");
}

// Sends from the front of the queue, one batch at a time. Callers hold m_running, so two of these
// loops never interleave. With three batches queued, the first accepted and the second failed, the
// last two stay queued and the loop ends.
QCoro::Task<> ComplianceObserver::sendQueue()
{
    QPointer<ComplianceObserver> self(this);
    if (!complianceIsOn()) {
        co_return;
    }
    m_retryQueueSoon = false;
    m_queue.prune(now());
    while (!m_queue.batches.empty()) {
        // A copy, because the queue may change during the co_await and a reference into it could
        // dangle.
        const ObservationBatch sent = m_queue.batches.front();
        const auto body = encodeObservationBatch(sent);
        if (!body) {
            // A batch that can't be encoded would block all behind it, so it is dropped; the save
            // after the loop records that.
            m_queue.batches.erase(m_queue.batches.begin());
            continue;
        }
        const ObservationOutcome outcome = co_await m_reporter.sendObservations(*body);
        if (!self) {
            co_return;
        }
        logOutcome(outcome, sent);
        bool goOn = false;
        switch (outcome.kind) {
        case ObservationOutcome::Kind::accepted:
        case ObservationOutcome::Kind::rejected:
            // Only the batch that was sent leaves, even if the queue changed meanwhile.
            if (!m_queue.batches.empty() && m_queue.batches.front() == sent) {
                m_queue.batches.erase(m_queue.batches.begin());
            }
            // Saved after each batch so that a restart midway doesn't send delivered batches
            // again.
            saveQueue();
            goOn = complianceIsOn();
            break;
        case ObservationOutcome::Kind::failed:
            // The batch stays queued. A transient failure is tried again at the next hourly look,
            // any other at the next full run or trigger pass.
            m_retryQueueSoon = outcome.transient;
            break;
        case ObservationOutcome::Kind::areaOff:
        case ObservationOutcome::Kind::noAsset:
        case ObservationOutcome::Kind::revoked:
            m_retryQueueSoon = false;
            break;
        }
        if (!goOn) {
            break;
        }
    }
    saveQueue();
}

void ComplianceObserver::logOutcome(const ObservationOutcome& outcome, const ObservationBatch& sent)
{
    const QString& catalogueVersion = sent.catalogue_version;
    // Reply texts come from the server and may carry anything: they are logged as private.
    switch (outcome.kind) {
    case ObservationOutcome::Kind::accepted: {
        const ObservationReply& reply = outcome.reply;
        if (!outcome.counted) {
            m_log.info("observations sent: %1 accepted, 0 ignored",
                       std::int64_t(sent.results.size()));
            break;
        }
        m_log.info("observations sent: %1 accepted, %2 ignored", reply.accepted,
                   std::int64_t(reply.ignored.size()));
        for (const ObservationReply::Ignored& ignored : reply.ignored) {
            m_log.info("ignored %1 (%2): %3", pub(ignored.rule_id), pub(ignored.fact),
                       priv(ignored.reason));
        }
        // Compared with 1 as an optional: an unreadable version yields nothing, which isn't equal
        // to 1, so no notice is logged. Platform 2.10 against app 2.9 gives 1 and is logged.
        if (compareVersions(reply.catalogue_version, catalogueVersion) == 1) {
            m_log.info("a newer check set exists (platform %1, this app %2); update the app",
                       pub(reply.catalogue_version), pub(catalogueVersion));
        }
        break;
    }
    case ObservationOutcome::Kind::rejected:
        m_log.error("observations refused as malformed (422), dropped: %1", priv(outcome.text));
        break;
    case ObservationOutcome::Kind::failed:
        m_log.error("observations not sent: %1; will try again %2", priv(outcome.text),
                    pub(outcome.transient ? u"within the hour"_s : u"at the next daily run"_s));
        break;
    case ObservationOutcome::Kind::areaOff:
        m_log.info("observations: compliance isn't switched on here (404); trying again at the "
                   "next daily run");
        break;
    case ObservationOutcome::Kind::noAsset:
        m_log.info("observations: this device has no managed asset yet (409); trying again at "
                   "the next daily run");
        break;
    case ObservationOutcome::Kind::revoked:
        m_log.error("observations: device credential revoked (401); waiting for re-enrollment");
        break;
    }
}

QCoro::Task<> ComplianceObserver::resendQueue()
{
    QPointer<ComplianceObserver> self(this);
    // Held during the send so that a full run or trigger pass can't start a second send loop.
    m_running = true;
    co_await sendQueue();
    if (!self) {
        co_return;
    }
    m_running = false;
    if (m_dropQueueWhenIdle) {
        dropQueue();
    }
    if (m_recheckPending) {
        co_await consumeTriggers();
    }
}

// Re-checks.

std::optional<QString> ComplianceObserver::recheck(const QString& controlID, uid_t uid,
                                                   const QDateTime& at)
{
    const std::optional<uid_t> console =
        m_settings.consoleUserID ? m_settings.consoleUserID() : std::nullopt;
    if (!console || *console != uid) {
        return u"Only the person signed in at this computer can ask for a re-check."_s;
    }
    if (!RecheckTrigger::isValidControlID(controlID)) {
        return kNotACheck;
    }
    const std::optional<CatalogueChecks> checks = catalogue(true);
    if (!checks || std::none_of(checks->checks.cbegin(), checks->checks.cend(),
                                [&](const LiveOSCheck& c) { return c.ruleID == controlID; })) {
        return kNotACheck;
    }
    if (!complianceIsOn()) {
        return u"Compliance checks aren't switched on for this computer."_s;
    }
    // Asked last of the refusals, so requests turned down above never reach the limiter.
    if (auto refusal = m_recheckLimiter.check(uid, at)) {
        return refusal;
    }
    std::optional<RecheckTrigger::TriggerError> failure =
        RecheckTrigger::prepareFolder(recheckFolder(), m_settings.triggerOwner);
    if (!failure) {
        failure = RecheckTrigger::write(controlID, recheckFolder());
    }
    if (failure) {
        m_log.error("re-check not queued: %1", pub(failure->description()));
        return u"This computer couldn't be re-checked."_s;
    }
    // The answer goes back before the pass starts.
    QTimer::singleShot(0, this, [self = QPointer(this)] { consumeLater(self); });
    return std::nullopt;
}

void ComplianceObserver::startWatcher()
{
    if (const auto failure =
            RecheckTrigger::prepareFolder(recheckFolder(), m_settings.triggerOwner)) {
        m_log.error("re-check triggers off: %1", pub(failure->description()));
        return;
    }
    // Kept local until everything works: an early return destroys it and closes the descriptor,
    // and m_watcher stays empty for tick to try again.
    auto watch = std::make_unique<Watch>();
    // Non-blocking, because onWatchEvents reads until nothing is left and would otherwise hang on
    // the last read.
    watch->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // No link is followed: the folder was checked a moment ago and must still be that folder.
    if (watch->fd < 0 ||
        ::inotify_add_watch(watch->fd, QFile::encodeName(recheckFolder()).constData(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_DONT_FOLLOW) < 0) {
        m_log.error("re-check triggers: can't watch the folder (errno %1)", errno);
        return;
    }
    watch->notifier = std::make_unique<QSocketNotifier>(watch->fd, QSocketNotifier::Read);
    connect(watch->notifier.get(), &QSocketNotifier::activated, this,
            &ComplianceObserver::onWatchEvents);
    m_watcher = std::move(watch);
}

void ComplianceObserver::stopWatcher()
{
    m_watcher.reset();
}

// Events only wake the consumer. Their names are ignored, since consumeTriggers lists the folder
// itself, so many events in one read cost a single pass.
void ComplianceObserver::onWatchEvents()
{
    if (!m_watcher) {
        return;
    }
    bool folderGone = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_watcher->fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The kernel reports IN_IGNORED and IN_UNMOUNT without being asked, so they are tested
            // though the watch doesn't request them.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                folderGone = true;
            }
            // Records vary in size: the fixed part is followed by len bytes of padded name, so a
            // 16-byte header with len 16 puts the next record 32 bytes on.
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (folderGone) {
        // The hourly look watches again once the folder is back.
        stopWatcher();
        return;
    }
    consumeLater(QPointer(this));
}

QCoro::Task<> ComplianceObserver::consumeTriggers()
{
    QPointer<ComplianceObserver> self(this);
    if (m_running) {
        m_recheckPending = true;
        co_return;
    }
    m_recheckPending = false;
    if (!complianceIsOn()) {
        co_return;
    }
    if (RecheckTrigger::prepareFolder(recheckFolder(), m_settings.triggerOwner)) {
        co_return;
    }
    const std::optional<CatalogueChecks> checks = catalogue(true);
    if (!checks) {
        co_return;
    }
    // known tells pending which IDs exist, and the at() call below relies on listed.valid holding
    // only those.
    std::map<QString, LiveOSCheck> byRule;
    QSet<QString> known;
    for (const LiveOSCheck& check : checks->checks) {
        byRule.emplace(check.ruleID, check);
        known.insert(check.ruleID);
    }
    const QString folder = recheckFolder();
    const RecheckTrigger::Pending listed =
        RecheckTrigger::pending(folder, m_settings.triggerOwner, known);
    for (qsizetype i = 0; i < listed.invalid.size(); ++i) {
        // invalid and invalidRaw run in parallel: the first is text for the log, the second the
        // name used for removal.
        m_log.error("removed a re-check trigger that isn't valid: %1", priv(listed.invalid.at(i)));
        RecheckTrigger::remove(listed.invalidRaw.at(i), folder);
    }
    const QDateTime at = now();
    bool deferred = false;
    std::vector<LiveOSCheck> picked;
    for (const QString& id : listed.valid) {
        const auto last = m_lastRecheck.find(id);
        if (last != m_lastRecheck.end() && last->second.msecsTo(at) < kRecheckSpacing * 1000) {
            deferred = true;
            continue;
        }
        // Past the cap the rest stay in the folder: with two more valid triggers than
        // kMaxRechecksPerPass and none checked recently, two are deferred to the retry.
        if (picked.size() >= kMaxRechecksPerPass) {
            deferred = true;
            continue;
        }
        // Removed before the script runs, so a trigger written for the same ID during the run
        // counts as a new request.
        RecheckTrigger::remove(id, folder);
        picked.push_back(byRule.at(id));
    }
    if (deferred) {
        scheduleRecheckRetry();
    }
    if (picked.empty()) {
        co_return;
    }

    // No co_await lies between the test of m_running at the top and this line, so no other pass
    // can have started in between.
    m_running = true;
    const QDateTime started = now();
    std::vector<ObservationResult> results;
    for (const LiveOSCheck& check : picked) {
        m_lastRecheck[check.ruleID] = now();
        const ScriptRun run = co_await runScript(check.script(m_settings.osMajorVersion));
        if (!self) {
            co_return;
        }
        results.push_back(
            ObservationResult::make(check, run, now(), m_settings.checkTimeoutSeconds));
        m_log.info("re-checked %1 (exit %2)", pub(check.ruleID),
                   pub(run.exitCode ? QString::number(*run.exitCode) : u"none"_s));
    }
    // Queued before enrolment is looked at, so results gathered while not enrolled wait for a
    // later send.
    appendBatch({checks->catalogueVersion, checks->catalogueVersion, started, std::move(results)});
    if (isEnrolled()) {
        co_await sendQueue();
        if (!self) {
            co_return;
        }
        if (isEnrolled()) {
            m_reporter.scheduleCheckIn(0);
        }
    } else {
        m_log.info("re-check results queued until this Mac is enrolled");
    }
    m_running = false;
    // The same closing steps as in runChecks: a drop first, then a pending full run, then
    // triggers, which a full run that went through has already served.
    if (m_dropQueueWhenIdle) {
        dropQueue();
    }
    if (m_runPending) {
        m_runPending = false;
        co_await runChecks();
        if (!self) {
            co_return;
        }
        if (m_recheckPending) {
            co_await consumeTriggers();
        }
    } else if (m_recheckPending) {
        co_await consumeTriggers();
    }
}

void ComplianceObserver::scheduleRecheckRetry()
{
    if (m_recheckRetryScheduled) {
        return;
    }
    m_recheckRetryScheduled = true;
    recheckRetryLater(QPointer(this), m_settings.clock, m_lifetime.token());
}

QCoro::Task<> ComplianceObserver::recheckRetryLater(QPointer<ComplianceObserver> self, Clock* clock,
                                                    CancellationToken stop)
{
    const bool slept = co_await clock->sleep(seconds(kRecheckRetryDelay), stop);
    if (!slept || !self) {
        co_return;
    }
    // Cleared before the pass, so triggers deferred once more can schedule the next retry.
    self->m_recheckRetryScheduled = false;
    co_await self->consumeTriggers();
}

} // namespace olvane::agent
