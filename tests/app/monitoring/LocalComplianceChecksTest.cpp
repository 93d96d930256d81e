// Tests of the local compliance rows: their order, texts and verdicts from the readers' answers,
// the retitling by the legacy map and the standards filter.
#include "app/monitoring/LocalComplianceChecks.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Serves both as the id of the catalogue row and as the key of its legacy entry, so the two must
// stay equal for the retitling test to reach that row.
const QString kSshLocal = u"system_settings_ssh_disable"_s;

ComplianceCheck catalogueRow(const QString& title)
{
    return {kSshLocal,
            ComplianceCategory::secureConfiguration,
            title,
            u"Remote Login (SSH) is turned off."_s,
            ComplianceStatus::pass,
            {ComplianceStandard::cyberEssentials}};
}

ComplianceCheck browser(const QString& id, const QString& name)
{
    return {u"ce-sum-browser-"_s + id, ComplianceCategory::updateManagement,
            name + u" Version"_s,      u"Installed version: 1"_s,
            ComplianceStatus::info,    {ComplianceStandard::cyberEssentials}};
}

/// A computer in good order.
LocalComplianceReadings goodReadings()
{
    // The baseline for the tests below: each case spoils a copy of it and looks at one row. It
    // yields 13 rows: 11 built-in ones, the catalogue row and the browser row. Whether the screen
    // lock is known and whether the guest account is on stay at their defaults, which the tests
    // expect to pass.
    LocalComplianceReadings r;
    r.system = SupportedSystem::Version{12, 8, 0};
    // Version 12.8.0 is matched by its major number, 12, whose support ends after the date set
    // below. Release 13 shows that an entry may have no end date.
    r.supportedReleases = {{u"12"_s, u"2028-06-30"_s}, {u"13"_s, std::nullopt}};
    r.today = u"2026-12-17"_s;
    r.diskEncrypted = true;
    r.screenLockEnabled = true;
    r.screenLockMinutes = 5;
    r.catalogueRows = {catalogueRow(u"Remote Login (SSH) Disabled"_s)};
    r.userName = u"sam"_s;
    // Two separate lists: this one decides whether the current user is an administrator
    // (ce-uac-01), the next one is counted and named in ce-uac-02. A case can therefore change one
    // verdict without touching the other.
    r.adminMembersForUser = {u"alex"_s};
    r.adminMembersForCount = {u"alex"_s};
    r.gatekeeper = {true, QString()};
    r.xprotect = {true, u"27855"_s, true};
    // An empty list means the tool answered and nothing is pending. An unset value means it gave
    // no answer, which gives info instead of a pass.
    r.pendingUpdates = QStringList();
    r.pendingUpdatesSummary = u"System is up to date"_s;
    r.browserRows = {browser(u"com.google.Chrome"_s, u"Google Chrome"_s)};
    r.firewallEnabled = true;
    r.stealthModeEnabled = true;
    // Doesn't affect the verdict; it selects which commands the firewall rows suggest when they
    // fail.
    r.firewallFrontEnds = {u"ufw"_s};
    return r;
}

QString detailOf(const QList<ComplianceCheck>& rows, const QString& id)
{
    for (const ComplianceCheck& row : rows) {
        if (row.id == id) {
            return row.detail;
        }
    }
    // A marker rather than an empty string, so a missing row fails the comparison with a readable
    // message and can't be mistaken for a row with no detail.
    return u"<no row>"_s;
}

std::optional<ComplianceStatus> statusOf(const QList<ComplianceCheck>& rows, const QString& id)
{
    for (const ComplianceCheck& row : rows) {
        if (row.id == id) {
            return row.status;
        }
    }
    // An empty optional is unequal to every status, so a missing row fails the comparison in the
    // caller.
    return std::nullopt;
}

TEST(LocalComplianceChecksTest, RowsInTheirOrder)
{
    const QList<ComplianceCheck> rows = localComplianceRows(goodReadings(), {}, std::nullopt);
    QStringList ids;
    for (const ComplianceCheck& row : rows) {
        ids << row.id;
        EXPECT_EQ(row.standards, QList<ComplianceStandard>{ComplianceStandard::cyberEssentials});
        EXPECT_NE(row.status, ComplianceStatus::warning);
    }
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(ids, (QStringList{
                       u"ce-sc-01"_s, u"ce-sc-02"_s, u"ce-sc-03"_s, u"ce-sc-06"_s, kSshLocal,
                       u"ce-uac-01"_s, u"ce-uac-02"_s, u"ce-mp-01"_s, u"ce-mp-02"_s, u"ce-sum-02"_s,
                       u"ce-sum-browser-com.google.Chrome"_s, u"ce-fw-01"_s, u"ce-fw-02"_s}));
    // The indexes follow the list above: 0 is ce-sc-01, 5 is ce-uac-01 and 8 is ce-mp-02. A row
    // inserted earlier in the order shifts them.
    EXPECT_EQ(rows[0].title, u"Supported Operating System"_s);
    EXPECT_EQ(rows[0].detail, u"Debian 12.8.0 still gets security updates."_s);
    EXPECT_EQ(rows[5].detail, u"Current user 'sam' is a standard user ✓"_s);
    EXPECT_EQ(rows[8].detail, u"ClamAV signatures present, version 27855"_s);
    for (const ComplianceCheck& row : rows) {
        // Browser rows report an installed version with status info, so they are left out of the
        // check that everything passes.
        if (!row.id.startsWith(u"ce-sum-browser-"_s)) {
            EXPECT_EQ(row.status, ComplianceStatus::pass) << row.id.toStdString();
        }
    }
}

TEST(LocalComplianceChecksTest, VerdictsAndDetailsFromTheReadersAnswers)
{
    struct Case
    {
        const char* name;
        // Edits a fresh copy of the good readings, so a case states only what differs from a
        // computer in good order.
        std::function<void(LocalComplianceReadings&)> change;
        QString id;
        ComplianceStatus status;
        QString detail;
    };
    // A bad answer gives fail, while an answer that couldn't be had gives info, so an unreadable
    // setting isn't reported as a fault of the computer. The cases sit on the limits: support ends
    // on 2028-06-30, so 2028-07-01 is the first day that fails, and a screen lock passes at 15
    // minutes but fails at 16. The one-minute case also pins the singular "minute".
    const Case cases[] = {
        {"release support over", [](auto& r) { r.today = u"2028-07-01"_s; }, u"ce-sc-01"_s,
         ComplianceStatus::fail,
         u"Debian 12.8.0 no longer gets security updates. Update Debian, or replace this "
         u"computer if it can't run a newer version."_s},
        {"no catalogue releases", [](auto& r) { r.supportedReleases.clear(); }, u"ce-sc-01"_s,
         ComplianceStatus::info,
         u"Olvane can't tell whether Debian 12.8.0 is still supported: it's newer than any "
         u"version Olvane knows."_s},
        {"release unreadable", [](auto& r) { r.system.reset(); }, u"ce-sc-01"_s,
         ComplianceStatus::info,
         u"Olvane can't tell which Debian release this computer runs, so it can't tell whether "
         u"it's still supported."_s},
        {"disk not encrypted", [](auto& r) { r.diskEncrypted = false; }, u"ce-sc-02"_s,
         ComplianceStatus::fail, u"Disk encryption is disabled — disk data is unprotected"_s},
        {"lock after 1 minute", [](auto& r) { r.screenLockMinutes = 1; }, u"ce-sc-03"_s,
         ComplianceStatus::pass, u"Enabled, locks after 1 minute idle"_s},
        {"lock after 15 minutes", [](auto& r) { r.screenLockMinutes = 15; }, u"ce-sc-03"_s,
         ComplianceStatus::pass, u"Enabled, locks after 15 minutes idle"_s},
        {"lock after 16 minutes", [](auto& r) { r.screenLockMinutes = 16; }, u"ce-sc-03"_s,
         ComplianceStatus::fail, u"Enabled, locks after 16 minutes idle (CE requires ≤15 min)"_s},
        {"no screen lock", [](auto& r) { r.screenLockEnabled = false; }, u"ce-sc-03"_s,
         ComplianceStatus::fail, u"Screen lock is not configured"_s},
        {"a desktop whose lock can't be read", [](auto& r) { r.screenLockKnown = false; },
         u"ce-sc-03"_s, ComplianceStatus::info,
         u"Couldn't check this: Olvane reads the screen lock of GNOME, and GNOME isn't running"_s},
        {"guest account on", [](auto& r) { r.guestAccountEnabled = true; }, u"ce-sc-06"_s,
         ComplianceStatus::fail, u"Guest account is enabled — should be disabled"_s},
        {"the person is an administrator",
         [](auto& r) {
             // Only the list for the user changes, and sam is now in it. The list used for
             // counting still holds just alex.
             r.adminMembersForUser = {u"alex"_s, u"sam"_s};
         },
         u"ce-uac-01"_s, ComplianceStatus::fail,
         u"Current user 'sam' has administrator privileges — daily use should be as a standard "
         u"user"_s},
        {"three administrators",
         [](auto& r) {
             // Three names are the first count that fails; the next case shows that two still
             // pass.
             r.adminMembersForCount = {u"a"_s, u"b"_s, u"c"_s};
         },
         u"ce-uac-02"_s, ComplianceStatus::fail,
         u"Admin accounts: a, b, c — consider reducing admin accounts"_s},
        {"two administrators",
         [](auto& r) {
             r.adminMembersForCount = {u"a"_s, u"b"_s};
         },
         u"ce-uac-02"_s, ComplianceStatus::pass, u"Admin accounts: a, b"_s},
        // root, whom the row above counts, is named rather than nothing at all.
        {"no administrators but root", [](auto& r) { r.adminMembersForCount = {}; }, u"ce-uac-02"_s,
         ComplianceStatus::pass, u"Admin accounts: none other than root"_s},
        {"root is the administrator", [](auto& r) { r.userName = u"root"_s; }, u"ce-uac-01"_s,
         ComplianceStatus::fail,
         u"Current user 'root' has administrator privileges — daily use should be as a standard "
         u"user"_s},
        {"an unsigned source",
         [](auto& r) {
             // The second value names the offending source and ends up in the detail. Further
             // down, an empty reading stands for a configuration that couldn't be read and gives
             // info, not fail.
             r.gatekeeper = {false, u"http://repo.test/debian"_s};
         },
         u"ce-mp-01"_s, ComplianceStatus::fail,
         u"APT installs unsigned packages: http://repo.test/debian"_s},
        {"apt's configuration unreadable", [](auto& r) { r.gatekeeper = {}; }, u"ce-mp-01"_s,
         ComplianceStatus::info, u"Couldn't check this: apt's configuration couldn't be read."_s},
        {"no signatures",
         [](auto& r) {
             // Without signatures the row fails even though an updater is installed. The version
             // text "Not found" doesn't show up in the detail.
             r.xprotect = {false, u"Not found"_s, true};
         },
         u"ce-mp-02"_s, ComplianceStatus::fail, u"No malware protection found"_s},
        {"signatures nothing updates", [](auto& r) { r.xprotect.updaterInstalled = false; },
         u"ce-mp-02"_s, ComplianceStatus::fail,
         u"ClamAV signatures version 27855 are present, but nothing keeps them up to date — "
         u"install clamav-freshclam"_s},
        {"updates pending",
         [](auto& r) {
             // Both fields have to change together: the list decides the verdict, and the summary
             // is shown unaltered as the detail.
             r.pendingUpdates = QStringList{u"libc6 2.36-9"_s};
             r.pendingUpdatesSummary = u"Pending updates: libc6 2.36-9"_s;
         },
         u"ce-sum-02"_s, ComplianceStatus::fail, u"Pending updates: libc6 2.36-9"_s},
        {"the update tool gave no answer",
         [](auto& r) {
             // Unset, not empty: an empty list here would mean an up-to-date system and the row
             // would pass.
             r.pendingUpdates.reset();
             r.pendingUpdatesSummary = u"Couldn't check this: apt didn't answer."_s;
         },
         u"ce-sum-02"_s, ComplianceStatus::info, u"Couldn't check this: apt didn't answer."_s},
        {"firewall off", [](auto& r) { r.firewallEnabled = false; }, u"ce-fw-01"_s,
         ComplianceStatus::fail, u"Firewall is disabled — turn it on with “sudo ufw enable”"_s},
        {"firewall off without a front end",
         [](auto& r) {
             // With no front end present the advice starts with installing ufw, since the enable
             // command alone would have nothing to run.
             r.firewallEnabled = false;
             r.firewallFrontEnds = {};
         },
         u"ce-fw-01"_s, ComplianceStatus::fail,
         u"Firewall is disabled — no firewall is installed: install one with “sudo apt install "
         u"ufw”, then turn it on with “sudo ufw enable”"_s},
        {"firewall off with nftables alone",
         [](auto& r) {
             // nftables gets a two-step hint: its configuration needs an input chain that drops
             // traffic before enabling the service has any use.
             r.firewallEnabled = false;
             r.firewallFrontEnds = {u"nftables"_s};
         },
         u"ce-fw-01"_s, ComplianceStatus::fail,
         u"Firewall is disabled — give /etc/nftables.conf an input chain that drops what isn't "
         u"allowed, then turn it on with “sudo systemctl enable --now nftables”"_s},
        {"firewall off with firewalld and nftables",
         [](auto& r) {
             // With both present the advice names firewalld only, so it takes precedence over
             // nftables.
             r.firewallEnabled = false;
             r.firewallFrontEnds = {u"firewalld"_s, u"nftables"_s};
         },
         u"ce-fw-01"_s, ComplianceStatus::fail,
         u"Firewall is disabled — turn it on with “sudo systemctl enable --now firewalld”"_s},
        {"stealth off without a front end",
         [](auto& r) {
             // The firewall itself stays on here; ce-fw-02 has its own reading and its own set of
             // hints, chosen by the same front ends.
             r.stealthModeEnabled = false;
             r.firewallFrontEnds = {};
         },
         u"ce-fw-02"_s, ComplianceStatus::fail,
         u"The firewall answers probes or lets them in — no firewall is installed: install one "
         u"with “sudo apt install ufw”, then “sudo ufw default deny incoming” and “sudo ufw "
         u"enable”"_s},
        {"stealth off with nftables alone",
         [](auto& r) {
             // This hint ends in a restart rather than the enable command of ce-fw-01, so that the
             // edited configuration is loaded.
             r.stealthModeEnabled = false;
             r.firewallFrontEnds = {u"nftables"_s};
         },
         u"ce-fw-02"_s, ComplianceStatus::fail,
         u"The firewall answers probes or lets them in — give the input chain in "
         u"/etc/nftables.conf the policy drop, then “sudo systemctl restart nftables”"_s},
        {"firewall not known", [](auto& r) { r.firewallEnabled.reset(); }, u"ce-fw-01"_s,
         ComplianceStatus::info,
         u"Not known: only an administrator can read the firewall, and the Olvane agent hasn't "
         u"reported it"_s},
        {"stealth off", [](auto& r) { r.stealthModeEnabled = false; }, u"ce-fw-02"_s,
         ComplianceStatus::fail,
         u"The firewall answers probes or lets them in — drop what isn't allowed with “sudo ufw "
         u"default deny incoming”"_s},
        {"stealth not known", [](auto& r) { r.stealthModeEnabled.reset(); }, u"ce-fw-02"_s,
         ComplianceStatus::info,
         u"Not known: only an administrator can read the firewall, and the Olvane agent hasn't "
         u"reported it"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalComplianceReadings readings = goodReadings();
        c.change(readings);
        const QList<ComplianceCheck> rows = localComplianceRows(readings, {}, std::nullopt);
        EXPECT_EQ(statusOf(rows, c.id), c.status);
        EXPECT_EQ(detailOf(rows, c.id), c.detail);
        // A reading that fails or is missing changes its row but never removes it, so the count
        // stays at 13 in all cases.
        EXPECT_EQ(rows.size(), 13);
    }
}

TEST(LocalComplianceChecksTest, RetitlingByTheLegacyMap)
{
    LocalComplianceReadings readings = goodReadings();
    // The title as the row carries it, already trimmed, to be compared with the padded one in the
    // legacy entry below.
    readings.catalogueRows = {catalogueRow(u"SSH Off"_s)};
    // Three browsers for three outcomes: an entry whose browser name has a display form, an entry
    // whose name is used as written, and no entry at all.
    readings.browserRows = {browser(u"com.google.Chrome"_s, u"Google Chrome"_s),
                            browser(u"org.mozilla.firefox"_s, u"Mozilla Firefox"_s),
                            browser(u"org.chromium.Chromium"_s, u"Chromium"_s)};
    // For a browser row the entry's title is followed by a colon and the browser the entry names.
    // "chrome" comes out as "Google Chrome", while "waterfox" stays as it is and displaces the
    // row's own Mozilla Firefox. ce-fw-01 has no browser name, so its title is taken alone;
    // ce-fw-02 has no title and keeps the built-in one.
    const LegacyControlEntries legacy = {
        {u"ce-sum-browser-com.google.Chrome"_s,
         {u"browser_rule"_s, u"chrome"_s, u"Browser Up To Date"_s, true, false}},
        {u"ce-sum-browser-org.mozilla.firefox"_s,
         {u"browser_rule"_s, u"waterfox"_s, u"Browser Up To Date"_s, true, false}},
        {u"ce-fw-01"_s, {u"firewall_rule"_s, std::nullopt, u"Host Firewall"_s, true, false}},
        {u"ce-fw-02"_s, {u"stealth_rule"_s, std::nullopt, std::nullopt, true, false}},
        // The catalogue-backed row's own entry names its untrimmed catalogue title; the row
        // already carries the trimmed one and must keep it.
        {kSshLocal, {kSshLocal, std::nullopt, u"  SSH Off  "_s, false, false}},
    };
    // Keyed by row id so the checks don't depend on row order. A missing row gives an empty title,
    // which matches none of the expected ones.
    QMap<QString, QString> titles;
    for (const ComplianceCheck& row : localComplianceRows(readings, legacy, std::nullopt)) {
        titles.insert(row.id, row.title);
    }
    EXPECT_EQ(titles.value(u"ce-sum-browser-com.google.Chrome"_s),
              u"Browser Up To Date: Google Chrome"_s);
    EXPECT_EQ(titles.value(u"ce-sum-browser-org.mozilla.firefox"_s),
              u"Browser Up To Date: waterfox"_s);
    EXPECT_EQ(titles.value(u"ce-sum-browser-org.chromium.Chromium"_s), u"Chromium Version"_s);
    EXPECT_EQ(titles.value(u"ce-fw-01"_s), u"Host Firewall"_s);
    EXPECT_EQ(titles.value(u"ce-fw-02"_s), u"Firewall Drops Unrequested Traffic"_s);
    EXPECT_EQ(titles.value(kSshLocal), u"SSH Off"_s);

    // A rule id standing in for a missing catalogue title never becomes the row's title.
    const LegacyControlEntries idAsTitle = {
        {kSshLocal, {kSshLocal, std::nullopt, kSshLocal, false, false}}};
    // The row starts with its proper title, and the entry offers the bare rule id as a title; the
    // row's own has to win.
    readings.catalogueRows = {catalogueRow(u"Remote Login (SSH) Disabled"_s)};
    for (const ComplianceCheck& row : localComplianceRows(readings, idAsTitle, std::nullopt)) {
        if (row.id == kSshLocal) {
            EXPECT_EQ(row.title, u"Remote Login (SSH) Disabled"_s);
        }
    }
}

TEST(LocalComplianceChecksTest, TheStandardsFilter)
{
    const LocalComplianceReadings readings = goodReadings();
    // No list and an empty list both mean no filtering, so all 13 rows stay. Otherwise a row needs
    // just one of the requested standards: ISO 27001 alone matches none, as these rows carry only
    // Cyber Essentials, while SOC 2 together with Cyber Essentials keeps all 13.
    const struct
    {
        const char* name;
        std::optional<QList<ComplianceStandard>> standards;
        qsizetype rows;
    } cases[] = {
        {"no list", std::nullopt, 13},
        {"an empty list", QList<ComplianceStandard>{}, 13},
        {"only ISO 27001", QList<ComplianceStandard>{ComplianceStandard::iso27001}, 0},
        {"Cyber Essentials among others",
         QList<ComplianceStandard>{ComplianceStandard::soc2, ComplianceStandard::cyberEssentials},
         13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localComplianceRows(readings, {}, c.standards).size(), c.rows);
    }
    // The filter is called directly here because the rows built from the readings all carry the
    // same standard and can't show a mixed result.
    QList<ComplianceCheck> mixed = {catalogueRow(u"a"_s), catalogueRow(u"b"_s)};
    // A row without any standard is dropped once a filter is given; it doesn't count as matching
    // everything.
    mixed[0].standards = {};
    mixed[1].standards = {ComplianceStandard::hipaa};
    const QList<ComplianceCheck> kept =
        rowsForStandards(mixed, QList<ComplianceStandard>{ComplianceStandard::hipaa});
    // Stops the test before the index below could reach into an empty list.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].title, u"b"_s);
}

} // namespace
} // namespace olvane
