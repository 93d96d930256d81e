// AppLogQuery: one program's errors and faults read from this computer's log store (the journal).
#pragma once

#include "os/LogStore.h"
#include "shared/AppLogSummary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane {

/// Syslog priorities up to this are errors; below it, faults.
inline constexpr int kAppLogErrorPriority = 3;

/// The store query for one program's errors and faults logged as `uid`, matched as field values.
/// Nothing for a name the log query would refuse (as appLogArguments).
std::optional<LogStoreQuery> appLogStoreQuery(const QString& executable, std::uint32_t uid);

/// What one summary entry counts against a byte cap: its type, its message in UTF-8 and a line
/// end, as a line of the log tool's output would.
std::int64_t appLogEntryBytes(const AppLogSummary::Entry& entry);

/// The summary entries of the store's matching entries from `fromUsec` to `toUsec`, in log order:
/// priorities 0 to 2 are faults, 3 errors. Entries that do not carry the query's user or an error
/// priority are left out. With `maxBytes`, reading ends before the entry that would take the
/// entries past it (appLogEntryBytes), and the entries before it are the answer. Nothing when the
/// store cannot be read or `shouldStop` answers true (checked before every entry). Blocks on the
/// store.
std::optional<QList<AppLogSummary::Entry>>
readAppLogEntries(const LogStore& store, const LogStoreQuery& query, std::int64_t fromUsec,
                  std::int64_t toUsec, const std::function<bool()>& shouldStop = {},
                  std::optional<std::int64_t> maxBytes = std::nullopt);

} // namespace olvane
