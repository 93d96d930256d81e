// ChatStore's follow-ups of a reply: running the checks the support assistant suggested and
// sending their results back, and warming up the on-device assistant while the person types.
#include "app/assistant/ChatWord.h"
#include "app/chat/ChatStore.h"

#include <QPointer>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Runs the checks a reply suggested and sends their results into the same conversation, and
// separately readies the on-device assistant while text is typed. runSuggestedChecks stays marked
// as sending while the engine runs, then parks the result in m_pendingHandoff and calls
// sendOutgoing. The store may be gone after either wait, so a QPointer is tested before its
// members are used again. prewarmAssistant uses this constant as the gap between two warm-ups.
constexpr Duration kPrewarmPause = std::chrono::seconds(60);

// The shared pointer is taken by value, so the assistant stays alive until the warm-up ends, even
// if the store goes first.
QCoro::Task<> prewarm(std::shared_ptr<LocalAssistant> assistant)
{
    co_await assistant->prewarm();
}

} // namespace

QCoro::Task<> ChatStore::runSuggestedChecks(QList<ModuleID> modules, PlatformAPIClient api)
{
    QList<ModuleID> kept;
    for (ModuleID module : modules) {
        if (m_engine->routableModules().contains(module)) {
            kept.append(module);
        }
    }
    if (kept.isEmpty() || m_isSending || !m_selectedSessionId) {
        co_return;
    }
    // Copied before the wait: the selection may change while the checks run, and the results
    // belong to the session that asked.
    const QString sessionId = *m_selectedSessionId;
    QPointer<ChatStore> self(this);
    CancellationSource cancel;
    m_cancelHandle = [cancel]() mutable { cancel.cancel(); };
    assign(m_isSending, true, &ChatStore::statusChanged);
    assign(m_diagnosticsStatus, DiagnosticsStatus::running(kept), &ChatStore::statusChanged);
    CheckRunner::ProgressCallback progress = [self](const CheckProgress& value) {
        applyCheckProgress(self, value);
    };
    Result<DiagnosticsResult> result =
        co_await m_engine->run(kept, QString(), progress, cancel.token());
    if (!self) {
        co_return;
    }
    // Reset before the outcome is looked at, so a failed run or a switched conversation doesn't
    // leave the store busy.
    self->m_cancelHandle = nullptr;
    self->assign(self->m_isSending, false, &ChatStore::statusChanged);
    self->assign(self->m_diagnosticsStatus, DiagnosticsStatus::idle(), &ChatStore::statusChanged);
    if (!result || self->m_selectedSessionId != sessionId) {
        co_return;
    }
    QStringList words;
    for (ModuleID module : kept) {
        words << chatWord(module);
    }
    // Set before sending and taken back below when the message didn't go out or no sender is
    // installed.
    self->assign(self->m_pendingHandoff, std::optional<DiagnosticsResult>(*result),
                 &ChatStore::statusChanged);
    bool sent = false;
    if (self->sendOutgoing) {
        OutgoingMessage message{u"Here are the results of the "_s + words.join(u", "_s) +
                                    u" checks you suggested."_s,
                                false, std::nullopt, std::nullopt};
        sent = co_await self->sendOutgoing(std::move(message), api);
        if (!self) {
            co_return;
        }
    }
    if (!sent) {
        self->assign(self->m_pendingHandoff, std::optional<DiagnosticsResult>(),
                     &ChatStore::statusChanged);
    }
}

void ChatStore::prewarmAssistant(const QString& text)
{
    if (text.isEmpty() || !m_assistant) {
        return;
    }
    const Duration now = m_clock->continuousNow();
    // A gap of exactly 60 seconds still returns here; the first text ever typed has no earlier
    // time and passes.
    if (m_lastPrewarm && now - *m_lastPrewarm <= kPrewarmPause) {
        return;
    }
    m_lastPrewarm = now;
    // Not waited for: its outcome is not observed.
    prewarm(m_assistant);
}

} // namespace olvane
