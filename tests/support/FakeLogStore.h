// FakeLogStore: an in-memory log store that applies queries the way the journal does.
#pragma once

#include "os/LogStore.h"

#include <QList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace olvane::test {

/// Entries are kept in time order as added; readers see entries added after they were opened.
/// `openFailure` and `seekFailure` make those calls fail; every seek position is kept in `seeks`.
/// Safe to read from the blocking pool while the test adds entries between polls.
class FakeLogStore final : public LogStore
{
    // Shared by the store and the readers it opened, so a reader can outlive the store and still
    // sees what is added later.
    struct State
    {
        std::mutex mutex;
        std::vector<LogStoreEntry> entries;
        std::optional<Error> openFailure;
        std::optional<Error> seekFailure;
        QList<std::int64_t> seeks;
    };

public:
    // Appends without sorting. `seek` stops its scan at the first entry that is not too early, so
    // tests must add entries in time order.
    void add(LogStoreEntry entry)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->entries.push_back(std::move(entry));
    }
    void failOpen(Error error) { m_state->openFailure = std::move(error); }
    // Passing nullopt clears the failure, so a test can let later seeks succeed again.
    void failSeek(std::optional<Error> error)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->seekFailure = std::move(error);
    }
    QList<std::int64_t> seeks() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->seeks;
    }

    Result<std::unique_ptr<LogStoreReader>> open() const override
    {
        if (m_state->openFailure) {
            return *m_state->openFailure;
        }
        // Readers share the entries, but each has its own query and position.
        return std::unique_ptr<LogStoreReader>(std::make_unique<Reader>(m_state));
    }

    // Every condition must hold, and a list left empty puts no condition on its field.
    static bool matches(const LogStoreEntry& entry, const LogStoreQuery& query)
    {
        if (!query.processes.isEmpty() && !query.processes.contains(entry.process)) {
            return false;
        }
        if (!query.subsystems.isEmpty() && !query.subsystems.contains(entry.subsystem)) {
            return false;
        }
        if (!query.categories.isEmpty() && !query.categories.contains(entry.category)) {
            return false;
        }
        if (query.uid && entry.uid != query.uid) {
            return false;
        }
        const auto carries = [&entry](const char* field, const QStringList& values) {
            return values.isEmpty() ||
                   values.contains(entry.fields.value(QString::fromLatin1(field)));
        };
        if (!carries("MESSAGE_ID", query.messageIds) || !carries("_TRANSPORT", query.transports)) {
            return false;
        }
        // Lower numbers are more urgent: with a maximum of 3, priority 3 passes and 4 does not. An
        // entry without a priority fails once a maximum is set.
        return !query.maxPriority || (entry.priority && *entry.priority <= *query.maxPriority);
    }

private:
    class Reader final : public LogStoreReader
    {
    public:
        explicit Reader(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}

        Result<void> seek(std::int64_t fromUsec, const LogStoreQuery& query) override
        {
            std::lock_guard lock(m_state->mutex);
            // Logged before the failure check, so failed seeks are counted too. A failed seek
            // leaves the reader's query and position as they were.
            m_state->seeks.append(fromUsec);
            if (m_state->seekFailure) {
                return *m_state->seekFailure;
            }
            m_query = query;
            m_position = 0;
            // The bound is inclusive: with entries at 100, 200 and 300, seeking 200 stops at
            // position 1.
            while (m_position < m_state->entries.size() &&
                   m_state->entries[m_position].realtimeUsec < fromUsec) {
                ++m_position;
            }
            return {};
        }

        Result<std::optional<LogStoreEntry>> next() override
        {
            std::lock_guard lock(m_state->mutex);
            while (m_position < m_state->entries.size()) {
                // The position moves on even when the entry does not match, so skipped entries are
                // not looked at again.
                const auto& entry = m_state->entries[m_position++];
                if (matches(entry, m_query)) {
                    return std::optional<LogStoreEntry>(entry);
                }
            }
            // An empty optional means no match so far, not a closed reader. The position stays at
            // the end, so a later call picks up entries added since.
            return std::optional<LogStoreEntry>();
        }

    private:
        std::shared_ptr<State> m_state;
        LogStoreQuery m_query;
        std::size_t m_position = 0;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace olvane::test
