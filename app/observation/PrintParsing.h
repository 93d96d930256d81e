// Reading the printing system's answers: lpstat's four outputs, IPP printer state reasons, and
// how a printer's reason and status are put together from both.
#pragma once

#include "app/observation/PrintCapabilities.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// A queue's state as lpstat -p gives it.
struct LpstatPrinterState
{
    PrinterInfo::Status status = PrinterInfo::Status::unknown;
    std::optional<QString> reason;

    friend bool operator==(const LpstatPrinterState&, const LpstatPrinterState&) = default;
};

namespace Lpstat {

/// lpstat -d: the queue named on the first "system default destination:" line, after its last
/// colon.
std::optional<QString> parseDefaultDestination(const QString& output);

/// lpstat -p: each queue's status, and the reason given on an indented "reason:" line. The
/// "now printing" and "disabled since" line forms count as printing and stopped; under a
/// disabled queue its indented message (other than "reason unknown") is the reason.
QMap<QString, LpstatPrinterState> parsePrinterStates(const QString& output);

/// lpstat -a: whether each named queue accepts jobs (its second word is exactly "accepting").
QMap<QString, bool> parseAcceptingStates(const QString& output);

/// lpstat -o: one pending job per line "<queue>-<number> <owner> <bytes> <date>".
QList<PrintJob> parseJobs(const QString& output);

QMap<QString, std::int64_t> countJobsByPrinter(const QList<PrintJob>& jobs);

} // namespace Lpstat

/// The plain-language text of a state-reason keyword or reason text: with its "-error",
/// "-warning" and "-report" parts removed, a known keyword reads "out of paper
/// (media-empty-error)"; anything else comes back unchanged.
QString describeStateReason(const QString& reason);

/// The printers of one getPrinters answer, sorted by name (code point order): the lpstat reason
/// wins over IPP's; otherwise the first IPP keyword ending in "-error", else "-warning", else the
/// first, which also turns an idle or unknown queue into a stopped one.
QList<PrinterInfo> mergePrinters(const QMap<QString, LpstatPrinterState>& states,
                                 const std::optional<QString>& defaultName,
                                 const QMap<QString, bool>& accepting,
                                 const QMap<QString, std::int64_t>& jobCounts,
                                 const QMap<QString, QStringList>& ippReasons);

namespace Ipp {

/// A Get-Printer-Attributes request (IPP 2.0, request id 1, language "en") for `printerUri`
/// asking only for printer-state-reasons. Nothing when the URI is longer than a two-byte length.
std::optional<QByteArray> getPrinterStateReasonsRequest(const QString& printerUri);

/// The printer-state-reasons keywords of a response body, in order, without "none". Reads only
/// within the body: a length running past the end stops the walk with what was read; a body of
/// fewer than 9 bytes has none.
QStringList stateReasons(const QByteArray& body);

} // namespace Ipp

} // namespace olvane
