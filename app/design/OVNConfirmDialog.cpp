// OVNConfirmDialog: the design system's dialog: a question before an action, or a notice.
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
                                   const QString& action, QWidget* parent, Kind kind)
    : QDialog(parent)
    , m_kind(kind)
    , m_title(new OVNLabel(title, OVNType::arial(15, QFont::Bold), OVNColor::ink(), this))
    , m_message(new OVNLabel(message, OVNType::arial(13), OVNColor::muted(), this))
    , m_action(new OVNPrimaryButton(action, false, false, this))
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
    if (kind != Kind::notice) {
        m_cancel = new OVNGhostButton(QStringLiteral("Cancel"), false, this);
        m_cancel->setFocusPolicy(Qt::StrongFocus);
        connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
        buttons->addWidget(m_cancel);
    }
    buttons->addWidget(m_action);
    column->addLayout(buttons);

    m_action->setFocusPolicy(Qt::StrongFocus);
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        Q_EMIT confirmed();
        accept();
    });
    firstFocus()->setFocus();
}

QString OVNConfirmDialog::text() const
{
    return m_title->text();
}

QString OVNConfirmDialog::informativeText() const
{
    return m_message->text();
}

QWidget* OVNConfirmDialog::firstFocus() const
{
    // An action that cannot be taken back is never what a stray Return chooses.
    return m_kind == Kind::destructive && m_cancel ? static_cast<QWidget*>(m_cancel) : m_action;
}

OVNConfirmDialog* OVNConfirmDialog::ask(const QString& title, const QString& message,
                                        const QString& action, QWidget* parent, Kind kind)
{
    auto* dialog =
        new OVNConfirmDialog(title, message, action, parent ? parent->window() : nullptr, kind);
    dialog->open();
    dialog->firstFocus()->setFocus();
    return dialog;
}

OVNConfirmDialog* OVNConfirmDialog::tell(const QString& title, const QString& message,
                                         QWidget* parent)
{
    return ask(title, message, QStringLiteral("OK"), parent, Kind::notice);
}

QColor OVNConfirmDialog::edgeColor()
{
    // The line colour alone is too faint to part the panel from a page of the same white.
    QColor edge = OVNColor::ink().resolved();
    edge.setAlphaF(0.28f);
    return edge;
}

void OVNConfirmDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::surface().resolved());
    painter.setPen(QPen(edgeColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void OVNConfirmDialog::keyPressEvent(QKeyEvent* event)
{
    // The design's buttons are no push buttons, so the dialog's default button is ours to press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        (m_cancel && focusWidget() == m_cancel ? m_cancel : m_action)->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace olvane
