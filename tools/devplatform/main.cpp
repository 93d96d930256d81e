// olvane-devplatform: the development platform for this computer only. Starts the OpenID issuer
// and the platform API on 127.0.0.1, writes the app's config.plist for them, and runs until it
// is interrupted or terminated.
#include "tools/devplatform/DemoCompany.h"
#include "tools/devplatform/DevPlatform.h"
#include "tools/devplatform/DevUpdateFeed.h"
#include "tools/oidc/OidcIssuer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <pthread.h>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace olvane;

namespace {

// Makes text fit for an XML string element: angle brackets, ampersands and double quotes become
// entities, so an address with an ampersand in it cannot break the plist.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Builds the whole plist in memory and then replaces the file in one step, so the app finds either
// the old config.plist or the complete new one. The web address is the same as the API's, and the
// client id matches the issuer's public client "desktop".
bool writeConfig(const QString& path, const QString& apiBase, const QString& issuer)
{
    const QString plist =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>APIBaseURL</key>\n\t<string>"_s +
        escaped(apiBase) + u"</string>\n\t<key>WebBaseURL</key>\n\t<string>"_s + escaped(apiBase) +
        u"</string>\n\t<key>Auth0Domain</key>\n\t<string>"_s + escaped(issuer) +
        u"</string>\n\t<key>Auth0ClientID</key>\n\t<string>desktop</string>\n</dict>\n</plist>\n"_s;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves an existing file as it was.
    file.write(plist.toUtf8());
    return file.commit();
}

// Messages for people go to stderr, because stdout carries only the "level" and "ready" lines that
// scripts read.
void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // The servers' threads inherit this mask, so only the wait below sees the signals.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGHUP);
    // This has to come before any thread is started, since a thread takes its mask from the one
    // that creates it. A signal that arrives during the start stays pending, and sigwait below
    // takes it at once.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"olvane-devplatform"_s);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"The development platform for this computer only: an OpenID issuer and the platform API "
        "of a demo company on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption configOut(
        u"config-out"_s, u"Write the app's config.plist for this platform to <file>."_s, u"file"_s);
    const QCommandLineOption approvalDelay(
        u"approval-delay"_s,
        u"Seconds before a new registration is approved (default 5; negative: never)."_s,
        u"seconds"_s, u"5"_s);
    const QCommandLineOption apiPort(u"api-port"_s, u"Port of the platform API (default: free)."_s,
                                     u"port"_s, u"0"_s);
    const QCommandLineOption issuerPort(
        u"issuer-port"_s, u"Port of the OpenID issuer (default: free)."_s, u"port"_s, u"0"_s);
    const QCommandLineOption stateFolder(
        u"state"_s,
        u"Keep the sign-in sessions, the issuer's key and the ports in <folder> across starts "
        "(the same ports are taken again when they are free)."_s,
        u"folder"_s);
    const QCommandLineOption oidcFolder(u"oidc-folder"_s,
                                        u"The folder of provider.mjs and its npm packages."_s,
                                        u"folder"_s, QStringLiteral(OLVANE_OIDC_FOLDER));
    const QCommandLineOption offerUpdate(
        u"offer-update"_s,
        u"Offer one newer demo release, signed with the development key, in the update feed."_s);
    const QCommandLineOption offerLevel(
        u"offer-level"_s,
        u"Offer Level to every device: check-ins say it is available, the install key is <key>, "
        "and a demo Level package (signed with a development-only key made for this start) is "
        "served as Level's download site. A line \"level <site> <keyring> <certificate root>\" "
        "before the ready line gives the agent's settings for it."_s,
        u"key"_s);
    const QCommandLineOption offerUpdatePackage(
        u"offer-update-package"_s,
        u"Offer this Debian package of ours, signed with the development key, in the update "
        "feed instead of the demo release."_s,
        u"file"_s);
    const QCommandLineOption updateInfoPlist(
        u"update-info-plist"_s,
        u"Write the update feed's address and the development signing key into this "
        "development bundle's Info.plist (never a shipped one)."_s,
        u"file"_s);
    const QCommandLineOption demoRoot(
        u"demo-root"_s,
        u"The private root (OLVANE_ROOT) of the app and agent of this run: a demo fix that is "
        "verified makes its change there, so that the fixed check passes there too."_s,
        u"folder"_s);
    parser.addOptions({configOut, approvalDelay, apiPort, issuerPort, stateFolder, oidcFolder,
                       offerUpdate, offerUpdatePackage, updateInfoPlist, offerLevel, demoRoot});
    parser.process(app);

    // Checked before anything is created. A wrong option value ends with exit code 2, a failed
    // start further down with 1.
    bool delayOk = false;
    const double delaySeconds = parser.value(approvalDelay).toDouble(&delayOk);
    if (!delayOk) {
        say(u"olvane-devplatform: --approval-delay wants a number of seconds"_s);
        return 2;
    }

    // Holds people.json, the update payload and the feed's files, and is deleted when main
    // returns. It is declared before the issuer, the platform and the feed, so it is destroyed
    // after them and their files outlive them.
    QTemporaryDir work;
    if (!work.isValid()) {
        say(u"olvane-devplatform: no temporary folder"_s);
        return 1;
    }
    // The issuer names people as the platform knows them.
    const devplatform::DemoCompany seed =
        devplatform::DemoCompany::seeded(QDateTime::currentDateTimeUtc());
    // One JSON object from e-mail address to name, the form that OidcIssuer's peopleFile option
    // takes. If two employees had the same address, the later name would replace the earlier one.
    QJsonObject names;
    for (const PlatformEmployee& person : seed.employees) {
        names.insert(person.email, person.name);
    }
    const QString peopleFile = work.filePath(u"people.json"_s);
    QSaveFile people(peopleFile);
    // The steps run from left to right and stop at the first failure. The file must be committed
    // before the issuer starts, because its path is handed to that process.
    if (!people.open(QIODevice::WriteOnly) || people.write(QJsonDocument(names).toJson()) < 0 ||
        !people.commit()) {
        say(u"olvane-devplatform: could not write "_s + peopleFile);
        return 1;
    }

    // The ports of the last start, so that a stored sign-in and config.plist stay valid.
    std::optional<QString> state;
    // 0 means a free port; it is the default and also what toUInt gives for text that is no
    // number.
    quint16 wantedIssuer = quint16(parser.value(issuerPort).toUInt());
    quint16 wantedApi = quint16(parser.value(apiPort).toUInt());
    if (parser.isSet(stateFolder)) {
        // The issuer runs in a folder of its own: a relative path would name another place there.
        state = QFileInfo(parser.value(stateFolder)).absoluteFilePath();
        if (!QDir().mkpath(*state) ||
            !QFile::setPermissions(*state,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            say(u"olvane-devplatform: cannot use the state folder "_s + *state);
            return 1;
        }
        QFile ports(QDir(*state).filePath(u"ports"_s));
        // At the first start there is no such file, so the wanted ports stay as the command line
        // gave them.
        if (ports.open(QIODevice::ReadOnly)) {
            // The file holds the API port and then the issuer port. For "40001 40002" and a
            // newline, simplified() drops the newline and split gives two parts, 40001 for the API
            // and 40002 for the issuer. With any other number of parts the file is ignored.
            const QList<QByteArray> last = ports.readAll().simplified().split(' ');
            if (last.size() == 2) {
                // A port given on the command line wins over the remembered one: with 5000 wanted
                // and 40001 stored, 5000 stays; with 0 wanted, 40001 is taken.
                wantedApi = wantedApi != 0 ? wantedApi : quint16(last[0].toUInt());
                wantedIssuer = wantedIssuer != 0 ? wantedIssuer : quint16(last[1].toUInt());
            }
        }
    }

    tools::OidcIssuer issuer;
    tools::OidcIssuer::Options issuerOptions{parser.value(oidcFolder),
                                             devplatform::DemoCompany::kDomain, peopleFile,
                                             wantedIssuer, state};
    // The issuer starts first, because the platform's options below need its address, and that is
    // known only once it has its port.
    Result<quint16> issuerStarted = issuer.start(issuerOptions);
    // The second try, on a free port, is made only with a state folder. Without one, a wanted port
    // that does not work ends the program, and with port 0 there is nothing else to try.
    if (!issuerStarted && wantedIssuer != 0 && state) {
        say(u"olvane-devplatform: port "_s + QString::number(wantedIssuer) +
            u" is taken: another one is used, and the app signs in again"_s);
        issuerOptions.port = 0;
        issuerStarted = issuer.start(issuerOptions);
    }
    if (!issuerStarted) {
        say(u"olvane-devplatform: "_s + issuerStarted.error().message);
        return 1;
    }
    devplatform::DevPlatform platform;
    // Fractions of a second count: "2.5" becomes 2500 ms. Every negative value is passed on as
    // exactly -1 ms, which stands for never approving.
    const auto delay = std::chrono::milliseconds(qint64(delaySeconds * 1000));
    devplatform::DevPlatform::Options platformOptions{
        issuer.issuer(), delaySeconds < 0 ? std::chrono::milliseconds(-1) : delay, wantedApi,
        state ? std::optional<QString>(QDir(*state).filePath(u"platform.json"_s)) : std::nullopt,
        parser.isSet(offerLevel) ? std::optional<QString>(parser.value(offerLevel)) : std::nullopt};
    if (parser.isSet(demoRoot)) {
        // Set before platform.start, and made absolute so that it names the same folder whatever
        // the working folder is later.
        platform.setDemoRoot(QFileInfo(parser.value(demoRoot)).absoluteFilePath());
    }
    Result<quint16> platformStarted = platform.start(platformOptions);
    // The same rule as for the issuer: a remembered or requested port gives way to a free one only
    // when there is a state folder.
    if (!platformStarted && wantedApi != 0 && state) {
        platformOptions.port = 0;
        platformStarted = platform.start(platformOptions);
    }
    // Returning from here on leaves no node process behind, as the issuer's destructor stops it.
    if (!platformStarted) {
        say(u"olvane-devplatform: "_s + platformStarted.error().message);
        return 1;
    }
    // Written only now because both addresses contain ports that may have changed in the second
    // tries above.
    if (parser.isSet(configOut) &&
        !writeConfig(parser.value(configOut), platform.baseURL(), issuer.issuer())) {
        say(u"olvane-devplatform: could not write "_s + parser.value(configOut));
        return 1;
    }

    // The demo release carries what the build's package installs, all of it.
    const QString payload = work.filePath(u"payload"_s);
    // The payload is laid out only for the demo release. When a package is offered as well, the
    // package takes the demo's place and nothing is copied.
    if (parser.isSet(offerUpdate) && !parser.isSet(offerUpdatePackage)) {
        if (const Result<void> laid =
                devplatform::installPayload(QStringLiteral(OLVANE_BUILD_DIR), payload);
            !laid) {
            say(u"olvane-devplatform: "_s + laid.error().message);
            return 1;
        }
    }
    devplatform::DevUpdateFeed updates;
    // The options are filled by position, so their order must follow the struct's. The Level
    // program is an empty string unless Level is offered, and the package path is empty when that
    // option is not given.
    const Result<void> feedStarted = updates.start(
        {work.filePath(u"updates"_s), QStringLiteral(OLVANE_VERSION), parser.isSet(offerUpdate),
         payload, QStringLiteral(OLVANE_PACKAGE_SCRIPTS),
         parser.isSet(offerLevel) ? QStringLiteral(OLVANE_DEMO_LEVEL_PROGRAM) : QString(),
         parser.value(offerUpdatePackage)});
    if (!feedStarted) {
        say(u"olvane-devplatform: "_s + feedStarted.error().message);
        return 1;
    }
    if (parser.isSet(updateInfoPlist)) {
        // This check comes before the write below, so an Info.plist that belongs to an installed
        // package is refused while it is still unchanged.
        if (const auto owner = devplatform::packageOwning(parser.value(updateInfoPlist))) {
            say(u"olvane-devplatform: "_s + parser.value(updateInfoPlist) +
                u" belongs to the installed package "_s + *owner +
                u"; give a development bundle's Info.plist"_s);
            return 1;
        }
    }
    // Needs the running feed, whose address goes into the bundle together with the public key.
    if (parser.isSet(updateInfoPlist) &&
        !devplatform::writeUpdateKeys(parser.value(updateInfoPlist), updates.feedURL(),
                                      devplatform::DevUpdateFeed::publicKey())) {
        say(u"olvane-devplatform: could not write "_s + parser.value(updateInfoPlist));
        return 1;
    }

    // Stores the ports really in use, after any second try, so that the next start asks for these.
    // The order, API and then issuer, must match the reading above. A failure here does not end
    // the start; the next one may just get other ports.
    if (state) {
        QSaveFile ports(QDir(*state).filePath(u"ports"_s));
        if (ports.open(QIODevice::WriteOnly)) {
            ports.write(QByteArray::number(platform.port()) + ' ' +
                        QByteArray::number(issuer.port()) + '\n');
            ports.commit();
        }
    }
    say(u"Development platform of \"Harbour Lane Studio\" (this computer only):"_s);
    say(u"  platform API  "_s + platform.baseURL());
    say(u"  sign-in       "_s + issuer.issuer() + u"  (any address ending in @"_s +
        devplatform::DemoCompany::kDomain + u"; "_s + devplatform::DemoCompany::kAdminEmail +
        u" is the company admin)"_s);
    say(u"  update feed   "_s + updates.feedURL() + u"  ("_s +
        (!updates.offeredVersion().isEmpty() ? u"offers Olvane "_s + updates.offeredVersion()
                                             : u"no newer release"_s) +
        u"; the agent trusts it with SSL_CERT_FILE="_s + updates.certificateRoot() + u")"_s);
    if (parser.isSet(offerLevel)) {
        say(u"  demo Level    "_s + updates.levelSite() + u"  (signed by the key in "_s +
            updates.levelKeyring() + u", maintainer "_s +
            devplatform::DevUpdateFeed::levelMaintainer() + u")"_s);
        // Printed before "ready", so a script that reads up to the ready line already has these
        // settings.
        std::printf("level %s %s %s\n", updates.levelSite().toLocal8Bit().constData(),
                    updates.levelKeyring().toLocal8Bit().constData(),
                    updates.certificateRoot().toLocal8Bit().constData());
    }
    // The line scripts wait for.
    std::printf("ready %u %u\n", unsigned(platform.port()), unsigned(issuer.port()));
    // stdout is buffered in full when it goes to a pipe, and the wait below would hold the lines
    // back, so a waiting script would never see them without this flush.
    std::fflush(stdout);

    int signal = 0;
    // The main thread sleeps here and runs no Qt event loop, so nothing that needs one may be left
    // to this thread. One of the blocked signals ends the wait, and the program then stops
    // normally with exit code 0.
    sigwait(&stopping, &signal);
    // The reverse of the start order: the issuer goes last, because the platform was started with
    // its address.
    updates.stop();
    platform.stop();
    issuer.stop();
    say(u"Development platform stopped."_s);
    return 0;
}
