// CrashReportParser: reads one crash report (JSON ".ips" or plain text) into a short summary.
#pragma once

#include "app/probes/SystemProbe.h"
#include "os/CrashRecords.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace olvane {

/// Summarises a crash report: the app, versions, exception, the crashed thread's first frames and
/// the loaded code that is neither the system's nor the app's own. Texts are capped at 80
/// user-perceived characters, lists at three entries. Keeps no state; safe on any thread.
struct CrashReportParser
{
    CrashReportParser() = delete;

    /// Longest kept text, in grapheme clusters; longer ones end in "…" at this length.
    static constexpr qsizetype maxTextLength = 80;
    /// Entries kept in `topFrames` and in `thirdPartyImages`.
    static constexpr qsizetype maxListEntries = 3;
    /// The report type of the JSON form this parser reads.
    static constexpr const char16_t* acceptedBugType = u"309";
    /// Largest report file read; a file of exactly this size is read.
    static constexpr std::int64_t maxFileBytes = 4'194'304;

    /// The summary of a report's full text: the JSON form when the text starts (after white
    /// space) with "{", else the plain-text form. Nothing when the text is not a report this
    /// parser understands or names no app.
    static std::optional<CrashReportSummary> parse(const QString& text);

    /// Reads and parses a report file. Nothing when the file is missing, not a regular file,
    /// larger than `maxFileBytes`, unreadable, not valid UTF-8, or not a report. Blocks while it
    /// reads.
    static std::optional<CrashReportSummary> parseFile(const QString& path);

    /// The summary of the first of `paths` that reads and parses, tried in order; each is read as
    /// by `parseFile` but never through a link. Blocks while it reads.
    static std::optional<CrashReportSummary> parseFirstFile(const QStringList& paths);

    /// The summary of a crash this computer recorded: the program, its package version, the
    /// signal, and the crashed thread's first frames outside the C runtime and the loader (all
    /// frames when none lies outside). Nothing for a record without a program name.
    static std::optional<CrashReportSummary> summaryOf(const CrashRecord& record);
};

} // namespace olvane
