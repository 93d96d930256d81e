// ConsoleCapture: collects the program's console lines for the lifetime of a test.
#pragma once

#include "base/log/Console.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace olvane::test {

// Redirects the Console writer into a list while the object lives, then sets an empty writer on
// destruction. The writer and the object share the list and its mutex, so lines may arrive from
// other threads while the test reads or clears them.
class ConsoleCapture
{
public:
    ConsoleCapture()
        : m_state(std::make_shared<State>())
    {
        // The lambda holds its own reference to the state, so a call still running as the capture
        // is destroyed appends to live memory.
        Console::setWriter([state = m_state](const QString& line) {
            std::lock_guard lock(state->mutex);
            state->lines.append(line);
        });
    }
    ~ConsoleCapture() { Console::setWriter({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->lines;
    }
    void clear()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->lines.clear();
    }

private:
    struct State
    {
        std::mutex mutex;
        QStringList lines;
    };
    std::shared_ptr<State> m_state;
};

} // namespace olvane::test
