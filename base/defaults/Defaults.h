// Defaults: the typed preferences store, in memory or in a JSON file.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace olvane {

/// A thread-safe typed preferences store. Each value keeps its type: reading a key as another
/// type than it was stored with gives nullopt (an int is not a bool).
class Defaults
{
public:
    using Value = std::variant<bool, qint64, double, QString, QByteArray, QDateTime>;

    static std::shared_ptr<Defaults> inMemory();
    /// Loads `path` (a JSON file) and writes it atomically, mode 0600, after each change; a missing
    /// folder is created 0700. An unreadable file is moved aside to "<path>.bad" and the store
    /// starts empty. A failed write is logged; the value still changes in memory.
    static std::shared_ptr<Defaults> file(QString path);

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> intValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QDateTime> dateValue(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    /// An invalid date is not stored (logged as an error): it has no instant to keep.
    void setDate(const QString& key, const QDateTime& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;

private:
    explicit Defaults(QString path);

    template <typename T>
    std::optional<T> get(const QString& key) const;
    void set(const QString& key, Value value);
    void load();
    void save(std::unique_lock<std::mutex> lock);

    const QString m_path; // empty when in memory
    mutable std::mutex m_mutex;
    std::map<QString, Value> m_values;
    bool m_persist = false;
    quint64 m_generation = 0;

    // Writes happen outside m_mutex so readers never wait on fsync; a newer snapshot
    // supersedes an older one that has not been written yet.
    std::mutex m_writeMutex;
    quint64 m_writtenGeneration = 0;
};

} // namespace olvane
