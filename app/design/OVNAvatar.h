// OVNAvatar: a person's round picture, or their initials.
#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace olvane {

class OVNAvatarPhotos;

/// A `size` circle with a 1-point outline. Shows the photo, scaled to fill, once it has been
/// fetched from an https `photoURL`; until then, and on any failure or another kind of
/// address, the initials (Arial bold, ink, unchanged) on the page colour.
class OVNAvatar : public QWidget
{
    Q_OBJECT

public:
    OVNAvatar(const QString& initials, double size,
              const std::optional<QString>& photoURL = std::nullopt, QWidget* parent = nullptr,
              OVNAvatarPhotos* photos = nullptr);

    const QString& initials() const { return m_initials; }
    double avatarSize() const { return m_size; }
    /// Whether the photo is drawn (rather than the initials).
    bool showsPhoto() const { return m_photo.has_value(); }
    /// The address a fetch was asked for; nothing when the photo text was absent or refused.
    const std::optional<QUrl>& photoAddress() const { return m_address; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void photoFinished(const QUrl& url, bool ok);

    QString m_initials;
    double m_size;
    QPointer<OVNAvatarPhotos> m_photos;
    std::optional<QUrl> m_address;
    std::optional<QImage> m_photo;
};

} // namespace olvane
