// FixTasks: background tasks of the fix store, at most one per key.
#pragma once

#include "base/async/TaskHandle.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace olvane {

/// Keyed background tasks: starting one under a key cancels the one before. A task that ends by
/// itself removes its own entry with `release`, which does nothing once the entry was replaced.
class FixTasks
{
public:
    /// The body gets its token and the id that names its run, for `release`.
    using Body = std::function<QCoro::Task<>(CancellationToken, quint64)>;

    /// Cancels the task under `key`, if any, and starts `body` there; the id names this run.
    quint64 start(const QString& key, Body body);
    bool contains(const QString& key) const { return m_entries.count(key) != 0; }
    /// Cancels and removes the task under `key`.
    void cancel(const QString& key);
    void cancelAll();
    /// Removes the entry when it still holds run `id`; the running task goes on to its end.
    void release(const QString& key, quint64 id);
    /// Takes the task out without cancelling it.
    std::unique_ptr<TaskHandle> take(const QString& key);
    QStringList keys() const;
    bool isEmpty() const { return m_entries.empty(); }

private:
    struct Entry
    {
        std::unique_ptr<TaskHandle> handle;
        quint64 id = 0;
    };
    /// Drops released handles whose run has ended.
    void purge();

    std::map<QString, Entry> m_entries;
    /// Released runs still finishing: destroying their handle would cancel them.
    std::vector<std::unique_ptr<TaskHandle>> m_retired;
    quint64 m_next = 0;
};

} // namespace olvane
