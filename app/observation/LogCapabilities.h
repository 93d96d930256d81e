// The unified-log interface: a bounded fetch of a time window and a live stream of new entries.
#pragma once

#include "app/observation/LogRecords.h"
#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <qcoro/qcorotask.h>

namespace olvane {

/// A window of time, start to end.
struct LogTimeRange
{
    QDateTime start;
    QDateTime end;

    friend bool operator==(const LogTimeRange&, const LogTimeRange&) = default;
};

/// The unified-log interface; used from the main thread.
class LogCapabilities
{
public:
    virtual ~LogCapabilities();

    /// Entries logged after the call that pass the filter, in time order. The stream ends when
    /// the log cannot be read or its reader gives up.
    virtual AsyncStream<LogEntry> streamLogs(LogFilter filter) = 0;

    /// At most 200 entries of the window that pass the filter, in time order. Fails with
    /// kCancelledErrorCode when `cancellation` fires first, and with
    /// `ObserverError::underlyingError` (context "OSLogStore.fetchLogs") when the log cannot be
    /// read.
    virtual QCoro::Task<Result<QList<LogEntry>>> fetchLogs(LogFilter filter, LogTimeRange timeRange,
                                                           CancellationToken cancellation) = 0;
};

} // namespace olvane
