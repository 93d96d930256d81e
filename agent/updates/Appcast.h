// Appcast: the update feed's items (RSS, one item per release), the settings the bundle's
// Info.plist gives the updater, and the piece-by-piece version order used to pick a release.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace olvane::agent::updates {

/// One release of the feed.
struct AppcastItem
{
    /// The version compared with the installed one.
    QString version;
    /// The version shown to people; the version itself when the feed gives none.
    QString displayVersion;
    /// The oldest system the release runs on; none runs everywhere.
    std::optional<QString> minimumSystemVersion;
    /// An item without a package to install: it only tells about a release.
    bool informationOnly = false;
    QUrl url;
    /// The announced size of the package in bytes; the download never takes more.
    qint64 length = 0;
    /// The Ed25519 signature of the package, as the feed writes it (base64).
    QString edSignature;

    friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

/// The feed's items in feed order. A feed that is not RSS fails; an item without a version, or
/// with an enclosure that lacks an address or a whole positive length, is left out.
Result<QList<AppcastItem>> parseAppcast(const QByteArray& feed);

/// Compares versions piece by piece: pieces are the runs of digits and of other characters
/// between ".", "-", "+" and "~"; number pieces compare as numbers and come after text pieces;
/// a missing piece counts as 0, so "1.2" equals "1.2.0". Negative, zero or positive.
int compareVersions(const QString& a, const QString& b);

/// Compares two Debian package versions ("[epoch:]upstream[-revision]") as dpkg orders them:
/// "~" before everything, even the end; letters before other characters; digit runs as
/// numbers. Negative, zero or positive.
int compareDebianVersions(const QString& a, const QString& b);

/// The newest item newer than `installed` that runs on `systemVersion` (no system version: only
/// items that name no minimum); none when there is none.
std::optional<AppcastItem> newestApplicable(const QList<AppcastItem>& items,
                                            const QString& installed,
                                            const std::optional<QString>& systemVersion);

/// Those of `required` (absolute paths) that dpkg-deb's listing of a package ("--contents")
/// does not hold as regular files, in the order given.
QStringList missingPackageFiles(const QByteArray& listing, const QStringList& required);

/// What the bundle's Info.plist tells the updater, under the framework's own keys.
struct UpdateSettings
{
    /// "SUFeedURL".
    QUrl feedURL;
    /// "SUPublicEDKey": the 32-byte Ed25519 public key, base64 in the file.
    QByteArray publicKey;
    /// "CFBundleShortVersionString": the installed version.
    QString installedVersion;
    /// "SUScheduledCheckInterval": seconds between automatic checks (a day when absent).
    qint64 checkIntervalSeconds = 86400;

    static constexpr qint64 kDefaultCheckInterval = 86400;
    /// The framework refuses schedules shorter than an hour.
    static constexpr qint64 kShortestCheckInterval = 3600;
};

/// The error code of a bundle that names no feed: a build made without updates, not a fault.
inline const QString kNoUpdateFeed = QStringLiteral("noFeed");

/// Reads the settings from a bundle folder's Contents/Info.plist. Fails with a sentence when the
/// feed address is missing (code `kNoUpdateFeed`) or not https, or the key is missing or not a
/// 32-byte base64 key.
Result<UpdateSettings> readUpdateSettings(const QString& bundlePath);

} // namespace olvane::agent::updates
