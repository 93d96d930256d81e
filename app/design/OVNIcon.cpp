// OVNIcon: an icon of the design system, a system symbol or the assistant's own icon, and the
// two views that draw icons.
#include "app/design/OVNIcon.h"

#include "app/design/OVNAssets.h"
#include "app/design/OVNSymbols.h"

#include <QPainter>

#include <cmath>

namespace olvane {

namespace {

// Draws icons as tinted pixmaps centred in small fixed-size widgets. Both views make their pixmap
// during painting, from the current colour, scheme and device pixel ratio, and pass it to one
// shared drawing helper. Size hints round a fractional side up to whole points, so the drawing
// fits in the space asked for.
QSize squareFor(double size)
{
    const int side = static_cast<int>(std::ceil(size));
    return {side, side};
}

void drawCentred(QWidget& widget, const QPixmap& pixmap, double size)
{
    // A null pixmap leaves the widget blank instead of opening a painter for nothing.
    if (pixmap.isNull()) {
        return;
    }
    QPainter painter(&widget);
    // An 18.4 icon in a widget 19 wide starts at 0.3. The pixmap is drawn at its own size from
    // that corner, so `size` has to match the size it was made for.
    const QRectF square((widget.width() - size) / 2, (widget.height() - size) / 2, size, size);
    painter.drawPixmap(square.topLeft(), pixmap);
}

} // namespace

KestrelIcon::KestrelIcon(double size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(OVNColor::ink())
{
    setAccessibleName(QStringLiteral("Kestrel"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KestrelIcon::setColor(const OVNAdaptiveColor& color)
{
    m_color = color;
    update();
}

QSize KestrelIcon::sizeHint() const
{
    return squareFor(m_size);
}

void KestrelIcon::paintEvent(QPaintEvent*)
{
    drawCentred(*this,
                OVNAssets::templateImage(QStringLiteral("Kestrel"), QSizeF(m_size, m_size),
                                         m_color.resolved(), devicePixelRatioF()),
                m_size);
}

OVNIconView::OVNIconView(OVNIcon icon, double size, QFont::Weight weight, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_size(size)
    , m_weight(weight)
    , m_color(OVNColor::ink())
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (m_icon.kind() == OVNIcon::Kind::kestrel) {
        setAccessibleName(QStringLiteral("Kestrel"));
    }
}

void OVNIconView::setIcon(OVNIcon icon)
{
    m_icon = std::move(icon);
    // A new icon can change the size hint, because drawnSize() depends on the kind.
    updateGeometry();
    update();
}

void OVNIconView::setColor(const OVNAdaptiveColor& color)
{
    m_color = color;
    update();
}

double OVNIconView::drawnSize() const
{
    // The assistant's icon is drawn 15% larger than a symbol of the same nominal size: 16 becomes
    // 18.4, and the size hint 19. Painting and sizeHint() both go through here, so they agree.
    return m_icon.kind() == OVNIcon::Kind::kestrel ? m_size * 1.15 : m_size;
}

QSize OVNIconView::sizeHint() const
{
    return squareFor(drawnSize());
}

void OVNIconView::paintEvent(QPaintEvent*)
{
    const double side = drawnSize();
    const QColor color = m_color.resolved();
    // The weight applies to symbols alone; the assistant's image is made without it.
    const QPixmap pixmap =
        m_icon.kind() == OVNIcon::Kind::kestrel
            ? OVNAssets::templateImage(QStringLiteral("Kestrel"), QSizeF(side, side), color,
                                       devicePixelRatioF())
            : OVNSymbols::pixmap(m_icon.name(), side, color, m_weight, devicePixelRatioF());
    drawCentred(*this, pixmap, side);
}

} // namespace olvane
