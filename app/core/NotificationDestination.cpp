/*
 * Turns a notification link into one destination, and works out the web app's base address and
 * which asset is this computer. resolve() tries a chat id first, then a device, enrolment or
 * person id, and last the web address. That address comes from webURL(), which checks the path
 * with isSafePath() and the joined result with mayOpen(). webBaseURL() without arguments reads the
 * settings once and keeps the answer, while the overload with two settings holds the rules.
 */
#include "app/core/NotificationDestination.h"

#include "app/core/OlvaneApp.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/DeviceIdentity.h"
#include "base/text/TextUnits.h"
#include "os/MainBundle.h"

#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The platform's domain and its web app (deployment values).
const QString kPlatformDomain = u"olvane.com"_s;
const QString kProductionAPIHostName = u"api.olvane.com"_s;
const QString kProductionWebApp = u"https://app.olvane.com"_s;

// Drops blanks around the text and then all trailing slashes. A setting made of slashes alone
// becomes empty and so yields no host.
QString trimmedSetting(QString text)
{
    text = text.trimmed();
    while (text.endsWith(u'/')) {
        text.chop(1);
    }
    return text;
}

} // namespace

std::optional<QString> NotificationDestination::uuid(const std::optional<QString>& text)
{
    // \A and \z tie the pattern to the whole text; a $ at the end would also accept a trailing
    // line break.
    static const QRegularExpression pattern(
        u"\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"_s);
    if (!text || !pattern.match(*text).hasMatch()) {
        return std::nullopt;
    }
    // One spelling for later comparisons: resolve() lower-cases only the other side.
    return text->toLower();
}

bool NotificationDestination::isSafePath(const QString& path)
{
    // Blanks, line breaks and controls of every script: none of them belongs in a web-app path.
    // Every such character lies in the first plane, so testing single units is enough.
    const auto unsafe = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    // The first test also refuses an empty path. Two leading slashes would read as a reference to
    // another host, and browsers treat a backslash in a web address like a slash.
    return path.startsWith(u'/') && !path.startsWith(u"//"_s) && unicodeScalarCount(path) <= 2048 &&
           !path.contains(u'\\') && std::none_of(path.begin(), path.end(), unsafe);
}

std::optional<QUrl> NotificationDestination::webURL(const QUrl& base, const QString& path)
{
    if (!isSafePath(path) || base.scheme().isEmpty() || base.host().isEmpty()) {
        return std::nullopt;
    }
    // Joining as text keeps a path the base already has: a base path /app/ and a link path /chats
    // give /app/chats. QUrl::resolved() would replace /app instead.
    QString text = base.toString();
    while (text.endsWith(u'/')) {
        text.chop(1);
    }
    const QUrl joined(text + path, QUrl::StrictMode);
    // The joined text is parsed afresh and judged by what the parser found, not by how it was put
    // together. A base that itself carries a user or password therefore gives no address.
    if (!mayOpen(joined, base) || !joined.userName().isEmpty() || !joined.password().isEmpty()) {
        return std::nullopt;
    }
    return joined;
}

bool NotificationDestination::mayOpen(const QUrl& address, const std::optional<QUrl>& webBase)
{
    // The port must match too. QUrl::port() gives -1 when none is written, so an explicit 443
    // differs from an https base without a port.
    return webBase && address.isValid() &&
           address.scheme().toLower() == webBase->scheme().toLower() &&
           address.host().toLower() == webBase->host().toLower() &&
           address.port() == webBase->port();
}

NotificationDestination::Value NotificationDestination::resolve(
    const NotificationLink& link, bool isAdmin, const std::optional<QString>& thisAssetId,
    const std::optional<QString>& thisRegistrationId, const std::optional<QUrl>& webBase)
{
    // A valid chat id wins over kind, id and path; an invalid one is passed over and the rest of
    // the link still counts.
    if (const std::optional<QString> chat = uuid(link.liveChatId)) {
        return LiveChat{*chat};
    }
    // Worked out before the kinds, because the fleet and person values carry it as their
    // alternative and the end of the function uses it alone.
    std::optional<QUrl> web;
    if (webBase && link.path) {
        web = webURL(*webBase, *link.path);
    }
    const QString kind = link.kind.value_or(QString()).toLower();
    const std::optional<QString> id = uuid(link.id);
    if (id && (kind == u"device"_s || kind == u"enrolment"_s || kind == u"person"_s)) {
        // Tested before the admin check, so an admin's own computer also leads to ThisDevice and
        // not to the fleet.
        if (kind == u"device"_s && thisAssetId && thisAssetId->toLower() == *id) {
            return ThisDevice{};
        }
        if (kind == u"enrolment"_s && thisRegistrationId && thisRegistrationId->toLower() == *id) {
            return ThisDevice{};
        }
        // Anyone else falls through to the web address, or to None without one. An unknown kind or
        // an invalid id ends the same way.
        if (isAdmin) {
            if (kind == u"device"_s) {
                return FleetDevice{*id, web};
            }
            if (kind == u"enrolment"_s) {
                return FleetEnrolment{*id, web};
            }
            return Person{*id, web};
        }
    }
    if (web) {
        return Web{*web};
    }
    return None{};
}

std::optional<QUrl> webBaseURL(const std::optional<QString>& webSetting,
                               const std::optional<QString>& apiSetting)
{
    // A setting that is not an http or https address with a host does not end the search; the API
    // setting is tried next.
    if (webSetting) {
        const QUrl url(trimmedSetting(*webSetting), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() &&
            (scheme == u"https"_s || scheme == u"http"_s)) {
            return url;
        }
    }
    if (!apiSetting) {
        return std::nullopt;
    }
    // Only the host counts here: the scheme, port and path of the API setting have no influence on
    // the web address.
    const QString host = QUrl(trimmedSetting(*apiSetting), QUrl::StrictMode).host().toLower();
    if (host == kProductionAPIHostName) {
        return QUrl(kProductionWebApp);
    }
    // Takes the single label after "api-": the first label api-qa gives the web host label qa. The
    // class has no dot, so a deeper subdomain does not match.
    static const QRegularExpression staging(u"\\Aapi-([a-z0-9-]+)\\.olvane\\.com\\z"_s);
    if (const auto match = staging.match(host); match.hasMatch()) {
        return QUrl(u"https://"_s + match.captured(1) + u"."_s + kPlatformDomain);
    }
    return std::nullopt;
}

std::optional<QUrl> webBaseURLFromConfig(const QString& plistPath)
{
    // Each setting stands alone: a value of another type elsewhere in the file costs only itself.
    return webBaseURL(MainBundle::readInfoString(plistPath, u"WebBaseURL"_s),
                      MainBundle::readInfoString(plistPath, u"APIBaseURL"_s));
}

std::optional<QUrl> webBaseURL()
{
    // Nothing found is kept as well, so a changed config.plist takes effect only in a new process.
    static const std::optional<QUrl> base = [] {
        const std::optional<QString> path = MainBundle::resourcePath(u"config.plist"_s);
        return path ? webBaseURLFromConfig(*path) : std::nullopt;
    }();
    return base;
}

QString thisMacSerial(OlvaneApp& app)
{
    // The monitor is asked on each call, as its reading may change. The own reading is made once,
    // on the first call without a monitor.
    if (const SystemMonitor* monitor = app.monitor()) {
        return monitor->serialNumber();
    }
    static const QString own = readSerialNumber();
    return own;
}

bool isThisMac(const PlatformAsset& asset, const QString& serial)
{
    // "Unknown" stands for any computer whose serial could not be read, not for this one.
    return serial != kUnknownSerial && !serial.isEmpty() && asset.serialNumber == serial;
}

std::optional<QString> thisMacAssetId(const std::vector<PlatformAsset>& assets,
                                      const QString& serial)
{
    for (const PlatformAsset& asset : assets) {
        if (isThisMac(asset, serial)) {
            return asset.id;
        }
    }
    return std::nullopt;
}

} // namespace olvane
