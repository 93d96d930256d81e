// UpdateFixture: an app bundle whose Info.plist names a feed on a loopback https server and a
// test Ed25519 key, our package built with dpkg-deb and signed with that key, and a private dpkg
// root with a fresh database, so that no package of this computer's own is touched.
#pragma once

#include "agent/updates/AgentUpdater.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>

namespace olvane::agent::updates::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Phase = AgentUpdateStatus::Phase;

/// The files every package of ours holds: the app, the bundle's Info.plist, the agent and its
/// unit.
inline const QString kAppFile = u"/opt/olvane/Olvane.app/Contents/MacOS/Olvane"_s;
// This path is for the packaged plist below the private root; writeInfoPlist writes a different
// file, the one in bundle().
inline const QString kInfoFile = u"/opt/olvane/Olvane.app/Contents/Info.plist"_s;
inline const QString kAgentFile = u"/opt/olvane/Olvane.app/Contents/MacOS/olvane-agent"_s;
inline const QString kUnitFile = u"/lib/systemd/system/net.olvane.agent.service"_s;

// The person is public so that a test can change or clear it; the updater holds a pointer to this
// object, and current() returns whatever is set at the time of the call.
class FixedConsole final : public ConsoleUser
{
public:
    std::optional<ConsolePerson> current() const override { return person; }
    std::optional<ConsolePerson> person = ConsolePerson{1000, QStringLiteral("ada")};
};

// Each object makes a new random pair, so a signature from a second SigningKey does not verify
// against the first one's public key.
struct SigningKey
{
    // Both buffers need their full size before the constructor runs, because libsodium writes
    // through the raw pointers and checks no length.
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

    SigningKey()
    {
        // sodium_init returns 1 when it has run before, which happens from the second test on, so
        // only a negative result is a failure.
        EXPECT_GE(::sodium_init(), 0);
        ::crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                              reinterpret_cast<unsigned char*>(secretKey.data()));
    }

    QString sign(const QByteArray& bytes) const
    {
        // A detached signature has a fixed size of 64 bytes, so the length output is passed as
        // null. In base64 it becomes 88 characters.
        QByteArray signature(crypto_sign_BYTES, '\0');
        ::crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                               reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<unsigned long long>(bytes.size()),
                               reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return QString::fromLatin1(signature.toBase64());
    }
};

/// One release as the feed announces it.
struct FeedItem
{
    // The defaults match those of buildPackage and offer: 2.0.0 is the package version, 2.0 the
    // one shown to people.
    QString version = u"2.0.0"_s;
    QString displayVersion = u"2.0"_s;
    QString url;
    qint64 length = 0;
    // When empty, the enclosure carries no signature attribute at all, which gives a test an
    // unsigned release.
    QString signature;
    std::optional<QString> minimumSystem;
};

// Values go into the XML unescaped, so they must hold no quotes, ampersands or angle brackets.
inline QString itemXml(const FeedItem& item)
{
    QString xml = u"<item><title>Olvane %1</title><ou:version>%2</ou:version>"
                  u"<ou:shortVersionString>%1</ou:shortVersionString>"_s.arg(item.displayVersion,
                                                                             item.version);
    if (item.minimumSystem) {
        xml += u"<ou:minimumSystemVersion>%1</ou:minimumSystemVersion>"_s.arg(*item.minimumSystem);
    }
    xml += u"<enclosure url=\"%1\" length=\"%2\" type=\"application/vnd.debian.binary-package\""_s
               .arg(item.url)
               .arg(item.length);
    if (!item.signature.isEmpty()) {
        xml += u" ou:edSignature=\"%1\""_s.arg(item.signature);
    }
    return xml + u"/></item>"_s;
}

// Items keep the order of the list. An empty list still gives a complete channel, which is the
// feed freshRoot starts with.
inline QByteArray feedXml(const QList<FeedItem>& items)
{
    // The namespace declared here is the one the ou: prefix in itemXml refers to; without it a
    // namespace-aware reader rejects the items.
    QString xml = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                  u"xmlns:ou=\"urn:olvane:updates\"><channel><title>Olvane</title>"_s;
    for (const FeedItem& item : items) {
        xml += itemXml(item);
    }
    return (xml + u"</channel></rss>\n"_s).toUtf8();
}

// The route handlers run on the server's side while the test changes what they answer, so the
// feed, the served packages and the switches are touched only under the lock. The request counter
// is atomic and needs none.
class UpdateFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is installed
        // when the user is not root.
        ASSERT_EQ(::geteuid(), 0u) << "dpkg installs into the private root as root";
        server.routes().Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& r) {
            const std::lock_guard<std::mutex> guard(lock);
            // The feed is looked up at each request, so a test may change it between two cycles. A
            // redirect, when set, wins over the feed's text.
            if (!feedRedirect.empty()) {
                r.set_redirect(feedRedirect, 302);
                return;
            }
            r.set_content(feed.toStdString(), "application/rss+xml");
        });
        server.routes().Get(
            R"(/packages/(.*))", [this](const httplib::Request& request, httplib::Response& r) {
                // Counting comes first, so requests that end in a 404 or a redirect count too.
                ++packageRequests;
                const std::lock_guard<std::mutex> guard(lock);
                // The keys are whole request paths such as /packages/olvane.deb, as serve stores
                // them. An unknown name gets its 404 even when a redirect is set.
                const auto found = served.find(request.path);
                if (found == served.end()) {
                    r.status = 404;
                    return;
                }
                if (!packageRedirect.empty()) {
                    r.set_redirect(packageRedirect, 302);
                    return;
                }
                const std::string body = found->second.toStdString();
                if (cutShort) {
                    // Announces the whole package and ends the connection halfway.
                    r.set_content_provider(body.size(), "application/octet-stream",
                                           [body](size_t offset, size_t, httplib::DataSink& sink) {
                                               // The provider runs after the handler has returned,
                                               // so it holds its own copy of the body. For 1000
                                               // bytes the first call, at offset 0, sends 500; the
                                               // next comes at offset 500 and returns false, which
                                               // ends the connection.
                                               if (offset == 0) {
                                                   sink.write(body.data(), body.size() / 2);
                                               }
                                               return offset == 0;
                                           });
                    return;
                }
                r.set_content(body, "application/octet-stream");
            });
        ASSERT_TRUE(server.start());
        // This comes after the start because it writes the server's address into the bundle's
        // Info.plist.
        freshRoot();
    }

    /// A new private root, bundle and feed, for the next case of a table.
    void freshRoot()
    {
        // Only the root and the bundle are removed. The package trees stay in the temporary
        // directory, which is why their numbers keep rising.
        QDir(root()).removeRecursively();
        QDir(dir.path() + u"/bundle"_s).removeRecursively();
        // dpkg expects its info and updates folders and a status file to exist below the root it
        // is given.
        for (const QString& folder :
             {u"/var/lib/dpkg/info"_s, u"/var/lib/dpkg/updates"_s, u"/var/lib/olvane"_s}) {
            ASSERT_TRUE(QDir().mkpath(root() + folder));
        }
        // An empty status file is a valid database in which no package is installed.
        ASSERT_TRUE(writeFile(root() + u"/var/lib/dpkg/status"_s, {}));
        writeInfoPlist(feedURL().toString(), QString::fromLatin1(key.publicKey.toBase64()));
        {
            const std::lock_guard<std::mutex> guard(lock);
            served.clear();
            feed = feedXml({});
            feedRedirect.clear();
            packageRedirect.clear();
            cutShort = false;
        }
        packageRequests = 0;
        logs.sink().clear();
    }

    // Parent folders are made first: for /a/b/c the section is /a/b. An existing file is replaced,
    // and a failure shows only in the result.
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(path.section(u'/', 0, -2));
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    }

    void writeInfoPlist(const QString& feedAddress, const QString& publicKey,
                        const QString& version = u"1.0.0"_s)
    {
        // The three values are filled in by one arg call, so a percent sign in the feed address is
        // not taken for another marker.
        writeFile(bundle() + u"/Contents/Info.plist"_s,
                  u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  u"<key>CFBundleIdentifier</key><string>com.olvane</string>"
                  u"<key>CFBundleShortVersionString</key><string>%1</string>"
                  u"<key>SUFeedURL</key><string>%2</string>"
                  u"<key>SUPublicEDKey</key><string>%3</string></dict></plist>\n"_s
                      .arg(version, feedAddress, publicKey)
                      .toUtf8());
    }

    // The root is where dpkg installs, and the bundle is what the updater reads its settings from.
    // They are separate trees, so an install leaves the bundle's own Info.plist and version as
    // they were.
    QString root() const { return dir.path() + u"/root"_s; }
    QString bundle() const { return dir.path() + u"/bundle/Olvane.app"_s; }
    // The folder lies below the root, so freshRoot clears old downloads as well.
    QString downloadFolder() const { return root() + u"/var/lib/olvane/updates"_s; }
    QUrl feedURL() const { return server.url(u"/appcast.xml"_s); }
    QString packageURL(const QString& name = u"olvane.deb"_s) const
    {
        return server.url(u"/packages/"_s + name).toString();
    }

    /// Our package with the given name and version: the agent and its unit (stand-ins) and a
    /// release note in the bundle's place, less the files named in `leftOut`.
    QByteArray buildPackage(const QString& name = u"olvane"_s, const QString& version = u"2.0.0"_s,
                            bool failingPreinst = false, const QStringList& leftOut = {},
                            const QByteArray& preinst = {})
    {
        // Each build gets its own tree, package-1, package-2 and so on, so files of an earlier
        // package cannot slip into a later one.
        const QString tree = dir.path() + u"/package-%1"_s.arg(++m_packages);
        writeFile(tree + u"/DEBIAN/control"_s,
                  u"Package: %1\nVersion: %2\nArchitecture: all\n"
                  u"Maintainer: Olvane <packages@olvane.test>\nDescription: managed IT\n"_s
                      .arg(name, version)
                      .toUtf8());
        // The content differs by version, so a test can tell from the file which release was
        // unpacked.
        writeFile(tree + u"/opt/olvane/Olvane.app/Contents/Resources/release"_s, version.toUtf8());
        for (const QString& file : {kAppFile, kInfoFile, kAgentFile, kUnitFile}) {
            if (!leftOut.contains(file)) {
                writeFile(tree + file, "stand-in\n");
            }
        }
        // A failing script wins when both are asked for: the given preinst is then ignored.
        if (failingPreinst || !preinst.isEmpty()) {
            writeFile(tree + u"/DEBIAN/preinst"_s,
                      failingPreinst ? QByteArray("#!/bin/sh\nexit 1\n") : preinst);
            // These bits make 0755. dpkg-deb refuses to build a package whose maintainer script is
            // not executable.
            QFile::setPermissions(tree + u"/DEBIAN/preinst"_s,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                      QFile::ExeGroup);
        }
        // The archive is written beside the tree, not into it, so it does not become part of its
        // own contents.
        const QString deb = tree + u".deb"_s;
        QProcess build;
        build.setProcessChannelMode(QProcess::MergedChannels);
        build.start(u"/usr/bin/dpkg-deb"_s, {u"--root-owner-group"_s, u"--build"_s, tree, deb});
        build.waitForFinished(60000);
        EXPECT_EQ(build.exitCode(), 0) << build.readAll().toStdString();
        QFile file(deb);
        // If the archive cannot be opened the result is empty; a failed build has already been
        // reported by the check above.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Serving a name again replaces its earlier bytes.
    void serve(const QString& name, const QByteArray& bytes)
    {
        const std::lock_guard<std::mutex> guard(lock);
        served[(u"/packages/"_s + name).toStdString()] = bytes;
    }

    void setFeed(const QList<FeedItem>& items)
    {
        const std::lock_guard<std::mutex> guard(lock);
        feed = feedXml(items);
    }

    /// Serves a signed package and a feed that announces it truthfully.
    FeedItem offer(const QByteArray& package, const QString& version = u"2.0.0"_s)
    {
        // The package is in place before the feed names it, so a reader of the new feed never
        // meets a missing file.
        serve(u"olvane.deb"_s, package);
        FeedItem item;
        item.version = version;
        item.url = packageURL();
        // Length and signature come from the very bytes served. To announce something false, a
        // test can alter the returned item and pass it to setFeed.
        item.length = package.size();
        item.signature = key.sign(package);
        setFeed({item});
        return item;
    }

    // The updater gets plain pointers to the fixture's console and clock, so it must be destroyed
    // before the fixture is.
    std::unique_ptr<AgentUpdater> makeUpdater()
    {
        AgentUpdater::Setup setup;
        setup.bundlePath = bundle();
        setup.console = &console;
        setup.clock = &clock;
        setup.framework.downloadFolder = downloadFolder();
        setup.framework.packageRoot = root();
        setup.framework.tls = server.tls();
        setup.framework.clock = &clock;
        // A fixed system version makes the outcome of minimumSystem the same on every computer.
        setup.framework.systemVersion = u"12"_s;
        setup.framework.runner.killGrace = 200ms;
        setup.framework.runner.drainAfterExit = 200ms;
        return std::make_unique<AgentUpdater>(std::move(setup));
    }

    /// Starts the updater and waits for its tidying at start, which runs off this thread.
    static void startUpdater(AgentUpdater& updater)
    {
        // An updater without an inner updater has nothing to tidy, so a null pointer also ends the
        // wait.
        updater.start();
        ASSERT_TRUE(olvane::test::runEventsUntil(
            [&] { return !updater.updater() || updater.updater()->tidied(); }, 60s))
            << "the tidying at start never ended";
    }

    /// Runs real events until the cycle and any install it started have ended.
    static bool settled(const AgentUpdater& updater)
    {
        // readyToInstall counts as settled, so a cycle whose update is held back ends here too,
        // not only one that returns to idle.
        const Phase phase = updater.status().phase;
        return updater.canCheckForUpdates() && phase != Phase::checking &&
               phase != Phase::downloading && phase != Phase::installing;
    }

    void runCycle(AgentUpdater& updater)
    {
        // A check that cannot start fails here at once and is not mistaken for a cycle that has
        // already settled.
        ASSERT_TRUE(updater.canCheckForUpdates());
        updater.updater()->checkForUpdates();
        ASSERT_TRUE(olvane::test::runEventsUntil([&] { return settled(updater); }, 60s))
            << "the cycle never ended";
        // Events still queued when the phase changes get a moment to arrive before the caller
        // checks the results.
        olvane::test::settleEvents(100ms);
    }

    /// The version of our package installed whole in the private root, or none.
    std::optional<QString> installedVersion() const
    {
        QProcess query;
        query.start(u"/usr/bin/dpkg-query"_s,
                    {u"--root="_s + root(), u"-W"_s, u"-f=${Status}|${Version}"_s, u"olvane"_s});
        query.waitForFinished(60000);
        // The output install ok installed|2.0.0 splits into two fields and gives 2.0.0. A package
        // only unpacked reads install ok unpacked and gives none, as does one the database does
        // not know, for which dpkg-query fails.
        const QStringList fields = QString::fromUtf8(query.readAllStandardOutput()).split(u'|');
        if (query.exitCode() != 0 || fields.size() != 2 || fields[0] != u"install ok installed"_s) {
            return std::nullopt;
        }
        return fields[1];
    }

    bool downloadFolderEmpty() const
    {
        // Hidden files count, subfolders do not, and a folder that does not exist is empty as
        // well.
        return QDir(downloadFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty();
    }

    olvane::test::TempDir dir;
    olvane::test::FakeClock clock;
    olvane::test::LoopbackHttps server;
    olvane::test::LogCapture logs;
    FixedConsole console;
    SigningKey key;
    std::mutex lock;
    std::map<std::string, QByteArray> served;
    QByteArray feed;
    std::string feedRedirect;
    std::string packageRedirect;
    // When set, a package request announces the full length but delivers only half; freshRoot
    // turns it off again.
    bool cutShort = false;
    std::atomic<int> packageRequests{0};

private:
    // freshRoot leaves this alone, because the trees it numbers last as long as the temporary
    // directory.
    int m_packages = 0;
};

} // namespace olvane::agent::updates::test
