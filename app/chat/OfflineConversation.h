// OfflineConversation: a conversation answered on this computer, its messages, file form and
// summary.
#pragma once

#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "base/core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace olvane {

struct OfflineConversation
{
    struct Message
    {
        enum class Source { user, onDeviceModel, scripted };

        QUuid id;
        Source source = Source::user;
        QString text;
        QDateTime at;
        /// The diagnostics result an on-device answer rests on.
        std::optional<DiagnosticsResult> result;

        friend bool operator==(const Message&, const Message&) = default;
    };

    QUuid id;
    /// Empty for every conversation started on this computer.
    QString sessionId;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<Message> messages;
    /// "offline" or "agent unavailable".
    QString reason;
    bool summarySent = false;
    bool summaryDeclined = false;

    /// The result of the last message, from the end, that carries one.
    std::optional<DiagnosticsResult> latestResult() const;
    /// What the chat sends the support service when the person agrees to a summary.
    QString summaryText() const;

    friend bool operator==(const OfflineConversation&, const OfflineConversation&) = default;
};

QString toString(OfflineConversation::Message::Source source);
std::optional<OfflineConversation::Message::Source> offlineSourceFromString(const QString& raw);

/// The file's form: one compact JSON array, UUIDs in upper case, whole-second UTC dates.
Result<QByteArray> encodeOfflineConversations(const QList<OfflineConversation>& conversations);
/// Strict: every key required (a message's "result" may be missing or null), sources exact.
Result<QList<OfflineConversation>> decodeOfflineConversations(const QByteArray& bytes);

} // namespace olvane
