// The feed's items, the version order and the bundle's updater settings.
#include "agent/updates/Appcast.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace olvane::agent::updates {
namespace {

using namespace Qt::StringLiterals;

TEST(AppcastVersionTest, ComparesPieceByPiece)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // The pair with 21 digits is too long for a 64-bit integer and differs in the last digit only,
    // so a comparison that overflowed or rounded would get it wrong.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},     {"1.10", "1.9", 1},
        {"2.0", "10.0", -1},     {"1.2.3", "1.2.3", 0},
        {"1.2.3-1", "1.2.3", 1}, {"1.02", "1.2", 0},
        {"1.0b2", "1.0b10", -1}, {"1.0b2", "1.0", -1},
        {"1.0", "1.0.1", -1},    {"123456789012345678901", "123456789012345678900", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order);
        // Swapping the sides must flip the sign and leave zero at zero, or sorting by this order
        // would depend on which side comes first.
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order);
    }
}

// This order differs from compareVersions: here 1.0 is below 1.0.0. An epoch before the colon
// outweighs all that follows, so 1:1.0.0 is above 2.0.0, and a tilde sorts even before the end of
// the text, so 1.0~rc1 is below 1.0.
TEST(AppcastVersionTest, OrdersDebianVersionsAsDpkgDoes)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // A missing epoch or revision counts as zero: 0:1.0 equals 1.0, and 1.0 equals 1.0-0. Epochs
    // compare as numbers, so 10 is above 9. Letters sort before other signs, which puts 1.0a below
    // 1.0+.
    const Case cases[] = {
        {"1:1.0", "1.0", 1},      {"1:1.0", "2.0", 1},      {"0:1.0", "1.0", 0},
        {"1.0~rc1", "1.0", -1},   {"1.0~~", "1.0~", -1},    {"1.0~rc1-1", "1.0-1", -1},
        {"1.0+b1", "1.0", 1},     {"1.0-1+b1", "1.0-1", 1}, {"1.0-1", "1.0-1+b1", -1},
        {"1.0", "1.0-0", 0},      {"1.0-1", "1.0-1.1", -1}, {"1.0a", "1.0+", -1},
        {"1.0", "1.0.0", -1},     {"1.10", "1.9", 1},       {"1.02", "1.2", 0},
        {"2.0.0", "1:1.0.0", -1}, {"1.2.3.1", "1.2.3", 1},  {"1.0-a", "1.0-1", 1},
        {"10:0.1", "9:99", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const QString a = QString::fromLatin1(c.a);
        const QString b = QString::fromLatin1(c.b);
        EXPECT_EQ(compareDebianVersions(a, b), c.order);
        EXPECT_EQ(compareDebianVersions(b, a), -c.order);
        // The table is dpkg's own order.
        QProcess dpkg;
        // dpkg exits with 0 when the relation named between the two versions holds, so the table's
        // sign is turned into lt, gt or eq first.
        dpkg.start(u"/usr/bin/dpkg"_s, {u"--compare-versions"_s, a,
                                        c.order < 0   ? u"lt"_s
                                        : c.order > 0 ? u"gt"_s
                                                      : u"eq"_s,
                                        b});
        // Also false when dpkg couldn't be started, so the test needs dpkg at that path and fails
        // here without it.
        ASSERT_TRUE(dpkg.waitForFinished(30000));
        EXPECT_EQ(dpkg.exitCode(), 0) << "dpkg orders them otherwise";
    }
}

// One unusable item costs only itself, while a document that isn't a whole feed is an error. Left
// out are the item without a version, the one whose length is "lots" and the one without an
// address.
TEST(AppcastParseTest, ReadsEachReleaseAndLeavesOutItemsItCannotUse)
{
    const QByteArray feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:ou="urn:olvane:updates"><channel><title>Olvane</title>
<item><title>2.1</title><ou:version>2.1.0</ou:version><ou:shortVersionString>2.1</ou:shortVersionString>
  <ou:minimumSystemVersion>12</ou:minimumSystemVersion>
  <enclosure url="https://updates.test/olvane_2.1.0.deb" length="1234" ou:edSignature=" c2ln "/></item>
<item><title>2.2 from the enclosure</title>
  <enclosure url="https://updates.test/2.2.deb" length="10" ou:version="2.2.0" ou:edSignature="eA=="/></item>
<item><title>news</title><ou:version>3.0</ou:version><ou:informationalUpdate/></item>
<item><title>no version</title><enclosure url="https://updates.test/x.deb" length="5"/></item>
<item><title>bad length</title><ou:version>4</ou:version><enclosure url="https://updates.test/y.deb" length="lots"/></item>
<item><title>no address</title><ou:version>5</ou:version><enclosure length="5"/></item>
</channel></rss>)";
    const Result<QList<AppcastItem>> items = parseAppcast(feed);
    ASSERT_TRUE(items) << items.error().message.toStdString();
    AppcastItem first;
    first.version = u"2.1.0"_s;
    first.displayVersion = u"2.1"_s;
    first.minimumSystemVersion = u"12"_s;
    first.url = QUrl(u"https://updates.test/olvane_2.1.0.deb"_s);
    first.length = 1234;
    // The feed has spaces around this signature, and they must be gone.
    first.edSignature = u"c2ln"_s;
    AppcastItem second;
    // This item has no version element of its own, so the version comes from the enclosure's
    // attribute. It has no short version either, so the same text is shown.
    second.version = u"2.2.0"_s;
    second.displayVersion = u"2.2.0"_s;
    second.url = QUrl(u"https://updates.test/2.2.deb"_s);
    second.length = 10;
    second.edSignature = u"eA=="_s;
    AppcastItem news;
    news.version = u"3.0"_s;
    news.displayVersion = u"3.0"_s;
    // This mark is what lets the item stay without an enclosure; its address, length and signature
    // keep their defaults.
    news.informationOnly = true;
    // The items must also come in the feed's order, since parsing doesn't sort them.
    EXPECT_EQ(items.value(), (QList<AppcastItem>{first, second, news}));

    // Another root element, a feed that breaks off and an empty input must each give an error, not
    // an empty list that would read as "no releases".
    for (const QByteArray& bad :
         {QByteArray("<html/>"), QByteArray("<rss><channel><item>"), QByteArray()}) {
        EXPECT_FALSE(parseAppcast(bad)) << bad.toStdString();
    }
}

// A release must be newer than the installed one and its minimum must not exceed the system's
// version; the highest that is left wins.
TEST(AppcastParseTest, PicksTheNewestNewerReleaseThatRunsOnThisSystem)
{
    const auto item = [](const char* version, std::optional<QString> minimum = {}) {
        AppcastItem made;
        made.version = QString::fromLatin1(version);
        made.minimumSystemVersion = std::move(minimum);
        return made;
    };
    // Not in version order, so taking the first or the last that fits would fail.
    const QList<AppcastItem> items = {item("1.5"), item("2.0", u"12"_s), item("1.9"),
                                      item("3.0", u"13"_s), item("0.9")};
    struct Case
    {
        const char* name;
        QString installed;
        std::optional<QString> system;
        std::optional<QString> picked;
    };
    // On system 12 with 1.0 installed, 3.0 drops out because it needs 13, and 2.0 beats 1.9 and
    // 1.5. With the system unknown, 2.0 drops out too and 1.9 is left. System 13.1 satisfies a
    // minimum of 13.
    const Case cases[] = {
        {"the newest that runs here", u"1.0"_s, u"12"_s, u"2.0"_s},
        {"a newer system takes the newest", u"1.0"_s, u"13.1"_s, u"3.0"_s},
        {"an unknown system takes only releases without a minimum", u"1.0"_s, std::nullopt,
         u"1.9"_s},
        {"nothing newer, no downgrade", u"3.0"_s, u"13"_s, std::nullopt},
        {"the installed one is not newer", u"2.0"_s, u"12"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AppcastItem> picked = newestApplicable(items, c.installed, c.system);
        EXPECT_EQ(picked ? std::optional(picked->version) : std::nullopt, c.picked);
    }
}

// Feed, key and version are all required, and each failure has a message of its own that is
// compared word for word.
TEST(AppcastSettingsTest, TheBundleMustNameAnHttpsFeedAndAWholeKey)
{
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    struct Case
    {
        const char* name;
        QString entries;
        std::optional<QString> failure;
    };
    // The value goes into the XML as it is, so it must not contain characters such as & or <.
    const auto entry = [](const char* name, const QString& value) {
        return u"<key>%1</key><string>%2</string>"_s.arg(QString::fromLatin1(name), value);
    };
    const QString version = entry("CFBundleShortVersionString", u"1.4.2"_s);
    const QString feed = entry("SUFeedURL", u"https://updates.test/appcast.xml"_s);
    // Each failing row spoils one entry and keeps the others good, so the message can't come from
    // a different check. A key of 31 bytes and one that isn't base64 share the same message.
    const Case cases[] = {
        {"complete", version + feed + entry("SUPublicEDKey", key), std::nullopt},
        {"no feed", version + entry("SUPublicEDKey", key),
         u"The app bundle names no update feed"_s},
        {"an http feed",
         version + entry("SUFeedURL", u"http://updates.test/appcast.xml"_s) +
             entry("SUPublicEDKey", key),
         u"The update feed's address isn't https: http://updates.test/appcast.xml"_s},
        {"no key", version + feed, u"The app bundle has no update signing key"_s},
        {"a short key",
         version + feed +
             entry("SUPublicEDKey", QString::fromLatin1(QByteArray(31, 'k').toBase64())),
         u"The app bundle's update signing key isn't a 32-byte Ed25519 key"_s},
        {"a key that isn't base64", version + feed + entry("SUPublicEDKey", u"not*base64"_s),
         u"The app bundle's update signing key isn't a 32-byte Ed25519 key"_s},
        {"no version", feed + entry("SUPublicEDKey", key), u"The app bundle has no version"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so no settings file of an earlier row can be read by mistake.
        olvane::test::TempDir dir;
        QDir().mkpath(dir.path() + u"/Contents"_s);
        QFile plist(dir.path() + u"/Contents/Info.plist"_s);
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
        plist.write((u"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"_s + c.entries +
                     u"</dict></plist>"_s)
                        .toUtf8());
        plist.close();
        const Result<UpdateSettings> settings = readUpdateSettings(dir.path());
        if (c.failure) {
            ASSERT_FALSE(settings);
            EXPECT_EQ(settings.error().message, *c.failure);
            continue;
        }
        ASSERT_TRUE(settings) << settings.error().message.toStdString();
        EXPECT_EQ(settings.value().feedURL, QUrl(u"https://updates.test/appcast.xml"_s));
        // The setting holds the 32 decoded bytes, not the base64 text that stands in the file.
        EXPECT_EQ(settings.value().publicKey, QByteArray(32, 'k'));
        EXPECT_EQ(settings.value().installedVersion, u"1.4.2"_s);
        // The file names no interval, so this is the default of one day, 24 times 3600 seconds.
        EXPECT_EQ(settings.value().checkIntervalSeconds, 86400);
    }
}

} // namespace
} // namespace olvane::agent::updates
