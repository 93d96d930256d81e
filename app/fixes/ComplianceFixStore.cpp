// The fix store: its start-up, its choice of fix service and the pending restarts.
#include "app/fixes/ComplianceFixStore.h"

#include "app/fixes/ReminderScheduler.h"
#include "app/platform/AppEventQueue.h"
#include "base/dates/Dates.h"
#include "os/LoopbackHost.h"
#include "os/MachineFacts.h"
#include "os/SystemRestart.h"

#include <QUrl>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Sets up the store, chooses the fix service its calls go to and carries fixes that wait for a
// restart from one run to the next. The pending restarts have no copy in memory: they are read
// from the defaults and written back as JSON on each use, so a load, its change and the save must
// not have a co_await between them. On start, records saved before the last boot are reported as
// restarted, and their answers go through the same apply and poll path as other requests.
bool builtForDevelopment()
{
#ifdef OLVANE_DEVELOPMENT_BUILD
    return OLVANE_DEVELOPMENT_BUILD != 0;
#else
    return false;
#endif
}

} // namespace

ComplianceFixStore::ComplianceFixStore(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
    if (!m_parts.defaults) {
        m_parts.defaults = Defaults::inMemory();
    }
    if (!m_parts.events) {
        m_parts.events = [] { return &AppEventQueue::shared(); };
    }
    if (const auto raw = m_parts.defaults->stringValue(kMockKey)) {
        mockScenario = fixMockScenarioFromString(*raw);
    }
    // Until these are replaced, request() finds no device id and returns, and a guided fix ends as
    // notChecked with the sentence below.
    localStatus = [] { return QHash<QString, QString>(); };
    ruleByCheckID = [] { return QHash<QString, QString>(); };
    deviceID = [] { return std::optional<QString>(); };
    bootTime = [] { return readBootTime(systemRoot()); };
    recheck = [](QString) -> QCoro::Task<std::optional<QString>> {
        co_return u"The Olvane background agent isn't running."_s;
    };
}

ComplianceFixStore::~ComplianceFixStore()
{
    for (const QMetaObject::Connection& connection : scanWatch) {
        disconnect(connection);
    }
}

AppEventQueue* ComplianceFixStore::events() const
{
    return m_parts.events();
}

// The task runs on after this returns, and this object is only the context of the empty callback.
// A detached coroutine can therefore outlive the store and has to guard its own access to it.
void ComplianceFixStore::detach(QCoro::Task<> task)
{
    QCoro::connect(std::move(task), this, [] {});
}

void ComplianceFixStore::setPhase(const QString& controlID, const FixPhase& next)
{
    // Stored before the signal so that listeners read the new phase. The signal is sent even when
    // the phase is the same as before.
    phases.insert(controlID, next);
    Q_EMIT changed();
}

void ComplianceFixStore::markFixed(const QString& controlID)
{
    // The time is set first, so a listener that sees the fixed phase also finds its time.
    fixedAt.insert(controlID, now());
    setPhase(controlID, FixPhase::fixed());
}

void ComplianceFixStore::configure(PlatformAPIClient client, QPointer<ComplianceScanFeed> monitor,
                                   std::function<QCoro::Task<>()> sync)
{
    platformAPI = std::make_shared<PlatformComplianceFixAPI>(std::move(client));
    QPointer<ComplianceFixStore> self(this);
    localStatus = [self, monitor] {
        if (!self) {
            return QHash<QString, QString>();
        }
        return self->localStatuses(monitor ? monitor->complianceChecks()
                                           : QList<ComplianceCheck>());
    };
    watchScans(monitor);
    onSettled = [monitor, sync]() -> QCoro::Task<> {
        // Without a living monitor the sync is skipped and the caller goes straight on to its
        // refresh.
        if (monitor && sync) {
            co_await sync();
        }
    };
}

bool ComplianceFixStore::mockInForce() const
{
    if (!mockScenario) {
        return false;
    }
    // An explicit setting in the parts wins over the build's own answer, in both directions.
    if (m_parts.developmentBuild.value_or(builtForDevelopment())) {
        return true;
    }
    // The development platform runs on this computer; a real platform never does.
    if (!platformAPI || !platformAPI->client.baseURL) {
        // With no platform address there is nothing to judge, so the scenario isn't honoured.
        return false;
    }
    return isLoopbackHost(QUrl(*platformAPI->client.baseURL).host());
}

// Decided afresh on each call: a changed scenario applies to the next call, while coroutines
// already running keep the service they were given.
std::shared_ptr<ComplianceFixAPI> ComplianceFixStore::activeAPI()
{
    if (apiOverride) {
        return apiOverride;
    }
    if (mockInForce()) {
        return mockAPI();
    }
    return platformAPI;
}

// Built once and kept across scenario changes. Its callbacks read the local status and the
// scenario when they are called, so a new scenario needs no new object.
std::shared_ptr<MockComplianceFixAPI> ComplianceFixStore::mockAPI()
{
    if (!m_mockAPI) {
        QPointer<ComplianceFixStore> self(this);
        std::shared_ptr<Defaults> defaults = m_parts.defaults;
        m_mockAPI = std::make_shared<MockComplianceFixAPI>(
            [self] {
                return self && self->localStatus ? self->localStatus() : QHash<QString, QString>();
            },
            [defaults] {
                const auto raw = defaults->stringValue(kMockKey);
                // A missing or unknown scenario name counts as verified.
                return raw ? fixMockScenarioFromString(*raw).value_or(FixMockScenario::verified)
                           : FixMockScenario::verified;
            },
            m_parts.clock);
    }
    return m_mockAPI;
}

void ComplianceFixStore::setMockScenario(std::optional<FixMockScenario> scenario)
{
    if (scenario) {
        // Written to the defaults as well as to the member, because the demonstration service
        // reads it from there.
        m_parts.defaults->setString(kMockKey, toString(*scenario));
    } else {
        m_parts.defaults->remove(kMockKey);
    }
    mockScenario = scenario;
    // The polls stop before the phases are cleared; otherwise a running one could write a phase
    // from the former service back.
    polls.cancelAll();
    phases.clear();
    Q_EMIT changed();
    detach(refresh());
}

QCoro::Task<> ComplianceFixStore::start()
{
    QPointer<ComplianceFixStore> self(this);
    if (m_parts.reminders) {
        // Done before the early returns below, so reminders come back even without a service or a
        // boot time.
        m_parts.reminders->resume();
    }
    std::shared_ptr<ComplianceFixAPI> api = activeAPI();
    if (!api) {
        co_return;
    }
    const std::optional<QDateTime> booted = bootTime ? bootTime() : std::nullopt;
    if (!booted) {
        co_return;
    }
    // The loop walks its own copy, as the stored map can change while a report is awaited.
    const PendingMap pending = loadPending();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!self) {
            co_return;
        }
        const QString requestID = it.key();
        const Pending entry = it.value();
        // Only a record older than the boot proves a restart. One saved at 10:00 with a boot at
        // 10:05 is reported; one saved at 10:10 still waits.
        if (!(entry.savedAt < *booted)) {
            continue;
        }
        // A put-off report still on its way lands before the report of the restart.
        if (std::unique_ptr<TaskHandle> deferred = self->deferring.take(requestID)) {
            co_await deferred->finished();
        }
        FixResult<FixRequest> reported = co_await api->reportReboot(requestID, *booted);
        if (!self) {
            co_return;
        }
        if (reported) {
            // Loaded again after the await, so that records added meanwhile aren't lost when this
            // one is removed.
            PendingMap now = self->loadPending();
            now.remove(requestID);
            self->savePending(now);
            if (self->m_parts.reminders) {
                self->m_parts.reminders->remove(kReminderPrefix + entry.controlID);
            }
            const FixRequest request = *reported;
            // Must follow the removal: if the answer still asks for a restart, apply saves a new
            // record dated after this boot. The other way round, the old record would block the
            // new one and then be removed.
            self->apply(request);
            if (!isSettled(request.status)) {
                self->startPoll(request);
            }
        } else if (const FixAPIError* error = reported.error();
                   error && (error->code == u"wrong_status"_s || error->status == 404)) {
            // The service no longer expects this report, so the record goes. After other failures
            // it stays and the next start tries again.
            PendingMap now = self->loadPending();
            now.remove(requestID);
            self->savePending(now);
        }
    }
}

ComplianceFixStore::PendingMap ComplianceFixStore::loadPending() const
{
    const std::optional<QByteArray> data = m_parts.defaults->dataValue(kPendingRestartsKey);
    if (!data) {
        return {};
    }
    // Data that can't be decoded counts as no pending restarts, and the next save replaces it.
    return decodePending(*data).value_or(PendingMap());
}

void ComplianceFixStore::savePending(const PendingMap& pending)
{
    m_parts.defaults->setData(kPendingRestartsKey, encodePending(pending));
}

QByteArray ComplianceFixStore::encodePending(const PendingMap& pending)
{
    // Made an object explicitly so that an empty map is written as {}; a default value would be
    // written as null, which decodePending refuses.
    nlohmann::json document = nlohmann::json::object();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        document[it.key().toStdString()] = {
            {"controlID", it->controlID.toStdString()},
            {"savedAt", secondsSince2001(it->savedAt)},
        };
    }
    return QByteArray::fromStdString(document.dump());
}

std::optional<ComplianceFixStore::PendingMap>
ComplianceFixStore::decodePending(const QByteArray& data)
{
    // With exceptions turned off, broken text gives a discarded value, which is tested next.
    const nlohmann::json document =
        nlohmann::json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    PendingMap pending;
    for (const auto& [id, value] : document.items()) {
        if (!value.is_object()) {
            // One malformed record rejects the whole map, including the records already read.
            return std::nullopt;
        }
        const auto control = value.find("controlID");
        const auto saved = value.find("savedAt");
        if (control == value.end() || !control->is_string() || saved == value.end() ||
            !saved->is_number()) {
            return std::nullopt;
        }
        pending.insert(QString::fromStdString(id),
                       Pending{QString::fromStdString(control->get<std::string>()),
                               fromSecondsSince2001(saved->get<double>())});
    }
    return pending;
}

void ComplianceFixStore::rememberPending(const FixRequest& request)
{
    PendingMap pending = loadPending();
    // The first saved time must stand. A request saved at 10:00 and saved again at 10:10, after a
    // boot at 10:05, would look as if it still waited for its restart.
    if (pending.contains(request.request_id)) {
        return;
    }
    pending.insert(request.request_id, Pending{request.control_id, wallNow()});
    savePending(pending);
}

std::optional<QString> ComplianceFixStore::pendingRequestID(const QString& controlID) const
{
    // A saved record is preferred; the open request of the listed fix serves only when none is
    // saved for this control.
    const PendingMap pending = loadPending();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (it->controlID == controlID) {
            return it.key();
        }
    }
    const auto fix = fixes.constFind(controlID);
    if (fix != fixes.cend() && fix->open_request) {
        return fix->open_request->request_id;
    }
    return std::nullopt;
}

} // namespace olvane
