// The printing interface: the print queues with their states and the queued jobs.
#pragma once

#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace olvane {

/// One print queue.
struct PrinterInfo
{
    enum class Status { idle, printing, stopped, offline, unknown };

    /// Unique within one result.
    QString name;
    Status status = Status::unknown;
    bool isDefault = false;
    /// Empty when unknown.
    QString location;
    /// Empty when unknown.
    QString makeModel;
    /// The queue accepts new jobs.
    bool isAccepting = true;
    std::int64_t pendingJobs = 0;
    /// The printer's state reason (an IPP keyword or a plain-language text), when it has one.
    std::optional<QString> reason;

    friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

QString toString(PrinterInfo::Status status);
std::optional<PrinterInfo::Status> printerStatusFromString(const QString& raw);

/// One queued job.
struct PrintJob
{
    enum class State { pending, processing, held, aborted, unknown };

    /// The job number within its queue.
    QString id;
    QString printer;
    QString title;
    QString owner;
    State state = State::unknown;
    /// Bytes divided by 1024; absent when unknown.
    std::optional<std::int64_t> fileSizeKB;

    friend bool operator==(const PrintJob&, const PrintJob&) = default;
};

QString toString(PrintJob::State state);
std::optional<PrintJob::State> printJobStateFromString(const QString& raw);

/// The printing interface.
class PrintCapabilities
{
public:
    virtual ~PrintCapabilities();

    /// The print queues, in the order the printing system lists them.
    virtual QCoro::Task<Result<QList<PrinterInfo>>> getPrinters(CancellationToken cancel) = 0;
    /// The queued jobs of every queue; fails when the queue cannot be asked.
    virtual QCoro::Task<Result<QList<PrintJob>>> getQueuedJobs(CancellationToken cancel) = 0;
};

} // namespace olvane
