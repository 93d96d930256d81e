// DevUpdateFeed: certificates, the demo package and the feed's routes.
#include "tools/devplatform/DevUpdateFeed.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <httplib.h>
#include <sodium.h>

#include <thread>

namespace olvane::devplatform {

using namespace Qt::StringLiterals;

namespace {

/// The development signing key's seed. Development only: the agent accepts releases signed with
/// it only from a bundle whose Info.plist the development platform wrote.
constexpr unsigned char kDevelopmentSeed[crypto_sign_SEEDBYTES] = {
    'o', 'l', 'v', 'a', 'n', 'e', '-', 'd', 'e', 'v', 'e', 'l', 'o', 'p', 'm', 'e',
    'n', 't', '-', 'u', 'p', 'd', 'a', 't', 'e', 's', '-', 'o', 'n', 'l', 'y', '!'};

struct KeyPair
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

KeyPair developmentKey()
{
    KeyPair pair{};
    if (::sodium_init() >= 0) {
        ::crypto_sign_seed_keypair(pair.publicKey, pair.secretKey, kDevelopmentSeed);
    }
    return pair;
}

bool runShell(const QString& folder, const QString& script)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.setStandardOutputFile(folder + u"/tools.log"_s, QIODevice::Append);
    shell.start(u"/bin/sh"_s, {u"-c"_s, script});
    const bool ended = shell.waitForFinished(60000);
    if (!ended) {
        shell.kill();
        shell.waitForFinished();
    }
    return ended && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

} // namespace

struct DevUpdateFeed::State
{
    QString folder;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    QString offered;
};

DevUpdateFeed::DevUpdateFeed() = default;

DevUpdateFeed::~DevUpdateFeed()
{
    stop();
}

QString DevUpdateFeed::publicKey()
{
    const KeyPair pair = developmentKey();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(pair.publicKey), sizeof pair.publicKey)
            .toBase64());
}

QByteArray DevUpdateFeed::feedText(const QString& items)
{
    return (u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
            u"xmlns:ou=\"urn:olvane:updates\"><channel><title>Olvane</title>"_s +
            items + u"</channel></rss>\n"_s)
        .toUtf8();
}

Result<void> DevUpdateFeed::start(const Options& options)
{
    stop();
    auto state = std::make_unique<State>();
    state->folder = options.workFolder;
    if (!QDir().mkpath(state->folder)) {
        return Error{u"folder"_s, u"cannot make "_s + state->folder};
    }
    // The script names its files itself; nothing from outside goes into it.
    if (!runShell(state->folder, uR"(set -e
k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $k -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Olvane Development Feed Root"
openssl req $k -keyout srv.key -out srv.csr -subj "/CN=localhost"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > srv.ext
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile srv.ext -out srv.crt
)"_s)) {
        return Error{u"certificates"_s, u"openssl could not make the feed's certificates"_s};
    }
    state->server = std::make_unique<httplib::SSLServer>(
        QFile::encodeName(state->folder + u"/srv.crt"_s).constData(),
        QFile::encodeName(state->folder + u"/srv.key"_s).constData());
    if (!state->server->is_valid()) {
        return Error{u"server"_s, u"the feed's https server could not start"_s};
    }
    state->port = state->server->bind_to_any_port("127.0.0.1");
    if (state->port <= 0) {
        return Error{u"server"_s, u"the feed could not listen on 127.0.0.1"_s};
    }

    QString items;
    QByteArray bytes;
    if (!options.package.isEmpty()) {
        QProcess fields;
        fields.start(u"/usr/bin/dpkg-deb"_s, {u"--field"_s, options.package, u"Version"_s});
        QFile package(options.package);
        if (!fields.waitForFinished(60000) || fields.exitCode() != 0 ||
            !package.open(QIODevice::ReadOnly)) {
            return Error{u"package"_s, u"cannot read the package "_s + options.package};
        }
        state->offered = QString::fromUtf8(fields.readAllStandardOutput()).trimmed();
        bytes = package.readAll();
    } else if (options.offerUpdate) {
        state->offered = options.installedVersion + u".1"_s;
        const QString tree = state->folder + u"/demo"_s;
        QDir(tree).removeRecursively();
        QDir().mkpath(tree + u"/DEBIAN"_s);
        QDir().mkpath(tree + u"/opt/olvane/Olvane.app/Contents/Resources"_s);
        QFile control(tree + u"/DEBIAN/control"_s);
        QFile note(tree + u"/opt/olvane/Olvane.app/Contents/Resources/demo-release"_s);
        if (!control.open(QIODevice::WriteOnly) || !note.open(QIODevice::WriteOnly)) {
            return Error{u"package"_s, u"cannot write the demo package"_s};
        }
        control.write(
            u"Package: olvane\nVersion: %1\nArchitecture: all\n"
            u"Maintainer: Olvane Development <dev@olvane.invalid>\n"
            u"Description: demo release of the development platform\n"_s.arg(state->offered)
                .toUtf8());
        control.close();
        note.write("A demo release; it changes nothing.\n");
        note.close();
        QProcess build;
        build.setProcessChannelMode(QProcess::MergedChannels);
        build.start(u"/usr/bin/dpkg-deb"_s,
                    {u"--root-owner-group"_s, u"--build"_s, tree, tree + u".deb"_s});
        QFile package(tree + u".deb"_s);
        if (!build.waitForFinished(60000) || build.exitCode() != 0 ||
            !package.open(QIODevice::ReadOnly)) {
            return Error{u"package"_s, u"dpkg-deb could not build the demo package"_s};
        }
        bytes = package.readAll();
    }
    if (!state->offered.isEmpty()) {
        const KeyPair key = developmentKey();
        QByteArray signature(crypto_sign_BYTES, '\0');
        ::crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                               reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<unsigned long long>(bytes.size()), key.secretKey);
        items = u"<item><title>Olvane %1</title><ou:version>%1</ou:version>"
                u"<ou:shortVersionString>%1</ou:shortVersionString>"
                u"<enclosure url=\"https://127.0.0.1:%2/packages/olvane-demo.deb\" length=\"%3\" "
                u"type=\"application/vnd.debian.binary-package\" ou:edSignature=\"%4\"/></item>"_s
                    .arg(state->offered)
                    .arg(state->port)
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(signature.toBase64()));
        state->server->Get("/packages/olvane-demo.deb", [bytes](const httplib::Request&,
                                                                httplib::Response& response) {
            response.set_content(bytes.toStdString(), "application/vnd.debian.binary-package");
        });
    }
    const std::string feed = feedText(items).toStdString();
    state->server->Get("/appcast.xml", [feed](const httplib::Request&, httplib::Response& r) {
        r.set_content(feed, "application/rss+xml");
    });
    httplib::SSLServer* server = state->server.get();
    state->thread = std::thread([server] { server->listen_after_bind(); });
    m_state = std::move(state);
    return {};
}

void DevUpdateFeed::stop()
{
    if (!m_state) {
        return;
    }
    m_state->server->stop();
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
    m_state.reset();
}

QString DevUpdateFeed::feedURL() const
{
    return m_state ? u"https://127.0.0.1:%1/appcast.xml"_s.arg(m_state->port) : QString();
}

QString DevUpdateFeed::certificateRoot() const
{
    return m_state ? m_state->folder + u"/ca.crt"_s : QString();
}

QString DevUpdateFeed::offeredVersion() const
{
    return m_state ? m_state->offered : QString();
}

bool writeUpdateKeys(const QString& infoPlist, const QString& feedURL, const QString& publicKey)
{
    QFile in(infoPlist);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    for (const QString& key : {u"SUFeedURL"_s, u"SUPublicEDKey"_s}) {
        text.remove(
            QRegularExpression(u"\\s*<key>"_s + key + u"</key>\\s*<string>[^<]*</string>"_s));
    }
    const qsizetype end = text.lastIndexOf(u"</dict>"_s);
    if (end < 0) {
        return false;
    }
    text.insert(end, u"\t<key>SUFeedURL</key>\n\t<string>%1</string>\n"
                     u"\t<key>SUPublicEDKey</key>\n\t<string>%2</string>\n"_s.arg(
                         feedURL.toHtmlEscaped(), publicKey));
    QSaveFile out(infoPlist);
    return out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) >= 0 && out.commit();
}

} // namespace olvane::devplatform
