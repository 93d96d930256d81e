// ChatStore's walkthrough under a message: starting it and re-checking its current step.
#include "app/chat/ChatStore.h"

namespace olvane {

// Keeps the walkthrough attached to one message and updates it when its step is checked again.
// recheckWalkthrough remembers the message and step it started from, runs the engine through
// recheck, and recheckWriteBack lets the result in only if the step is still the same. Starting
// another walkthrough cancels a running re-check, and walkthroughChanged is emitted after each
// change to the walk. For an offline conversation the new result is also written to its message
// and saved.
void ChatStore::startWalkthrough(DiagnosticsResult result, const QUuid& messageId)
{
    m_recheckTask.cancel();
    m_isRechecking = false;
    m_walkthrough = TroubleshootFlow::forResult(std::move(result), m_catalogue);
    m_walkthroughMessageId = messageId;
    Q_EMIT walkthroughChanged();
}

// Does nothing without a walkthrough, without a message to attach to, or while a re-check is
// already running. The caller's advance function decides how a successful result moves the walk.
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
    // Remembered so that a step change during the run can be noticed when the result arrives.
    const QString startedOn = m_walkthrough->nodeId();
    m_isRechecking = true;
    Q_EMIT walkthroughChanged();
    QPointer<ChatStore> self(this);
    m_recheckTask.start([self, modules, messageId, startedOn, advance](CancellationToken cancel) {
        return recheck(self, modules, messageId, startedOn, advance, std::move(cancel));
    });
}

// Changes the walk at once, even during a re-check. If the change moves it to another step, the
// re-check's result no longer matches and is dropped.
void ChatStore::changeWalkthrough(const std::function<void(TroubleshootFlow&)>& change)
{
    if (!m_walkthrough) {
        return;
    }
    change(*m_walkthrough);
    Q_EMIT walkthroughChanged();
}

// Works on a copy and returns it, leaving the store's walk alone; no value means nothing is to be
// written. If the run began on step A and the walk is now on B, update isn't even called.
std::optional<TroubleshootFlow> ChatStore::recheckWriteBack(
    const QString& startedOnNode, const std::optional<TroubleshootFlow>& current,
    const std::function<void(TroubleshootFlow&, const DiagnosticsResult*)>& update,
    const std::optional<DiagnosticsResult>& result)
{
    if (!current || current->nodeId() != startedOnNode) {
        return std::nullopt;
    }
    TroubleshootFlow updated = *current;
    update(updated, result ? &*result : nullptr);
    return updated;
}

QCoro::Task<>
ChatStore::recheck(QPointer<ChatStore> store, QList<ModuleID> modules, QUuid messageId,
                   QString startedOnNode,
                   std::function<void(TroubleshootFlow&, const DiagnosticsResult&)> advance,
                   CancellationToken cancel)
{
    if (!store) {
        co_return;
    }
    DiagnosticsRunning* engine = store->m_engine;
    Result<DiagnosticsResult> run = co_await engine->run(modules, QString(), {}, cancel);
    // A cancelled run must not write anything: startWalkthrough may already have put another walk
    // in place and reset the flag.
    if (!store || cancel.isCancelled()) {
        co_return;
    }
    if (store->m_walkthroughMessageId != messageId || !store->m_walkthrough) {
        co_return;
    }
    std::optional<DiagnosticsResult> result;
    if (run) {
        result = *run;
    }
    // A failed run counts as still broken, whichever button was pressed.
    auto update = [&advance](TroubleshootFlow& flow, const DiagnosticsResult* found) {
        if (found) {
            advance(flow, *found);
        } else {
            flow.markStillBroken(std::nullopt);
        }
    };
    // An outcome the person chose while the checks ran stands over their result.
    std::optional<TroubleshootFlow> updated =
        recheckWriteBack(startedOnNode, store->m_walkthrough, update, result);
    store->m_isRechecking = false;
    // The walk stays as it is, but the signal is still needed because the re-checking flag has
    // just been cleared.
    if (!updated) {
        Q_EMIT store->walkthroughChanged();
        co_return;
    }
    // Copied out before the move below, which leaves nothing dependable in updated.
    const DiagnosticsResult kept = updated->result();
    store->m_walkthrough = std::move(updated);
    Q_EMIT store->walkthroughChanged();

    // Only offline conversations are stored on this computer, so for others the new result lives
    // in the walkthrough alone.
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
