/*
 * Builds the settings page when the window is shown and deletes it on close, so each opening
 * starts afresh. The guarded m_page ties the two together: deleting the page clears it, and
 * showEvent builds only while it is null, so a window shown again without a close keeps its page.
 */
#include "app/shell/SettingsWindow.h"

#include "app/core/OlvaneApp.h"
#include "app/shell/AppSettingsScreen.h"
#include "app/signin/SignInService.h"

#include <QCloseEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

SettingsWindow::SettingsWindow(OlvaneApp& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"settings"_s);
    setWindowTitle(u"Olvane Settings"_s);
    setFixedSize(640, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    if (!m_page) {
        OlvaneApp* app = &m_app;
        m_page = new AppSettingsScreen(
            m_app, [app] { app->authService().signOut(); }, this);
        layout()->addWidget(m_page);
    }
    QWidget::showEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    delete m_page.data();
    event->accept();
}

} // namespace olvane
