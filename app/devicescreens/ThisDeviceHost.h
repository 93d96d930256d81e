// ThisDeviceHost: what the this-device screen reads and starts in the window that shows it.
#pragma once

#include "app/platform/PlatformAPIClient.h"
#include "app/platform/PlatformFailure.h"
#include "app/platform/ProfileRecords.h"
#include "base/async/Clock.h"
#include "os/state/StateReaders.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

class AgentManager;
class CompanyStore;
class ComplianceMonitor;
class ComplianceService;
class EnrollmentNotice;
class ManagementSurveyStore;
class ModelPictureSource;
class OlvaneAuthService;
class SystemMonitor;

/// The window's long-lived objects and this computer's facts, as the screen uses them. The objects
/// outlive the screen. Main thread only.
class ThisDeviceHost
{
public:
    virtual ~ThisDeviceHost() = default;

    virtual CompanyStore& companyStore() = 0;
    virtual PlatformAPIClient makeClient() = 0;
    virtual Clock& clock() = 0;
    /// None when the app runs without a device monitor.
    virtual SystemMonitor* monitor() = 0;
    /// None before the compliance service is made.
    virtual ComplianceService* complianceService() = 0;
    /// Where a sync puts its rows (the monitor among them).
    virtual std::shared_ptr<ComplianceMonitor> complianceRows() = 0;
    virtual AgentManager& agent() = 0;
    virtual ManagementSurveyStore& surveys() = 0;
    virtual ModelPictureSource* pictures() = 0;
    virtual EnrollmentNotice& notice() = 0;

    virtual bool isAuthenticated() const = 0;
    /// The signed-in person's profile, when loaded.
    virtual std::optional<Me> me() const = 0;
    virtual QCoro::Task<PlatformResult<QString>> accessToken() = 0;
    /// A new enrolment service; none when the deployment settings are missing.
    virtual std::shared_ptr<OlvaneAuthService> makeEnrollmentService() = 0;
    /// The screen-lock setting, read away from the main thread.
    virtual QCoro::Task<ScreenLockSettings> readScreenLock() = 0;
    /// The computer's name as shown to people, and its host name.
    virtual QString computerName() const = 0;
    virtual QString hostName() const = 0;
    /// Whether the person at this computer is one of its administrators (asked once).
    virtual bool isAdministrator() = 0;
    /// Asks the person to confirm removing Level, without waiting: `confirmed` runs only when
    /// they choose to go ahead.
    virtual void confirmUninstall(QWidget* parent, std::function<void()> confirmed) = 0;

    /// The compliance page, made by the window; none shows a plain page with a Back button.
    std::function<QWidget*(QWidget* parent, std::function<void()> back)> makeComplianceDetail;
};

} // namespace olvane
