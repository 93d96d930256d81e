// LivePrintCapabilities: printers and jobs from CUPS, through lpstat and IPP on the loopback.
#pragma once

#include "app/observation/PrintCapabilities.h"
#include "base/async/Clock.h"
#include "os/ToolTable.h"

#include <QStringList>

namespace olvane {

/// Where the local printing service answers IPP. Only a loopback host is ever asked.
struct PrintServiceAddress
{
    QString host = QStringLiteral("localhost");
    quint16 port = 631;

    friend bool operator==(const PrintServiceAddress&, const PrintServiceAddress&) = default;
};

namespace LivePrintLimits {
/// lpstat runs that take longer count as empty output.
inline constexpr Duration kToolTimeout = std::chrono::seconds(5);
inline constexpr Duration kIppTimeout = std::chrono::seconds(5);
/// IPP answers longer than this count as failures.
inline constexpr qint64 kIppBodyCap = 1 << 20;
} // namespace LivePrintLimits

/// Asks the printing system afresh on every call: lpstat -p, -d, -a and -o (each under a time
/// limit; a failed run counts as empty output) and one IPP Get-Printer-Attributes per queue for
/// its state reasons. Never fails: missing data shows as empty lists and absent fields.
class LivePrintCapabilities final : public PrintCapabilities
{
public:
    /// This machine's lpstat and the printing service on localhost:631.
    LivePrintCapabilities();
    LivePrintCapabilities(ToolTable tools, PrintServiceAddress address, Clock* clock);

    QCoro::Task<Result<QList<PrinterInfo>>> getPrinters(CancellationToken cancel) override;
    QCoro::Task<Result<QList<PrintJob>>> getQueuedJobs(CancellationToken cancel) override;

    /// The queue's printer-state-reasons keywords without "none"; empty on every failure (no
    /// answer in 5 s, an HTTP status other than 200, a short body, cancellation).
    QCoro::Task<QStringList> fetchStateReasons(QString queue, CancellationToken cancel) const;

    /// The HTTP address of a queue: its name percent-encoded as one path segment under
    /// /printers/. Nothing for a host that is not loopback or a name that is empty, "." or "..".
    static std::optional<QUrl> printerAddress(const PrintServiceAddress& address,
                                              const QString& queue);

private:
    // Static, with copies of the settings: a call does not touch the object after it suspends.
    static QCoro::Task<QString> runLpstat(ToolTable tools, QStringList arguments,
                                          CancellationToken cancel);
    static QCoro::Task<QStringList> stateReasons(PrintServiceAddress address, Clock* clock,
                                                 QString queue, CancellationToken cancel);

    ToolTable m_tools;
    PrintServiceAddress m_address;
    Clock* m_clock;
};

} // namespace olvane
