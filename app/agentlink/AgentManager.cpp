// The app's agent client: connection, status and mode, and the agent operations.
#include "app/agentlink/AgentManager.h"

#include "app/diagnostics/engine/AppDefaults.h"
#include "app/platform/AppEventQueue.h"
#include "app/signin/StoredEnrollment.h"
#include "base/log/Console.h"
#include "os/MainBundle.h"
#include "shared/device/DeviceHelpers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace olvane {

using namespace Qt::StringLiterals;

namespace {

// Remembered across launches, so the app starts with the last known compliance state before the
// agent has answered.
const QString kComplianceActiveKey = u"olvane_compliance_active"_s;
// These three keys form one record for quitForUpdateIfNeeded: which version the app last quit for,
// when, and how many times for that version.
const QString kQuitVersionKey = u"olvane_quit_for_update_version"_s;
const QString kQuitAtKey = u"olvane_quit_for_update_at"_s;
const QString kQuitCountKey = u"olvane_quit_for_update_count"_s;

const QString kNotResponding = u"Background agent not responding"_s;
const QString kNotRunningSentence = u"The Olvane background agent isn't running."_s;
const QString kNotRespondingSentence = u"The Olvane background agent isn't responding."_s;
const QString kNotChecked = u"This computer couldn't be checked."_s;
const QString kCouldNotSearch = u"The agent couldn't search the logs."_s;
const QString kHelperNotResponding =
    u"Olvane's background helper isn't responding. Try again in a minute."_s;
const QString kCouldNotInstallLevel = u"Couldn't install Level. Try again, or ask your IT team."_s;
const QString kCouldNotUninstallLevel =
    u"Couldn't uninstall Level. Try again, or ask your IT team."_s;

// A value of another type, null included, becomes no text, while an empty string stays a present
// one.
std::optional<QString> optionalText(const QCborValue& value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QByteArray> optionalBytes(const QCborValue& value)
{
    return value.isByteArray() ? std::optional<QByteArray>(value.toByteArray()) : std::nullopt;
}

/// The bytes as JSON; a discarded value when they are not JSON.
nlohmann::json jsonOfBytes(const QByteArray& bytes)
{
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// Lets a token be compared with one handed over before while HandedCredential keeps just the hash.
QByteArray digest(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// A mode without a status counts as holding none, so losing the status of an agent that held a
// credential is also a change to modeDidChange.
bool holdsCredential(const AgentManager::Mode& mode)
{
    return mode.status && mode.status->reporting.hasCredential;
}

} // namespace

AgentManager::Setup AgentManager::Setup::live()
{
    Setup setup;
    setup.socketPath = agentSocketPath();
    setup.unitPath = agentUnitPath();
    // A development agent runs as the person (scripts/run): it is trusted only when it runs as
    // this very user, so the setting can never make the app trust another account.
    bool named = false;
    // An unset variable or one that isn't a number leaves `named` false, and the peer policy then
    // keeps its default.
    const uint developmentAgent = qEnvironmentVariable("OLVANE_AGENT_UID").toUInt(&named);
    if (named && developmentAgent == ::getuid()) {
        setup.peerPolicy = {developmentAgent, developmentAgent};
    }
    setup.defaults = AppDefaults::shared();
    setup.events = [] { return &AppEventQueue::shared(); };
    setup.bundlePath = MainBundle::path();
    setup.quit = [] { QCoreApplication::quit(); };
    setup.keychainDeviceID = [] { return StoredEnrollment::shared().deviceID(); };
    return setup;
}

// Fills in what the setup left out before anything reads it, then starts the refresh loop. The
// later code dereferences m_setup.defaults and calls isKnownLevelMessage without checking them, so
// both must be set here first.
AgentManager::AgentManager(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    if (!m_setup.defaults) {
        m_setup.defaults = Defaults::inMemory();
    }
    if (!m_setup.isKnownLevelMessage) {
        m_setup.isKnownLevelMessage = [](const QString& sentence) {
            return knownLevelMessages().contains(sentence);
        };
    }
    m_complianceActive = m_setup.defaults->boolValue(kComplianceActiveKey).value_or(false);
    if (m_setup.watchActivation) {
        // The cast gives null when the application has no GUI part; there is then no activation to
        // listen for and the periodic refresh does the work.
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(gui, &QGuiApplication::applicationStateChanged, this,
                             [this](Qt::ApplicationState state) {
                                 if (state == Qt::ApplicationActive) {
                                     refresh();
                                 }
                             });
        }
    }
    // The loop sleeps before its first read, so the separate refresh below gives the first status.
    // Dropping the returned task doesn't stop the loop; m_lifetime's token or the cleared pointer
    // does.
    periodicRefresh(QPointer(this), m_setup.clock, m_lifetime.token());
    refresh();
}

// Cancelling first ends the waits of the refresh loops. The connection is also a child of this
// object, but left to QObject's destructor it would go after this class's members.
AgentManager::~AgentManager()
{
    m_lifetime.cancel();
    delete m_connection.data();
}

AgentManager& AgentManager::shared()
{
    // Held by a pointer that is not deleted, so the manager lasts until the process ends and has
    // no place in the order of static destructors.
    static auto* manager = new AgentManager(Setup::live());
    return *manager;
}

void AgentManager::setDismissedUpdateVersion(std::optional<QString> version)
{
    m_dismissedUpdateVersion = std::move(version);
    Q_EMIT dismissedUpdateVersionChanged();
}

// Derived getters.

std::optional<AgentUpdateStatus> AgentManager::updateStatus() const
{
    return m_mode.status ? std::optional(m_mode.status->update) : std::nullopt;
}

// Dismissing hides one version, not updates in general: with 2.4 dismissed, a ready 2.4 gives
// nothing and a ready 2.5 is offered. A ready phase without a version gives nothing either.
std::optional<QString> AgentManager::readyUpdateVersion() const
{
    const std::optional<AgentUpdateStatus> update = updateStatus();
    if (!update || update->phase != AgentUpdateStatus::Phase::readyToInstall || !update->version ||
        update->version == m_dismissedUpdateVersion) {
        return std::nullopt;
    }
    return update->version;
}

bool AgentManager::canCheckForUpdates() const
{
    using Phase = AgentUpdateStatus::Phase;
    const std::optional<AgentUpdateStatus> update = updateStatus();
    return update && (update->phase == Phase::idle || update->phase == Phase::failed ||
                      update->phase == Phase::readyToInstall);
}

std::optional<AgentReportingStatus> AgentManager::reportingStatus() const
{
    return m_mode.status ? std::optional(m_mode.status->reporting) : std::nullopt;
}

std::optional<bool> AgentManager::levelAvailable() const
{
    return m_mode.status ? m_mode.status->reporting.levelAvailable : std::nullopt;
}

// The agent's own ID wins over the stored one. An empty ID counts as missing in both places, so a
// caller gets either a usable ID or nothing.
std::optional<QString> AgentManager::deviceID() const
{
    if (m_mode.status && m_mode.status->reporting.deviceID &&
        !m_mode.status->reporting.deviceID->isEmpty()) {
        return m_mode.status->reporting.deviceID;
    }
    if (m_setup.keychainDeviceID) {
        std::optional<QString> stored = m_setup.keychainDeviceID();
        if (stored && !stored->isEmpty()) {
            return stored;
        }
    }
    return std::nullopt;
}

bool AgentManager::isRunning() const
{
    return m_mode.isRunning();
}

// Connection.

bool AgentManager::isInstalled() const
{
    // The unit file shows that the agent is installed, not that it runs; refreshTask finds that
    // out by asking for the status.
    return QFileInfo::exists(m_setup.unitPath);
}

// Makes the connection on first use and again after one was dropped, so callers ask for it each
// time instead of keeping the pointer.
AgentLinkConnection* AgentManager::proxy()
{
    if (!m_connection) {
        auto* connection = new AgentLinkConnection(m_setup.socketPath, m_setup.peerPolicy, this);
        // The handler compares with this pointer, so a late signal from an older connection can't
        // clear the one that replaced it.
        QPointer<AgentLinkConnection> made(connection);
        QObject::connect(connection, &AgentLinkConnection::invalidated, this, [this, made] {
            // Dropped only; the mode stays, and the next call makes a new connection.
            if (m_connection == made) {
                m_connection.clear();
            }
            if (made) {
                made->deleteLater();
            }
        });
        m_connection = connection;
    }
    return m_connection.data();
}

void AgentManager::dropConnection()
{
    if (AgentLinkConnection* connection = m_connection.data()) {
        // Cleared before invalidate, so that the invalidated handler no longer finds this
        // connection as the current one and a call made meanwhile gets a new one.
        m_connection.clear();
        connection->invalidate();
        connection->deleteLater();
    }
}

// Sends one request and waits for its reply. An error and a cancellation both come out as nothing,
// and the error's text is dropped, so callers bring their own sentence. It uses no member after
// the wait, but callers that do must check that the manager still exists.
QCoro::Task<std::optional<AgentManager::Values>>
AgentManager::call(AgentOperation operation, Values arguments, CancellationToken cancel)
{
    // The connection answers once already; the shot makes that hold for whatever answers first,
    // the reply, the error or the caller's cancellation.
    OneShot<std::optional<Values>> answer;
    AgentLinkConnection* connection = proxy();
    // Cancelling ends the wait here; this method sends the agent nothing to stop an operation it
    // has already begun.
    CancellationHandler onCancel(cancel, [answer] { answer.resume(std::nullopt); });
    connection->send(
        operation, std::move(arguments), [answer](Values values) { answer.resume(values); },
        [answer](QString) { answer.resume(std::nullopt); });
    std::optional<Values> values = co_await answer;
    co_return values;
}

// Three outcomes share the return value: the fallback when no answer came, the agent's sentence
// when it sent one, and nothing when it answered without text, which callers take as success.
QCoro::Task<std::optional<QString>> AgentManager::sentenceCall(AgentOperation operation,
                                                               Values arguments, QString fallback,
                                                               CancellationToken cancel)
{
    std::optional<Values> values = co_await call(operation, std::move(arguments), cancel);
    if (!values) {
        co_return fallback;
    }
    co_return optionalText(values->at(0));
}

// The outer optional is empty when no answer came. An answer may still lack the data, the sentence
// or both, so callers check each part.
QCoro::Task<std::optional<AgentManager::DataReply>> AgentManager::dataCall(AgentOperation operation,
                                                                           Values arguments)
{
    std::optional<Values> values = co_await call(operation, std::move(arguments));
    if (!values) {
        co_return std::nullopt;
    }
    co_return DataReply{optionalBytes(values->at(0)), optionalText(values->at(1))};
}

QCoro::Task<bool> AgentManager::boolCall(AgentOperation operation)
{
    std::optional<Values> values = co_await call(operation, Values());
    // A missing answer, a value that isn't a boolean and a plain false all come out as false.
    co_return values && values->at(0).toBool();
}

// For requests whose caller doesn't wait. onReply runs on a reply alone; an error passes silently,
// so what must happen either way can't hang on it.
void AgentManager::post(AgentOperation operation, std::function<void()> onReply)
{
    proxy()->send(
        operation, {},
        [onReply = std::move(onReply)](Values) {
            if (onReply) {
                onReply();
            }
        },
        [](QString) {});
}

// Status and mode.

quint64 AgentManager::beginRead()
{
    // Taken before the request is sent, so the numbers follow the order of asking, not of
    // answering.
    return ++m_readsBegun;
}

bool AgentManager::applyRead(quint64 read, Mode mode)
{
    // Reads may overlap and answer out of order; an older answer must not undo a newer one.
    if (read < m_readApplied) {
        // With reads 7 and 8 under way and 8 answering first, m_readApplied is 8 and the late 7 is
        // dropped. The false also tells refreshTask to skip its follow-up.
        return false;
    }
    m_readApplied = read;
    setMode(std::move(mode));
    return true;
}

void AgentManager::refresh()
{
    refreshTask(QPointer(this));
}

// Takes a guarded pointer because the manager may be deleted while the agent is asked; after the
// wait `self` must be checked before anything else is touched.
QCoro::Task<> AgentManager::refreshTask(QPointer<AgentManager> self)
{
    const quint64 read = self->beginRead();
    if (!self->isInstalled()) {
        self->dropConnection();
        self->applyRead(read, Mode::notInstalled());
        co_return;
    }
    // Remembered because an overlapping read may replace the connection during the wait. A failure
    // then drops just the connection this read used and leaves a newer one alone.
    QPointer<AgentLinkConnection> via = self->proxy();
    std::optional<Values> values = co_await self->call(AgentOperation::getStatus, Values());
    if (!self) {
        co_return;
    }
    if (!values) {
        if (self->m_connection == via) {
            self->dropConnection();
        }
        self->applyRead(read, Mode::notResponding());
        co_return;
    }
    Result<AgentStatus> status = decodeAgentStatus(values->at(0).toByteArray());
    // The agent did answer, so the connection is kept even though the status can't be read.
    if (!status) {
        self->applyRead(read, Mode::notResponding());
        co_return;
    }
    if (!self->applyRead(read, Mode::running(*status))) {
        co_return;
    }
    // Comes last because the hand-off needs a running mode, which applyRead has just set, and
    // because a slow hand-off then holds up no status.
    co_await self->adoptDeviceCredential();
}

// The same read for callers that need the answer itself. Unlike refreshTask it neither drops a
// failed connection nor starts the hand-off. The status is returned even when applyRead turned it
// down as older than one already shown.
QCoro::Task<std::optional<AgentStatus>> AgentManager::refreshNow()
{
    QPointer<AgentManager> self(this);
    const quint64 read = beginRead();
    if (!isInstalled()) {
        applyRead(read, Mode::notInstalled());
        co_return std::nullopt;
    }
    std::optional<Values> values = co_await call(AgentOperation::getStatus, Values());
    if (!self) {
        co_return std::nullopt;
    }
    std::optional<AgentStatus> status;
    if (values) {
        status = decodeAgentStatus(values->at(0).toByteArray()).toOptional();
    }
    applyRead(read, status ? Mode::running(*status) : Mode::notResponding());
    co_return status;
}

// The token is not used: cancelling doesn't shorten the wait for the status.
QCoro::Task<std::optional<AgentReportingStatus>> AgentManager::refreshNow(CancellationToken)
{
    std::optional<AgentStatus> status = co_await refreshNow();
    co_return status ? std::optional(status->reporting) : std::nullopt;
}

QCoro::Task<std::optional<QString>> AgentManager::serialNumber(CancellationToken)
{
    std::optional<AgentStatus> status = co_await refreshNow();
    co_return status ? status->serialNumber : std::nullopt;
}

void AgentManager::setMode(Mode mode)
{
    // Screens redraw on every announcement, and the status is read about twice a second. The
    // follow-ups still run: a quit for an update waits out its spacing across equal reads.
    const bool changed = mode != m_mode;
    // Swapped in before the signal, so slots that read the mode see the new one; the old one is
    // kept for modeDidChange to compare.
    const Mode previous = std::exchange(m_mode, std::move(mode));
    if (changed) {
        Q_EMIT modeChanged();
    }
    modeDidChange(previous);
}

void AgentManager::modeDidChange(const Mode& previous)
{
    // The callback is queued, so it runs from the event loop after setMode has finished and may
    // call back into the manager. It is looked up again there because the manager may have gone by
    // then.
    if (holdsCredential(previous) != holdsCredential(m_mode) && m_setup.credentialChanged) {
        QPointer<AgentManager> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->m_setup.credentialChanged) {
                    self->m_setup.credentialChanged();
                }
            },
            Qt::QueuedConnection);
    }
    mirrorComplianceActive();
    quitForUpdateIfNeeded();
}

// Without a status the last known value stays, so an agent that stops answering doesn't switch
// compliance off. A status that lacks the field does count as off.
void AgentManager::mirrorComplianceActive()
{
    if (!m_mode.status) {
        return;
    }
    const bool active = m_mode.status->reporting.complianceActive.value_or(false);
    if (active == m_complianceActive) {
        return;
    }
    m_complianceActive = active;
    m_setup.defaults->setBool(kComplianceActiveKey, active);
    Q_EMIT complianceActiveChanged();
    Console::line(u"🛡️ Compliance "_s + (active ? u"on"_s : u"off"_s) +
                  u" for this computer (the company's frameworks)"_s);
}

// Lets the app make way for its own replacement without quitting over and over when an
// installation drags on. Each quit is recorded in the defaults, since the next launch has nothing
// else to tell it how often this was tried.
void AgentManager::quitForUpdateIfNeeded()
{
    // Just the copy at the installed path is being replaced; one started from elsewhere stays
    // open.
    if (!m_mode.status || m_setup.bundlePath != m_setup.installedBundlePath) {
        return;
    }
    const AgentUpdateStatus& update = m_mode.status->update;
    if (update.phase != AgentUpdateStatus::Phase::installing) {
        return;
    }
    Defaults& defaults = *m_setup.defaults;
    const std::optional<QString> storedVersion = defaults.stringValue(kQuitVersionKey);
    const std::optional<QDateTime> storedAt = defaults.dateValue(kQuitAtKey);
    const QDateTime now = m_setup.clock->wallNow();
    qint64 count = 0;
    // A different version starts again at 0 and skips the wait. For the same one the first quit
    // stores 1 and the second 2, until kMaxQuitsPerVersion is reached and the app stays open. Two
    // missing versions compare equal, so an unnamed update is limited too.
    if (storedVersion == update.version) {
        count = defaults.intValue(kQuitCountKey).value_or(0);
        if (count >= kMaxQuitsPerVersion) {
            return;
        }
        // A stored time in the future also waits.
        if (storedAt && storedAt->secsTo(now) < kQuitSpacingSeconds) {
            return;
        }
    }
    if (update.version) {
        defaults.setString(kQuitVersionKey, *update.version);
    } else {
        // Removed rather than left, or the count would be filed under the previous version's name.
        defaults.remove(kQuitVersionKey);
    }
    // Written before the quit below, because the limits on the next launch depend on it.
    defaults.setDate(kQuitAtKey, now);
    defaults.setInt(kQuitCountKey, count + 1);
    Console::line(u"⬆️ Installing Olvane "_s + update.version.value_or(u"?"_s) +
                  u": quitting so it can be replaced"_s);
    if (m_setup.quit) {
        m_setup.quit();
    }
}

QCoro::Task<> AgentManager::periodicRefresh(QPointer<AgentManager> self, Clock* clock,
                                            CancellationToken stop)
{
    while (true) {
        const bool slept = co_await clock->sleep(kRefreshInterval, stop);
        // A sleep that was cut short ends the loop, and the pointer is checked as well because the
        // manager may have gone during the sleep.
        if (!slept || !self) {
            co_return;
        }
        self->refresh();
    }
}

// The waits follow one another: 2, 10 and 60 seconds give refreshes at about 2, 12 and 72 seconds.
// The sleep's result isn't used, so the token is checked after each wait.
QCoro::Task<> AgentManager::refreshLater(QPointer<AgentManager> self, QList<Duration> waits,
                                         Clock* clock, CancellationToken stop)
{
    for (Duration wait : waits) {
        co_await clock->sleep(wait, stop);
        if (!self || stop.isCancelled()) {
            co_return;
        }
        self->refresh();
    }
}

// Operations.

void AgentManager::checkForUpdates()
{
    post(AgentOperation::checkForUpdates);
    refreshLater(QPointer(this),
                 {std::chrono::seconds(2), std::chrono::seconds(10), std::chrono::seconds(60)},
                 m_setup.clock, m_lifetime.token());
}

QCoro::Task<std::optional<bool>> AgentManager::checkForUpdatesAnswered()
{
    QPointer<AgentManager> self(this);
    // Started before the question is sent, so the later refreshes come even when the agent doesn't
    // answer.
    refreshLater(self,
                 {std::chrono::seconds(2), std::chrono::seconds(10), std::chrono::seconds(60)},
                 m_setup.clock, m_lifetime.token());
    std::optional<Values> values = co_await call(AgentOperation::checkForUpdates, Values());
    if (!values || values->isEmpty()) {
        co_return std::nullopt;
    }
    const bool started = values->at(0).toBool();
    // When the agent says it started nothing, the status is read at once instead of after the
    // first wait. No answer at all has already returned nothing above, which callers can tell from
    // false.
    if (!started && self) {
        self->refresh();
    }
    co_return started;
}

void AgentManager::installUpdateNow()
{
    QPointer<AgentManager> self(this);
    post(AgentOperation::installUpdateNow, [self] {
        if (self) {
            self->refresh();
        }
    });
}

// Nothing means the agent took the request; otherwise the sentence says what to show. The status
// is read again in each case, since even a failed attempt may have changed the phase.
QCoro::Task<std::optional<QString>> AgentManager::installUpdateNowAnswered()
{
    QPointer<AgentManager> self(this);
    std::optional<Values> values = co_await call(AgentOperation::installUpdateNow, Values());
    if (self) {
        self->refresh();
    }
    if (!values) {
        co_return kNotRespondingSentence;
    }
    if (values->isEmpty() || !values->at(0).toBool()) {
        co_return u"The update couldn't be installed. Try again, or ask your IT team."_s;
    }
    co_return std::nullopt;
}

void AgentManager::checkInNow()
{
    post(AgentOperation::checkInNow);
    refreshLater(QPointer(this), {std::chrono::seconds(5)}, m_setup.clock, m_lifetime.token());
}

QCoro::Task<> AgentManager::adoptDeviceCredential()
{
    if (!m_mode.isRunning() || !m_setup.handOff) {
        co_return;
    }
    co_await m_setup.handOff();
}

QCoro::Task<bool> AgentManager::adoptDeviceCredential(QString deviceID, QString token,
                                                      CancellationToken cancel)
{
    QPointer<AgentManager> self(this);
    const HandedCredential credential{deviceID, digest(token)};
    const std::optional<AgentReportingStatus> reporting = reportingStatus();
    // Having been accepted once is not enough: the last status must also show a credential for
    // this device. If the agent has lost it, the same credential is handed over again.
    const bool agentHoldsIt =
        reporting && reporting->hasCredential && reporting->deviceID == credential.deviceID;
    if (m_accepted == credential && agentHoldsIt) {
        co_return true;
    }
    // Status reads keep coming while a hand-off waits, so the same credential may arrive here
    // again. False then means not accepted by this call, not refused by the agent.
    if (m_handingOver == credential) {
        co_return false;
    }
    m_handingOver = credential;
    Values arguments{QCborValue(deviceID), QCborValue(token)};
    std::optional<Values> values =
        co_await call(AgentOperation::adoptDeviceCredential, std::move(arguments), cancel);
    if (!self) {
        co_return false;
    }
    // Cleared after a failure too, or the same credential could not be tried again.
    m_handingOver.reset();
    const bool accepted = values && values->at(0).toBool();
    if (accepted) {
        m_accepted = credential;
    }
    co_return accepted;
}

QCoro::Task<bool> AgentManager::clearDeviceCredential()
{
    QPointer<AgentManager> self(this);
    const bool cleared = co_await boolCall(AgentOperation::clearDeviceCredential);
    // Forgotten once the agent confirms; after a failed call it may still hold the credential.
    if (self && cleared) {
        self->m_accepted.reset();
    }
    co_return cleared;
}

QCoro::Task<bool> AgentManager::checkInAndRunChecks()
{
    QPointer<AgentManager> self(this);
    const bool asked = co_await boolCall(AgentOperation::checkInAndRunChecks);
    // The later refresh is set up whether or not the agent agreed, while the caller still gets its
    // answer without waiting for it.
    if (self) {
        refreshLater(self, {std::chrono::seconds(5)}, self->m_setup.clock,
                     self->m_lifetime.token());
    }
    co_return asked;
}

// Passes on sentenceCall's task without being a coroutine itself; that is sound because
// sentenceCall takes its arguments by value. Nothing means the agent had no complaint.
QCoro::Task<std::optional<QString>> AgentManager::submitCompliance(QByteArray json,
                                                                   CancellationToken cancel)
{
    return sentenceCall(AgentOperation::submitCompliance, {QCborValue(json)}, kNotResponding,
                        cancel);
}

QCoro::Task<std::optional<QString>> AgentManager::submitSpeedTest(QByteArray json,
                                                                  CancellationToken cancel)
{
    return sentenceCall(AgentOperation::submitSpeedTest, {QCborValue(json)}, kNotResponding,
                        cancel);
}

QCoro::Task<std::optional<AgentRecipeLogs>> AgentManager::collectRecipeLogs(QString recipeID)
{
    if (!m_mode.isRunning()) {
        co_return std::nullopt;
    }
    Values arguments{QCborValue(recipeID)};
    std::optional<DataReply> reply =
        co_await dataCall(AgentOperation::collectRecipeLogs, std::move(arguments));
    // A missing reply is turned into one with a sentence, so both kinds of failure reach the log
    // by the same path. A sentence doesn't rule out data: it is logged and the data is still read.
    const DataReply answer = reply.value_or(DataReply{std::nullopt, kNotResponding});
    if (answer.sentence) {
        Console::line(u"[AgentManager] log collection: "_s + *answer.sentence);
    }
    if (!answer.data) {
        co_return std::nullopt;
    }
    const nlohmann::json parsed = jsonOfBytes(*answer.data);
    if (parsed.is_discarded()) {
        co_return std::nullopt;
    }
    co_return agentRecipeLogsFromJson(parsed).toOptional();
}

// Nothing means the agent isn't running or didn't answer; otherwise the result is a summary or a
// sentence saying why there is none.
QCoro::Task<std::optional<std::variant<AppLogSummary, QString>>>
AgentManager::searchAppLogs(QString app, qint64 minutes)
{
    if (!m_mode.isRunning()) {
        co_return std::nullopt;
    }
    Values arguments{QCborValue(app), QCborValue(minutes)};
    std::optional<DataReply> reply =
        co_await dataCall(AgentOperation::searchAppLogs, std::move(arguments));
    if (!reply) {
        co_return std::nullopt;
    }
    if (reply->data) {
        const nlohmann::json parsed = jsonOfBytes(*reply->data);
        Result<AppLogSummary> summary = appLogSummaryFromJson(parsed);
        if (!parsed.is_discarded() && summary) {
            co_return std::variant<AppLogSummary, QString>(*summary);
        }
    }
    // Data that isn't JSON or doesn't make a summary also ends here, with the general sentence
    // when the agent sent none.
    co_return std::variant<AppLogSummary, QString>(reply->sentence.value_or(kCouldNotSearch));
}

// For callers that can do without a survey: each failure gives nothing, and a sentence goes to the
// log at most. runManagementSurvey returns the sentence instead.
QCoro::Task<std::optional<ManagementSurvey>> AgentManager::managementSurvey()
{
    if (!m_mode.isRunning()) {
        co_return std::nullopt;
    }
    std::optional<DataReply> reply =
        co_await dataCall(AgentOperation::getManagementSurvey, Values());
    const DataReply answer = reply.value_or(DataReply{std::nullopt, kNotResponding});
    if (answer.sentence) {
        Console::line(u"[AgentManager] survey: "_s + *answer.sentence);
    }
    if (!answer.data) {
        co_return std::nullopt;
    }
    co_return ManagementSurvey::decode(*answer.data).toOptional();
}

QCoro::Task<std::variant<ManagementSurvey, AgentManager::SurveyError>>
AgentManager::runManagementSurvey()
{
    using Answer = std::variant<ManagementSurvey, SurveyError>;
    if (!m_mode.isRunning()) {
        co_return Answer(SurveyError{kNotRunningSentence});
    }
    std::optional<DataReply> reply =
        co_await dataCall(AgentOperation::runManagementSurvey, Values());
    const DataReply answer = reply.value_or(DataReply{std::nullopt, kNotRespondingSentence});
    if (answer.data) {
        Result<ManagementSurvey> survey = ManagementSurvey::decode(*answer.data);
        if (survey) {
            co_return Answer(*survey);
        }
    }
    // Reached without data and also when the data can't be decoded, so the caller gets either a
    // whole survey or a sentence.
    co_return Answer(SurveyError{answer.sentence.value_or(kNotChecked)});
}

QCoro::Task<std::optional<QString>> AgentManager::recheckControl(QString controlID)
{
    if (!m_mode.isRunning()) {
        co_return kNotRunningSentence;
    }
    Values arguments{QCborValue(controlID)};
    std::optional<QString> sentence = co_await sentenceCall(
        AgentOperation::recheckControl, std::move(arguments), kNotRespondingSentence);
    co_return sentence;
}

QCoro::Task<std::optional<QString>> AgentManager::installLevelFromPlatform()
{
    // The first sentence stands for an agent that doesn't answer, the second for an answer with
    // unfamiliar wording.
    return levelOperation(AgentOperation::installLevelFromPlatform, u"app_level_install"_s,
                          kHelperNotResponding, kCouldNotInstallLevel);
}

QCoro::Task<std::optional<QString>> AgentManager::uninstallLevel(QString unreachableSentence)
{
    return levelOperation(AgentOperation::uninstallLevel, u"app_level_uninstall"_s,
                          std::move(unreachableSentence), kCouldNotUninstallLevel);
}

// Records a pending event, runs the operation, reads the status again and records the outcome as
// following the first event. If the manager goes away meanwhile, the answer is still returned but
// no closing event is recorded.
QCoro::Task<std::optional<QString>> AgentManager::levelOperation(AgentOperation operation,
                                                                 QString event, QString fallback,
                                                                 QString generic)
{
    QPointer<AgentManager> self(this);
    const std::optional<QString> first = recordLevelEvent(event, true, std::nullopt, std::nullopt);
    std::optional<QString> answer = co_await sentenceCall(operation, Values(), fallback);
    if (!self) {
        co_return answer;
    }
    std::optional<QString> result;
    if (answer) {
        // Sentences that isKnownLevelMessage accepts are shown as they are; others give way to the
        // generic one. The fallback goes through the same test, so an unreachable sentence must be
        // known as well to be shown.
        result = self->m_setup.isKnownLevelMessage(*answer) ? *answer : generic;
    }
    // Awaited so that levelAvailable reflects the operation, if the agent answers, before the
    // caller goes on.
    co_await self->refreshNow();
    if (!self) {
        co_return result;
    }
    self->recordLevelEvent(event, false, result, first);
    co_return result;
}

// Returns what the queue gives back for the event, which the closing event passes as `follows`.
// Without a queue nothing is recorded and the operation goes on.
std::optional<QString> AgentManager::recordLevelEvent(const QString& event, bool pending,
                                                      const std::optional<QString>& reason,
                                                      const std::optional<QString>& follows)
{
    AppEventQueue* queue = m_setup.events ? m_setup.events() : nullptr;
    if (!queue) {
        return std::nullopt;
    }
    // Pending is tested first; after that the presence of a reason alone decides between failed
    // and succeeded.
    const AppEventOutcome outcome = pending  ? AppEventOutcome::pending
                                    : reason ? AppEventOutcome::failed
                                             : AppEventOutcome::succeeded;
    return queue->record(event, outcome, reason, {}, follows);
}

} // namespace olvane
