// OVNCard: a panel of the surface colour with a thin outline, and the header band, label-value
// rows, eyebrow caption and rules screens put in and around it.
#pragma once

#include "app/design/OVNLabel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace olvane {

/// Stacks its children with no spacing, so rows, headers and rules touch; a child that does
/// not grow sideways is centred. Paints the surface colour clipped to a 10-point rounded
/// rectangle with a 1-point outline in the line colour; no padding, no shadow.
class OVNCard : public QWidget
{
    Q_OBJECT

public:
    explicit OVNCard(QWidget* parent = nullptr);

    void addWidget(QWidget* child);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_stack;
};

/// A band of page colour at the top of a card: the title in upper case, and an optional
/// trailing text in the case given.
class OVNCardHeader : public QWidget
{
    Q_OBJECT

public:
    OVNCardHeader(const QString& title, const std::optional<QString>& trailing = std::nullopt,
                  QWidget* parent = nullptr);

    OVNLabel* titleLabel() const { return m_title; }
    /// Null when the header has no trailing text.
    OVNLabel* trailingLabel() const { return m_trailing; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVNLabel* m_title;
    OVNLabel* m_trailing = nullptr;
};

/// A label on the left and, at the right edge, either a trailing view or the value (bold, or
/// monospaced when `mono`). A trailing view replaces the value entirely.
class OVNCardRow : public QWidget
{
    Q_OBJECT

public:
    OVNCardRow(const QString& label, const QString& value, bool mono = false,
               QWidget* trailingView = nullptr, QWidget* parent = nullptr);

    OVNLabel* labelLabel() const { return m_label; }
    /// Null when a trailing view is shown.
    OVNLabel* valueLabel() const { return m_value; }
    QWidget* trailingView() const { return m_trailing; }

private:
    OVNLabel* m_label;
    OVNLabel* m_value = nullptr;
    QPointer<QWidget> m_trailing;
};

/// The small upper-case caption above a section: Arial 11 bold, muted, spaced.
class OVNEyebrow : public OVNLabel
{
    Q_OBJECT

public:
    explicit OVNEyebrow(const QString& text, QWidget* parent = nullptr);
};

/// A 1-point rule as wide as offered, in `neutralSoft` (the hairline) or `line` (the line).
class OVNRule : public QWidget
{
    Q_OBJECT

public:
    OVNRule(const OVNAdaptiveColor& color, QWidget* parent);
    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVNAdaptiveColor m_color;
};

/// The softer rule.
class OVNHairline final : public OVNRule
{
    Q_OBJECT

public:
    explicit OVNHairline(QWidget* parent = nullptr);
};

/// The outline-coloured rule.
class OVNLine final : public OVNRule
{
    Q_OBJECT

public:
    explicit OVNLine(QWidget* parent = nullptr);
};

} // namespace olvane
