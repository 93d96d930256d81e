// AgentService: the agent's side of the socket protocol.
#include "agent/core/AgentService.h"

#include "os/MainBundle.h"

#include <QMetaObject>

#include <unistd.h>

namespace olvane::agent {

namespace {

// A missing text becomes a CBOR null instead of being left out, so a reply keeps its number of
// values and each is found by position. In the Level operations that null means success.
QCborValue optionalText(const std::optional<QString>& text)
{
    return text ? QCborValue(*text) : QCborValue(QCborValue::Null);
}

// An array that is present but empty goes out as zero bytes; null stands only for no array at all.
QCborValue optionalBytes(const std::optional<QByteArray>& bytes)
{
    return bytes ? QCborValue(*bytes) : QCborValue(QCborValue::Null);
}

// Bytes first, then the sentence: refusal() fills its two-value reply in the same order. An answer
// with neither becomes two nulls.
QList<QCborValue> dataReply(const DataAnswer& answer)
{
    return {optionalBytes(answer.bytes), optionalText(answer.sentence)};
}

/// The refusal in the operation's own reply shape.
QList<QCborValue> refusal(AgentOperation operation, const QString& sentence)
{
    // The declared reply kinds choose the shape, so a caller decodes a refusal like any other
    // reply of that operation. A single boolean has no room for the sentence, and the caller
    // learns only false.
    const OperationSignature& shape = signature(operation);
    if (shape.reply == QList<WireKind>{WireKind::boolean}) {
        return {QCborValue(false)};
    }
    if (shape.reply == QList<WireKind>{WireKind::bytes}) {
        return {QCborValue(QByteArray())};
    }
    if (shape.reply.size() == 2) {
        return {QCborValue(QCborValue::Null), QCborValue(sentence)};
    }
    // What remains is a reply of one text, as for uninstallLevel, where null would mean done; the
    // sentence alone says that it was not.
    return {QCborValue(sentence)};
}

// The spacing of the agent's check-in-now gate.
constexpr auto kCheckInNowSpacing = std::chrono::seconds(30);

} // namespace

const QString AgentService::kStateRefusal =
    QStringLiteral("Only the person signed in at this computer or an administrator can do this.");

const CallerRule& callerRule(AgentOperation operation)
{
    using C = CallerCheck;
    // These function-local statics are built on the first call and live until exit, so handle()
    // can hold the returned reference and no later call builds the sentences again.
    static const CallerRule state{C::consoleOrAdministrator, AgentService::kStateRefusal};
    // Every person at this computer may learn that the agent runs and reports for it.
    static const CallerRule read{C::anyone, QString()};
    static const CallerRule install{
        C::administrator,
        QStringLiteral("Only an administrator of this computer can install Level.")};
    static const CallerRule uninstall{
        C::administrator,
        QStringLiteral("Only an administrator of this computer can uninstall Level.")};
    static const CallerRule collect{
        C::caller, QStringLiteral("Only the person signed in at this computer can collect logs.")};
    static const CallerRule search{
        C::caller, QStringLiteral("Only the person signed in at this computer can search logs.")};
    // Root and administrators may always look at the management of the computer.
    static const CallerRule see{
        C::consoleOrAdministrator,
        QStringLiteral("Only the person signed in at this computer can see this.")};
    static const CallerRule check{
        C::consoleOrAdministrator,
        QStringLiteral("Only the person signed in at this computer can check it.")};
    static const CallerRule recheck{
        C::caller,
        QStringLiteral("Only the person signed in at this computer can ask for a re-check.")};
    // There is no default label on purpose: with one, the compiler could no longer name an
    // operation that lacks its row.
    switch (operation) {
    case AgentOperation::getStatus:
        return read;
    case AgentOperation::checkForUpdates:
    case AgentOperation::installUpdateNow:
    case AgentOperation::adoptDeviceCredential:
    case AgentOperation::clearDeviceCredential:
    case AgentOperation::checkInNow:
    case AgentOperation::checkInAndRunChecks:
    case AgentOperation::submitCompliance:
    case AgentOperation::submitSpeedTest:
    case AgentOperation::installLevelFromPlatform:
        return state;
    case AgentOperation::installLevelWithInstallKey:
        return install;
    case AgentOperation::uninstallLevel:
        return uninstall;
    case AgentOperation::collectRecipeLogs:
        return collect;
    case AgentOperation::searchAppLogs:
        return search;
    case AgentOperation::getManagementSurvey:
        return see;
    case AgentOperation::runManagementSurvey:
        return check;
    case AgentOperation::recheckControl:
        return recheck;
    }
    // Reached only by a value that no case lists, which gets the console-or-administrator rule and
    // not the open one.
    return state;
}

CallerCheck callerCheck(AgentOperation operation)
{
    return callerRule(operation).check;
}

// Keeps the pointer, not a copy, and reads the parts anew at each use. The struct must outlive
// both the service and the tasks started by run(), which go on using the parts after a wait.
AgentService::AgentService(const AgentServiceParts* parts, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_checkInNowSpacing(UserRateLimits{kCheckInNowSpacing, 120, std::chrono::hours(1), {}, {}})
    , m_pid(static_cast<std::int32_t>(::getpid()))
    , m_uid(::getuid())
{}

bool AgentService::isAdministrator(std::uint32_t uid) const
{
    // With no isAdministrator function set, root is the only administrator; calling an empty
    // std::function would throw.
    return uid == 0 || (m_parts->isAdministrator && m_parts->isAdministrator(uid));
}

bool AgentService::mayChangeState(std::uint32_t uid) const
{
    // Root first: it needs no lookup at all.
    if (uid == 0) {
        return true;
    }
    // Asked for anew at each check, so a cached answer here cannot outlast a change of the person
    // at the console. With no console part, or nobody at the console, only the administrator test
    // is left.
    const auto console = m_parts->console ? m_parts->console->consoleUserID() : std::nullopt;
    return (console && *console == uid) || isAdministrator(uid);
}

bool AgentService::passes(CallerCheck check, std::uint32_t uid) const
{
    switch (check) {
    case CallerCheck::anyone:
        return true;
    case CallerCheck::consoleOrAdministrator:
        return mayChangeState(uid);
    case CallerCheck::administrator:
        return isAdministrator(uid);
    // Root and administrators get no exception here: while account 501 is at the console, uid 0
    // fails. With nobody at the console, every caller fails.
    case CallerCheck::caller: {
        const auto console = m_parts->console ? m_parts->console->consoleUserID() : std::nullopt;
        return console && *console == uid;
    }
    }
    return false;
}

void AgentService::dispatch(AgentCall call)
{
    // Copied out so that the lambda owns a replier that lasts until the operation answers, which
    // can be long after dispatch() has returned and the call is gone.
    AgentReplier replier = call.replier;
    handle(std::move(call.request), call.peer,
           [replier](QList<QCborValue> values) { replier.reply(std::move(values)); });
}

void AgentService::handle(AgentRequest request, PeerCredentials peer, Reply reply)
{
    // The caller first, before anything about the call is looked up.
    const CallerRule& rule = callerRule(request.operation);
    // A refused call is answered here and never enters m_waiting, so it takes no turn from other
    // accounts.
    if (!passes(rule.check, peer.uid)) {
        reply(refusal(request.operation, rule.refusal));
        return;
    }
    const std::uint32_t uid = peer.uid;
    std::deque<Waiting>& queue = m_waiting[uid];
    // Invariant: an account stands in m_turns exactly once while it has waiting calls, and not at
    // all otherwise. An empty queue was created just now by the lookup above, so the account joins
    // the line; joining once per call would give a busy account extra turns.
    if (queue.empty()) {
        m_turns.push_back(uid);
    }
    queue.push_back(Waiting{std::move(request), peer, std::move(reply)});
    // At most one startNextTurn() is posted at a time. Even a first call is posted and not run
    // directly, so handle() returns before the operation's body starts.
    if (!m_turnQueued) {
        m_turnQueued = true;
        QMetaObject::invokeMethod(this, &AgentService::startNextTurn, Qt::QueuedConnection);
    }
}

void AgentService::startNextTurn()
{
    m_turnQueued = false;
    if (m_turns.empty()) {
        return;
    }
    const std::uint32_t uid = m_turns.front();
    m_turns.pop_front();
    // The result needs no test against end(): an account in m_turns has a queue with at least one
    // call, as handle() sets it up and the lines below preserve it.
    const auto queue = m_waiting.find(uid);
    Waiting next = std::move(queue->second.front());
    queue->second.pop_front();
    // An account with calls left goes to the back of the line. If A queues three calls and then B
    // one, m_turns is [A, B]: A's first call runs and leaves [B, A], then B's runs and B's queue
    // is erased, then A's second and third.
    if (queue->second.empty()) {
        m_waiting.erase(queue);
    } else {
        m_turns.push_back(uid);
    }
    // One call a turn: calls read meanwhile, of any account, take their places in line.
    if (!m_turns.empty()) {
        m_turnQueued = true;
        QMetaObject::invokeMethod(this, &AgentService::startNextTurn, Qt::QueuedConnection);
    }
    // The body runs directly up to its first wait and then returns here, so a long install does
    // not hold up the line and several operations can be under way at once.
    run(QPointer<AgentService>(this), std::move(next.request), next.peer, std::move(next.reply));
}

void AgentService::keepLevelFresh()
{
    LevelService* level = m_parts->level;
    // The flag keeps a burst of status replies from posting one probe each.
    if (!level || m_levelProbeQueued) {
        return;
    }
    const Duration now = m_parts->clock->continuousNow();
    // Before the first probe there is no time to compare, so one is queued. After a probe that
    // ended at 10 s, a status reply at 11.5 s queues nothing and one at 12 s queues the next.
    if (m_levelProbedAt && now - *m_levelProbedAt < kLevelFreshness) {
        return;
    }
    m_levelProbeQueued = true;
    QPointer<AgentService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) {
                return;
            }
            // Cleared before the phase test, so that when an install makes this probe step aside,
            // the next status reply can queue another.
            self->m_levelProbeQueued = false;
            LevelService* probed = self->m_parts->level;
            // During an install or removal its own phase is the state to show.
            if (probed && probed->status().phase == LevelStatus::Phase::idle) {
                probed->refreshStatus();
                // Taken after the probe, so the time its tools needed does not count towards the
                // age of the result.
                self->m_levelProbedAt = self->m_parts->clock->continuousNow();
            }
        },
        Qt::QueuedConnection);
}

QList<StatusPart*> AgentServiceParts::statusParts() const
{
    QList<StatusPart*> parts;
    // The casts give the three pointers one type, as the braced list requires. A null pointer
    // stays null through its cast, so the test below drops a service that is not set.
    for (StatusPart* part : {static_cast<StatusPart*>(updater), static_cast<StatusPart*>(reporter),
                             static_cast<StatusPart*>(level)}) {
        if (part) {
            parts.append(part);
        }
    }
    return parts;
}

QByteArray AgentService::statusBytes(std::uint32_t uid)
{
    AgentStatus status;
    status.version = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"))
                         .value_or(QStringLiteral("0"));
    status.build =
        MainBundle::infoString(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0"));
    status.pid = m_pid;
    status.uid = m_uid;
    status.startedAt = m_parts->startedAt;
    status.serialNumber = m_parts->serialNumber;
    // The parts write before the clearing below; in the other order they would put the withheld
    // fields back.
    for (StatusPart* part : m_parts->statusParts()) {
        part->addStatusPart(status);
    }
    if (!mayChangeState(uid)) {
        // Another person learns that the agent reports for this computer, not which registration
        // it reports as, what the platform last said, or how the firewall stands.
        status.reporting.deviceID.reset();
        status.reporting.lastError.reset();
        status.reporting.firewallEnabled.reset();
        status.reporting.firewallDropsUnasked.reset();
        status.reporting.actsForCaller = false;
    }
    const Result<QByteArray> encoded = encodeAgentStatus(status);
    // A failed encoding gives zero bytes, so the caller still gets its one reply.
    return encoded ? encoded.value() : QByteArray();
}

QCoro::Task<> AgentService::run(QPointer<AgentService> self, AgentRequest request,
                                PeerCredentials peer, Reply reply)
{
    if (!self) {
        co_return;
    }
    // After a wait the service may be gone and self null, so the operations reach their services
    // through this reference and test self only where they need it.
    const AgentServiceParts& parts = *self->m_parts;
    // The request is a by-value parameter and lives in the coroutine's frame, which keeps this
    // reference valid across each co_await. Past the end of the list, value() gives an undefined
    // value, which reads as an empty string, empty bytes or 0.
    const QList<QCborValue>& args = request.arguments;
    const QDateTime now = parts.clock->wallNow();
    switch (request.operation) {
    case AgentOperation::getStatus:
        reply({QCborValue(self->statusBytes(peer.uid))});
        // The reply callback can run any code, even code that destroys the service, so self is
        // tested again.
        if (self) {
            self->keepLevelFresh();
        }
        co_return;
    case AgentOperation::checkForUpdates: {
        // Read before the check starts, since starting it may change the answer. The caller learns
        // whether a check could begin, not what it found.
        const bool can = parts.updater->canCheckForUpdates();
        if (can) {
            parts.updater->checkForUpdatesInBackground();
        }
        reply({QCborValue(can)});
        co_return;
    }
    case AgentOperation::installUpdateNow:
        reply({QCborValue(parts.updater->installNow())});
        co_return;
    case AgentOperation::adoptDeviceCredential: {
        const bool adopted =
            parts.reporter->adoptCredential(args.value(0).toString(), args.value(1).toString());
        reply({QCborValue(adopted)});
        if (adopted) {
            // After the reply, in this order: a fresh survey, and the compliance checks.
            parts.surveyor->surveyNow();
            // Neither task is awaited: the checks begin once the survey first waits or ends, not
            // necessarily after it is complete.
            parts.compliance->runChecks();
        }
        co_return;
    }
    case AgentOperation::clearDeviceCredential:
        parts.reporter->clearCredential();
        reply({QCborValue(true)});
        co_return;
    case AgentOperation::checkInNow: {
        const bool held = parts.reporter->credential().has_value();
        // A check-in that failed waits out its back-off, and each account's requests are spaced:
        // the reply still says whether a credential is held.
        if (held && parts.reporter->failures() == 0 &&
            !self->m_checkInNowSpacing.check(peer.uid, parts.clock->continuousNow())) {
            // The limiter is asked last, so a call without a credential or during back-off does
            // not use up the account's spacing. Of two calls 10 s apart, the second schedules
            // nothing but still gets true.
            parts.reporter->scheduleCheckIn(Duration::zero());
        }
        reply({QCborValue(held)});
        co_return;
    }
    case AgentOperation::checkInAndRunChecks:
        reply({QCborValue(parts.compliance->checkInAndRunChecks(now))});
        co_return;
    case AgentOperation::submitCompliance: {
        const auto answer = co_await parts.reporter->submitCompliance(args.value(0).toByteArray());
        reply({optionalText(answer)});
        co_return;
    }
    case AgentOperation::submitSpeedTest: {
        const auto answer = co_await parts.reporter->upload(
            std::nullopt, QStringLiteral("speed-test"), args.value(0).toByteArray());
        reply({optionalText(answer)});
        co_return;
    }
    case AgentOperation::installLevelWithInstallKey: {
        // The platform still hears of an earlier removal unless this install succeeds.
        parts.reporter->pauseLevelRemovalReport();
        const auto answer = co_await parts.level->install(args.value(0).toString());
        if (self && answer) {
            // An answer is a failure sentence here, so the report paused above starts again; no
            // answer means Level is installed and the report is dropped.
            parts.reporter->startLevelRemovalReport(false);
        } else if (self) {
            parts.reporter->abandonLevelRemovalReport();
        }
        reply({optionalText(answer)});
        co_return;
    }
    case AgentOperation::uninstallLevel: {
        const auto answer = co_await parts.level->uninstall();
        // No sentence means the removal succeeded, and only then does the platform hear of it.
        if (!answer) {
            parts.reporter->reportLevelRemoval();
        }
        reply({optionalText(answer)});
        co_return;
    }
    case AgentOperation::installLevelFromPlatform: {
        const auto answer = co_await parts.level->installFromPlatform();
        reply({optionalText(answer)});
        co_return;
    }
    case AgentOperation::collectRecipeLogs: {
        const DataAnswer answer =
            co_await parts.logs->collectRecipeLogs(args.value(0).toString(), peer.uid, now);
        reply(dataReply(answer));
        co_return;
    }
    case AgentOperation::searchAppLogs: {
        const DataAnswer answer = co_await parts.logs->searchAppLogs(
            args.value(0).toString(), args.value(1).toInteger(), peer.uid, now);
        reply(dataReply(answer));
        co_return;
    }
    case AgentOperation::getManagementSurvey:
        reply(dataReply(parts.surveyor->survey(peer.uid)));
        co_return;
    case AgentOperation::runManagementSurvey: {
        const DataAnswer answer = co_await parts.surveyor->runSurvey(peer.uid, now);
        reply(dataReply(answer));
        co_return;
    }
    case AgentOperation::recheckControl: {
        // Nothing is awaited: the answer says whether the re-check was queued, not how it ended.
        const auto answer = parts.compliance->recheck(args.value(0).toString(), peer.uid, now);
        reply({optionalText(answer)});
        co_return;
    }
    }
}

} // namespace olvane::agent
