// OVNSymbols: the system symbol names the screens use, drawn from this project's own SVG icons.
#include "app/design/OVNSymbols.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace olvane {

namespace {

// Turns a symbol name into a tinted pixmap: contains checks that the resource exists, pixmap loads
// it, adjusts the stroke width and keeps the result in a process-wide cache, and render does the
// rasterising. render neither reads nor fills the cache, so it also serves SVG bytes from
// elsewhere. The cache has no lock, so pixmap calls must stay on one thread.
QString resourcePath(const QString& name)
{
    return QStringLiteral(":/olvane/symbols/%1.svg").arg(name);
}

/// Every symbol is drawn with this stroke width at the regular weight.
constexpr double kRegularStroke = 1.75;

double strokeFor(QFont::Weight weight)
{
    // From 1.5 for light to 2.4 for black, regular at 1.75.
    return kRegularStroke + (static_cast<int>(weight) - QFont::Normal) / 100.0 * 0.15;
}

QHash<QString, QPixmap>& cache()
{
    static QHash<QString, QPixmap> pixmaps;
    return pixmaps;
}

} // namespace

bool OVNSymbols::contains(const QString& name)
{
    // The name becomes part of a path, so a slash is refused to keep the lookup within the symbols
    // folder.
    return !name.isEmpty() && !name.contains(u'/') && QFile::exists(resourcePath(name));
}

QPixmap OVNSymbols::render(const QByteArray& svg, QSizeF size, qreal devicePixelRatio,
                           const std::optional<QColor>& tint)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    // Rounded up so that a fractional size loses no edge: 13 at a ratio of 1.5 is 19.5, so 20
    // pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fit, keeping the aspect ratio, centred.
        QSizeF drawn = renderer.viewBoxF().size();
        // A 24 × 12 view box in 40 × 40 pixels becomes 40 × 20, placed 10 pixels down.
        drawn.scale(QSizeF(pixels), Qt::KeepAspectRatio);
        const QRectF target((pixels.width() - drawn.width()) / 2,
                            (pixels.height() - drawn.height()) / 2, drawn.width(), drawn.height());
        renderer.render(&painter, target);
        if (tint) {
            // SourceIn keeps the coverage already drawn and replaces its colour, so antialiased
            // edges survive the tint.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), *tint);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap OVNSymbols::pixmap(const QString& name, double size, const QColor& color,
                           QFont::Weight weight, qreal devicePixelRatio)
{
    if (!contains(name) || size <= 0) {
        return {};
    }
    // Holds every input that affects the pixels; a new parameter that changes the drawing must be
    // added here too.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(name)
                            .arg(size)
                            .arg(color.rgba())
                            .arg(static_cast<int>(weight))
                            .arg(devicePixelRatio);
    auto& pixmaps = cache();
    if (const auto found = pixmaps.constFind(key); found != pixmaps.constEnd()) {
        return *found;
    }
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    if (weight != QFont::Normal) {
        // A textual replacement: only strokes written exactly this way change, so the literal must
        // match kRegularStroke. Medium (500) becomes 1.75 + 0.15 = 1.9.
        svg.replace(QByteArrayLiteral("stroke-width=\"1.75\""),
                    QByteArrayLiteral("stroke-width=\"") + QByteArray::number(strokeFor(weight)) +
                        '"');
    }
    QPixmap result = render(svg, QSizeF(size, size), devicePixelRatio, color);
    // Bounds the cache by dropping it whole; callers keep their pixmaps, which are implicitly
    // shared.
    if (pixmaps.size() > 512) {
        pixmaps.clear();
    }
    pixmaps.insert(key, result);
    return result;
}

} // namespace olvane
