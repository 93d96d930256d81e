// The local compliance run: reads this computer's state and the catalogue afresh and builds the
// rows.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceRows.h"
#include "base/async/Clock.h"
#include "os/state/StateReaders.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// Where a run reads from; `live()` is this computer.
struct LocalComplianceSources
{
    std::shared_ptr<StateReaders> readers;
    /// The catalogue's bytes; nothing when the bundle has none or it cannot be read.
    std::function<std::optional<QByteArray>()> catalogue;
    QString pinnedDigest;
    /// The legacy control map the rows are retitled by.
    std::function<LegacyControlEntries()> legacy;
    /// Below which /etc/debian_version and /etc/os-release are read.
    QString root;
    /// The short name of the person the app runs as.
    QString userName;
    Clock* clock = &Clock::system();
    /// The browser rows.
    std::function<QCoro::Task<QList<ComplianceCheck>>()> browsers;
    /// Where the catalogue's scripts are written, and their time limit.
    QString scriptFolder;
    double scriptTimeLimitSeconds = 60;
    /// The firewall as a program running as root last read it (the agent), for the answers
    /// this one could not take; none: no such program.
    std::function<FirewallReading()> rootFirewall;

    static LocalComplianceSources live(std::shared_ptr<StateReaders> readers);
};

/// Reads everything afresh and yields the rows of `standards` (all rows when nothing or empty).
/// A catalogue that does not match the pinned digest gives no catalogue rows and an undetermined
/// supported-system row, and says so in the log.
QCoro::Task<QList<ComplianceCheck>>
runComplianceChecks(std::optional<QList<ComplianceStandard>> standards,
                    LocalComplianceSources sources);

} // namespace olvane
