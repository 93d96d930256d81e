// The company's fleet and people: assets, employees, pending registrations, Level links, device
// kinds.
#include "app/platform/CompanyRecords.h"

using namespace Qt::StringLiterals;

namespace olvane {

// The switch has no default, so compilers that check enum switches can point out a newly added
// kind that has no word yet.
QString word(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::mac:
        return u"Mac"_s;
    case DeviceKind::windows:
        return u"PC"_s;
    case DeviceKind::iPhone:
        return u"iPhone"_s;
    case DeviceKind::iPad:
        return u"iPad"_s;
    case DeviceKind::other:
        return u"device"_s;
    }
    // Reached just for a value outside the enumerators; it also gives every path a return value.
    return u"device"_s;
}

// Takes the vocabulary of `asset_type`, which is not that of deviceKindFromOS(): "iphone" is an
// iPhone here and a Mac there, while "ios" is `other` here and an iPhone there. Passing a text to
// the wrong one of the two gives a wrong kind without any error.
DeviceKind deviceKindFromPlatform(const QString& assetType)
{
    if (assetType == u"mac"_s) {
        return DeviceKind::mac;
    }
    if (assetType == u"windows"_s) {
        return DeviceKind::windows;
    }
    if (assetType == u"iphone"_s) {
        return DeviceKind::iPhone;
    }
    if (assetType == u"ipad"_s) {
        return DeviceKind::iPad;
    }
    return DeviceKind::other;
}

// An empty optional compares unequal to both texts, so a missing platform falls through to the
// last return without a test of its own.
DeviceKind deviceKindFromOS(const std::optional<QString>& platform)
{
    if (platform == u"ios"_s) {
        return DeviceKind::iPhone;
    }
    if (platform == u"ipados"_s) {
        return DeviceKind::iPad;
    }
    return DeviceKind::mac;
}

QString displayName(DeviceKind kind, const std::optional<QString>& name)
{
    // The first test guards the dereference. A name of blanks alone is not empty and is shown as
    // it is, since nothing is trimmed here. An iPad named "Front desk" becomes "iPad · Front
    // desk"; without a name it is just "iPad".
    if (name && !name->isEmpty()) {
        return word(kind) + u" \u00B7 "_s + *name;
    }
    return word(kind);
}

// Writes the same three keys that the LevelLink decoder below reads, so a key renamed in one place
// must be renamed in the other.
nlohmann::json toJson(const LevelLink& link)
{
    nlohmann::json json = nlohmann::json::object();
    json["linked"] = link.linked;
    if (link.code) {
        // toStdString() gives UTF-8, the encoding nlohmann::json expects in its strings. A code
        // that is present but empty is still written, as "".
        json["code"] = link.code->toStdString();
    }
    if (link.reason) {
        json["reason"] = link.reason->toStdString();
    }
    return json;
}

// Required are the two ids, the type, the status, both source flags and the creation time. The
// readings stay optional so that "not reported" can be told from false or 0: an asset without
// `firewall_enabled` has an empty value, not a firewall that is off.
Result<PlatformAsset> decodePlatformValue(const JsonValue& value, std::type_identity<PlatformAsset>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformAsset asset;
    reader->required("id", asset.id);
    reader->required("company_id", asset.companyId);
    reader->optional("employee_id", asset.employeeId);
    reader->optional("serial_number", asset.serialNumber);
    reader->optional("model_identifier", asset.modelIdentifier);
    reader->optional("hostname", asset.hostname);
    // Kept as text; kind() maps it on each call. A type that is new to this code therefore does
    // not fail the decoding and shows up as `other`.
    reader->required("asset_type", asset.assetType);
    reader->required("status", asset.status);
    reader->optional("macos_version", asset.macosVersion);
    reader->optional("product_family", asset.productFamily);
    reader->optional("asset_tag", asset.assetTag);
    reader->optional("macos_username", asset.macosUsername);
    reader->optional("last_seen", asset.lastSeen);
    reader->required("source_companion", asset.sourceCompanion);
    reader->required("source_level", asset.sourceLevel);
    reader->optional("mdm_enrolled", asset.mdmEnrolled);
    reader->optional("firewall_enabled", asset.firewallEnabled);
    reader->optional("filevault_enabled", asset.filevaultEnabled);
    reader->optional("passcode_set", asset.passcodeSet);
    reader->optional("biometrics_enrolled", asset.biometricsEnrolled);
    reader->optional("ownership", asset.ownership);
    reader->optional("cpu_percent", asset.cpuPercent);
    reader->optional("cpu_cores", asset.cpuCores);
    reader->optional("memory_used_gb", asset.memoryUsedGb);
    reader->optional("memory_total_gb", asset.memoryTotalGb);
    reader->optional("disk_used_gb", asset.diskUsedGb);
    reader->optional("disk_total_gb", asset.diskTotalGb);
    reader->required("created_at", asset.createdAt);
    return reader->finish(std::move(asset));
}

// The company id is optional for a person, though required for assets and registrations, so code
// that matches people to a company must handle its absence. The account flags `is_active` and
// `google_synced` are required, whereas the administrator and MFA flags may be unknown.
Result<PlatformEmployee> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformEmployee>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformEmployee employee;
    reader->required("id", employee.id);
    reader->required("reference_number", employee.referenceNumber);
    reader->optional("company_id", employee.companyId);
    reader->required("email", employee.email);
    reader->required("name", employee.name);
    reader->optional("role", employee.role);
    reader->optional("manager_email", employee.managerEmail);
    reader->required("is_active", employee.isActive);
    reader->required("google_synced", employee.googleSynced);
    reader->optional("org_unit", employee.orgUnit);
    reader->optional("is_workspace_admin", employee.isWorkspaceAdmin);
    reader->optional("mfa_enforced", employee.mfaEnforced);
    reader->optional("mfa_enrolled", employee.mfaEnrolled);
    reader->optional("google_last_login_at", employee.googleLastLoginAt);
    reader->required("created_at", employee.createdAt);
    reader->optional("photo_url", employee.photoUrl);
    return reader->finish(std::move(employee));
}

Result<PlatformRegisteredDevice> decodePlatformValue(const JsonValue& value,
                                                     std::type_identity<PlatformRegisteredDevice>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformRegisteredDevice device;
    reader->required("id", device.id);
    reader->required("company_id", device.companyId);
    reader->required("employee_email", device.employeeEmail);
    reader->optional("hostname", device.hostname);
    reader->optional("serial", device.serial);
    reader->optional("model", device.model);
    reader->optional("macos_version", device.macosVersion);
    reader->required("status", device.status);
    reader->required("requested_at", device.requestedAt);
    // Optional, so a registration can be decoded without naming an asset.
    reader->optional("asset_id", device.assetId);
    // When this is empty, kind() reports a Mac, so a caller that must tell "unknown" from "Mac"
    // has to look at `platform` itself.
    reader->optional("platform", device.platform);
    return reader->finish(std::move(device));
}

// `linked` alone is required; an answer with neither code nor reason is complete.
Result<LevelLink> decodePlatformValue(const JsonValue& value, std::type_identity<LevelLink>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    LevelLink link;
    reader->required("linked", link.linked);
    reader->optional("code", link.code);
    reader->optional("reason", link.reason);
    return reader->finish(std::move(link));
}

} // namespace olvane
