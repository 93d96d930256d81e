// OVNRoundedPanel: a plain container painted as a rounded panel of one fill, optionally outlined.
#pragma once

#include "app/design/OVNColor.h"

#include <QWidget>

#include <optional>

namespace olvane {

/// Paints its whole rectangle rounded by `radius` in `fill`, with a 1-point outline inside its
/// edge when one is given; children are laid out on it as on any widget. The colours are
/// resolved at paint time, so the panel follows the appearance.
class OVNRoundedPanel : public QWidget
{
    Q_OBJECT

public:
    OVNRoundedPanel(const OVNAdaptiveColor& fill, double radius, QWidget* parent = nullptr);

    const OVNAdaptiveColor& fill() const { return m_fill; }
    double radius() const { return m_radius; }
    void setOutline(const std::optional<OVNAdaptiveColor>& outline);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVNAdaptiveColor m_fill;
    double m_radius;
    std::optional<OVNAdaptiveColor> m_outline;
};

} // namespace olvane
