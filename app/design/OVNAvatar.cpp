// OVNAvatar: a person's round picture, or their initials.
#include "app/design/OVNAvatar.h"

#include "app/design/OVNAvatarPhotos.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNType.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace olvane {

// Without a store of its own the avatar uses the shared one. A picture already cached is taken at
// once; otherwise the avatar connects first and then asks for the fetch, so the answer cannot be
// missed.
OVNAvatar::OVNAvatar(const QString& initials, double size, const std::optional<QString>& photoURL,
                     QWidget* parent, OVNAvatarPhotos* photos)
    : QWidget(parent)
    , m_initials(initials)
    , m_size(size)
    , m_photos(photos != nullptr ? photos : &OVNAvatarPhotos::shared())
{
    // A fractional size is rounded up so the circle fits: 22.5 gives a side of 23.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setFont(OVNType::arial(OVNType::avatarInitialsSize(size), QFont::Bold));
    if (!photoURL) {
        return;
    }
    m_address = OVNAvatarPhotos::addressOf(*photoURL);
    if (!m_address) {
        return;
    }
    m_photo = m_photos->cached(*m_address);
    if (!m_photo) {
        connect(m_photos, &OVNAvatarPhotos::finished, this, &OVNAvatar::photoFinished);
        m_photos->fetch(*m_address);
    }
}

QSize OVNAvatar::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void OVNAvatar::photoFinished(const QUrl& url, bool ok)
{
    // The store announces each finished fetch to all connected avatars, so answers for other
    // addresses are skipped.
    if (!m_address || url != *m_address) {
        return;
    }
    // One answer is enough. After a failure the initials simply stay, and this avatar does not ask
    // again.
    disconnect(m_photos, &OVNAvatarPhotos::finished, this, &OVNAvatar::photoFinished);
    if (ok && m_photos) {
        m_photo = m_photos->cached(url);
        update();
    }
}

void OVNAvatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, m_size, m_size);
    QPainterPath circle;
    circle.addEllipse(square);
    painter.save();
    painter.setClipPath(circle);
    if (m_photo) {
        // Fill the square, keeping the aspect ratio; the circle cuts the overflow.
        QSizeF drawn = m_photo->size();
        // For a size of 40, a 200 by 100 photo becomes 80 by 40 and is drawn from x = -20, so 20
        // is cut off on both the left and the right.
        drawn.scale(square.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(square.center().x() - drawn.width() / 2,
                            square.center().y() - drawn.height() / 2, drawn.width(),
                            drawn.height());
        painter.drawImage(target, *m_photo);
    } else {
        painter.fillRect(square, OVNColor::canvas().resolved());
        painter.setPen(OVNColor::ink().resolved());
        painter.setFont(font());
        painter.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, m_initials);
    }
    // Drops the circular clip, which would otherwise trim the outline's edge.
    painter.restore();
    painter.setPen(QPen(OVNColor::line().resolved(), 1));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so the path is inset by half its width: at size 40 it runs
    // from 0.5 to 39.5 and the stroke fills 0 to 40.
    painter.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace olvane
