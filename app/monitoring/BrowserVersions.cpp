// The browsers this computer has, as compliance rows without a verdict.
#include "app/monitoring/BrowserVersions.h"

#include "base/async/RunBlocking.h"
#include "os/process/ProcessRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// Long enough for a browser to print its version on a busy computer.
constexpr Duration kVersionTimeLimit = std::chrono::seconds(10);

} // namespace

// Rows come out in the order of this table, and browserVersionRows walks it twice: first to
// collect package names, then to build the rows. The initialisers are positional and the last
// three fields are all string lists, so a swapped pair would still compile and quietly search the
// wrong thing.
const QList<BrowserApp>& browserApps()
{
    static const QList<BrowserApp> apps = {
        {u"Google Chrome"_s,
         u"com.google.Chrome"_s,
         {u"google-chrome-stable"_s},
         {u"google-chrome"_s, u"com.google.Chrome"_s},
         {u"google-chrome"_s, u"google-chrome-stable"_s, u"chrome"_s}},
        {u"Mozilla Firefox"_s,
         u"org.mozilla.firefox"_s,
         {u"firefox-esr"_s, u"firefox"_s},
         {u"firefox-esr"_s, u"firefox"_s, u"org.mozilla.firefox"_s},
         {u"firefox-esr"_s, u"firefox"_s}},
        {u"Microsoft Edge"_s,
         u"com.microsoft.Edge"_s,
         {u"microsoft-edge-stable"_s},
         {u"microsoft-edge"_s, u"com.microsoft.Edge"_s},
         {u"microsoft-edge"_s, u"microsoft-edge-stable"_s, u"msedge"_s}},
        {u"Chromium"_s,
         u"org.chromium.Chromium"_s,
         {u"chromium"_s},
         {u"chromium"_s, u"org.chromium.Chromium"_s},
         {u"chromium"_s}},
    };
    return apps;
}

// Collects the fields of one stanza at a time and commits them when the stanza ends, so the fields
// may come in any order. Empty text gives an empty map.
QHash<QString, QString> installedPackageVersions(const QByteArray& status, const QStringList& names)
{
    QHash<QString, QString> versions;
    // Stanzas are separated by blank lines; continuation lines begin with a blank.
    QString package;
    QString version;
    bool installed = false;
    // Clearing all three values keeps a stanza that lacks a field from inheriting it from the one
    // before.
    const auto finish = [&] {
        if (installed && !package.isEmpty() && !version.isEmpty() && names.contains(package)) {
            versions.insert(package, version);
        }
        package.clear();
        version.clear();
        installed = false;
    };
    for (const QByteArray& raw : status.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty()) {
            finish();
            continue;
        }
        if (line.startsWith(' ') || line.startsWith('\t')) {
            continue;
        }
        // The first colon is the separator, so the epoch's colon stays in the value: "Version:
        // 1:2.0-3" gives "1:2.0-3".
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        const QByteArray field = line.left(colon);
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        if (field == "Package") {
            package = value;
        } else if (field == "Version") {
            version = value;
        } else if (field == "Status") {
            // dpkg keeps stanzas of removed packages whose configuration files remain ("deinstall
            // ok config-files"), so a Version field alone doesn't prove that the package is there.
            installed = value == u"install ok installed"_s;
        }
    }
    // The text may end without a blank line, which would otherwise lose the last stanza.
    finish();
    return versions;
}

// "2:1.4-rc1-3" loses its epoch to become "1.4-rc1-3", then its revision to become "1.4-rc1".
QString upstreamVersion(const QString& debianVersion)
{
    QString version = debianVersion;
    if (const qsizetype colon = version.indexOf(u':'); colon >= 0) {
        version = version.mid(colon + 1);
    }
    // The last dash is the one that counts, because the upstream part may contain dashes itself. A
    // dash at position 0 is left alone, so the cut can't empty the text.
    if (const qsizetype dash = version.lastIndexOf(u'-'); dash > 0) {
        version.truncate(dash);
    }
    return version;
}

std::optional<QString> versionFromOutput(const QString& output)
{
    // Skipping empty parts guarantees that each word has a first character for front() to read.
    for (const QString& word : output.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts)) {
        if (word.front().isDigit()) {
            return word;
        }
    }
    return std::nullopt;
}

ComplianceCheck browserRow(const BrowserApp& app, const QString& version)
{
    // installedBrowsers reads this row back: it finds it by the id prefix, takes the version after
    // "Installed version: " and drops " Version" from the title. Change these texts in both
    // places.
    return ComplianceCheck{kBrowserRowPrefix + app.identifier,
                           ComplianceCategory::updateManagement,
                           app.name + u" Version"_s,
                           u"Installed version: "_s + version,
                           ComplianceStatus::info,
                           {ComplianceStandard::cyberEssentials}};
}

// Looks up all package names in one read of dpkg's status file, then goes browser by browser.
// Programs are started only for browsers without an installed package, one at a time, so each may
// add up to kVersionTimeLimit to the wait.
QCoro::Task<QList<ComplianceCheck>> browserVersionRows(BrowserSearch search)
{
    QStringList packages;
    for (const BrowserApp& app : browserApps()) {
        packages << app.packages;
    }
    // dpkg's status file runs to megabytes: read and parse it away from the caller's thread.
    auto readInstalled = [path = search.root + u"/var/lib/dpkg/status"_s, packages] {
        QByteArray status;
        QFile file(path);
        // A file that can't be opened leaves the text empty, so no package is found and each
        // browser falls back to its desktop entries.
        if (file.open(QIODevice::ReadOnly)) {
            status = file.readAll();
        }
        return installedPackageVersions(status, packages);
    };
    const QHash<QString, QString> installed = co_await runBlocking(std::move(readInstalled));
    const QList<DesktopEntry> entries =
        readDesktopEntries(search.desktop ? *search.desktop : desktopEntrySearch());

    QList<ComplianceCheck> rows;
    for (const BrowserApp& app : browserApps()) {
        std::optional<QString> version;
        // The first installed package in the table's order decides, even when several are
        // installed.
        for (const QString& package : app.packages) {
            if (installed.contains(package)) {
                version = upstreamVersion(installed.value(package));
                break;
            }
        }
        // Testing the version in the loop condition skips the entries when a package has answered
        // and stops at the first program that gives a version.
        for (qsizetype i = 0; !version && i < entries.size(); ++i) {
            const DesktopEntry& entry = entries[i];
            // The program's file name must be listed too: an entry that starts the browser through
            // a wrapper such as "env" would otherwise report the wrapper's version.
            if (!app.desktopIDs.contains(entry.id) || entry.program.isEmpty() ||
                !app.programs.contains(QFileInfo(entry.program).fileName())) {
                continue;
            }
            const QStringList arguments(u"--version"_s);
            const std::optional<ProcessRunner::Result> run = co_await ProcessRunner::run(
                entry.program, arguments, kVersionTimeLimit, CancellationToken());
            // A run that fails, times out or prints no version leaves this empty, and the next
            // entry is tried.
            if (run && !run->timedOut && run->status == 0) {
                version = versionFromOutput(run->stdout);
            }
        }
        // A package version such as "1:" becomes empty once its epoch is gone, and such a browser
        // gets no row.
        if (version && !version->isEmpty()) {
            rows.append(browserRow(app, *version));
        }
    }
    co_return rows;
}

} // namespace olvane
