// AlertCard: one notification in the inbox's list, the rectangle shape that rounds chosen corners
// for its approval strip, and the text that keeps to a number of lines.
#pragma once

#include "app/admin/AlertRules.h"
#include "app/design/OVNColor.h"

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace olvane {

/// A set of a rectangle's corners (y grows downwards).
struct UIRectCorner
{
    qint64 rawValue = 0;

    static const UIRectCorner topLeft;
    static const UIRectCorner topRight;
    static const UIRectCorner bottomLeft;
    static const UIRectCorner bottomRight;
    static const UIRectCorner allCorners;

    constexpr bool contains(UIRectCorner other) const
    {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    friend constexpr UIRectCorner operator|(UIRectCorner a, UIRectCorner b)
    {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr UIRectCorner operator&(UIRectCorner a, UIRectCorner b)
    {
        return {a.rawValue & b.rawValue};
    }
    friend bool operator==(const UIRectCorner&, const UIRectCorner&) = default;
};
inline constexpr UIRectCorner UIRectCorner::topLeft{1};
inline constexpr UIRectCorner UIRectCorner::topRight{2};
inline constexpr UIRectCorner UIRectCorner::bottomLeft{4};
inline constexpr UIRectCorner UIRectCorner::bottomRight{8};
inline constexpr UIRectCorner UIRectCorner::allCorners{15};

/// A rectangle with only the chosen corners rounded, at a radius that is not limited to the
/// rectangle's size: on a strip thinner than the radius the sides run out and back, and the
/// non-zero fill leaves ends shaped like the corners of a taller panel.
struct RoundedCorners
{
    double radius = 0;
    UIRectCorner corners;

    QPainterPath path(const QRectF& rect) const;
};

/// Plain text wrapped to the width, at most `maxLines` lines, the last one shortened with "…".
class AlertClampedText final : public QWidget
{
    Q_OBJECT

public:
    AlertClampedText(QString text, const QFont& font, const OVNAdaptiveColor& color, int maxLines,
                     QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    /// The lines drawn at a width, the last one shortened when the text goes on.
    QStringList linesAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    OVNAdaptiveColor m_color;
    int m_maxLines;
};

/// One notification: the approval strip, the icon tile in the alert's tone, subject and time,
/// a two-line excerpt, the category with the approval badge and the unread dot. A click anywhere
/// on it is reported; it reacts to nothing else.
class AlertCard final : public QWidget
{
    Q_OBJECT

public:
    AlertCard(QString alertId, AlertCardModel model, QWidget* parent = nullptr);

    const QString& alertId() const { return m_alertId; }
    const AlertCardModel& model() const { return m_model; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_alertId;
    AlertCardModel m_model;
};

} // namespace olvane
