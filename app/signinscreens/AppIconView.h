// AppIconView: the app's icon at the head of the sign-in and not-set-up screens.
#pragma once

#include <QWidget>

namespace olvane {

/// The image "OlvaneIcon" fitted into a `side` square in its own colours; when the image is
/// missing, the assistant's mark in the brand coral stands in.
class AppIconView : public QWidget
{
    Q_OBJECT

public:
    explicit AppIconView(double side, QWidget* parent = nullptr,
                         QString imageName = QStringLiteral("OlvaneIcon"));

    /// Whether the named image is drawn (rather than the stand-in mark).
    bool showsImage() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_side;
    QString m_imageName;
};

} // namespace olvane
