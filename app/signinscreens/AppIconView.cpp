// AppIconView: the app's icon at the head of the sign-in and not-set-up screens.
#include "app/signinscreens/AppIconView.h"

#include "app/design/OVNAssets.h"

#include <QPainter>

#include <cmath>

namespace olvane {

AppIconView::AppIconView(double side, QWidget* parent, QString imageName)
    : QWidget(parent)
    , m_side(side)
    , m_imageName(std::move(imageName))
{
    // Rounded up so that a fractional side is not cut off: 40.5 gives a 41 pixel widget, while the
    // picture keeps its 40.5 square.
    const int pixels = static_cast<int>(std::ceil(side));
    setFixedSize(pixels, pixels);
}

bool AppIconView::showsImage() const
{
    return OVNAssets::hasImage(m_imageName);
}

QSize AppIconView::sizeHint() const
{
    const int pixels = static_cast<int>(std::ceil(m_side));
    return {pixels, pixels};
}

void AppIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF square(m_side, m_side);
    const QPixmap picture =
        showsImage()
            ? OVNAssets::image(m_imageName, square, devicePixelRatioF())
            : OVNAssets::templateImage(QStringLiteral("Kestrel"), square,
                                       OVNAssets::color(QStringLiteral("BrandCoral"))->resolved(),
                                       devicePixelRatioF());
    painter.drawPixmap(QPointF(0, 0), picture);
}

} // namespace olvane
