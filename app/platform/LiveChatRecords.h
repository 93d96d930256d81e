// Live chats with a person, call offers, live-chat messages, phishing checks and their verdicts.
#pragma once

#include "app/platform/PlatformDecoder.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// An engineer's request to phone the person.
struct PlatformLiveChatCall
{
    enum class Status { asked, accepted, dialling, connected };

    QString id;
    Status status = Status::asked;
    QString phoneNumber;
    QString engineerName;
    QDateTime askedAt;
    std::optional<QDateTime> runsOutAt;
    std::optional<QDateTime> connectedAt;
    std::optional<QString> callsFrom;

    /// An unanswered offer lapses at `runsOutAt` (equal counts); a call under way never does.
    bool hasRunOut(const QDateTime& now) const;

    friend bool operator==(const PlatformLiveChatCall&, const PlatformLiveChatCall&) = default;
};

/// A live chat between the person and a support engineer.
struct PlatformLiveChat
{
    enum class Status { open, closed };

    QString id;
    Status status = Status::open;
    std::optional<QString> engineerName;
    std::optional<QString> sessionId;
    std::optional<PlatformLiveChatCall> call;

    friend bool operator==(const PlatformLiveChat&, const PlatformLiveChat&) = default;
};

/// One message of a live chat.
struct PlatformLiveChatMessage
{
    enum class Author { customer, engineer, system };

    QString id;
    qint64 seq = 0;
    Author authorKind = Author::customer;
    std::optional<QString> authorName;
    QString body;
    QDateTime createdAt;
    bool isMine = false;
    std::optional<QString> clientMessageId;

    friend bool operator==(const PlatformLiveChatMessage&,
                           const PlatformLiveChatMessage&) = default;
};

/// The outcome of a phishing check.
struct PlatformPhishVerdict
{
    enum class Level { safe, suspicious, malicious };

    Level level = Level::safe;
    QStringList reasons;
    QStringList nextSteps;
    /// False only when the platform says its evidence was "weaker".
    bool fullEvidence = true;

    friend bool operator==(const PlatformPhishVerdict&, const PlatformPhishVerdict&) = default;
};

/// A phishing check of an e-mail the person forwarded. Its status and verdict never fail it.
struct PlatformPhishCheck
{
    enum class Status { waiting, analysing, done, expired, rejected, unknown };

    QString id;
    Status status = Status::unknown;
    std::optional<QString> address;
    std::optional<QDateTime> expiresAt;
    std::optional<PlatformPhishVerdict> verdict;

    friend bool operator==(const PlatformPhishCheck&, const PlatformPhishCheck&) = default;
};

QString toString(PlatformLiveChat::Status status);
QString toString(PlatformLiveChatCall::Status status);
QString toString(PlatformLiveChatMessage::Author author);
QString toString(PlatformPhishCheck::Status status);
QString toString(PlatformPhishVerdict::Level level);
std::optional<PlatformLiveChat::Status> liveChatStatusFromString(const QString& raw);
std::optional<PlatformLiveChatCall::Status> liveChatCallStatusFromString(const QString& raw);
std::optional<PlatformLiveChatMessage::Author> liveChatAuthorFromString(const QString& raw);
std::optional<PlatformPhishCheck::Status> phishCheckStatusFromString(const QString& raw);
std::optional<PlatformPhishVerdict::Level> phishVerdictLevelFromString(const QString& raw);

Result<PlatformLiveChat::Status> decodePlatformValue(const JsonValue& value,
                                                     std::type_identity<PlatformLiveChat::Status>);
Result<PlatformLiveChatCall::Status>
decodePlatformValue(const JsonValue& value, std::type_identity<PlatformLiveChatCall::Status>);
Result<PlatformLiveChatMessage::Author>
decodePlatformValue(const JsonValue& value, std::type_identity<PlatformLiveChatMessage::Author>);
Result<PlatformPhishVerdict::Level>
decodePlatformValue(const JsonValue& value, std::type_identity<PlatformPhishVerdict::Level>);

Result<PlatformLiveChatCall> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformLiveChatCall>);
Result<PlatformLiveChat> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformLiveChat>);
Result<PlatformLiveChatMessage> decodePlatformValue(const JsonValue& value,
                                                    std::type_identity<PlatformLiveChatMessage>);
Result<PlatformPhishVerdict> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformPhishVerdict>);
Result<PlatformPhishCheck> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<PlatformPhishCheck>);

} // namespace olvane
