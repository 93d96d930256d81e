// The development platform's update feed, read by the real updater: no newer release by
// default, and with the demo offer one newer signed release that installs.
#include "tests/agent/updates/UpdateFixture.h"
#include "tools/devplatform/DevUpdateFeed.h"

#include <QSslCertificate>

namespace olvane::agent::updates::test {
namespace {

// Runs the updater against the development feed server and checks into which bundles that feed's
// address and key may be written. The first test lays out a payload tree, starts the server with
// it, points the fixture's bundle at the server and drives one whole cycle into the private dpkg
// root. The second installs a small package there and tries the key writer on the packaged
// Info.plist, a link to it and a loose copy. Both rest on the temporary directory and private root
// of the base fixture.
class DevFeedTest : public UpdateFixture
{
protected:
    // The list serves twice: it lays out the payload before the feed starts, and after the install
    // it names what must exist below the root. A file added here is thus both shipped and
    // expected.
    const QStringList payloadFiles = {
        kAppFile,
        kInfoFile,
        kAgentFile,
        kUnitFile,
        u"/opt/olvane/Olvane.app/Contents/Resources/catalogue.json"_s,
        u"/usr/share/polkit-1/actions/net.olvane.app.confirm-device-owner.policy"_s};
};

TEST_F(DevFeedTest, TheDemoFeedOffersNothingByDefaultAndOneNewerSignedReleaseOnRequest)
{
    for (const bool offer : {false, true}) {
        SCOPED_TRACE(offer ? "offering" : "by default");
        // Each pass starts with an empty dpkg database and log, so the version and the log line
        // checked below come from this pass alone.
        freshRoot();
        devplatform::DevUpdateFeed feedServer;
        // The build's payload as `cmake --install` lays it out (stand-ins of its files).
        const QString payload = dir.path() + u"/payload"_s;
        for (const QString& file : payloadFiles) {
            writeFile(payload + file, "stand-in\n");
        }
        writeFile(payload + kInfoFile,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                  "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0.0</string>\n"
                  "</dict></plist>\n");
        ASSERT_TRUE(feedServer.start(
            {dir.path() + u"/dev-feed"_s, u"1.0.0"_s, offer, payload, {}, {}, {}}));
        // The bundle first names an unusable feed and key, so the settings read below can match
        // only if writeUpdateKeys replaced them.
        writeInfoPlist(u"https://old.invalid/appcast.xml"_s, u"old"_s);
        ASSERT_TRUE(devplatform::writeUpdateKeys(bundle() + u"/Contents/Info.plist"_s,
                                                 feedServer.feedURL(),
                                                 devplatform::DevUpdateFeed::publicKey()));
        const Result<UpdateSettings> settings = readUpdateSettings(bundle());
        ASSERT_TRUE(settings) << settings.error().message.toStdString();
        EXPECT_EQ(settings.value().feedURL, QUrl(feedServer.feedURL()));

        // The setup is filled by hand, not by makeUpdater, because that one trusts the fixture's
        // own loopback server and not this feed's certificates.
        AgentUpdater::Setup setup;
        setup.bundlePath = bundle();
        setup.console = &console;
        setup.clock = &clock;
        setup.framework.downloadFolder = downloadFolder();
        setup.framework.packageRoot = root();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The list replaces the default authorities, so the connection succeeds only if the feed's
        // certificate chains to this root.
        tls.setCaCertificates(QSslCertificate::fromPath(feedServer.certificateRoot()));
        setup.framework.tls = tls;
        setup.framework.clock = &clock;
        AgentUpdater updater(std::move(setup));
        startUpdater(updater);
        runCycle(updater);
        EXPECT_EQ(updater.status().phase, Phase::idle);
        EXPECT_EQ(updater.status().message, std::nullopt);
        // Without an offer there is no version at all, not 1.0.0: the bundle's plist says 1.0.0,
        // but no package was ever put into this root's database.
        EXPECT_EQ(installedVersion(), offer ? std::optional<QString>(u"1.0.0.1"_s) : std::nullopt);
        EXPECT_EQ(logs.messages(u"updates"_s).contains(u"Update found: 1.0.0.1"_s), offer);
        if (offer) {
            // The release holds the whole payload: nothing of the product goes, and the bundle
            // tells its new version and still names the development feed.
            for (const QString& file : payloadFiles) {
                EXPECT_TRUE(QFile::exists(root() + file)) << file.toStdString();
            }
            // The package installs below root(), while bundle() is a separate tree, so the new
            // version has to be read from here.
            const Result<UpdateSettings> installed =
                readUpdateSettings(root() + u"/opt/olvane/Olvane.app"_s);
            ASSERT_TRUE(installed) << installed.error().message.toStdString();
            EXPECT_EQ(installed.value().installedVersion, u"1.0.0.1"_s);
            EXPECT_EQ(installed.value().feedURL, QUrl(feedServer.feedURL()));
        }
    }
}

TEST_F(DevFeedTest, TheFeedKeysGoOnlyIntoABundleThatNoPackageHolds)
{
    // The installed bundle's Info.plist, as the package placed it below a private root.
    const QString plist = u"/opt/olvane/Olvane.app/Contents/Info.plist"_s;
    const QString tree = dir.path() + u"/installed"_s;
    writeFile(tree + u"/DEBIAN/control"_s,
              "Package: olvane\nVersion: 1.0.0\nArchitecture: all\n"
              "Maintainer: Olvane <packages@olvane.test>\nDescription: managed IT\n");
    const QByteArray original = "<plist><dict>\n</dict></plist>\n";
    writeFile(tree + plist, original);
    // The order matters: the first command builds the .deb beside the tree, the second installs
    // it. With --root both the files and the database stay inside the private root.
    for (const QStringList& arguments :
         {QStringList{u"dpkg-deb"_s, u"--root-owner-group"_s, u"--build"_s, tree, tree + u".deb"_s},
          QStringList{u"dpkg"_s, u"--root="_s + root(), u"--force-script-chrootless"_s,
                      u"--log=/dev/null"_s, u"-i"_s, tree + u".deb"_s}}) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(u"/usr/bin/"_s + arguments.front(), arguments.mid(1));
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    }
    // The link lies outside the root and no package lists it, so an owner can be found only by
    // following it to its target.
    const QString link = dir.path() + u"/linked-Info.plist"_s;
    ASSERT_TRUE(QFile::link(root() + plist, link));
    // The copy has the same bytes and the same bundle layout as the installed file, which leaves
    // ownership as the only difference.
    const QString copy = dir.path() + u"/copy/Olvane.app/Contents/Info.plist"_s;
    writeFile(copy, original);

    const struct
    {
        const char* name;
        QString path;
        std::optional<QString> owner;
    } cases[] = {
        {"the installed bundle's", root() + plist, u"olvane"_s},
        {"a link to the installed bundle's", link, u"olvane"_s},
        {"a development bundle's", copy, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(devplatform::packageOwning(c.path, root()), c.owner);
        // Without a root named, the root the file lies below is asked as well.
        EXPECT_EQ(devplatform::packageOwning(c.path), c.owner);
        // The installed plist is tried in every turn without a root argument, so the refusal does
        // not depend on the caller naming one.
        EXPECT_FALSE(devplatform::writeUpdateKeys(root() + plist, u"https://127.0.0.1:1/a.xml"_s,
                                                  devplatform::DevUpdateFeed::publicKey()));
        EXPECT_EQ(devplatform::writeUpdateKeys(c.path, u"https://127.0.0.1:1/appcast.xml"_s,
                                               devplatform::DevUpdateFeed::publicKey(), root()),
                  !c.owner);
        // The original text has no SUFeedURL, so finding it proves a write, and its absence shows
        // that a refused call left the file without it.
        QFile written(c.path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll().contains("SUFeedURL"), !c.owner);
    }
}

} // namespace
} // namespace olvane::agent::updates::test
