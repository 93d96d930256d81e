// OVNAppearance: whether the app draws in its light or its dark colours.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

class QPalette;

namespace olvane {

enum class OVNScheme { light, dark };

/// What the person chose: follow the desktop, or always light or dark.
enum class OVNAppearancePreference { system, light, dark };

/// The scheme every design-system colour is resolved in. Qt 6.4 offers no colour-scheme hint,
/// so the desktop's choice is read from the application palette's window colour; a preference
/// overrides it. Palette and theme changes are followed while the app runs, and every widget is
/// repainted when the scheme changes. Main thread only.
class OVNAppearance final : public QObject
{
    Q_OBJECT

public:
    /// The process's appearance, made on first use and kept for the life of the process.
    static OVNAppearance& shared();

    OVNScheme scheme() const { return m_scheme; }
    OVNAppearancePreference preference() const { return m_preference; }
    void setPreference(OVNAppearancePreference preference);

    /// Dark when the palette's window colour is dark; light when it is light or unknown.
    static OVNScheme schemeOf(const QPalette& palette);

    /// Reads the application palette again.
    void refresh();

Q_SIGNALS:
    void schemeChanged(OVNScheme scheme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OVNAppearance();
    void watchApplication();
    OVNScheme desktopScheme() const;

    QPointer<QCoreApplication> m_watched;
    OVNScheme m_scheme = OVNScheme::light;
    OVNAppearancePreference m_preference = OVNAppearancePreference::system;
};

} // namespace olvane
