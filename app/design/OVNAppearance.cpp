// OVNAppearance: whether the app draws in its light or its dark colours.
#include "app/design/OVNAppearance.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace olvane {

OVNAppearance& OVNAppearance::shared()
{
    // Never freed: colours are resolved through it until the very end of the process.
    static OVNAppearance* const instance = new OVNAppearance;
    instance->watchApplication();
    return *instance;
}

OVNAppearance::OVNAppearance()
{
    m_scheme = desktopScheme();
}

void OVNAppearance::watchApplication()
{
    // Made before the application object, it starts watching once there is one.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || app == m_watched) {
        return;
    }
    m_watched = app;
    app->installEventFilter(this);
    refresh();
}

OVNScheme OVNAppearance::schemeOf(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    if (!window.isValid()) {
        return OVNScheme::light;
    }
    return window.lightnessF() < 0.5 ? OVNScheme::dark : OVNScheme::light;
}

OVNScheme OVNAppearance::desktopScheme() const
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return OVNScheme::light;
    }
    return schemeOf(QGuiApplication::palette());
}

void OVNAppearance::setPreference(OVNAppearancePreference preference)
{
    m_preference = preference;
    refresh();
}

void OVNAppearance::refresh()
{
    OVNScheme scheme = OVNScheme::light;
    switch (m_preference) {
    case OVNAppearancePreference::system:
        scheme = desktopScheme();
        break;
    case OVNAppearancePreference::light:
        scheme = OVNScheme::light;
        break;
    case OVNAppearancePreference::dark:
        scheme = OVNScheme::dark;
        break;
    }
    if (scheme == m_scheme) {
        return;
    }
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
    // Updating a window repaints every child in it, so top-level widgets are enough.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            widget->update();
        }
    }
}

bool OVNAppearance::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::ApplicationPaletteChange &&
         watched == QCoreApplication::instance()) ||
        (event->type() == QEvent::ThemeChange && watched->isWindowType())) {
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace olvane
