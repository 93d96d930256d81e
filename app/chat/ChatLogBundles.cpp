// ChatStore's log bundles: sharing an app's logs when the support service asks or a problem
// names the app.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Shares an app's logs through logBundleSharer and turns the bundle into a finding. shareLogBundle
// does the sharing and looks after the status row and the stop action. attachAppProblemBundle adds
// the finding to a result that already exists, while shareRequestedLogs sends it in a message of
// its own. Both choose a recipe first and take an empty bundle to mean there is nothing to add,
// whatever the cause.
const QString kNoticeShownKey = u"diagnostics.logCollectionNoticeShown"_s;

} // namespace

// Returns empty before touching the status when collection is off, findings are not attached,
// local mode is on or there is no sharer.
QCoro::Task<std::optional<ChatSharedLogBundle>> ChatStore::shareLogBundle(ChatLogRecipe recipe)
{
    QPointer<ChatStore> self(this);
    std::shared_ptr<ChatLogBundleSharing> sharer = logBundleSharer;
    if (!logCollectionEnabled || !attachesFindings() || m_localMode || !sharer) {
        co_return std::nullopt;
    }
    setStatus(DiagnosticsStatus::sharingLogs(recipe.title));
    const std::optional<QString> session = m_selectedSessionId;
    CancellationSource share;
    m_cancelHandle = [share] { share.cancel(); };
    Result<ChatSharedLogBundle> shared = co_await sharer->share(recipe, session, share.token());
    if (!self) {
        co_return std::nullopt;
    }
    std::optional<ChatSharedLogBundle> bundle;
    // A bundle that arrives after a stop is not used either: it falls to the last branch and is
    // logged as "stopped".
    if (shared && !share.isCancelled()) {
        // A missing setting counts as not shown, so the notice appears with the first shared
        // bundle and the stored value keeps it from coming back.
        if (!m_defaults->boolValue(kNoticeShownKey).value_or(false)) {
            m_defaults->setBool(kNoticeShownKey, true);
            assign(m_showLogCollectionNotice, true, &ChatStore::statusChanged);
        }
        bundle = *shared;
    } else if (!shared && shared.error().code == kLogBundlesNotAllowed) {
        // Turns collection off, so later calls end at the first check without asking the sharer
        // again.
        logCollectionEnabled = false;
        ChatLog::logger().notice("log bundles not allowed for this organisation");
    } else {
        const QString why = shared ? u"stopped"_s : shared.error().message;
        ChatLog::logger().error("log bundle failed: %1", pub(why));
    }
    m_cancelHandle = nullptr;
    setStatus(DiagnosticsStatus::idle());
    co_return bundle;
}

// Without a process check, a matching recipe or a bundle, the result comes back unchanged. That
// holds even if the store is gone, because the coroutine owns its copy.
QCoro::Task<DiagnosticsResult>
ChatStore::attachAppProblemBundle(QList<ModuleID> modules, QString text, DiagnosticsResult result)
{
    QPointer<ChatStore> self(this);
    std::shared_ptr<ChatLogBundleSharing> sharer = logBundleSharer;
    if (!modules.contains(ModuleID::process) || !sharer) {
        co_return result;
    }
    const std::optional<ChatLogRecipe> recipe = sharer->recipeMatching(text);
    if (!recipe) {
        co_return result;
    }
    std::optional<ChatSharedLogBundle> bundle = co_await shareLogBundle(*recipe);
    if (!self || !bundle) {
        co_return result;
    }
    result.findings.append(sharer->finding(*bundle, *self->m_catalogue));
    co_return result;
}

QCoro::Task<> ChatStore::shareRequestedLogs(QString recipeId, PlatformAPIClient api)
{
    QPointer<ChatStore> self(this);
    std::shared_ptr<ChatLogBundleSharing> sharer = logBundleSharer;
    if (!sharer) {
        co_return;
    }
    const std::optional<ChatLogRecipe> recipe = sharer->recipe(recipeId);
    // Sharing takes time, so the session is noted first and compared afterwards.
    const std::optional<QString> remembered = m_selectedSessionId;
    if (!recipe || !remembered) {
        co_return;
    }
    std::optional<ChatSharedLogBundle> bundle = co_await shareLogBundle(*recipe);
    if (!self || !bundle) {
        co_return;
    }
    // The logs were asked for in another conversation than the one now selected, so no message is
    // sent, although the bundle has been shared.
    if (self->m_selectedSessionId != remembered) {
        co_return;
    }
    DiagnosticsResult carried;
    carried.findings = {sharer->finding(*bundle, *self->m_catalogue)};
    carried.modules = {ModuleID::process};
    carried.finishedAt = self->m_clock->wallNow();
    // The result goes with this message only: parked for "the next message" it could end up on
    // an unrelated one, or be lost when this one is refused.
    const SendOutcome outcome =
        co_await self->deliver(u"Here are the "_s + recipe->title + u" logs you asked for."_s, api,
                               false, std::nullopt, std::nullopt, carried);
    // A refused message is only logged and not tried again.
    if (outcome == SendOutcome::notTaken) {
        ChatLog::logger().notice("shared %1 logs not announced: the chat took no message",
                                 pub(recipe->id));
    }
}

} // namespace olvane
