// ChatStore's walkthrough under a message: starting it and re-checking its current step.
#include "app/chat/ChatStore.h"

namespace olvane {

void ChatStore::startWalkthrough(DiagnosticsResult result, const QUuid& messageId)
{
    m_recheckTask.cancel();
    m_isRechecking = false;
    m_walkthrough = TroubleshootFlow::forResult(std::move(result), m_catalogue);
    m_walkthroughMessageId = messageId;
    Q_EMIT walkthroughChanged();
}

void ChatStore::recheckWalkthrough(
    std::function<void(TroubleshootFlow&, const DiagnosticsResult&)> advance)
{
    if (!m_walkthrough) {
        return;
    }
    // The step's own re-check list, else its module, else the walk's modules.
    const QList<ModuleID> modules = m_walkthrough->recheckModules();
    if (m_isRechecking || !m_walkthroughMessageId) {
        return;
    }
    const QUuid messageId = *m_walkthroughMessageId;
    m_isRechecking = true;
    Q_EMIT walkthroughChanged();
    QPointer<ChatStore> self(this);
    m_recheckTask.start([self, modules, messageId, advance](CancellationToken cancel) {
        return recheck(self, modules, messageId, advance, std::move(cancel));
    });
}

QCoro::Task<>
ChatStore::recheck(QPointer<ChatStore> store, QList<ModuleID> modules, QUuid messageId,
                   std::function<void(TroubleshootFlow&, const DiagnosticsResult&)> advance,
                   CancellationToken cancel)
{
    if (!store) {
        co_return;
    }
    DiagnosticsRunning* engine = store->m_engine;
    Result<DiagnosticsResult> run = co_await engine->run(modules, QString(), {}, cancel);
    if (!store || cancel.isCancelled()) {
        co_return;
    }
    if (store->m_walkthroughMessageId != messageId || !store->m_walkthrough) {
        co_return;
    }
    TroubleshootFlow flow = *store->m_walkthrough;
    if (run) {
        advance(flow, *run);
    } else {
        flow.markStillBroken(std::nullopt);
    }
    const DiagnosticsResult kept = flow.result();
    store->m_walkthrough = std::move(flow);
    store->m_isRechecking = false;
    Q_EMIT store->walkthroughChanged();

    if (!store->m_selectedOfflineId) {
        co_return;
    }
    OfflineChatStore& offline = *store->m_offline;
    for (OfflineConversation& conversation : offline.conversations) {
        if (conversation.id != *store->m_selectedOfflineId) {
            continue;
        }
        for (OfflineConversation::Message& message : conversation.messages) {
            if (message.id == messageId) {
                message.result = kept;
                break;
            }
        }
        offline.save();
        co_return;
    }
}

} // namespace olvane
