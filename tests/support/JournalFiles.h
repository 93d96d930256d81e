// Journal files for tests: entries in the journal export format, written by
// systemd-journal-remote into a folder that sd_journal_open_directory reads.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace olvane::test {

/// One journal entry: its time and its fields, in order.
struct JournalRecord
{
    std::int64_t realtimeUsec = 0;
    QList<std::pair<QByteArray, QByteArray>> fields;

    JournalRecord& with(QByteArray name, QByteArray value)
    {
        fields.append({std::move(name), std::move(value)});
        return *this;
    }
};

/// A record as a program logs through journald: _COMM, _PID, SYSLOG_IDENTIFIER, PRIORITY, MESSAGE.
JournalRecord journalMessage(std::int64_t realtimeUsec, const QByteArray& process, int pid,
                             int priority, const QByteArray& message);

/// The export-format text of the records (values holding a line feed or other control bytes in
/// the binary form).
QByteArray journalExport(const QList<JournalRecord>& records);

/// Writes the records into `<directory>/<name>.journal` with systemd-journal-remote, run as a
/// child and waited for. False (and a failed expectation) when that did not work.
bool writeJournal(const QString& directory, const QList<JournalRecord>& records,
                  const QString& name = QStringLiteral("test"));

/// Writes `count` records made by `record(index)` (in index order) into `parts` files written in
/// parallel, for journals too large to hold as a list.
bool writeJournalParallel(const QString& directory, std::int64_t count, int parts,
                          const std::function<JournalRecord(std::int64_t)>& record);

} // namespace olvane::test
