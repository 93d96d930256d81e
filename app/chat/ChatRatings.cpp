// ChatStore's ratings and offline summaries: the rating look-up and sending, and sending or
// declining the summary of a conversation held on this computer.
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"
#include "base/text/Trim.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps the rating prompt of a closed platform conversation and hands offline conversations over
// to support. loadRating asks the platform once per conversation and turns the answer into a
// prompt; sendRating moves that prompt from asking to sending and then to done, or back to asking
// on failure. sendOfflineSummary opens a new chat, sends the summary through sendOutgoing and
// records success on disk, or returns to the offline conversation with an error.
ChatRatingPrompt promptFrom(const PlatformChatRatingState& state)
{
    if (!state.rating) {
        return ChatRatingPrompt::asking();
    }
    // A skipped rating is finished too, just without stars, so the person is not asked again.
    if (state.rating->skipped.value_or(false)) {
        return ChatRatingPrompt::done(std::nullopt);
    }
    return ChatRatingPrompt::done(state.rating->stars);
}

} // namespace

QCoro::Task<> ChatStore::loadRating(PlatformAPIClient api)
{
    if (!m_ratingSupported || !m_selectedSessionId || m_selectedOfflineId || !isChatClosed()) {
        co_return;
    }
    const QString sessionId = *m_selectedSessionId;
    if (m_ratingLoadedFor == sessionId) {
        co_return;
    }
    // Set before asking, so a second trigger while this one waits asks nothing.
    m_ratingLoadedFor = sessionId;
    QPointer<ChatStore> self(this);
    PlatformResult<PlatformChatRatingState> state =
        co_await api.chatRating(sessionId, CancellationToken());
    if (!self) {
        co_return;
    }
    if (!state) {
        const PlatformFailure& failure = state.failure();
        if (failure.isPlatform(PlatformAPIError::Kind::serverError) &&
            (failure.platform().status == 404 || failure.platform().status == 405)) {
            // A 404 or 405 switches ratings off for the whole store, and the guard at the top then
            // stops later look-ups for other conversations as well.
            self->m_ratingSupported = false;
            ChatLog::logger().info("ratings not offered: the platform has no rating endpoint");
        } else {
            // Other failures may pass, so the mark is taken back and a later call can ask again.
            self->m_ratingLoadedFor.reset();
            ChatLog::logger().error("rating lookup failed: %1", failure.logDescription());
        }
        co_return;
    }
    // The answer is dropped if another conversation is shown by now, as m_rating describes the
    // shown one.
    if (self->m_selectedSessionId == sessionId) {
        self->assign(self->m_rating, std::optional<RatingPrompt>(promptFrom(*state)),
                     &ChatStore::ratingChanged);
    }
}

QCoro::Task<> ChatStore::sendRating(std::optional<qint64> stars, QString comment,
                                    PlatformAPIClient api)
{
    // Only the asking state lets a rating through, so a second press while the first is being sent
    // does nothing.
    if (!m_selectedSessionId || m_rating != RatingPrompt::asking()) {
        co_return;
    }
    // No stars means the person skipped. With stars the range is 1 to 5, so 0 and 6 are refused
    // before anything is sent.
    if (stars && (*stars < 1 || *stars > 5)) {
        co_return;
    }
    const QString sessionId = *m_selectedSessionId;
    assign(m_rating, std::optional<RatingPrompt>(RatingPrompt::sending()),
           &ChatStore::ratingChanged);
    std::optional<QString> sentComment;
    const QString trimmed = trimmedWhitespaceAndNewlines(comment);
    // A comment goes along only with stars; a skip drops it, and so does a comment of nothing but
    // whitespace.
    if (stars && !trimmed.isEmpty()) {
        sentComment = trimmed;
    }
    std::optional<int> sentStars;
    if (stars) {
        sentStars = static_cast<int>(*stars);
    }
    QPointer<ChatStore> self(this);
    PlatformResult<PlatformChatRatingState> state =
        co_await api.rateChat(sessionId, sentStars, sentComment, CancellationToken());
    if (!self || self->m_selectedSessionId != sessionId) {
        co_return;
    }
    if (!state) {
        self->assign(self->m_rating, std::optional<RatingPrompt>(RatingPrompt::asking()),
                     &ChatStore::ratingChanged);
        // A skip that fails shows no error and clears an earlier one; the prompt simply asks
        // again.
        self->setSendError(
            stars ? std::optional<QString>(u"Couldn't send your rating. Try again in a moment."_s)
                  : std::nullopt);
        ChatLog::logger().error("rating failed: %1", state.failure().logDescription());
        co_return;
    }
    // The platform's record wins over what was sent: after sending 4 stars, a reply marked as
    // skipped shows none. Without a record in the reply, the 4 stays.
    std::optional<qint64> shown = stars;
    if (state->rating) {
        shown = state->rating->skipped.value_or(false) ? std::nullopt : state->rating->stars;
    }
    self->assign(self->m_rating, std::optional<RatingPrompt>(RatingPrompt::done(shown)),
                 &ChatStore::ratingChanged);
}

QCoro::Task<> ChatStore::sendOfflineSummary(QUuid id, PlatformAPIClient api)
{
    const std::optional<OfflineConversation> conversation = m_offline->conversation(id);
    if (!conversation || m_localMode || m_isSending) {
        co_return;
    }
    startNewChat();
    // Set before sending, because prepareOutgoing reads it to attach the result to the summary.
    assign(m_pendingHandoff, conversation->latestResult(), &ChatStore::statusChanged);
    QPointer<ChatStore> self(this);
    bool sent = false;
    if (sendOutgoing) {
        // Not typed and without a ready payload: the text still passes through prepareOutgoing,
        // but a failed send is neither held nor answered on this computer.
        OutgoingMessage message{conversation->summaryText(), false, std::nullopt, std::nullopt};
        sent = co_await sendOutgoing(std::move(message), api);
        if (!self) {
            co_return;
        }
    }
    if (sent) {
        // Looked up again by id, since the conversation read at the start is a copy and a change
        // to it would not be saved.
        for (OfflineConversation& stored : self->m_offline->conversations) {
            if (stored.id == id) {
                stored.summarySent = true;
                self->m_offline->save();
                break;
            }
        }
        co_return;
    }
    // Not delivered, so the result must not ride along with the next message the person sends.
    self->assign(self->m_pendingHandoff, std::optional<DiagnosticsResult>(),
                 &ChatStore::statusChanged);
    // Copied before the calls below replace the error, so the final text can end in the reason,
    // after a colon.
    const std::optional<QString> reason = self->m_sendError;
    self->openOfflineConversation(id);
    self->setSendError(u"Couldn't send the summary"_s +
                       (reason ? u": "_s + *reason : u". Try again in a moment."_s));
}

void ChatStore::declineOfflineSummary(const QUuid& id)
{
    for (OfflineConversation& stored : m_offline->conversations) {
        if (stored.id == id) {
            stored.summaryDeclined = true;
            m_offline->save();
            return;
        }
    }
}

} // namespace olvane
