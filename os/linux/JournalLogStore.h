// JournalLogStore: the systemd journal as this computer's log store.
#pragma once

#include "os/LogStore.h"

#include <optional>

namespace olvane {

/// Reads the local journal, or the journal files of one folder. The query becomes field matches:
/// a process is `_COMM` or `SYSLOG_IDENTIFIER`, a subsystem `OLVANE_SUBSYSTEM`, a category
/// `OLVANE_CATEGORY`, the priority bound `PRIORITY`.
class JournalLogStore final : public LogStore
{
public:
    /// The journal of this computer (system and user journals the process may read).
    JournalLogStore() = default;
    /// Only the journal files in `directory`.
    explicit JournalLogStore(QString directory);

    Result<std::unique_ptr<LogStoreReader>> open() const override;

private:
    std::optional<QString> m_directory;
};

} // namespace olvane
