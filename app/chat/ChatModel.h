// The chat's message model: shown messages and their sources, local mode, diagnostics status,
// rating prompt, look-up outcome, skip flag, and the predicates over platform conversations.
#pragma once

#include "app/assistant/AssistantRecords.h"
#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/platform/ChatRecords.h"
#include "app/platform/LiveChatRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace olvane {

/// Who wrote a shown message. Equal when the case is the same and so is its value: the assistant
/// source for `local`, the name for `person` (two absent names are equal).
struct ChatMessageSource
{
    enum class Kind { local, person, user, kestrel, system };

    Kind kind = Kind::user;
    /// For `local`: the model or the scripted assistant.
    AssistantTurn::Source assistant = AssistantTurn::Source::scripted;
    /// For `person`: the engineer's name when known.
    std::optional<QString> name;

    static ChatMessageSource local(AssistantTurn::Source source)
    {
        return {Kind::local, source, {}};
    }
    static ChatMessageSource person(std::optional<QString> name)
    {
        return {Kind::person, AssistantTurn::Source::scripted, std::move(name)};
    }
    static ChatMessageSource user() { return {Kind::user, {}, {}}; }
    static ChatMessageSource kestrel() { return {Kind::kestrel, {}, {}}; }
    static ChatMessageSource system() { return {Kind::system, {}, {}}; }

    friend bool operator==(const ChatMessageSource& a, const ChatMessageSource& b);
};

/// One shown message. Identified by `id`; it has no equality of its own.
struct ChatMessage
{
    using Source = ChatMessageSource;

    QUuid id;
    Source source;
    QString text;
    std::optional<QDateTime> at;
    /// What was actually sent with the message (its attachment block) when that differs.
    std::optional<QString> sentPayload;
    QList<ModuleID> suggestedModules;
    std::optional<DiagnosticsResult> localResult;
    /// Written while offline; sent when the connection returns.
    bool notSent = false;
    /// Made on this computer but shown as the assistant's own.
    bool asKestrel = false;
    std::optional<PlatformPhishCheck> phishCheck;
};

/// Why the chat answers on this computer.
enum class ChatLocalMode { offline, agentUnavailable };

/// What the progress row shows. Equal when the case is the same and: for `running` the modules
/// are equal in order and the progresses both absent or equal; for `sharingLogs` the app names
/// are equal.
struct ChatDiagnosticsStatus
{
    enum class Kind { running, sharingLogs, idle, investigating };

    Kind kind = Kind::idle;
    QList<ModuleID> modules;
    std::optional<CheckProgress> progress;
    QString app;

    static ChatDiagnosticsStatus running(QList<ModuleID> modules,
                                         std::optional<CheckProgress> progress = std::nullopt)
    {
        return {Kind::running, std::move(modules), std::move(progress), {}};
    }
    static ChatDiagnosticsStatus sharingLogs(QString app)
    {
        return {Kind::sharingLogs, {}, {}, std::move(app)};
    }
    static ChatDiagnosticsStatus idle() { return {}; }
    static ChatDiagnosticsStatus investigating() { return {Kind::investigating, {}, {}, {}}; }

    friend bool operator==(const ChatDiagnosticsStatus& a, const ChatDiagnosticsStatus& b);
};

/// The rating card's state. Equal when the case is the same and, for `done`, the stars are.
struct ChatRatingPrompt
{
    enum class Kind { done, asking, sending };

    Kind kind = Kind::asking;
    std::optional<qint64> stars;

    static ChatRatingPrompt done(std::optional<qint64> stars) { return {Kind::done, stars}; }
    static ChatRatingPrompt asking() { return {Kind::asking, {}}; }
    static ChatRatingPrompt sending() { return {Kind::sending, {}}; }

    friend bool operator==(const ChatRatingPrompt& a, const ChatRatingPrompt& b);
};

/// What a device look-up produced. No equality.
struct ChatLookup
{
    enum class Kind { found, cancelled, nothing };

    Kind kind = Kind::nothing;
    /// For `found`.
    std::optional<DiagnosticsResult> result;

    static ChatLookup found(DiagnosticsResult result) { return {Kind::found, std::move(result)}; }
    static ChatLookup cancelled() { return {Kind::cancelled, {}}; }
    static ChatLookup nothing() { return {}; }
};

/// Shared between a running look-up or check run and its cancel action, which sets it before
/// cancelling, so the work can tell a cancellation from a failure.
class ChatSkipFlag
{
public:
    bool isSet = false;
};

/// A closing time, or a closed live chat.
bool isClosed(const PlatformConversation& conversation);

} // namespace olvane
