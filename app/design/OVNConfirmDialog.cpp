// OVNConfirmDialog: the design system's question before an action that cannot be taken back.
#include "app/design/OVNConfirmDialog.h"

#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace olvane {

OVNConfirmDialog::OVNConfirmDialog(const QString& title, const QString& message,
                                   const QString& action, QWidget* parent)
    : QDialog(parent)
    , m_title(new OVNLabel(title, OVNType::arial(15, QFont::Bold), OVNColor::ink(), this))
    , m_message(new OVNLabel(message, OVNType::arial(13), OVNColor::muted(), this))
    , m_action(new OVNPrimaryButton(action, false, false, this))
    , m_cancel(new OVNGhostButton(QStringLiteral("Cancel"), false, this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    m_title->setWordWrap(true);
    m_message->setWordWrap(true);
    // A long title or message wraps instead of widening the panel past a readable measure.
    m_title->setFixedWidth(360);
    m_message->setFixedWidth(360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(8);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addSpacing(14);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_action);
    column->addLayout(buttons);

    m_action->setFocusPolicy(Qt::StrongFocus);
    m_cancel->setFocusPolicy(Qt::StrongFocus);
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        Q_EMIT confirmed();
        accept();
    });
    m_action->setFocus();
}

QString OVNConfirmDialog::text() const
{
    return m_title->text();
}

QString OVNConfirmDialog::informativeText() const
{
    return m_message->text();
}

OVNConfirmDialog* OVNConfirmDialog::ask(const QString& title, const QString& message,
                                        const QString& action, QWidget* parent)
{
    auto* dialog =
        new OVNConfirmDialog(title, message, action, parent ? parent->window() : nullptr);
    dialog->open();
    dialog->m_action->setFocus();
    return dialog;
}

void OVNConfirmDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::surface().resolved());
}

} // namespace olvane

namespace olvane {

void OVNConfirmDialog::keyPressEvent(QKeyEvent* event)
{
    // The design's buttons are no push buttons, so the dialog's default button is ours to press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        (m_cancel->hasFocus() ? m_cancel : m_action)->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace olvane
