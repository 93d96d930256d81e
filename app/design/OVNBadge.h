// OVNBadge: a status capsule: a dot and a label in a tone's colours.
#pragma once

#include "app/design/OVNTone.h"

#include <QWidget>

namespace olvane {

/// A 5-point dot and the label (Arial 11 bold) in the tone's foreground, 5 points apart, on
/// the tone's background, padded 8 × 2 and clipped to a capsule. The label is plain text.
class OVNBadge : public QWidget
{
    Q_OBJECT

public:
    OVNBadge(const QString& label, OVNTone tone, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    OVNTone tone() const { return m_tone; }
    void setLabel(const QString& label);
    void setTone(OVNTone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    OVNTone m_tone;
};

} // namespace olvane
