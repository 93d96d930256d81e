// The chat's message model: equality rules and conversation predicates.
#include "app/chat/ChatModel.h"

namespace olvane {

// Compares chat values by kind first and then only by the fields that kind uses, and tells whether
// a conversation is closed. Fields belonging to another kind do not count, so two user sources
// with different names are equal.
bool operator==(const ChatMessageSource& a, const ChatMessageSource& b)
{
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case ChatMessageSource::Kind::local:
        return a.assistant == b.assistant;
    case ChatMessageSource::Kind::person:
        return a.name == b.name;
    case ChatMessageSource::Kind::user:
    case ChatMessageSource::Kind::kestrel:
    case ChatMessageSource::Kind::system:
        return true;
    }
    return true;
}

// Two idle states are equal even if their app fields differ.
bool operator==(const ChatDiagnosticsStatus& a, const ChatDiagnosticsStatus& b)
{
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case ChatDiagnosticsStatus::Kind::running:
        return a.modules == b.modules && a.progress == b.progress;
    case ChatDiagnosticsStatus::Kind::sharingLogs:
        return a.app == b.app;
    case ChatDiagnosticsStatus::Kind::idle:
    case ChatDiagnosticsStatus::Kind::investigating:
        return true;
    }
    return true;
}

bool operator==(const ChatRatingPrompt& a, const ChatRatingPrompt& b)
{
    if (a.kind != b.kind) {
        return false;
    }
    // Stars count only for done: two asking prompts with 3 and 5 stars are equal, two done prompts
    // are not.
    return a.kind != ChatRatingPrompt::Kind::done || a.stars == b.stars;
}

// A closing time is enough, even with an open live chat. With neither a closing time nor a live
// chat the conversation is open.
bool isClosed(const PlatformConversation& conversation)
{
    if (conversation.closedAt) {
        return true;
    }
    return conversation.liveChat &&
           conversation.liveChat->status == PlatformLiveChat::Status::closed;
}

} // namespace olvane
