// DevUpdateFeed: certificates, the demo package and the feed's routes.
#include "tools/devplatform/DevUpdateFeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace olvane::devplatform {

using namespace Qt::StringLiterals;

namespace {

/// The development signing key's seed. Development only: the agent accepts releases signed with
/// it only from a bundle whose Info.plist the development platform wrote.
constexpr unsigned char kDevelopmentSeed[crypto_sign_SEEDBYTES] = {
    'o', 'l', 'v', 'a', 'n', 'e', '-', 'd', 'e', 'v', 'e', 'l', 'o', 'p', 'm', 'e',
    'n', 't', '-', 'u', 'p', 'd', 'a', 't', 'e', 's', '-', 'o', 'n', 'l', 'y', '!'};

// An Ed25519 pair in libsodium's sizes: 32 bytes for the public key, 64 for the secret one.
struct KeyPair
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// The seed is fixed, so each call gives the same pair. That is why the key publicKey() hands out
// for an Info.plist matches the signature that start() makes in another run. If libsodium can't be
// initialised, both keys stay zero.
KeyPair developmentKey()
{
    KeyPair pair{};
    if (::sodium_init() >= 0) {
        ::crypto_sign_seed_keypair(pair.publicKey, pair.secretKey, kDevelopmentSeed);
    }
    return pair;
}

/// Runs `script` in `folder`; `arguments` are its "$1"..., never part of its text.
bool runShell(const QString& folder, const QString& script, const QStringList& arguments = {})
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // Output goes to a log in the work folder and is appended, so the steps of one start can be
    // read in order and no pipe can fill up and block the tool.
    shell.setStandardOutputFile(folder + u"/tools.log"_s, QIODevice::Append);
    // The word after the script becomes "$0"; without it the first argument would be taken for
    // that and "$1" would be the second.
    shell.start(u"/bin/sh"_s, QStringList{u"-c"_s, script, u"sh"_s} + arguments);
    const bool ended = shell.waitForFinished(180000);
    // After three minutes the shell is killed, then waited for, so that it is gone before the
    // QProcess is destroyed.
    if (!ended) {
        shell.kill();
        shell.waitForFinished();
    }
    // The exit code means something only after a normal exit, so a shell ended by a signal counts
    // as failed whatever its code.
    return ended && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

/// The release: the build's payload with its bundle's version raised and the feed keys kept,
/// the package's scripts, and no entry for the system's /opt.
Result<QByteArray> buildDemoRelease(const QString& folder, int port, const QString& offered,
                                    const DevUpdateFeed::Options& options)
{
    const QString tree = folder + u"/demo"_s;
    // An earlier tree must go first. cp would otherwise put the payload inside the existing folder
    // and not in its place, and old files would end up in the package.
    QDir(tree).removeRecursively();
    const auto fail = [](const QString& sentence) {
        return Result<QByteArray>::failure(u"package"_s, sentence);
    };
    if (options.payload.isEmpty() || !QFileInfo(options.payload).isDir()) {
        return fail(u"no payload for the demo package"_s);
    }
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    // The "--" ends cp's options, so a payload path that starts with a dash is still read as a
    // path.
    copy.start(u"/bin/cp"_s, {u"-a"_s, u"--"_s, options.payload, tree});
    if (!copy.waitForFinished(120000) || copy.exitCode() != 0) {
        return fail(u"cannot copy the payload "_s + options.payload + u" into the demo package"_s);
    }
    const QString plist = tree + u"/opt/olvane/Olvane.app/Contents/Info.plist"_s;
    QFile in(plist);
    if (!in.open(QIODevice::ReadOnly)) {
        return fail(u"the payload has no bundle Info.plist"_s);
    }
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    // Only the text between the two captured tags is replaced. A version that begins with a digit
    // can follow \1 directly: with just two groups, Qt doesn't read "\12" as group 12.
    text.replace(QRegularExpression(
                     u"(<key>CFBundleShortVersionString</key>\\s*<string>)[^<]*(</string>)"_s),
                 u"\\1"_s + offered + u"\\2"_s);
    // The order is fixed: the new version must be committed before writeUpdateKeys() reads the
    // same file again, and both must be done before dpkg-deb packs the tree.
    QSaveFile out(plist);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit() ||
        !writeUpdateKeys(plist, u"https://127.0.0.1:%1/appcast.xml"_s.arg(port),
                         DevUpdateFeed::publicKey())) {
        return fail(u"cannot write the demo package's Info.plist"_s);
    }
    QDir().mkpath(tree + u"/DEBIAN"_s);
    QFile control(tree + u"/DEBIAN/control"_s);
    if (!control.open(QIODevice::WriteOnly)) {
        return fail(u"cannot write the demo package"_s);
    }
    control.write(u"Package: olvane\nVersion: %1\nArchitecture: all\n"
                  u"Maintainer: Olvane Development <dev@olvane.invalid>\n"
                  u"Description: demo release of the development platform\n"_s.arg(offered)
                      .toUtf8());
    // Closing flushes the file, so dpkg-deb reads it whole.
    control.close();
    // Each maintainer script is optional; without a script folder the package is built with none.
    for (const QString& script : {u"preinst"_s, u"postinst"_s, u"prerm"_s, u"postrm"_s}) {
        const QString from = options.packageScripts + u'/' + script;
        if (options.packageScripts.isEmpty() || !QFile::exists(from)) {
            continue;
        }
        const QString to = tree + u"/DEBIAN/"_s + script;
        // dpkg-deb refuses maintainer scripts that aren't executable, so the mode is set to 0755
        // whatever the source file had.
        if (!QFile::copy(from, to) ||
            !QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther)) {
            return fail(u"cannot copy "_s + from + u" into the demo package"_s);
        }
    }
    // The system's /opt is base-files' folder: a package that lists it removes it when purged.
    const QString systemFolders = options.packageScripts + u"/SystemFolders.cmake"_s;
    // The ownership option records root as the owner of the files without the build running as
    // root. Light compression keeps the start quick. The CMake step runs only when its script
    // exists.
    if (!runShell(folder, uR"(set -e
dpkg-deb --root-owner-group -Zgzip -z1 --build demo demo.deb
if [ -f "$1" ]; then cmake -DCPACK_PACKAGE_FILES="$PWD/demo.deb" -P "$1"; fi
)"_s,
                  {systemFolders})) {
        return fail(u"dpkg-deb could not build the demo package"_s);
    }
    QFile package(folder + u"/demo.deb"_s);
    if (!package.open(QIODevice::ReadOnly)) {
        return fail(u"dpkg-deb could not build the demo package"_s);
    }
    return package.readAll();
}

} // namespace

// Everything one start owns. start() fills it as a local and moves it into m_state at the very
// end, so a non-null m_state means a feed that is being served.
struct DevUpdateFeed::State
{
    QString folder;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    QString offered;
    bool level = false;
};

DevUpdateFeed::DevUpdateFeed() = default;

// The thread has to be joined before it is destroyed; a std::thread that is still joinable would
// end the program.
DevUpdateFeed::~DevUpdateFeed()
{
    stop();
}

// The 32 key bytes in base64, 44 characters, in the form writeUpdateKeys() puts under
// SUPublicEDKey.
QString DevUpdateFeed::publicKey()
{
    const KeyPair pair = developmentKey();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(pair.publicKey), sizeof pair.publicKey)
            .toBase64());
}

// The items go in as they are, so they must already be finished XML. With none, the result is
// still a well-formed feed that offers nothing.
QByteArray DevUpdateFeed::feedText(const QString& items)
{
    return (u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
            u"xmlns:ou=\"urn:olvane:updates\"><channel><title>Olvane</title>"_s +
            items + u"</channel></rss>\n"_s)
        .toUtf8();
}

// The steps depend on each other: certificates before the server that loads them, the port before
// the release and feed that name it, and the routes before the thread that serves them. A failure
// returns before the thread exists and leaves m_state empty, so a failed restart leaves no feed
// running.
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
    // The server loads both files here, and is_valid() tells whether that worked.
    state->server = std::make_unique<httplib::SSLServer>(
        QFile::encodeName(state->folder + u"/srv.crt"_s).constData(),
        QFile::encodeName(state->folder + u"/srv.key"_s).constData());
    if (!state->server->is_valid()) {
        return Error{u"server"_s, u"the feed's https server could not start"_s};
    }
    // Binding now, without serving yet, fixes the port early. The demo release carries it in its
    // Info.plist and the feed in its links.
    state->port = state->server->bind_to_any_port("127.0.0.1");
    if (state->port <= 0) {
        return Error{u"server"_s, u"the feed could not listen on 127.0.0.1"_s};
    }

    QString items;
    QByteArray bytes;
    // A given package wins over offerUpdate. With neither, the offered version stays empty and the
    // feed has no item.
    if (!options.package.isEmpty()) {
        QProcess fields;
        fields.start(u"/usr/bin/dpkg-deb"_s, {u"--field"_s, options.package, u"Version"_s});
        QFile package(options.package);
        if (!fields.waitForFinished(60000) || fields.exitCode() != 0 ||
            !package.open(QIODevice::ReadOnly)) {
            return Error{u"package"_s, u"cannot read the package "_s + options.package};
        }
        // dpkg-deb ends its output with a newline, which would otherwise get into the feed's
        // version.
        state->offered = QString::fromUtf8(fields.readAllStandardOutput()).trimmed();
        bytes = package.readAll();
    } else if (options.offerUpdate) {
        // Adding a part makes it newer than the installed one: 2.3.0 is offered 2.3.0.1.
        state->offered = options.installedVersion + u".1"_s;
        Result<QByteArray> built =
            buildDemoRelease(state->folder, state->port, state->offered, options);
        if (!built) {
            return built.error();
        }
        bytes = built.value();
    }
    if (!state->offered.isEmpty()) {
        const KeyPair key = developmentKey();
        // A detached Ed25519 signature has a fixed length of 64 bytes, so the length isn't asked
        // for. It covers the whole package file.
        QByteArray signature(crypto_sign_BYTES, '\0');
        ::crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                               reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<unsigned long long>(bytes.size()), key.secretKey);
        // The length and signature belong to exactly the bytes that the package route serves. If
        // those bytes change, both must be made again. Each arg() fills the lowest marker left, so
        // the version goes into all three places of %1.
        items = u"<item><title>Olvane %1</title><ou:version>%1</ou:version>"
                u"<ou:shortVersionString>%1</ou:shortVersionString>"
                u"<enclosure url=\"https://127.0.0.1:%2/packages/olvane-demo.deb\" length=\"%3\" "
                u"type=\"application/vnd.debian.binary-package\" ou:edSignature=\"%4\"/></item>"_s
                    .arg(state->offered)
                    .arg(state->port)
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(signature.toBase64()));
        // The bytes are captured by value because the handler runs long after this function has
        // returned.
        state->server->Get("/packages/olvane-demo.deb", [bytes](const httplib::Request&,
                                                                httplib::Response& response) {
            response.set_content(bytes.toStdString(), "application/vnd.debian.binary-package");
        });
    }
    // Must come before the thread starts, since it adds routes to the server.
    if (!options.levelProgram.isEmpty()) {
        if (auto served = serveDemoLevel(*state, options.levelProgram); !served) {
            return served;
        }
    }
    // The text is made once, so each request of this start gets the same feed.
    const std::string feed = feedText(items).toStdString();
    state->server->Get("/appcast.xml", [feed](const httplib::Request&, httplib::Response& r) {
        r.set_content(feed, "application/rss+xml");
    });
    // The plain pointer stays valid when the state moves into m_state, because only the owning
    // pointer moves and not the server. stop() joins the thread before the server goes.
    httplib::SSLServer* server = state->server.get();
    // Set to false when the serving loop ends, so that the wait below also finishes if the loop
    // fails at once and is_running() never turns true. It is shared because the thread outlives
    // this function.
    auto listening = std::make_shared<std::atomic<bool>>(true);
    state->thread = std::thread([server, listening] {
        server->listen_after_bind();
        *listening = false;
    });
    // The server's stop() does nothing before its loop runs, and the loop would then serve on and
    // never let stop() join it: a stop right after the start (a terminated program) hung.
    while (!server->is_running() && *listening) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_state = std::move(state);
    return {};
}

// May be called at any time and more than once; start() and the destructor both rely on that.
void DevUpdateFeed::stop()
{
    if (!m_state) {
        return;
    }
    // gpg leaves its agent running in the background for the key folder. It is ended here, while
    // the folder is still known.
    if (m_state->level) {
        runShell(m_state->folder, u"GNUPGHOME=\"$PWD/gnupg\" gpgconf --kill gpg-agent"_s);
    }
    // Stop, join, then free: the thread works on the server until its loop has returned.
    m_state->server->stop();
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
    m_state.reset();
}

// Like the other getters on a running feed, it gives an empty string before a successful start()
// and after stop().
QString DevUpdateFeed::feedURL() const
{
    return m_state ? u"https://127.0.0.1:%1/appcast.xml"_s.arg(m_state->port) : QString();
}

// The root is made anew by each start, so a client must take it from here again after a restart.
QString DevUpdateFeed::certificateRoot() const
{
    return m_state ? m_state->folder + u"/ca.crt"_s : QString();
}

QString DevUpdateFeed::offeredVersion() const
{
    return m_state ? m_state->offered : QString();
}

QString DevUpdateFeed::levelSite() const
{
    return m_state && m_state->level ? u"https://127.0.0.1:%1"_s.arg(m_state->port) : QString();
}

// The exported public half of the signing key. start() makes a new key each time with a life of
// one day, so a keyring kept from an earlier start doesn't match.
QString DevUpdateFeed::levelKeyring() const
{
    return m_state && m_state->level ? m_state->folder + u"/level-vendor.gpg"_s : QString();
}

QString DevUpdateFeed::levelMaintainer()
{
    return u"Olvane Development <level-demo@olvane.invalid>"_s;
}

// Builds and signs a small package, then adds its routes. It works on the state that start() is
// still filling, so m_state must not be used here.
Result<void> DevUpdateFeed::serveDemoLevel(State& state, const QString& program)
{
    const QString tree = state.folder + u"/level"_s;
    // The tree is made afresh, also because QFile::copy() doesn't overwrite and would fail on the
    // program left by an earlier start.
    QDir(tree).removeRecursively();
    QDir().mkpath(tree + u"/DEBIAN"_s);
    QDir().mkpath(tree + u"/opt/level/bin"_s);
    QDir().mkpath(tree + u"/lib/systemd/system"_s);
    const std::pair<QString, QByteArray> files[] = {
        {u"/DEBIAN/control"_s,
         (u"Package: level\nVersion: 0.1.0-1\nArchitecture: all\nMaintainer: "_s +
          levelMaintainer() +
          u"\nDescription: demo of Level for the development platform\n"
          u" It monitors nothing: its daemon only waits.\n"_s)
             .toUtf8()},
        {u"/lib/systemd/system/level.service"_s,
         "[Unit]\nDescription=Demo Level (development only)\n\n"
         "[Service]\nExecStart=/opt/level/bin/level daemon\n"}};
    for (const auto& [path, bytes] : files) {
        QFile file(tree + path);
        // Comparing with the full size also catches a short write.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return Error{u"level"_s, u"cannot write the demo Level package"_s};
        }
    }
    const QString executable = tree + u"/opt/level/bin/level"_s;
    if (!QFile::copy(program, executable) ||
        !QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::ExeOther)) {
        return Error{u"level"_s, u"cannot copy "_s + program + u" into the demo Level package"_s};
    }
    // A key of this start alone, for this demo alone; the script names its files itself.
    if (!runShell(state.folder, uR"(set -e
export GNUPGHOME="$PWD/gnupg"
rm -rf "$GNUPGHOME" && mkdir -m 0700 "$GNUPGHOME"
who='Demo Level Vendor (development only) <level-demo@olvane.invalid>'
gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key "$who" ed25519 sign 1d
gpg --batch --export level-demo@olvane.invalid > level-vendor.gpg
chmod 0644 level-vendor.gpg
dpkg-deb --root-owner-group -Zgzip -z1 --build level level.deb
gpg --batch --yes --local-user level-demo@olvane.invalid --detach-sign -o level.deb.sig level.deb
)"_s)) {
        return Error{u"level"_s, u"gpg or dpkg-deb could not make the demo Level package"_s};
    }
    // From here stop() knows that there is a gpg agent to end, and the Level getters give their
    // values once the state is in place.
    state.level = true;
    QFile package(state.folder + u"/level.deb"_s);
    QFile signature(state.folder + u"/level.deb.sig"_s);
    if (!package.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly)) {
        return Error{u"level"_s, u"cannot read the demo Level package"_s};
    }
    // Level's download paths name the computer's architecture; the demo is for all of them.
    const std::string packageBytes = package.readAll().toStdString();
    const std::string signatureBytes = signature.readAll().toStdString();
    // The whole path has to match, so this route doesn't take requests for the ".deb.sig" file.
    // "level-linux-amd64.deb" and "level-linux-arm64.deb" get the same bytes.
    state.server->Get(R"(/stable/level-linux-[a-z0-9]+\.deb)",
                      [packageBytes](const httplib::Request&, httplib::Response& response) {
                          response.set_content(packageBytes,
                                               "application/vnd.debian.binary-package");
                      });
    state.server->Get(R"(/stable/level-linux-[a-z0-9]+\.deb\.sig)",
                      [signatureBytes](const httplib::Request&, httplib::Response& response) {
                          response.set_content(signatureBytes, "application/pgp-signature");
                      });
    return {};
}

// Installs a build below a folder and not into the system. CMake puts DESTDIR before each absolute
// target, so with the prefix "/" a file meant for /opt/olvane lands in <into>/opt/olvane.
Result<void> installPayload(const QString& buildFolder, const QString& into)
{
    // Everything in the folder is deleted first, so that files of an earlier build don't remain.
    // The caller must pass a folder that holds nothing else.
    QDir(into).removeRecursively();
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DESTDIR"_s, into);
    install.setProcessEnvironment(environment);
    install.start(u"cmake"_s, {u"--install"_s, buildFolder, u"--prefix"_s, u"/"_s});
    if (!install.waitForFinished(300000) || install.exitStatus() != QProcess::NormalExit ||
        install.exitCode() != 0) {
        // The end of the merged output is kept, 600 characters, since the error usually stands
        // last.
        return Error{u"payload"_s, u"cmake --install "_s + buildFolder + u" failed: "_s +
                                       QString::fromUtf8(install.readAll()).right(600)};
    }
    return {};
}

namespace {

/// The package of `path` (absolute, below `root` when one is given) in that root's database.
std::optional<QString> ownerIn(const QString& path, const QString& root)
{
    QStringList arguments;
    if (!root.isEmpty()) {
        arguments.append(u"--root="_s + root);
    }
    // A root's database lists paths as seen from inside it. With the root "/box", "/box/opt/a" is
    // asked for as "/opt/a"; the root must come without a slash at its end.
    arguments += {u"--search"_s, u"--"_s, root.isEmpty() ? path : path.mid(root.size())};
    QProcess query;
    query.start(u"/usr/bin/dpkg-query"_s, arguments);
    // "olvane: /opt/olvane/Olvane.app/Contents/Info.plist"; status 1 when no package has it.
    if (query.waitForFinished(30000) && query.exitStatus() == QProcess::NormalExit &&
        query.exitCode() == 0) {
        // The package name is the text before the first colon, "olvane" in the example above.
        return QString::fromUtf8(query.readAllStandardOutput()).section(u':', 0, 0).trimmed();
    }
    // Also the result when dpkg-query is absent or takes longer than 30 seconds, so on a system
    // without dpkg a file counts as owned by no package.
    return std::nullopt;
}

} // namespace

// Asks with the path as given and with its links resolved, since a package may list either one.
// The first owner found is returned.
std::optional<QString> packageOwning(const QString& file, const QString& packageRoot)
{
    const QFileInfo info(file);
    QStringList paths{info.absoluteFilePath()};
    // The resolved path is empty when the file doesn't exist; then only the absolute one is asked.
    if (const QString real = info.canonicalFilePath(); !real.isEmpty() && !paths.contains(real)) {
        paths.append(real);
    }
    for (const QString& path : paths) {
        // With a root given, only that root's database counts, and a path outside it has no owner.
        // The slash in the comparison keeps "/box2/a" from passing as part of "/box".
        if (!packageRoot.isEmpty()) {
            if (path.startsWith(packageRoot + u'/')) {
                if (auto owner = ownerIn(path, packageRoot)) {
                    return owner;
                }
            }
            continue;
        }
        if (auto owner = ownerIn(path, {})) {
            return owner;
        }
        // A system below this one (a container's or a box's root) has a database of its own.
        for (QString folder = QFileInfo(path).path(); folder.size() > 1;
             folder = QFileInfo(folder).path()) {
            // Goes up from the file's folder: for "/srv/box/opt/a" it tries /srv/box/opt, /srv/box
            // and /srv. It stops before "/", whose database was asked above. The file test avoids
            // starting dpkg-query for folders that have no database.
            if (QFileInfo(folder + u"/var/lib/dpkg/status"_s).isFile()) {
                if (auto owner = ownerIn(path, folder)) {
                    return owner;
                }
            }
        }
    }
    return std::nullopt;
}

// Puts the feed's address and public key into a bundle's Info.plist, replacing earlier ones. False
// means that the bundle belongs to a package, can't be read or written, or has no dictionary.
bool writeUpdateKeys(const QString& infoPlist, const QString& feedURL, const QString& publicKey,
                     const QString& packageRoot)
{
    // An installed bundle is the package's: writing into it would point the installed agent at
    // the demo feed and its demo release.
    if (packageOwning(infoPlist, packageRoot)) {
        return false;
    }
    QFile in(infoPlist);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    // Old entries are taken out first, so a second call replaces them and each key stands once.
    // The leading blanks go too, and repeated calls don't pile up empty lines.
    for (const QString& key : {u"SUFeedURL"_s, u"SUPublicEDKey"_s}) {
        text.remove(
            QRegularExpression(u"\\s*<key>"_s + key + u"</key>\\s*<string>[^<]*</string>"_s));
    }
    // The last closing tag is that of the outermost dictionary, because nested ones close before
    // it. The new keys therefore land at the top level.
    const qsizetype end = text.lastIndexOf(u"</dict>"_s);
    if (end < 0) {
        return false;
    }
    // The address is escaped because an "&" in it would break the XML; base64 has no such
    // characters. Both values are filled in by one arg() call, so a "%2" within the address isn't
    // taken for the second marker.
    text.insert(end, u"\t<key>SUFeedURL</key>\n\t<string>%1</string>\n"
                     u"\t<key>SUPublicEDKey</key>\n\t<string>%2</string>\n"_s.arg(
                         feedURL.toHtmlEscaped(), publicKey));
    // The old file stays in place until commit() succeeds, so a failure leaves the bundle as it
    // was.
    QSaveFile out(infoPlist);
    return out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) >= 0 && out.commit();
}

} // namespace olvane::devplatform
