// LevelReplies: the platform's answers about the remote-monitoring tool Level (install key,
// installed report, removal report) read into verdicts, and whether Level counts as back.
#pragma once

#include "shared/status/AgentStatus.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace olvane::agent {

/// The answer of an install-key request.
struct LevelInstallKeyResult
{
    enum class Kind { key, refused, unavailable };
    Kind kind = Kind::unavailable;
    /// Only for `key`.
    QString key;

    friend bool operator==(const LevelInstallKeyResult&, const LevelInstallKeyResult&) = default;
};

/// A letter or digit, then 7 to 199 letters, digits, ":", "_" or "-" (ASCII only).
bool isLevelInstallKey(const QString& text);

/// `key` only for status 200 with a JSON object whose "install_key" is such a text; `refused`
/// for 403; `unavailable` for everything else.
LevelInstallKeyResult parseLevelInstallKey(int status, const QByteArray& body);

/// The verdict on one installed report: a final text, or none to try again in 60 s. Gives a text
/// at the latest for attempt 10 (the eleventh POST). `status` is 0 after a transport failure.
std::optional<QString> levelGroupingOutcome(int status, bool transportFailed,
                                            const QByteArray& body, int attempt);

struct LevelRemovalStep
{
    enum class Kind {
        finished, ///< the platform's answer is final; the pending removal goes
        stopped,  ///< keep the pending removal and ask again after the next check-in
        tryAgain, ///< ask again in 60 s
    };
    Kind kind = Kind::tryAgain;
    QString text;

    friend bool operator==(const LevelRemovalStep&, const LevelRemovalStep&) = default;
};

/// The verdict on one removal report; stops retrying at the latest for attempt 8 (the ninth
/// POST).
LevelRemovalStep levelRemovalOutcome(int status, bool transportFailed, const QByteArray& body,
                                     int attempt);

/// Whether Level is on this computer again, so that a pending removal is moot: installed, or an
/// install or removal under way, or an install from the platform running. An application left
/// in place after a removal does not count, even when a process of that name runs, as Level's
/// daemon and command are gone and the platform must still hear of the removal.
bool levelIsBack(const LevelStatus& status, bool onlyApplicationLeft, bool installingFromPlatform);

} // namespace olvane::agent
