// ChatStore's check runs: their progress row.
#include "app/chat/ChatStore.h"
#include "base/async/Resumption.h"

namespace olvane {

void ChatStore::updateCheckProgress(const CheckProgress& progress)
{
    if (m_diagnosticsStatus.kind != DiagnosticsStatus::Kind::running) {
        return;
    }
    assign(m_diagnosticsStatus, DiagnosticsStatus::running(m_diagnosticsStatus.modules, progress),
           &ChatStore::statusChanged);
}

QCoro::Task<> ChatStore::applyCheckProgress(QPointer<ChatStore> store, CheckProgress progress)
{
    // Progress comes from the engine's worker; the store is read on the main thread only.
    co_await resumeOnMainThread();
    if (store) {
        store->updateCheckProgress(progress);
    }
}

} // namespace olvane
