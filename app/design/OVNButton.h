// OVNButton: the two buttons of the design system: filled coral and outlined.
#pragma once

#include <QAbstractButton>

namespace olvane {

/// What both buttons share: a plain text label in Arial bold, the whole rectangle clickable,
/// a hover state that switches the fill at once, a dimmed label while pressed or disabled.
class OVNButtonBase : public QAbstractButton
{
    Q_OBJECT

public:
    bool hover() const { return m_hover; }
    bool isSmall() const { return m_small; }
    /// Drawn at half opacity: disabled, unless the button keeps its look while disabled (a
    /// button that says its action is under way).
    bool isDimmed() const { return !isEnabled() && m_dimWhenDisabled; }
    void setDimmedWhenDisabled(bool dim);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    OVNButtonBase(const QString& label, bool small, QWidget* parent);

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

    /// Horizontal and vertical padding, and the fixed height (0 for none).
    virtual QMargins padding() const = 0;
    virtual int fixedHeight() const = 0;
    void paintLabel(QPainter& painter, const QColor& color);

private:
    void setHover(bool hover);

    bool m_small;
    bool m_hover = false;
    bool m_dimWhenDisabled = true;
};

/// Coral fill (pressed coral under the pointer), white label, 40 points high unless small,
/// optionally as wide as offered.
class OVNPrimaryButton final : public OVNButtonBase
{
    Q_OBJECT

public:
    explicit OVNPrimaryButton(const QString& label, bool small = false, bool fullWidth = false,
                              QWidget* parent = nullptr);

    bool isFullWidth() const { return m_fullWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;
    QMargins padding() const override;
    int fixedHeight() const override;

private:
    bool m_fullWidth;
};

/// No fill (coral-soft under the pointer), ink label, 1-point outline; never full width.
class OVNGhostButton final : public OVNButtonBase
{
    Q_OBJECT

public:
    explicit OVNGhostButton(const QString& label, bool small = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    QMargins padding() const override;
    int fixedHeight() const override { return 0; }
};

} // namespace olvane
