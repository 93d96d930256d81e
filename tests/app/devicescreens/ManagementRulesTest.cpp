// What the management card, its sentence and the Level row show for each survey and state.
#include "app/devicescreens/ManagementRules.h"

#include "shared/device/DeviceHelpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Category = ManagementSignature::Category;
using Kind = LevelRowState::Kind;

// Checks the functions that turn survey results and Level's state into the sentences, rows, badges
// and buttons of the management card, without creating any widget. Small helpers build the inputs,
// and tables of cases pair them with the exact text expected. For the Level row, one state and one
// set of facts go through three separate functions, for visibility, sentence and buttons, whose
// answers have to fit together. The last test covers the moves between those states when Level
// starts, stops, is installed or removed.
ManagementToolMatch tool(const char* id, const char* name, Category category,
                         std::optional<QString> server = std::nullopt)
{
    ManagementToolMatch t;
    t.id = QString::fromLatin1(id);
    t.name = QString::fromLatin1(name);
    t.category = category;
    t.serverHost = std::move(server);
    return t;
}

TEST(ManagementRulesTest, OverviewSentenceForEveryCombination)
{
    struct Case
    {
        bool olvane;
        // Three values, not two: an empty one means the answer isn't known yet. With two choices
        // each for the others that makes 2 x 3 x 2 = 12 cases, all listed below.
        std::optional<bool> mdm;
        bool rmm;
        QString sentence;
    };
    // Follows the first sentence when MDM isn't known, and that sentence then leaves MDM out. With
    // Olvane alone it says "but not RMM", where a known no would give "but not MDM or RMM".
    const QString unsure = u"Olvane couldn't tell yet whether it has MDM."_s;
    const Case cases[] = {
        {true, true, true, u"This computer is fully managed: Olvane, MDM and RMM."_s},
        {true, true, false, u"This computer has Olvane and MDM, but not RMM."_s},
        {true, false, true, u"This computer has Olvane and RMM, but not MDM."_s},
        {true, false, false, u"This computer has Olvane, but not MDM or RMM."_s},
        {false, true, true, u"This computer has MDM and RMM, but isn't connected to Olvane."_s},
        {false, true, false, u"This computer has MDM, but not Olvane or RMM."_s},
        {false, false, true, u"This computer has RMM, but not Olvane or MDM."_s},
        {false, false, false, u"This computer isn't managed."_s},
        {true, std::nullopt, true, u"This computer has Olvane and RMM. "_s + unsure},
        {true, std::nullopt, false, u"This computer has Olvane, but not RMM. "_s + unsure},
        {false, std::nullopt, true,
         u"This computer has RMM, but isn't connected to Olvane. "_s + unsure},
        {false, std::nullopt, false,
         u"This computer isn't connected to Olvane and has no RMM. "_s + unsure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        EXPECT_EQ(overviewSentence(c.olvane, c.mdm, c.rmm), c.sentence);
    }
}

TEST(ManagementRulesTest, SurveyLinesToolsBadgesAndDetails)
{
    ManagementSurvey survey;
    survey.enrolment.enrolled = true;
    survey.enrolment.serverHost = u"mdm.example.com"_s;
    // Two tools share a category, two have no server, and one has the same server as the
    // enrolment, which the rows below treat differently.
    survey.tools = {tool("jamf", "Jamf Pro", Category::mdm, u"mdm.example.com"_s),
                    tool("ninja", "NinjaOne", Category::rmm, u"ninja.example.com"_s),
                    tool("level", "Level", Category::rmm),
                    tool("backblaze", "Backblaze", Category::backup)};
    survey.profiles = {{u"com.example.wifi"_s, u"Example Ltd"_s}, {u"com.example.vpn"_s, {}}};

    EXPECT_EQ(rmmNames(survey, true), (QStringList{u"NinjaOne"_s, u"Level"_s}))
        << "Level listed by the survey is not added again";
    // Without a survey the flag alone decides whether Level is named.
    EXPECT_EQ(rmmNames(std::nullopt, true), QStringList{u"Level"_s});
    EXPECT_EQ(rmmNames(std::nullopt, false), QStringList());

    // One row for each category present, with its tools joined by commas in the survey's order.
    EXPECT_EQ(toolRows(survey),
              (QList<ManagementRow>{{u"Device management"_s, u"Jamf Pro"_s},
                                    {u"Remote monitoring"_s, u"NinjaOne, Level"_s},
                                    {u"Backup"_s, u"Backblaze"_s}}));
    EXPECT_TRUE(hasDetails(survey));
    // The enrolment's server comes first, and Jamf Pro, on the same host, gets no row of its own.
    // Level and Backblaze have no server and are left out. Profiles share one row, one to a line,
    // with the organisation in brackets only where it is known.
    EXPECT_EQ(detailRows(survey),
              (QList<ManagementRow>{{u"Device management server"_s, u"mdm.example.com"_s},
                                    {u"NinjaOne"_s, u"ninja.example.com"_s},
                                    {u"Configuration profiles"_s,
                                     u"com.example.wifi (Example Ltd)\ncom.example.vpn"_s}}));
    EXPECT_FALSE(hasDetails(ManagementSurvey{}));

    // Stands for the lookup of service names and knows only "jamf"; an id it can't name leads to
    // the "doesn't recognise" wording.
    const auto names = [](const QString& id) -> std::optional<QString> {
        return id == u"jamf"_s ? std::optional(u"Jamf Pro"_s) : std::nullopt;
    };
    struct Line
    {
        const char* name;
        ManagementSurvey::Enrolment enrolment;
        std::optional<QString> line;
    };
    // The enrolments are filled by position, so a change in the order of the struct's members
    // would alter these cases without any name to show it. The last two values are the
    // organisation and the service's id.
    const Line lines[] = {
        {"enrolment not known", {}, std::nullopt},
        {"known service",
         {true, false, true, {}, u"Example Ltd"_s, u"jamf"_s},
         u"MDM: Jamf Pro through Example Ltd's automated device enrolment account."_s},
        {"unknown service",
         {true, false, false, {}, std::nullopt, u"unknown"_s},
         u"MDM: a service Olvane doesn't recognise yet."_s},
        {"unknown service with organisation",
         {true, false, false, {}, u"Acme"_s, u"unknown"_s},
         u"MDM: a service Olvane doesn't recognise yet through Acme's automated device enrolment account."_s},
        {"business without tool",
         {true, true, std::nullopt, {}, std::nullopt, std::nullopt},
         u"MDM: automated device enrolment."_s},
        {"listed, not enrolled",
         {false, {}, {}, {}, u"Acme"_s, {}},
         u"Listed in Acme's automated device enrolment account, but not enrolled in MDM yet."_s},
        {"not enrolled, no organisation", {false, {}, {}, {}, {}, {}}, std::nullopt},
    };
    for (const Line& c : lines) {
        SCOPED_TRACE(c.name);
        // Not being enrolled gives a line only when an organisation is named, as the computer is
        // then listed but not yet enrolled. With no organisation, or with enrolment unknown, there
        // is nothing to say.
        EXPECT_EQ(mdmLine(c.enrolment, names), c.line);
    }
    // Being enrolled isn't enough for silence: the third value, false here, brings the note about
    // approval. A computer that isn't enrolled gets no such note.
    EXPECT_EQ(enrolmentStateLine({true, false, false, {}, {}, {}}),
              u"Enrolled on this computer, but not approved in Settings."_s);
    EXPECT_EQ(enrolmentStateLine({false, {}, {}, {}, {}, {}}), std::nullopt);

    struct Vault
    {
        ManagementSurvey::FileVault fileVault;
        DeviceBadge badge;
    };
    // Off is reported as off even when the key values are true. When on, a key held by the
    // organisation is named ahead of a personal one, and with no key the badge just says "On". An
    // empty value reads "Not known", never "Off".
    const Vault vaults[] = {
        {{}, {u"Not known"_s, OVNTone::neutral}},
        {{false, true, true}, {u"Off"_s, OVNTone::err}},
        {{true, true, true}, {u"On, with a recovery key your organisation holds"_s, OVNTone::ok}},
        {{true, true, false}, {u"On, with a personal recovery key"_s, OVNTone::ok}},
        {{true, false, std::nullopt}, {u"On"_s, OVNTone::ok}},
    };
    for (const Vault& c : vaults) {
        SCOPED_TRACE(c.badge.label.toStdString());
        EXPECT_EQ(fileVaultBadge(c.fileVault), c.badge);
    }
    EXPECT_EQ(knownBadge(std::nullopt), (DeviceBadge{u"Not known"_s, OVNTone::neutral}));
    // Off is neutral here, while the FileVault badge above treats it as an error.
    EXPECT_EQ(knownBadge(false), (DeviceBadge{u"Off"_s, OVNTone::neutral}));
}

TEST(ManagementRulesTest, LevelLinkLineNeedsAReasonThatSaysSomething)
{
    struct Case
    {
        const char* name;
        std::optional<LevelLink> link;
        std::optional<QString> line;
    };
    // A line needs an answer that says not linked and a reason with text in it; a reason that
    // comes with a working link is ignored. Only the code "not_listed_yet" adds the promise to
    // retry, and the similar "not_listed" serves here just to show that a missing or empty reason
    // gives no line.
    const Case cases[] = {
        {"no answer", std::nullopt, std::nullopt},
        {"linked", LevelLink{true, std::nullopt, u"ignored"_s}, std::nullopt},
        {"no reason", LevelLink{false, u"not_listed"_s, std::nullopt}, std::nullopt},
        {"empty reason", LevelLink{false, u"not_listed"_s, QString()}, std::nullopt},
        {"retried code", LevelLink{false, u"not_listed_yet"_s, u"the device isn't listed"_s},
         u"Level is installed but not linked to Olvane yet: the device isn't listed. Olvane "
         u"keeps trying every hour."_s},
        {"other code", LevelLink{false, u"api_down"_s, u"Level's service is down"_s},
         u"Level is installed but not linked to Olvane yet: Level's service is down."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelLinkLine(c.link), c.line);
    }
}

// The first three flags are the agent running, Level installed and Level itself running, in that
// order. The defaults describe an administrator who is offered Level with nothing in progress, so
// a case spells out only what differs. An empty availability means it isn't known.
LevelFacts facts(bool running, bool installed, bool up, std::optional<bool> available = true,
                 bool admin = true, LevelStatus::Phase phase = LevelStatus::Phase::idle)
{
    LevelFacts f;
    f.agentRunning = running;
    f.level.installed = installed;
    f.level.running = up;
    f.level.phase = phase;
    f.levelAvailable = available;
    f.isAdministrator = admin;
    return f;
}

// Turns the buttons into plain strings with a star after each primary one, so that a single
// comparison covers their order, wording and emphasis.
QStringList labels(const QList<LevelButton>& buttons)
{
    QStringList out;
    for (const LevelButton& b : buttons) {
        out.append(b.label + (b.primary ? u"*"_s : QString()));
    }
    return out;
}

TEST(ManagementRulesTest, LevelRowStatesShowTheirLineAndButtons)
{
    struct Case
    {
        const char* name;
        LevelRowState state;
        LevelFacts facts;
        // Kept apart from the line, because the sentence is worked out even for a row that stays
        // hidden, as when there is no agent or the user isn't an administrator.
        bool shown;
        // After the text come two flags: the first is true where the line reports trouble, the
        // second while something is still under way.
        LevelStatusLine line;
        QStringList buttons;
    };
    // The sentence matters only to the failed states, which show it as their line.
    const auto s = [](Kind kind, QString sentence = {}) {
        return LevelRowState::of(kind, sentence);
    };
    // Level is neither installed nor running, but its folder remains, and so the removal is still
    // offered.
    LevelFacts leftBehind = facts(true, false, false);
    leftBehind.level.appLeftBehind = true;
    // Copied after the flag is set, so it differs from leftBehind only in the last result: the
    // agent's sentence about the folder.
    LevelFacts refused = leftBehind;
    refused.level.lastResult = kLevelAppLeftBehind;
    // When idle, Reinstall needs availability to be known and true: with an empty value the
    // stopped row loses both that button and the request to reinstall. "Not up yet" offers it even
    // with availability false. An install reported by the agent reads just like one started from
    // the row, and while work is under way there are no buttons.
    const Case cases[] = {
        {"idle, offered",
         s(Kind::idle),
         facts(true, false, false),
         true,
         {u"Your company uses Level for remote support. Install it so IT can help with this "
          u"computer."_s},
         {u"Install Level*"_s}},
        {"idle, not offered, no agent",
         s(Kind::idle),
         facts(false, false, false),
         false,
         {u"Your company uses Level for remote support. Install it so IT can help with this "
          u"computer."_s},
         {}},
        {"idle, running, admin",
         s(Kind::idle),
         facts(true, true, true),
         true,
         {u"Level is running."_s},
         {u"Uninstall Level"_s}},
        {"idle, running, not admin",
         s(Kind::idle),
         facts(true, true, true, true, false),
         false,
         {u"Level is running."_s},
         {}},
        {"idle, stopped, offered",
         s(Kind::idle),
         facts(true, true, false),
         true,
         {u"Level is installed but isn't running. Reinstall it so IT can help with this "
          u"computer."_s},
         {u"Uninstall Level"_s, u"Reinstall Level*"_s}},
        {"idle, stopped, not available",
         s(Kind::idle),
         facts(true, true, false, std::nullopt),
         true,
         {u"Level is installed but isn't running."_s},
         {u"Uninstall Level"_s}},
        {"agent installing",
         s(Kind::idle),
         facts(true, false, false, true, true, LevelStatus::Phase::installing),
         true,
         {u"Installing Level\u2026 this can take a minute."_s, false, true},
         {}},
        {"installing",
         s(Kind::installing),
         facts(true, false, false),
         true,
         {u"Installing Level\u2026 this can take a minute."_s, false, true},
         {}},
        {"uninstalling",
         s(Kind::uninstalling),
         facts(true, true, true),
         true,
         {u"Uninstalling Level\u2026"_s, false, true},
         {}},
        {"failed",
         s(Kind::failed, u"Level isn't available for this computer."_s),
         facts(true, true, false, false),
         true,
         {u"Level isn't available for this computer."_s, true},
         {u"Uninstall Level"_s, u"Try again"_s}},
        {"uninstall failed",
         s(Kind::uninstallFailed, u"Couldn't uninstall."_s),
         facts(true, true, true),
         true,
         {u"Couldn't uninstall."_s, true},
         {u"Try again"_s}},
        {"starting up",
         s(Kind::startingUp),
         facts(true, true, false),
         true,
         {u"Level installed. Starting up\u2026"_s, false, true},
         {}},
        {"not up yet",
         s(Kind::notUpYet),
         facts(true, true, false, false),
         true,
         {u"Level was installed but isn't running yet."_s, true},
         {u"Uninstall Level"_s, u"Check again"_s, u"Reinstall Level*"_s}},
        {"uninstalled, app left",
         s(Kind::uninstalled),
         refused,
         true,
         {kLevelAppLeftBehind},
         {u"Install Level*"_s}},
        {"idle, app left behind, removal offered",
         s(Kind::idle),
         leftBehind,
         true,
         {u"Level has stopped, but its folder is still on this computer. Delete /opt/level to "
          u"finish removing it."_s},
         {u"Uninstall Level"_s, u"Install Level*"_s}},
        {"uninstalled",
         s(Kind::uninstalled),
         facts(true, false, false, false),
         true,
         {u"Level was uninstalled from this computer."_s},
         {}},
    };
    // All three functions get the same state and facts, as the row would pass them, so a sentence
    // asking for an install without its button shows up here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelRowShown(c.state, c.facts), c.shown);
        EXPECT_EQ(levelStatusLine(c.state, c.facts), c.line);
        EXPECT_EQ(labels(levelButtons(c.state, c.facts)), c.buttons);
    }
}

// The row offers the removal again only on the agent's own sentence, which the app's list of
// Level results holds (and the agent's tests hold to the agent).
TEST(ManagementRulesTest, TheLeftBehindSentenceIsTheOneTheAgentSends)
{
    // The lookup must return the constant word for word, so rewording one without the other fails
    // here.
    EXPECT_EQ(levelResultText(kLevelAppLeftBehind), std::optional<QString>(kLevelAppLeftBehind));
}

TEST(ManagementRulesTest, TheCardMovesTheRowWhenLevelComesAndGoes)
{
    struct Case
    {
        Kind from;
        bool up;
        Kind to;
    };
    // Level coming up clears a failed or finished uninstall, since that news is out of date, and
    // turns "not up yet" into running. A failed install and "starting up" stay as they are, so
    // this change alone doesn't end them. Running falls back to idle when Level stops.
    const Case upChanges[] = {
        {Kind::uninstallFailed, true, Kind::idle},  {Kind::uninstalled, true, Kind::idle},
        {Kind::notUpYet, true, Kind::running},      {Kind::running, false, Kind::idle},
        {Kind::running, true, Kind::running},       {Kind::failed, true, Kind::failed},
        {Kind::startingUp, true, Kind::startingUp},
    };
    for (const Case& c : upChanges) {
        // Only the kind is compared. The states are printed as numbers because the cases have no
        // names.
        EXPECT_EQ(afterLevelUpChanged(LevelRowState::of(c.from), c.up).kind, c.to)
            << static_cast<int>(c.from) << " up " << c.up;
    }
    // Level being installed again makes "was uninstalled" untrue, so the row goes back to idle.
    EXPECT_EQ(afterLevelInstalledChanged(LevelRowState::of(Kind::uninstalled), true, false).kind,
              Kind::idle);
    // Once Level is no longer installed, a failed uninstall has nothing left to report and the row
    // returns to idle.
    EXPECT_EQ(
        afterLevelInstalledChanged(LevelRowState::of(Kind::uninstallFailed, u"x"_s), false, false)
            .kind,
        Kind::idle);
    // The same change with the last argument true keeps the failure on show, even though Level is
    // no longer installed.
    EXPECT_EQ(
        afterLevelInstalledChanged(LevelRowState::of(Kind::uninstallFailed, u"x"_s), false, true)
            .kind,
        Kind::uninstallFailed);
}

} // namespace
} // namespace olvane
