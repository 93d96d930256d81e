// FreedMemory: handing the heap that bursts of work freed back to the system.
#pragma once

#include <QTimer>

#include <chrono>

namespace olvane::agent {

/// The agent idles most of its life. After start-up and after each check-in, the heap pages that
/// work freed are given back once things have settled, so the idle process keeps only what it
/// uses. Requests close together share one release; nothing runs while the agent idles.
class FreedMemory
{
public:
    explicit FreedMemory(std::chrono::milliseconds settle = std::chrono::seconds(2));

    /// Releases freed pages after the settle time, unless a release is already due.
    void releaseSoon();
    /// Releases freed pages now.
    static void release();

    /// Lets threads share two allocator arenas instead of one each, so the heap's slack does not
    /// grow with the threads Qt starts. Call before any thread starts.
    static void limitArenas();

private:
    QTimer m_timer;
};

} // namespace olvane::agent
