// TypingIndicator: three pulsing dots while a reply is awaited.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace olvane {

/// Dot n (0, 1, 2 from the left) at `phase`: each brightens from 0.35 to 1 over the first half
/// of its cycle and fades back, 0.15 of a cycle ahead of the dot to its left.
double typingDotOpacity(int n, double phase);

/// Three muted dots in a rounded bubble. The phase runs linearly from 0 to 1 every 1.2 s, only
/// while the indicator is shown; hidden, it stands at phase 0 with no timer running.
class TypingIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCycleMs = 1200;

    explicit TypingIndicator(QWidget* parent = nullptr);

    double phase() const { return m_phase; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

    double dotOpacity(int n) const { return typingDotOpacity(n, m_phase); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation m_animation;
    double m_phase = 0;
};

} // namespace olvane
