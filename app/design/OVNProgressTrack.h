// OVNProgressTrack: a 6-point bar showing a fraction.
#pragma once

#include "app/design/OVNColor.h"

#include <QWidget>

namespace olvane {

/// A capsule rail in the page colour as wide as offered, and on it a capsule fill in `color`
/// from the leading edge, as wide as the bar times the fraction clamped to 0…1.
class OVNProgressTrack : public QWidget
{
    Q_OBJECT

public:
    OVNProgressTrack(double fraction, const OVNAdaptiveColor& color, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return m_fraction; }
    const OVNAdaptiveColor& color() const { return m_color; }
    /// The fill's width for a bar `width` wide.
    static double fillWidth(double width, double fraction);

    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    OVNAdaptiveColor m_color;
};

} // namespace olvane
