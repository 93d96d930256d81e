// App events: the app's own actions reported to the platform, and the queue file's records.
#pragma once

#include "base/core/Result.h"
#include "base/json/JsonReader.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

enum class AppEventOutcome { pending, succeeded, failed };

QString toString(AppEventOutcome outcome);
std::optional<AppEventOutcome> appEventOutcomeFromString(QStringView text);

/// One action of the app on the person's behalf.
struct AppEvent
{
    /// Upper-case UUID; also the idempotency key on the wire.
    QString key;
    QString event;
    QDateTime happenedAt;
    std::optional<QString> deviceID;
    AppEventOutcome outcome = AppEventOutcome::pending;
    /// Only for failed outcomes, never empty for them.
    std::optional<QString> reason;
    QMap<QString, QString> details;
    /// The key of the event this one reports the outcome of.
    std::optional<QString> followsKey;
    /// Lower-cased e-mail address of the person the event belongs to.
    std::optional<QString> person;

    friend bool operator==(const AppEvent&, const AppEvent&) = default;
};

/// A delivered event, kept so that later outcome events can name it.
struct AppEventSent
{
    QString id;
    QDateTime at;
    std::optional<QString> person;

    friend bool operator==(const AppEventSent&, const AppEventSent&) = default;
};

/// A pending event waiting for its back-off.
struct AppEventRetry
{
    /// Far beyond any real number of attempts: the back-off stays at its longest long before.
    static constexpr qint64 kMaxCount = 1'000'000;

    qint64 count = 0;
    QDateTime notBefore;

    friend bool operator==(const AppEventRetry&, const AppEventRetry&) = default;
};

/// The queue file's top-level record.
struct AppEventsStored
{
    QList<AppEvent> pending;
    QMap<QString, AppEventSent> sent;
    QMap<QString, AppEventRetry> retry;

    friend bool operator==(const AppEventsStored&, const AppEventsStored&) = default;
};

/// What a queue file held: the records that read, and whether anything did not.
struct AppEventsLoaded
{
    AppEventsStored stored;
    /// Some part could not be read (the rest is in `stored`).
    bool damaged = false;
};

/// Compact JSON with whole-second UTC dates; absent optional members are left out, "details" and
/// "retry" are always written.
QByteArray encodeAppEvents(const AppEventsStored& stored);

/// Reads a queue file. Text that is not a JSON object reads as nothing, damaged. Otherwise every
/// event, sent record and retry record that reads is kept; one that does not (an unknown outcome,
/// a missing member, a bad date) is left out and marks the file damaged, as does a missing
/// "pending" or "sent" member.
AppEventsLoaded decodeAppEvents(const QByteArray& bytes);

} // namespace olvane
