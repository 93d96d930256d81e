// This computer's Cyber Essentials rows, built from what the state readers answered.
#include "app/monitoring/LocalComplianceChecks.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

ComplianceCheck localRow(const QString& id, ComplianceCategory category, const QString& title,
                         const QString& detail, ComplianceStatus status)
{
    return ComplianceCheck{id,     category, title,
                           detail, status,   {ComplianceStandard::cyberEssentials}};
}

ComplianceStatus passIf(bool holds)
{
    return holds ? ComplianceStatus::pass : ComplianceStatus::fail;
}

ComplianceCheck supportedSystemRow(const LocalComplianceReadings& r)
{
    if (!r.system) {
        return localRow(u"ce-sc-01"_s, ComplianceCategory::secureConfiguration,
                        u"Supported Operating System"_s, SupportedSystem::unknownReleaseSentence(),
                        ComplianceStatus::info);
    }
    const std::optional<bool> supported =
        SupportedSystem::isSupported(r.system->major, r.supportedReleases, r.today);
    const ComplianceStatus status = !supported ? ComplianceStatus::info : passIf(*supported);
    return localRow(u"ce-sc-01"_s, ComplianceCategory::secureConfiguration,
                    u"Supported Operating System"_s,
                    SupportedSystem::sentence(*r.system, supported), status);
}

ComplianceCheck screenLockRow(const LocalComplianceReadings& r)
{
    QString detail = u"Screen lock is not configured"_s;
    ComplianceStatus status = ComplianceStatus::fail;
    if (r.screenLockEnabled) {
        const int minutes = r.screenLockMinutes;
        detail = u"Enabled, locks after "_s + QString::number(minutes) + u" minute"_s +
                 (minutes == 1 ? u""_s : u"s"_s) + u" idle"_s;
        if (minutes >= 16) {
            detail += u" (CE requires ≤15 min)"_s;
        }
        status = passIf(minutes <= 15);
    }
    return localRow(u"ce-sc-03"_s, ComplianceCategory::secureConfiguration,
                    u"Screen Lock / Auto-Lock"_s, detail, status);
}

ComplianceCheck pendingUpdatesRow(const LocalComplianceReadings& r)
{
    const ComplianceStatus status =
        !r.pendingUpdates ? ComplianceStatus::info : passIf(r.pendingUpdates->isEmpty());
    return localRow(u"ce-sum-02"_s, ComplianceCategory::updateManagement,
                    u"No Pending OS Security Updates"_s, r.pendingUpdatesSummary, status);
}

} // namespace

QList<ComplianceCheck>
localComplianceRows(const LocalComplianceReadings& r, const LegacyControlEntries& legacy,
                    const std::optional<QList<ComplianceStandard>>& standards)
{
    using C = ComplianceCategory;
    QList<ComplianceCheck> rows;
    rows << supportedSystemRow(r);
    rows << localRow(u"ce-sc-02"_s, C::secureConfiguration, u"Disk Encryption (dm-crypt)"_s,
                     r.diskEncrypted ? u"Disk encryption is enabled"_s
                                     : u"Disk encryption is disabled — disk data is unprotected"_s,
                     passIf(r.diskEncrypted));
    rows << screenLockRow(r);
    rows << localRow(u"ce-sc-06"_s, C::secureConfiguration, u"Guest Account Disabled"_s,
                     r.guestAccountEnabled ? u"Guest account is enabled — should be disabled"_s
                                           : u"Guest account is disabled"_s,
                     passIf(!r.guestAccountEnabled));
    rows << r.catalogueRows;

    const bool admin = r.adminMembersForUser.contains(r.userName);
    rows << localRow(u"ce-uac-01"_s, C::userAccessControl,
                     u"Standard User (Not Admin) for Daily Use"_s,
                     admin ? u"Current user '"_s + r.userName +
                                 u"' has administrator privileges — daily use should be as a "
                                 u"standard user"_s
                           : u"Current user '"_s + r.userName + u"' is a standard user ✓"_s,
                     passIf(!admin));
    const bool tooMany = r.adminMembersForCount.size() >= 3;
    rows << localRow(u"ce-uac-02"_s, C::userAccessControl, u"Administrator Account Count"_s,
                     u"Admin accounts: "_s + r.adminMembersForCount.join(u", "_s) +
                         (tooMany ? u" — consider reducing admin accounts"_s : u""_s),
                     passIf(!tooMany));

    rows << localRow(u"ce-mp-01"_s, C::malwareProtection, u"Gatekeeper Enabled"_s,
                     r.gatekeeperEnabled ? u"Gatekeeper is enabled (only trusted software runs)"_s
                                         : u"Gatekeeper is disabled — any software can run"_s,
                     passIf(r.gatekeeperEnabled));
    rows << localRow(u"ce-mp-02"_s, C::malwareProtection,
                     u"XProtect (Built-in Malware Protection)"_s,
                     r.xprotectPresent ? u"XProtect present, version "_s + r.xprotectVersion
                                       : u"XProtect not detected"_s,
                     passIf(r.xprotectPresent));
    rows << pendingUpdatesRow(r);
    rows << r.browserRows;
    rows << localRow(u"ce-fw-01"_s, C::firewall, u"Application Firewall Enabled"_s,
                     r.firewallEnabled
                         ? u"This computer's firewall is enabled"_s
                         : u"Firewall is disabled — enable in Settings → Network → Firewall"_s,
                     passIf(r.firewallEnabled));
    rows << localRow(u"ce-fw-02"_s, C::firewall, u"Firewall Stealth Mode"_s,
                     r.stealthModeEnabled
                         ? u"Stealth mode enabled (device doesn't respond to probe requests)"_s
                         : u"Stealth mode disabled — consider enabling for better protection"_s,
                     passIf(r.stealthModeEnabled));

    return rowsForStandards(retitledRows(std::move(rows), legacy), standards);
}

QList<ComplianceCheck> retitledRows(QList<ComplianceCheck> rows, const LegacyControlEntries& legacy)
{
    for (ComplianceCheck& row : rows) {
        const auto entry = legacy.constFind(row.id);
        // A catalogue-backed row's title is already the trimmed catalogue title or its built-in
        // one; the untrimmed title, or the rule id standing in for a missing one, must not undo it.
        if (entry == legacy.cend() || !entry->uploadsRule || !entry->title) {
            continue;
        }
        QString wanted = *entry->title;
        if (entry->qualifier) {
            wanted +=
                u": "_s + InstalledBrowser::known().value(*entry->qualifier, *entry->qualifier);
        }
        if (wanted != row.title) {
            row.title = wanted;
        }
    }
    return rows;
}

QList<ComplianceCheck> rowsForStandards(QList<ComplianceCheck> rows,
                                        const std::optional<QList<ComplianceStandard>>& standards)
{
    if (!standards || standards->isEmpty()) {
        return rows;
    }
    QList<ComplianceCheck> kept;
    for (ComplianceCheck& row : rows) {
        for (const ComplianceStandard standard : row.standards) {
            if (standards->contains(standard)) {
                kept.append(std::move(row));
                break;
            }
        }
    }
    return kept;
}

} // namespace olvane
