// OVNConfirmDialog: the design system's dialog: a question before an action, or a notice.
#pragma once

#include <QDialog>

namespace olvane {

class OVNButtonBase;
class OVNLabel;

/// A window-modal panel of the surface colour inside a clear edge (a page of the same colour
/// must not show through): a bold title, the message in muted text (both plain text, never
/// markup), then "Cancel" (outlined) and the action (coral) at the bottom right; a notice has
/// the action alone. Return takes the focused button (the action at first, "Cancel" for an action
/// that cannot be taken back); Escape and "Cancel" close without acting. `confirmed` is emitted
/// once, before the dialog closes, when the person chose the action. Deletes itself on close.
class OVNConfirmDialog final : public QDialog
{
    Q_OBJECT

public:
    enum class Kind {
        /// "Cancel" and the action; the action has the focus.
        question,
        /// "Cancel" and an action that cannot be taken back; "Cancel" has the focus.
        destructive,
        /// The action alone ("OK").
        notice,
    };

    OVNConfirmDialog(const QString& title, const QString& message, const QString& action,
                     QWidget* parent, Kind kind = Kind::question);

    QString text() const;
    QString informativeText() const;
    Kind kind() const { return m_kind; }
    OVNButtonBase* actionButton() const { return m_action; }
    /// Absent from a notice.
    OVNButtonBase* cancelButton() const { return m_cancel; }
    /// The colour of the edge drawn around the panel.
    static QColor edgeColor();

    /// Makes one and opens it over `parent`'s window.
    static OVNConfirmDialog* ask(const QString& title, const QString& message,
                                 const QString& action, QWidget* parent,
                                 Kind kind = Kind::question);
    /// A notice with "OK", opened over `parent`'s window (or alone without one).
    static OVNConfirmDialog* tell(const QString& title, const QString& message, QWidget* parent);

Q_SIGNALS:
    void confirmed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* firstFocus() const;

    Kind m_kind;
    OVNLabel* m_title;
    OVNLabel* m_message;
    OVNButtonBase* m_action;
    OVNButtonBase* m_cancel = nullptr;
};

} // namespace olvane
