// Keyed background tasks of the fix store.
#include "app/fixes/FixTasks.h"

namespace olvane {

void FixTasks::purge()
{
    std::erase_if(m_retired,
                  [](const std::unique_ptr<TaskHandle>& handle) { return !handle->isRunning(); });
}

quint64 FixTasks::start(const QString& key, Body body)
{
    cancel(key);
    purge();
    const quint64 id = ++m_next;
    auto handle = std::make_unique<TaskHandle>();
    TaskHandle* raw = handle.get();
    // Stored before it starts: a body that ends without suspending finds its entry to release.
    m_entries[key] = Entry{std::move(handle), id};
    raw->start([body = std::move(body), id](CancellationToken cancel) { return body(cancel, id); });
    return id;
}

void FixTasks::cancel(const QString& key)
{
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        found->second.handle->cancel();
        m_entries.erase(found);
    }
}

void FixTasks::cancelAll()
{
    for (auto& [key, entry] : m_entries) {
        entry.handle->cancel();
    }
    m_entries.clear();
}

void FixTasks::release(const QString& key, quint64 id)
{
    const auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.id == id) {
        // The run is the caller's own and near its end: it must not be cancelled by letting go.
        m_retired.push_back(std::move(found->second.handle));
        m_entries.erase(found);
    }
}

std::unique_ptr<TaskHandle> FixTasks::take(const QString& key)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return nullptr;
    }
    std::unique_ptr<TaskHandle> handle = std::move(found->second.handle);
    m_entries.erase(found);
    return handle;
}

QStringList FixTasks::keys() const
{
    QStringList list;
    for (const auto& [key, entry] : m_entries) {
        list.append(key);
    }
    return list;
}

} // namespace olvane
