// OVNConfirmDialog: the design system's question before an action that cannot be taken back.
#pragma once

#include <QDialog>

namespace olvane {

class OVNButtonBase;
class OVNLabel;

/// A window-modal panel of the surface colour: a bold title, the message in muted text (both
/// plain text, never markup), then "Cancel" (outlined) and the action (coral) at the bottom
/// right. Return takes the focused button (the action at first); Escape and "Cancel" close without
/// acting. `confirmed` is emitted once, before the dialog closes, when the person chose the action.
/// Deletes itself on close.
class OVNConfirmDialog final : public QDialog
{
    Q_OBJECT

public:
    OVNConfirmDialog(const QString& title, const QString& message, const QString& action,
                     QWidget* parent);

    QString text() const;
    QString informativeText() const;
    OVNButtonBase* actionButton() const { return m_action; }
    OVNButtonBase* cancelButton() const { return m_cancel; }

    /// Makes one and opens it over `parent`'s window.
    static OVNConfirmDialog* ask(const QString& title, const QString& message,
                                 const QString& action, QWidget* parent);

Q_SIGNALS:
    void confirmed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    OVNLabel* m_title;
    OVNLabel* m_message;
    OVNButtonBase* m_action;
    OVNButtonBase* m_cancel;
};

} // namespace olvane
