// OVNAssets: the app's named images and colours (logo, icons, brand colours).
#include "app/design/OVNAssets.h"

#include "app/design/OVNSymbols.h"

#include <QFile>

namespace olvane {

namespace {

QString imagePath(const QString& name)
{
    return QStringLiteral(":/olvane/images/%1.svg").arg(name);
}

QPixmap load(const QString& name, QSizeF size, qreal devicePixelRatio,
             const std::optional<QColor>& tint)
{
    if (!OVNAssets::hasImage(name)) {
        return {};
    }
    QFile file(imagePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return OVNSymbols::render(file.readAll(), size, devicePixelRatio, tint);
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
