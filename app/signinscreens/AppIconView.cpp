// AppIconView: the app's icon at the head of the sign-in and not-set-up screens.
#include "app/signinscreens/AppIconView.h"

#include "app/design/OVNAssets.h"

#include <QPainter>

#include <cmath>

namespace olvane {

namespace {

const QString kIconName = QStringLiteral("OlvaneIcon");

} // namespace

AppIconView::AppIconView(double side, QWidget* parent)
    : QWidget(parent)
    , m_side(side)
{
    const int pixels = static_cast<int>(std::ceil(side));
    setFixedSize(pixels, pixels);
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
        OVNAssets::hasImage(kIconName)
            ? OVNAssets::image(kIconName, square, devicePixelRatioF())
            : OVNAssets::templateImage(QStringLiteral("Kestrel"), square,
                                       OVNAssets::color(QStringLiteral("BrandCoral"))->resolved(),
                                       devicePixelRatioF());
    painter.drawPixmap(QPointF(0, 0), picture);
}

} // namespace olvane
