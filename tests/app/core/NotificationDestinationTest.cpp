// Tests of where notification links lead: the resolution table, this computer's asset (never by
// the "Unknown" serial), the web base address and the checks on ids and paths.
#include "app/core/NotificationDestination.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using D = NotificationDestination;

// Checks where a notification link leads and which web addresses may be built or opened for it.
// Results of the resolver are variants, so a helper turns them into short texts that the case
// tables can compare. The later tests take the pieces the resolver relies on one at a time:
// matching this computer's asset by serial, joining a path to the web base, and finding that base
// from settings or the API host. Ids go in with capitals and are expected back in lower case.
const QString kId = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
const QString kIdLower = kId.toLower();
const QString kOther = u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s;
const QUrl kWeb(u"https://app.olvane.com"_s);

// Gives each destination a one-line text: its kind, then its id, then the web fallback, with "-"
// when there is none. An admin enrolment without a path thus ends in " -", so a fallback that
// appears or goes missing changes the text.
QString describe(const D::Value& value)
{
    return std::visit(
        [](const auto& d) -> QString {
            using T = std::decay_t<decltype(d)>;
            auto web = [](const std::optional<QUrl>& url) {
                return url ? url->toString() : u"-"_s;
            };
            if constexpr (std::is_same_v<T, D::LiveChat>) {
                return u"liveChat "_s + d.id;
            } else if constexpr (std::is_same_v<T, D::FleetDevice>) {
                return u"fleetDevice "_s + d.assetId + u" "_s + web(d.orWeb);
            } else if constexpr (std::is_same_v<T, D::FleetEnrolment>) {
                return u"fleetEnrolment "_s + d.registeredDeviceId + u" "_s + web(d.orWeb);
            } else if constexpr (std::is_same_v<T, D::Person>) {
                return u"person "_s + d.employeeId + u" "_s + web(d.orWeb);
            } else if constexpr (std::is_same_v<T, D::Web>) {
                return u"web "_s + d.address.toString();
            } else if constexpr (std::is_same_v<T, D::ThisDevice>) {
                return u"thisDevice"_s;
            } else {
                // Takes whatever alternative is not named above, so a new destination type would
                // also read as "none" until it gets its own branch.
                return u"none"_s;
            }
        },
        value);
}

TEST(NotificationDestinationTest, LinksResolveByKindRoleAndThisComputer)
{
    struct Case
    {
        const char* name;
        // The four values in a row are the kind, the linked id, the path and the live chat id, in
        // that order.
        NotificationLink link;
        bool admin;
        std::optional<QString> asset;
        std::optional<QString> registration;
        QString expected;
    };
    // A live chat id is taken before the kind, the id and the path. An admin gets the fleet or
    // person screen, with the path as web fallback; a user gets the web page, or nothing without a
    // path. An id that is no UUID also falls back to the path. The length limit includes the
    // slash: with 2047 letters the path has 2048 characters and passes, with 2048 letters it has
    // 2049 and leads nowhere.
    const Case cases[] = {
        {"live chat wins",
         {u"device"_s, kId, u"/x"_s, kId},
         true,
         {},
         {},
         u"liveChat "_s + kIdLower},
        {"live chat id that is no UUID", {{}, {}, {}, u"chat-1"_s}, false, {}, {}, u"none"_s},
        {"admin device",
         {u"DEVICE"_s, kId, u"/devices/1"_s, {}},
         true,
         {},
         {},
         u"fleetDevice "_s + kIdLower + u" https://app.olvane.com/devices/1"_s},
        {"this computer's asset", {u"device"_s, kId, {}, {}}, false, kIdLower, {}, u"thisDevice"_s},
        {"this computer's registration",
         {u"enrolment"_s, kId, {}, {}},
         false,
         {},
         kId,
         u"thisDevice"_s},
        {"another registration for a user",
         {u"enrolment"_s, kOther, u"/e"_s, {}},
         false,
         {},
         kId,
         u"web https://app.olvane.com/e"_s},
        {"admin enrolment",
         {u"enrolment"_s, kOther, {}, {}},
         true,
         {},
         kId,
         u"fleetEnrolment "_s + kOther + u" -"_s},
        {"admin person",
         {u"person"_s, kId, {}, {}},
         true,
         {},
         {},
         u"person "_s + kIdLower + u" -"_s},
        {"person for a user without path", {u"person"_s, kId, {}, {}}, false, {}, {}, u"none"_s},
        {"id that is no UUID",
         {u"device"_s, u"../admin"_s, u"/d"_s, {}},
         true,
         {},
         {},
         u"web https://app.olvane.com/d"_s},
        {"other kind",
         {u"billing"_s, kId, u"/billing"_s, {}},
         true,
         {},
         {},
         u"web https://app.olvane.com/billing"_s},
        {"protocol-relative path", {{}, {}, u"//evil.example/x"_s, {}}, true, {}, {}, u"none"_s},
        {"path without slash", {{}, {}, u"@evil.example"_s, {}}, true, {}, {}, u"none"_s},
        {"path too long", {{}, {}, u"/"_s + QString(2048, u'a'), {}}, true, {}, {}, u"none"_s},
        {"longest path",
         {{}, {}, u"/"_s + QString(2047, u'a'), {}},
         true,
         {},
         {},
         u"web https://app.olvane.com/"_s + QString(2047, u'a')},
        {"backslash path", {{}, {}, u"/\\evil.example"_s, {}}, true, {}, {}, u"none"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(D::resolve(c.link, c.admin, c.asset, c.registration, kWeb)), c.expected);
    }
    // The path is valid, but without a web base there is nothing to join it to.
    EXPECT_EQ(describe(D::resolve({{}, {}, u"/x"_s, {}}, true, {}, {}, std::nullopt)), u"none"_s);
}

TEST(NotificationDestinationTest, TheUnknownSerialNeverMakesAnAssetThisComputer)
{
    PlatformAsset unknown;
    unknown.id = u"a-1"_s;
    unknown.serialNumber = u"Unknown"_s;
    PlatformAsset mine;
    mine.id = u"a-2"_s;
    mine.serialNumber = u"C02XYZ"_s;
    // The asset with the "Unknown" serial comes first, so a plain comparison of serials would
    // return "a-1" for a computer that reports the same placeholder.
    const std::vector<PlatformAsset> assets{unknown, mine};
    EXPECT_EQ(thisMacAssetId(assets, u"Unknown"_s), std::nullopt);
    EXPECT_FALSE(isThisMac(unknown, u"Unknown"_s));
    EXPECT_EQ(thisMacAssetId(assets, u"C02XYZ"_s), u"a-2"_s);
    EXPECT_FALSE(isThisMac(mine, u"c02xyz"_s)); // serials compare exactly
    PlatformAsset blank;
    blank.serialNumber = u""_s;
    // Two empty serials are equal as text, yet they must not count as a match.
    EXPECT_FALSE(isThisMac(blank, u""_s));
}

TEST(NotificationDestinationTest, WebAddressesOpenOnlyUnderTheWebBase)
{
    // Host names compare without regard to case, but the scheme must be the same, and a longer
    // host that merely begins with the base's host is refused. Without a base nothing may open.
    EXPECT_TRUE(D::mayOpen(QUrl(u"https://APP.olvane.com/x"_s), kWeb));
    EXPECT_FALSE(D::mayOpen(QUrl(u"http://app.olvane.com/x"_s), kWeb));
    EXPECT_FALSE(D::mayOpen(QUrl(u"https://app.olvane.com.evil.example/x"_s), kWeb));
    EXPECT_FALSE(D::mayOpen(QUrl(u"https://app.olvane.com/x"_s), std::nullopt));
}

TEST(NotificationDestinationTest, AWebAddressIsTheBaseThenThePathOrNothing)
{
    // One emoji is a single character but takes two UTF-16 units in a QString. The path built here
    // has 1025 characters in 2049 units, which lets the cases tell the two ways of counting apart.
    const QString emoji = u"\U0001F600"_s;
    QString emojiPath = u"/"_s;
    for (int i = 0; i < 1024; ++i) {
        emojiPath += emoji;
    }
    const QString base = u"https://app.example.com"_s;
    struct Case
    {
        const char* name;
        QString base;
        QString path;
        std::optional<QString> expected;
    };
    // The limit counts characters, not QString units: slash, 1024 emoji and 1023 letters make 2048
    // characters and pass, although they take 3072 units. One more letter is refused. Control
    // characters and Unicode spaces in the path give no address, and neither does a base that
    // carries a user or lacks a host or scheme.
    const Case cases[] = {
        {"plain", base, u"/alerts"_s, u"https://app.example.com/alerts"_s},
        {"base with trailing slashes", base + u"//"_s, u"/alerts"_s,
         u"https://app.example.com/alerts"_s},
        {"next line", base, u"/a\u0085b"_s, {}},
        {"no-break space", base, u"/a\u00A0b"_s, {}},
        {"line separator", base, u"/a\u2028b"_s, {}},
        {"ideographic space", base, u"/a\u3000b"_s, {}},
        {"delete", base, u"/a\u007Fb"_s, {}},
        {"tab", base, u"/a\tb"_s, {}},
        {"2048 characters, most of them emoji", base, emojiPath + u"b"_s.repeated(1023),
         base + u"/"_s + u"%F0%9F%98%80"_s.repeated(1024) + u"b"_s.repeated(1023)},
        {"2049 characters", base, emojiPath + u"b"_s.repeated(1024), {}},
        {"base with a user", u"https://ann@app.example.com"_s, u"/alerts"_s, {}},
        {"base with a password", u"https://ann:pw@app.example.com"_s, u"/alerts"_s, {}},
        {"base without a host", u"file:///tmp"_s, u"/alerts"_s, {}},
        {"base without a scheme", u"app.example.com"_s, u"/alerts"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> url = D::webURL(QUrl(c.base), c.path);
        // The fully encoded form turns each emoji into its four UTF-8 bytes in percent notation,
        // which is how the expected text is written.
        EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded)) : std::nullopt,
                  c.expected);
    }
    // The resolver makes its web fallback the same way.
    EXPECT_EQ(describe(D::resolve({{}, {}, u"/a\u0085b"_s, {}}, false, {}, {}, kWeb)), u"none"_s);
    // The base ends in a slash and the path begins with one, yet a single slash is left between
    // them.
    EXPECT_EQ(describe(D::resolve({{}, {}, u"/x"_s, {}}, false, {}, {}, QUrl(u"https://a.b/"_s))),
              u"web https://a.b/x"_s);
}

TEST(NotificationDestinationTest, ASettingOfAnotherTypeCountsOnlyItselfAsAbsent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes the entries into a property list and returns its path. Every case reuses the same
    // file name, so Truncate clears the previous case's text. The QFile closes when the lambda
    // returns, which puts the content on disk before the caller reads it.
    const auto config = [&](const QString& entries) {
        const QString path = dir.filePath(u"config.plist"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((uR"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)"_s +
                    entries + u"</dict></plist>"_s)
                       .toUtf8());
        return path;
    };
    struct Case
    {
        const char* name;
        QString entries;
        std::optional<QString> expected;
    };
    // A value of the wrong type is treated as if its own key were missing, and the other keys
    // still count. With the number 42 as web base, the API host "api-qa" is used and gives "qa";
    // with a dictionary as API base, the web setting still holds.
    const Case cases[] = {
        {"both text",
         u"<key>WebBaseURL</key><string>https://portal.example.com/</string>"
         u"<key>APIBaseURL</key><string>https://api.olvane.com</string>"_s,
         u"https://portal.example.com"_s},
        {"web base a number",
         u"<key>WebBaseURL</key><integer>42</integer>"
         u"<key>APIBaseURL</key><string>https://api-qa.olvane.com</string>"_s,
         u"https://qa.olvane.com"_s},
        {"another key a number",
         u"<key>Retries</key><integer>3</integer>"
         u"<key>WebBaseURL</key><string>https://portal.example.com</string>"_s,
         u"https://portal.example.com"_s},
        {"API base a dictionary",
         u"<key>APIBaseURL</key><dict/>"
         u"<key>WebBaseURL</key><string>https://portal.example.com</string>"_s,
         u"https://portal.example.com"_s},
        {"neither", u"<key>WebBaseURL</key><true/>"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> base = webBaseURLFromConfig(config(c.entries));
        EXPECT_EQ(base ? std::optional(base->toString()) : std::nullopt, c.expected);
    }
    // A file that doesn't exist gives no base, the same result as a file without usable settings.
    EXPECT_EQ(webBaseURLFromConfig(dir.filePath(u"missing.plist"_s)), std::nullopt);
}

TEST(NotificationDestinationTest, TheWebBaseComesFromItsSettingOrTheAPIHost)
{
    struct Case
    {
        const char* name;
        std::optional<QString> web;
        std::optional<QString> api;
        std::optional<QString> expected;
    };
    // The setting comes first, after its outer spaces and trailing slashes are removed. One with
    // another scheme is passed over and the API host decides: "api" becomes "app", and
    // "api-staging-2" loses its "api-" to give "staging-2". An API host under another domain gives
    // no base, even though it also starts with "api".
    const Case cases[] = {
        {"setting", u"  https://portal.example.com// "_s, {}, u"https://portal.example.com"_s},
        {"setting in capitals",
         u"HTTPS://portal.example.com"_s,
         {},
         u"https://portal.example.com"_s},
        {"setting of another scheme", u"ftp://portal.example.com"_s, u"https://api.olvane.com"_s,
         u"https://app.olvane.com"_s},
        {"production", {}, u"https://API.olvane.com/"_s, u"https://app.olvane.com"_s},
        {"staging", {}, u"https://api-staging-2.olvane.com"_s, u"https://staging-2.olvane.com"_s},
        {"other host", {}, u"https://api.example.com"_s, {}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> base = webBaseURL(c.web, c.api);
        // Compares as optional text, so a missing base and an empty address remain different
        // results.
        EXPECT_EQ(base ? std::optional(base->toString()) : std::nullopt, c.expected);
    }
}

} // namespace
} // namespace olvane
