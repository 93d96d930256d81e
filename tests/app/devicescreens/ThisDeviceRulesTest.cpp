// What the this-device overview, its stat cards and the other-device page show for each state.
#include "app/devicescreens/ThisDeviceRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// 1024 × 1024 × 1024 bytes. The storage rows below expect 500 * kGB to read "500 GB", so the card
// divides by this binary unit and not by 1,000,000,000.
constexpr double kGB = 1073741824.0;
// NaN compares unequal to everything, itself included, so a plain range check lets it through. The
// card tests feed it in, along with the infinities, to see that such readings end as a dash or are
// left out.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Ignores its date and gives fixed words. The tests can then pass the current time as a date and
// still compare whole sentences.
QString relative(const QDateTime&)
{
    return u"5 min ago"_s;
}

// Three rules are checked against the same row of inputs: the badge follows the status alone, the
// button follows status, credential and running work, and waiting needs an approval whose
// credential is still absent.
TEST(ThisDeviceRulesTest, HeaderFollowsEnrolmentCredentialAndWork)
{
    using S = EnrollmentStatus;
    struct Case
    {
        // Printed by SCOPED_TRACE when an expectation fails, so the failure names its row and not
        // just the shared line of the loop.
        const char* name;
        S status;
        bool credential;
        bool sending;
        bool syncing;
        DeviceBadge badge;
        HeaderButton button;
        bool waiting;
    };
    // The rows settle which input wins. With sending and syncing both true on an approved device,
    // the button reads "Checking in…". A device that is not approved ignores sending: "not
    // requested" still offers "Check again", and syncing turns that label into "Checking…" while
    // the action stays checkAgain.
    const Case cases[] = {
        {"approved without credential",
         S::approved,
         false,
         false,
         false,
         {u"Enrolled"_s, OVNTone::ok},
         {u"Check again"_s, HeaderAction::checkAgain},
         true},
        {"approved with credential",
         S::approved,
         true,
         false,
         false,
         {u"Enrolled"_s, OVNTone::ok},
         {u"Check in now"_s, HeaderAction::checkIn},
         false},
        {"approved, report on its way",
         S::approved,
         true,
         true,
         true,
         {u"Enrolled"_s, OVNTone::ok},
         {u"Checking in\u2026"_s, HeaderAction::checkIn},
         false},
        {"not requested",
         S::notRequested,
         true,
         true,
         false,
         {u"Not enrolled"_s, OVNTone::neutral},
         {u"Check again"_s, HeaderAction::checkAgain},
         false},
        {"declined while re-syncing",
         S::rejected,
         false,
         false,
         true,
         {u"Enrollment declined"_s, OVNTone::err},
         {u"Checking\u2026"_s, HeaderAction::checkAgain},
         false},
        {"pending",
         S::pending,
         false,
         false,
         false,
         {u"Awaiting approval"_s, OVNTone::warn},
         {u"Check again"_s, HeaderAction::checkAgain},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(enrollmentBadge(c.status), c.badge);
        EXPECT_EQ(headerButton(c.status, c.credential, c.sending, c.syncing), c.button);
        EXPECT_EQ(waitsForCredential(c.status, c.credential), c.waiting);
    }
}

// Covers the small texts that depend on one or two values: the banner, the lock and on/off badges,
// and the choice between two asset tags.
TEST(ThisDeviceRulesTest, BannerAndSecurityBadges)
{
    // Without a request date the sentence ends after "once they do". With one, a dash and the
    // relative time are added before the full stop.
    EXPECT_EQ(pendingBannerText(std::nullopt, relative),
              u"Your admin hasn't approved this computer yet. Reporting starts once they do."_s);
    EXPECT_EQ(pendingBannerText(QDateTime::currentDateTimeUtc(), relative),
              u"Your admin hasn't approved this computer yet. Reporting starts once they do "
              u"\u2014 request sent 5 min ago."_s);

    // The limit of 15 minutes is inclusive: 15 is still ok and 16 already warns.
    EXPECT_EQ(screenLockBadge({true, 15}), (DeviceBadge{u"15 min"_s, OVNTone::ok}));
    EXPECT_EQ(screenLockBadge({true, 16}), (DeviceBadge{u"16 min"_s, OVNTone::warn}));
    // With the lock off, the 5 minutes stored beside it play no part in the badge.
    EXPECT_EQ(screenLockBadge({false, 5}), (DeviceBadge{u"Off"_s, OVNTone::warn}));
    // A desktop whose lock nobody read: GNOME's stored defaults would say locked, or off.
    EXPECT_EQ(screenLockBadge({false, 0, false}), (DeviceBadge{u"Not known"_s, OVNTone::neutral}));
    // The third field says whether the setting was read at all. When it is false it overrides the
    // other two, so even "locks after 5 minutes" must not show as ok.
    EXPECT_EQ(screenLockBadge({true, 5, false}), (DeviceBadge{u"Not known"_s, OVNTone::neutral}));
    // Off is an error here, while a screen lock that is off is just a warning.
    EXPECT_EQ(onOffBadge(false), (DeviceBadge{u"Off"_s, OVNTone::err}));
    EXPECT_EQ(onOffBadge(true), (DeviceBadge{u"On"_s, OVNTone::ok}));

    PlatformAsset asset;
    asset.assetTag = u"PLATFORM-7"_s;
    // The local tag comes first, then the tag of the platform's asset, then "Not set". Presence
    // decides, not content: a set but empty QString is returned as it is and does not fall through
    // to PLATFORM-7.
    EXPECT_EQ(assetTagText(u"LOCAL-1"_s, &asset), u"LOCAL-1"_s);
    EXPECT_EQ(assetTagText(std::nullopt, &asset), u"PLATFORM-7"_s);
    EXPECT_EQ(assetTagText(QString(), &asset), QString()) << "an empty tag counts as set";
    // The asset is passed as a pointer, and null means that no platform asset is known for this
    // computer.
    EXPECT_EQ(assetTagText(std::nullopt, nullptr), u"Not set"_s);
}

// Builds an asset that differs just in id, owner and serial. Kind and status are fixed to an
// active Mac; a test that needs another kind overwrites the field afterwards.
PlatformAsset assetOf(const char* id, std::optional<QString> employee,
                      std::optional<QString> serial)
{
    PlatformAsset a;
    a.id = QString::fromLatin1(id);
    a.employeeId = std::move(employee);
    a.serialNumber = std::move(serial);
    a.assetType = u"mac"_s;
    a.status = u"active"_s;
    return a;
}

TEST(ThisDeviceRulesTest, ThisComputerAndTheOtherDevicesFromTheCompanyLists)
{
    // The list holds the awkward cases: a1 and a2 share one serial, a3 has no serial, a0 belongs
    // to someone else and a5 to nobody.
    const std::vector<PlatformAsset> assets{
        assetOf("a0", u"someone-else"_s, u"OTHER"_s), assetOf("a1", u"me"_s, u"SERIAL"_s),
        assetOf("a2", u"me"_s, u"SERIAL"_s),          assetOf("a3", u"me"_s, std::nullopt),
        assetOf("a4", u"me"_s, u"PHONE"_s),           assetOf("a5", std::nullopt, u"LOOSE"_s)};

    // Asserted and not merely expected, because the next line dereferences the optional.
    ASSERT_TRUE(thisComputerAsset(assets, u"SERIAL"_s));
    EXPECT_EQ(thisComputerAsset(assets, u"SERIAL"_s)->id, u"a1"_s) << "the first carrying it";
    EXPECT_FALSE(thisComputerAsset(assets, u"NONE"_s));

    QStringList ids;
    // Both a1 and a2 drop out, since they carry this computer's serial, though thisComputerAsset
    // picks a1 alone. a3 stays: a device without a serial cannot be shown to be this computer.
    for (const PlatformAsset& a : otherDevicesOf(assets, u"me"_s, u"SERIAL"_s)) {
        ids.append(a.id);
    }
    EXPECT_EQ(ids, (QStringList{u"a3"_s, u"a4"_s}));
    // An unknown person owns nothing. Comparing the two optionals directly would match a5, whose
    // employee is also nullopt, and list it wrongly.
    EXPECT_TRUE(otherDevicesOf(assets, std::nullopt, u"SERIAL"_s).empty());

    // With no other devices there is no trailing text at all, not "0 assigned to you".
    EXPECT_EQ(otherDevicesTrailing(0), std::nullopt);
    EXPECT_EQ(otherDevicesTrailing(1), u"1 assigned to you"_s);

    // The first part of the subtitle is the kind, "PC" for windows, until a model identifier is
    // set. The second part reads "never" while lastSeen is empty.
    PlatformAsset pc = assetOf("p", u"me"_s, std::nullopt);
    pc.assetType = u"windows"_s;
    EXPECT_EQ(otherDeviceSubtitle(pc, relative), u"PC \u00b7 last seen never"_s);
    pc.lastSeen = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(otherDeviceSubtitle(pc, relative), u"PC \u00b7 last seen 5 min ago"_s);
    pc.modelIdentifier = u"Mac15,6"_s;
    EXPECT_EQ(otherDeviceSubtitle(pc, relative), u"Mac15,6 \u00b7 last seen 5 min ago"_s);
}

// The key joins the asset's id, its sourceLevel flag and the second argument, so a change in one
// of the three gives a different key.
TEST(ThisDeviceRulesTest, LevelLinkKeyAndWhenAnAnswerEndsTheRun)
{
    PlatformAsset asset = assetOf("a1", std::nullopt, u"S"_s);
    EXPECT_EQ(levelLinkTaskKey(asset, true), u"a1|false|true"_s);
    // No asset still gives a well-formed key: an empty id and false for the flag.
    EXPECT_EQ(levelLinkTaskKey(std::nullopt, false), u"|false|false"_s);
    asset.sourceLevel = true;
    EXPECT_EQ(levelLinkTaskKey(asset, false), u"a1|true|false"_s);

    struct Case
    {
        const char* name;
        LevelLink link;
        bool final;
    };
    // An answer is final when it says linked, or when it gives a reason with text in it. A code
    // such as not_listed does not count by itself, and neither does a reason that is present but
    // empty.
    const Case cases[] = {
        {"linked", {true, std::nullopt, std::nullopt}, true},
        {"not linked, with a reason", {false, u"not_listed"_s, u"Not listed yet"_s}, true},
        {"not linked, no reason", {false, u"not_listed"_s, std::nullopt}, false},
        {"not linked, empty reason", {false, std::nullopt, QString()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelLinkAnswerIsFinal(c.link), c.final);
    }
}

// Before there are results the card shows a dash, no unit and a zero fraction, and the sentence
// alone tells the states apart. Once there are results it shows passing over total.
TEST(ThisDeviceRulesTest, ComplianceCardBeforeAndAfterResults)
{
    struct Case
    {
        const char* name;
        ComplianceCardInputs in;
        QString figure;
        QString unit;
        QString sentence;
        double fraction;
    };
    ComplianceCardInputs empty;
    ComplianceCardInputs noResult;
    noResult.noResult = 3;
    ComplianceCardInputs browsers;
    browsers.browsersFound = true;
    // Copied from noResult so that two states hold at once: rows without a result and a scan in
    // progress. The scan decides the sentence.
    ComplianceCardInputs scanning = noResult;
    scanning.loading = true;
    ComplianceCardInputs syncing;
    syncing.syncing = true;
    ComplianceCardInputs failing;
    failing.passing = 12;
    failing.failing = 2;
    failing.headlineTitle = u"FileVault"_s;
    // Same counts as failing but without a title, so the sentence falls back to "A check".
    ComplianceCardInputs noHeadline = failing;
    noHeadline.headlineTitle.reset();
    // Warnings count towards the total but not as passing: 5 passing and 1 warning give "5" with
    // "/6" and a fraction of 5/6. The all-clear text comes without a full stop and the card adds
    // it.
    ComplianceCardInputs clear;
    clear.passing = 5;
    clear.warnings = 1;
    clear.allClearText = u"5 checks pass \u00b7 1 advice only"_s;
    const Case cases[] = {
        {"nothing yet", empty, u"\u2014"_s, QString(), u"No scan has run yet."_s, 0},
        {"rows without results", noResult, u"\u2014"_s, QString(), u"No result yet."_s, 0},
        {"a scan found browsers", browsers, u"\u2014"_s, QString(), u"No result yet."_s, 0},
        {"monitor loading", scanning, u"\u2014"_s, QString(), u"Scanning this computer\u2026"_s, 0},
        {"service syncing", syncing, u"\u2014"_s, QString(), u"Scanning this computer\u2026"_s, 0},
        {"two failing", failing, u"12"_s, u"/14"_s, u"FileVault needs attention."_s, 12.0 / 14},
        {"no headline row", noHeadline, u"12"_s, u"/14"_s, u"A check needs attention."_s,
         12.0 / 14},
        {"advice only", clear, u"5"_s, u"/6"_s, u"5 checks pass \u00b7 1 advice only."_s, 5.0 / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatCardText card = complianceCard(c.in);
        EXPECT_EQ(card.figure, c.figure);
        EXPECT_EQ(card.unit, c.unit);
        EXPECT_EQ(card.sentence, c.sentence);
        EXPECT_DOUBLE_EQ(card.fraction, c.fraction);
        // Holds for the whole table because no row sets lastChecked, which is what brings the
        // footnote.
        EXPECT_FALSE(card.footnote);
    }
    // The table holds copies, so changing failing here does not alter the rows already checked.
    failing.lastChecked = u"just now"_s;
    EXPECT_EQ(complianceCard(failing).footnote, u"Last checked just now"_s);
    // The compliance label is there just when the argument is true, and then it comes first.
    EXPECT_EQ(statCardLabels(false), (QStringList{u"UPTIME"_s, u"STORAGE"_s, u"NETWORK"_s}));
    EXPECT_EQ(statCardLabels(true).first(), u"COMPLIANCE"_s);
}

TEST(ThisDeviceRulesTest, UptimeAndStorageCardsWithTheirLimitsAndUnusableReadings)
{
    struct Uptime
    {
        const char* name;
        double days;
        QString figure;
        QString unit;
        bool restart;
    };
    // The figure is cut down to whole days while the limit is tested on the exact value: 4.01
    // shows "4" like 4.0 does, but alarms. 1.9 becomes "1 day" in the singular and 0.5 becomes "0
    // days". 1e300 is finite but fits no whole-number type, so it gets a dash like NaN and
    // infinity.
    const Uptime uptimes[] = {
        {"exactly four days", 4.0, u"4"_s, u"days"_s, false},
        {"just past four", 4.01, u"4"_s, u"days"_s, true},
        {"under two days", 1.9, u"1"_s, u"day"_s, false},
        {"half a day", 0.5, u"0"_s, u"days"_s, false},
        {"not a number", kNaN, u"\u2014"_s, u"days"_s, false},
        {"infinite", kInf, u"\u2014"_s, u"days"_s, false},
        {"beyond any whole number", 1e300, u"\u2014"_s, u"days"_s, false},
    };
    for (const Uptime& c : uptimes) {
        SCOPED_TRACE(c.name);
        const StatCardText card = uptimeCard(c.days);
        EXPECT_EQ(card.figure, c.figure);
        EXPECT_EQ(card.unit, c.unit);
        // Alarm and warning go together: a row that alarms also has a warning text, and the others
        // have neither.
        EXPECT_EQ(card.alarm, c.restart);
        EXPECT_EQ(card.warning.has_value(), c.restart);
    }
    // The bar is full at the limit of four days, so 2 days fill half of it.
    EXPECT_DOUBLE_EQ(uptimeCard(2).fraction, 0.5);
    // 4 − 1.9 leaves 2.1 days, given as 2. Counting from the displayed "1" would have promised 3.
    EXPECT_EQ(uptimeCard(1.9).sentence,
              u"Since the last restart. Restart within 2 days to stay up to date."_s);

    struct Storage
    {
        const char* name;
        double total;
        double used;
        QString figure;
        bool low;
        QString sentence;
    };
    // Low space depends on more than the free amount: 40 free of 500 is 8 % and low, while 35 free
    // of 200 is 17.5 % and fine. Free space is cut down, 29.9 to "29", and held at 0 when 120 used
    // of 100 would give −20. A size of 0 or a reading that is not finite means "still checking"
    // and must not alarm.
    const Storage disks[] = {
        {"500 GB with 40 free", 500 * kGB, 460 * kGB, u"40"_s, true,
         u"of 500 GB. Your computer is running low on space. Free up some room or ask Kestrel "
         u"for help."_s},
        {"200 GB with 35 free", 200 * kGB, 165 * kGB, u"35"_s, false,
         u"of 200 GB. No action needed."_s},
        {"29.9 GB free of a big disk", 4000 * kGB, 3970.1 * kGB, u"29"_s, true,
         u"of 4000 GB. Your computer is running low on space. Free up some room or ask Kestrel "
         u"for help."_s},
        {"more used than there is", 100 * kGB, 120 * kGB, u"0"_s, true,
         u"of 100 GB. Your computer is running low on space. Free up some room or ask Kestrel "
         u"for help."_s},
        {"size not read yet", 0, 0, u"0"_s, false, u"Checking the disk\u2026"_s},
        {"size not a number", kNaN, 10 * kGB, u"\u2014"_s, false, u"Checking the disk\u2026"_s},
        {"used infinite", 100 * kGB, -kInf, u"\u2014"_s, false, u"Checking the disk\u2026"_s},
    };
    for (const Storage& c : disks) {
        SCOPED_TRACE(c.name);
        const StatCardText card = storageCard(c.total, c.used);
        EXPECT_EQ(card.figure, c.figure);
        EXPECT_EQ(card.alarm, c.low);
        EXPECT_EQ(card.warning, c.low ? std::optional(u"Low on space"_s) : std::nullopt);
        EXPECT_EQ(card.sentence, c.sentence);
        // The fraction must stay finite for unusable inputs too; dividing 0 by 0 or working with
        // NaN would otherwise pass NaN on to the bar.
        EXPECT_TRUE(std::isfinite(card.fraction));
    }
    EXPECT_DOUBLE_EQ(storageCard(0, 0).fraction, 0);
}

TEST(ThisDeviceRulesTest, NetworkCardSummaries)
{
    struct Case
    {
        const char* name;
        NetworkCardInputs in;
        QString figure;
        QString sentence;
    };
    // The values are, in order: running, error, download, upload, latency and the time of the
    // test. Aggregate initialisation goes by position, so a field added in the middle of the
    // struct would shift these.
    NetworkCardInputs full{false, std::nullopt, 120.7, 30.2, 15.2, u"5 min ago"_s};
    NetworkCardInputs noUpload{false, std::nullopt, 120.7, std::nullopt, 15.2, std::nullopt};
    NetworkCardInputs downOnly{false,        std::nullopt, 120.7,
                               std::nullopt, std::nullopt, std::nullopt};
    // Keeps the old readings and adds an error while a test runs. The running sentence wins over
    // the error, and the earlier figure of 120 stays visible.
    NetworkCardInputs running = full;
    running.running = true;
    running.error = u"The test failed."_s;
    NetworkCardInputs failed = full;
    failed.error = u"The test failed."_s;
    NetworkCardInputs none;
    NetworkCardInputs unusable{false, std::nullopt, kNaN, kInf, kNaN, std::nullopt};
    // Just the download is usable here. The NaN upload and infinite latency must drop out of the
    // sentence without taking the card back to "No speed test yet".
    NetworkCardInputs oddParts{false, std::nullopt, 80, kNaN, -kInf, std::nullopt};
    // Readings are cut and not rounded: 120.7 shows as 120 and not 121, 30.2 as 30 and 15.2 as 15.
    // Parts that are absent take their separator with them.
    const Case cases[] = {
        {"every part", full, u"120"_s,
         u"Down 120 \u00b7 30 up \u00b7 15 ms \u2014 tested 5 min ago"_s},
        {"no upload", noUpload, u"120"_s, u"Down 120 \u00b7 15 ms"_s},
        {"download only", downOnly, u"120"_s, u"Down 120"_s},
        {"while running", running, u"120"_s, u"Measuring download and upload\u2026"_s},
        {"failed", failed, u"120"_s, u"The test failed."_s},
        {"never run", none, u"\u2014"_s,
         u"No speed test yet \u2014 run one to see your connection."_s},
        {"readings not numbers", unusable, u"\u2014"_s,
         u"No speed test yet \u2014 run one to see your connection."_s},
        {"only the download usable", oddParts, u"80"_s, u"Down 80"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatCardText card = networkCard(c.in);
        EXPECT_EQ(card.figure, c.figure);
        EXPECT_EQ(card.unit, u"Mbps"_s);
        EXPECT_EQ(card.sentence, c.sentence);
        EXPECT_FALSE(card.track);
    }
    EXPECT_EQ(speedTestButtonLabel(true), u"Testing\u2026"_s);
    EXPECT_EQ(speedTestButtonLabel(false), u"Run speed test"_s);
    // The second argument says whether this computer has a speed test. The call above leaves it
    // out and gets the label for one that does.
    EXPECT_EQ(speedTestButtonLabel(false, false), u"No speed test here"_s);
    // Everything else is at its default, as in the "never run" row, so this shows that
    // availability is looked at before the advice to run a test.
    NetworkCardInputs absent;
    absent.available = false;
    EXPECT_EQ(networkCard(absent).sentence,
              u"This computer has no speed test to measure the connection with."_s);
}

TEST(ThisDeviceRulesTest, OtherDevicePageLineAndNote)
{
    struct Case
    {
        const char* name;
        const char* type;
        std::optional<QString> model;
        bool seen;
        QString line;
        QString reporter;
    };
    // The type picks both words: an iPad reports through the "app", while a PC and an unknown type
    // report through the "agent". An unknown type reads as "device", so its raw name never reaches
    // the page, and a model replaces the kind.
    const Case cases[] = {
        {"iPad without model or report", "ipad", std::nullopt, false,
         u"iPad \u00b7 assigned to you \u00b7 last check-in never"_s, u"app"_s},
        {"PC with a model", "windows", u"ThinkPad X1"_s, true,
         u"ThinkPad X1 \u00b7 assigned to you \u00b7 last check-in 5 min ago"_s, u"agent"_s},
        {"unknown kind", "toaster", std::nullopt, false,
         u"device \u00b7 assigned to you \u00b7 last check-in never"_s, u"agent"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformAsset a;
        a.assetType = QString::fromLatin1(c.type);
        a.modelIdentifier = c.model;
        // Left empty otherwise, which is what makes the line end in "never".
        if (c.seen) {
            a.lastSeen = QDateTime::currentDateTimeUtc();
        }
        EXPECT_EQ(otherDeviceLine(a, relative), c.line);
        EXPECT_EQ(otherDeviceNote(a), u"Reported by the Olvane "_s + c.reporter +
                                          u" on that device. To change anything here, ask "
                                          u"Kestrel."_s);
    }
}

} // namespace
} // namespace olvane
