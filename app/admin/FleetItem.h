// FleetItem: one row of the company's fleet, from an asset or from a registration waiting for
// approval, and the asset words and states the fleet and people screens share.
#pragma once

#include "app/design/OVNTone.h"
#include "app/platform/CompanyRecords.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace olvane {

/// How recently an asset reported.
enum class AssetReportingState { reporting, stale, neverReported, noApp };

/// A status text and the tone of its badge.
struct AssetStatus
{
    QString label;
    OVNTone tone = OVNTone::neutral;

    friend bool operator==(const AssetStatus&, const AssetStatus&) = default;
};

/// The name shown for an asset: its host name, else (phones and tablets) the kind with the model,
/// else the model, the serial, or "Unknown " and the kind word.
QString assetDisplayName(const PlatformAsset& asset);
/// Reporting state at `now`: no app, never reported, stale after 900 s (18 h for phones and
/// tablets), else reporting.
AssetReportingState assetReportingState(const PlatformAsset& asset, const QDateTime& now);
/// The badge of an asset: retired, not reporting, never reported, needs attention, no app,
/// reporting, decided in that order.
AssetStatus assetReportingStatus(const PlatformAsset& asset, const QDateTime& now);

/// "macOS", "Windows", "iOS", "iPadOS" or "System".
QString osLabel(DeviceKind kind);
/// The label of the system a device reports: a Mac reports its version as a number ("14.5"); a
/// reported text that names its system ("Debian GNU/Linux 12") is labelled "System".
QString osLabel(DeviceKind kind, const std::optional<QString>& reportedVersion);
/// Phones and tablets.
bool isMobile(DeviceKind kind);
/// The kind of a registration from its operating system. Only the systems the platform names
/// are recognised; anything else, or none, is a device of unknown kind (never a Mac by default).
DeviceKind registrationKind(const std::optional<QString>& platform);

/// A serial number that can identify a device: present, not empty and not the "Unknown" that a
/// computer reports when it cannot read its own.
bool isUsableSerial(const std::optional<QString>& serial);

/// One row of the fleet. A value: the screens' selections hold copies.
struct FleetItem
{
    QString id;
    std::optional<PlatformAsset> asset;
    QString name;
    QString serial;
    QString modelIdentifier;
    std::optional<QString> macosVersion;
    std::optional<QString> hostname;
    std::optional<QString> assetTag;
    QString ownerName;
    std::optional<QString> ownerEmail;
    QString ownerInitials;
    std::optional<QString> ownerPhotoURL;
    QString department;
    QString checkInRelative;
    bool ovnEnrolled = false;
    QString reportingLabel;
    bool rmmEnrolled = false;
    std::optional<bool> mdmEnrolled;
    QString statusLabel;
    OVNTone statusTone = OVNTone::neutral;
    std::optional<bool> firewall;
    std::optional<bool> filevault;
    DeviceKind kind = DeviceKind::other;
    std::optional<bool> passcode;
    std::optional<bool> biometrics;
    std::optional<QString> ownership;

    /// An asset with its owner (or none); `now` dates the check-in and the reporting state.
    static FleetItem fromAsset(const PlatformAsset& asset, const PlatformEmployee* owner,
                               const QDateTime& now);
    /// A registration waiting for approval, with its owner (or none).
    static FleetItem fromPending(const PlatformRegisteredDevice& pending,
                                 const PlatformEmployee* owner, const QDateTime& now);
};

} // namespace olvane
