// Writing journal files through systemd-journal-remote.
#include "tests/support/JournalFiles.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace olvane::test {
namespace {

// Turns records into export text, saves it as an input file and has a child process convert that
// into a journal. Starting a child is kept apart from waiting for it, so the parallel writer can
// have several running before it waits for the first. Inputs are deleted only after their children
// have been waited for.
constexpr auto kJournalRemote = "/lib/systemd/systemd-journal-remote";

bool needsBinaryForm(const QByteArray& value)
{
    for (const char c : value) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would wrongly count as control bytes.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return true;
        }
    }
    return false;
}

void appendExport(QByteArray& out, const JournalRecord& record)
{
    out += "__REALTIME_TIMESTAMP=" + QByteArray::number(qint64(record.realtimeUsec)) + '\n';
    out += "_BOOT_ID=00000000000000000000000000001234\n";
    for (const auto& [name, value] : record.fields) {
        if (needsBinaryForm(value)) {
            out += name + '\n';
            // The length goes out as eight little-endian bytes, so the value may itself hold line
            // feeds: a three-byte value gives 03 and seven zero bytes, then the value.
            char length[8];
            qToLittleEndian<quint64>(quint64(value.size()), length);
            out.append(length, 8);
            out += value + '\n';
        } else {
            out += name + '=' + value + '\n';
        }
    }
    // The blank line ends the entry; without it the next record's fields would run into this one.
    out += '\n';
}

/// Starts journal-remote on an export file; the caller waits.
std::unique_ptr<QProcess> startWriter(const QString& input, const QString& output)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(QString::fromUtf8(kJournalRemote));
    process->setArguments(
        {QStringLiteral("-o"), output, QStringLiteral("--split-mode=none"), QStringLiteral("-")});
    // The last argument, "-", makes the child read standard input, which is this file.
    process->setStandardInputFile(input);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    return process;
}

bool finish(QProcess& process)
{
    if (!process.waitForStarted(10'000)) {
        ADD_FAILURE() << "systemd-journal-remote did not start: "
                      << process.errorString().toStdString();
        return false;
    }
    // No time limit here, since converting a large journal may take long.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "systemd-journal-remote failed with " << process.exitCode();
        return false;
    }
    return true;
}

bool writeInput(const QString& path, const QByteArray& text)
{
    // The file is closed on return, which flushes it before a child is started on it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return false;
    }
    return true;
}

} // namespace

JournalRecord journalMessage(std::int64_t realtimeUsec, const QByteArray& process, int pid,
                             int priority, const QByteArray& message)
{
    JournalRecord record;
    record.realtimeUsec = realtimeUsec;
    record.with("_COMM", process)
        .with("_PID", QByteArray::number(pid))
        .with("SYSLOG_IDENTIFIER", process)
        .with("PRIORITY", QByteArray::number(priority))
        .with("MESSAGE", message);
    return record;
}

QByteArray journalExport(const QList<JournalRecord>& records)
{
    QByteArray out;
    for (const auto& record : records) {
        appendExport(out, record);
    }
    return out;
}

bool writeJournal(const QString& directory, const QList<JournalRecord>& records,
                  const QString& name)
{
    const auto input = directory + QStringLiteral("/") + name + QStringLiteral(".export");
    if (!writeInput(input, journalExport(records))) {
        return false;
    }
    auto process =
        startWriter(input, directory + QStringLiteral("/") + name + QStringLiteral(".journal"));
    const auto ok = finish(*process);
    QFile::remove(input);
    return ok;
}

bool writeJournalParallel(const QString& directory, std::int64_t count, int parts,
                          const std::function<JournalRecord(std::int64_t)>& record)
{
    std::vector<std::unique_ptr<QProcess>> writers;
    QStringList inputs;
    // Rounds up so no record is left over: 10 records in 4 parts give 3 each, and the last part
    // takes only index 9. parts must be above zero.
    const auto per = (count + parts - 1) / parts;
    for (int i = 0; i < parts; ++i) {
        // Only one part's text is held at a time.
        QByteArray text;
        for (auto index = i * per; index < std::min(count, (i + 1) * per); ++index) {
            appendExport(text, record(index));
        }
        const auto input = directory + QStringLiteral("/part%1.export").arg(i);
        if (!writeInput(input, text)) {
            return false;
        }
        inputs.append(input);
        writers.push_back(startWriter(input, directory + QStringLiteral("/part%1.journal").arg(i)));
    }
    bool ok = true;
    for (auto& writer : writers) {
        // finish comes first so that every child is waited for, even after an earlier one failed.
        ok = finish(*writer) && ok;
    }
    for (const auto& input : inputs) {
        QFile::remove(input);
    }
    return ok;
}

} // namespace olvane::test
