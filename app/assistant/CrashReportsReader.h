// CrashReportsReader: this computer's recent crashes as a short text for the investigator.
#pragma once

#include "os/CrashRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace olvane {

/// How often one app crashed lately, with its newest crash's details, or which apps crashed how
/// often, from the crashes this computer recorded (the journal's coredumps and the kernel's
/// segfault lines, a crash reporter's files). Reads only; writes and logs nothing; never fails.
/// Synchronous: call it off the main thread.
struct CrashReportsReader
{
    CrashReportsReader() = delete;

    /// One crash that counts.
    struct Report
    {
        /// The program's name.
        QString app;
        /// When it crashed.
        QDateTime modified;
        CrashRecord record;

        friend bool operator==(const Report&, const Report&) = default;
    };

    /// A week.
    static constexpr int maxHours = 168;
    /// Apps listed when no app is named.
    static constexpr int maxListedApps = 8;
    /// Newest matching crashes tried for details.
    static constexpr int newestReportsParsed = 3;

    /// Where this computer records crashes.
    static CrashRecords::Settings defaultSources();

    /// The text for `app` (every app when absent or without words) over the last `hours`
    /// (limited to 1...168) before `now`, from the crashes `sources` recorded; a sentence that
    /// says so when none of them can be read.
    static QString summary(const std::optional<QString>& app, int hours, const QDateTime& now,
                           const CrashRecords::Settings& sources);

    /// The crashes at or after `since`, oldest first; nothing when no record can be read.
    static std::optional<QList<Report>> reports(const CrashRecords::Settings& in,
                                                const QDateTime& since);
    /// "N minutes ago", "N hours ago" or "N days ago".
    static QString ageText(const QDateTime& of, const QDateTime& now);
};

} // namespace olvane
