// HandoffRow: check results waiting to be attached to the person's next message.
#pragma once

#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include <QString>
#include <QWidget>

class QAbstractButton;

namespace olvane {

class OVNLabel;

/// A paperclip, the sentence counting the result's problems, and "Remove", whose press comes out
/// as `removeClicked`. Holds a copy of nothing but the sentence.
class HandoffRow : public QWidget
{
    Q_OBJECT

public:
    explicit HandoffRow(const DiagnosticsResult& result, QWidget* parent = nullptr);

    void setResult(const DiagnosticsResult& result);

    /// "Check results will be attached to your next message (N problem[s] found)."
    static QString sentence(qsizetype problems);

    OVNLabel* textLabel() const { return m_text; }
    QAbstractButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeClicked();

private:
    OVNLabel* m_text;
    QAbstractButton* m_remove;
};

} // namespace olvane
