// TypingIndicator: three pulsing dots while a reply is awaited.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace olvane {

/// Dot n (0, 1, 2 from the left) at `phase`: each brightens from 0.35 to 1 over the first half
/// of its cycle and fades back, 0.15 of a cycle ahead of the dot to its left.
double typingDotOpacity(int n, double phase);

/// Three muted dots in a rounded bubble. The phase runs linearly from 0 to 1 every 1.2 s while
/// the indicator is shown, and starts at 0 each time it is shown. Each frame is asked for by the
/// one painted before it, so an indicator that is not painted (hidden, minimised, scrolled out
/// of view) runs no timer.
class TypingIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCycleMs = 1200;

    explicit TypingIndicator(QWidget* parent = nullptr);

    /// Frames are drawn about 30 times a second.
    static constexpr int kFrameMs = 33;

    double phase() const;
    /// The phase runs (the indicator is shown).
    bool isAnimating() const { return m_running; }
    /// A next frame is waiting to be drawn.
    bool hasPendingFrame() const { return m_frame.isActive(); }

    double dotOpacity(int n) const { return typingDotOpacity(n, phase()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_frame;
    QElapsedTimer m_clock;
    bool m_running = false;
};

} // namespace olvane
