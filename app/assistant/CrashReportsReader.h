// CrashReportsReader: the user's recent crash reports as a short text for the investigator.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace olvane {

/// How often one app crashed lately, with its newest parsable report's details, or which apps
/// crashed how often. Reads only regular files of the folder itself, each read bounded; writes
/// and logs nothing; never fails. Synchronous: call it off the main thread.
struct CrashReportsReader
{
    CrashReportsReader() = delete;

    /// One report file that counts.
    struct Report
    {
        /// The app named by the file name.
        QString app;
        /// The file's path.
        QString url;
        /// Its content modification time.
        QDateTime modified;

        friend bool operator==(const Report&, const Report&) = default;
    };

    /// A week.
    static constexpr int maxHours = 168;
    /// Apps listed when no app is named.
    static constexpr int maxListedApps = 8;
    /// Newest matching reports tried for details.
    static constexpr int newestReportsParsed = 3;
    /// Bytes read to tell a crash log from other reports.
    static constexpr qint64 headerBytes = 2048;

    /// The user's crash folder: "Library/Logs/DiagnosticReports" in the home folder.
    static QString defaultDirectory();

    /// The text for `app` (every app when absent or without words) over the last `hours`
    /// (limited to 1...168) before `now`, from the reports in `directory`.
    static QString summary(const std::optional<QString>& app, int hours, const QDateTime& now,
                           const QString& directory);

    /// The folder's visible regular report files modified at or after `since`, in listing order.
    /// An unreadable folder gives none.
    static QList<Report> reports(const QString& in, const QDateTime& since);
    /// Whether an ".ips" file's first line is a JSON object with "bug_type" "309".
    static bool isCrashLog(const QString& path);
    /// "N minutes ago", "N hours ago" or "N days ago".
    static QString ageText(const QDateTime& of, const QDateTime& now);
};

} // namespace olvane
