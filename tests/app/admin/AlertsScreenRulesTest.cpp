// Tests of what the inbox screen derives: the headline, the pills' lists, the selection, where a
// link leads from this computer, whether it is settled, and the block under the cards.
#include "app/admin/AlertsScreenRules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Builds an alert with just the fields the rules below read. The link fields stay unset, so tests
// about links fill them in afterwards.
PlatformNotification item(const char* id, bool unread, bool approval)
{
    PlatformNotification alert;
    alert.id = QString::fromUtf8(id);
    alert.category = u"device"_s;
    if (!unread) {
        // Whether readAt is set is what tells a read alert from an unread one. The epoch is only a
        // fixed time, which no test compares.
        alert.readAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    }
    alert.requiresApproval = approval;
    return alert;
}

// Reduces a list to its ids, so one comparison checks both which alerts were kept and their order.
QStringList ids(const std::vector<PlatformNotification>& alerts)
{
    QStringList out;
    for (const auto& alert : alerts) {
        out.append(alert.id);
    }
    return out;
}

TEST(AlertsScreenRulesTest, HeadlineFromTheUnreadCount)
{
    // Zero gets its own sentence, and one takes the singular verb. 120 shows that a large count is
    // written out in full rather than capped.
    EXPECT_EQ(summaryText(0), u"You're all caught up"_s);
    EXPECT_EQ(summaryText(1), u"1 needs your attention"_s);
    EXPECT_EQ(summaryText(2), u"2 need your attention"_s);
    EXPECT_EQ(summaryText(120), u"120 need your attention"_s);
}

TEST(AlertsScreenRulesTest, PillsKeepTheStoresOrder)
{
    // The ids are deliberately out of order: a filter that sorted would put a before c and fail.
    // Only b is both unread and an approval, so it appears under both pills, while c shows that an
    // approval already read stays under Approvals.
    const std::vector<PlatformNotification> all = {item("c", false, true), item("a", true, false),
                                                   item("b", true, true), item("d", false, false)};
    EXPECT_EQ(ids(filteredAlerts(all, AlertFilter::all)),
              (QStringList{u"c"_s, u"a"_s, u"b"_s, u"d"_s}));
    EXPECT_EQ(ids(filteredAlerts(all, AlertFilter::unread)), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(ids(filteredAlerts(all, AlertFilter::approvals)), (QStringList{u"c"_s, u"b"_s}));
    // Walks the filters in their declared order, which is also the order in which the screen's
    // tests index its pills.
    QStringList labels;
    for (const AlertFilter filter : kAlertFilters) {
        labels.append(toString(filter));
    }
    EXPECT_EQ(labels, (QStringList{u"All"_s, u"Unread"_s, u"Approvals"_s}));
}

TEST(AlertsScreenRulesTest, SelectionIsExactFocusIgnoresCase)
{
    // Two alerts whose ids differ only in case, so an exact search and a search that ignores case
    // give different answers.
    const std::vector<PlatformNotification> all = {item("N-1", true, false),
                                                   item("n-1", true, false)};
    // N-1 stands first, so a selection that ignored case would return it instead of n-1.
    EXPECT_EQ(selectedAlert(all, u"n-1"_s)->id, u"n-1"_s);
    EXPECT_FALSE(selectedAlert(all, u"N-2"_s));
    EXPECT_FALSE(selectedAlert(all, std::nullopt));
    // The result is the id as the list spells it, not as it was asked for, so it can be handed to
    // the exact selection.
    EXPECT_EQ(findAlertId(all, u"n-1"_s), u"N-1"_s) << "the first in any case";
    EXPECT_FALSE(findAlertId(all, u"n-2"_s));
}

TEST(AlertsScreenRulesTest, WhereALinkLeadsFromThisComputer)
{
    using D = NotificationDestination;
    // Upper case on purpose: the first case links to the lower-case form, so asset ids must match
    // whatever their case.
    const QString assetId = u"0F1E2D3C-0000-4000-8000-00000000A551"_s;
    const QString otherAsset = u"0f1e2d3c-0000-4000-8000-0000000000b2"_s;
    const QString registration = u"0f1e2d3c-0000-4000-8000-0000000000c3"_s;
    PlatformAsset mine;
    mine.id = assetId;
    mine.serialNumber = u"C02MINE"_s;
    // This asset and emptySerial carry the id the links point to. Only the serial could make them
    // this computer, and an equal "Unknown" or empty serial must not be taken as a match.
    PlatformAsset unknownSerial;
    unknownSerial.id = otherAsset;
    unknownSerial.serialNumber = u"Unknown"_s;
    PlatformAsset emptySerial;
    emptySerial.id = otherAsset;
    emptySerial.serialNumber = u""_s;
    Me admin;
    admin.role = u"company-admin"_s;
    Me user;
    user.role = u"user"_s;

    struct Case
    {
        const char* name;
        std::optional<QString> kind;
        QString id;
        QString serial;
        std::vector<PlatformAsset> assets;
        std::optional<Me> me;
        D::Value expected;
    };
    // The first case needs both the link's id and the serial to lead to the same asset. For an
    // asset that is not this computer, the profile decides: an administrator gets the fleet page,
    // and a plain user or a missing profile gets nothing. The enrolment case reaches this device
    // through the registration id alone, as C02OTHER belongs to no asset in the list.
    const Case cases[] = {
        {"this computer's asset",
         u"device"_s,
         assetId.toLower(),
         u"C02MINE"_s,
         {mine},
         admin,
         D::ThisDevice{}},
        {"another asset, administrator",
         u"Device"_s,
         otherAsset,
         u"C02MINE"_s,
         {mine},
         admin,
         D::FleetDevice{otherAsset, std::nullopt}},
        {"another asset, no profile",
         u"device"_s,
         otherAsset,
         u"C02MINE"_s,
         {mine},
         std::nullopt,
         D::None{}},
        {"unreadable serial matches an unreadable asset",
         u"device"_s,
         otherAsset,
         u"Unknown"_s,
         {unknownSerial},
         admin,
         D::FleetDevice{otherAsset, std::nullopt}},
        {"empty serial matches an empty asset serial",
         u"device"_s,
         otherAsset,
         QString(),
         {emptySerial},
         admin,
         D::FleetDevice{otherAsset, std::nullopt}},
        {"unreadable serial, not an administrator",
         u"device"_s,
         otherAsset,
         u"Unknown"_s,
         {unknownSerial},
         user,
         D::None{}},
        {"no asset matches, this registration still does",
         u"enrolment"_s,
         registration,
         u"C02OTHER"_s,
         {mine},
         user,
         D::ThisDevice{}},
        {"person, administrator",
         u"person"_s,
         otherAsset,
         u"C02MINE"_s,
         {},
         admin,
         D::Person{otherAsset, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformNotification alert = item("n", true, false);
        alert.linkKind = c.kind;
        alert.linkId = c.id;
        AlertsPlace place;
        place.assets = c.assets;
        place.companyLoaded = true;
        place.me = c.me;
        place.serial = c.serial;
        // The links hold the registration in lower case, so this comparison has to ignore case
        // too.
        place.thisMacRequestId = registration.toUpper();
        const D::Value got = destination(alert, place);
        // The index tells which kind of destination came back. For a fleet device the asset id is
        // then compared as well.
        EXPECT_EQ(got.index(), c.expected.index());
        if (const auto* fleet = std::get_if<D::FleetDevice>(&got)) {
            EXPECT_EQ(fleet->assetId, std::get<D::FleetDevice>(c.expected).assetId);
        }
    }
}

TEST(AlertsScreenRulesTest, LinksThatWaitForTheCompanyLists)
{
    // The kinds are written in three different cases, and each must wait until the company lists
    // are loaded.
    for (const char* kind : {"device", "ENROLMENT", "Person"}) {
        PlatformNotification alert = item("n", true, false);
        alert.linkKind = QString::fromUtf8(kind);
        EXPECT_FALSE(settled(alert, false)) << kind;
        EXPECT_TRUE(settled(alert, true)) << kind;
    }
    // A link without a kind and a chat link need no company list. "devices" shows that the whole
    // word has to match, not just its beginning.
    for (const std::optional<QString>& kind :
         {std::optional<QString>(), std::optional(u"chat"_s), std::optional(u"devices"_s)}) {
        PlatformNotification alert = item("n", true, false);
        alert.linkKind = kind;
        EXPECT_TRUE(settled(alert, false));
    }
}

TEST(AlertsScreenRulesTest, TheBlockUnderTheCards)
{
    using K = AlertsStateBlock::Kind;
    const std::optional<QString> error = u"This account can't access that."_s;
    struct Case
    {
        const char* name;
        bool loading, holds;
        std::optional<QString> error;
        bool filteredEmpty;
        K kind;
    };
    // These rows fix the precedence. Loading without a list beats an old error, an error beats
    // cards, and the empty block comes only when neither applies. A reload over an existing list
    // shows no block, so the cards stay undisturbed.
    const Case cases[] = {
        {"first load", true, false, std::nullopt, true, K::loading},
        {"first load, an error from before", true, false, error, true, K::loading},
        {"reloading with a list", true, true, std::nullopt, false, K::nothing},
        {"failed first load", false, false, error, true, K::error},
        {"an error beside cards", false, true, error, false, K::error},
        {"empty inbox", false, false, std::nullopt, true, K::empty},
        {"a pill hides everything", false, true, std::nullopt, true, K::empty},
        {"cards", false, true, std::nullopt, false, K::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlertsStateBlock block = stateBlock(c.loading, c.holds, c.error, c.filteredEmpty);
        EXPECT_EQ(block.kind, c.kind);
    }
    // The error's own words become the block's text unchanged, while an empty inbox gets a fixed
    // sentence.
    EXPECT_EQ(stateBlock(false, false, error, true).text, *error);
    EXPECT_EQ(stateBlock(false, false, std::nullopt, true).text,
              u"We'll flag anything that needs you \u2014 approvals, device events, and messages "
              u"land here."_s);
}

} // namespace
} // namespace olvane
