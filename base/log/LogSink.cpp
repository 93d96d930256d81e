// The process-wide sink list and the journald, stderr and capture sinks.
#include "base/log/LogSink.h"

#include <QByteArray>
#include <QDateTime>

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Carries log records from Logger::log() to the installed sinks. A record is rendered first and
// then handed to the sinks in list order, with the registry mutex held. An atomic flag mirrors
// whether the list has entries, so silent logging needs no lock; install(), remove() and
// installDefault() refresh it before they let go of the mutex. A thread-local flag marks a thread
// that is inside dispatch(), which keeps a sink that logs from locking the same mutex twice.
struct Registry
{
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> sinks;
    /// What installDefault() put in, which a second call replaces.
    std::vector<std::shared_ptr<LogSink>> defaultSinks;
};

// Never destroyed, so logging during static destruction stays safe.
Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

std::atomic<bool> g_anyInstalled{false};
// Kept per thread, so a record from another thread waits for the mutex instead of being dropped.
thread_local bool t_dispatching = false;

// Call it with r.mutex held: otherwise two changes at once could store their results in the wrong
// order.
void updateInstalledFlag(const Registry& r)
{
    g_anyInstalled.store(!r.sinks.empty(), std::memory_order_release);
}

// The mutex is held through every write, so a slow sink delays other logging threads. It is not
// recursive, so a sink must not call install() or remove() from write().
void dispatch(const LogRecord& record)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    t_dispatching = true;
    for (const auto& sink : r.sinks) {
        sink->write(record);
    }
    t_dispatching = false;
}

// Syslog numbering, where a smaller number is more severe: error gives 3 and fault 2.
int journalPriority(LogPriority level)
{
    switch (level) {
    case LogPriority::debug:
        return 7;
    case LogPriority::info:
        return 6;
    case LogPriority::notice:
        return 5;
    case LogPriority::error:
        return 3;
    case LogPriority::fault:
        return 2;
    }
    // Reached only by a value outside the enum, which then counts as info.
    return 6;
}

/// libsystemd is opened at the first record the journal sink writes, not linked: a program that
/// never installs the sink (a bench, a test, a tool) then loads neither it nor the five libraries
/// it needs; the app and the agent have it loaded already for reading the journal.
decltype(&::sd_journal_sendv) journalSendv()
{
    static const auto function = [] {
        // Kept open for the process's life, as a linked library would be.
        void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        // The result is kept in the static, so a failed lookup stays null and is not tried again.
        return handle == nullptr ? nullptr
                                 : reinterpret_cast<decltype(&::sd_journal_sendv)>(
                                       dlsym(handle, "sd_journal_sendv"));
    }();
    return function;
}

class JournaldSink : public LogSink
{
public:
    void write(const LogRecord& record) override
    {
        // sendv rather than send: the message goes in as bytes, never through a format string.
        const QByteArray fields[] = {
            "MESSAGE=" + record.message.toUtf8(),
            "PRIORITY=" + QByteArray::number(journalPriority(record.level)),
            "SYSLOG_IDENTIFIER=" + QByteArray(program_invocation_short_name),
            "OLVANE_SUBSYSTEM=" + record.subsystem.toUtf8(),
            "OLVANE_CATEGORY=" + record.category.toUtf8(),
        };
        // The entries point into the byte arrays in `fields`, which must stay alive and unchanged
        // until the send returns.
        iovec iov[std::size(fields)];
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            iov[i].iov_base = const_cast<char*>(fields[i].constData());
            iov[i].iov_len = static_cast<std::size_t>(fields[i].size());
        }
        // Without the library or its symbol the record is left out of the journal, and logging
        // goes on.
        if (const auto sendv = journalSendv()) {
            sendv(iov, static_cast<int>(std::size(fields)));
        }
    }
};

class StderrSink : public LogSink
{
public:
    explicit StderrSink(LogPriority minimum)
        : m_minimum(minimum)
    {}

    void write(const LogRecord& record) override
    {
        // Relies on LogPriority being declared from least to most severe: with a minimum of info,
        // only debug is skipped.
        if (record.level < m_minimum) {
            return;
        }
        QString message = record.message;
        // One record, one line: embedded line breaks must not forge further records.
        message.replace(u'\n', u"\\n"_s).replace(u'\r', u"\\r"_s);
        const QString text = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' ' +
                             toString(record.level) + u" ["_s + record.subsystem + u':' +
                             record.category + u"] "_s + message + u'\n';
        const QByteArray bytes = text.toUtf8();
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            // A write may accept only part of the bytes: if 60 of 100 are taken, the next round
            // sends the last 40.
            const ssize_t written = ::write(STDERR_FILENO, data, static_cast<std::size_t>(left));
            if (written < 0) {
                // A signal came before anything was written, so the same bytes are tried again.
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            data += written;
            left -= written;
        }
    }

private:
    LogPriority m_minimum;
};

} // namespace

LogSink::~LogSink() = default;

void Logger::log(LogPriority level, const char* format, std::initializer_list<LogArg> args) const
{
    // log() is public and can be reached without send(), so the installed check is made here too.
    if (!LogSinks::anyInstalled() || t_dispatching) {
        return;
    }
    // Rendering comes before dispatch() takes the mutex, so formatting does not hold up other
    // threads.
    dispatch(LogRecord{m_subsystem, m_category, level,
                       renderLogMessage(QString::fromUtf8(format), args)});
}

namespace LogSinks {

bool anyInstalled() noexcept
{
    return g_anyInstalled.load(std::memory_order_acquire);
}

void install(std::shared_ptr<LogSink> sink)
{
    // dispatch() dereferences each entry without a check, so null must not enter the list.
    if (!sink) {
        return;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks.push_back(std::move(sink));
    updateInstalledFlag(r);
}

void remove(const std::shared_ptr<LogSink>& sink)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Takes out every entry with this pointer, also when it was installed twice; an unknown sink
    // changes nothing.
    std::erase(r.sinks, sink);
    // If it stayed here, the registry would keep the sink alive, and a later installDefault()
    // would take it out again even if it had been reinstalled by hand.
    std::erase(r.defaultSinks, sink);
    updateInstalledFlag(r);
}

std::vector<std::shared_ptr<LogSink>> installDefault(const char* journalSocket)
{
    struct stat info
    {};
    // The path must be a socket; an ordinary file or directory there counts as no journal.
    const bool hasJournal = ::stat(journalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
    const bool alsoStderr = hasJournal && qgetenv("OLVANE_LOG_STDERR") == "1";
    std::vector<std::shared_ptr<LogSink>> sinks;
    if (hasJournal) {
        sinks.push_back(journald());
    }
    if (!hasJournal || alsoStderr) {
        sinks.push_back(stderrSink());
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Old defaults leave and new ones enter under one lock, so no record falls between them or
    // reaches both. Sinks added through install() stay, ahead of the new defaults.
    for (const auto& previous : r.defaultSinks) {
        std::erase(r.sinks, previous);
    }
    r.defaultSinks = sinks;
    r.sinks.insert(r.sinks.end(), sinks.begin(), sinks.end());
    updateInstalledFlag(r);
    return sinks;
}

std::shared_ptr<LogSink> journald()
{
    return std::make_shared<JournaldSink>();
}

std::shared_ptr<LogSink> stderrSink(LogPriority minimum)
{
    return std::make_shared<StderrSink>(minimum);
}

} // namespace LogSinks

// The registry mutex covers only the writes, so the sink's own mutex is what protects a test that
// reads while other threads log.
void CaptureLogSink::write(const LogRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_records.append(record);
}

QList<LogRecord> CaptureLogSink::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

void CaptureLogSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool CaptureLogSink::contains(LogPriority level, const QString& message) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_records.cbegin(), m_records.cend(), [&](const LogRecord& record) {
        return record.level == level && record.message == message;
    });
}

QStringList CaptureLogSink::messages(const QString& category) const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const LogRecord& record : m_records) {
        if (category.isEmpty() || record.category == category) {
            out.append(record.message);
        }
    }
    return out;
}

} // namespace olvane
