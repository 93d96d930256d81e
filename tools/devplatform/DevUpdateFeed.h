// DevUpdateFeed: the development platform's update feed, over https on 127.0.0.1 with a
// certificate of its own root: no newer release by default, or one newer demo release of our
// package, built with dpkg-deb and signed with the development signing key.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QString>

#include <memory>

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

    /// The feed's text for `items` (each an already written <item> element).
    static QByteArray feedText(const QString& items);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Adds or replaces the feed address and the signing key in a development bundle's Info.plist
/// (our own generated XML form). False when the file cannot be read or written.
bool writeUpdateKeys(const QString& infoPlist, const QString& feedURL, const QString& publicKey);

} // namespace olvane::devplatform
