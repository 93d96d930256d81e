/*
 * Sets up the window's frame at construction but makes its content on the first show and deletes
 * it on close, so reopening after a close starts afresh.
 */
#include "app/shell/MainWindow.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

MainWindow::MainWindow(std::function<QWidget*(QWidget*)> makeContent, QWidget* parent)
    : QWidget(parent)
    , m_makeContent(std::move(makeContent))
    , m_menuBar(new QMenuBar(this))
{
    setObjectName(u"main"_s);
    setWindowTitle(u"Olvane"_s);
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(m_menuBar);
}

void MainWindow::showEvent(QShowEvent* event)
{
    // A window hidden without being closed keeps its content and builds nothing here; after a
    // close the QPointer is null again.
    if (!m_content) {
        m_content = m_makeContent(this);
        layout()->addWidget(m_content);
    }
    QWidget::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Deleting now cancels the content's tasks before anything else runs.
    delete m_content.data();
    event->accept();
}

} // namespace olvane
