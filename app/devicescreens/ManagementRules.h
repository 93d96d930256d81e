// ManagementRules: what the management card, its overview sentence and the Level row show for a
// survey, the agent's report on Level and the row's own state.
#pragma once

#include "app/devicescreens/ThisDeviceRules.h"
#include "app/platform/CompanyRecords.h"
#include "shared/status/AgentStatus.h"
#include "shared/survey/ManagementSurvey.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace olvane {

// The card.

/// The remote-monitoring tools of the survey by name, and "Level" when the agent reports it
/// installed and the survey does not list it already.
QStringList rmmNames(const std::optional<ManagementSurvey>& survey, bool levelInstalled);
/// "MDM: <service>[ through <org>'s automated device enrolment account]." or the
/// listed-but-not-enrolled line; none when the survey leaves enrolment open. `signatureName` names
/// a tool id.
std::optional<QString>
mdmLine(const ManagementSurvey::Enrolment& enrolment,
        const std::function<std::optional<QString>(const QString&)>& signatureName);
/// How an enrolled computer was set up; none when not enrolled.
std::optional<QString> enrolmentStateLine(const ManagementSurvey::Enrolment& enrolment);

struct ManagementRow
{
    QString label;
    QString value;

    friend bool operator==(const ManagementRow&, const ManagementRow&) = default;
};
/// One row per category that has tools, in the fixed category order.
QList<ManagementRow> toolRows(const ManagementSurvey& survey);
DeviceBadge fileVaultBadge(const ManagementSurvey::FileVault& fileVault);
/// Find My and Activation Lock.
DeviceBadge knownBadge(const std::optional<bool>& on);
bool hasDetails(const ManagementSurvey& survey);
/// The server, the other tools' servers and the profiles, in that order.
QList<ManagementRow> detailRows(const ManagementSurvey& survey);
/// The warning that Level is not linked yet; none unless the link says not linked with a
/// non-empty reason.
std::optional<QString> levelLinkLine(const std::optional<LevelLink>& link);

/// "This computer is fully managed: Olvane, MDM and RMM." and the other eleven.
QString overviewSentence(bool olvane, std::optional<bool> mdm, bool hasRMM);
/// The three lines explaining Olvane, MDM and RMM.
QString managementTerms();

// The Level row.

struct LevelRowState
{
    enum class Kind {
        idle,
        installing,
        startingUp,
        running,
        notUpYet,
        uninstalling,
        uninstalled,
        failed,
        uninstallFailed
    };
    Kind kind = Kind::idle;
    /// The sentence of `failed` and `uninstallFailed`.
    QString sentence;

    static LevelRowState of(Kind kind, QString sentence = {})
    {
        return {kind, std::move(sentence)};
    }
    friend bool operator==(const LevelRowState&, const LevelRowState&) = default;
};

/// What the row reads of the agent: its Level status only while it runs.
struct LevelFacts
{
    bool agentRunning = false;
    LevelStatus level;
    std::optional<bool> levelAvailable;
    bool isAdministrator = false;

    /// The facts of an agent mode: a stopped agent reports Level as absent and idle.
    static LevelFacts of(bool running, const std::optional<AgentStatus>& status,
                         bool isAdministrator);
    bool levelInstalled() const { return agentRunning && level.installed; }
    bool levelUp() const { return agentRunning && level.installed && level.running; }
};

/// The sentence the agent leaves when a removal could not take the application away.
extern const QString kLevelAppLeftBehind;

bool installUnderWay(const LevelRowState& state, const LevelFacts& facts);
bool removalUnderWay(const LevelRowState& state, const LevelFacts& facts);
bool offersInstall(const LevelFacts& facts);
bool offersUninstall(const LevelFacts& facts);
/// Whether the card shows the row.
bool levelRowShown(const LevelRowState& state, const LevelFacts& facts);

struct LevelStatusLine
{
    QString text;
    bool warn = false;
    bool progress = false;

    friend bool operator==(const LevelStatusLine&, const LevelStatusLine&) = default;
};
LevelStatusLine levelStatusLine(const LevelRowState& state, const LevelFacts& facts);

enum class LevelButtonAction { askUninstall, install, checkAgain };
struct LevelButton
{
    QString label;
    bool primary = false;
    LevelButtonAction action = LevelButtonAction::install;

    friend bool operator==(const LevelButton&, const LevelButton&) = default;
};
QList<LevelButton> levelButtons(const LevelRowState& state, const LevelFacts& facts);

/// The card's moves of the row when Level comes up or goes down, and when it becomes installed
/// or not.
LevelRowState afterLevelUpChanged(const LevelRowState& state, bool up);
LevelRowState afterLevelInstalledChanged(const LevelRowState& state, bool installed,
                                         bool appLeftBehind);

} // namespace olvane
