// FileWriter: one file written atomically on a thread of its own, newest content first.
#include "base/files/FileWriter.h"

#include "base/files/Files.h"

#include <QFileInfo>

namespace olvane {

FileWriter::FileWriter(QString path, mode_t fileMode, mode_t folderMode, Done done)
    : m_path(std::move(path))
    , m_fileMode(fileMode)
    , m_folderMode(folderMode)
    , m_done(std::move(done))
{}

// Content still waiting is written before the join returns, because run() exits only when nothing
// waits.
FileWriter::~FileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Replaces content not yet picked up, so the intermediate versions of a quick series may never
// reach the disk.
void FileWriter::write(QByteArray bytes)
{
    std::lock_guard lock(m_mutex);
    m_waiting = std::move(bytes);
    ++m_handedIn;
    // Started on first use: a reader that never writes costs no thread.
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void FileWriter::waitUntilWritten()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_finished == m_handedIn; });
}

void FileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_waiting.has_value() || m_stopping; });
        // With nothing waiting, the wait can only have ended because of m_stopping.
        if (!m_waiting) {
            return;
        }
        const QByteArray bytes = std::move(*m_waiting);
        m_waiting.reset();
        // Covers replaced content as well: if writes 2 and 3 arrive during write 1, the next round
        // takes 3 and marks both finished.
        const quint64 generation = m_handedIn;
        lock.unlock();

        Result<void> result = makeDirectory(QFileInfo(m_path).absolutePath(), m_folderMode);
        if (result) {
            result = writeFileAtomically(m_path, bytes, m_fileMode);
        }
        if (m_done) {
            // Runs on the writer thread without the lock and before m_finished moves, so it must
            // not call waitUntilWritten(), which would wait for itself.
            m_done(result);
        }

        lock.lock();
        // A failed write counts as finished too; otherwise waiters would hang.
        m_finished = generation;
        m_idle.notify_all();
    }
}

} // namespace olvane
