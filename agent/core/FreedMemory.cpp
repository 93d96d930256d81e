/*
 * Gives freed heap pages back to the system through a single-shot timer; requests made while it
 * runs don't restart it, so a steady stream can't postpone the release.
 */
#include "agent/core/FreedMemory.h"

#include <malloc.h>

namespace olvane::agent {

FreedMemory::FreedMemory(std::chrono::milliseconds settle)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(settle);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [] { release(); });
}

void FreedMemory::releaseSoon()
{
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void FreedMemory::release()
{
    ::malloc_trim(0);
}

void FreedMemory::limitArenas()
{
    ::mallopt(M_ARENA_MAX, 2);
}

} // namespace olvane::agent
