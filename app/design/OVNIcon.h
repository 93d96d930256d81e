// OVNIcon: an icon of the design system, a system symbol or the assistant's own icon, and the
// two views that draw icons.
#pragma once

#include "app/design/OVNColor.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace olvane {

/// A system symbol by name, or the assistant's icon. A plain name makes a system symbol, so
/// screens write icons as symbol names.
class OVNIcon
{
public:
    enum class Kind { system, kestrel };

    OVNIcon(const char* symbolName)
        : m_name(QString::fromUtf8(symbolName))
    {}
    OVNIcon(QString symbolName)
        : m_name(std::move(symbolName))
    {}
    static OVNIcon system(QString symbolName) { return OVNIcon(std::move(symbolName)); }
    static OVNIcon kestrel()
    {
        OVNIcon icon{QString()};
        icon.m_kind = Kind::kestrel;
        return icon;
    }

    Kind kind() const { return m_kind; }
    /// The symbol's name; empty for the assistant's icon.
    const QString& name() const { return m_name; }

    friend bool operator==(const OVNIcon&, const OVNIcon&) = default;

private:
    Kind m_kind = Kind::system;
    QString m_name;
};

/// The assistant's icon ("Kestrel"): a template image in the foreground colour, fitted into a
/// `size` square.
class KestrelIcon : public QWidget
{
    Q_OBJECT

public:
    explicit KestrelIcon(double size, QWidget* parent = nullptr);

    double iconSize() const { return m_size; }
    void setColor(const OVNAdaptiveColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    OVNAdaptiveColor m_color;
};

/// Draws an icon: a symbol in a `size` square at `weight`, or the assistant's icon at 1.15 ×
/// `size`. An unknown symbol draws nothing in its square. The colour defaults to ink.
class OVNIconView : public QWidget
{
    Q_OBJECT

public:
    OVNIconView(OVNIcon icon, double size, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);

    const OVNIcon& icon() const { return m_icon; }
    void setIcon(OVNIcon icon);
    void setColor(const OVNAdaptiveColor& color);
    const OVNAdaptiveColor& color() const { return m_color; }
    /// The side of the square drawn in.
    double drawnSize() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVNIcon m_icon;
    double m_size;
    QFont::Weight m_weight;
    OVNAdaptiveColor m_color;
};

} // namespace olvane
