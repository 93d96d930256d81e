// The unified-log extract of a recipe, read from this computer's log store (the journal).
#pragma once

#include "app/bundles/BundleCollector.h"
#include "base/async/Clock.h"
#include "os/LogStore.h"

#include <memory>

namespace olvane {

/// Reads the entries of the source's processes from the last `hours` (1 to 6) of the store: the
/// process names as field values (and, for a long name, the kernel's 15-byte form of it, which
/// the log records), never a query text. Each entry becomes one line in the log tool's compact
/// form, "2025-03-01 09:30:00.123 E  name[pid] message" in local time; the last maxEntries
/// non-empty lines remain. Nothing when the source's names could break the log tool's predicate,
/// the store cannot be read, or reading takes longer than timeLimit.
class UnifiedLogExtract
{
public:
    static constexpr Duration timeLimit = std::chrono::seconds(20);

    UnifiedLogExtract(std::shared_ptr<const LogStore> store, Clock* clock);

    /// This computer's journal and clock.
    static UnifiedLogExtract standard();

    QCoro::Task<std::optional<QStringList>> read(AppRecipe::UnifiedLogSource source,
                                                 std::int64_t hours) const;

    /// As a collector's reader.
    BundleCollector::UnifiedLogReader reader() const;

    /// The store query for the source's processes.
    static LogStoreQuery query(const AppRecipe::UnifiedLogSource& source);
    /// One entry as a compact line (several lines when the message holds line breaks).
    static QString compactLine(const LogStoreEntry& entry);

private:
    std::shared_ptr<const LogStore> m_store;
    Clock* m_clock = nullptr;
};

} // namespace olvane
