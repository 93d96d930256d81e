// The texts and choices of the management card, its overview sentence and the Level row.
#include "app/devicescreens/ManagementRules.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

using Category = ManagementSignature::Category;
using Kind = LevelRowState::Kind;

// Works out the words, badges, rows and buttons of the management card from a management survey
// and the agent's Level status; nothing here acts on the computer. The Level row has two inputs:
// LevelRowState, what the row itself is doing, and LevelFacts, which LevelFacts::of draws from the
// agent. levelRowShown, levelStatusLine and levelButtons put the same questions to them, such as
// offersInstall and removalUnderWay, which keeps visibility, text and buttons in step. The two
// functions at the end give the row's next state when the agent's facts change.
QString categoryLabel(Category category)
{
    switch (category) {
    case Category::mdm:
        return u"Device management"_s;
    case Category::rmm:
        return u"Remote monitoring"_s;
    case Category::remoteAccess:
        return u"Remote access"_s;
    case Category::security:
        return u"Security"_s;
    case Category::backup:
        return u"Backup"_s;
    }
    return QString();
}

} // namespace

// The agent's result text is compared as it crosses the socket, word for word.
const QString kLevelAppLeftBehind =
    u"Level is uninstalled, but this computer didn't let Olvane remove its folder. Delete "
    u"/opt/level to finish."_s;

// Joins two sources that may both know of Level: the survey's tools and the agent's own word that
// it is installed. Without a survey the list is either empty or just Level.
QStringList rmmNames(const std::optional<ManagementSurvey>& survey, bool levelInstalled)
{
    QStringList names;
    bool listsLevel = false;
    if (survey) {
        for (const ManagementToolMatch& tool : survey->tools) {
            if (tool.category == Category::rmm) {
                names.append(tool.name);
                // Matched by id and not by name, so Level isn't added a second time below if the
                // survey shows it under another name.
                listsLevel = listsLevel || tool.id == u"level"_s;
            }
        }
    }
    if (levelInstalled && !listsLevel) {
        names.append(u"Level"_s);
    }
    return names;
}

// Gives nothing while enrolment is unknown, even if an organisation is known. When the computer is
// known not to be enrolled, there is a line only if an organisation lists it.
std::optional<QString>
mdmLine(const ManagementSurvey::Enrolment& enrolment,
        const std::function<std::optional<QString>(const QString&)>& signatureName)
{
    std::optional<QString> orgText;
    if (enrolment.organisation) {
        orgText = *enrolment.organisation + u"'s automated device enrolment account"_s;
    }
    if (!enrolment.enrolled) {
        return std::nullopt;
    }
    if (!*enrolment.enrolled) {
        if (!orgText) {
            return std::nullopt;
        }
        return u"Listed in "_s + *orgText + u", but not enrolled in MDM yet."_s;
    }
    std::optional<QString> service;
    // The names come from the caller. A missing tool id, an empty function or an id without a name
    // all lead to the general wording below.
    if (enrolment.toolId && signatureName) {
        service = signatureName(*enrolment.toolId);
    }
    if (!service) {
        service = enrolment.viaAppleBusiness.value_or(false)
                      ? u"automated device enrolment"_s
                      : u"a service Olvane doesn't recognise yet"_s;
    }
    // With no service name, viaAppleBusiness unset and the organisation Acme, this gives "MDM: a
    // service Olvane doesn't recognise yet through Acme's automated device enrolment account."
    QString line = u"MDM: "_s + *service;
    if (orgText) {
        line += u" through "_s + *orgText;
    }
    return line + u"."_s;
}

std::optional<QString> enrolmentStateLine(const ManagementSurvey::Enrolment& enrolment)
{
    // Unknown enrolment counts as not enrolled here, so the card says nothing instead of guessing.
    if (!enrolment.enrolled.value_or(false)) {
        return std::nullopt;
    }
    // Checked before the approval, so an automatically enrolled computer is never described as
    // unapproved. An unknown approval falls through to the last line and reads as not approved.
    if (enrolment.viaAppleBusiness.value_or(false)) {
        return u"Set up automatically through automated device enrolment."_s;
    }
    if (enrolment.userApproved.value_or(false)) {
        return u"Enrolled on this computer and approved in Settings."_s;
    }
    return u"Enrolled on this computer, but not approved in Settings."_s;
}

QList<ManagementRow> toolRows(const ManagementSurvey& survey)
{
    QList<ManagementRow> rows;
    // This list fixes the order of the rows, whatever order the survey has. A category missing
    // from it would get no row, so a new one must be added here and in categoryLabel.
    for (Category category : {Category::mdm, Category::rmm, Category::remoteAccess,
                              Category::security, Category::backup}) {
        QStringList names;
        for (const ManagementToolMatch& tool : survey.tools) {
            if (tool.category == category) {
                names.append(tool.name);
            }
        }
        if (!names.isEmpty()) {
            rows.append({categoryLabel(category), names.join(u", "_s)});
        }
    }
    return rows;
}

// Only a known "off" is shown as an error; an unknown state stays neutral. When both kinds of
// recovery key are present, the organisation's is the one named.
DeviceBadge fileVaultBadge(const ManagementSurvey::FileVault& fileVault)
{
    if (!fileVault.enabled) {
        return {u"Not known"_s, OVNTone::neutral};
    }
    if (!*fileVault.enabled) {
        return {u"Off"_s, OVNTone::err};
    }
    if (fileVault.institutionalRecoveryKey.value_or(false)) {
        return {u"On, with a recovery key your organisation holds"_s, OVNTone::ok};
    }
    if (fileVault.personalRecoveryKey.value_or(false)) {
        return {u"On, with a personal recovery key"_s, OVNTone::ok};
    }
    return {u"On"_s, OVNTone::ok};
}

// Both answers are neutral, unlike fileVaultBadge, so "Off" reads as a fact and not as a fault.
DeviceBadge knownBadge(const std::optional<bool>& on)
{
    if (!on) {
        return {u"Not known"_s, OVNTone::neutral};
    }
    return {*on ? u"On"_s : u"Off"_s, OVNTone::neutral};
}

// True exactly when detailRows returns at least one row; change the two together, or the card
// could offer details that turn out empty.
bool hasDetails(const ManagementSurvey& survey)
{
    if (survey.enrolment.serverHost || !survey.profiles.isEmpty()) {
        return true;
    }
    for (const ManagementToolMatch& tool : survey.tools) {
        if (tool.serverHost) {
            return true;
        }
    }
    return false;
}

QList<ManagementRow> detailRows(const ManagementSurvey& survey)
{
    QList<ManagementRow> rows;
    const std::optional<QString>& server = survey.enrolment.serverHost;
    if (server) {
        rows.append({u"Device management server"_s, *server});
    }
    for (const ManagementToolMatch& tool : survey.tools) {
        // Leaves out a tool whose server is the one already listed for device management. Two
        // tools sharing some other host still get a row each.
        if (tool.serverHost && tool.serverHost != server) {
            rows.append({tool.name, *tool.serverHost});
        }
    }
    if (!survey.profiles.isEmpty()) {
        QStringList lines;
        for (const ManagementSurvey::Profile& profile : survey.profiles) {
            QString line = profile.identifier;
            if (profile.organisation) {
                line += u" ("_s + *profile.organisation + u")"_s;
            }
            lines.append(line);
        }
        // All profiles share one row, a line for each, with the organisation in brackets where it
        // is known.
        rows.append({u"Configuration profiles"_s, lines.join(u"\n"_s)});
    }
    return rows;
}

// Speaks only of a link that is known, not made and has a reason to show. The reason is set inside
// the sentence and gets its full stop here.
std::optional<QString> levelLinkLine(const std::optional<LevelLink>& link)
{
    if (!link || link->linked || !link->reason || link->reason->isEmpty()) {
        return std::nullopt;
    }
    QString line = u"Level is installed but not linked to Olvane yet: "_s + *link->reason + u"."_s;
    const QString code = link->code.value_or(QString());
    // These two codes are the only ones that add the promise of hourly retries; with another code
    // or none, the reason stands alone.
    if (code == u"not_listed_yet"_s || code == u"not_listed"_s) {
        line += u" Olvane keeps trying every hour."_s;
    }
    return line;
}

QString overviewSentence(bool olvane, std::optional<bool> mdm, bool hasRMM)
{
    QString ending;
    if (mdm) {
        // Each missing part adds its weight: 4 for Olvane, 2 for MDM, 1 for RMM. A computer with
        // only MDM gives 4 + 0 + 1 = 5, " has MDM, but not Olvane or RMM." The table must keep
        // this order.
        const int row = (olvane ? 0 : 4) + (*mdm ? 0 : 2) + (hasRMM ? 0 : 1);
        static const QString endings[] = {
            u" is fully managed: Olvane, MDM and RMM."_s,
            u" has Olvane and MDM, but not RMM."_s,
            u" has Olvane and RMM, but not MDM."_s,
            u" has Olvane, but not MDM or RMM."_s,
            u" has MDM and RMM, but isn't connected to Olvane."_s,
            u" has MDM, but not Olvane or RMM."_s,
            u" has RMM, but not Olvane or MDM."_s,
            u" isn't managed."_s,
        };
        ending = endings[row];
    } else {
        // The same scheme without MDM: only RMM present gives 2 + 0 = 2. These endings finish with
        // a space because a second sentence follows.
        const int row = (olvane ? 0 : 2) + (hasRMM ? 0 : 1);
        static const QString endings[] = {
            u" has Olvane and RMM. "_s,
            u" has Olvane, but not RMM. "_s,
            u" has RMM, but isn't connected to Olvane. "_s,
            u" isn't connected to Olvane and has no RMM. "_s,
        };
        ending = endings[row] + u"Olvane couldn't tell yet whether it has MDM."_s;
    }
    return u"This computer"_s + ending;
}

QString managementTerms()
{
    return u"Olvane: the Olvane app is installed and connected to your company.\n"
           u"MDM (device management): your organisation can set up and secure this computer.\n"
           u"RMM (remote monitoring and management): IT support can check on this computer and "
           u"fix things remotely."_s;
}

// A status is used only while the agent runs. Otherwise `level` and `levelAvailable` keep their
// defaults, so an old status can't bring up a button.
LevelFacts LevelFacts::of(bool running, const std::optional<AgentStatus>& status,
                          bool isAdministrator)
{
    LevelFacts facts;
    facts.isAdministrator = isAdministrator;
    facts.agentRunning = running && status.has_value();
    if (facts.agentRunning) {
        facts.level = status->level;
        facts.levelAvailable = status->reporting.levelAvailable;
    }
    return facts;
}

// Either side is enough: the row's own state covers the time before the agent reports the phase,
// and the phase covers an install this row didn't start.
bool installUnderWay(const LevelRowState& state, const LevelFacts& facts)
{
    return state.kind == Kind::installing ||
           (facts.agentRunning && facts.level.phase == LevelStatus::Phase::installing);
}

bool removalUnderWay(const LevelRowState& state, const LevelFacts& facts)
{
    return state.kind == Kind::uninstalling ||
           (facts.agentRunning && facts.level.phase == LevelStatus::Phase::uninstalling);
}

// Also true when Level is installed but stopped, which is how a reinstall comes to be offered. An
// unknown availability counts as no.
bool offersInstall(const LevelFacts& facts)
{
    return facts.agentRunning && facts.levelAvailable.value_or(false) &&
           facts.level.phase == LevelStatus::Phase::idle &&
           !(facts.level.installed && facts.level.running);
}

bool offersUninstall(const LevelFacts& facts)
{
    if (!facts.isAdministrator || !facts.agentRunning ||
        facts.level.phase != LevelStatus::Phase::idle) {
        return false;
    }
    // A folder left behind still allows an uninstall, which may yet remove it. Once the agent's
    // last result says that the folder couldn't be removed, it isn't offered again and the person
    // is told to delete it by hand.
    return facts.level.installed || (facts.level.appLeftBehind.value_or(false) &&
                                     facts.level.lastResult != kLevelAppLeftBehind);
}

// These six states have something to tell even when nothing can be offered. An idle or failed row
// appears only while work is under way or an install or uninstall is on offer, so it goes when the
// agent stops.
bool levelRowShown(const LevelRowState& state, const LevelFacts& facts)
{
    switch (state.kind) {
    case Kind::uninstallFailed:
    case Kind::startingUp:
    case Kind::running:
    case Kind::notUpYet:
    case Kind::uninstalling:
    case Kind::uninstalled:
        return true;
    case Kind::idle:
    case Kind::installing:
    case Kind::failed:
        break;
    }
    return installUnderWay(state, facts) || removalUnderWay(state, facts) || offersInstall(facts) ||
           offersUninstall(facts);
}

// After the text, the first flag is set for the failed states and for notUpYet, the second for a
// step still under way. Work under way is tested first, so it replaces an older failure sentence
// as soon as the agent starts again.
LevelStatusLine levelStatusLine(const LevelRowState& state, const LevelFacts& facts)
{
    if (installUnderWay(state, facts)) {
        return {u"Installing Level\u2026 this can take a minute."_s, false, true};
    }
    if (removalUnderWay(state, facts)) {
        return {u"Uninstalling Level\u2026"_s, false, true};
    }
    const bool leftBehind = facts.agentRunning && facts.level.appLeftBehind.value_or(false);
    switch (state.kind) {
    case Kind::failed:
    case Kind::uninstallFailed:
        return {state.sentence, true, false};
    case Kind::idle:
        // Tested before `installed`, because a removed Level with a leftover folder would
        // otherwise get the invitation to install.
        if (leftBehind) {
            return {u"Level has stopped, but its folder is still on this computer. Delete "
                    u"/opt/level to finish removing it."_s};
        }
        if (!facts.agentRunning || !facts.level.installed) {
            return {u"Your company uses Level for remote support. Install it so IT can help with "
                    u"this computer."_s};
        }
        if (facts.level.running) {
            return {u"Level is running."_s};
        }
        // Level is installed but stopped here. Asking offersInstall keeps the text from suggesting
        // a reinstall when levelButtons has no button for it.
        return {offersInstall(facts) ? u"Level is installed but isn't running. Reinstall it so IT "
                                       u"can help with this computer."_s
                                     : u"Level is installed but isn't running."_s};
    case Kind::startingUp:
        return {u"Level installed. Starting up\u2026"_s, false, true};
    case Kind::running:
        return {u"Level is running."_s};
    case Kind::notUpYet:
        return {u"Level was installed but isn't running yet."_s, true, false};
    case Kind::uninstalled:
        return {leftBehind ? kLevelAppLeftBehind : u"Level was uninstalled from this computer."_s};
    // Neither gets this far, since the tests at the top already returned for both.
    case Kind::installing:
    case Kind::uninstalling:
        break;
    }
    return {};
}

// Gives no buttons while work is under way, so a second request can't be made on top of the first.
// Uninstall comes first wherever it is offered, and installing comes last.
QList<LevelButton> levelButtons(const LevelRowState& state, const LevelFacts& facts)
{
    QList<LevelButton> buttons;
    if (installUnderWay(state, facts) || removalUnderWay(state, facts)) {
        return buttons;
    }
    const LevelButton uninstall{u"Uninstall Level"_s, false, LevelButtonAction::askUninstall};
    switch (state.kind) {
    case Kind::failed:
        if (offersUninstall(facts)) {
            buttons.append(uninstall);
        }
        // Offered without asking offersInstall, so a failed install can be tried again whatever
        // the agent reports.
        buttons.append({u"Try again"_s, false, LevelButtonAction::install});
        break;
    case Kind::uninstallFailed:
        buttons.append({u"Try again"_s, false, LevelButtonAction::askUninstall});
        break;
    case Kind::idle:
    case Kind::running:
    case Kind::uninstalled:
        if (offersUninstall(facts)) {
            buttons.append(uninstall);
        }
        if (offersInstall(facts)) {
            // An administrator whose Level is installed but stopped, with Level available, gets
            // "Uninstall Level" and then "Reinstall Level". When Level is running, only the
            // uninstall can remain.
            buttons.append({facts.level.installed ? u"Reinstall Level"_s : u"Install Level"_s, true,
                            LevelButtonAction::install});
        }
        break;
    case Kind::notUpYet:
        if (offersUninstall(facts)) {
            buttons.append(uninstall);
        }
        buttons.append({u"Check again"_s, false, LevelButtonAction::checkAgain});
        buttons.append({u"Reinstall Level"_s, true, LevelButtonAction::install});
        break;
    case Kind::installing:
    case Kind::startingUp:
    case Kind::uninstalling:
        break;
    }
    return buttons;
}

// Drops a state that the news has overtaken: Level coming up ends uninstalled, uninstallFailed and
// notUpYet, and Level going down ends running. States with a step under way, and a failed install,
// keep their place and wait for their own outcome.
LevelRowState afterLevelUpChanged(const LevelRowState& state, bool up)
{
    switch (state.kind) {
    case Kind::uninstallFailed:
    case Kind::uninstalled:
        return up ? LevelRowState::of(Kind::idle) : state;
    case Kind::notUpYet:
        return up ? LevelRowState::of(Kind::running) : state;
    case Kind::running:
        return up ? state : LevelRowState::of(Kind::idle);
    default:
        return state;
    }
}

// Covers changes that afterLevelUpChanged can't see, such as Level being installed again without
// running yet.
LevelRowState afterLevelInstalledChanged(const LevelRowState& state, bool installed,
                                         bool appLeftBehind)
{
    if (state.kind == Kind::uninstalled && installed) {
        return LevelRowState::of(Kind::idle);
    }
    // The uninstall that failed has been completed some other way, so its message is out of date.
    // While the folder remains, the message stays.
    if (state.kind == Kind::uninstallFailed && !installed && !appLeftBehind) {
        return LevelRowState::of(Kind::idle);
    }
    return state;
}

} // namespace olvane
