// FileWriter: one file written atomically on a thread of its own, newest content first.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace olvane {

/// Keeps the waits of fsync off the caller's thread. Writes run one at a time, in order; content
/// handed in while a write runs replaces content still waiting (each write is the whole file), so
/// the file always ends with the newest content and never goes back to an older one. Each write
/// makes the folder (with `folderMode`) and then replaces the file atomically (with `fileMode`).
class FileWriter
{
public:
    /// Called on the writer's thread after each write.
    using Done = std::function<void(const Result<void>&)>;

    FileWriter(QString path, mode_t fileMode, mode_t folderMode, Done done = {});
    /// Writes what is still waiting, then ends the thread.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    /// Hands in the file's new content and returns at once.
    void write(QByteArray bytes);
    /// Blocks until every content handed in so far has been written (or failed).
    void waitUntilWritten();

private:
    void run();

    const QString m_path;
    const mode_t m_fileMode;
    const mode_t m_folderMode;
    const Done m_done;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<QByteArray> m_waiting;
    quint64 m_handedIn = 0;
    quint64 m_finished = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace olvane
