// The development platform's update feed, read by the real updater: no newer release by
// default, and with the demo offer one newer signed release that installs.
#include "tests/agent/updates/UpdateFixture.h"
#include "tools/devplatform/DevUpdateFeed.h"

#include <QSslCertificate>

namespace olvane::agent::updates::test {
namespace {

class DevFeedTest : public UpdateFixture
{};

TEST_F(DevFeedTest, TheDemoFeedOffersNothingByDefaultAndOneNewerSignedReleaseOnRequest)
{
    for (const bool offer : {false, true}) {
        SCOPED_TRACE(offer ? "offering" : "by default");
        freshRoot();
        devplatform::DevUpdateFeed feedServer;
        ASSERT_TRUE(feedServer.start({dir.path() + u"/dev-feed"_s, u"1.0.0"_s, offer}));
        writeInfoPlist(u"https://old.invalid/appcast.xml"_s, u"old"_s);
        ASSERT_TRUE(devplatform::writeUpdateKeys(bundle() + u"/Contents/Info.plist"_s,
                                                 feedServer.feedURL(),
                                                 devplatform::DevUpdateFeed::publicKey()));
        const Result<UpdateSettings> settings = readUpdateSettings(bundle());
        ASSERT_TRUE(settings) << settings.error().message.toStdString();
        EXPECT_EQ(settings.value().feedURL, QUrl(feedServer.feedURL()));

        AgentUpdater::Setup setup;
        setup.bundlePath = bundle();
        setup.console = &console;
        setup.clock = &clock;
        setup.framework.downloadFolder = downloadFolder();
        setup.framework.packageRoot = root();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(feedServer.certificateRoot()));
        setup.framework.tls = tls;
        setup.framework.clock = &clock;
        AgentUpdater updater(std::move(setup));
        updater.start();
        runCycle(updater);
        EXPECT_EQ(updater.status().phase, Phase::idle);
        EXPECT_EQ(updater.status().message, std::nullopt);
        EXPECT_EQ(installedVersion(), offer ? std::optional<QString>(u"1.0.0.1"_s) : std::nullopt);
        EXPECT_EQ(logs.messages(u"updates"_s).contains(u"Update found: 1.0.0.1"_s), offer);
    }
}

} // namespace
} // namespace olvane::agent::updates::test
