// ChatStore's small writes for the chat screen's controls.
#include "app/chat/ChatStore.h"

namespace olvane {

void ChatStore::cancelWork()
{
    // Taken before it runs: the work it stops may install a handle of its own meanwhile.
    const std::function<void()> handle = std::exchange(m_cancelHandle, nullptr);
    if (handle) {
        handle();
    }
}

void ChatStore::clearPendingHandoff()
{
    assign(m_pendingHandoff, std::optional<DiagnosticsResult>(), &ChatStore::statusChanged);
}

void ChatStore::dismissLogCollectionNotice()
{
    assign(m_showLogCollectionNotice, false, &ChatStore::statusChanged);
}

void ChatStore::finishWalkthrough(bool fixed)
{
    if (!m_walkthrough) {
        return;
    }
    if (fixed) {
        m_walkthrough->markFixed();
    } else {
        m_walkthrough->escalate();
    }
    Q_EMIT walkthroughChanged();
}

} // namespace olvane
