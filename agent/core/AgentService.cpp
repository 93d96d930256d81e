// AgentService: the agent's side of the socket protocol.
#include "agent/core/AgentService.h"

#include "os/MainBundle.h"

#include <QMetaObject>

#include <unistd.h>

namespace olvane::agent {

namespace {

QCborValue optionalText(const std::optional<QString>& text)
{
    return text ? QCborValue(*text) : QCborValue(QCborValue::Null);
}

QCborValue optionalBytes(const std::optional<QByteArray>& bytes)
{
    return bytes ? QCborValue(*bytes) : QCborValue(QCborValue::Null);
}

QList<QCborValue> dataReply(const DataAnswer& answer)
{
    return {optionalBytes(answer.bytes), optionalText(answer.sentence)};
}

/// The refusal in the operation's own reply shape.
QList<QCborValue> refusal(AgentOperation operation, const QString& sentence)
{
    const OperationSignature& shape = signature(operation);
    if (shape.reply == QList<WireKind>{WireKind::boolean}) {
        return {QCborValue(false)};
    }
    if (shape.reply.size() == 2) {
        return {QCborValue(QCborValue::Null), QCborValue(sentence)};
    }
    return {QCborValue(sentence)};
}

} // namespace

const QString AgentService::kStateRefusal =
    QStringLiteral("Only the person signed in at this computer or an administrator can do this.");

CallerCheck callerCheck(AgentOperation operation)
{
    switch (operation) {
    case AgentOperation::getStatus:
    case AgentOperation::checkForUpdates:
    case AgentOperation::checkInNow:
    case AgentOperation::checkInAndRunChecks:
        return CallerCheck::none;
    case AgentOperation::installUpdateNow:
    case AgentOperation::adoptDeviceCredential:
    case AgentOperation::clearDeviceCredential:
    case AgentOperation::submitCompliance:
    case AgentOperation::submitSpeedTest:
    case AgentOperation::installLevelFromPlatform:
        return CallerCheck::consoleOrAdministrator;
    case AgentOperation::installLevelWithInstallKey:
    case AgentOperation::uninstallLevel:
        return CallerCheck::administrator;
    case AgentOperation::collectRecipeLogs:
    case AgentOperation::searchAppLogs:
    case AgentOperation::getManagementSurvey:
    case AgentOperation::runManagementSurvey:
    case AgentOperation::recheckControl:
        return CallerCheck::caller;
    }
    return CallerCheck::consoleOrAdministrator;
}

AgentService::AgentService(const AgentServiceParts* parts, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
{}

bool AgentService::isAdministrator(std::uint32_t uid) const
{
    return uid == 0 || (m_parts->isAdministrator && m_parts->isAdministrator(uid));
}

bool AgentService::mayChangeState(std::uint32_t uid) const
{
    if (isAdministrator(uid)) {
        return true;
    }
    const auto console = m_parts->console ? m_parts->console->consoleUserID() : std::nullopt;
    return console && *console == uid;
}

void AgentService::dispatch(AgentCall call)
{
    AgentReplier replier = call.replier;
    handle(std::move(call.request), call.peer,
           [replier](QList<QCborValue> values) { replier.reply(std::move(values)); });
}

void AgentService::handle(AgentRequest request, PeerCredentials peer, Reply reply)
{
    const AgentOperation operation = request.operation;
    switch (callerCheck(operation)) {
    case CallerCheck::none:
    case CallerCheck::caller:
        break;
    case CallerCheck::consoleOrAdministrator:
        if (!mayChangeState(peer.uid)) {
            reply(refusal(operation, kStateRefusal));
            return;
        }
        break;
    case CallerCheck::administrator:
        if (!isAdministrator(peer.uid)) {
            reply(refusal(operation,
                          operation == AgentOperation::installLevelWithInstallKey
                              ? QStringLiteral("Only a macOS administrator can install Level.")
                              : QStringLiteral("Only a macOS administrator can uninstall Level.")));
            return;
        }
        break;
    }
    QPointer<AgentService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, request = std::move(request), peer, reply = std::move(reply)]() mutable {
            run(self, std::move(request), peer, std::move(reply));
        },
        Qt::QueuedConnection);
}

QByteArray AgentService::statusBytes()
{
    LevelService* level = m_parts->level;
    if (level->status().phase == LevelStatus::Phase::idle) {
        level->refreshStatus();
    }
    AgentStatus status;
    status.version = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"))
                         .value_or(QStringLiteral("0"));
    status.build =
        MainBundle::infoString(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0"));
    status.pid = static_cast<std::int32_t>(::getpid());
    status.uid = ::getuid();
    status.startedAt = m_parts->startedAt;
    status.update = m_parts->updater->status();
    status.reporting = m_parts->reporter->status();
    status.level = level->status();
    const Result<QByteArray> encoded = encodeAgentStatus(status);
    return encoded ? encoded.value() : QByteArray();
}

QCoro::Task<> AgentService::run(QPointer<AgentService> self, AgentRequest request,
                                PeerCredentials peer, Reply reply)
{
    if (!self) {
        co_return;
    }
    const AgentServiceParts& parts = *self->m_parts;
    const QList<QCborValue>& args = request.arguments;
    const QDateTime now = parts.clock->wallNow();
    switch (request.operation) {
    case AgentOperation::getStatus:
        reply({QCborValue(self->statusBytes())});
        co_return;
    case AgentOperation::checkForUpdates: {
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
        if (held) {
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
            parts.reporter->startLevelRemovalReport(false);
        } else if (self) {
            parts.reporter->abandonLevelRemovalReport();
        }
        reply({optionalText(answer)});
        co_return;
    }
    case AgentOperation::uninstallLevel: {
        const auto answer = co_await parts.level->uninstall();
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
        const auto answer = parts.compliance->recheck(args.value(0).toString(), peer.uid, now);
        reply({optionalText(answer)});
        co_return;
    }
    }
}

} // namespace olvane::agent
