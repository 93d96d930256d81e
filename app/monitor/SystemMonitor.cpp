// SystemMonitor: creation, the identity load, the timers, enrolment polling, the metrics pass, the
// speed test and the device-report cycle.
#include "app/monitor/SystemMonitor.h"

#include "app/agentlink/AgentManager.h"
#include "app/platform/AccessTokenSource.h"
#include "app/signin/OlvaneAuthService.h"
#include "base/async/RunBlocking.h"
#include "base/log/Console.h"
#include "os/process/ProcessRunner.h"
#include "os/state/LiveStateReaders.h"
#include "os/state/StateParsers.h"
#include "shared/device/DeviceHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Shared by gigabytesText and checkInBody, so the sizes shown to the person and the sizes sent in
// a check-in use one unit.
constexpr double kGibibyte = 1073741824.0;
const QString kBanner = QString(80, u'=');

void say(const QString& text)
{
    Console::line(text);
}

void openingBanner()
{
    say(QString());
    say(kBanner);
}

// Puts the blank line after the rule where openingBanner puts it before, so one report's block of
// output stands apart from the next.
void closingBanner()
{
    say(kBanner);
    say(QString());
}

/// A byte count in gigabytes of 2^30 bytes, up to two decimals, trailing zeros dropped.
QString gigabytesText(double bytes)
{
    // Rounds to hundredths, then trims the text: 1610612736 bytes give "1.50" and then "1.5 GB".
    // The fixed two decimals guarantee a point in the text, so the loop stops there and cannot eat
    // zeros of the whole part: 10 GB goes "10.00", "10.", "10".
    QString number = QString::number(std::round(bytes / kGibibyte * 100.0) / 100.0, 'f', 2);
    while (number.endsWith(u'0')) {
        number.chop(1);
    }
    if (number.endsWith(u'.')) {
        number.chop(1);
    }
    return number + u" GB"_s;
}

// Takes the name from the password database by effective user id, and falls back to the USER
// variable only when there is no entry or no name in it. The result is empty when both fail.
QString loginName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

// Two states can still change without the person acting here: a pending enrolment awaits its
// decision, and an approved one without a credential still has to be issued one. Approved with a
// credential, or any other status, ends the polling.
bool pollingWarranted(OlvaneAuthService::EnrollmentStatus status, bool hasCredential)
{
    using Status = OlvaneAuthService::EnrollmentStatus;
    return status == Status::pending || (status == Status::approved && !hasCredential);
}

/// The sentence a speed tool that cannot be started gives.
QString launchFailure(const QString& tool)
{
    // The tool's own name means nothing to a person here.
    if (!QFileInfo::exists(tool)) {
        return u"No speed test is available on this computer."_s;
    }
    return u"The speed test couldn\u2019t be started."_s;
}

/// What one run of the speed tool comes to: its result or the sentence of its failure.
std::variant<SystemMonitor::SpeedTestResult, QString>
speedTestOutcome(const std::optional<ProcessRunner::Result>& run, const QString& tool,
                 Duration limit)
{
    // The checks run from the least to the most complete run: not started, cut off by time, ended
    // with a status other than 0, finished with unreadable output. The output is parsed only when
    // the status is 0, so half-written results of a failed run are not taken for figures.
    if (!run) {
        return launchFailure(tool);
    }
    if (run->timedOut) {
        return u"The speed test didn't finish within %1 seconds."_s.arg(
            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    if (run->status != 0) {
        return u"The speed test stopped with status %1."_s.arg(run->status);
    }
    if (const auto result = SystemMonitor::parseNetworkQuality(run->stdout.toUtf8())) {
        return *result;
    }
    return u"Couldn\u2019t read the speed test\u2019s results."_s;
}

/// The firewall and disk-encryption answers of one metrics pass.
struct SlowFacts
{
    // Absent means that the reader could not tell, which is not the same as off; updateMetrics
    // then looks for the agent's answer.
    std::optional<bool> firewall;
    bool encrypted = false;
};

// Takes the shared pointer by value so that the coroutine's own frame keeps the readers alive
// between the two waits, even if the monitor is destroyed meanwhile. The encryption question is
// asked only after the firewall one is answered.
QCoro::Task<SlowFacts> readSlowFacts(std::shared_ptr<StateReaders> readers)
{
    SlowFacts facts;
    facts.firewall = co_await readers->readFirewallEnabled();
    facts.encrypted = co_await readers->readFileVaultEnabled();
    co_return facts;
}

} // namespace

// What one pass read, gathered before applyMetrics changes a member. An empty optional means there
// was no reading; applyMetrics decides for each value whether that clears the shown one or leaves
// the last one standing.
struct SystemMonitor::MetricsReading
{
    std::optional<QList<CPUTicks>> cpuTicks;
    std::optional<UsedAndTotal> memory;
    std::optional<VolumeCapacity> volume;
    double uptimeDays = 0;
    std::optional<QString> lanIPAddress;
    std::optional<WiFiReading> wifi;
    std::optional<QString> primaryInterface;
    // Read for the primary interface alone, and left empty when there is none, which makes
    // updateNetworkThroughput drop both speeds to 0.
    std::optional<InterfaceByteCounters> counters;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new one. The return after it serves values outside the enumeration.
QString toString(SystemMonitor::ReportStatus status)
{
    switch (status) {
    case SystemMonitor::ReportStatus::active:
        return u"active"_s;
    case SystemMonitor::ReportStatus::inactive:
        return u"inactive"_s;
    case SystemMonitor::ReportStatus::retired:
        return u"retired"_s;
    case SystemMonitor::ReportStatus::sending:
        return u"sending"_s;
    }
    return u"inactive"_s;
}

// Made on first use and never deleted, so objects destroyed late in the exit can still disconnect
// from it or post to it.
EnrollmentNotice& EnrollmentNotice::shared()
{
    static EnrollmentNotice* notice = new EnrollmentNotice();
    return *notice;
}

// Builds the running app's setup around the process-wide AgentManager, which serves both as the
// monitor's agent and as the link given to the enrolment service.
SystemMonitor::Setup SystemMonitor::Setup::live()
{
    Setup setup;
    // The public address is asked once a start; its TLS ends with the helper beside this program.
    LiveStateReaders::Sources sources = LiveStateReaders::Sources::live();
    // The path is taken from the running program's own directory, so the application object must
    // exist before this is called.
    sources.publicAddressHelper =
        QCoreApplication::applicationDirPath() + u"/olvane-public-address"_s;
    setup.readers = std::make_shared<LiveStateReaders>(std::move(sources));
    AgentManager* agent = &AgentManager::shared();
    setup.agent = agent;
    // The inner shared pointer is made with an empty owner: it points at the agent without owning
    // it, so dropping the last copy does not delete the process-wide object. The agent therefore
    // has to outlive the service.
    setup.olvaneAuth = OlvaneAuthService::create(OlvaneAuthService::Setup::live(
        std::shared_ptr<AgentLink>(std::shared_ptr<AgentLink>(), agent)));
    setup.hostName = processHostName;
    setup.username = loginName();
    // sysconf answers -1 when it cannot tell; the lower bound turns that into one core.
    setup.cpuCores = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    return setup;
}

// Fills the gaps in the setup, subscribes to enrolment and agent changes and, with autoStart,
// queues start(). The readers and the host name function are set before anything can use them, so
// later code calls both without a test.
SystemMonitor::SystemMonitor(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    if (!m_setup.readers) {
        m_setup.readers = StateReaders::thisMachine();
    }
    if (!m_setup.hostName) {
        m_setup.hostName = processHostName;
    }
    m_cpuCores = m_setup.cpuCores;
    m_username = m_setup.username;
    // Lets a notice posted anywhere resume the polling. Repeated notices do no harm, because
    // beginEnrollmentChecks returns while polling runs or is being started.
    connect(&notice(), &EnrollmentNotice::olvaneEnrollmentDidChange, this,
            &SystemMonitor::startEnrollmentChecks);
    // Remembers the serial number that observers have seen, so the handler below publishes only
    // when a mode change alters it, not on every change of the agent's mode.
    m_publishedSerial = serialNumber();
    if (m_setup.agent) {
        connect(m_setup.agent, &AgentManager::modeChanged, this, [this] {
            if (serialNumber() != m_publishedSerial) {
                m_publishedSerial = serialNumber();
                publish();
            }
        });
    }
    if (m_setup.autoStart) {
        // Queued, so start() runs from the event loop once the constructor has returned and the
        // creator has had the chance to connect its signals.
        QMetaObject::invokeMethod(this, &SystemMonitor::start, Qt::QueuedConnection);
    }
}

// The agent's serial number wins when it has a non-empty one; otherwise the one read by
// loadDeviceInfo counts. It is worked out on each call, so the answer can change when the agent
// appears or goes away.
QString SystemMonitor::serialNumber() const
{
    if (m_setup.agent) {
        const std::optional<AgentStatus>& status = m_setup.agent->mode().status;
        if (status && status->serialNumber && !status->serialNumber->isEmpty()) {
            return *status->serialNumber;
        }
    }
    return m_serialNumber;
}

// Runs once; later calls return at once. The timers start only after loadDeviceInfo has finished,
// because startMonitoring depends on the reporting flag set there.
void SystemMonitor::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    QPointer<SystemMonitor> self(this);
    QCoro::connect(loadDeviceInfo(), this, [self] {
        if (self) {
            self->startMonitoring();
        }
    });
}

SystemMonitor::~SystemMonitor()
{
    // Ends the waits that hold the lifetime token: the first report's delay, the delayed agent
    // sync and followCheckIn. Coroutines suspended elsewhere find their QPointer null when they
    // resume and return without touching members.
    m_lifetime.cancel();
}

// Subscribing and posting both go through here, so a notice given in the setup replaces the
// process-wide one for both directions.
EnrollmentNotice& SystemMonitor::notice() const
{
    return m_setup.notice ? *m_setup.notice : EnrollmentNotice::shared();
}

void SystemMonitor::setComplianceChecks(QList<ComplianceCheck> checks)
{
    m_complianceChecks = std::move(checks);
    publish();
}

void SystemMonitor::setPlatformJudged(QList<ComplianceCheck> checks)
{
    m_platformJudged = std::move(checks);
    publish();
}

void SystemMonitor::setComplianceLoading(bool loading)
{
    m_isComplianceLoading = loading;
    publish();
}

void SystemMonitor::setInstalledBrowsers(QList<InstalledBrowser> browsers)
{
    m_installedBrowsers = std::move(browsers);
    publish();
}

// Publishes nothing and starts nothing: the next enrolment check or rejected check-in picks the
// source up. Until it is set, performEnrollmentCheck skips the sync with the platform and goes on
// polling.
void SystemMonitor::setAuthService(std::shared_ptr<AccessTokenSource> tokens)
{
    m_tokens = std::move(tokens);
}

// Identity and timers.

QCoro::Task<> SystemMonitor::loadDeviceInfo()
{
    // Works in stages: identity first, then the reporting state, then one awaited metrics pass.
    // start() waits for all of it, so the first report is not scheduled before the figures have
    // been read once.
    QPointer<SystemMonitor> self(this);
    // A copy for the worker's lambda, so the readers stay alive on the other thread even if the
    // monitor is destroyed during the read.
    const std::shared_ptr<StateReaders> readers = m_setup.readers;
    struct Identity
    {
        QString serial;
        QString model;
        QString osVersion;
    };
    // DMI and os-release are small files, but a stuck file system must not hold the window.
    // Named first: g++ 12 loses a capture of a lambda written inside the co_await.
    const auto read = [readers] {
        return Identity{readers->readSerialNumber(), readers->readModelIdentifier(),
                        readers->readOSVersion()};
    };
    const Identity identity = co_await runBlocking(read);
    if (!self) {
        co_return;
    }
    m_serialNumber = identity.serial;
    // Updated together with the number itself, so the next mode change is compared with what the
    // publish below shows, not with the value from construction.
    m_publishedSerial = serialNumber();
    m_modelIdentifier = identity.model;
    m_osVersion = identity.osVersion;
    // Not awaited: the answer comes over the network, and the rest of the identity should not wait
    // for it. The lookup publishes by itself when it ends.
    lookUpWANAddress(self, readers);
    // The presence of the enrolment service alone turns reporting on here. Whether a credential
    // exists is found out later, when directCheckIn reads it.
    if (m_setup.olvaneAuth) {
        m_isReportingEnabled = true;
        m_reportStatus = ReportStatus::sending;
        m_reportErrorMessage = u"Waiting for initial connection..."_s;
    } else {
        m_isReportingEnabled = false;
        m_reportStatus = ReportStatus::inactive;
        m_reportErrorMessage = u"Configuration not found"_s;
    }
    publish();
    // Addresses, Wi-Fi, uptime, firewall and encryption come with the first pass.
    co_await updateMetrics();
}

QCoro::Task<> SystemMonitor::lookUpWANAddress(QPointer<SystemMonitor> self,
                                              std::shared_ptr<StateReaders> readers)
{
    // A lookup without an answer clears the address, and checkInBody then leaves public_ip out.
    const std::optional<QString> address = co_await readers->fetchWANIPAddress();
    if (!self) {
        co_return;
    }
    self->m_wanIPAddress = address;
    self->publish();
}

// Called after the first load, and again by performEnrollmentCheck when an approval turns
// reporting on. Metrics and enrolment polling start in either case; the report timers, the
// countdown and the first report need reporting to be enabled.
void SystemMonitor::startMonitoring()
{
    QPointer<SystemMonitor> self(this);
    Clock* clock = m_setup.clock;
    m_metricsTimer.start(
        [self, clock](CancellationToken token) { return metricsLoop(self, clock, token); });
    startEnrollmentChecks();
    if (!m_isReportingEnabled) {
        return;
    }
    startReportTimer();
    // The same delay that scheduleFirstReport waits, so the countdown reaches 0 when the first
    // report is due.
    m_nextReportTime = clock->wallNow().addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(kFirstReportDelay).count());
    startCountdownTimer();
    // Shows the time left at once instead of after the countdown's first tick.
    updateCountdown();
    // reportLoop sleeps a full interval before it first reports, so the early first report needs
    // this wait of its own.
    scheduleFirstReport();
}

void SystemMonitor::startReportTimer()
{
    QPointer<SystemMonitor> self(this);
    Clock* clock = m_setup.clock;
    // The lambda takes the clock as a plain pointer of its own, so the loop can sleep without
    // going through the monitor, which may be gone by then.
    m_reportTimer.start(
        [self, clock](CancellationToken token) { return reportLoop(self, clock, token); });
}

void SystemMonitor::startCountdownTimer()
{
    QPointer<SystemMonitor> self(this);
    Clock* clock = m_setup.clock;
    m_countdownTimer.start(
        [self, clock](CancellationToken token) { return countdownLoop(self, clock, token); });
}

void SystemMonitor::scheduleFirstReport()
{
    // Uses the lifetime token, not the report timer's, so cancelling the timer in reportNow leaves
    // this first report pending.
    afterDelay(QPointer<SystemMonitor>(this), m_setup.clock, kFirstReportDelay, m_lifetime.token(),
               false);
}

QCoro::Task<> SystemMonitor::afterDelay(QPointer<SystemMonitor> self, Clock* clock, Duration delay,
                                        CancellationToken token, bool syncAgent)
{
    // One wait for two uses: with syncAgent false a report follows, with true a read of the
    // agent's record. A gone monitor or a cancelled token ends both before either begins.
    const bool waited = co_await clock->sleep(delay, token);
    if (!self || token.isCancelled()) {
        co_return;
    }
    if (syncAgent) {
        // A cancelled wait still goes on to the sync; only a gone monitor stops it.
        (void)waited;
        co_await self->syncReportingFromAgent();
        co_return;
    }
    if (waited) {
        self->performReport();
    }
}

QCoro::Task<> SystemMonitor::metricsLoop(QPointer<SystemMonitor> self, Clock* clock,
                                         CancellationToken token)
{
    for (;;) {
        // Sleeps before it acts, since loadDeviceInfo has already made the first pass. The monitor
        // may be destroyed during the wait, so it is tested after each one.
        const bool fired = co_await clock->sleep(kMetricsInterval, token);
        if (!fired || !self) {
            co_return;
        }
        // Not awaited: a slow pass makes the next ticks skip, not queue.
        self->updateMetrics();
    }
}

QCoro::Task<> SystemMonitor::reportLoop(QPointer<SystemMonitor> self, Clock* clock,
                                        CancellationToken token)
{
    for (;;) {
        const bool fired = co_await clock->sleep(kReportInterval, token);
        if (!fired || !self) {
            co_return;
        }
        // Returns once the report first has to wait for something, so sending does not delay the
        // next sleep.
        self->performReport();
    }
}

QCoro::Task<> SystemMonitor::countdownLoop(QPointer<SystemMonitor> self, Clock* clock,
                                           CancellationToken token)
{
    for (;;) {
        const bool fired = co_await clock->sleep(kCountdownInterval, token);
        if (!fired || !self) {
            co_return;
        }
        self->updateCountdown();
    }
}

// Turns the target time into whole seconds, rounded down: 4999 ms left show as 4, and 999 ms or a
// time already past show as 0. The upper bound is applied before the cast, so a far target cannot
// overflow an int. Publishing only on a change spares observers a signal when the number stays the
// same.
void SystemMonitor::updateCountdown()
{
    int seconds = 0;
    if (m_nextReportTime) {
        const qint64 left = m_setup.clock->wallNow().msecsTo(*m_nextReportTime);
        seconds = left < 1000 ? 0 : static_cast<int>(std::min<qint64>(left / 1000, INT_MAX));
    }
    if (seconds != m_secondsUntilNextReport) {
        m_secondsUntilNextReport = seconds;
        publish();
    }
}

// Enrolment polling.

void SystemMonitor::startEnrollmentChecks()
{
    beginEnrollmentChecks(QPointer<SystemMonitor>(this));
}

// Starts the polling if the stored state warrants it. It has to wait for two answers before it can
// decide, so it may be entered again meanwhile.
QCoro::Task<> SystemMonitor::beginEnrollmentChecks(QPointer<SystemMonitor> self)
{
    // The timer is not active until the waits below are over; m_enrollmentStarting covers that
    // stretch. Without it, two notices in quick succession would both pass and both start the
    // polling.
    if (!self || self->m_enrollmentTimer.isActive() || self->m_enrollmentStarting) {
        co_return;
    }
    const std::shared_ptr<OlvaneAuthService> auth = self->m_setup.olvaneAuth;
    if (!auth) {
        co_return;
    }
    self->m_enrollmentStarting = true;
    const OlvaneAuthService::EnrollmentStatus status = co_await auth->storedEnrollmentStatus();
    const bool hasCredential = co_await auth->hasDeviceCredential();
    if (!self) {
        co_return;
    }
    // Cleared before the decision, so that a "no" now does not block a start after a later notice.
    self->m_enrollmentStarting = false;
    if (self->m_enrollmentTimer.isActive() || !pollingWarranted(status, hasCredential)) {
        co_return;
    }
    say(u"\u23F3 Device enrollment is "_s + OlvaneAuthService::toString(status) +
        u" - will check every 30 seconds"_s);
    Clock* clock = self->m_setup.clock;
    self->m_enrollmentTimer.start(
        [self, clock](CancellationToken token) { return enrollmentLoop(self, clock, token); });
}

// Checks first and sleeps afterwards, so the first check is made as soon as polling starts.
// Cancelling the timer ends the loop at its sleep.
QCoro::Task<> SystemMonitor::enrollmentLoop(QPointer<SystemMonitor> self, Clock* clock,
                                            CancellationToken token)
{
    for (;;) {
        if (!self) {
            co_return;
        }
        // Not awaited: a slow check is joined by the next tick, not queued behind it.
        self->checkEnrollment();
        const bool fired = co_await clock->sleep(kEnrollmentInterval, token);
        if (!fired) {
            co_return;
        }
    }
}

QCoro::Task<> SystemMonitor::checkEnrollment()
{
    // Callers share one running check: the first starts it and the others wait for the same
    // result.
    QPointer<SystemMonitor> self(this);
    if (!m_enrollmentCheck) {
        ++m_enrollmentCheckNumber;
        m_enrollmentCheck = SharedTask<bool>::start(
            [self](CancellationToken) { return enrollmentCheckBody(self); });
    }
    // Both are copied before the wait, because another caller may clear or replace the members
    // while this one is suspended.
    const quint64 number = m_enrollmentCheckNumber;
    const SharedTask<bool> check = *m_enrollmentCheck;
    (void)co_await check.value();
    // Only the check that was waited for may be cleared. Say two callers wait for check 4: the
    // first clears it and check 5 is started; the second then sees 5 instead of 4 and leaves the
    // new check alone.
    if (self && m_enrollmentCheck && m_enrollmentCheckNumber == number) {
        m_enrollmentCheck.reset();
    }
}

// SharedTask needs a value to hand out; checkEnrollment discards it, so true says only that the
// check ended, not that the device is enrolled.
QCoro::Task<bool> SystemMonitor::enrollmentCheckBody(QPointer<SystemMonitor> self)
{
    co_await performEnrollmentCheck(self);
    co_return true;
}

// Asks the platform for the enrolment state, acts on the answer, and posts a notice if the stored
// state or the presence of the credential changed on the way. Each wait is followed by a test of
// self before a member is used again.
QCoro::Task<> SystemMonitor::performEnrollmentCheck(QPointer<SystemMonitor> self)
{
    if (!self || !self->m_setup.olvaneAuth) {
        co_return;
    }
    using Status = OlvaneAuthService::EnrollmentStatus;
    const std::shared_ptr<OlvaneAuthService> auth = self->m_setup.olvaneAuth;
    const Status before = co_await auth->storedEnrollmentStatus();
    const bool hadCredential = co_await auth->hasDeviceCredential();
    // Read again after the credential question, and the decision below rests on this newer value.
    // The earlier one is kept for the comparison at the end, so a change during these waits is
    // noticed too.
    const Status stored = co_await auth->storedEnrollmentStatus();
    if (!self) {
        co_return;
    }
    const std::shared_ptr<AccessTokenSource> tokens = self->m_tokens;
    // Nothing is left to wait for, so the polling stops without a request to the platform. The end
    // of the method still runs.
    if (!pollingWarranted(stored, hadCredential)) {
        self->m_enrollmentTimer.cancel();
    } else if (!tokens) {
        say(u"\u2139\uFE0F Enrollment check skipped \u2014 no signed-in user yet"_s);
    } else {
        say(u"\U0001F504 Checking enrollment status..."_s);
        const PlatformResult<QString> access = co_await tokens->accessToken(CancellationToken());
        if (!self) {
            co_return;
        }
        if (!access) {
            say(u"\u26A0\uFE0F Enrollment status check failed: "_s + access.failure().userText());
        } else {
            const AuthResult<Status> synced =
                co_await auth->syncEnrollment(*access, std::nullopt, false, CancellationToken());
            // Approval and credential are separate facts: the sync can say approved while no
            // credential is stored. Only the two together stop the polling.
            const bool credential = co_await auth->hasDeviceCredential();
            if (!self) {
                co_return;
            }
            if (!synced) {
                say(u"\u26A0\uFE0F Enrollment status check failed: "_s +
                    synced.failure().description());
            } else if (*synced == Status::approved && credential) {
                say(u"\U0001F389 Enrollment approved and credential stored. Stopping enrollment checks."_s);
                self->m_enrollmentTimer.cancel();
                // Only when reporting was off, as after a declined enrolment; otherwise its timers
                // were started by start() and need no second start.
                if (!self->m_isReportingEnabled) {
                    self->m_isReportingEnabled = true;
                    self->m_reportStatus = ReportStatus::sending;
                    self->publish();
                    self->startMonitoring();
                }
            } else if (*synced == Status::approved) {
                // The timer is left running, so the next tick tries again.
                say(u"\u23F3 Approved, but the credential did not issue \u2014 will retry"_s);
            } else if (*synced == Status::rejected) {
                // Ends both the polling and the periodic reports, and leaves a message that
                // performReport does not overwrite while reporting stays disabled.
                say(u"\U0001F6AB Enrolment was declined \u2014 stopping enrollment checks."_s);
                self->m_enrollmentTimer.cancel();
                self->m_isReportingEnabled = false;
                self->m_reportTimer.cancel();
                self->m_reportStatus = ReportStatus::inactive;
                self->m_reportErrorMessage =
                    u"Enrolment was declined. Ask an administrator, then re-enrol."_s;
                self->publish();
            }
        }
    }
    // Reached after a skipped or failed sync as well, since the stored state may have changed by
    // another route during the waits.
    const Status after = co_await auth->storedEnrollmentStatus();
    const bool hasCredential = co_await auth->hasDeviceCredential();
    if (!self) {
        co_return;
    }
    // A check that found nothing new stays quiet. This monitor hears its own notice, and
    // beginEnrollmentChecks then decides again whether polling is needed.
    if (after != before || hasCredential != hadCredential) {
        self->notice().post();
    }
}

// Metrics.

QCoro::Task<> SystemMonitor::updateMetrics()
{
    // One pass at a time: a tick that comes while a pass still waits returns here. The flag needs
    // no lock, because it is read and written on this thread only and the worker gets just the
    // readers.
    if (m_metricsRunning) {
        co_return;
    }
    m_metricsRunning = true;
    QPointer<SystemMonitor> self(this);
    const std::shared_ptr<StateReaders> readers = m_setup.readers;
    // Kernel files and counters that never block, read here: a hop to the pool and back would
    // wake two more threads on every tick.
    MetricsReading reading;
    reading.cpuTicks = readers->readCPUTicks();
    reading.memory = readers->readMemory();
    reading.volume = readers->readStartupVolume();
    reading.uptimeDays = readers->readUptimeDays();
    reading.lanIPAddress = readers->readLANIPAddress();
    reading.primaryInterface = readers->readPrimaryInterface();
    // Without a named primary interface there is nothing to count, and the empty counters reset
    // the speeds.
    if (reading.primaryInterface && !reading.primaryInterface->isEmpty()) {
        reading.counters = readers->readInterfaceByteCounters(*reading.primaryInterface);
    }
    // The Wi-Fi reading waits on NetworkManager, so it alone runs off this thread, and only
    // where there is a Wi-Fi interface to ask about.
    if (readers->hasWiFiInterface()) {
        // Named first: g++ 12 loses a capture of a lambda written inside the co_await.
        const auto readWiFi = [readers] { return readers->readWiFi(); };
        reading.wifi = co_await runBlocking(readWiFi);
        if (!self) {
            co_return;
        }
    }
    // Applied and published before the slower facts are asked for, so a slow firewall or
    // encryption tool does not hold back CPU, memory and network figures.
    applyMetrics(reading);
    // The tool-backed facts are kept for a minute by the readers, so most passes wait for
    // nothing: asked here, a kept fact answers at once and no other thread wakes for it. The
    // readers run their tools off this thread themselves.
    const SlowFacts facts = co_await readSlowFacts(readers);
    if (!self) {
        co_return;
    }
    // Overwritten on every pass, so an answer borrowed from the agent does not outlive the pass
    // that borrowed it.
    m_firewallEnabled = facts.firewall;
    // A person cannot read ufw or nft; the agent reads them as root for its check-in.
    if (!m_firewallEnabled && m_setup.agent && m_setup.agent->mode().status) {
        m_firewallEnabled = m_setup.agent->mode().status->reporting.firewallEnabled;
    }
    m_fileVaultEnabled = facts.encrypted;
    // Cleared only at the end, after the last wait, so the next pass cannot overlap this one.
    m_metricsRunning = false;
    publish();
}

// Missing readings are treated in two ways: memory and disk keep their last values, while CPU
// load, the local address and the Wi-Fi name become absent. Raw byte counts are kept beside the
// texts because checkInBody needs the numbers.
void SystemMonitor::applyMetrics(const MetricsReading& reading)
{
    m_cpuUsage = updateCPUUsage(reading.cpuTicks);
    if (reading.memory) {
        m_memoryTotalBytes = reading.memory->total;
        m_memoryUsedBytes = reading.memory->used;
        m_memoryTotal = gigabytesText(reading.memory->total);
        m_memoryUsed = gigabytesText(reading.memory->used);
        m_memoryAvailable =
            gigabytesText(std::max(0.0, reading.memory->total - reading.memory->used));
    }
    if (!reading.volume) {
        say(u"Error getting disk info: the volume of / could not be read"_s);
    } else {
        // Used as df counts it; available is what the person can still write.
        const double total = static_cast<double>(reading.volume->totalBytes);
        const double used = static_cast<double>(reading.volume->usedBytes());
        const double available = static_cast<double>(reading.volume->availableBytes);
        m_diskTotalBytes = total;
        m_diskUsedBytes = used;
        m_diskAvailableBytes = available;
        m_diskTotal = gigabytesText(total);
        m_diskUsed = gigabytesText(used);
        m_diskAvailable = gigabytesText(available);
    }
    m_uptimeDays = reading.uptimeDays;
    m_uptimeFormatted = formatUptime(reading.uptimeDays);
    m_lanIPAddress = reading.lanIPAddress;
    // Set whenever a name was read, even if another interface is the primary one; updateWiFiInfo
    // below decides only which connection type is shown.
    m_wifiSSID = reading.wifi ? reading.wifi->ssid : std::nullopt;
    updateWiFiInfo(reading.primaryInterface, reading.wifi);
    updateNetworkThroughput(reading.counters);
    publish();
}

// Tick counts only grow, so the load comes from the difference between two readings. The first
// reading therefore gives no value. A failed one clears the stored ticks, so the next result does
// not stretch over the gap and the load returns one pass later.
std::optional<double> SystemMonitor::updateCPUUsage(const std::optional<QList<CPUTicks>>& reading)
{
    if (!reading) {
        m_cpuPrevious.reset();
        return std::nullopt;
    }
    if (!m_cpuPrevious) {
        m_cpuPrevious = reading;
        return std::nullopt;
    }
    const std::optional<double> busy = CPUSampler::busyPercent(*m_cpuPrevious, *reading);
    m_cpuPrevious = reading;
    return busy;
}

// Shows Wi-Fi only when it carries the primary connection or no primary is known. With wlan0 on a
// network and eth0 as the primary, the type is Ethernet; with wlan0 as the primary, or with none,
// it is Wi-Fi.
void SystemMonitor::updateWiFiInfo(const std::optional<QString>& primary,
                                   const std::optional<WiFiReading>& wifi)
{
    if (wifi && wifi->ssid) {
        // A Wi-Fi reading without an interface name cannot be matched, so it yields to any primary
        // that is known.
        const bool otherPrimary =
            primary && (wifi->interfaceName.isEmpty() || wifi->interfaceName != *primary);
        if (!otherPrimary) {
            m_connectionType = u"Wi-Fi"_s;
            m_wifiSSID = wifi->ssid;
            // 0 is the reading's "unknown".
            m_wifiRSSI = wifi->rssi != 0 ? std::optional<int>(wifi->rssi) : std::nullopt;
            m_wifiTransmitRateMbps = wifi->transmitRateMbps && *wifi->transmitRateMbps > 0
                                         ? wifi->transmitRateMbps
                                         : std::nullopt;
            return;
        }
    }
    // Any other named primary interface counts as Ethernet. Signal and rate are cleared, so
    // figures of an earlier Wi-Fi connection do not linger.
    m_connectionType = primary && !primary->isEmpty() ? u"Ethernet"_s : u"Not Connected"_s;
    m_wifiRSSI.reset();
    m_wifiTransmitRateMbps.reset();
}

// Speed is the growth of the byte counters divided by the seconds between two samples: 3,000,000
// more bytes received over 2 seconds give 1,500,000 bytes per second. The first sample only sets
// the starting point.
void SystemMonitor::updateNetworkThroughput(const std::optional<InterfaceByteCounters>& counters)
{
    if (!counters) {
        m_downloadSpeedBytesPerSec = 0;
        m_uploadSpeedBytesPerSec = 0;
        m_lastNetworkSample.reset();
        return;
    }
    const Duration now = m_setup.clock->continuousNow();
    if (m_lastNetworkSample) {
        const double elapsed =
            std::chrono::duration<double>(now - m_lastNetworkSample->timestamp).count();
        // Counters can fall, for instance when the primary interface changes, and a difference
        // would then be meaningless. The last speeds stand for that pass, as they do when no time
        // has passed, which would divide by zero.
        if (elapsed > 0 && counters->received >= m_lastNetworkSample->bytesIn &&
            counters->sent >= m_lastNetworkSample->bytesOut) {
            m_downloadSpeedBytesPerSec =
                static_cast<double>(counters->received - m_lastNetworkSample->bytesIn) / elapsed;
            m_uploadSpeedBytesPerSec =
                static_cast<double>(counters->sent - m_lastNetworkSample->bytesOut) / elapsed;
        }
    }
    // Stored even when no speed was worked out, so the next pass measures from the new counters.
    m_lastNetworkSample = NetworkSample{counters->received, counters->sent, now};
}

// Speed test.

void SystemMonitor::runSpeedTest()
{
    // One test at a time. The error of the last run is cleared at once, while its figures stay
    // until a new result replaces them.
    if (m_isRunningSpeedTest) {
        return;
    }
    m_isRunningSpeedTest = true;
    m_speedTestError.reset();
    publish();
    speedTest(QPointer<SystemMonitor>(this));
}

QCoro::Task<> SystemMonitor::speedTest(QPointer<SystemMonitor> self)
{
    // Used without a test because runSpeedTest passes a live monitor and the code runs straight on
    // to the first wait. After that wait the monitor must be tested.
    const QString tool = self->m_setup.tools.networkQuality;
    const std::variant<SpeedTestResult, QString> outcome =
        co_await executeNetworkQuality(tool, self->m_setup.clock, kSpeedTestLimit);
    if (!self) {
        co_return;
    }
    // A failure changes only the message and the running flag; the figures and time of the last
    // good test remain.
    if (const QString* error = std::get_if<QString>(&outcome)) {
        self->m_speedTestError = *error;
        self->m_isRunningSpeedTest = false;
        self->publish();
        co_return;
    }
    const SpeedTestResult result = std::get<SpeedTestResult>(outcome);
    self->m_speedTestDownloadMbps = result.downloadMbps;
    self->m_speedTestUploadMbps = result.uploadMbps;
    self->m_speedTestLatencyMs = result.latencyMs;
    self->m_speedTestLastRun = self->m_setup.clock->wallNow();
    // Released before the result is sent, so a slow platform does not hold up another test.
    self->m_isRunningSpeedTest = false;
    self->publish();
    const std::shared_ptr<OlvaneAuthService> auth = self->m_setup.olvaneAuth;
    if (!auth) {
        co_return;
    }
    // Sending comes second to showing: a failure here is only logged, and the result stays on
    // display.
    const AuthResult<AuthDone> sent = co_await auth->submitSpeedTest(
        result.downloadMbps, result.uploadMbps, result.latencyMs, CancellationToken());
    if (!sent) {
        say(u"\u26A0\uFE0F Failed to report speed test result to olvane-platform: "_s +
            sent.failure().description());
    }
}

QCoro::Task<std::variant<SystemMonitor::SpeedTestResult, QString>>
SystemMonitor::executeNetworkQuality(QString tool, Clock* clock, Duration limit)
{
    // The limit runs on the monitor's clock; the runner's own limit is only a backstop.
    CancellationSource stop;
    // Tells cancelAfter that the tool has ended, while stop tells the tool that its time is up.
    CancellationSource ended;
    // Not awaited: the time limit has to run beside the tool started below.
    cancelAfter(clock, limit, stop, ended.token());
    const QStringList arguments(u"-c"_s);
    const std::optional<ProcessRunner::Result> run = co_await ProcessRunner::run(
        tool, arguments, limit + std::chrono::seconds(30), stop.token());
    // Wakes the sleeping cancelAfter. Without this it would wait out the rest of the limit after
    // every test that ended early.
    ended.cancel();
    std::variant<SpeedTestResult, QString> outcome = speedTestOutcome(run, tool, limit);
    co_return outcome;
}

QCoro::Task<> SystemMonitor::cancelAfter(Clock* clock, Duration limit, CancellationSource stop,
                                         CancellationToken ended)
{
    // The sleep gives true only when the whole limit passed. Cut short by ended it gives false,
    // and the finished run is not cancelled.
    const bool passed = co_await clock->sleep(limit, ended);
    if (passed) {
        stop.cancel();
    }
}

// Needs both throughputs as numbers, since a result with one of them would be half a test. The
// latency is optional and keeps its default when it is absent or not a number.
std::optional<SystemMonitor::SpeedTestResult>
SystemMonitor::parseNetworkQuality(const QByteArray& output)
{
    // With exceptions off, malformed text gives a discarded value, which is not an object. The one
    // test below thus covers broken output, empty output and valid JSON of another shape.
    const nlohmann::json json =
        nlohmann::json::parse(output.constData(), output.constData() + output.size(), nullptr,
                              /*allow_exceptions=*/false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto download = json.find("dl_throughput");
    const auto upload = json.find("ul_throughput");
    if (download == json.end() || upload == json.end() || !download->is_number() ||
        !upload->is_number()) {
        return std::nullopt;
    }
    SpeedTestResult result;
    // A dl_throughput of 250000000 becomes 250.
    result.downloadMbps = download->get<double>() / 1000000.0;
    result.uploadMbps = upload->get<double>() / 1000000.0;
    const auto rtt = json.find("base_rtt");
    if (rtt != json.end() && rtt->is_number()) {
        result.latencyMs = rtt->get<double>();
    }
    return result;
}

// The report cycle.

bool SystemMonitor::speedTestAvailable() const
{
    // Looks only for the file, as launchFailure does. A file that exists but cannot be started
    // still counts as available, and the failure shows when the test is run.
    return QFileInfo::exists(m_setup.tools.networkQuality);
}

// Readings that are absent are left out rather than sent as zero or false, so an unknown firewall
// state is not reported as off. Sizes are sent unrounded, unlike the texts shown to the person:
// 8589934592 bytes go out as 8.0.
nlohmann::ordered_json SystemMonitor::checkInBody() const
{
    nlohmann::ordered_json body;
    body["hostname"] = m_setup.hostName().toStdString();
    body["macos_version"] = m_osVersion.toStdString();
    body["macos_version_extra"] = macOSVersionExtra().toStdString();
    body["macos_username"] = m_username.toStdString();
    if (m_firewallEnabled) {
        body["firewall_enabled"] = *m_firewallEnabled;
    }
    body["filevault_enabled"] = m_fileVaultEnabled;
    body["cpu_cores"] = m_cpuCores;
    body["memory_used_gb"] = m_memoryUsedBytes / kGibibyte;
    body["memory_total_gb"] = m_memoryTotalBytes / kGibibyte;
    body["disk_used_gb"] = m_diskUsedBytes / kGibibyte;
    body["disk_total_gb"] = m_diskTotalBytes / kGibibyte;
    if (m_cpuUsage) {
        body["cpu_percent"] = *m_cpuUsage;
    }
    if (m_lanIPAddress) {
        body["local_ip"] = m_lanIPAddress->toStdString();
    }
    if (m_wanIPAddress) {
        body["public_ip"] = m_wanIPAddress->toStdString();
    }
    return body;
}

// Picks the route of a report. With the agent running, the agent does the checking in and this
// side only reads its record; otherwise the app sends the data itself. That keeps the two from
// reporting side by side.
void SystemMonitor::performReport()
{
    openingBanner();
    say(u"\U0001F4E1 Starting a device report to the Olvane platform"_s);
    say(kBanner);
    if (!m_setup.olvaneAuth) {
        say(u"\u274C The platform's enrolment service is not available"_s);
        say(u"   This means OlvaneAuthService failed to initialize"_s);
        say(u"   Check the app's output for initialization errors"_s);
        closingBanner();
        m_reportStatus = ReportStatus::inactive;
        m_reportErrorMessage = u"Service not configured"_s;
        publish();
        return;
    }
    say(u"\u2705 Auth service available"_s);
    // Only the status is set; the message stays as it was, so the reason for a declined enrolment
    // remains readable.
    if (!m_isReportingEnabled) {
        say(u"\u26A0\uFE0F Reporting is disabled"_s);
        say(u"   isReportingEnabled = false"_s);
        closingBanner();
        m_reportStatus = ReportStatus::inactive;
        publish();
        return;
    }
    say(u"\u2705 Reporting is enabled"_s);
    if (m_setup.agent && m_setup.agent->mode().isRunning()) {
        syncReportingFromAgent();
    } else {
        directCheckIn(QPointer<SystemMonitor>(this));
    }
}

QCoro::Task<> SystemMonitor::directCheckIn(QPointer<SystemMonitor> self)
{
    // Safe to use before any wait, since performReport passes a live monitor. The service is held
    // by a shared pointer of its own, because the waits may outlast the monitor.
    const std::shared_ptr<OlvaneAuthService> auth = self->m_setup.olvaneAuth;
    self->m_reportStatus = ReportStatus::sending;
    self->m_reportErrorMessage.reset();
    self->publish();
    say(QString());
    say(u"\U0001F50D PREPARING DATA:"_s);
    const AuthResult<std::optional<QString>> token =
        co_await auth->readKeychain(auth->olvaneDeviceTokenKey);
    if (!self) {
        co_return;
    }
    // A failed read and a missing credential end the same way: without a credential in hand
    // nothing is sent.
    if (!token || !*token) {
        say(u"\u274C No device credential yet"_s);
        say(u"   Device is enrolled but not yet approved, or the credential"_s);
        say(u"   has not been fetched. Approve this computer in the Olvane"_s);
        say(u"   dashboard, then use \"Check Now\" to fetch the credential."_s);
        closingBanner();
        // The last field is false because no credential was refused, so reportFailure only records
        // the failure and starts no re-sync.
        Failure missing{u"Device not approved yet \u2014 check enrollment status"_s,
                        u"SystemMonitor"_s, 1, std::nullopt, false};
        co_await reportFailure(self, std::move(missing));
        co_return;
    }
    const QString hostName = self->m_setup.hostName();
    say(u"   Serial Number: "_s + self->serialNumber());
    say(u"   Model: "_s + self->m_modelIdentifier);
    say(u"   Hostname: "_s + hostName);
    // No wait lies between here and the sending, so the figures printed below come from the same
    // pass as those sent.
    const nlohmann::ordered_json body = self->checkInBody();
    if (self->m_lanIPAddress) {
        say(u"   LAN IP: "_s + *self->m_lanIPAddress);
    }
    if (self->m_wanIPAddress) {
        say(u"   WAN IP: "_s + *self->m_wanIPAddress);
    }
    say(QString());
    say(u"\U0001F4CA SYSTEM METRICS:"_s);
    const QString cpu =
        self->m_cpuUsage ? QString::asprintf("%.1f%%", *self->m_cpuUsage) : u"no reading"_s;
    say(u"   CPU: %1 (%2 cores)"_s.arg(cpu).arg(self->m_cpuCores));
    say(u"   Memory: "_s + self->m_memoryUsed + u" / "_s + self->m_memoryTotal);
    say(u"   Disk: "_s + self->m_diskUsed + u" / "_s + self->m_diskTotal);
    say(u"   Firewall: "_s + (!self->m_firewallEnabled   ? u"Not known"_s
                              : *self->m_firewallEnabled ? u"Enabled"_s
                                                         : u"Disabled"_s));
    say(u"   Disk encryption: "_s + (self->m_fileVaultEnabled ? u"Enabled"_s : u"Disabled"_s));
    say(u"   OS: "_s + self->m_osVersion);
    say(u"   Uptime: "_s + self->m_uptimeFormatted);
    say(QString());
    say(u"\U0001F4E4 Sending the data to the Olvane platform..."_s);
    const AuthResult<AuthDone> sent =
        co_await auth->report(u"check-in"_s, body, CancellationToken());
    if (!self) {
        co_return;
    }
    if (!sent) {
        const OlvaneAuthFailure& failure = sent.failure();
        // Status 401 means the platform refused the credential. The flag makes reportFailure
        // delete it and sync the enrolment; other failures leave it in place.
        const bool auth401 = failure.isAuth(401);
        QString domain;
        // The domain is used only as a label in the printed error. The cases cover each kind by
        // name, so there is no default to hide a new one.
        switch (failure.kind()) {
        case OlvaneAuthFailure::Kind::olvaneAuth:
            domain = QString::fromLatin1(OlvaneAuthFailure::domain);
            break;
        case OlvaneAuthFailure::Kind::network:
            domain = u"NSURLErrorDomain"_s;
            break;
        case OlvaneAuthFailure::Kind::encoding:
            domain = u"NSCocoaErrorDomain"_s;
            break;
        case OlvaneAuthFailure::Kind::cancelled:
            domain = u"Swift.CancellationError"_s;
            break;
        }
        // Made first: g++ 12 miscompiles a braced list inside a co_await.
        Failure reported{failure.description(), domain, failure.code(), std::nullopt, auth401};
        co_await reportFailure(self, std::move(reported));
        co_return;
    }
    Clock* clock = self->m_setup.clock;
    const QDateTime now = clock->wallNow();
    say(QString());
    say(u"\u2705 DATA SENT SUCCESSFULLY!"_s);
    say(u"   Serial: "_s + self->serialNumber());
    say(u"   Timestamp: "_s + now.toUTC().toString(Qt::ISODate));
    // Moves the shown target to five minutes after this success; reportLoop keeps its own
    // interval.
    const QDateTime next = now.addSecs(300);
    self->m_reportStatus = ReportStatus::active;
    self->m_lastReportTime = now;
    self->m_nextReportTime = next;
    self->m_reportErrorMessage.reset();
    self->publish();
    say(QString());
    say(u"\U0001F389 REPORT CYCLE COMPLETE"_s);
    say(u"   Status: Active"_s);
    say(u"   Next report: "_s +
        QLocale::system().toString(next.toLocalTime().time(), QLocale::LongFormat));
    closingBanner();
}

// Prints the failure, tries to replace a refused credential, and then records the outcome on the
// monitor. The failure is taken by value, so its texts stay valid across the waits.
QCoro::Task<> SystemMonitor::reportFailure(QPointer<SystemMonitor> self, Failure failure)
{
    say(QString());
    say(u"\U0001F4A5 ERROR DURING REPORTING:"_s);
    say(u"   Error: "_s + failure.domain + u" "_s + QString::number(failure.code) + u": "_s +
        failure.description);
    say(u"   Localized: "_s + failure.description);
    say(u"   Domain: "_s + failure.domain);
    say(u"   Code: "_s + QString::number(failure.code));
    if (failure.underlying) {
        say(u"   Underlying: "_s + *failure.underlying);
    }
    closingBanner();
    // Tested only after the printing, which needs nothing from the monitor.
    if (!self) {
        co_return;
    }
    const std::shared_ptr<OlvaneAuthService> auth = self->m_setup.olvaneAuth;
    const std::shared_ptr<AccessTokenSource> tokens = self->m_tokens;
    // Replacing the credential takes both the service and a signed-in user's token. Without
    // either, the failure is just recorded and the refused credential stays stored.
    if (failure.credentialRejected && auth && tokens) {
        say(u"\U0001F50C Device credential rejected \u2014 clearing it and re-syncing enrollment"_s);
        // The result is ignored on purpose: the sync below is worth trying whether or not the
        // deletion worked.
        const AuthResult<AuthDone> deleted =
            co_await auth->deleteKeychain(auth->olvaneDeviceTokenKey);
        (void)deleted;
        const PlatformResult<QString> access = co_await tokens->accessToken(CancellationToken());
        if (!access) {
            say(u"   \u26A0\uFE0F Re-sync after credential rejection failed: "_s +
                access.failure().userText());
        } else {
            const AuthResult<OlvaneAuthService::EnrollmentStatus> synced =
                co_await auth->syncEnrollment(*access, std::nullopt, false, CancellationToken());
            if (synced) {
                say(u"   Re-sync result: "_s + OlvaneAuthService::toString(*synced));
                // The monitor may have gone during the sync. The notice also reaches
                // beginEnrollmentChecks, which resumes the polling if the new state is pending or
                // approved without a credential.
                if (self) {
                    self->notice().post();
                }
            } else {
                say(u"   \u26A0\uFE0F Re-sync after credential rejection failed: "_s +
                    synced.failure().description());
            }
        }
        if (!self) {
            co_return;
        }
    }
    // Every failure of a direct report ends here, a missing credential included. The new target
    // time feeds only the countdown; the retry itself comes from reportLoop.
    self->m_reportStatus = ReportStatus::retired;
    self->m_nextReportTime = self->m_setup.clock->wallNow().addSecs(300);
    self->m_reportErrorMessage = failure.description;
    self->publish();
}

QCoro::Task<> SystemMonitor::syncReportingFromAgent()
{
    QPointer<SystemMonitor> self(this);
    AgentManager* agent = m_setup.agent;
    if (!agent) {
        co_return;
    }
    const std::optional<AgentStatus> status = co_await agent->refreshNow();
    // An agent that gives no status leaves the shown state untouched instead of clearing it.
    if (!self || !status) {
        co_return;
    }
    // A copy, because a re-sync below may replace it with a newer record before it is shown.
    AgentReportingStatus record = status->reporting;
    const std::shared_ptr<OlvaneAuthService> auth = m_setup.olvaneAuth;
    const std::shared_ptr<AccessTokenSource> tokens = m_tokens;
    if (record.needsReenrollment && auth && tokens) {
        say(u"\U0001F50C The agent's device credential was rejected \u2014 re-syncing enrollment"_s);
        const PlatformResult<QString> access = co_await tokens->accessToken(CancellationToken());
        std::optional<QString> failure;
        if (!access) {
            failure = access.failure().userText();
        } else {
            const AuthResult<OlvaneAuthService::EnrollmentStatus> synced =
                co_await auth->syncEnrollment(*access, std::nullopt, false, CancellationToken());
            if (!synced) {
                failure = synced.failure().description();
            }
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            say(u"   \u26A0\uFE0F Re-sync failed: "_s + *failure);
        } else {
            notice().post();
            // Read again after the sync, so that mirror shows the agent's state from after it. If
            // this read gives nothing, the first record is used.
            const std::optional<AgentStatus> again = co_await agent->refreshNow();
            if (!self) {
                co_return;
            }
            if (again) {
                record = again->reporting;
            }
        }
    }
    mirror(record);
    // Either the check-in has been made or, with an error or no credential, none is to be
    // expected; the time of asking has then served its purpose. Otherwise one follower is started,
    // and the flag keeps repeated syncs from adding more.
    if (!awaitsCheckIn(record)) {
        m_checkInAskedAt.reset();
    } else if (!m_followingCheckIn) {
        followCheckIn(self, m_setup.clock, m_lifetime.token());
    }
}

// True while a check-in is still to come. If one was asked for at 10:05:00, a last check-in at
// 10:03:00 is older and the wait goes on, while one at 10:05:02 answers it. An equal time counts
// as answered. Without a credential, or after an error, nothing is awaited; with a credential and
// no check-in yet, the first one is.
bool SystemMonitor::awaitsCheckIn(const AgentReportingStatus& record) const
{
    if (!record.hasCredential || record.lastError) {
        return false;
    }
    if (!record.lastCheckIn) {
        return true;
    }
    return m_checkInAskedAt && *record.lastCheckIn < *m_checkInAskedAt;
}

QCoro::Task<> SystemMonitor::followCheckIn(QPointer<SystemMonitor> self, Clock* clock,
                                           CancellationToken token)
{
    // The agent checks in a moment after it is asked or handed its credential; the periodic
    // read would show "Checking in..." for minutes after it did.
    static constexpr std::array<Duration, 3> kWaits{
        std::chrono::seconds(2), std::chrono::seconds(10), std::chrono::seconds(60)};
    // The waits follow one another, so the record is read about 2, 12 and 72 seconds after the
    // start. The flag is set before the first wait, so a sync during it starts no second follower.
    self->m_followingCheckIn = true;
    std::optional<AgentReportingStatus> last;
    for (const Duration wait : kWaits) {
        const bool waited = co_await clock->sleep(wait, token);
        if (!self || !waited) {
            co_return;
        }
        AgentManager* agent = self->m_setup.agent;
        if (!agent) {
            break;
        }
        // Named first: g++ 12 destroys a co_await's result twice inside a conditional.
        const std::optional<AgentStatus> status = co_await agent->refreshNow();
        if (!self) {
            co_return;
        }
        // A read without an answer uses up its turn, and the next wait follows as usual.
        if (status) {
            last = status->reporting;
            self->mirror(status->reporting);
            if (!self->awaitsCheckIn(status->reporting)) {
                self->m_checkInAskedAt.reset();
                // Emptied so that the code after the loop leaves the settled state alone.
                last.reset();
                break;
            }
        }
    }
    // An asked check-in the agent never made stops showing as under way; the agent's own
    // record tells again from here.
    if (last && self->m_checkInAskedAt) {
        // Cleared before mirror is called, because mirror asks awaitsCheckIn, which would
        // otherwise still find the check-in outstanding and show it as sending.
        self->m_checkInAskedAt.reset();
        self->mirror(*last);
    }
    self->m_followingCheckIn = false;
}

// Copies the agent's record into the shown state. An error takes precedence over the time of the
// last check-in, and without a credential the device shows as inactive whatever else the record
// holds.
void SystemMonitor::mirror(const AgentReportingStatus& record)
{
    if (record.lastCheckIn) {
        m_lastReportTime = record.lastCheckIn;
        // An estimate for the countdown, counted from the agent's last check-in. It can already
        // lie in the past, which updateCountdown shows as 0.
        m_nextReportTime = record.lastCheckIn->addSecs(300);
    }
    if (record.hasCredential) {
        if (record.lastError) {
            m_reportStatus = ReportStatus::retired;
            m_reportErrorMessage = record.lastError;
        } else {
            // A check-in asked for shows as under way until the agent reports it.
            m_reportStatus = record.lastCheckIn && !awaitsCheckIn(record) ? ReportStatus::active
                                                                          : ReportStatus::sending;
            m_reportErrorMessage.reset();
        }
    } else {
        m_reportStatus = ReportStatus::inactive;
        m_reportErrorMessage = record.needsReenrollment ? u"Re-enrolling this computer\u2026"_s
                                                        : u"Device not approved yet"_s;
    }
    publish();
}

void SystemMonitor::reportNow()
{
    say(u"\U0001F504 Manual report triggered by user"_s);
    if (m_setup.agent && m_setup.agent->mode().isRunning()) {
        m_setup.agent->checkInNow();
        // awaitsCheckIn compares the agent's last check-in with this time to tell the new one from
        // those made before the request.
        m_checkInAskedAt = m_setup.clock->wallNow();
        // Without a credential the agent has nothing to check in with.
        if (m_reportStatus == ReportStatus::active || m_reportStatus == ReportStatus::retired) {
            m_reportStatus = ReportStatus::sending;
            m_reportErrorMessage.reset();
            publish();
        }
        // The final true selects the sync with the agent: this side sends nothing and reads after
        // a short delay what the agent has recorded.
        afterDelay(QPointer<SystemMonitor>(this), m_setup.clock, kAgentSyncDelay,
                   m_lifetime.token(), true);
        return;
    }
    // Both timers are stopped and started afresh, so the next automatic report comes a full
    // interval after this manual one and not shortly behind it.
    m_reportTimer.cancel();
    m_countdownTimer.cancel();
    performReport();
    // With reporting disabled both timers stay off.
    if (m_isReportingEnabled) {
        startReportTimer();
        // A provisional target, since performReport usually returns before the sending is done;
        // directCheckIn or reportFailure sets it anew when the outcome is known.
        m_nextReportTime = m_setup.clock->wallNow().addSecs(300);
        startCountdownTimer();
        publish();
        say(u"\u23F0 Report timers restarted - next update in 5 minutes"_s);
    }
}

} // namespace olvane
