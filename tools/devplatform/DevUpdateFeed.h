// DevUpdateFeed: the development platform's update feed, over https on 127.0.0.1 with a
// certificate of its own root: no newer release by default, or one newer demo release of our
// package, built with dpkg-deb and signed with the development signing key.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace olvane::devplatform {

class DevUpdateFeed
{
public:
    struct Options
    {
        /// Where the certificates and the demo package are made.
        QString workFolder;
        /// The version of the bundle the agent runs from; the demo release is newer.
        QString installedVersion;
        bool offerUpdate = false;
        /// The build's whole installed layout (what `cmake --install` lays out, see
        /// installPayload), which the demo release holds: a release without the app, the
        /// bundle's Info.plist, the agent or its unit would take them away, so the updater
        /// refuses one. Its bundle's version is raised to the demo release's.
        QString payload;
        /// The package's maintainer scripts (preinst, postinst, prerm, postrm), which the demo
        /// release carries as the real package does.
        QString packageScripts;
        /// The demo Level program: when given, a demo Level package holding it is served as
        /// the vendor's download site serves Level, signed with a development-only OpenPGP key
        /// made for this start.
        QString levelProgram;
        /// A package of ours to offer instead of the demo release, at the version it holds.
        QString package;
    };

    DevUpdateFeed();
    ~DevUpdateFeed();
    DevUpdateFeed(const DevUpdateFeed&) = delete;
    DevUpdateFeed& operator=(const DevUpdateFeed&) = delete;

    /// Makes the certificates (and the demo package) and listens on a free port.
    Result<void> start(const Options& options);
    void stop();

    /// "https://127.0.0.1:<port>/appcast.xml".
    QString feedURL() const;
    /// The root the agent must trust for the feed (its SSL_CERT_FILE).
    QString certificateRoot() const;
    /// The development signing key's public half, base64: a development setting, which the
    /// shipped app never carries.
    static QString publicKey();
    /// The demo release's version, when one is offered.
    QString offeredVersion() const;
    /// Where the demo Level is served ("https://127.0.0.1:<port>"), the binary keyring with its
    /// signing key, and the package's Maintainer field; empty without one.
    QString levelSite() const;
    QString levelKeyring() const;
    static QString levelMaintainer();

    /// The feed's text for `items` (each an already written <item> element).
    static QByteArray feedText(const QString& items);

private:
    struct State;
    static Result<void> serveDemoLevel(State& state, const QString& program);
    std::unique_ptr<State> m_state;
};

/// Lays out what the package of the build in `buildFolder` installs below `into`, as
/// `cmake --install` does; a sentence when it cannot.
Result<void> installPayload(const QString& buildFolder, const QString& into);

/// The Debian package that holds the file (its path as given and with links resolved), in the
/// package database below `packageRoot`; with none given, in the computer's own and in that of
/// every system root the file lies below (a folder with a dpkg database, such as a container's
/// or a box's root). None when no package does.
std::optional<QString> packageOwning(const QString& file, const QString& packageRoot = {});

/// Adds or replaces the feed address and the signing key in a development bundle's Info.plist
/// (our own generated XML form). False when the file cannot be read or written, or when a
/// package holds it (an installed bundle).
bool writeUpdateKeys(const QString& infoPlist, const QString& feedURL, const QString& publicKey,
                     const QString& packageRoot = {});

} // namespace olvane::devplatform
