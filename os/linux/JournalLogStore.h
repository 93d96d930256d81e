// JournalLogStore: the systemd journal as this computer's log store.
#pragma once

#include "os/LogStore.h"

#include <optional>

namespace olvane {

/// Reads the local journal, or the journal files of one folder. The query becomes field matches:
/// a process is `_COMM` or `SYSLOG_IDENTIFIER`, a subsystem `OLVANE_SUBSYSTEM`, a category
/// `OLVANE_CATEGORY`, the priority bound `PRIORITY`, the user `_UID` (set by journald, not by the
/// logging program), a kind `MESSAGE_ID`, a transport `_TRANSPORT`.
class JournalLogStore final : public LogStore
{
public:
    /// The journal of this computer (system and user journals the process may read).
    JournalLogStore() = default;
    /// Only the journal files in `directory`.
    explicit JournalLogStore(QString directory);

    Result<std::unique_ptr<LogStoreReader>> open() const override;
    /// Opens only the journal files whose entries reach into the span: reading across files
    /// costs for every file, including those that end before the span begins.
    Result<std::unique_ptr<LogStoreReader>> openSpan(std::int64_t fromUsec,
                                                     std::int64_t toUsec) const override;
    /// Whether one of the journal files can be opened for reading.
    bool readable() const override;

private:
    /// The journal files this store reads: the folder's, or the local machine's in /run and /var.
    QStringList files() const;

    std::optional<QString> m_directory;
};

} // namespace olvane
