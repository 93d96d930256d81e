// OVNSymbols: the system symbol names the screens use, drawn from this project's own SVG icons.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <optional>

namespace olvane {

/// Symbols are single-colour SVG icons shipped as resources (":/olvane/symbols/<name>.svg") and
/// tinted with the foreground colour when drawn. An unknown name draws nothing. Main thread only.
class OVNSymbols
{
public:
    static bool contains(const QString& name);

    /// The symbol fitted into a `size` × `size` square of logical pixels at `devicePixelRatio`,
    /// every opaque pixel in `color`; the weight thickens or thins the strokes. A null pixmap
    /// for an unknown name.
    static QPixmap pixmap(const QString& name, double size, const QColor& color,
                          QFont::Weight weight = QFont::Normal, qreal devicePixelRatio = 1);

    /// Renders SVG bytes into the square, optionally tinted; null when the bytes do not parse.
    static QPixmap render(const QByteArray& svg, QSizeF size, qreal devicePixelRatio,
                          const std::optional<QColor>& tint);
};

} // namespace olvane
