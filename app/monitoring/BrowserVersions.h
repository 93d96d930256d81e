// The browsers this computer has, found through their installed packages or desktop entries, as
// compliance rows without a verdict.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "os/DesktopEntries.h"
#include "os/MachineFacts.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// One browser this system knows.
struct BrowserApp
{
    QString name;
    /// The application id the row is named after ("org.mozilla.firefox").
    QString identifier;
    /// Debian packages that install it, preferred first.
    QStringList packages;
    /// Desktop entry ids that start it.
    QStringList desktopIDs;
    /// File names of its programs, the only ones asked for their version.
    QStringList programs;
};

/// Google Chrome, Mozilla Firefox, Microsoft Edge and Chromium, in this order.
const QList<BrowserApp>& browserApps();

/// The version of each installed package of `names` in dpkg's status file text (stanzas whose
/// Status is "install ok installed").
QHash<QString, QString> installedPackageVersions(const QByteArray& status,
                                                 const QStringList& names);

/// A Debian version without its epoch and revision ("1:115.6.0esr-1~deb12u1" -> "115.6.0esr").
QString upstreamVersion(const QString& debianVersion);

/// The first word of a program's "--version" output that begins with a digit; nothing when none
/// does.
std::optional<QString> versionFromOutput(const QString& output);

/// The row of one browser: id kBrowserRowPrefix + identifier, detail "Installed version: ".
ComplianceCheck browserRow(const BrowserApp& app, const QString& version);

/// Where the browsers are looked for.
struct BrowserSearch
{
    QString root = systemRoot();
    std::optional<DesktopEntrySearch> desktop;
};

/// The rows of the browsers found: an installed package's version, else the version printed by
/// the program of one of the browser's desktop entries. A browser neither gives has no row.
QCoro::Task<QList<ComplianceCheck>> browserVersionRows(BrowserSearch search = {});

} // namespace olvane
