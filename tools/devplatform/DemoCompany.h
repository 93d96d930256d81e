// DemoCompany: the seeded company the development platform serves.
#pragma once

#include "app/platform/CompanyRecords.h"
#include "app/platform/InboxRecords.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/platform/ProfileRecords.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

namespace olvane::devplatform {

/// A company of forty people in several org units: an administrator, employees and some sixty
/// devices of every kind and reporting state, inbox items with one purchase waiting for
/// approval, registrations waiting for approval and the platform's verdicts on the first
/// devices. Times are relative to `now`.
struct DemoCompany
{
    static inline const QString kDomain = QStringLiteral("harbourlane.test");
    static inline const QString kAdminEmail = QStringLiteral("alex@harbourlane.test");

    QString id;
    Company company;
    std::vector<PlatformEmployee> employees;
    std::vector<PlatformAsset> assets;
    std::vector<PlatformRegisteredDevice> registrations;
    std::vector<PlatformNotification> notifications;
    /// Verdicts by asset id.
    std::map<QString, std::vector<PlatformMyResult>> results;

    static DemoCompany seeded(const QDateTime& now);
};

} // namespace olvane::devplatform
