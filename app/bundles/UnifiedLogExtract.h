// The unified-log extract of a recipe, read from this computer's log store (the journal).
#pragma once

#include "app/bundles/BundleCollector.h"
#include "base/async/Clock.h"
#include "os/LogStore.h"

#include <memory>

namespace olvane {

/// Reads the export of the source's processes over the last `hours` (1 to 6) from the store on
/// the blocking pool, as the shared recipe code makes it (the journal's counterpart of the log
/// tool). Nothing when the source's names could break the log tool's predicate, the store cannot
/// be read, or reading takes longer than timeLimit.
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

private:
    std::shared_ptr<const LogStore> m_store;
    Clock* m_clock = nullptr;
};

/// The collector the app uses: no serial or Wi-Fi names to redact, private addresses masked, the
/// person's home folder, the wall clock and this computer's journal. Here rather than with the
/// collector: the journal's reader would link every program that only collects against libsystemd
/// and the rest of the system layer.
BundleCollector standardBundleCollector(Redactor redactor);

} // namespace olvane
