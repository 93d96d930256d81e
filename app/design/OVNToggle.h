// OVNToggle: the design system's switch.
#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace olvane {

/// A 44 × 26 switch: the track turns coral-text when on and line-coloured when off at once;
/// the white knob slides 9 points either side of centre in 0.14 s, ease in and out. A click
/// anywhere flips it; `isChecked`/`toggled` are the binding.
class OVNToggle : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 140;
    static constexpr double kKnobTravel = 9;

    explicit OVNToggle(QWidget* parent = nullptr);

    /// The knob's current offset from the track's centre, −9 (off) to 9 (on).
    double knobOffset() const { return m_knobOffset; }
    /// The running slide, for tests that step through it.
    QVariantAnimation* slide() const { return m_slide; }

    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void startSlide(bool on);

    QVariantAnimation* m_slide;
    double m_knobOffset = -kKnobTravel;
};

} // namespace olvane
