// Log sinks: the process-wide sink list, journald, stderr and the capture sink for tests.
#pragma once

#include "base/log/Logger.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace olvane {

class LogSink
{
public:
    virtual ~LogSink();
    virtual void write(const LogRecord& record) = 0;
};

namespace LogSinks {
/// Adds a sink. Sinks are called in installation order, one record at a time, under one lock;
/// a sink that logs from inside write() has that nested record dropped.
void install(std::shared_ptr<LogSink> sink);
void remove(const std::shared_ptr<LogSink>& sink);
/// journald when its socket exists, else stderr; stderr as well when the environment sets
/// OLVANE_LOG_STDERR=1 (a development run shows the log in its terminal). Calling it again
/// replaces the earlier default. Returns the sinks it installed.
std::vector<std::shared_ptr<LogSink>>
installDefault(const char* journalSocket = "/run/systemd/journal/socket");
std::shared_ptr<LogSink> journald();
std::shared_ptr<LogSink> stderrSink(LogPriority minimum = LogPriority::info);
} // namespace LogSinks

/// Keeps every record it receives, for tests to assert on.
class CaptureLogSink : public LogSink
{
public:
    void write(const LogRecord& record) override;

    QList<LogRecord> records() const;
    void clear();
    /// True when a record has exactly this level and rendered message.
    bool contains(LogPriority level, const QString& message) const;
    /// Rendered messages in order, only those of one category when it is given.
    QStringList messages(const QString& category = {}) const;

private:
    mutable std::mutex m_mutex;
    QList<LogRecord> m_records;
};

} // namespace olvane
