// LogCapture: captures log records for the lifetime of a test.
#pragma once

#include "base/log/LogSink.h"

#include <memory>

namespace olvane::test {

// Installs one capturing sink into LogSinks on construction and removes that same sink on
// destruction, so a test reads back what was logged in between. Copying is deleted because a
// copy's destructor would remove the sink while the first object still relies on it.
class LogCapture
{
public:
    LogCapture()
        : m_sink(std::make_shared<CaptureLogSink>())
    {
        LogSinks::install(m_sink);
    }
    ~LogCapture() { LogSinks::remove(m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    CaptureLogSink& sink() { return *m_sink; }
    QList<LogRecord> records() const { return m_sink->records(); }
    bool contains(LogPriority level, const QString& message) const
    {
        return m_sink->contains(level, message);
    }
    QStringList messages(const QString& category = {}) const { return m_sink->messages(category); }

private:
    std::shared_ptr<CaptureLogSink> m_sink;
};

} // namespace olvane::test
