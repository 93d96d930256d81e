// CompanyStore: the company's employees, assets and registrations, and the person's devices.
#include "app/platform/CompanyStore.h"

#include "app/monitoring/CatalogueRowCheck.h"
#include "app/platform/LiveStoresLog.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Parameters are taken by value because they live on in the coroutine's frame: refresh() passes
// temporaries that are gone by the time the reply arrives.
template <typename T>
QCoro::Task<PlatformResult<std::vector<T>>> fetchList(PlatformAPIClient client, QString path,
                                                      QueryItems query, CancellationToken cancel)
{
    QCoro::Task<PlatformResult<std::vector<T>>> request = client.send<std::vector<T>>(
        u"GET"_s, std::move(path), std::move(query), std::nullopt, std::move(cancel));
    co_return co_await std::move(request);
}

/// The employees branch without the administrator flag: an empty list, no request.
QCoro::Task<PlatformResult<std::vector<PlatformEmployee>>> noEmployees()
{
    // Has the same task type as fetchList(), so refresh() can choose between the two in one
    // expression and await either in the same way.
    co_return std::vector<PlatformEmployee>();
}

} // namespace

CompanyStore::CompanyStore(QObject* parent, Clock* clock, LegacyRules legacyRules)
    : QObject(parent)
    , m_clock(clock)
    , m_legacyRules(std::move(legacyRules))
{}

// Each call needs one endLoad(). The count covers all refreshes, but the flag is raised only
// before the first success, so later reloads run without a loading state.
void CompanyStore::beginLoad()
{
    ++m_refreshesRunning;
    if (!m_hasLoaded && !m_isLoading) {
        m_isLoading = true;
        Q_EMIT isLoadingChanged();
    }
}

// With two refreshes running, the first to end takes the count from 2 to 1 and changes nothing;
// the second takes it to 0 and lowers the flag. The decrement stands first in the condition so
// that it happens even when the flag is already down.
void CompanyStore::endLoad()
{
    // Overlapping refreshes: the first to end must not hide the others.
    if (--m_refreshesRunning == 0 && m_isLoading) {
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
    }
}

void CompanyStore::setLoadError(std::optional<QString> error)
{
    if (error == m_loadError) {
        return;
    }
    m_loadError = std::move(error);
    Q_EMIT loadErrorChanged();
}

// Once a refresh has succeeded, a failure leaves `loadError` alone and is only logged, and the
// lists already held stay in use.
void CompanyStore::fail(const PlatformFailure& failure)
{
    if (!m_hasLoaded) {
        setLoadError(failure.userText());
    }
    LiveStoresLog::failure(u"[CompanyStore] \u274C refresh failed: "_s, failure);
}

// Publishes each list as soon as its turn comes: assets, registrations, employees, then the
// person's devices. A failure midway does not undo the earlier ones, so new assets can stand
// beside old employees until a later refresh succeeds.
QCoro::Task<> CompanyStore::refresh(PlatformAPIClient client, bool isAdmin, double maxAge,
                                    CancellationToken cancel)
{
    // An administrator's refresh also serves a later call without the flag, but not the other way
    // round. With a maximum age of 59, a call 58 s after the last success is skipped and one at
    // exactly 59 s loads.
    if (m_lastRefresh && m_hasLoaded && (m_lastRefreshWasAdmin || !isAdmin) &&
        m_clock->continuousNow() - *m_lastRefresh < seconds(maxAge)) {
        co_return;
    }
    // Becomes null when the store is destroyed. It must be tested after every await before a
    // member is touched.
    QPointer<CompanyStore> self(this);
    beginLoad();

    // The three company lists load at once; on a failure the rest are cancelled and awaited.
    const CancellationSource children(cancel);
    QCoro::Task<PlatformResult<std::vector<PlatformAsset>>> assets =
        fetchList<PlatformAsset>(client, u"/assets"_s, QueryItems(), children.token());
    QCoro::Task<PlatformResult<std::vector<PlatformRegisteredDevice>>> pending =
        fetchList<PlatformRegisteredDevice>(client, u"/registered-devices"_s,
                                            QueryItems({{u"status"_s, u"pending"_s}}),
                                            children.token());
    // Without the flag the empty list still replaces `m_employees` below, so employees from an
    // earlier administrator's refresh do not remain.
    QCoro::Task<PlatformResult<std::vector<PlatformEmployee>>> employees =
        isAdmin
            ? fetchList<PlatformEmployee>(client, u"/employees"_s, QueryItems(), children.token())
            : noEmployees();

    std::optional<PlatformFailure> failure;
    PlatformResult<std::vector<PlatformAsset>> assetList = co_await std::move(assets);
    if (!assetList) {
        // Holds the first failure; the results of the requests cancelled because of it are dropped
        // and cannot replace the cause.
        failure = assetList.failure();
        children.cancel();
        PlatformResult<std::vector<PlatformRegisteredDevice>> ignoredPending =
            co_await std::move(pending);
        PlatformResult<std::vector<PlatformEmployee>> ignoredEmployees =
            co_await std::move(employees);
        Q_UNUSED(ignoredPending);
        Q_UNUSED(ignoredEmployees);
    } else {
        if (self) {
            self->m_assets = std::move(assetList).value();
            Q_EMIT self->assetsChanged();
        }
        PlatformResult<std::vector<PlatformRegisteredDevice>> pendingList =
            co_await std::move(pending);
        if (!pendingList) {
            failure = pendingList.failure();
            children.cancel();
            PlatformResult<std::vector<PlatformEmployee>> ignoredEmployees =
                co_await std::move(employees);
            Q_UNUSED(ignoredEmployees);
        } else {
            if (self) {
                self->m_pendingDevices = std::move(pendingList).value();
                Q_EMIT self->pendingDevicesChanged();
            }
            PlatformResult<std::vector<PlatformEmployee>> employeeList =
                co_await std::move(employees);
            if (!employeeList) {
                failure = employeeList.failure();
            } else if (self) {
                self->m_employees = std::move(employeeList).value();
                Q_EMIT self->employeesChanged();
            }
        }
    }
    // No endLoad() here: the count it would lower went with the store.
    if (!self) {
        co_return;
    }
    if (failure) {
        // `m_lastRefresh` is left as it was, so a failed attempt does not make the data count as
        // fresh.
        self->fail(*failure);
        self->endLoad();
        co_return;
    }

    // The person's devices follow; their failure keeps the previous list and is not an error.
    QCoro::Task<PlatformResult<std::vector<PlatformMyDevice>>> devices =
        fetchList<PlatformMyDevice>(client, u"/compliance/my-devices"_s, QueryItems(), cancel);
    PlatformResult<std::vector<PlatformMyDevice>> deviceList = co_await std::move(devices);
    if (!self) {
        co_return;
    }
    if (deviceList) {
        self->m_myDevices = std::move(deviceList).value();
        Q_EMIT self->myDevicesChanged();
    }
    self->setLoadError(std::nullopt);
    if (!self->m_hasLoaded) {
        self->m_hasLoaded = true;
        Q_EMIT self->hasLoadedChanged();
    }
    // Taken at the end of the refresh, so the age does not include the loading time.
    self->m_lastRefresh = self->m_clock->continuousNow();
    self->m_lastRefreshWasAdmin = isAdmin;
    // Comes last, so whoever reacts to the loading flag falling finds the lists, `hasLoaded` and
    // the cleared error in place.
    self->endLoad();
}

QCoro::Task<> CompanyStore::keepFresh(PlatformAPIClient client, bool isAdmin,
                                      CancellationToken cancel)
{
    QPointer<CompanyStore> self(this);
    // Copied so that the loop does not read the clock through a store that may be gone.
    Clock* clock = m_clock;
    while (!cancel.isCancelled()) {
        // The loop's own last success is at least 60 s old on the next round, more than the 59 s
        // allowed, so it reloads. If another screen's loop refreshed in between, the call returns
        // without a request.
        QCoro::Task<> refreshed = self->refresh(client, isAdmin, kKeepFreshMaxAge, cancel);
        co_await std::move(refreshed);
        if (!self) {
            co_return;
        }
        QCoro::Task<bool> slept = clock->sleep(seconds(kKeepFreshPeriod), cancel);
        co_await std::move(slept);
        if (!self) {
            co_return;
        }
    }
}

// Joins two lists: the serial number finds the asset, and the asset's id finds the person's device
// that carries the results. It reads only what refresh() has stored, so it returns nothing before
// the first load.
QList<ComplianceCheck> CompanyStore::platformJudgedChecks(const QString& serialNumber) const
{
    // The placeholder of a computer that cannot read its serial names no asset.
    if (serialNumber.isEmpty() || serialNumber == u"Unknown"_s) {
        return {};
    }
    const auto asset =
        std::find_if(m_assets.begin(), m_assets.end(), [&serialNumber](const PlatformAsset& a) {
            // An asset without a serial number never equals the text; with duplicates the first
            // asset wins.
            return a.serialNumber == serialNumber;
        });
    if (asset == m_assets.end()) {
        return {};
    }
    const auto device =
        std::find_if(m_myDevices.begin(), m_myDevices.end(),
                     [&asset](const PlatformMyDevice& d) { return d.assetId == asset->id; });
    if (device == m_myDevices.end()) {
        return {};
    }
    // The rule source may be left out at construction, and calling an empty std::function throws.
    // It is asked anew on each call, so a changed map takes effect at once.
    QSet<QString> ownRules = m_legacyRules ? m_legacyRules() : QSet<QString>();
    ownRules.unite(CatalogueRowCheck::ruleIDs());
    return platformChecks(device->results, ownRules);
}

} // namespace olvane
