// The company's fleet and people: assets, employees, pending registrations, Level links, device
// kinds.
#pragma once

#include "app/platform/PlatformDecoder.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// The kind of a company device, for words and icons.
enum class DeviceKind { mac, windows, iPhone, iPad, other };

/// "Mac", "PC", "iPhone", "iPad" or "device".
QString word(DeviceKind kind);
/// The kind of an asset from its `assetType`; unknown texts (any other letter case too) are
/// `other`.
DeviceKind deviceKindFromPlatform(const QString& assetType);
/// The kind of a registered device from its `platform`; anything but "ios" and "ipados", and no
/// platform at all, is a Mac.
DeviceKind deviceKindFromOS(const std::optional<QString>& platform);
/// The kind's word, then " · " and the name when a non-empty name is given.
QString displayName(DeviceKind kind, const std::optional<QString>& name);

/// One device of the company; its identity is `id`.
struct PlatformAsset
{
    QString id;
    QString companyId;
    std::optional<QString> employeeId;
    std::optional<QString> serialNumber;
    std::optional<QString> modelIdentifier;
    std::optional<QString> hostname;
    QString assetType;
    QString status;
    std::optional<QString> macosVersion;
    std::optional<QString> productFamily;
    std::optional<QString> assetTag;
    std::optional<QString> macosUsername;
    std::optional<QDateTime> lastSeen;
    bool sourceCompanion = false;
    bool sourceLevel = false;
    std::optional<bool> mdmEnrolled;
    std::optional<bool> firewallEnabled;
    std::optional<bool> filevaultEnabled;
    std::optional<bool> passcodeSet;
    std::optional<bool> biometricsEnrolled;
    std::optional<QString> ownership;
    std::optional<double> cpuPercent;
    std::optional<qint64> cpuCores;
    std::optional<double> memoryUsedGb;
    std::optional<double> memoryTotalGb;
    std::optional<double> diskUsedGb;
    std::optional<double> diskTotalGb;
    QDateTime createdAt;

    DeviceKind kind() const { return deviceKindFromPlatform(assetType); }

    friend bool operator==(const PlatformAsset&, const PlatformAsset&) = default;
};

/// One person of the company; its identity is `id`.
struct PlatformEmployee
{
    QString id;
    qint64 referenceNumber = 0;
    std::optional<QString> companyId;
    QString email;
    QString name;
    std::optional<QString> role;
    std::optional<QString> managerEmail;
    bool isActive = false;
    bool googleSynced = false;
    std::optional<QString> orgUnit;
    std::optional<bool> isWorkspaceAdmin;
    std::optional<bool> mfaEnforced;
    std::optional<bool> mfaEnrolled;
    std::optional<QDateTime> googleLastLoginAt;
    QDateTime createdAt;
    std::optional<QString> photoUrl;

    friend bool operator==(const PlatformEmployee&, const PlatformEmployee&) = default;
};

/// A device registration waiting for approval; its identity is `id`.
struct PlatformRegisteredDevice
{
    QString id;
    QString companyId;
    QString employeeEmail;
    std::optional<QString> hostname;
    std::optional<QString> serial;
    std::optional<QString> model;
    std::optional<QString> macosVersion;
    QString status;
    QDateTime requestedAt;
    std::optional<QString> assetId;
    std::optional<QString> platform;

    DeviceKind kind() const { return deviceKindFromOS(platform); }

    friend bool operator==(const PlatformRegisteredDevice&,
                           const PlatformRegisteredDevice&) = default;
};

/// Whether an asset is linked to a device in Level.
struct LevelLink
{
    bool linked = false;
    std::optional<QString> code;
    std::optional<QString> reason;

    friend bool operator==(const LevelLink&, const LevelLink&) = default;
};

/// `linked` always, `code` and `reason` only when present.
nlohmann::json toJson(const LevelLink& link);

Result<PlatformAsset> decodePlatformValue(const JsonValue& value,
                                          std::type_identity<PlatformAsset>);
Result<PlatformEmployee> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformEmployee>);
Result<PlatformRegisteredDevice> decodePlatformValue(const JsonValue& value,
                                                     std::type_identity<PlatformRegisteredDevice>);
Result<LevelLink> decodePlatformValue(const JsonValue& value, std::type_identity<LevelLink>);

} // namespace olvane
