// CompanyStore: the company's employees, assets and registrations, and the person's devices.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/platform/CompanyRecords.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace olvane {

/// What the platform reports about the person's company, for the fleet, employee and This-device
/// screens. Refreshes skip reloads younger than a maximum age, so several screens can keep it
/// fresh at once. Lives on the main thread.
class CompanyStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)

public:
    /// The platform rules that the compliance catalogue's legacy map makes this Mac report itself.
    using LegacyRules = std::function<QSet<QString>()>;

    /// The maximum age of the keep-fresh loops and their period.
    static constexpr double kKeepFreshMaxAge = 59;
    static constexpr double kKeepFreshPeriod = 60;

    explicit CompanyStore(QObject* parent = nullptr, Clock* clock = &Clock::system(),
                          LegacyRules legacyRules = {});

    const std::vector<PlatformEmployee>& employees() const { return m_employees; }
    const std::vector<PlatformAsset>& assets() const { return m_assets; }
    const std::vector<PlatformRegisteredDevice>& pendingDevices() const { return m_pendingDevices; }
    const std::vector<PlatformMyDevice>& myDevices() const { return m_myDevices; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    bool hasLoaded() const { return m_hasLoaded; }

    /// Reloads the lists unless the last successful refresh is younger than `maxAge` seconds
    /// (strictly) and, when `isAdmin`, was an administrator's too: one made before the profile
    /// said so left the employees out. Employees are asked for only with `isAdmin`. Failures are
    /// logged, and published only until the first refresh succeeded; a failure of the person's
    /// devices is ignored.
    QCoro::Task<> refresh(PlatformAPIClient client, bool isAdmin, double maxAge,
                          CancellationToken cancel);
    /// Refreshes with a maximum age of 59 s, then sleeps 60 s, until `cancel` is cancelled.
    QCoro::Task<> keepFresh(PlatformAPIClient client, bool isAdmin, CancellationToken cancel);
    /// The rows the platform judged for the Mac with this serial number, leaving out the rules the
    /// Mac reports itself; empty when no asset and device match.
    QList<ComplianceCheck> platformJudgedChecks(const QString& serialNumber) const;

Q_SIGNALS:
    void employeesChanged();
    void assetsChanged();
    void pendingDevicesChanged();
    void myDevicesChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void hasLoadedChanged();

private:
    void beginLoad();
    void endLoad();
    void setLoadError(std::optional<QString> error);
    void fail(const PlatformFailure& failure);

    Clock* m_clock;
    LegacyRules m_legacyRules;
    std::vector<PlatformEmployee> m_employees;
    std::vector<PlatformAsset> m_assets;
    std::vector<PlatformRegisteredDevice> m_pendingDevices;
    std::vector<PlatformMyDevice> m_myDevices;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    bool m_hasLoaded = false;
    /// When the last successful refresh ended, on the continuous clock, and whether it loaded
    /// the employees (an administrator's refresh).
    std::optional<Duration> m_lastRefresh;
    bool m_lastRefreshWasAdmin = false;
    int m_refreshesRunning = 0;
};

} // namespace olvane
