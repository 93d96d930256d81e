// This computer's Cyber Essentials rows, built from what the state readers answered.
#include "app/monitoring/LocalComplianceChecks.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Judges readings that were already taken and turns them into the compliance rows, without reading
// the computer itself. Small builders each make one row, using info where a reading can be
// unknown, and `localComplianceRows` puts them in order with the catalogue and browser rows passed
// in. The finished list is then retitled from the legacy map and cut down to the requested
// standards. Row ids tie the steps together: the legacy map finds a row by its id, so changing one
// here loses its title.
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
    // The answer has three states: true passes, false fails, and nothing becomes info, so an
    // undecided release is not reported as a failure.
    const std::optional<bool> supported =
        SupportedSystem::isSupported(r.system->major, r.supportedReleases, r.today);
    const ComplianceStatus status = !supported ? ComplianceStatus::info : passIf(*supported);
    return localRow(u"ce-sc-01"_s, ComplianceCategory::secureConfiguration,
                    u"Supported Operating System"_s,
                    SupportedSystem::sentence(*r.system, supported), status);
}

ComplianceCheck screenLockRow(const LocalComplianceReadings& r)
{
    // These starting values stand when the lock can be read but is off; the branches below replace
    // them for an unknown or enabled lock.
    QString detail = u"Screen lock is not configured"_s;
    ComplianceStatus status = ComplianceStatus::fail;
    if (!r.screenLockKnown) {
        detail = u"Couldn't check this: Olvane reads the screen lock of GNOME, and GNOME isn't "
                 u"running"_s;
        status = ComplianceStatus::info;
    } else if (r.screenLockEnabled) {
        const int minutes = r.screenLockMinutes;
        detail = u"Enabled, locks after "_s + QString::number(minutes) + u" minute"_s +
                 (minutes == 1 ? u""_s : u"s"_s) + u" idle"_s;
        // This limit and the pass test below describe the same border and must move together: 15
        // minutes passes with no note, 16 gets the note and fails.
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
    // A missing list means no answer and gives info, while an empty list means nothing is pending
    // and passes. Testing for the missing list first also keeps `isEmpty()` from being called on
    // nothing.
    const ComplianceStatus status =
        !r.pendingUpdates ? ComplianceStatus::info : passIf(r.pendingUpdates->isEmpty());
    return localRow(u"ce-sum-02"_s, ComplianceCategory::updateManagement,
                    u"No Pending OS Security Updates"_s, r.pendingUpdatesSummary, status);
}

ComplianceCheck signedPackagesRow(const GatekeeperStatus& apt)
{
    QString detail = u"APT installs only signed packages"_s;
    ComplianceStatus status = ComplianceStatus::pass;
    // Not enabled with no exception text is taken as an unreadable configuration. This test must
    // come before the plain `!apt.enabled` one, which would otherwise report a failure with
    // nothing after the colon.
    if (!apt.enabled && apt.exception.isEmpty()) {
        detail = u"Couldn't check this: apt's configuration couldn't be read."_s;
        status = ComplianceStatus::info;
    } else if (!apt.enabled) {
        detail = u"APT installs unsigned packages: "_s + apt.exception;
        status = ComplianceStatus::fail;
    }
    return localRow(u"ce-mp-01"_s, ComplianceCategory::malwareProtection,
                    u"Only Signed Software Installs"_s, detail, status);
}

ComplianceCheck malwareScannerRow(const XProtectStatus& scanner)
{
    QString detail = u"No malware protection found"_s;
    // This text stands when no scanner is present, even if the updater is installed.
    if (scanner.present && scanner.updaterInstalled) {
        detail = u"ClamAV signatures present, version "_s + scanner.version;
    } else if (scanner.present) {
        detail = u"ClamAV signatures version "_s + scanner.version +
                 u" are present, but nothing keeps them up to date — install clamav-freshclam"_s;
    }
    // Signatures alone are not enough: a present scanner without its updater fails, and the text
    // above then says what to install.
    return localRow(u"ce-mp-02"_s, ComplianceCategory::malwareProtection,
                    u"Malware Protection (ClamAV)"_s, detail,
                    passIf(scanner.present && scanner.updaterInstalled));
}

/// What turns the firewall on and what makes it drop unasked traffic, with the front end that is
/// installed (ufw before firewalld before nftables), or how to install one.
struct FirewallAdvice
{
    // Both texts are appended after a dash in a failing row's sentence, so they start in lower
    // case and have no full stop.
    QString turnOn;
    QString drop;
};

FirewallAdvice firewallAdvice(const QStringList& frontEnds)
{
    // The first match wins whatever the list's order: both {"nftables", "ufw"} and {"ufw",
    // "nftables"} get the ufw commands, so the advice does not mix two front ends.
    if (frontEnds.contains(u"ufw"_s)) {
        return {u"turn it on with “sudo ufw enable”"_s,
                u"drop what isn't allowed with “sudo ufw default deny incoming”"_s};
    }
    if (frontEnds.contains(u"firewalld"_s)) {
        return {u"turn it on with “sudo systemctl enable --now firewalld”"_s,
                u"drop what isn't allowed with “sudo firewall-cmd --permanent "
                u"--set-target=DROP” and “sudo firewall-cmd --reload”"_s};
    }
    if (frontEnds.contains(u"nftables"_s)) {
        return {u"give /etc/nftables.conf an input chain that drops what isn't allowed, then "
                u"turn it on with “sudo systemctl enable --now nftables”"_s,
                u"give the input chain in /etc/nftables.conf the policy drop, then “sudo "
                u"systemctl restart nftables”"_s};
    }
    // With no known front end, both texts begin with the installation, since either firewall row
    // may be the one a person reads. The second also turns ufw on, because setting its default
    // policy alone does not.
    return {u"no firewall is installed: install one with “sudo apt install ufw”, then turn it "
            u"on with “sudo ufw enable”"_s,
            u"no firewall is installed: install one with “sudo apt install ufw”, then “sudo ufw "
            u"default deny incoming” and “sudo ufw enable”"_s};
}

/// A firewall row; a reading nobody could take is not a failure.
ComplianceCheck firewallRow(const QString& id, const QString& title, const std::optional<bool>& on,
                            const QString& passText, const QString& failText)
{
    if (!on) {
        return localRow(id, ComplianceCategory::firewall, title,
                        u"Not known: only an administrator can read the firewall, and the Olvane "
                        u"agent hasn't reported it"_s,
                        ComplianceStatus::info);
    }
    // Callers build both texts beforehand; the reading only picks one, so the failing text may
    // name commands even when the row passes and drops it.
    return localRow(id, ComplianceCategory::firewall, title, *on ? passText : failText,
                    passIf(*on));
}

} // namespace

QList<ComplianceCheck>
localComplianceRows(const LocalComplianceReadings& r, const LegacyControlEntries& legacy,
                    const std::optional<QList<ComplianceStandard>>& standards)
{
    using C = ComplianceCategory;
    // The order of the appends below is the order of the result. It matters beyond display:
    // `headlineComplianceCheck` takes the first row that needs attention, so moving a row can
    // change the headline.
    QList<ComplianceCheck> rows;
    rows << supportedSystemRow(r);
    // Disk encryption and the guest account are plain booleans, so their rows pass or fail and
    // have no info state.
    rows << localRow(u"ce-sc-02"_s, C::secureConfiguration, u"Disk Encryption (dm-crypt)"_s,
                     r.diskEncrypted ? u"Disk encryption is enabled"_s
                                     : u"Disk encryption is disabled — disk data is unprotected"_s,
                     passIf(r.diskEncrypted));
    rows << screenLockRow(r);
    rows << localRow(u"ce-sc-06"_s, C::secureConfiguration, u"Guest Account Disabled"_s,
                     r.guestAccountEnabled ? u"Guest account is enabled — should be disabled"_s
                                           : u"Guest account is disabled"_s,
                     passIf(!r.guestAccountEnabled));
    // Rows made elsewhere are inserted as they come, yet still go through the retitling and the
    // standards filter at the end.
    rows << r.catalogueRows;

    // root is the administrator whatever the group lists.
    const bool admin = r.userName == u"root" || r.adminMembersForUser.contains(r.userName);
    rows << localRow(u"ce-uac-01"_s, C::userAccessControl,
                     u"Standard User (Not Admin) for Daily Use"_s,
                     admin ? u"Current user '"_s + r.userName +
                                 u"' has administrator privileges — daily use should be as a "
                                 u"standard user"_s
                           : u"Current user '"_s + r.userName + u"' is a standard user ✓"_s,
                     passIf(!admin));
    // Two administrators pass and three fail. As root is left out of the list, root plus two named
    // members still passes.
    const bool tooMany = r.adminMembersForCount.size() >= 3;
    // root is always an administrator (the row above says so) but is not counted.
    const QString admins = r.adminMembersForCount.isEmpty() ? u"none other than root"_s
                                                            : r.adminMembersForCount.join(u", "_s);
    rows << localRow(u"ce-uac-02"_s, C::userAccessControl, u"Administrator Account Count"_s,
                     u"Admin accounts: "_s + admins +
                         (tooMany ? u" — consider reducing admin accounts"_s : u""_s),
                     passIf(!tooMany));

    rows << signedPackagesRow(r.gatekeeper);
    rows << malwareScannerRow(r.xprotect);
    rows << pendingUpdatesRow(r);
    rows << r.browserRows;
    // Chosen once for both firewall rows, so they name the same front end.
    const FirewallAdvice advice = firewallAdvice(r.firewallFrontEnds);
    rows << firewallRow(u"ce-fw-01"_s, u"Application Firewall Enabled"_s, r.firewallEnabled,
                        u"This computer's firewall is enabled"_s,
                        u"Firewall is disabled — "_s + advice.turnOn);
    rows << firewallRow(u"ce-fw-02"_s, u"Firewall Drops Unrequested Traffic"_s,
                        r.stealthModeEnabled,
                        u"The firewall drops what it doesn't allow, so probes get no answer"_s,
                        u"The firewall answers probes or lets them in — "_s + advice.drop);

    // Retitling changes titles only and filtering looks at standards only, so neither step affects
    // the other's outcome.
    return rowsForStandards(retitledRows(std::move(rows), legacy), standards);
}

QList<ComplianceCheck> retitledRows(QList<ComplianceCheck> rows, const LegacyControlEntries& legacy)
{
    for (ComplianceCheck& row : rows) {
        // Rows are matched by id; the category, detail and status play no part and stay as they
        // were.
        const auto entry = legacy.constFind(row.id);
        // A catalogue-backed row's title is already the trimmed catalogue title or its built-in
        // one; the untrimmed title, or the rule id standing in for a missing one, must not undo it.
        if (entry == legacy.cend() || !entry->uploadsRule || !entry->title) {
            continue;
        }
        QString wanted = *entry->title;
        if (entry->qualifier) {
            // The qualifier is looked up among the known browsers and stands in for itself when
            // not found: a title "Up to date" with the unlisted qualifier "abc" becomes "Up to
            // date: abc".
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
    // An empty list means no limit, not no rows, so a caller that has chosen no standards still
    // gets the full list.
    if (!standards || standards->isEmpty()) {
        return rows;
    }
    QList<ComplianceCheck> kept;
    for (ComplianceCheck& row : rows) {
        // Once a limit is given, a row that carries no standards matches nothing and is dropped.
        for (const ComplianceStandard standard : row.standards) {
            if (standards->contains(standard)) {
                kept.append(std::move(row));
                // Leaving the loop here is required: the row has just been moved from, and its
                // `standards` list is the one being walked. It also keeps a row that matches two
                // requested standards from being added twice.
                break;
            }
        }
    }
    return kept;
}

} // namespace olvane
