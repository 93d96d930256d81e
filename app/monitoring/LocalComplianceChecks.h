// This computer's Cyber Essentials rows, built from what the state readers answered.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceRows.h"
#include "app/monitoring/SupportedSystem.h"
#include "os/state/StateReaders.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// Everything the rows are judged from, read afresh for each run.
struct LocalComplianceReadings
{
    /// The running release; nothing when it could not be read.
    std::optional<SupportedSystem::Version> system;
    /// The verified catalogue's release list (empty when none).
    QList<SupportedSystem::Entry> supportedReleases;
    /// Today's UTC day, "yyyy-MM-dd".
    QString today;

    bool diskEncrypted = false;
    bool screenLockEnabled = false;
    int screenLockMinutes = 0;
    /// False when the desktop that runs keeps no screen lock these readings know.
    bool screenLockKnown = true;
    bool guestAccountEnabled = false;
    /// The catalogue-backed rows, in their order.
    QList<ComplianceCheck> catalogueRows;
    /// The short name of the person the app runs as.
    QString userName;
    /// The administrators group's members other than root, read for the person's row.
    QStringList adminMembersForUser;
    /// The same, read again for the count.
    QStringList adminMembersForCount;
    GatekeeperStatus gatekeeper;
    XProtectStatus xprotect;
    /// Nothing when the update tool gave no answer.
    std::optional<QStringList> pendingUpdates;
    /// The sentence on the pending updates.
    QString pendingUpdatesSummary;
    QList<ComplianceCheck> browserRows;
    /// Nothing when neither the app nor the agent could read it.
    std::optional<bool> firewallEnabled;
    /// The firewall drops what it does not allow; nothing when not known.
    std::optional<bool> stealthModeEnabled;
    /// The firewall front ends installed ("ufw", "firewalld", "nftables"), whose commands the
    /// firewall rows' advice names.
    QStringList firewallFrontEnds;
};

/// The rows in their fixed order, retitled by the legacy map, then limited to the rows of
/// `standards` (all rows when nothing or an empty list is given).
QList<ComplianceCheck>
localComplianceRows(const LocalComplianceReadings& readings, const LegacyControlEntries& legacy,
                    const std::optional<QList<ComplianceStandard>>& standards);

/// The legacy map's title for each row that has one ("<title>: <browser>" for an entry with a
/// qualifier). Entries that do not upload a rule are left alone: their row's title was already
/// chosen from the catalogue.
QList<ComplianceCheck> retitledRows(QList<ComplianceCheck> rows,
                                    const LegacyControlEntries& legacy);

/// The rows that count for at least one of `standards`; every row when nothing or an empty list.
QList<ComplianceCheck> rowsForStandards(QList<ComplianceCheck> rows,
                                        const std::optional<QList<ComplianceStandard>>& standards);

} // namespace olvane
