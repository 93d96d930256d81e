// AgentStatus and its parts: the agent's state as the app reads it, and their JSON form.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// The end of the last install of an update that the agent saw.
struct AgentUpdateOutcome
{
    enum class Kind {
        installed,
        /// dpkg put the version that was installed back.
        rolledBack,
        /// dpkg left the package unfinished.
        leftUnfinished
    };

    Kind kind = Kind::installed;
    QString version;
    QDateTime date;

    friend bool operator==(const AgentUpdateOutcome&, const AgentUpdateOutcome&) = default;
};

struct AgentUpdateStatus
{
    enum class Phase { idle, checking, downloading, readyToInstall, installing, failed, disabled };

    Phase phase = Phase::idle;
    std::optional<QString> version;
    std::optional<QDateTime> lastChecked;
    /// Why the last update failed, or why updates are disabled.
    std::optional<QString> message;
    /// Kept across cycles, so that an install or a rollback stays known.
    std::optional<AgentUpdateOutcome> lastOutcome;

    friend bool operator==(const AgentUpdateStatus&, const AgentUpdateStatus&) = default;
};

struct AgentReportingStatus
{
    bool hasCredential = false;
    std::optional<QString> deviceID;
    std::optional<QDateTime> lastCheckIn;
    std::optional<QString> lastError;
    bool needsReenrollment = false;
    /// Absent until the platform first answers.
    std::optional<bool> complianceActive;
    /// Absent until the platform first answers.
    std::optional<bool> levelAvailable;
    /// The firewall as the agent last read it for a check-in (as root, where a person cannot);
    /// absent until then or when it could not be read.
    std::optional<bool> firewallEnabled;
    /// The same reading: the firewall drops what it does not allow.
    std::optional<bool> firewallDropsUnasked;
    /// False when the agent takes none of the asker's calls that act on the computer or its
    /// credential (the asker is neither the person at the console nor an administrator); the
    /// device id, last error and firewall readings are then left out. Absent otherwise.
    std::optional<bool> actsForCaller;

    friend bool operator==(const AgentReportingStatus&, const AgentReportingStatus&) = default;
};

struct LevelStatus
{
    enum class Phase { idle, installing, uninstalling };

    bool installed = false;
    bool running = false;
    /// Already passed through levelVersionText.
    std::optional<QString> version;
    Phase phase = Phase::idle;
    std::optional<QString> lastResult;
    std::optional<bool> appLeftBehind;

    friend bool operator==(const LevelStatus&, const LevelStatus&) = default;
};

struct AgentStatus
{
    QString version;
    QString build;
    std::int32_t pid = 0;
    std::uint32_t uid = 0;
    QDateTime startedAt;
    /// This computer's serial number as the agent reads it (as root), or where the computer has
    /// none an identifier of this installation; the app enrols the computer under it.
    std::optional<QString> serialNumber;
    AgentUpdateStatus update;
    AgentReportingStatus reporting;
    LevelStatus level;

    friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

QString toString(AgentUpdateStatus::Phase phase);
std::optional<AgentUpdateStatus::Phase> agentUpdatePhaseFromString(QStringView raw);
QString toString(LevelStatus::Phase phase);
std::optional<LevelStatus::Phase> levelPhaseFromString(QStringView raw);

/// Dates are numbers of seconds since 2001-01-01T00:00:00Z; absent optionals are left out.
/// Fails only for a date that is not valid.
Result<nlohmann::json> toJson(const AgentStatus& status);
/// Strict: a required member missing or null, a wrong type, an unknown phase, a number out of its
/// field's range or a date out of range fails the whole status. Unknown members are ignored;
/// optional members may be missing or null.
Result<AgentStatus> agentStatusFromJson(const nlohmann::json& json);

/// The bytes of the status reply.
Result<QByteArray> encodeAgentStatus(const AgentStatus& status);
/// Anything but one JSON object holding a valid status fails.
Result<AgentStatus> decodeAgentStatus(const QByteArray& bytes);

} // namespace olvane
