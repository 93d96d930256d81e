// OVNLabel: a text of the design system: always plain text, in an adaptive colour.
#pragma once

#include "app/design/OVNColor.h"

#include <QLabel>

namespace olvane {

/// A label that never interprets its text (outside text that looks like markup shows as the
/// literal characters) and follows the appearance with its colour. With an elide mode it draws
/// one line shortened to its width instead of growing.
class OVNLabel : public QLabel
{
    Q_OBJECT

public:
    OVNLabel(const QString& text, const QFont& font, const OVNAdaptiveColor& color,
             QWidget* parent = nullptr);

    void setColor(const OVNAdaptiveColor& color);
    const OVNAdaptiveColor& color() const { return m_color; }
    /// Qt::ElideNone (the default) shows the whole text.
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyColor();

    OVNAdaptiveColor m_color;
    Qt::TextElideMode m_elide = Qt::ElideNone;
};

} // namespace olvane
