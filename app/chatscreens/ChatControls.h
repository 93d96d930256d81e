// ChatControls: the small controls the chat's rows and cards share: the indeterminate spinner,
// the link-style text button and the wrapping plain-text label.
#pragma once

#include "app/design/OVNColor.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace olvane {

class OVNLabel;

/// An indeterminate spinner `side` points square. It turns only while shown, and each frame is
/// asked for by the one painted before it, so a spinner that is not painted (hidden, minimised,
/// scrolled out of view) never wakes the app.
class ChatSpinner final : public QWidget
{
    Q_OBJECT

public:
    /// The mini and small control sizes.
    static constexpr int kMini = 10;
    static constexpr int kSmall = 14;

    explicit ChatSpinner(int side = kSmall, QWidget* parent = nullptr);

    bool isTurning() const { return m_turning; }
    /// A next frame is waiting to be drawn.
    bool hasPendingFrame() const { return m_frame.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_frame;
    QElapsedTimer m_clock;
    bool m_turning = false;
};

/// A borderless text button in the accent colour (Arial 12), dimmed while pressed or disabled.
class ChatLinkButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ChatLinkButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A plain-text label that wraps onto as many lines as it needs and takes one line's height per
/// line at the width it is given.
OVNLabel* wrappingLabel(const QString& text, const QFont& font, const OVNAdaptiveColor& color,
                        QWidget* parent);

} // namespace olvane
