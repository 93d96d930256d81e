/*
 * Asks a question in a message box and hands the position of the pressed button back to a waiting
 * coroutine. The box opens without blocking, and the coroutine resumes on its finished signal.
 */
#include "app/core/WidgetAlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

namespace olvane {

WidgetAlertPresenter::WidgetAlertPresenter(std::function<QWidget*()> parentWindow,
                                           std::function<void()> activate)
    : m_parentWindow(std::move(parentWindow))
    , m_activate(std::move(activate))
{}

void WidgetAlertPresenter::activateApp()
{
    m_activate();
}

QCoro::Task<std::optional<int>> WidgetAlertPresenter::show(AlertRequest alert)
{
    QWidget* parent = m_parentWindow();
    QPointer<QMessageBox> box = new QMessageBox(parent && parent->isVisible() ? parent : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < alert.buttons.size(); ++i) {
        QPushButton* button = box->addButton(alert.buttons[i], QMessageBox::ActionRole);
        // An auto-default button becomes the default when it gets the focus; turning that off
        // keeps Return on the requested button.
        button->setAutoDefault(false);
        if (i == alert.defaultButton) {
            box->setDefaultButton(button);
        }
        buttons.append(button);
    }
    if (!parent || !parent->isVisible()) {
        box->setWindowModality(Qt::ApplicationModal);
    }
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // The box deletes itself once closed, so the guarded pointer is tested before the clicked
    // button is read.
    if (box.isNull()) {
        co_return std::nullopt;
    }
    // The list follows the order of alert.buttons, so its index is the answer. A box closed
    // without one of these buttons gives -1, returned as no answer.
    const int index = buttons.indexOf(box->clickedButton());
    co_return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

} // namespace olvane
