// NotificationDestination: where a notification link leads for this person on this computer.
#pragma once

#include "app/core/ScreenRouter.h"
#include "app/platform/CompanyRecords.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace olvane {

struct NotificationDestination
{
    struct LiveChat
    {
        QString id;
    };
    struct FleetDevice
    {
        QString assetId;
        std::optional<QUrl> orWeb;
    };
    struct FleetEnrolment
    {
        QString registeredDeviceId;
        std::optional<QUrl> orWeb;
    };
    struct Person
    {
        QString employeeId;
        std::optional<QUrl> orWeb;
    };
    struct Web
    {
        QUrl address;
    };
    struct ThisDevice
    {};
    struct None
    {};
    using Value =
        std::variant<LiveChat, FleetDevice, FleetEnrolment, Person, Web, ThisDevice, None>;

    /// Ids must be UUIDs (lower-cased here); the path must start with exactly one "/" and have at
    /// most 2048 characters; a web address is made only under the web base address.
    static Value resolve(const NotificationLink& link, bool isAdmin,
                         const std::optional<QString>& thisAssetId,
                         const std::optional<QString>& thisRegistrationId,
                         const std::optional<QUrl>& webBase);

    /// The lower-cased UUID, or nothing.
    static std::optional<QString> uuid(const std::optional<QString>& text);
    /// A link path the web address may take: one leading "/", at most 2048 characters, no "\\",
    /// blank, line break or control character.
    static bool isSafePath(const QString& path);
    /// The web-app address of a link path under a base that has a scheme and a host; nothing when
    /// the path is unsafe or the result would leave the base or carry a user or password.
    static std::optional<QUrl> webURL(const QUrl& base, const QString& path);
    /// The address opens in the browser only under the web base (same scheme and host).
    static bool mayOpen(const QUrl& address, const std::optional<QUrl>& webBase);
};

/// The web app's base address from config.plist's WebBaseURL, else derived from APIBaseURL's
/// host; read once.
std::optional<QUrl> webBaseURL();
/// The same from a config.plist; a setting that is missing or not text counts as absent.
std::optional<QUrl> webBaseURLFromConfig(const QString& plistPath);
std::optional<QUrl> webBaseURL(const std::optional<QString>& webSetting,
                               const std::optional<QString>& apiSetting);

/// The placeholder serial of a computer whose serial cannot be read.
inline const QString kUnknownSerial = QStringLiteral("Unknown");

class OlvaneApp;

/// This computer's serial number as the app's device monitor names it (the agent's reading while
/// it answers); "Unknown" when it cannot be read.
QString thisMacSerial(OlvaneApp& app);

/// The asset the company lists name as this computer: the first whose serial equals `serial`;
/// never for the "Unknown" placeholder.
std::optional<QString> thisMacAssetId(const std::vector<PlatformAsset>& assets,
                                      const QString& serial);

/// Whether an asset is this computer.
bool isThisMac(const PlatformAsset& asset, const QString& serial);

} // namespace olvane
