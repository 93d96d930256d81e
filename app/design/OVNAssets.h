// OVNAssets: the app's named images and colours (logo, icons, brand colours).
#pragma once

#include "app/design/OVNColor.h"

#include <QPixmap>
#include <QString>

#include <optional>

namespace olvane {

/// Named artwork shipped as resources (":/olvane/images/<name>.svg") and the brand colours.
/// Screens ask `hasImage` first where they have a fallback for a missing picture.
class OVNAssets
{
public:
    static bool hasImage(const QString& name);
    /// The image fitted into `size` (aspect ratio kept, centred), in its own colours. Null when
    /// there is no such image.
    static QPixmap image(const QString& name, QSizeF size, qreal devicePixelRatio = 1);
    /// A template image: every opaque pixel takes `color`.
    static QPixmap templateImage(const QString& name, QSizeF size, const QColor& color,
                                 qreal devicePixelRatio = 1);

    /// "BrandCoral", "BrandCarbon", "BrandGraphite", "BrandOffWhite"; nothing for another name.
    static std::optional<OVNAdaptiveColor> color(const QString& name);
};

} // namespace olvane
