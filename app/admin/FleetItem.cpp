// FleetItem: one row of the company's fleet, and the asset words and states the screens share.
#include "app/admin/FleetItem.h"

#include "app/admin/EmployeeList.h"
#include "app/platform/PlatformDates.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Shown for a missing serial number and as the initials of a device that has no known owner.
const QString kDash = u"\u2014"_s;

/// Seconds without a report after which an asset counts as stale.
qint64 staleAfter(DeviceKind kind)
{
    return isMobile(kind) ? 64800 : 900;
}

} // namespace

QString assetDisplayName(const PlatformAsset& asset)
{
    const DeviceKind kind = asset.kind();
    if (asset.hostname) {
        return *asset.hostname;
    }
    // This branch returns with or without a model, so a phone or tablet without a host name does
    // not get as far as the serial number.
    if (isMobile(kind)) {
        return displayName(kind, asset.modelIdentifier);
    }
    if (asset.modelIdentifier) {
        return *asset.modelIdentifier;
    }
    if (asset.serialNumber) {
        return *asset.serialNumber;
    }
    return u"Unknown "_s + word(kind);
}

// The order of the tests matters: an asset without the companion is noApp even if it has an old
// lastSeen, and stale or reporting is reached only with a lastSeen present. assetReportingStatus
// relies on that when it dereferences the date.
AssetReportingState assetReportingState(const PlatformAsset& asset, const QDateTime& now)
{
    if (!asset.sourceCompanion) {
        return AssetReportingState::noApp;
    }
    if (!asset.lastSeen) {
        return AssetReportingState::neverReported;
    }
    // The limit itself counts as stale: a computer last seen exactly 900 s ago is stale, at 899 s
    // it is still reporting. A lastSeen later than now gives a negative number and counts as
    // reporting.
    if (asset.lastSeen->secsTo(now) >= staleAfter(asset.kind())) {
        return AssetReportingState::stale;
    }
    return AssetReportingState::reporting;
}

AssetStatus assetReportingStatus(const PlatformAsset& asset, const QDateTime& now)
{
    if (asset.status != u"active"_s) {
        return {u"Retired"_s, OVNTone::neutral};
    }
    const AssetReportingState state = assetReportingState(asset, now);
    if (state == AssetReportingState::stale) {
        // A stale asset has a lastSeen, so the dereference holds. Two days of silence are 172800 s
        // and give warn; eight days are 691200 s, over the limit, and give err.
        const bool withinWeek = asset.lastSeen->secsTo(now) <= 604800;
        return {u"Not reporting"_s, withinWeek ? OVNTone::warn : OVNTone::err};
    }
    if (state == AssetReportingState::neverReported) {
        return {u"Never reported"_s, OVNTone::neutral};
    }
    // Comparing with false, rather than negating, keeps an optional without a value from counting
    // as a gap: a setting that was not reported is not held against the device.
    const bool gap = isMobile(asset.kind())
                         ? asset.passcodeSet == false
                         : asset.firewallEnabled == false || asset.filevaultEnabled == false;
    if (gap) {
        return {u"Needs attention"_s, OVNTone::warn};
    }
    // Tested after the gap, so an asset without the app whose record shows a setting switched off
    // still reads as needing attention.
    if (state == AssetReportingState::noApp) {
        return {u"No Olvane app"_s, OVNTone::neutral};
    }
    return {u"Reporting"_s, OVNTone::ok};
}

QString osLabel(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::mac:
        return u"macOS"_s;
    case DeviceKind::windows:
        return u"Windows"_s;
    case DeviceKind::iPhone:
        return u"iOS"_s;
    case DeviceKind::iPad:
        return u"iPadOS"_s;
    case DeviceKind::other:
        break;
    }
    return u"System"_s;
}

QString osLabel(DeviceKind kind, const std::optional<QString>& reportedVersion)
{
    // The empty test has to come before front(), which needs at least one character. A missing or
    // empty version falls through to the label of the kind.
    if (kind == DeviceKind::mac && reportedVersion && !reportedVersion->isEmpty() &&
        !reportedVersion->front().isDigit()) {
        return u"System"_s;
    }
    return osLabel(kind);
}

bool isMobile(DeviceKind kind)
{
    return kind == DeviceKind::iPhone || kind == DeviceKind::iPad;
}

DeviceKind registrationKind(const std::optional<QString>& platform)
{
    if (!platform) {
        return DeviceKind::other;
    }
    if (*platform == u"ios"_s) {
        return DeviceKind::iPhone;
    }
    if (*platform == u"ipados"_s) {
        return DeviceKind::iPad;
    }
    if (*platform == u"macos"_s || *platform == u"mac"_s) {
        return DeviceKind::mac;
    }
    if (*platform == u"windows"_s) {
        return DeviceKind::windows;
    }
    return DeviceKind::other;
}

// Two computers that both report "Unknown" would otherwise look like the same device to FleetList,
// which matches registrations to assets by serial.
bool isUsableSerial(const std::optional<QString>& serial)
{
    return serial && !serial->isEmpty() && *serial != u"Unknown"_s;
}

FleetItem FleetItem::fromAsset(const PlatformAsset& asset, const PlatformEmployee* owner,
                               const QDateTime& now)
{
    FleetItem item;
    item.id = asset.id;
    // Set here and not in fromPending, so its presence tells an asset's row from a registration's;
    // FleetList::item depends on it.
    item.asset = asset;
    item.name = assetDisplayName(asset);
    item.serial = asset.serialNumber.value_or(kDash);
    item.modelIdentifier = asset.modelIdentifier.value_or(QString());
    item.macosVersion = asset.macosVersion;
    item.hostname = asset.hostname;
    item.assetTag = asset.assetTag;
    // Has to stay the same text as FleetFilters::kUnassigned, because the assignment filter
    // compares the owner's name with it.
    item.ownerName = owner ? owner->name : u"Unassigned"_s;
    if (owner) {
        item.ownerEmail = owner->email;
        item.ownerPhotoURL = owner->photoUrl;
    }
    item.ownerInitials = owner ? employeeInitials(*owner) : kDash;
    item.department = owner ? orgUnitName(owner->orgUnit) : u"Unassigned"_s;
    item.checkInRelative =
        asset.lastSeen ? relativeTimeText(*asset.lastSeen, now, mediumDateFormatter()) : u"never"_s;
    item.ovnEnrolled = asset.sourceCompanion;
    switch (assetReportingState(asset, now)) {
    case AssetReportingState::reporting:
        item.reportingLabel = u"Reporting"_s;
        break;
    case AssetReportingState::stale:
        item.reportingLabel = u"Not reporting"_s;
        break;
    case AssetReportingState::neverReported:
        item.reportingLabel = u"Never reported"_s;
        break;
    case AssetReportingState::noApp:
        item.reportingLabel = u"Not installed"_s;
        break;
    }
    item.rmmEnrolled = asset.sourceLevel;
    item.mdmEnrolled = asset.mdmEnrolled;
    const AssetStatus status = assetReportingStatus(asset, now);
    item.statusLabel = status.label;
    item.statusTone = status.tone;
    item.firewall = asset.firewallEnabled;
    item.filevault = asset.filevaultEnabled;
    item.kind = asset.kind();
    item.passcode = asset.passcodeSet;
    item.biometrics = asset.biometricsEnrolled;
    item.ownership = asset.ownership;
    return item;
}

FleetItem FleetItem::fromPending(const PlatformRegisteredDevice& pending,
                                 const PlatformEmployee* owner, const QDateTime& now)
{
    FleetItem item;
    item.id = pending.id;
    item.kind = registrationKind(pending.platform);
    if (pending.hostname) {
        item.name = *pending.hostname;
    } else if (isMobile(item.kind)) {
        item.name = displayName(item.kind, pending.model);
    } else if (pending.model) {
        item.name = *pending.model;
    } else if (item.kind == DeviceKind::other && pending.platform &&
               !pending.platform->trimmed().isEmpty()) {
        // A system the app does not know is named by the platform's own word for it.
        item.name = u"New "_s + *pending.platform + u" device"_s;
    } else {
        // Reached by a computer without host name and model, and by an unknown kind whose platform
        // is missing or blank. A platform text "linux" is caught above and gives "New linux
        // device".
        item.name = u"New "_s + word(item.kind);
    }
    item.serial = pending.serial.value_or(kDash);
    item.modelIdentifier = pending.model.value_or(QString());
    item.macosVersion = pending.macosVersion;
    item.hostname = pending.hostname;
    // Without a matching employee the address stands in for the name, so the assignment filter
    // counts the row as assigned while its department reads "Unassigned".
    item.ownerName = owner ? owner->name : pending.employeeEmail;
    item.ownerEmail = owner ? owner->email : pending.employeeEmail;
    item.ownerInitials = owner ? employeeInitials(*owner) : kDash;
    if (owner) {
        item.ownerPhotoURL = owner->photoUrl;
    }
    item.department = owner ? orgUnitName(owner->orgUnit) : u"Unassigned"_s;
    item.checkInRelative =
        u"requested "_s + relativeTimeText(pending.requestedAt, now, mediumDateFormatter());
    item.reportingLabel = u"Never reported"_s;
    item.statusLabel = u"Awaiting approval"_s;
    // This tone makes a waiting registration count towards FleetList's attention number.
    item.statusTone = OVNTone::warn;
    return item;
}

} // namespace olvane
