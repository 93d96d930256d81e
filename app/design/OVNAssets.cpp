// OVNAssets: the app's named images and colours (logo, icons, brand colours).
#include "app/design/OVNAssets.h"

#include "app/design/OVNSymbols.h"

#include <QFile>
#include <QPixmapCache>

namespace olvane {

namespace {

QString imagePath(const QString& name)
{
    return QStringLiteral(":/olvane/images/%1.svg").arg(name);
}

QPixmap load(const QString& name, QSizeF size, qreal devicePixelRatio,
             const std::optional<QColor>& tint)
{
    // Images as drawn, by name, size, scale and tint: icons drawn on every paint (the assistant's
    // mark beside each of its messages) are read and rendered from their vector file only once.
    // Qt's pixmap cache bounds them and is emptied with the application.
    const QString key = QStringLiteral("olvane-image|%1|%2|%3|%4|%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio)
                            .arg(tint ? QString::number(tint->rgba()) : QString());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    if (!OVNAssets::hasImage(name)) {
        return {};
    }
    QFile file(imagePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QPixmap rendered = OVNSymbols::render(file.readAll(), size, devicePixelRatio, tint);
    QPixmapCache::insert(key, rendered);
    return rendered;
}

} // namespace

bool OVNAssets::hasImage(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && QFile::exists(imagePath(name));
}

QPixmap OVNAssets::image(const QString& name, QSizeF size, qreal devicePixelRatio)
{
    return load(name, size, devicePixelRatio, std::nullopt);
}

QPixmap OVNAssets::templateImage(const QString& name, QSizeF size, const QColor& color,
                                 qreal devicePixelRatio)
{
    return load(name, size, devicePixelRatio, color);
}

std::optional<OVNAdaptiveColor> OVNAssets::color(const QString& name)
{
    // Carbon and graphite are the text colours of the sign-in screens, drawn on the surface
    // colour, so they turn light in the dark scheme.
    static const OVNAdaptiveColor coral = OVNColor::coral();
    static const OVNAdaptiveColor carbon = OVNAdaptiveColor::hex(0x1D1D1F, 0xF2F2F2);
    static const OVNAdaptiveColor graphite = OVNAdaptiveColor::hex(0x5B6068, 0xA3A8AF);
    static const OVNAdaptiveColor offWhite = OVNAdaptiveColor::hex(0xFFF6F4, 0x33221F);
    if (name == QLatin1String("BrandCoral")) {
        return coral;
    }
    if (name == QLatin1String("BrandCarbon")) {
        return carbon;
    }
    if (name == QLatin1String("BrandGraphite")) {
        return graphite;
    }
    if (name == QLatin1String("BrandOffWhite")) {
        return offWhite;
    }
    return std::nullopt;
}

} // namespace olvane
