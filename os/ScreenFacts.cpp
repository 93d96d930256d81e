// ScreenFacts on Linux: QScreen for the screen list, the DRM connectors' EDID for the makers.
#include "os/ScreenFacts.h"

#include "base/files/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// An EDID base block is 128 bytes, with extensions rarely past a few kilobytes.
constexpr qint64 kEdidCap = 32 * 1024;

/// The DRM connector names a window system may report for one connector: its own and, for
/// HDMI, the name without the type letter that X11 drivers leave out ("HDMI-A-1" as "HDMI-1").
QStringList windowSystemNames(const QString& drmConnector)
{
    QStringList names{drmConnector};
    for (const QString& prefix : {u"HDMI-A-"_s, u"HDMI-B-"_s}) {
        if (drmConnector.startsWith(prefix)) {
            names.append(u"HDMI-"_s + drmConnector.mid(prefix.size()));
        }
    }
    return names;
}

} // namespace

std::optional<QList<ScreenFacts>> currentScreens()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || app->thread() != QThread::currentThread()) {
        return std::nullopt;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    QList<ScreenFacts> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        ScreenFacts facts;
        facts.connector = screen->name();
        facts.model = screen->model().trimmed();
        facts.geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        facts.pixelSize = QSize(int(std::lround(facts.geometry.width() * ratio)),
                                int(std::lround(facts.geometry.height() * ratio)));
        facts.refreshRate = screen->refreshRate();
        facts.isPrimary = screen == primary;
        facts.isBuiltIn = isBuiltInConnector(facts.connector);
        screens.append(facts);
    }
    return screens;
}

bool isBuiltInConnector(const QString& connector)
{
    return connector.startsWith(u"eDP"_s, Qt::CaseInsensitive) ||
           connector.startsWith(u"LVDS"_s, Qt::CaseInsensitive);
}

std::optional<std::uint32_t> edidVendorNumber(const QString& connector, const QString& root)
{
    if (connector.isEmpty()) {
        return std::nullopt;
    }
    const QDir drm(root + u"/sys/class/drm"_s);
    for (const QString& entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Connector entries are "card<N>-<connector>".
        const qsizetype dash = entry.indexOf(u'-');
        if (!entry.startsWith(u"card"_s) || dash < 0 ||
            !windowSystemNames(entry.mid(dash + 1)).contains(connector)) {
            continue;
        }
        const auto edid = readFileCapped(drm.filePath(entry + u"/edid"_s), kEdidCap, false);
        if (edid.ok()) {
            if (const auto vendor = vendorNumberFromEdid(*edid)) {
                return vendor;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> vendorNumberFromEdid(const QByteArray& edid)
{
    static const QByteArray kHeader("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    if (edid.size() < 10 || !edid.startsWith(kHeader)) {
        return std::nullopt;
    }
    return (std::uint32_t(std::uint8_t(edid[8])) << 8) | std::uint8_t(edid[9]);
}

} // namespace olvane
